// Seam: stands in for the behaviour context of a playback instance until the upper renderer exists:
// the effective parameters, the previous 2-D panning, the volume rays and the flags a voice reads,
// from values a test sets. Calls are recorded in ZuSeamCalls under "CZuBehavioralCtx::<name>".
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuAttenuation.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioObject.h"
#include "ZU/SoundEngine/Common/ZuConnectedListeners.h"
#include "ZU/SoundEngine/Common/ZuDecibel.h"
#include "ZU/SoundEngine/Common/ZuRayVolumeData.h"
#include "ZU/SoundEngine/Common/ZuSoundParams.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuBus;

struct ZuInitialSoundParams;

// A value no pan can have: the next gain computation recomputes the speaker matrices.
static const ZuReal32 kZuInvalidPrevPan = 101.f;

struct ZuPrev2DParams {
  ZuReal32 m_fPAN_X_2D;
  ZuReal32 m_fPAN_Y_2D;
  ZuReal32 m_fPAN_Z_2D;
  ZuReal32 m_fCenterPCT;
  ZuUInt8 m_ePannerType;  // 3 bits
  bool m_bListenerRelativeRouting;
};

// The positioning and routing values of the effective parameters that mixing reads.
struct ZuMixingParams {
  ZuPrev2DParams cur2D;            // pan X, Y, Z and centre in percent, panner type, routing
  ZuReal32 fPositioningTypeBlend;  // percent of 3-D against 2-D
  ZuReal32 fOutputBusVolume;       // dB
  ZuReal32 fOutputBusLPF;
  ZuReal32 fOutputBusHPF;
  ZuReal32 fHdrActiveRange;  // dB
  ZuReal32 fModulatorVolumePeak;
  bool bEnableEnvelope;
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
  virtual ~CZuBehavioralCtx() {
    if (m_pAttenuation) m_pAttenuation->Release();
    m_standInCustomMetadata.Term();
  }

  // The positioning's attenuation when attenuation is on: looked up by ID in the object index the
  // first time and kept, with a reference; null when it is off or not loaded.
  CZuAttenuation* GetAttenuation() {
    if (!m_bEnableAttenuation) return nullptr;
    if (!m_pAttenuation && g_pIndex) m_pAttenuation = g_pIndex->GetPtrAndAddRef<CZuAttenuation>(m_attenuationID);
    return m_pAttenuation;
  }
  // What the context attaches to the objects of a bus: its custom metadata, and the plug-in
  // parameters the audio-object attenuation reads.
  const ZuAudioObject::ArrayCustomMetadata& GetCustomMetadata() const { return m_standInCustomMetadata; }
  IZuPluginParam* GetPluginParam() const { return m_pPluginParam; }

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
  // A bus instance's context is prepared as one that plays directly, then its path starts.
  void PreInit() { ZuSeamCalls::Record("CZuBehavioralCtx::PreInit"); }
  ZURESULT StartPath() {
    ZuSeamCalls::Record("CZuBehavioralCtx::StartPath");
    return ZU_Success;
  }

  // Parameter refreshes before the sends are gathered.
  void RefreshNonAdditive() { ZuSeamCalls::Record("CZuBehavioralCtx::RefreshNonAdditive"); }
  void CalculateMutedEffectiveVolume() { ZuSeamCalls::Record("CZuBehavioralCtx::CalculateMutedEffectiveVolume"); }
  void RefreshParameters() {
    ZuSeamCalls::Record("CZuBehavioralCtx::RefreshParameters");
    m_bAreParametersValid = true;
  }
  bool IsAuxRoutable() const { return m_bAuxRoutable; }
  // Appends the frame's sends: game-defined first, then user-defined.
  void GetAuxSendsValues(ZuAuxSendsArray& io_sends) const {
    for (ZuUInt32 i = 0; i < m_standInSends.Length(); ++i) io_sends.AddLast(m_standInSends[i]);
  }
  bool IsRoomBus() const { return m_bIsRoomBus; }
  bool IsReflectBus() const { return m_bIsReflectBus; }
  bool IsHDR() const { return m_bIsHDR; }
  bool UseSpatialAudioPanningMode() const { return m_bUseSpatialAudioPanningMode; }
  CZuGameObject* GetGameObjectPtr() const { return m_pGameObj; }
  // The output-bus volume as a linear gain, converted again only when the dB value changed.
  ZuReal32 GetOutputBusVolumeLinear() {
    if (!(m_fCachedOutputBusVolumeDB == m_MixingParams.fOutputBusVolume)) {
      m_fCachedOutputBusVolumeDB = m_MixingParams.fOutputBusVolume;
      m_fCachedOutputBusVolumeLin = ZuMath::dBToLin(m_fCachedOutputBusVolumeDB);
    }
    return m_fCachedOutputBusVolumeLin;
  }

  ZuSoundParams m_EffectiveParams;
  ZuPrev2DParams m_Prev2DParams;
  ZuVolumeDataArray m_arVolumeData;
  ZuUInt32 m_PipelineID;
  CZuBus* m_pOutputBus;  // stand-in control: the bus the instance outputs to, or null
  ZuUInt32 m_eSpatializationMode;  // of the positioning settings; 0: none
  ZuMixingParams m_MixingParams{{0.f, 0.f, 0.f, 0.f, 0, false}, 0.f, 0.f, 0.f, 0.f, 0.f, 1.f, false};
  bool m_bEnableAttenuation = false;
  ZuUniqueID m_attenuationID = 0;
  CZuAttenuation* m_pAttenuation = nullptr;  // referenced when set
  ZuAudioObject::ArrayCustomMetadata m_standInCustomMetadata;
  IZuPluginParam* m_pPluginParam = nullptr;
  ZuReal32 m_fCachedOutputBusVolumeDB = -4096.f;
  ZuReal32 m_fCachedOutputBusVolumeLin = ZuMath::dBToLin(-4096.f);
  ZU::SoundEngine::MultiPositionType m_eMultiPositionType = ZU::SoundEngine::MultiPositionType_SingleSource;
  CZuGameObject* m_pGameObj = nullptr;
  ZuAuxSendsArray m_standInSends;
  bool m_bAuxRoutable = false;
  bool m_bIsRoomBus = false;
  bool m_bIsReflectBus = false;
  bool m_bIsHDR = false;
  bool m_bUseSpatialAudioPanningMode = false;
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
