// The base of every authored node and bus: properties, curves, effect and metadata slots,
// positioning, aux sends, voice-limit settings, state data, and the links to the parent and to the
// output bus. Every non-bus node item of a bank carries one node block, read by SetNodeBaseParams.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuEffectSlots.h"
#include "ZU/SoundEngine/Common/ZuAudioObject.h"
#include "ZU/SoundEngine/Common/ZuDynamicNodeParams.h"
#include "ZU/SoundEngine/Common/ZuIndexable.h"
#include "ZU/SoundEngine/Common/ZuObjectIDext.h"
#include "ZU/SoundEngine/Common/ZuPositioningParams.h"
#include "ZU/SoundEngine/Common/ZuVector.h"
#include "ZU/SoundEngine/Common/ZuPropBundle.h"
#include "ZU/SoundEngine/Common/ZuRTPCKey.h"
#include "ZU/SoundEngine/Common/ZuSISOwner.h"
#include "ZU/SoundEngine/Common/ZuStateAware.h"
#include "ZU/SoundEngine/Common/ZuVirtualBehavior.h"

class CZuRegisteredObj;
class CZuPBI;
class CZuSoundBase;
class CZuSource;
class CZuParamTarget;
struct ZuParamSourceInfo;
class CZuModulatorData;
class CZu3DAutomationParamsEx;
class CZu3DAutomationParams;
struct ZuPathVertex;
struct ZuPathListItem;
struct ZuPathListItemOffset;
struct ZuPathState;
enum ZuPathMode : ZuUInt8;
struct ActionParams;
struct ZuPBIParams;
struct PriorityInfoCurrent;
struct ZuSoundParams;
struct ZuMutedMap;
struct ZuMutedMapItem;
struct ZuPBIModValues;
struct ZuModulatorToTriggerArray;
struct ZuParamUpdateSrcInfo;
class CZuSIS;
class ZuRtpcCurveArray;
struct NotifParams;
struct CounterParameters;
struct ZuModulatorTriggerParams;
struct ZuModulatorParamXfrmArray;
struct ZuGatherSoundsParams;
struct ZuActivityChunk;
struct StructMaxInst;
struct MetadataChunk;
enum ZuValueMeaning : ZuUInt8;

typedef ZuUInt32 ZuRtpcPropID;
typedef void (*ZuForAllPBIFunc)(CZuPBI* in_pPBI, const ZuRTPCKey& in_key, void* in_pCookie);

struct ZuObjectInfo {
  ZuUniqueID objID;
  ZuUniqueID parentID;
  ZuInt32 iDepth;
};

enum ZuNodeCategory : ZuUInt8 {
  ZuNodeCategory_Bus = 0,
  ZuNodeCategory_ActorMixer = 1,
  ZuNodeCategory_RanSeqCntr = 2,
  ZuNodeCategory_Sound = 3,
  ZuNodeCategory_SwitchCntr = 4,
  ZuNodeCategory_LayerCntr = 5,
  ZuNodeCategory_MusicTrack = 6,
  ZuNodeCategory_MusicSegment = 7,
  ZuNodeCategory_MusicRanSeqCntr = 8,
  ZuNodeCategory_MusicSwitchCntr = 9,
  ZuNodeCategory_AuxBus = 10,
};

struct ZuPositioningSettings {
  ZuPositioningSettings()
      : m_e3DPositionType(0), m_eSpatializationMode(0), m_bEnableAttenuation(false),
        m_bHoldEmitterPosAndOrient(false), m_bHoldListenerOrient(false), m_bEnableDiffraction(false) {}
  ZuUInt8 m_e3DPositionType : 3;
  ZuUInt8 m_eSpatializationMode : 3;
  bool m_bEnableAttenuation : 1;
  bool m_bHoldEmitterPosAndOrient : 1;
  bool m_bHoldListenerOrient : 1;
  bool m_bEnableDiffraction : 1;
};

struct ZuPositioningParams {
  ZuPositioningParams() {}
  ~ZuPositioningParams() { ReleaseAttenuation(); }
  ZuPositioningParams(const ZuPositioningParams&) = delete;  // one holder of the reference
  ZuPositioningParams& operator=(const ZuPositioningParams&) = delete;
  // Lets go of the referenced attenuation.
  void ReleaseAttenuation();

  ZuReal32 positioningTypeBlend = 100.f;
  ZuUniqueID m_uAttenuationID = 0;
  ZuReal32 m_fConeOutsideVolume = 0.f;  // these three from the attenuation, by the caller
  ZuReal32 m_fConeLoPass = 0.f;
  ZuReal32 m_fConeHiPass = 0.f;
  ZuPositioningSettings settings;
  CZuAttenuation* m_pAttenuation = nullptr;
};

// The four user-defined aux buses of a node.
struct AuxChunk {
  ZuUniqueID aAux[4] = {0, 0, 0, 0};
};

