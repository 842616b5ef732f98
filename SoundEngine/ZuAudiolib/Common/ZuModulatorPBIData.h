// The modulation sources of a voice: each running modulator instance it follows, with the straight-line
// transforms through which the instance acts on the voice's properties. Shared by reference count; the
// voice (or a music context, or a continuous play) keeps a CZuModulatorData holder. Audio thread.
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuModulatorTypes.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

class CZuModCtxRefContainer;

// Bit p set for each property ID p asked for.
typedef ZuUInt64 ZuModulatorPropSet;

class CZuModulatorPBIData {
 public:
  struct ZuModCtxParams {
    ZuModCtxParams* pNextItem;
    CZuModulatorCtx* pCtx;
    ZuModulatorParamXfrmArray paramXfrms;
    bool bUseBuffer;
  };

  CZuModulatorPBIData()
      : m_pFirst(nullptr), m_pLast(nullptr), m_pFree(nullptr), m_pBlock(nullptr), m_uRef(1), m_bBlockInline(false) {}
  ~CZuModulatorPBIData() { Term(); }

  // ZU_InsufficientMemory when the 4 preallocated items cannot be had.
  ZURESULT Init();
  // A new list in one allocation with its 4 preallocated items; null when memory is short. Released
  // as any other.
  static CZuModulatorPBIData* CreateWithItems();

  // ZU_Fail when an item cannot be allocated: the voice then lacks that source.
  ZURESULT AddModulationSource(CZuModulatorCtx* in_pCtx, const ZuModulatorTriggerParams& in_params,
                               const ZuModulatorProviderInfo& in_provider);
  bool HasModulationSource(const CZuModulatorCtx* in_pCtx) const;
  void TriggerRelease(ZuUInt32 in_uFrameOffset);
  void Pause();
  void Resume();

  void GetNumAutomatedModulators(ZuModulatorPropSet in_props, ZuUInt32& out_uBuffers, ZuUInt32& out_uGains) const;
  void GetBufferList(ZuModulatorPropSet in_props, ZuModulatorXfrm* out_pXfrms, ZuModulatorGain* out_pGains,
                     ZuReal32** out_ppBuffers, ZuUInt32& io_uXfrms, ZuUInt32& io_uGains) const;
  ZuReal32 GetCtrlRateOutput(ZuModulatorPropSet in_props) const;
  ZuReal32 GetPeakOutput(ZuModulatorPropSet in_props) const;

  void ClearModulationSources();
  // The voice's entries leave the instances' voice lists (null: nothing is removed).
  void RemovePbiRefs(const CZuPBI* in_pVoice);
  void GetModulatorCtxs(ZuModulatorScope in_eScope, CZuModCtxRefContainer& out_ctxs) const;

  void AddRef() { ++m_uRef; }
  ZuUInt32 Release();
  void Term();

  ZuModCtxParams* First() const { return m_pFirst; }

 private:
  CZuModulatorPBIData(const CZuModulatorPBIData&) = delete;
  CZuModulatorPBIData& operator=(const CZuModulatorPBIData&) = delete;
  ZuModCtxParams* NewItem();
  void UseBlock(ZuModCtxParams* in_pBlock);
  template <class F>
  void ForEachXfrm(ZuModulatorPropSet in_props, F in_f) const;

  ZuModCtxParams* m_pFirst;
  ZuModCtxParams* m_pLast;
  ZuModCtxParams* m_pFree;
  ZuModCtxParams* m_pBlock;  // the 4 preallocated items
  ZuUInt32 m_uRef;
  bool m_bBlockInline;  // the block follows this object in its allocation
};

class CZuModulatorData {
 public:
  CZuModulatorData() : m_pData(nullptr), m_uReleaseOffset(0xFFFFFFFF) {}
  ~CZuModulatorData() { ReleaseData(nullptr); }

  // ZU_Fail when the list cannot be allocated (the pointer stays null).
  ZURESULT AllocData();
  // Lets go of the list; a voice passes itself so that its entries leave the instances' voice lists.
  void ReleaseData(const CZuPBI* in_pVoice);

  CZuModulatorPBIData* m_pData;
  ZuUInt32 m_uReleaseOffset;

 private:
  CZuModulatorData(const CZuModulatorData&) = delete;
  CZuModulatorData& operator=(const CZuModulatorData&) = delete;
};

class CZuModCtxRefContainer {
 public:
  typedef ZuArray<CZuModulatorCtx*, CZuModulatorCtx* const&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> ModulatorCtxArray;

  CZuModCtxRefContainer() {}
  ~CZuModCtxRefContainer();
  void Release();
  CZuModCtxRefContainer& operator=(const CZuModCtxRefContainer& in_other) {
    if (this != &in_other) {
      Release();
      DoCopy(in_other);
    }
    return *this;
  }
  ZURESULT DoCopy(const CZuModCtxRefContainer& in_other);
  void AddModulatorCtx(CZuModulatorCtx* in_pCtx);
  bool HasModulatorCtx(const CZuModulatorCtx* in_pCtx) const;
  ZuUInt32 Length() const { return m_Ctx.Length(); }

  ModulatorCtxArray m_Ctx;

 private:
  CZuModCtxRefContainer(const CZuModCtxRefContainer&) = delete;
};
