// A layer of a layer container: a crossfade over one game sync for some of the container's children,
// and RTPC curves of its own for their voices. Each association turns the game sync's value into a
// gain ratio for one child through its fade curve; where that curve is not zero the child is inside
// its active ranges.
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuConversionTable.h"
#include "ZU/SoundEngine/Common/ZuIndexable.h"
#include "ZU/SoundEngine/Common/ZuParameterNodeBase.h"
#include "ZU/SoundEngine/Common/ZuReadCursor.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuRtpcCurve.h"

class CZuLayer;
class CZuLayerCntr;
struct ZuMutedMap;
struct ZuSoundParams;
struct ZuModulatorToTriggerArray;

struct ZuLayerRange {
  ZuReal32 m_fActiveRangeStart;
  ZuReal32 m_fActiveRangeEnd;
};

class CZuLayerChildAssociation {
 public:
  typedef ZuArray<ZuLayerRange, const ZuLayerRange&, ZuArrayAllocatorNoAlign<ZuMemID_Structure>> RangeSet;

  explicit CZuLayerChildAssociation(ZuUniqueID in_childID) : m_ulChildID(in_childID), m_pChild(nullptr) {}
  ~CZuLayerChildAssociation() { m_ranges.Term(); }

  // Resolves the child when it is loaded and attached to the layer's owner: ZU_Fail when it has
  // another parent; ZU_Success otherwise (resolved or not).
  ZURESULT UpdateChildPtr(CZuLayer* in_pLayer);
  // Forgets the child (the association and its curve stay).
  void ClearChildPtr(CZuLayer* in_pLayer);

  // The ranges where the fade curve is above zero, from its authored points; false when they cannot
  // all be stored.
  bool UpdateActiveRange(const ZuRTPCGraphPoint* in_pPoints, ZuUInt32 in_uNumPoints);
  void ClearActiveRange() { m_ranges.RemoveAll(); }
  // An association without ranges is never outside.
  bool IsOutsideOfActiveRange(ZuReal32 in_fValue) const;
  const RangeSet& Ranges() const { return m_ranges; }
  bool HasFadeCurve() const { return !m_fadeCurve.IsEmpty(); }

  ZuUniqueID m_ulChildID;
  CZuParameterNodeBase* m_pChild;  // not counted
  CZuConversionTable m_fadeCurve;

 private:
  CZuLayerChildAssociation(const CZuLayerChildAssociation&) = delete;
  CZuLayerChildAssociation& operator=(const CZuLayerChildAssociation&) = delete;

  RangeSet m_ranges;  // allocated only when the curve has two points or more
};

class CZuLayer : public CZuIndexableObj<CZuIndexable::Layers>, public IZuModulatorXfrmProvider {
 public:
  struct AssocEntry {
    ZuUniqueID key;
    CZuLayerChildAssociation* pAssoc;
  };
  typedef ZuArray<AssocEntry, const AssocEntry&, ZuArrayAllocatorNoAlign<ZuMemID_Structure>> AssociatedChildMap;

  // Null when out of memory.
  static CZuLayer* Create(ZuUniqueID in_id = 0);

  // The layer record at the cursor (its ID first); the cursor ends after it. ZU_BankReadError for a
  // record that does not fit the bytes or a curve type above the modulator type;
  // ZU_InsufficientMemory; ZU_Fail for an associated child that has another parent.
  ZURESULT SetInitialValues(ZuReadCursor& io_cur);
  // Steps over a layer record without applying it; false (cursor failed) when it does not fit.
  static bool SkipRecord(ZuReadCursor& io_cur);

  // Clears every resolved child for the previous owner, then resolves them for the new one.
  void SetOwner(CZuLayerCntr* in_pOwner);
  CZuLayerCntr* Owner() const { return m_pOwner; }
  ZURESULT SetChildAssoc(ZuUniqueID in_childID, const ZuRTPCGraphPoint* in_pPoints, ZuUInt32 in_uNumPoints);
  void UnsetChildAssoc(ZuUniqueID in_childID);
  ZURESULT UpdateChildPtr(ZuUniqueID in_childID);
  CZuLayerChildAssociation* FindAssoc(ZuUniqueID in_childID) const;
  const AssociatedChildMap& Assocs() const { return m_assocs; }

  ZuGameSyncID CrossfadeGameSync() const { return m_crossfadeGameSync; }
  bool HasCrossfade() const { return m_crossfadeGameSync.type != ZuGameSyncType_MaxNum; }
  const ZuRtpcCurveArray& RtpcCurves() const { return m_rtpcCurves; }

  // The layer's part of a voice's parameters when it is built through in_pChild.
  ZURESULT GetAudioParameters(CZuParameterNodeBase* in_pChild, ZuSoundParams& io_params, ZuMutedMap& io_muted,
                              const ZuRTPCKey& in_key, ZuModulatorToTriggerArray* io_pModulators);

  ZURESULT ReserveRtpcCurves(ZuUInt32 in_uCount) { return m_rtpcCurves.Reserve(in_uCount); }
  ZURESULT AddRtpcCurve(const ZuRtpcCurveParams& in_params, const ZuRTPCGraphPoint* in_pPoints);

  // The transforms of the layer's curves for the modulator.
  void GetModulatorParamXfrms(ZuModulatorParamXfrmArray& io_xfrms, ZuUniqueID in_modulatorID,
                              const CZuPBI* in_pPBI) const override;
  // Starts the modulators of the layer's curves and its crossfade modulator, for the owner with the
  // layer's transforms.
  void TriggerModulators(const ZuModulatorTriggerParams& in_params, CZuModulatorData* io_pData);

  explicit CZuLayer(ZuUniqueID in_id);
  ~CZuLayer() override;

 private:
  void RecalcPlayingChildren();

  ZuRtpcCurveArray m_rtpcCurves;
  AssociatedChildMap m_assocs;
  CZuLayerCntr* m_pOwner;  // not counted
  ZuGameSyncID m_crossfadeGameSync;
};
