// The node of the mixing hierarchy: a tree of buses beside the tree of sounds. A bus keeps its
// child buses and the nodes that output to it, mixes into its parent bus (a top bus into the device
// of its audio-device share set), ducks other buses while it plays, and may be muted as background
// music. Everything runs on the audio thread under the global lock, but loading (bank thread, the
// top-bus list changed under the global lock) and the background-music requests of the sinks.
#pragma once

#include <atomic>

#include "SoundEngine/ZuAudiolib/Common/ZuDuckItem.h"
#include "ZU/SoundEngine/Common/ZuSoundParams.h"
#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuLock.h"
#include "ZU/SoundEngine/Common/ZuParentNode.h"

class CZuMsgDispatch;

// One bus that this bus ducks while it plays.
struct ZuDuckInfo {
  ZuReal32 DuckVolume = 0.0f;  // dB, normally negative
  ZuTimeMs FadeOutTime = 0;    // fade when the ducking starts
  ZuTimeMs FadeInTime = 0;     // fade when it is released
  ZuCurveInterpolation FadeCurve = ZuCurveInterpolation_Linear;
  ZuPropID TargetProp = ZuPropID_Volume;
};

class CZuBus : public CZuActiveParent<CZuParameterNodeBase> {
 public:
  static constexpr CZuIndexable::ZuIndexableType kKind = CZuIndexable::Busses;
  enum ZuDuckingState : ZuUInt8 { DuckState_OFF = 0, DuckState_ON = 1, DuckState_PENDING = 2 };
  static constexpr ZuReal32 kDefaultMaxDuckVolume = -96.3f;
  static constexpr ZuUInt32 kNoShareset = 0xFFFFFFFFu;

  // Null when out of memory.
  static CZuBus* Create(ZuUniqueID in_id = 0);

  // ---- loading
  // The item body from its ID on. ZU_InitBankNotLoaded for a parent bus that is not loaded,
  // ZU_CannotAddItselfAsAChild for a parent ID equal to its own, ZU_BankReadError for short blocks
  // or counts, ZU_InsufficientMemory.
  ZURESULT SetInitialValues(ZuReadCursor in_body);
  // Property bundle, positioning, aux sends, flags, limit, channel configuration and HDR flags.
  ZURESULT SetInitialParams(ZuReadCursor& io_cur) override;
  ZURESULT SetInitialFxParams(ZuReadCursor& io_cur, bool in_bPartialLoadOnly) override;
  ZURESULT SetInitialMetadataParams(ZuReadCursor& io_cur) override;
  // Stores the normalised configuration; a change is sent to the lower engine.
  void ChannelConfig(ZuChannelConfig in_config);
  ZuChannelConfig ChannelConfig() const { return m_channelConfig; }
  ZuChannelConfig GetChannelConfig() const { return m_channelConfig; }
  // The u32 of banks and queue records: channels in bits 0-7, type in 8-11, mask from 12.
  static ZuChannelConfig ChannelConfigFromU32(ZuUInt32 in_u);
  static ZuUInt32 ChannelConfigToU32(ZuChannelConfig in_config);
  // A standard configuration loses speaker-mask bits 6 and 7 and counts what is left.
  static ZuChannelConfig NormaliseChannelConfig(ZuChannelConfig in_config);
  void SetRecoveryTime(ZuUInt64 in_uSamples);
  ZuUInt32 RecoveryTime() const { return m_RecoveryTime; }
  void SetMaxDuckVolume(ZuReal32 in_fMaxDuckVolume);
  ZuReal32 MaxDuckVolume() const { return m_fMaxDuckVolume; }