class IZuModulatorXfrmProvider {
 public:
  virtual ~IZuModulatorXfrmProvider() {}
  // The transforms of the provider's curves driven by one modulator.
  virtual void GetModulatorParamXfrms(ZuModulatorParamXfrmArray& io_xfrms, ZuUniqueID in_modulatorID,
                                      const CZuPBI* in_pPBI) const = 0;
};

class CZuPBIAware : public CZuIndexable {
 public:
  // A new playback instance of the sound; null when there is none to be had.
  virtual CZuPBI* CreatePBI(CZuSoundBase* in_pSound, CZuSource* in_pSource, ZuPBIParams& in_params,
                            const PriorityInfoCurrent& in_priority);
};

// The state data of a node: its state group chunks, the state property list and the properties
// that states drive.
struct ParamNodeStateAwareData {
  StateGroupChunkList m_stateChunks;
  StatePropertyArray m_stateProperties;
  ZuPropertyBitArray m_stateBitArray = 0;  // bit n: property n has state values
};

class CZuParamNodeStateAware : public CZuStateAware {
 public:
  CZuParamNodeStateAware() : m_pStateData(nullptr) {}
  ~CZuParamNodeStateAware() override { FreeStateData(); }

  // Final: a node's walks call them directly, inline.
  StatePropertyArray* GetStateProperties() final { return m_pStateData ? &m_pStateData->m_stateProperties : nullptr; }
  StateGroupChunkList* GetStateChunks() final { return m_pStateData ? &m_pStateData->m_stateChunks : nullptr; }
  bool EnsureStateData() override;
  bool HaveStateData() const override { return m_pStateData != nullptr; }
  void StatePropertiesChanged() override { UpdateStatePropBits(); }
  // Rebuilds the bit set from the property list.
  void UpdateStatePropBits();
  ZuPropertyBitArray StateBits() const { return m_pStateData ? m_pStateData->m_stateBitArray : 0; }

 protected:
  void FreeStateData();

  ParamNodeStateAwareData* m_pStateData;
};

