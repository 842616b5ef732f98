// Seam: stands in for the playback instance until the upper renderer exists. It carries only what
// a voice's source reads and writes, from values a test sets; the calls a source makes on it are
// recorded in ZuSeamCalls under "CZuPBI::<name>".
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuBehavioralCtx.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectSlots.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSource.h"
#include "ZU/SoundEngine/Common/ZuAudioFormat.h"
#include "ZU/SoundEngine/Common/ZuCallback.h"
#include "ZU/SoundEngine/Common/ZuLimiter.h"
#include "ZU/SoundEngine/Common/ZuMediaTable.h"
#include "ZU/SoundEngine/Common/ZuRTPCKey.h"
#include "ZU/SoundEngine/Common/ZuSoundParams.h"
#include "ZU/SoundEngine/Common/ZuUserParams.h"
#include "ZU/SoundEngine/Common/ZuVirtualBehavior.h"

class CZuVPLSrcCbxNode;
class CZuParameterNodeBase;
class CZuRegisteredObj;

enum ZuCtxDestroyReason {
  CtxDestroyReasonFinished = 0,
  CtxDestroyReasonPlayFailed = 1,
};

enum ZuPitchShiftType {
  PitchShiftType_LinearInterpolate = 0,
  PitchShiftType_LinearConstant = 1,
};

struct PriorityInfoCurrent {
  ZuPriorityStruct currentPriority;
  PriorityInfo priorityInfo;
  ZuReal32 GetCurrent() const { return currentPriority.priority; }
};

// ---- begin: instance parameters, priority and virtual voices (types) ----
struct ActionParams;
struct TransParamsBase;
class CZuAttenuation;
class CZuConversionTable;
class CZuUsageSlot;
struct ZuInitialSoundParams;

enum ZuCtxState : ZuUInt8 {
  CtxStateStop = 0,
  CtxStatePause = 1,
  CtxStateResume = 2,
  CtxStatePlay = 3,
  CtxStateToDestroy = 4,
};

// One queued context notification (the renderer's queue links them).
struct ZuCtxNotifItem {
  enum Origin : ZuUInt8 { Origin_Pool = 0, Origin_Heap = 1, Origin_Instance = 2 };
  ZuCtxNotifItem* pNextItem = nullptr;
  CZuPBI* pPBI = nullptr;
  ZuReal32 fEstimatedLength = 0.f;  // ms, with CtxStatePlay
  ZuCtxState state = CtxStateStop;
  ZuCtxDestroyReason DestroyReason = CtxDestroyReasonFinished;
  Origin eOrigin = Origin_Pool;
  bool bQueued = false;  // an instance's record is in the queue
};
// ---- end: instance parameters, priority and virtual voices (types) ----

// What the limiters read of the lower-engine voice, as a test sets it: whether there is one, whether it
// processed its first buffer, and the silence of each mix connection now and in the previous buffer.
struct ZuLowerVoiceConnection {
  bool bSilent;
  bool bPrevSilent;
};
struct ZuLowerVoiceState {
  bool bFirstBufferProcessed = false;
  ZuUInt32 uNumConnections = 0;
  ZuLowerVoiceConnection aConnections[4] = {};
};


class CZuPBI : public CZuBehavioralCtx {
 public:
  static const ZuUInt32 kMaxFXSlots = 8;

  CZuPBI()
      : m_pSource(nullptr),
        m_pCbx(nullptr),
        m_fPlaybackSpeed(1.f),
        m_uSeekPosition(0),
        m_LoopCount(1),
        m_iFrameOffset(0),
        m_uRegisteredNotif(0),
        m_ulStopOffset(0xFFFFFFFFu),
        m_eVirtualBehavior(0),
        m_eBelowThresholdBehavior(ZuBelowThresholdBehavior_ContinueToPlay),
        m_eNotifyVirtualOffResult(ZU_PartialSuccess),
        m_apFX(),
        m_aiFXBypass(),
        m_ePitchShiftType(PitchShiftType_LinearInterpolate),
        m_bRequiresPreBuffering(true),
        m_bSeekDirty(false),
        m_bSeekRelativeToDuration(false),
        m_bSnapSeekToMarker(false),
        m_bIsExemptedFromLimiter(true),
        m_bWasStopped(false),
        m_bTerminatedByStop(false),
        m_bWasPaused(false),
        m_bNeedsFadeIn(false),
        m_bWasKicked(false),
        m_bIsVirtual(false),
        m_bPlayCountDecremented(false) {
    m_sMediaFormat.SetAll(48000, ZuChannelConfig(), 16, 2, ZU_INT, ZU_INTERLEAVED);
    m_sMediaFormat.channelConfig.uNumChannels = 1;
    m_sMediaFormat.channelConfig.eConfigType = 1;
    m_sMediaFormat.channelConfig.uChannelMask = 0x4;
    m_PriorityInfoCurrent.currentPriority.priority = 50.f;
    m_EffectiveParams.fPitch = 0.f;
  }
  ~CZuPBI() override { ClearLimiters(); }

