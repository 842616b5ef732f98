// The layer container: plays all of its children at once and blends them through its layers. With
// continuous validation each play keeps a record that starts and stops children as their layers'
// game syncs move into and out of the children's active ranges; without it every child starts and
// only the crossfade gains follow.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuModulatorPBIData.h"
#include "ZU/SoundEngine/Common/ZuGameSyncTarget.h"
#include "ZU/SoundEngine/Common/ZuLayer.h"
#include "ZU/SoundEngine/Common/ZuMultiPlayNode.h"
#include "ZU/SoundEngine/Common/ZuReadCursor.h"

class CZuLayerCntr;
struct CZuLayerCntrPlayback;

typedef ZuArray<CZuPBI*, CZuPBI*, ZuArrayAllocatorNoAlign<ZuMemID_SoundEngine>> ZuLayerPBIArray;

struct CZuLayerChildPlayback {
  CZuLayerChildAssociation* m_pLayerChild = nullptr;
  CZuParameterNodeBase* m_pChildRef = nullptr;  // the reference this playback holds on the child
  ZuUInt32 m_uMuteCount = 0;  // layers for which the child is outside its range (first layer playback only)
  ZuLayerPBIArray m_soundPBIs;
};
template <>
struct ZuIsTriviallyRelocatable<CZuLayerChildPlayback> : std::true_type {};

class CZuLayerPlayback final : public CZuGameSyncTarget {
 public:
  CZuLayerPlayback(CZuLayerCntrPlayback* in_pParent, CZuLayer* in_pLayer);
  ~CZuLayerPlayback() override;
  // One child playback per association; false when they cannot all be had.
  bool Init();

  void OnGameSyncValueChanged(ZuGameSyncID in_id, const ZuRTPCKey& in_key, ZuReal32 in_fOld,
                              ZuReal32 in_fNew) override;

  // False when the voice cannot be recorded.
  bool AddPBI(CZuPBI* in_pPBI, CZuParameterNodeBase* in_pChild);
  void RemovePBI(CZuPBI* in_pPBI, CZuParameterNodeBase* in_pChild);
  CZuLayerChildPlayback* FindChild(ZuUniqueID in_childID);

  CZuLayerCntrPlayback* m_pParent;
  CZuLayer* m_pLayer;  // counted
  ZuGameSyncID m_registeredGameSync;
  ZuArray<CZuLayerChildPlayback, const CZuLayerChildPlayback&, ZuArrayAllocatorNoAlign<ZuMemID_SoundEngine>> m_children;
};

struct CZuLayerCntrPlayback {
  CZuLayerCntrPlayback* pNextLightItem = nullptr;
  CZuLayerCntr* pLayerCntr = nullptr;  // counted
  ZuRTPCKey rtpcKey;                   // its game object counted
  UserParams UserParameters;           // its external sources counted
  ZuPlaybackState ePlaybackState = ZuPlaybackState_Playing;
  CZuModulatorData modulatorData;  // of the modulators the play triggered: keeps them running
  ZuInt32 pbiRefCount = 0;
  ZuLayerPBIArray pbis;  // the voices counted in pbiRefCount
  ZuArray<CZuLayerPlayback*, CZuLayerPlayback*, ZuArrayAllocatorNoAlign<ZuMemID_SoundEngine>> m_children;

  // The child playback that keeps the child's mute count: in the first layer playback that has it.
  CZuLayerChildPlayback* MuteHolder(ZuUniqueID in_childID);
  bool Matches(const ZuRTPCKey& in_voiceKey) const;
};

class CZuLayerCntr : public CZuMultiPlayNode {
 public:
  static constexpr CZuIndexable::ZuIndexableType kKind = CZuIndexable::AudioNode;

  // Null when out of memory.
  static CZuLayerCntr* Create(ZuUniqueID in_id = 0);

  // The item body from the ID on: the node block, the children, the layers and the validation byte.
  ZURESULT SetInitialValues(ZuReadCursor in_body);
  ZURESULT SetInitialValues(const ZuUInt8* in_pData, ZuUInt32 in_uSize) {
    return SetInitialValues(ZuReadCursor(in_pData, in_uSize));
  }

