// Seam: stands in for the playback instance until the upper renderer exists. It carries only what
// a voice's source reads and writes, from values a test sets; the calls a source makes on it are
// recorded in ZuSeamCalls under "CZuPBI::<name>".
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuBehavioralCtx.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSource.h"
#include "ZU/SoundEngine/Common/ZuAudioFormat.h"
#include "ZU/SoundEngine/Common/ZuCallback.h"
#include "ZU/SoundEngine/Common/ZuMediaTable.h"
#include "ZU/SoundEngine/Common/ZuUserParams.h"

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
  ZuReal32 GetCurrent() const { return currentPriority; }
};

class CZuPBI : public CZuBehavioralCtx {
 public:
  CZuPBI()
      : m_pSource(nullptr),
        m_pCbx(nullptr),
        m_fPlaybackSpeed(1.f),
        m_uSeekPosition(0),
        m_LoopCount(1),
        m_iFrameOffset(0),
        m_uRegisteredNotif(0),
        m_ePitchShiftType(PitchShiftType_LinearInterpolate),
        m_bRequiresPreBuffering(true),
        m_bSeekDirty(false),
        m_bSeekRelativeToDuration(false),
        m_bSnapSeekToMarker(false),
        m_bAreParametersValid(true),
        m_bFadeRatioDirty(false) {
    m_sMediaFormat.SetAll(48000, ZuChannelConfig(), 16, 2, ZU_INT, ZU_INTERLEAVED);
    m_sMediaFormat.channelConfig.uNumChannels = 1;
    m_sMediaFormat.channelConfig.eConfigType = 1;
    m_sMediaFormat.channelConfig.uChannelMask = 0x4;
    m_PriorityInfoCurrent.currentPriority = 50.f;
  }

  ZuPlayingID GetPlayingID() const { return m_UserParams.PlayingID(); }
  ZuUInt32 GetRegisteredNotif() const { return m_uRegisteredNotif; }
  ZuSrcTypeInfo* GetSrcTypeInfo() { return m_pSource ? m_pSource->GetSrcTypeInfo() : nullptr; }
  ZuReal32 GetEffectivePitch() const { return m_EffectiveParams.Pitch; }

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
  void Destroy(ZuCtxDestroyReason in_eReason) { ZuSeamCalls::Record("CZuPBI::Destroy", (ZuUInt64)in_eReason); }
  // Transport callbacks of the voice; Play records the duration in microseconds.
  void Play(ZuReal32 in_fDurationMs) {
    ZuSeamCalls::Record("CZuPBI::Play", (ZuUInt64)(in_fDurationMs > 0.f ? in_fDurationMs * 1000.f + 0.5f : 0.f));
  }
  void Stop() { ZuSeamCalls::Record("CZuPBI::Stop"); }
  void Pause() { ZuSeamCalls::Record("CZuPBI::Pause"); }
  void Resume() { ZuSeamCalls::Record("CZuPBI::Resume"); }
  void VirtualizeForInterruption() { ZuSeamCalls::Record("CZuPBI::VirtualizeForInterruption"); }
  void DevirtualizeForInterruption() { ZuSeamCalls::Record("CZuPBI::DevirtualizeForInterruption"); }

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
  ZuMediaRef m_mediaRef;
  ZuUInt32 m_ePitchShiftType : 3;
  ZuUInt32 m_bRequiresPreBuffering : 1;
  ZuUInt32 m_bSeekDirty : 1;
  ZuUInt32 m_bSeekRelativeToDuration : 1;
  ZuUInt32 m_bSnapSeekToMarker : 1;
  ZuUInt32 m_bAreParametersValid : 1;
  ZuUInt32 m_bFadeRatioDirty : 1;
};