  // ---- hierarchy
  ZuNodeCategory NodeCategory() override { return ZuNodeCategory_Bus; }
  bool IsAuxBus() { return NodeCategory() == ZuNodeCategory_AuxBus; }
  ZURESULT CanAddChild(CZuParameterNodeBase* in_pChild) override;
  ZURESULT AddChildInternal(CZuParameterNodeBase* in_pChild) override;
  void RemoveChild(CZuParameterNodeBase* in_pChild) override;
  void RemoveChild(FenvoObjectIDext in_id) override;
  void Parent(CZuParameterNodeBase*) override {}
  void GetChildren(ZuUInt32& io_uCount, ZuObjectInfo* out_pInfos, ZuUInt32& io_uIndex, ZuInt32 in_iDepth) override;
  ZuUInt16 Children() const { return (ZuUInt16)(m_mapChildId.Length() + m_mapBusChildId.Length()); }
  bool IsTopBus() const { return ParentBus() == nullptr; }
  CZuBus* ParentBusNode() const { return static_cast<CZuBus*>(ParentBus()); }
  bool IsOrIsChildOf(const CZuParameterNodeBase* in_pNode) const;
  // The first bus up the parent chain that mixes, or null: where this bus's instances output.
  CZuBus* GetMixingBusOfParent() const;
  bool HasListenerRelativeRouting() const { return m_bHasListenerRelativeRouting; }
  // HDRBusThreshold, HDRBusRatio or HDRBusReleaseTime overridden.
  bool HasHDROverride() const;

  // ---- actions and notifications
  void ExecuteAction(ActionParams& in_params) override;
  void PlayToEnd(CZuRegisteredObj* in_pGameObj, CZuParameterNodeBase* in_pNode, ZuPlayingID in_playingID) override;
  void ParamNotification(NotifParams& in_params) override;
  // To every playing child, as coming from a bus; while background music is muted, an item naming
  // this music bus carries ratio 0.
  void MuteNotification(ZuReal32 in_fRatio, ZuMutedMapItem& in_item, bool in_bPrioritize) override;
  using CZuParameterNodeBase::MuteNotification;
  void PropagatePositioningNotification(ZuReal32 in_fValue, ZuRtpcPropID in_eProp,
                                        CZuRegisteredObj* in_pGameObj) override;
  void PositioningChangeNotification(ZuReal32 in_fValue, ZuRtpcPropID in_eProp, CZuRegisteredObj* in_pGameObj) override;
  void UpdateFX(ZuUInt32 in_uSlot, CZuRegisteredObj* in_pGameObj) override;
  void NotifyBypassAllFX(bool in_bBypass, CZuRegisteredObj* in_pGameObj) override;
  void NotifyBypassFX(ZuUInt32 in_uSlot, bool in_bBypass, CZuRegisteredObj* in_pGameObj) override;
  void NotifyBypassFX(CZuRegisteredObj* in_pGameObj) override;
  void RecalcNotification(bool in_bLiveEdit, bool in_bLog) override;
  using CZuParameterNodeBase::PushParamUpdate;
  void PushParamUpdate(ZuRtpcPropID in_eProp, ZuParamSourceInfo& io_src, ZuReal32 in_fValue,
                       ZuReal32 in_fDelta) override;
  void NotifyParamChanged(bool in_bLiveEdit, ZuRtpcPropID in_eProp) override;
  void NotifyParamsChanged(bool in_bLiveEdit, const ZuPropertyBitArray& in_bits) override;
  void ApplyMaxNumInstances(ZuUInt16 in_u16Max) override;
  // The bus and then its parent bus, once each.
  ZURESULT IncrementActivityCount(ZuUInt16 in_flags) override;
  void DecrementActivityCount(ZuUInt16 in_flags) override;
  // Without modulator curves of its own (modulators come later) a bus only passes the call up,
  // unless it is for a voice and the parent mixes.
  void TriggerModulators(const ZuModulatorTriggerParams& in_params, CZuModulatorData* io_pData,
                         CZuParameterNodeBase* in_pPrevious, bool in_bForVoice) override;
  // Counts the voice here, applies the bus's own limit (unless the voice is moving to this bus or a
  // bus below considered the limits), then up the parent buses; the first voice starts the ducking.
  ZURESULT IncrementPlayCount(CounterParameters& io_params, bool in_bNewInstance, bool in_bSwitchingOutputBus) override;
  // Counts down here and up the parent buses; the last voice stops the ducking.
  void DecrementPlayCount(CounterParameters& io_params) override;