  void Destroy() override;
  void OnPreRelease() override;
  ZURESULT AddChildInternal(CZuParameterNodeBase* in_pChild) override;
  void OnChildRemoved(CZuParameterNodeBase* in_pChild) override;
  ZURESULT CanAddChild(CZuParameterNodeBase* in_pChild) override;
  ZuNodeCategory NodeCategory() override { return ZuNodeCategory_LayerCntr; }
  void ExecuteAction(ActionParams& in_params) override;
  void ExecuteActionNoPropagate(ActionParams& in_params) override;
  ZURESULT IncrementPlayCount(CounterParameters& io_params, bool in_bNewInstance, bool in_bSwitchingOutputBus) override;
  void DecrementPlayCount(CounterParameters& io_params) override;
  ZURESULT IncrementActivityCount(ZuUInt16 in_flags) override;
  void DecrementActivityCount(ZuUInt16 in_flags) override;
  ZURESULT GetAudioParameters(ZuSoundParams& io_params, ZuMutedMap& io_muted, const ZuRTPCKey& in_key,
                              ZuPBIModValues* io_pRanges, ZuModulatorToTriggerArray* io_pModulators,
                              bool in_bBusCheck = true, CZuParameterNodeBase* in_pStopNode = nullptr,
                              CZuParameterNodeBase* in_pPrevious = nullptr) override;
  ZURESULT PlayInternal(ZuPBIParams& io_params) override;
  // The modulators of the layers that associate in_pPrevious, then the node's own.
  void TriggerModulators(const ZuModulatorTriggerParams& in_params, CZuModulatorData* io_pData,
                         CZuParameterNodeBase* in_pPrevious, bool in_bBusCheck) override;
  bool IsContinuousPlayback() override { return m_bIsContinuousValidation; }
  bool IsInfiniteLooping(const CZuParameterNodeBase* in_pInstigator) override;

  // A layer's association now points at another child (or none).
  void NotifyChildPtrUpdated(CZuLayer* in_pLayer, CZuLayerChildAssociation* in_pAssoc,
                             CZuParameterNodeBase* in_pPreviousChild);

  // Plays the child as a game-sync change brings it into its ranges.
  void PlayChildOnEnter(CZuLayerCntrPlayback* in_pPlayback, CZuParameterNodeBase* in_pChild);
  void StopChildOnLeave(CZuLayerCntrPlayback* in_pPlayback, CZuParameterNodeBase* in_pChild);

  ZuUInt32 LayerCount() const { return m_layers.Length(); }
  CZuLayer* Layer(ZuUInt32 in_i) const { return m_layers[in_i]; }
  ZuUInt32 PlaybackCount() const;
  CZuLayerCntrPlayback* FirstPlayback() const { return m_listContPlayback; }
  void SetContinuousValidation(bool in_b) { m_bIsContinuousValidation = in_b; }
  // Appends a layer the container then owns (one reference taken); false when the array cannot grow.
  bool AddLayer(CZuLayer* in_pLayer);

  static ZuUInt32 PoolChunkCount();

 protected:
  explicit CZuLayerCntr(ZuUniqueID in_id);
  ~CZuLayerCntr() override;

 private:
  ZURESULT ReadLayers(ZuReadCursor& io_cur, ZuUInt32 in_uCount);
  CZuLayerCntrPlayback* NewPlayback(ZuPBIParams& in_params);
  void DestroyPlayback(CZuLayerCntrPlayback* in_pPlayback);
  void DestroyAllPlaybacks();
  void Unlink(CZuLayerCntrPlayback* in_pPlayback);
  ZURESULT PlayNonContinuous(ZuPBIParams& io_params);
  void PlayContinuous(ZuPBIParams& io_params, CZuLayerCntrPlayback* in_pPlayback);
  ZuInt32 ActivityCount() const;
  bool HasAssocFor(const CZuLayer* in_pLayer, CZuParameterNodeBase* in_pChild) const;

  ZuArray<CZuLayer*, CZuLayer*, ZuArrayAllocatorNoAlign<ZuMemID_Structure>> m_layers;
  CZuLayerCntrPlayback* m_listContPlayback;
};
