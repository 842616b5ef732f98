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
#include "ZU/SoundEngine/Common/ZuMediaTable.h"
#include "ZU/SoundEngine/Common/ZuSoundParams.h"
#include "ZU/SoundEngine/Common/ZuUserParams.h"
#include "ZU/SoundEngine/Common/ZuVirtualBehavior.h"

class CZuVPLSrcCbxNode;

enum ZuCtxDestroyReason {
  CtxDestroyReasonFinished = 0,
  CtxDestroyReasonPlayFailed = 1,
};

enum ZuPitchShiftType {
  PitchShiftType_LinearInterpolate = 0,
  PitchShiftType_LinearConstant = 1,
};

struct PriorityInfoCurrent {
  ZuReal32 currentPriority;
  ZuUInt32 seqID;  // the voice a continuous container continues, 0 for none
  ZuReal32 GetCurrent() const { return currentPriority; }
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
        m_bChangeVirtualBehaviourForInterruption(false) {
    m_sMediaFormat.SetAll(48000, ZuChannelConfig(), 16, 2, ZU_INT, ZU_INTERLEAVED);
    m_sMediaFormat.channelConfig.uNumChannels = 1;
    m_sMediaFormat.channelConfig.eConfigType = 1;
    m_sMediaFormat.channelConfig.uChannelMask = 0x4;
    m_PriorityInfoCurrent.currentPriority = 50.f;
    m_PriorityInfoCurrent.seqID = 0;
    m_EffectiveParams.fPitch = 0.f;
  }

  ZuPlayingID GetPlayingID() const { return m_UserParams.PlayingID(); }
  ZuUInt32 GetRegisteredNotif() const { return m_uRegisteredNotif; }
  ZuSrcTypeInfo* GetSrcTypeInfo() { return m_pSource ? m_pSource->GetSrcTypeInfo() : nullptr; }
  ZuReal32 GetEffectivePitch() const { return m_EffectiveParams.fPitch; }

  void RefreshParameters(void* in_pInitialParams) {
    (void)in_pInitialParams;
    ZuSeamCalls::Record("CZuPBI::RefreshParameters");
    m_bAreParametersValid = true;
  }
  void RefreshNonAdditive() { ZuSeamCalls::Record("CZuPBI::RefreshNonAdditive"); }
  void CalculateMutedEffectiveVolume() {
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
};