  // Limiter side of the voice. The key the limiters sort by.
  ZuPriorityStruct GetPriorityKey() const {
    ZuPriorityStruct k = m_PriorityInfoCurrent.currentPriority;
    k.pipelineID = m_PipelineID;
    return k;
  }
  // Adds the voice to every limiter of its list; those it cannot enter leave the list.
  void AddToLimiters() {
    for (ZuUInt32 i = 0; i < m_LimiterArray.Length();) {
      if (m_LimiterArray[i]->Add(this) == ZU_Success) ++i;
      else m_LimiterArray.Erase(i);
    }
  }
  // A limiter is going or is being emptied: the voice forgets it.
  void ForgetLimiter(CZuLimiter* in_pLimiter) { m_LimiterArray.Remove(in_pLimiter); }
  void Kick(KickFrom in_eReason) {
    ZuSeamCalls::Record("CZuPBI::Kick", (ZuUInt64)in_eReason);
    m_bWasKicked = true;
  }
  // Audible in the lower engine: a voice with a mix connection that is not silent; after its first
  // buffer a connection is silent only when it was silent in the previous buffer too.
  bool IsAudibleInLowerEngine() const {
    if (!m_pLowerVoice) return false;
    for (ZuUInt32 i = 0; i < m_pLowerVoice->uNumConnections && i < 4; ++i) {
      const ZuLowerVoiceConnection& c = m_pLowerVoice->aConnections[i];
      const bool bSilent = m_pLowerVoice->bFirstBufferProcessed ? (c.bSilent && c.bPrevSilent) : c.bSilent;
      if (!bSilent) return true;
    }
    return false;
  }
  CZuRegisteredObj* GetGameObjectPtr() const { return m_pGameObj; }
  CZuParameterNodeBase* GetSoundNode() const { return m_pParamNode; }

  ZuPlayingID GetPlayingID() const { return m_UserParams.PlayingID(); }
  ZuUInt32 GetRegisteredNotif() const { return m_uRegisteredNotif; }
  ZuSrcTypeInfo* GetSrcTypeInfo() { return m_pSource ? m_pSource->GetSrcTypeInfo() : nullptr; }
  ZuReal32 GetEffectivePitch() const { return m_EffectiveParams.fPitch; }

  // Stand-ins of the transport the renderer drives, until the instance's transport is real; they
  // record themselves.
  void Term(bool in_bFailedToInit) {
    ZuSeamCalls::Record("CZuPBI::Term", in_bFailedToInit);
    if (m_bIsVirtual) Devirtualize();
    ClearLimiters();
  }
  void ProcessContextNotif(ZuCtxState in_eState, ZuCtxDestroyReason in_eReason, ZuReal32 in_fEstimatedLength) {
    // State in the low byte, reason in the next, whole milliseconds above.
    ZuSeamCalls::Record("CZuPBI::ProcessContextNotif", (ZuUInt64)in_eState | ((ZuUInt64)in_eReason << 8) |
                                                           ((ZuUInt64)(ZuUInt32)in_fEstimatedLength << 16));
  }
  void ProcessCommand(ActionParams& in_params);
  void _Stop(const TransParamsBase& in_params, bool in_bUseMinTransTime) {
    (void)in_params;
    ZuSeamCalls::Record("CZuPBI::_Stop", in_bUseMinTransTime);
    m_bWasStopped = true;
  }

