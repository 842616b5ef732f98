// The positioning and parameter state of one playing instance (a voice or a mixing-bus instance):
// its effective mix parameters, its 2D and 3D positioning, its attenuation with the game-parameter
// curves on the attenuation's cone values, its 3D automation, the emitter-listener rays of the frame
// and its custom metadata. It follows its node as a parameter target.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuAuxSends.h"
#include "SoundEngine/ZuAudiolib/Common/ZuInstanceRays.h"
#include "ZU/SoundEngine/Common/IZuPlugin.h"
#include "ZU/SoundEngine/Common/Zu3DAutomationParams.h"
#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuAudioObject.h"
#include "ZU/SoundEngine/Common/ZuConnectedListeners.h"
#include "ZU/SoundEngine/Common/ZuDecibel.h"
#include "ZU/SoundEngine/Common/ZuParamTarget.h"
#include "ZU/SoundEngine/Common/ZuParameterNodeBase.h"
#include "ZU/SoundEngine/Common/ZuPathInfo.h"
#include "ZU/SoundEngine/Common/ZuPositioningParams.h"
#include "ZU/SoundEngine/Common/ZuRayVolumeData.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"
#include "ZU/SoundEngine/Common/ZuSoundParams.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuAttenuation;
class CZuBus;
class CZuFxBase;
class CZuPath;
class CZuRegisteredObj;
class CZuSpatialAudioVoice;
class PluginRTPCSub;

struct ZuInitialSoundParams;

// Why an instance did not start.
enum NotificationReason : ZuUInt32 {
  NotificationReason_None = 0,
  NotificationReason_PlayFailedGlobalLimit = 33,
  NotificationReason_KilledVolumeUnderThreshold = 41,
};

// A value no pan can have: the next gain computation recomputes the speaker matrices.
static const ZuReal32 kZuInvalidPrevPan = 101.f;

// The 2D panning of the context as the speaker matrices last used it.
struct ZuPrev2DParams {
  ZuReal32 m_fPAN_X_2D;
  ZuReal32 m_fPAN_Y_2D;
  ZuReal32 m_fPAN_Z_2D;
  ZuReal32 m_fCenterPCT;
  ZuUInt8 m_ePannerType;  // 3 bits
  bool m_bListenerRelativeRouting;
};

class CZuBehavioralCtx;

// The custom-metadata key of the audio-object attenuation entry (metadata plug-in 901 of company 0),
// the engine's own: its parameter object is always a CZuBehavioralCtxParam.
constexpr ZuPluginID kZuAudioObjectAttenuationKey = 0x3850009;

// The context as the parameter object of its audio objects' attenuation entry. Plug-ins only hand it
// back to the attenuation service, which reaches the context through it; it has no parameters.
class CZuBehavioralCtxParam : public IZuPluginParam {
 public:
  explicit CZuBehavioralCtxParam(CZuBehavioralCtx& in_owner) : m_owner(in_owner) {}
  CZuBehavioralCtx& Owner() const { return m_owner; }
  ZURESULT SetParam(ZuPluginParamID, const void*, ZuUInt32) override { return ZU_NotImplemented; }
  IZuPluginParam* Clone(IZuPluginMemAlloc*) override { return nullptr; }
  ZURESULT Init(IZuPluginMemAlloc*, const void*, ZuUInt32) override { return ZU_NotImplemented; }
  ZURESULT Term(IZuPluginMemAlloc*) override { return ZU_Success; }  // owned by the context
  ZURESULT SetParamsBlock(const void*, ZuUInt32) override { return ZU_NotImplemented; }

 private:
  CZuBehavioralCtx& m_owner;
};

// The panning that mixing reads of the context in one go, made from its positioning parameters.
struct ZuMixingParams {
  ZuPrev2DParams cur2D;            // pan X, Y, Z and centre in percent, panner type, routing
  ZuReal32 fPositioningTypeBlend;  // percent of 3-D against 2-D
};

// The global pipeline counter: every context takes the next value.
extern ZuPipelineID ZuPipelineIDGenerator;

