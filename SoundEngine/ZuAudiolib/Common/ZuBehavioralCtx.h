// Seam: stands in for the behaviour context of a playback instance until the upper renderer exists:
// the effective parameters, the previous 2-D panning, the volume rays and the flags a voice reads,
// from values a test sets. Calls are recorded in ZuSeamCalls under "CZuBehavioralCtx::<name>".
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuRayVolumeData.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuBus;

struct ZuInitialSoundParams;

// A value no pan can have: the next gain computation recomputes the speaker matrices.
static const ZuReal32 kZuInvalidPrevPan = 101.f;

struct ZuSoundParams {
  ZuReal32 Pitch;        // cents
  ZuReal32 fVolume;      // dB
  ZuReal32 LPF;          // 0 to 100
  ZuReal32 HPF;          // 0 to 100
  ZuReal32 fMakeUpGain;  // dB
  ZuReal32 fMakeUpModOffset;
  ZuReal32 fFadeRatio;
  ZuInt16 iBypassAllFX;  // not 0: every insert effect of the voice is bypassed
  bool bNormalizeLoudness;
};

struct ZuPrev2DParams {
  ZuReal32 m_fPAN_X_2D;
};

class CZuBehavioralCtx {
 public:
  CZuBehavioralCtx()
      : m_EffectiveParams(),
        m_Prev2DParams(),
        m_PipelineID(0),
        m_pOutputBus(nullptr),
        m_eSpatializationMode(0),
        m_soundID(0),
        m_fThresholdDB(-96.3f),
        m_bAreParametersValid(true),
        m_bFadeRatioDirty(false),
        m_bIsForcedToVirtualizeForLimiting(false),
        m_bIsVirtualizedForInterruption(false),
        m_bInitiallyUnderThreshold(false),
        m_bListenerRelativeRouting(false) {
    m_EffectiveParams.fFadeRatio = 1.f;
  }
  virtual ~CZuBehavioralCtx() {}

  bool IsInitiallyUnderThreshold(ZuInitialSoundParams* in_pParams) const {
    (void)in_pParams;
    return m_bInitiallyUnderThreshold;
  }
  void ComputeEmitterListenerPairs() { ZuSeamCalls::Record("CZuBehavioralCtx::ComputeEmitterListenerPairs"); }
  ZuUniqueID GetSoundID() const { return m_soundID; }
  bool IsForcedToVirtualize() const { return m_bIsForcedToVirtualizeForLimiting || m_bIsVirtualizedForInterruption; }
  CZuBus* GetOutputBusPtr() const { return m_pOutputBus; }
  bool HasListenerRelativeRouting() const { return m_bListenerRelativeRouting; }
  void InvalidatePrevPosParams() { m_Prev2DParams.m_fPAN_X_2D = kZuInvalidPrevPan; }

  ZuSoundParams m_EffectiveParams;
  ZuPrev2DParams m_Prev2DParams;
  ZuVolumeDataArray m_arVolumeData;
  ZuUInt32 m_PipelineID;
  CZuBus* m_pOutputBus;  // stand-in control: the bus the instance outputs to, or null
  ZuUInt32 m_eSpatializationMode;  // of the positioning settings; 0: none
  // Stand-in controls.
  ZuUniqueID m_soundID;
  ZuReal32 m_fThresholdDB;
  ZuUInt32 m_bAreParametersValid : 1;
  ZuUInt32 m_bFadeRatioDirty : 1;
  ZuUInt32 m_bIsForcedToVirtualizeForLimiting : 1;
  ZuUInt32 m_bIsVirtualizedForInterruption : 1;
  ZuUInt32 m_bInitiallyUnderThreshold : 1;
  ZuUInt32 m_bListenerRelativeRouting : 1;
};
