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
        m_bChangeVirtualBehaviourForInterruption(false),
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
  // A new priority: clamped to [0, 100]; one that is not finite changes nothing. The limiters move
  // the voice first, since they find it by its old key.
  void UpdatePriority(ZuReal32 in_fPriority) {
    if (!(in_fPriority - in_fPriority == 0.f)) return;
    if (in_fPriority < 0.f) in_fPriority = 0.f;
    if (in_fPriority > 100.f) in_fPriority = 100.f;
    for (CZuLimiter* pLimiter : m_LimiterArray) pLimiter->Update(in_fPriority, this);
    m_PriorityInfoCurrent.currentPriority.priority = in_fPriority;
  }
  // Adds the voice to every limiter of its list; those it cannot enter leave the list.
  void AddToLimiters() {
    for (ZuUInt32 i = 0; i < m_LimiterArray.Length();) {
      if (m_LimiterArray[i]->Add(this) == ZU_Success) ++i;
      else m_LimiterArray.Erase(i);
    }
  }
  // The voice leaves every limiter and empties its list.
  void ClearLimiters() {
    for (CZuLimiter* pLimiter : m_LimiterArray) pLimiter->Remove(this);
    m_LimiterArray.Term();
  }
  // A limiter is going or is being emptied: the voice forgets it.
  void ForgetLimiter(CZuLimiter* in_pLimiter) { m_LimiterArray.Remove(in_pLimiter); }
  void SetVirtualForLimiters(bool in_bVirtual) {
    if (in_bVirtual == (m_bIsVirtual != 0)) return;
    m_bIsVirtual = in_bVirtual;
    for (CZuLimiter* pLimiter : m_LimiterArray) {
      if (in_bVirtual) pLimiter->IncrementVirtual();
      else pLimiter->DecrementVirtual();
    }
  }
  void Kick(KickFrom in_eReason) {
    ZuSeamCalls::Record("CZuPBI::Kick", (ZuUInt64)in_eReason);
    m_bWasKicked = true;
  }
  // Over a limit that allows virtual behaviour: a voice that goes virtual is marked, one that dies is
  // kicked, one that continues to play is left alone.
  void ForceVirtualize(KickFrom in_eReason) {
    ZuSeamCalls::Record("CZuPBI::ForceVirtualize", (ZuUInt64)in_eReason);
    ZuUInt32 q;
    const ZuBelowThresholdBehavior e = GetVirtualBehavior(q);
    if (e == ZuBelowThresholdBehavior_KillVoice) Kick(in_eReason);
    else if (e != ZuBelowThresholdBehavior_ContinueToPlay) m_bIsForcedToVirtualizeForLimiting = true;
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

  void RefreshParameters(ZuInitialSoundParams* in_pInitialParams = nullptr) override {
    (void)in_pInitialParams;
    ZuSeamCalls::Record("CZuPBI::RefreshParameters");
    m_bAreParametersValid = true;
  }
  void RefreshNonAdditive() override { ZuSeamCalls::Record("CZuPBI::RefreshNonAdditive"); }
  void CalculateMutedEffectiveVolume() override {
    ZuSeamCalls::Record("CZuPBI::CalculateMutedEffectiveVolume");
    m_bFadeRatioDirty = false;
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
  void VirtualizeForInterruption() { ZuSeamCalls::Record("CZuPBI::VirtualizeForInterruption"); }
  void DevirtualizeForInterruption() { ZuSeamCalls::Record("CZuPBI::DevirtualizeForInterruption"); }
  void Virtualize() { ZuSeamCalls::Record("CZuPBI::Virtualize"); }
  void Devirtualize(bool in_bAllowKick) { ZuSeamCalls::Record("CZuPBI::Devirtualize", in_bAllowKick); }
  void VirtualPositionUpdate() { ZuSeamCalls::Record("CZuPBI::VirtualPositionUpdate"); }
  bool ShouldChangeVirtualBehaviourForInterruption() const { return m_bChangeVirtualBehaviourForInterruption; }
  ZURESULT NotifyVirtualOff(ZuUInt32 in_eBehavior) {
    ZuSeamCalls::Record("CZuPBI::NotifyVirtualOff", in_eBehavior);
    return m_eNotifyVirtualOffResult;
  }
  // The below-threshold behaviour; out_eVirtual gets the virtual-queue behaviour.
  ZuBelowThresholdBehavior GetVirtualBehavior(ZuUInt32& out_eVirtual) const {
    out_eVirtual = m_eVirtualBehavior;
    return m_eBelowThresholdBehavior;
  }
  ZuUInt32 GetAndClearStopOffset() {
    const ZuUInt32 u = m_ulStopOffset;
    m_ulStopOffset = 0xFFFFFFFFu;
    return u;
  }
  ZuReal32 ComputePriorityWithDistance(ZuReal32 in_fDistance) const {
    const ZuReal32 f = m_PriorityInfoCurrent.GetCurrent() - in_fDistance / 10.f;
    return f > 0.f ? f : 0.f;
  }
  // The effect slots of the sound: the number of slots to look at (0 to kMaxFXSlots - 1).
  ZuUInt32 GetFXs() const { return kMaxFXSlots; }
  // The slot's effect with one reference for the descriptor (none for an empty slot), and its bypass.
  void GetFX(ZuUInt32 in_uSlot, ZuFXDesc& out_desc) const;

  CZuSource* m_pSource;
  CZuPBI* pNextItem = nullptr;  // in the sound's list of voices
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
  ZuUInt32 m_bChangeVirtualBehaviourForInterruption : 1;
  ZuUInt32 m_bWasKicked : 1;
  ZuUInt32 m_bIsVirtual : 1;
  ZuUInt32 m_bPlayCountDecremented : 1;  // the counts of the voice are already undone
};