class CZuBehavioralCtx : public CZuParamTarget, public CZuInstanceRays {
 public:
  // Properties 0-26, 30, 33 and 35-49.
  static constexpr ZuPropertyBitArray kTargetedParams =
      0x7FFFFFFull | 1ull << 30 | 1ull << 33 | 0x7FFFull << 35;

  // No game object and no node: a context outside the hierarchy (its parameters are set directly).
  CZuBehavioralCtx();
  // Takes a reference on the game object and on the node.
  CZuBehavioralCtx(CZuRegisteredObj* in_pGameObj, CZuParameterNodeBase* in_pNode, bool in_bPlayDirectly);
  ~CZuBehavioralCtx() override;

  // First set-up: positioning, attenuation, parameters and the volume-threshold test.
  ZURESULT PreInit(ZuReal32 in_fMaxDistance, ZuPathInfo* in_pPathInfo, bool in_bAllowedToPlayIfUnderThreshold,
                   NotificationReason& io_eReason, ZuInitialSoundParams* in_pInitialParams, bool& out_bIsUnderThreshold);
  // Registers as parameter target on the node and creates the custom metadata.
  virtual ZURESULT Init();
  // Leaves the node, lets go of the attenuation and automation, releases the game object and node.
  virtual void Term();
  // Refreshes the parameters as PreInit does and tests the threshold: true at or under it.
  bool IsInitiallyUnderThreshold(ZuInitialSoundParams* in_pParams);

  // The rays of this frame; 0 when they cannot be had (the array is then left as it was).
  ZuUInt32 ComputeEmitterListenerPairs();
  // Reloads positioning, automation and attenuation when they were marked dirty.
  void RefreshAutomationAndAttenation();

  // CZuParamTarget
  void UpdateTargetParam(const ZuParamSourceInfo& in_src, ZuUInt32 in_delivered, ZuUInt32 in_pushed, ZuReal32 in_fValue,
                         ZuReal32 in_fDelta) override;
  void NotifyParamChanged(bool, ZuUInt32) override { m_bAreParametersValid = false; }
  void NotifyParamsChanged(bool, const ZuPropertyBitArray&) override { m_bAreParametersValid = false; }
  ZuPropertyBitArray GetTargetedParamsSet() const override { return kTargetedParams; }

  // One positioning change. Values that cannot be stored in the field are brought into its range
  // (NaN as 0).
  void PositioningChangeNotification(ZuReal32 in_fValue, ZuUInt32 in_eProp);
  // A node property change, as a change from the node (type Node).
  void ParamNotification(ZuUInt32 in_eProp, ZuReal32 in_fValue, ZuReal32 in_fDelta, ZuUniqueID in_nodeID);
  // Full: the next refresh recomputes everything.
  void RecalcNotification(bool in_bFull) {
    m_bAreParametersValid = false;
    if (in_bFull) m_bRefreshAllAfterRtpcChange = true;
  }

  virtual void RefreshParameters(ZuInitialSoundParams* in_pInitialParams = nullptr) = 0;
  virtual void RefreshNonAdditive() = 0;
  virtual void CalculateMutedEffectiveVolume() { m_bFadeRatioDirty = false; }
  // Brings the effective parameters up to date. Asked every buffer with nothing to do, so each
  // refresh is called only for its work (a non-additive refresh without a pending value is none).
  void RefreshStaleParameters(ZuInitialSoundParams* in_pInitialParams = nullptr) {
    if (!m_bAreParametersValid) {
      RefreshParameters(in_pInitialParams);
      return;
    }
    if (m_EffectiveParams.bNonAdditiveDirty) RefreshNonAdditive();
    if (m_bFadeRatioDirty) CalculateMutedEffectiveVolume();
  }
  virtual void OnPathAdded(CZuPath* in_pPath);
  virtual void UpdatePriorityWithDistance(CZuAttenuation* in_pAttenuation, ZuReal32 in_fDistance) {
    (void)in_pAttenuation;
    (void)in_fDistance;
  }

  // Aux sends: game-defined, then user-defined (spatial-audio sends come with spatial audio).
  virtual void GetAuxSendsValues(ZuAuxSendsArray& io_sends) const;
  virtual bool IsAuxRoutable() const;