  // ---- values set by actions
  // BusVolume for one game object or all; every other property for all game objects.
  void SetZuProp(ZuPropID in_eProp, CZuRegisteredObj* in_pGameObj, ZuValueMeaning in_eMeaning, ZuReal32 in_fValue,
                 ZuCurveInterpolation in_eCurve, ZuTimeMs in_time) override;
  using CZuParameterNodeBase::SetZuProp;
  // A bus mutes for all game objects only: a mute for one is ignored.
  void Mute(CZuRegisteredObj* in_pGameObj, ZuCurveInterpolation in_eCurve, ZuTimeMs in_time) override;

  // ---- effects
  void GetFX(ZuUInt32 in_uSlot, ZuFXDesc& out_desc, CZuRegisteredObj* in_pGameObj) override;
  using CZuParameterNodeBase::GetFXDataID;
  // The form the bus contexts call; override sets per game object come with property evaluation.
  void GetFXDataID(ZuUInt32 in_uSlot, ZuUInt32 in_uDataIndex, ZuUInt32& out_dataID, ZuGameObjectID) {
    GetFXDataID(in_uSlot, in_uDataIndex, out_dataID);
  }
  bool HasEffect() const { return m_effectSlots.HasAnyEffect(); }

  // ---- curves, bracketed by the mixing test
  ZURESULT AddRtpcCurve(const ZuRtpcCurveParams& in_params, const ZuRTPCGraphPoint* in_pPoints) override;
  void RemoveRtpcCurve(ZuUInt32 in_curveID) override;
  void RemoveRtpcCurve(ZuRtpcCurve* in_pCurve) override;

  // ---- mixing
  bool IsMixingBus();
  CZuParameterNodeBase* GetMixingBus() override;
  // The sum of the list's offsets, floored at the maximum duck volume; a floor above 0 dB counts
  // as 0 dB. in_eProp Volume reads the volume list, any other the bus-volume list.
  ZuReal32 GetDuckedVolume(ZuPropID in_eProp) const {
    return in_eProp == ZuPropID_Volume ? m_fDuckedVolume : m_fDuckedBusVolume;
  }
  // A voice climbing its bus chain: the ducked volume, own values and overrides, the bus's mute
  // item while background music is muted, then the parent bus (BusVolume no longer requested).
  ZURESULT GetAudioParameters(ZuSoundParams& io_params, ZuMutedMap& io_muted, const ZuRTPCKey& in_key,
                              ZuPBIModValues* io_pRanges, ZuModulatorToTriggerArray* io_pModulators,
                              bool in_bBusCheck = true, CZuParameterNodeBase* in_pStopNode = nullptr,
                              CZuParameterNodeBase* in_pPrevious = nullptr) override;
  // Own values with the ducked bus volume, and the chain of control parents above folded in:
  // their bus volumes into OutputBusVolume, their output-bus filters by the filter behaviour.
  void GetControlBusParams(ZuSoundParams& io_params, const ZuRTPCKey& in_key);
  // The mixing stage's values: bus volume, aux sends, output-bus group and reflections.
  void GetMixingBusParameters(ZuSoundParams& io_params, const ZuRTPCKey& in_key);
  // A control bus's share of its children's output-bus values; non-zero, filling nothing, for a
  // bus that mixes.
  ZuInt32 GetNonMixingBusParameters(ZuSoundParams& io_params, const ZuRTPCKey& in_key);

  // ---- HDR
  ZuUniqueID GetGameParamID() const;
  void ClampWindowTop(ZuReal32& io_fWindowTop) const;
  // Threshold (dB) and ratio, each from the node's curves on it for the key when it has some, else
  // from its property value; true when the gain computer was dirty (the flag is cleared).
  bool GetHdrGainComputer(ZuReal32& out_fThreshold, ZuReal32& out_fRatio, const ZuRTPCKey& in_key);
  // Release time in seconds, read the same way.
  ZuReal32 GetHdrReleaseTime(const ZuRTPCKey& in_key) const;
  bool HdrReleaseModeExponential() const { return m_bHdrReleaseModeExponential; }
  bool m_bHdrReleaseTimeDirty : 1;
  bool m_bHdrGainComputerDirty : 1;

