// Seam: stand-ins for the panners still to be built (the 3D panner with spread, ambisonics, the VBAP
// map of 3D layouts, the steering panner). Each records its call; the real ones replace this file.
#include <math.h>
#include <string.h>

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPan.h"

// 3D layouts have no VBAP map yet: the cache cannot be built, and callers get null / ZU_Fail.
ZURESULT CZuSpeakerPan::CreatePanCache3D(ZuChannelConfig in_config, const ZuReal32*, ZuReal32, void*& io_pPanCache) {
  ZuSeamCalls::Record("CZuSpeakerPan::CreatePanCache3D", ZU::ChannelConfig::Serialize(in_config));
  DestroyPanCache3D(io_pPanCache);
  return ZU_Fail;
}

void CZuSpeakerPan::DestroyPanCache3D(void*& io_pPanCache) { io_pPanCache = nullptr; }

// Spread 0: each spatialised row is the planar gains of the source's azimuth over sqrt(rows).
void CZuSpeakerPan::ComputeSpeakerMatrices_3DSpat(const ZuPositioningData& in_posData, ZuChannelConfig in_inputConfig,
                                                  ZuChannelConfig in_supportedInputConfig, ZuChannelConfig in_outputConfig,
                                                  ZuUInt32 in_uRowSize, SpeakerInfo* in_pSpeakerInfo,
                                                  ZuReal32* out_mxVolumes) {
  ZuSeamCalls::Record("CZuSpeakerPan::ComputeSpeakerMatrices_3DSpat", in_supportedInputConfig.uNumChannels);
  const ZuVector64& p = in_posData.threeD.xform.position;
  const ZuReal32 fAzimuth = static_cast<ZuReal32>(atan2(p.X, p.Z));
  ZuReal32 gains[32];
  if (in_outputConfig.uNumChannels > 32 ||
      ComputePlanarVBAPGains(in_pSpeakerInfo, fAzimuth == fAzimuth ? fAzimuth : 0.f, in_outputConfig, 0.f, gains) !=
          ZU_Success)
    return;
  const ZuUInt32 n = in_supportedInputConfig.uNumChannels;
  const ZuReal32 fScale = 1.f / sqrtf(static_cast<ZuReal32>(n));
  const bool bStandard = in_inputConfig.eConfigType == ZU_ChannelConfigType_Standard;
  ZuUInt32 uBits = in_supportedInputConfig.uChannelMask;
  for (ZuUInt32 i = 0; i < n; ++i) {
    // A standard input's planar rows sit among its other speakers in bit order.
    ZuUInt32 r = i;
    if (bStandard) {
      const ZuUInt32 bit = uBits & (~uBits + 1u);
      uBits &= uBits - 1;
      r = ZU::ChannelConfig::CountSpeakers(in_inputConfig.uChannelMask & ~ZU_SPEAKER_LOW_FREQUENCY & (bit - 1u));
    }
    for (ZuUInt32 c = 0; c < in_outputConfig.uNumChannels; ++c) out_mxVolumes[r * in_uRowSize + c] = gains[c] * fScale;
  }
}

// Ambisonic decoding: rows stay silent.
void CZuSpeakerPan::DecodeAmbisonicsBasic(ZuChannelConfig in_inputConfig, ZuChannelConfig, ZuReal32*) {
  ZuSeamCalls::Record("CZuSpeakerPan::DecodeAmbisonicsBasic", in_inputConfig.uNumChannels);
}

// Ambisonic encoding of one direction: the row stays silent.
void CZuSpeakerPan::EncodeToAmbisonics(ZuReal32, ZuReal32, ZuReal32*, ZuUInt32 in_uNumChannels) {
  ZuSeamCalls::Record("CZuSpeakerPan::EncodeToAmbisonics", in_uNumChannels);
}

// Spread points: none yet, so the cache entry is dropped.
bool CZuSpeakerPan::BuildSpreadPoints(ArraySimdVector&, ConfigIn2d3d in_key, ZuReal32) {
  ZuSeamCalls::Record("CZuSpeakerPan::BuildSpreadPoints", in_key.uNumChansIn);
  return false;
}

// Steering pans as balance-fade.
void SpeakerPan::Steering::Pan(ZuReal32 in_fX, ZuReal32 in_fY, ZuReal32, ZuReal32 in_fCenterPct,
                               ZuChannelConfig in_inputConfig, ZuChannelConfig in_outputConfig, ZuReal32* out_pVolumes) {
  ZuSeamCalls::Record("SpeakerPan::Steering::Pan", in_inputConfig.uNumChannels);
  CZuSpeakerPan::BalanceFadePan(in_fX, in_fY, in_fCenterPct, in_inputConfig, in_outputConfig, out_pVolumes);
}