  // Start, pause or resume the path in the path manager; nothing without a path.
  ZURESULT StartPath();
  void PausePath(bool in_bPause);
  // Leaves the path (a continuous path also lets go of the node's played flags) and forgets it.
  void LeavePath();
  // The path moves the automated position by this much.
  void MoveAutomatedPosition(const ZuVector& in_delta) {
    if (!m_p3DAutomation) return;
    m_p3DAutomation->m_Position.X += in_delta.X;
    m_p3DAutomation->m_Position.Y += in_delta.Y;
    m_p3DAutomation->m_Position.Z += in_delta.Z;
  }
  CZuPath* GetPath() const { return m_PathInfo.pPBPath; }

  // A user-defined 3D pan in percent of the attenuation's radius (its dry curve's last distance);
  // unchanged without one.
  ZuReal32 Scale3DUserDefRTPCValue(ZuReal32 in_fValue);
  // The positioning's attenuation: the one held, else looked up by its ID; out_bLookedUp tells that
  // the caller owns a reference to release.
  CZuAttenuation* FindAttenuation(bool& out_bLookedUp) const;

  ZURESULT InitObjectMetadata();
  // Fills up to io_uCount entries {plug-in ID, context 0, parameters}; io_uCount gets the number filled.
  void FetchCustomMetadata(ZuAudioObject::CustomMetadata* out_pMetadata, ZuUInt32& io_uCount) const;
  ZuUInt32 NumCustomMetadata() const { return m_customMetadata.Length(); }
  // The parameter interface offered with the audio-object attenuation entry of the context's objects.
  IZuPluginParam* GetPluginParam() { return &m_pluginParam; }
  // Attenuation enabled and one held: the context's objects carry the attenuation entry.
  bool OffersAttenuation() const { return m_posParams.settings.m_bEnableAttenuation && m_posParams.m_pAttenuation; }
  // Appends the context's custom metadata to an object's, then its attenuation entry (replacing one
  // that came with the object). An array that cannot grow is left as it was.
  void AppendObjectMetadata(ZuAudioObject::ArrayCustomMetadata& io_metadata);

  ZU::SoundEngine::MultiPositionType MultiPositionType() const;
  bool UseSpatialAudioPanningMode() const { return false; }  // no spatial-audio voice yet
  bool IsReflectBus() const { return false; }
  bool IsRoomBus() const { return false; }

  ZuUniqueID GetSoundID() const { return m_pParamNode ? m_pParamNode->ID() : m_soundID; }
  CZuBus* GetOutputBusPtr() const;
  // The node's output bus, else that of the nearest ancestor with one; null when played directly.
  CZuBus* GetControlBus() const;
  CZuRegisteredObj* GetGameObjectPtr() const { return m_rtpcKey.pGameObj; }
  CZuParameterNodeBase* GetParamNode() const { return m_pParamNode; }
  CZuAttenuation* GetAttenuation() const { return m_posParams.m_pAttenuation; }

  bool IsForcedToVirtualize() const { return m_bIsForcedToVirtualizeForLimiting || m_bIsVirtualizedForInterruption; }
  bool HasListenerRelativeRouting() const { return m_BasePosParams.bHasListenerRelativeRouting; }
  ZuUInt32 SpatializationMode() const { return m_posParams.settings.m_eSpatializationMode; }
  bool IsHDR() const { return m_bIsHDR; }
  void InvalidatePrevPosParams() { m_Prev2DParams.m_fPAN_X_2D = kZuInvalidPrevPan; }
  ZuMixingParams GetMixingParams() const;
  // Height spread of the attenuation when attenuation is on, else true.
  bool IsHeightSpreadEnabled() const;
  // The output-bus volume as a linear gain, converted again only when the dB value changed.
  ZuReal32 GetOutputBusVolumeLinear() {
    if (!(m_fLastOutputBusVolume == m_EffectiveParams.fOutputBusVolume)) {
      m_fLastOutputBusVolume = m_EffectiveParams.fOutputBusVolume;
      m_fCachedOutputBusVolumeLin = ZuMath::dBToLin(m_fLastOutputBusVolume);
    }
    return m_fCachedOutputBusVolumeLin;
  }