class CZuParameterNodeBase : public IZuEffectSlotsOwner,
                             public IZuModulatorXfrmProvider,
                             public CZuPBIAware,
                             public CZuParamNodeStateAware {
 public:
  // Override groups of m_overriddenParams.
  static constexpr ZuUInt64 kOverridePriority = 1ull << 6;
  static constexpr ZuUInt64 kOverrideUserAux = 0xFull << 8 | 0xFFull << 16;
  static constexpr ZuUInt64 kOverrideGameAux = 1ull << 12 | 3ull << 24;
  static constexpr ZuUInt64 kOverrideBusOutput = 7ull << 13;
  static constexpr ZuUInt64 kOverrideReflections = 1ull << 26;
  static constexpr ZuUInt64 kOverrideHdrEnvelope = 1ull << 30;
  static constexpr ZuUInt64 kOverridePositioning = 0x1FFFull << 35;
  static constexpr ZuUInt64 kOverrideFX = 3ull << 48;
  static constexpr ZuUInt64 kOverrideMetadata = 1ull << 54;

  CZuParameterNodeBase();
  ~CZuParameterNodeBase() override;

  // IZuEffectSlotsOwner
  void UpdateFX(ZuUInt32 in_uSlot, CZuRegisteredObj* in_pGameObj) override;
  void BeforeEffectsUpdate() override;

  void Destroy() override;
  void OnPreRelease() override;
  virtual void Parent(CZuParameterNodeBase* in_pParent);
  virtual void ParentBus(CZuParameterNodeBase* in_pBus);
  // Drops every override value the node holds for the game object.
  virtual void Unregister(CZuRegisteredObj* in_pGameObj);
  virtual ZURESULT AddChildInternal(CZuParameterNodeBase* in_pChild);
  virtual ZURESULT AddChild(FenvoObjectIDext in_id);
  virtual void RemoveChild(CZuParameterNodeBase* in_pChild);
  virtual void RemoveChild(FenvoObjectIDext in_id);
  virtual void OnChildRemoved(CZuParameterNodeBase* in_pChild);
  virtual void RemoveOutputBus();
  // Appends the descendants (ID, parent ID, depth) from io_uIndex while it is below io_uCount.
  virtual void GetChildren(ZuUInt32& io_uCount, ZuObjectInfo* out_pInfos, ZuUInt32& io_uIndex, ZuInt32 in_iDepth);
  virtual void GatherSounds(ZuGatherSoundsParams& io_params);
  virtual ZuNodeCategory NodeCategory() = 0;
  virtual bool IsPlayable() const;
  virtual void ExecuteAction(ActionParams& in_params);
  virtual void ExecuteActionNoPropagate(ActionParams& in_params);
  virtual void PlayToEnd(CZuRegisteredObj* in_pGameObj, CZuParameterNodeBase* in_pNode, ZuPlayingID in_playingID);
  virtual void ParamNotification(NotifParams& in_params);
  // A change of the node's own value: passed down as a parameter notification when the node must
  // notify for the property.
  virtual void Notification(ZuRtpcPropID in_eProp, ZuReal32 in_fDelta, ZuReal32 in_fValue);
  virtual void MuteNotification(ZuReal32 in_fRatio, ZuMutedMapItem& in_item, bool in_bPrioritize);
  virtual void MuteNotification(ZuReal32 in_fRatio, CZuRegisteredObj* in_pGameObj, ZuMutedMapItem& in_item,
                                bool in_bPrioritize);
  virtual void PropagatePositioningNotification(ZuReal32 in_fValue, ZuRtpcPropID in_eProp,
                                                CZuRegisteredObj* in_pGameObj);
  virtual void MusicNotification(ZuUInt32 in_uReason, CZuRegisteredObj* in_pGameObj, ZuPlayingID in_playingID);
  virtual void ClearLimiters();
  virtual void ForAllPBI(ZuForAllPBIFunc in_pfn, const ZuRTPCKey& in_key, void* in_pCookie);
  virtual void NotifyBypassAllFX(bool in_bBypass, CZuRegisteredObj* in_pGameObj);
  virtual void NotifyBypassFX(ZuUInt32 in_uSlot, bool in_bBypass, CZuRegisteredObj* in_pGameObj);
  virtual void NotifyBypassFX(CZuRegisteredObj* in_pGameObj);
  virtual bool GetMaxRadius(ZuReal32& out_fRadius);
  // The output bus's mixing bus, or, without one, the parent's; null at a top without bus.
  virtual CZuParameterNodeBase* GetMixingBus();
  // Counts a voice here and up the parents and the output bus chain, each node applying its limit:
  // ZU_Success, ZU_MustBeVirtualized (start virtual), ZU_Fail (refused, or nothing could be counted:
  // then io_params.bCountFailed is set and no count of the voice remains). Not a new instance: only
  // the limiters are collected.
  virtual ZURESULT IncrementPlayCount(CounterParameters& io_params, bool in_bNewInstance, bool in_bSwitchingOutputBus);
  virtual void DecrementPlayCount(CounterParameters& io_params);
  // Bit 0 of the flags: routed to the output bus from here. ZU_Fail when a chunk could not be had.
  virtual ZURESULT IncrementActivityCount(ZuUInt16 in_flags);
  virtual void DecrementActivityCount(ZuUInt16 in_flags);
  virtual ZURESULT PrepareData();
  virtual void UnPrepareData();
  virtual void TriggerModulators(const ZuModulatorTriggerParams& in_params, CZuModulatorData* io_pData,
                                 CZuParameterNodeBase* in_pPrevious, bool in_bBusCheck);
  void GetModulatorParamXfrms(ZuModulatorParamXfrmArray& io_xfrms, ZuUniqueID in_modulatorID,
                              const CZuPBI* in_pPBI) const override;
  // The voice's mix parameters from this node up (ranges and modulators may be null); the walk
  // stops below in_pStopNode.
  virtual ZURESULT GetAudioParameters(ZuSoundParams& io_params, ZuMutedMap& io_muted, const ZuRTPCKey& in_key,
                                      ZuPBIModValues* io_pRanges, ZuModulatorToTriggerArray* io_pModulators,
                                      bool in_bBusCheck = true, CZuParameterNodeBase* in_pStopNode = nullptr,
                                      CZuParameterNodeBase* in_pPrevious = nullptr);
  // The per-node steps of the walk, shared with buses: own values, curves and states for the
  // requested properties, then the global and the game object's overrides.
  // The group values of every state chunk, by their properties' accumulations.
  void AddStateValues(ZuSoundParams& io_params);
  void GetPropAndRTPCAndState(ZuSoundParams& io_params, const ZuRTPCKey& in_key);
  // Its parts: an own value that the Maximum behaviour keeps apart, and the curves' values.
  void KeepOwnValueApart(ZuSoundParams& io_params, ZuUInt32 in_prop, ZuReal32 in_fValue);
  void AddRtpcValues(ZuSoundParams& io_params, const ZuRTPCKey& in_key);
  void EvaluateRtpcSoundParams(const ZuRTPCKey& in_key, const ZuRtpcCurveArray& in_curves,
                               ZuParamUpdateSrcInfo& io_source, ZuSoundParams& io_params);
  void ApplyTransitionsOnProperties(ZuSoundParams& io_params, ZuMutedMap& io_muted, const ZuRTPCKey& in_key);
  void ApplyAllSIS(const CZuSIS& in_sis, CZuRegisteredObj* in_pGameObj, ZuMutedMap& io_muted,
                   ZuSoundParams& io_params);
  virtual void SetZuProp(ZuPropID in_eProp, CZuRegisteredObj* in_pGameObj, ZuValueMeaning in_eMeaning,
                         ZuReal32 in_fValue, ZuCurveInterpolation in_eCurve, ZuTimeMs in_time);
  virtual void ResetZuProp(ZuPropID in_eProp, ZuCurveInterpolation in_eCurve, ZuTimeMs in_time);
  virtual void Mute(CZuRegisteredObj* in_pGameObj, ZuCurveInterpolation in_eCurve, ZuTimeMs in_time);
  virtual void Unmute(CZuRegisteredObj* in_pGameObj, ZuCurveInterpolation in_eCurve, ZuTimeMs in_time);
  virtual void UnmuteAll(ZuCurveInterpolation in_eCurve, ZuTimeMs in_time);
  // Moves the override set's value of the property to the target (an offset, a value independent of
  // the node's own, or the default) over the time, or at once; the node's targets are told.
  void StartSISTransition(CZuSIS* in_pSIS, ZuPropID in_eProp, ZuReal32 in_fTarget, ZuValueMeaning in_eMeaning,
                          ZuCurveInterpolation in_eCurve, ZuTimeMs in_time);
  // The same for the set's mute ratio (1 when it has none yet); the node's voices are told.
  void StartSisMuteTransitions(CZuSIS* in_pSIS, ZuReal32 in_fRatio, ZuCurveInterpolation in_eCurve, ZuTimeMs in_time);
  virtual void RecalcNotification(bool in_bLiveEdit, bool in_bLog);
  virtual void RecalcNotificationWithID(bool in_bLiveEdit, ZuUniqueID in_id);
  virtual void RecalcNotificationWithBitArray(bool in_bLiveEdit, const ZuPropertyBitArray& in_bits);
  virtual void ApplyMaxNumInstances(ZuUInt16 in_u16Max);
  // The node's own value. What plays below learns of a change: mixed properties (0-5, 8-26) by their
  // delta, 2D pans by their delta and the centre and blend percentages by their value as
  // positioning changes; any other change makes the voices recompute. An unchanged value tells none.
  virtual void SetZuProp(ZuPropID in_eProp, ZuReal32 in_fValue, ZuReal32 in_fMin, ZuReal32 in_fMax);
  virtual void SetZuProp(ZuPropID in_eProp, ZuInt32 in_iValue, ZuInt32 in_iMin, ZuInt32 in_iMax);
  // Custom properties live under ID + 86.
  virtual bool FindCustomProp(ZuUInt32 in_uKey, ZuReal32& out_fValue) const;
  virtual void GetFX(ZuUInt32 in_uSlot, ZuFXDesc& out_desc, CZuRegisteredObj* in_pGameObj);
  virtual const ZuEffectSlots* GetFXs() const;
  virtual void GetFXDataID(ZuUInt32 in_uSlot, ZuUInt32 in_uDataIndex, ZuUInt32& out_dataID);
  // One of the node's curves, added or updated: the curve list reader's owner calls.
  virtual ZURESULT AddRtpcCurve(const ZuRtpcCurveParams& in_params, const ZuRTPCGraphPoint* in_pPoints);
  virtual void RemoveRtpcCurve(ZuUInt32 in_curveID);
  virtual void RemoveRtpcCurve(ZuRtpcCurve* in_pCurve);
  virtual bool ParamOverriden(ZuRtpcPropID in_eProp) const;
  virtual bool ParamMustNotify(ZuRtpcPropID in_eProp) const;
  virtual void PositioningChangeNotification(ZuReal32 in_fValue, ZuRtpcPropID in_eProp, CZuRegisteredObj* in_pGameObj);
  virtual ZURESULT SetInitialParams(ZuReadCursor& io_cur);
  virtual ZURESULT SetInitialFxParams(ZuReadCursor& io_cur, bool in_bPartialLoadOnly);
  virtual ZURESULT SetInitialMetadataParams(ZuReadCursor& io_cur);
  virtual ZURESULT SetAuxParams(ZuReadCursor& io_cur);
  virtual ZURESULT SetAdvSettingsParams(ZuReadCursor& io_cur);
  virtual void EnableGeneralParam(ZuRtpcPropID in_eProp, bool in_bEnable);
  // This node alone: the target is registered for what the node drives of in_bits (replacing an
  // earlier registration) and references the node's curves of it; nothing driven unregisters it.
  virtual ZURESULT RegisterParamTarget(CZuParamTarget* in_pTarget, const ZuPropertyBitArray& in_bits);
  virtual void UnregisterParamTarget(CZuParamTarget* in_pTarget);
  // The walks: every node up the parents, and with in_bPropagate every bus up from the output bus,
  // that can change one of the requested parameters for the target.
  void RegisterParamTarget(CZuParamTarget* in_pTarget, ZuPropertyBitArray in_requested, bool in_bPropagate);
  void UnregisterParamTarget(CZuParamTarget* in_pTarget, ZuPropertyBitArray in_requested, bool in_bPropagate);
  // Every target whose root is this node leaves it.
  void UnregisterAllParameterTargets();
  // A state changed a state-driven property; when the transition is done the targets are told.
  void PushStateParamUpdate(ZuRtpcPropID in_eProp, ZuUInt32 in_uStateGroup, ZuReal32 in_fOld, ZuReal32 in_fNew,
                            bool in_bTransitionDone);
  // A group value of a state chunk moved. Final, like the batch below, which does not come back
  // through it.
  void PushStateParamUpdate(ZuStatePropertyId in_prop, ZuUInt8 /*in_accum*/, ZuStateGroupID in_group, ZuReal32 in_fOld,
                            ZuReal32 in_fNew, bool in_bTransitionDone) final {
    PushStateParamUpdate((ZuRtpcPropID)in_prop, in_group, in_fOld, in_fNew, in_bTransitionDone);
  }
  // Several values of one group at once: each as above, in order; nothing to do without targets.
  void PushStateParamUpdates(ZuStateGroupID in_group, const ZuStateMovedValue* in_pValues, ZuUInt32 in_uCount) final;
  void NotifyStateParamTargets() override;
  void UpdateStateParamTargets() override { NotifyStateParamTargets(); }
  // The bit set follows the list, and the dynamic params mark what states drive, so that the
  // targets registered here hear of state moves.
  void StatePropertiesChanged() override;
  // The node's curves changed: the targets registered here register again.
  void UpdateTargetsRegistration();
  // A change for the targets of one game object (all of them without one); the source receives the
  // node's ID and kind.
  virtual void PushParamUpdate(ZuRtpcPropID in_eProp, ZuParamSourceInfo& io_src, CZuRegisteredObj* in_pGameObj,
                               ZuReal32 in_fValue, ZuReal32 in_fDelta);
  virtual void PushParamUpdate(ZuRtpcPropID in_eProp, ZuParamSourceInfo& io_src, ZuReal32 in_fValue,
                               ZuReal32 in_fDelta);
  virtual void NotifyParamChanged(bool in_bLiveEdit, ZuRtpcPropID in_eProp);
  virtual void NotifyParamsChanged(bool in_bLiveEdit, const ZuPropertyBitArray& in_bits);
  // Asks the parent unless this node is the instigator; false at the top.
  virtual bool IsInfiniteLooping(const CZuParameterNodeBase* in_pInstigator);
  // Moves the routed counts to the new output bus; may null it when they cannot move.
  virtual void AdjustCount(CZuParameterNodeBase*& io_pNewBus);

  // Positioning: taken from the nearest node up, itself included, that overrides it, else the top.
  CZuParameterNodeBase* GetPositioningNode();
  void GetPositioningParams(const ZuRTPCKey& in_key, BaseGenParams& out_base, ZuPositioningParams& out_params);
  void Get2DParams(const ZuRTPCKey& in_key, BaseGenParams& out_base);
  // Left as it is without 3D pan curves.
  void Get3DPanning(const ZuRTPCKey& in_key, ZuVector& io_pos);
  // Without in_b2D only the 3D pans are read (the 2D ones are known to be current).
  void UpdateBaseParams(const ZuRTPCKey& in_key, BaseGenParams& out_base, CZu3DAutomationParams* io_p3D,
                        bool in_b2D = true);
  ZURESULT GetStatic3DParams(ZuPositioningInfo& out_info);
  // A copy of the positioning node's automation with its own path arrays (the caller frees it with
  // Free3DAutomationCopy); null without automation or out of memory.
  void Get3DAutomationParams(CZu3DAutomationParams*& out_pParams);
  CZu3DAutomationParams* Get3DCloneForObject();
  static void Free3DAutomationCopy(CZu3DAutomationParams* in_pParams);
  void PosSetPanningType(ZuSpeakerPanningType in_eType);
  void SetListenerRelativeRouting(bool in_bOn);
  void PosSetHoldEmitterPosAndOrient(bool in_bOn);
  void PosSetHoldListenerOrient(bool in_bOn) { m_posSettings.m_bHoldListenerOrient = in_bOn; }
  void SetEnableDiffraction(bool in_bOn) { m_posSettings.m_bEnableDiffraction = in_bOn; }
  ZURESULT Ensure3DAutomationAllocated();
  ZURESULT PosSetPathMode(ZuPathMode in_eMode);
  ZURESULT PosSetIsLooping(bool in_bOn);
  ZURESULT PosSetTransition(ZuTimeMs in_ms);
  ZURESULT PosSetPath(const ZuPathVertex* in_pVertices, ZuUInt32 in_uNumVertices,
                      const ZuPathListItemOffset* in_pItems, ZuUInt32 in_uNumItems);
  ZURESULT PosSetPathRange(ZuUInt32 in_uItem, ZuReal32 in_fX, ZuReal32 in_fY, ZuReal32 in_fZ);
  void FreePathInfo();
  void Free3DAutomation();
  // The path state of the nearest node up the parent chain with automation; null without one.
  ZuPathState* GetPathState();

  // Reads the node block at the cursor and moves past what was read. A partial load reads the
  // effect block's rendered marks and returns.
  ZURESULT SetNodeBaseParams(ZuReadCursor& io_cur, bool in_bPartialLoadOnly);
  ZURESULT SetNodeBaseParams(const ZuUInt8*& io_pData, ZuUInt32& io_uSize, bool in_bPartialLoadOnly);

  ZuUniqueID ParentID() const { return m_pParentNode ? m_pParentNode->ID() : 0; }
  CZuParameterNodeBase* ParentNode() const { return m_pParentNode; }
  CZuParameterNodeBase* ParentBus() const { return m_pBusOutputNode; }
  // The output bus, else that of the nearest ancestor that has one.
  CZuParameterNodeBase* GetControlBus() const;
  // Music synchronisation types of a state group, from the node, its bus and its ancestors.
  bool GetStateSyncTypes(ZuUInt32 in_stateGroup, CZuStateSyncArray* io_pSyncTypes, bool in_bBusChecked = false);
  // True when the node is this bus or one of its parent buses.
  bool BusIsOrIsChildOf(const CZuParameterNodeBase* in_pNode) const;

  void Stop(CZuRegisteredObj* in_pGameObj, ZuPlayingID in_playingID, ZuTimeMs in_time, ZuCurveInterpolation in_eCurve);
  void Pause(CZuRegisteredObj* in_pGameObj, ZuPlayingID in_playingID, ZuTimeMs in_time, ZuCurveInterpolation in_eCurve);
  void Resume(CZuRegisteredObj* in_pGameObj, ZuPlayingID in_playingID, ZuTimeMs in_time,
              ZuCurveInterpolation in_eCurve);

  // Looks the node up, prepares it and keeps the look-up's reference; ZU_Fail for an unknown ID.
  static ZURESULT PrepareNodeData(ZuUniqueID in_id);
  static void UnPrepareNodeData(ZuUniqueID in_id);

  bool IsActive() const;
  bool IsOverridden(ZuUInt64 in_mask) const { return (m_overriddenParams & in_mask) != 0; }
  ZuUInt64 OverriddenParams() const { return m_overriddenParams; }
  // Sets or clears bits 0-31; a change asks playing voices to recompute.
  void SetOverrideBits(ZuUInt32 in_mask, bool in_bOn);
  void SetPriorityOverrideParent(bool in_bOn) { SetOverrideBits((ZuUInt32)kOverridePriority, in_bOn); }
  void SetOverrideUserAuxSends(bool in_bOn) { SetOverrideBits((ZuUInt32)kOverrideUserAux, in_bOn); }
  void SetOverrideGameAuxSends(bool in_bOn) { SetOverrideBits((ZuUInt32)kOverrideGameAux, in_bOn); }
  void SetOverrideReflectionsAuxBus(bool in_bOn) { SetOverrideBits((ZuUInt32)kOverrideReflections, in_bOn); }
  void SetOverrideHdrEnvelope(bool in_bOn) { SetOverrideBits((ZuUInt32)kOverrideHdrEnvelope, in_bOn); }
  void SetPositioningInfoOverrideParent(bool in_bOn) { SetOverride64(kOverridePositioning, in_bOn); }
  void OverrideFXParent(bool in_bOn) { SetOverride64(kOverrideFX, in_bOn); }
  void OverrideMetadataParent(bool in_bOn) { SetOverride64(kOverrideMetadata, in_bOn); }
  void SetMaxReachedBehavior(bool in_bKillNewest);
  void SetOverLimitBehavior(bool in_bUseVirtual);

  // Activity: the chunk, the counts and the limits (see ZuActivityChunk).
  ZURESULT IncrementPlayCountValue(bool in_bRouted, CZuParameterNodeBase* in_pChild);
  void DecrementPlayCountValue(bool in_bRouted, CZuParameterNodeBase* in_pChild);
  bool IncrementActivityCountValue(bool in_bRouted);
  void DecrementActivityCountValue(bool in_bRouted);
  void AddRoutedCounts(ZuInt16 in_iPlays, ZuInt16 in_iActivities);
  bool EnableActivityChunk();
  bool OnNewActivityChunk();
  void DisableActivityChunk();
  void CheckAndDeleteActivityChunk();
  void DeleteActivityChunk();
  void SafeDisconnectActivityChunk();
  ZURESULT AddToURendererActiveNodes();
  void RemoveFromURendererActiveNodes();
  ZURESULT ProcessGlobalLimiter(CounterParameters& io_params, bool in_bNewInstance);
  ZURESULT ProcessGameObjectLimiter(CounterParameters& io_params, bool in_bNewInstance);
  ZURESULT KickIfOverGlobalLimit(CounterParameters& io_params, ZuUInt16 in_uMax);
  ZURESULT KickIfOverLimit(StructMaxInst*& io_pEntry, CounterParameters& io_params, ZuUInt16& io_uMax);
  // Reuses a limiter already in the game object's entry. ZU_Fail when out of memory.
  ZURESULT CreateGameObjectLimiter(CZuRegisteredObj* in_pGameObj, StructMaxInst*& out_pEntry, ZuUInt16 in_uMax);
  void CheckAndDeleteGameObjLimiter(CZuRegisteredObj* in_pGameObj);
  // The maximum for a key: the node's, replaced by its game-parameter curve on the maximum; 0: none.
  ZuUInt16 GetMaxNumInstances(CZuRegisteredObj* in_pGameObj);
  void SetMaxNumInstances(ZuUInt16 in_u16Max);
  void SetIsGlobalLimit(bool in_bIsGlobal);
  void ClearLimitersAndMakeDirty();
  // Counts a moved routing on a bus (the failed part undone: ZU_Fail) and takes it back.
  ZURESULT IncrementAllCountBus(CZuParameterNodeBase* in_pBus, ZuInt16 in_iPlays, ZuInt16 in_iActivities);
  void DecrementAllCountBus(CZuParameterNodeBase* in_pBus, ZuInt16 in_iPlays, ZuInt16 in_iActivities);
  // Before the parent link changes: what this node counts leaves the old parent's chain (and the bus
  // it was routed to there) and joins the new one's, so that the voices' later decrements, which
  // walk the new links, find their counts.
  void MoveCountsToParent(CZuParameterNodeBase* in_pNewParent);
  // Number of parents up to the root.
  ZuUInt32 GetDepth() const;
  // A state transition on the node keeps it active and in the renderer's active nodes until it ends.
  bool StateTransitionAdded() override;
  void StateTransitionRemoved() override;

  // Effects. The effect node of a node is the nearest one up (itself included) that overrides
  // effects, else the top; a bus is its own.
  CZuParameterNodeBase* GetFxNode();
  // The slot's authored effect; at a level at least the slots' the global override takes it too.
  // A rendered slot refuses with the slot check's result.
  ZURESULT SetFX(ZuUInt32 in_uSlot, ZuUniqueID in_fxID, bool in_bShareSet, SharedSetOverride in_eLevel);
  ZURESULT UpdateEffects(ZuUInt32 in_uCount, const ZuEffectUpdate* in_pUpdates, SharedSetOverride in_eLevel);
  // The node's own bypass, then the global override's, then the voices.
  ZURESULT MainBypassFX(ZuUInt32 in_uSlot, bool in_bBypass);
  ZURESULT MainBypassAllFX(bool in_bBypass);
  // A game object's (or, without one, the global) bypass; the voices are told unless a curve or a
  // state drives that bypass on the effect node.
  void BypassAllFX(bool in_bBypass, CZuRegisteredObj* in_pGameObj, bool in_bFromReset);
  void BypassFX(ZuUInt32 in_uSlot, bool in_bBypass, CZuRegisteredObj* in_pGameObj, bool in_bFromReset);
  void ResetBypassAllFX(CZuRegisteredObj* in_pGameObj);
  void ResetBypassFX(ZuUInt32 in_uSlot, CZuRegisteredObj* in_pGameObj);
  void ResetAllBypassFX(CZuRegisteredObj* in_pGameObj);
  // A game object's (or the global) replacement of one slot's effect; slots above 254 are ignored,
  // a rendered slot refuses.
  ZURESULT OverrideFX(ZuUInt32 in_uSlot, ZuUniqueID in_fxID, bool in_bShareSet, CZuRegisteredObj* in_pGameObj,
                      bool in_bFromReset);
  ZURESULT ResetOverrideFX(ZuUInt32 in_uSlot, CZuRegisteredObj* in_pGameObj);
  bool GetBypassFX(ZuUInt32 in_uSlot, CZuRegisteredObj* in_pGameObj) const;
  bool _GetBypassAllFX(CZuRegisteredObj* in_pGameObj) const;
  bool IsEffectUsingMedia(ZuUInt32 in_uSlot, ZuUniqueID in_mediaID) const;

  // Metadata. A level below the chunk's changes nothing.
  ZURESULT AllocateMetadata(ZuUInt32 in_uCount, SharedSetOverride in_eLevel);
  // ZU_InvalidParameter for an index at or past the count.
  ZURESULT SetMetadata(ZuUInt32 in_uIndex, ZuUniqueID in_id, bool in_bShareSet, SharedSetOverride in_eLevel);
  // ZU_InvalidParameter for a count without updates; a count change empties every entry first.
  ZURESULT UpdateMetadata(ZuUInt32 in_uCount, const ZuEffectUpdate* in_pUpdates, SharedSetOverride in_eLevel);
  // What applies to the node: its metadata node's entries, then those of each bus of the output-bus
  // chain up to (not with) the first mixing bus.
  CZuParameterNodeBase* GetMetadataNode();
  ZuUInt32 GetNumMetadata();
  // One descriptor per entry in that order (at most in_uMax): the effect (none for ID 0), bypass 0.
  ZuUInt32 GetMetadataArray(ZuFXDesc* out_pDescs, ZuUInt32 in_uMax);

  // Aux sends and flags; each setter here that changes what voices use makes them recompute.
  ZURESULT SetAuxBusSend(ZuUniqueID in_auxBusID, ZuUInt32 in_uIndex);
  void SetReflectionsAuxBus(ZuUniqueID in_auxBusID);
  void SetUseGameAuxSends(bool in_bOn);
  void SetPriorityApplyDistFactor(bool in_bOn);
  void SetVVoicesOptOverrideParent(bool in_bOn) { m_bIsVVoicesOptOverrideParent = in_bOn; }
  void SetOverrideMidiEventsBehavior(bool in_bOn) { m_bOverrideMidiEventsBehavior = in_bOn; }
  void SetOverrideMidiNoteTracking(bool in_bOn) { m_bOverrideMidiNoteTracking = in_bOn; }
  void SetEnableMidiNoteTracking(bool in_bOn) { m_bEnableMidiNoteTracking = in_bOn; }
  void SetIsMidiBreakLoopOnNoteOff(bool in_bOn) { m_bMidiBreakLoopOnNoteOff = in_bOn; }
  const MetadataChunk* Metadata() const { return m_pMetadataChunk; }
  const AuxChunk* Aux() const { return m_pAuxChunk; }
  const CZu3DAutomationParamsEx* AutomationParams() const { return m_p3DAutomationParams; }
  // Null while no curve drives the node.
  const ZuRtpcCurveArray* RtpcCurves() const { return m_dynamicParams.RtpcCurves(); }
  ZuUInt32 NumRtpcCurves() const { return RtpcCurves() ? RtpcCurves()->Length() : 0; }
  // Room for the curves a bank item lists.
  ZURESULT ReserveRtpcCurves(ZuUInt32 in_uCount) { return m_dynamicParams.ReserveRtpcCurves(in_uCount); }

  // The curves (sorted by parameter ID), the parameters they and other means drive, the targets.
  CZuDynamicNodeParams m_dynamicParams;
  MetadataChunk* m_pMetadataChunk;
  CZu3DAutomationParamsEx* m_p3DAutomationParams;
  ZuActivityChunk* m_pActivityChunk;
  CZuParameterNodeBase* m_pParentNode;
  CZuParameterNodeBase* m_pBusOutputNode;
  AuxChunk* m_pAuxChunk;
  ZuPropBundle<ZuPropValue, ZuMemID_Object> m_props;
  ZuUInt64 m_overriddenParams;
  ZuUniqueID m_reflectionsAuxBus;
  ZuOwnedEffectSlots m_effectSlots;
  CZuSISOwner m_sisOwner;
  ZuPositioningSettings m_posSettings;
  ZuUInt16 m_u16MaxNumInstance : 10;
  bool m_bKillNewest : 1;
  bool m_bUseVirtualBehavior : 1;
  bool m_bIsVVoicesOptOverrideParent : 1;
  bool m_bIsGlobalLimit : 1;
  bool m_bPriorityApplyDistFactor : 1;
  bool m_bIsBusCategory : 1;
  bool m_bUseGameAuxSends : 1;
  bool m_bHasListenerRelativeRouting : 1;
  ZuUInt8 m_ePannerType : 3;
  bool m_bOverrideMidiEventsBehavior : 1;
  bool m_bOverrideMidiNoteTracking : 1;
  bool m_bEnableMidiNoteTracking : 1;
  bool m_bMidiBreakLoopOnNoteOff : 1;
  bool m_bIsContinuousValidation : 1;
  bool m_bIgnoreParentMaxNumInst : 1;

 protected:
  // For classes that know their ID and kind at construction.
  CZuParameterNodeBase(ZuUniqueID in_id, bool in_bIsBus);

  bool RemoveFromIndex() override { return InternalRemove(m_bIsBusCategory ? Busses : AudioNode); }
  ZuObjectCategory Category() override { return m_bIsBusCategory ? ObjCategory_Bus : ObjCategory_Undefined; }

  // The blocks that buses read too.
  ZURESULT SetPositioningParams(ZuReadCursor& io_cur);
  ZURESULT ReadStateBlock(ZuReadCursor& io_cur);
  // The metadata records after the override byte: a u8 count, then per record the slot index, the
  // u32 ID and the share-set byte.
  ZURESULT ReadMetadataRecords(ZuReadCursor& io_cur);

 private:
  void DecrementOwnPlayCount(CZuRegisteredObj* in_pGameObj, bool in_bRouted, CZuParameterNodeBase* in_pChild);
  void PushToAll(ZuRtpcPropID in_eProp, const ZuParamSourceInfo& in_src, ZuReal32 in_fValue, ZuReal32 in_fDelta);
  void SetOverride64(ZuUInt64 in_mask, bool in_bOn) {
    m_overriddenParams = in_bOn ? (m_overriddenParams | in_mask) : (m_overriddenParams & ~in_mask);
  }
  ZURESULT ReadNodeBlock(ZuReadCursor& io_cur, bool in_bPartialLoadOnly);
  ZURESULT SetAutomationParams(ZuReadCursor& io_cur, bool in_bLooping);
};