  // ---- ducking
  ZURESULT AddDuck(ZuUniqueID in_busID, ZuReal32 in_fVolume, ZuTimeMs in_fadeOut, ZuTimeMs in_fadeIn,
                   ZuCurveInterpolation in_eCurve, ZuPropID in_eTargetProp);
  void RemoveDuck(ZuUniqueID in_busID);
  void RemoveAllDuck();
  const ZuDuckInfo* FindDuck(ZuUniqueID in_busID) const;
  ZuUInt32 NumDucks() const { return m_ToDuckList.Length(); }
  // This bus ducked by in_pDucker (an item per ducker and property).
  void Duck(ZuUniqueID in_duckerID, ZuReal32 in_fVolume, ZuTimeMs in_fade, ZuCurveInterpolation in_eCurve,
            ZuPropID in_eProp);
  void Unduck(ZuUniqueID in_duckerID, ZuTimeMs in_fade, ZuCurveInterpolation in_eCurve, ZuPropID in_eProp);
  void PauseDuck(ZuUniqueID in_duckerID);
  // Every item of the ducker released at once (the ducker is going).
  void ReleaseDuck(ZuUniqueID in_duckerID);
  void StartDuckTransitions(CZuDuckItem* in_pItem, ZuReal32 in_fTarget, ZuValueMeaning in_eMeaning,
                            ZuCurveInterpolation in_eCurve, ZuTimeMs in_time, ZuPropID in_eProp);
  // First playing instance: ON; last: PENDING (recovery time and targets) or OFF.
  void StartDucking();
  void StopDucking();
  void UpdateDuckedBus();
  // Queues the delayed duck action that ends PENDING; ZU_Fail when it cannot be queued.
  ZURESULT RequestDuckNotif();
  // The delayed action: only the request carrying the latest token turns PENDING into OFF.
  void DuckNotif(ZuUInt32 in_uToken);
  void CheckDuck() {}
  ZuDuckingState DuckingState() const { return (ZuDuckingState)m_eDuckingState; }
  const CZuDuckItem* FindDuckedItem(ZuUniqueID in_duckerID, ZuPropID in_eProp) const;

  // ---- background music
  void SetAsBackgroundMusicBus();
  void UnsetAsBackgroundMusicBus();
  bool IsBackgroundMusicBus() const { return m_bIsBackgroundMusicBus; }
  // The bus's own mute ratio: the mute actions' ratio of its global override set, 1.0 without one.
  ZuReal32 OwnMuteRatio() const;
  void BackgroundMusic_Mute();
  void BackgroundMusic_Unmute();
  // Mute and unmute from any thread: a thread that is not the audio thread inside a frame only
  // records the wanted state, which the audio thread applies at its next queue pass
  // (ApplyBackgroundMusicRequest) under the global lock. The game's callback runs once per change.
  static void MuteBackgroundMusic();
  static void UnmuteBackgroundMusic();
  static void ApplyBackgroundMusicRequest();
  static bool IsBackgroundMusicMuted() { return s_bIsBackgroundMusicMuted.load(std::memory_order_acquire); }
  static ZuUInt32 NumBackgroundMusicBusses();

  // ---- devices
  void SetBusDevice(ZuUniqueID in_idDevice);
  ZuUniqueID DeviceShareset() const { return m_idDeviceShareset; }
  void DeviceShareset(ZuUniqueID in_id) { m_idDeviceShareset = in_id; }
  static void ReplaceTopBusSharesets(ZuUniqueID in_idOld, ZuUniqueID in_idNew);

  // ---- the class-wide lists
  static ZuUInt32 NumTopBusses() { return s_TopBusses.Length(); }
  static CZuBus* TopBus(ZuUInt32 in_uIndex) { return in_uIndex < s_TopBusses.Length() ? s_TopBusses[in_uIndex] : nullptr; }
  // Appends a top bus once (caller holds the global lock); ZU_InsufficientMemory when it cannot grow.
  static ZURESULT AddTopBus(CZuBus* in_pBus);
  static bool IsSharesetInitialized() { return s_bIsSharesetInitialized; }
  static void SharesetInitialized() { s_bIsSharesetInitialized = true; }