  // Read every buffer, grouped by the walks that read them so that each walk touches few cache
  // lines of the instance: the volume update reads the positioning, the flags, the effective
  // parameters' volumes, sends and dirty bit, and the output-bus volume cache; the voice's pre-pass
  // the flags, the pipeline ID and the filters and make-up gain at the head of the effective
  // parameters (on the line of the flags). What start, stop and changes read follows.
  BaseGenParams m_BasePosParams;
  ZuPrev2DParams m_Prev2DParams;
  ZuPipelineID m_PipelineID;
  ZuUInt32 m_bAreParametersValid : 1;
  ZuUInt32 m_bGetAudioParamsCalled : 1;
  ZuUInt32 m_bRefreshAllAfterRtpcChange : 1;
  ZuUInt32 m_bFadeRatioDirty : 1;
  ZuUInt32 m_bIsAutomationOrAttenuationDirty : 1;
  ZuUInt32 m_bPlayDirectly : 1;
  ZuUInt32 m_bIsHDR : 1;
  ZuUInt32 m_bIsForcedToVirtualizeForLimiting : 1;
  ZuUInt32 m_bIsVirtualizedForInterruption : 1;
  // Set only across the first refresh of PreInit, which follows its positioning read at once.
  ZuUInt32 m_bPositioningJustLoaded : 1;
  // Set by the renderer's play between the voice's construction and its first refresh: the
  // priority it was built with was read from its node for its game object in the same call.
  ZuUInt32 m_bPriorityJustRead : 1;
  // Term let go of the path, targets, 3D settings and metadata: the destructor skips them.
  ZuUInt32 m_bTermDone : 1;
  ZuSoundParams m_EffectiveParams;
  ZuPositioningParams m_posParams;
  ZuReal32 m_fCachedOutputBusVolumeLin;
  ZuReal32 m_fLastOutputBusVolume;
  ZuReal32 m_fModulatorVolumePeak;

  ZuReal32 m_fThresholdDB;
  ZuPathInfo m_PathInfo;
  CZu3DAutomationParams* m_p3DAutomation;  // owned
  CZuParameterNodeBase* m_pParamNode;      // referenced
  CZuSpatialAudioVoice* m_pSpatialAudioVoice;
  ZuRtpcCurveRefArray m_attenuationRtpcCurves;
  ZuReal32 m_fMaxDistance;
  // A context outside the hierarchy: its sound ID and its bus.
  ZuUniqueID m_soundID;
  ZuArray<PluginRTPCSub*, PluginRTPCSub* const&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> m_customMetadata;
  CZuBehavioralCtxParam m_pluginParam{*this};
  CZuBus* m_pOutputBus;

 protected:
  // Positioning from the node (or the fixed one of a direct play), and its automation when needed.
  void LoadPositioningParams();
  // Adopts the given path when it is this automation's, else takes a new one filled with the play list.
  ZURESULT Init3DPath(ZuPathInfo* in_pPathInfo);
  // Joins the path Init3DPath gave: the result of AddPathUser; ZU_Fail drops the path.
  ZURESULT JoinPath();
  ZuPathState* NodePathState() const;
  // Looks the attenuation up when none is held, copies its cone and registers its curves again.
  void LoadAttenuation();
  void RegisterToAttenuationRtpcCurves(CZuAttenuation* in_pAttenuation);
  void UnregisterAttenuationRtpcCurves();
  // Cone outside volume (0), cone LPF (1), cone HPF (2).
  ZuReal32& ConeField(ZuUInt32 in_uIndex);
  // Lets go of the attenuation and automation; they are reloaded at the next frame.
  void Reset3DParams();
  void TermCustomMetadata();
  bool TestThreshold(bool& out_bUnder) const;

 private:
  CZuBehavioralCtx(const CZuBehavioralCtx&) = delete;
  CZuBehavioralCtx& operator=(const CZuBehavioralCtx&) = delete;
};