  // The lower engine lets go of the instance: it forgets its voice.
  void Destroy(ZuCtxDestroyReason in_eReason) {
    ZuSeamCalls::Record("CZuPBI::Destroy", (ZuUInt64)in_eReason);
    m_pCbx = nullptr;
  }

  // Transport callbacks of the voice; Play records the duration in microseconds.
  void Play(ZuReal32 in_fDurationMs) {
    ZuSeamCalls::Record("CZuPBI::Play", (ZuUInt64)(in_fDurationMs > 0.f ? in_fDurationMs * 1000.f + 0.5f : 0.f));
  }
  void Stop() {
    ZuSeamCalls::Record("CZuPBI::Stop");
    m_bWasStopped = true;
  }
  void Pause() { ZuSeamCalls::Record("CZuPBI::Pause"); }
  void Resume() { ZuSeamCalls::Record("CZuPBI::Resume"); }
  // It joined a running voice, to start where that one's source ends.
  void NotifAddedAsSA() { ZuSeamCalls::Record("CZuPBI::NotifAddedAsSA"); }
  ZURESULT NotifyVirtualOff(ZuUInt32 in_eBehavior) {
    ZuSeamCalls::Record("CZuPBI::NotifyVirtualOff", in_eBehavior);
    return m_eNotifyVirtualOffResult;
  }
  ZuUInt32 GetAndClearStopOffset() {
    const ZuUInt32 u = m_ulStopOffset;
    m_ulStopOffset = 0xFFFFFFFFu;
    return u;
  }
  // The effect slots of the sound: the number of slots to look at (0 to kMaxFXSlots - 1).
  ZuUInt32 GetFXs() const { return kMaxFXSlots; }
  // The slot's effect with one reference for the descriptor (none for an empty slot), and its bypass.
  void GetFX(ZuUInt32 in_uSlot, ZuFXDesc& out_desc) const;

  // ---- begin: instance parameters, priority and virtual voices (ZuPBIParameters.cpp) ----
  // Effective parameters from the node, its control bus and the mute map; null: computed anew.
  void RefreshParameters(ZuInitialSoundParams* in_pInitial);
  void RefreshNonAdditive();
  // One parameter change; in_param holds the property ID in its low byte, the slot in the next.
  void UpdateTargetParam(const ZuParamUpdateSrcInfo& in_src, ZuUInt32 in_param, ZuUInt32 in_toLog, ZuReal32 in_fValue,
                         ZuReal32 in_fDelta);
  void UpdateBypass(ZuUInt32 in_propIndexed, ZuInt16 in_iDelta);
  // Mute map; each change recomputes the effective fade.
  void MuteNotification(ZuReal32 in_fRatio, const ZuMutedMapItem& in_item, bool in_bPrioritize);
  ZURESULT SetMuteMapEntry(const ZuMutedMapItem& in_item, ZuReal32 in_fRatio);
  void RemoveAllVolatileMuteItems();
  void CalculateMutedEffectiveVolume();
  // Priority: clamped to [0, 100]; the limiters move the voice before it stores the value, and a
  // value that is not finite is never stored (voice and limiters keep the same key).
  void UpdatePriority(ZuReal32 in_fPriority);
  void UpdatePriorityWithDistance(CZuAttenuation* in_pAttenuation, ZuReal32 in_fDistance);
  ZuReal32 ComputePriorityWithDistance(ZuReal32 in_fDistance) const;
  ZuReal32 ComputePriorityOffset(ZuReal32 in_fDistance, const CZuConversionTable* in_pDryVolumeCurve) const;
  // Virtual voices.
  void VirtualPositionUpdate();
  // The below-threshold behaviour, resolved from the node once; out_eVirtual gets the queue behaviour.
  ZuBelowThresholdBehavior GetVirtualBehavior(ZuUInt32& out_eVirtual);
  void Virtualize();
  void Devirtualize(bool in_bAllowKick = true);
  void ForceVirtualize(KickFrom in_eReason);
  void VirtualizeForInterruption();
  bool ShouldChangeVirtualBehaviourForInterruption();
  void DevirtualizeForInterruption();
  // Limiter membership.
  void UpdateLimiters();
  void ClearLimiters();
  void TriggerModulators(const ZuModulatorToTriggerArray& in_modulators, bool in_bFirstPlay);
  // Unloading: true when the voice must stop.
  bool NotifySlotUnloading(CZuUsageSlot* in_pSlot);
  bool FindAlternateMedia();
  bool NotifyMediaUnloading(const void* in_pData, bool in_bAllowRelocation, bool in_bDropImmediately);
  bool IsSourceUsingThisMedia(const void* in_pData) const { return in_pData && in_pData == m_mediaRef.pDataPtr; }
  void UpdateSource(const ZuUInt8* in_pOldData, ZuUInt32 in_uSourceID);
  // The scope of the voice's game-sync values.
  ZuRTPCKey GetRTPCKey() const;