  // The handlers of SetBusDevice, SetBusConfig and MuteBackgroundMusic records.
  static ZURESULT RegisterMsgHandlers(CZuMsgDispatch& io_dispatch);

  ZuMapChildID m_mapBusChildId;

 protected:
  explicit CZuBus(ZuUniqueID in_id);
  ~CZuBus() override;

  bool RemoveFromIndex() override { return InternalRemove(Busses); }

 private:
  ZuReal32 HdrValue(ZuPropID in_eProp, const ZuRTPCKey& in_key) const;
  struct ToDuckEntry {
    ZuUniqueID id;
    ZuDuckInfo info;
  };
  struct DuckedEntry {
    ZuUniqueID id;
    CZuDuckItem* pItem;
  };
  typedef ZuArray<ToDuckEntry, const ToDuckEntry&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> ZuToDuckList;
  typedef ZuArray<DuckedEntry, const DuckedEntry&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> ZuDuckedVolumeList;
  typedef ZuArray<CZuBus*, CZuBus*, ZuArrayAllocatorNoAlign<ZuMemID_Object>> ZuBusArray;

  friend class CZuDuckItem;

  ZuDuckedVolumeList& DuckedList(ZuPropID in_eProp) {
    return in_eProp == ZuPropID_Volume ? m_DuckedVolumeList : m_DuckedBusVolumeList;
  }
  const ZuDuckedVolumeList& DuckedList(ZuPropID in_eProp) const {
    return in_eProp == ZuPropID_Volume ? m_DuckedVolumeList : m_DuckedBusVolumeList;
  }
  // The list's sum, floored, kept for the walks of voices; after every change of an offset, of the
  // list or of the floor.
  void UpdateDuckedVolume(ZuPropID in_eProp);
  // Tells the voices and the mixing stage when the ducked volume moved from in_fPrevious; keyed as
  // this bus's ducking, so that under the Maximum filter behaviour it stays apart from own values.
  void PushDuckedVolume(ZuPropID in_eProp, ZuReal32 in_fPrevious);
  CZuDuckItem* FindOrAddDuckedItem(ZuUniqueID in_duckerID, ZuPropID in_eProp);
  void TermDuckedList(ZuDuckedVolumeList& io_list);
  void SendBackgroundMusicMute(ZuReal32 in_fRatio);
  // The bus's global item of a voice's mute map at ratio 0 (appended when missing, when it can be).
  void SilenceInMutedMap(ZuMutedMap& io_muted);
  static void SetBackgroundMusicMuted(bool in_bMute);
  bool MixingTest() const;
  void ReevaluateAfterCurveChange(bool in_bWasMixing, bool in_bAddition);
  ZURESULT ReadDucks(ZuReadCursor& io_cur);

  ZuUInt32 m_RecoveryTime;
  ZuChannelConfig m_channelConfig;
  ZuReal32 m_fMaxDuckVolume;
  ZuToDuckList m_ToDuckList;
  ZuDuckedVolumeList m_DuckedVolumeList;
  ZuDuckedVolumeList m_DuckedBusVolumeList;
  ZuReal32 m_fDuckedVolume;
  ZuReal32 m_fDuckedBusVolume;
  ZuUniqueID m_idDeviceShareset;
  ZuUInt32 m_uDuckToken;  // of the latest recovery request
  ZuUInt8 m_eDuckingState : 3;
  bool m_bHdrReleaseModeExponential : 1;
  bool m_bIsBackgroundMusicBus : 1;

  static ZuBusArray s_TopBusses;
  static ZuBusArray s_BGMBusses;
  static std::atomic<bool> s_bIsBackgroundMusicMuted;
  static bool s_bIsSharesetInitialized;
  static CZuLock m_BackgroundMusicLock;
};
