// One running instance of a modulator for one scope key: its parameters as computed at trigger time,
// what it modulates, and its last output. The modulator engine computes the outputs. Audio thread.
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuGameSyncEntry.h"
#include "ZU/SoundEngine/Common/ZuGameSyncTarget.h"
#include "ZU/SoundEngine/Common/ZuModulatorTypes.h"
#include "ZU/SoundEngine/Common/ZuRtpcCurve.h"

class CZuModulatorCtx : public CZuGameSyncTarget {
 public:
  // Null for another type or when memory is short. The key and scope are the simplified ones.
  static CZuModulatorCtx* Create(ZuModulatorType in_eType, CZuModulator* in_pModulator, ZuModulatorScope in_eScope,
                                 const ZuRTPCKey& in_key);

  void OnGameSyncValueChanged(ZuGameSyncID in_id, const ZuRTPCKey& in_key, ZuReal32 in_fOld, ZuReal32 in_fNew) override;
  ~CZuModulatorCtx() override;
  // False for a property the kind does not follow.
  virtual bool SetParam(ZuUInt32 in_paramID, ZuReal32 in_fValue) = 0;
  virtual void Tick(ZuUInt32 in_uFrames);
  virtual const ZuModulatorParams& GetParamsPtr() const = 0;
  virtual ZuModulatorParams& GetParamsPtr() = 0;
  virtual void CalcBufferNeeded() = 0;
  virtual void InitializeOutput() = 0;

  void Trigger(const ZuModulatorTriggerParams& in_params, CZuParameterNodeBase* in_pNode);
  void TriggerRelease(ZuUInt32 in_uOffset);
  void InitOutputAfterTrigger();
  void MarkFinished();
  void StopIfFinished();
  void Term();
  void Reset();
  void RemoveScopeReferences();
  ZURESULT AddTargetNode(CZuParameterNodeBase* in_pNode);
  void RegisterGameSyncTargets();
  void UnregisterGameSyncTargets();
  void NotifyGameSyncTargets();

  void AddRef() { ++m_iRefCount; }
  // Destroys at 0.
  void Release();
  void AddVoice() { ++m_iVoiceCount; }
  void RemoveVoice() { --m_iVoiceCount; }
  // Drops one entry of the voice from the GameObject scope's voice list.
  void RemovePBI(const CZuPBI* in_pPBI);

  CZuModulator* Modulator() const { return m_pModulator; }
  ZuModulatorScope Scope() const { return m_eScope; }
  ZuModulatorState State() const { return m_eState; }
  bool IsFinishedOrTerminated() const {
    return m_eState == ZuModulatorState_Finished || m_eState == ZuModulatorState_Terminated;
  }

  typedef ZuArray<CZuPBI*, CZuPBI* const&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> PBIArray;
  typedef ZuArray<CZuParameterNodeBase*, CZuParameterNodeBase* const&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> NodeArray;

  ZuGameSyncTargetArray targets;
  CZuModulatorCtx* pNextItem;
  CZuModulator* m_pModulator;
  PBIArray m_PBIs;
  NodeArray m_arTargetNodes;
  ZuRtpcCurveRefArray m_rtpcCurves;
  CZuMidiNoteState* m_pMidiNoteState;
  ZuModulatorOutput* m_pOutput;
  ZuUInt32 m_uStartOffsetFrames;
  ZuUInt32 m_uReleaseFrame;
  ZuUInt32 m_uElapsedFrames;
  ZuInt32 m_iRefCount;
  ZuModulatorState m_eState;
  ZuModulatorScope m_eScope;
  ZuReal32 m_fLastOutput;
  ZuReal32 m_fReportedOutput;
  ZuInt32 m_iVoiceCount;
  ZuInt32 m_iPausedCount;
  ZuUInt32 m_uBufferSizeNeeded;
  ZuInt16 m_iBufferUserCount;
  bool m_bIsPBIValid;

 protected:
  CZuModulatorCtx(CZuModulator* in_pModulator, ZuModulatorScope in_eScope, const ZuRTPCKey& in_key);
  // Fills the head of a parameter record from the context.
  void FillHead(ZuModulatorParams& out_params) const;
  static ZuUInt32 NumFrames();

 private:
  void ReleaseNodesAndNote();
  void StopTargetNodes();
  // Stops the voices of the note it modulates and ends the note's chains that carry it.
  void StopNote();
  template <class F>
  void StopVoices(const PBIArray& in_voices, F&& in_bStillListed);
};

class CZuLFOCtx final : public CZuModulatorCtx {
 public:
  CZuLFOCtx(CZuModulator* in_pMod, ZuModulatorScope in_e, const ZuRTPCKey& in_key);
  bool SetParam(ZuUInt32 in_paramID, ZuReal32 in_fValue) override;
  const ZuModulatorParams& GetParamsPtr() const override { return m_params; }
  ZuModulatorParams& GetParamsPtr() override { return m_params; }
  void CalcBufferNeeded() override;
  void InitializeOutput() override;
  // The engine's copy of the parameters for this buffer, with the oscillator brought up to date.
  void FillParams(ZuLFOParams& out_params);

  ZuLFOParams m_params;
  bool m_bDspParamsDirty;
};

class CZuEnvelopeCtx final : public CZuModulatorCtx {
 public:
  CZuEnvelopeCtx(CZuModulator* in_pMod, ZuModulatorScope in_e, const ZuRTPCKey& in_key);
  bool SetParam(ZuUInt32 in_paramID, ZuReal32 in_fValue) override;
  const ZuModulatorParams& GetParamsPtr() const override { return m_params; }
  ZuModulatorParams& GetParamsPtr() override { return m_params; }
  void CalcBufferNeeded() override;
  void InitializeOutput() override;

  ZuEnvelopeParams m_params;
};

class CZuTimeModCtx final : public CZuModulatorCtx {
 public:
  CZuTimeModCtx(CZuModulator* in_pMod, ZuModulatorScope in_e, const ZuRTPCKey& in_key);
  bool SetParam(ZuUInt32 in_paramID, ZuReal32 in_fValue) override;
  void Tick(ZuUInt32 in_uFrames) override;
  const ZuModulatorParams& GetParamsPtr() const override { return m_params; }
  ZuModulatorParams& GetParamsPtr() override { return m_params; }
  void CalcBufferNeeded() override;
  void InitializeOutput() override {}

  ZuTimeModParams m_params;
  bool m_bElapsedDirty;
};