  ZuMutedMap m_mapMutedNodes;
  ZuReal32 m_fPlayStopFadeRatio = 1.f;
  ZuReal32 m_fPauseResumeFadeRatio = 1.f;
  ZuReal32 m_fDistancePriorityPart = 0.f;  // what the last distance update added to the base priority
  CZuAttenuation* m_pAttenuation = nullptr;  // the context's attenuation once looked up; not owned
  // The voice's own destruction record: never allocated.
  ZuCtxNotifItem m_destroyNotif{nullptr, this, 0.f, CtxStateToDestroy, CtxDestroyReasonFinished,
                                ZuCtxNotifItem::Origin_Instance, false};
  CZuPBI* pNextLightItem = nullptr;  // in the node's list of its voices
  bool m_bVirtualBehaviorCached = false;
  bool m_bPlayDirectly = false;
  bool m_bGetAudioParamsCalled = false;
  bool m_bRefreshAllAfterRtpcChange = false;
  bool m_bFirstInSequence = false;
  // ---- end: instance parameters, priority and virtual voices ----

  CZuSource* m_pSource;
  CZuPBI* pNextItem = nullptr;  // in the renderer's list of voices
  ZuLimiters m_LimiterArray;
  CZuRegisteredObj* m_pGameObj = nullptr;
  CZuParameterNodeBase* m_pParamNode = nullptr;
  const ZuLowerVoiceState* m_pLowerVoice = nullptr;  // stand-in control: not owned
  CZuVPLSrcCbxNode* m_pCbx;
  ZuAudioFormat m_sMediaFormat;
  ZuReal32 m_fPlaybackSpeed;
  union {
    ZuUInt32 m_uSeekPosition;  // engine-rate samples
    ZuReal32 m_fSeekPercent;   // fraction of the duration
  };
  ZuInt16 m_LoopCount;  // 1 once, 0 infinite
  ZuInt32 m_iFrameOffset;  // frames before the voice starts; the chain lowers it each frame
  UserParams m_UserParams;
  ZuUInt32 m_uRegisteredNotif;
  PriorityInfoCurrent m_PriorityInfoCurrent;
  ZuPBIModValues m_Ranges;  // randomized offsets drawn for this voice
  ZuMediaRef m_mediaRef;
  ZuUInt32 m_ulStopOffset;  // all ones: none
  ZuUInt32 m_eVirtualBehavior;
  ZuBelowThresholdBehavior m_eBelowThresholdBehavior;
  ZURESULT m_eNotifyVirtualOffResult;
  CZuFxBase* m_apFX[kMaxFXSlots];  // stand-in controls: not owned
  ZuInt16 m_aiFXBypass[kMaxFXSlots];
  ZuUInt32 m_ePitchShiftType : 3;
  ZuUInt32 m_bRequiresPreBuffering : 1;
  ZuUInt32 m_bSeekDirty : 1;
  ZuUInt32 m_bSeekRelativeToDuration : 1;
  ZuUInt32 m_bSnapSeekToMarker : 1;
  ZuUInt32 m_bIsExemptedFromLimiter : 1;
  ZuUInt32 m_bWasStopped : 1;
  ZuUInt32 m_bTerminatedByStop : 1;
  ZuUInt32 m_bWasPaused : 1;
  ZuUInt32 m_bNeedsFadeIn : 1;
  ZuUInt32 m_bWasKicked : 1;
  ZuUInt32 m_bIsVirtual : 1;
  ZuUInt32 m_bPlayCountDecremented : 1;  // the counts of the voice are already undone
};
