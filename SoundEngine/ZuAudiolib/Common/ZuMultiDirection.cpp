// Audio-object placement of multichannel emitters, the normalisation of objects that one source
// feeds from several directions, and buffer-position masks of speaker masks.
#include "SoundEngine/ZuAudiolib/Common/ZuMultiDirection.h"

#include <math.h>

#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPan.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPan3D.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPanTables.h"
#include "ZU/SoundEngine/Common/ZuMath.h"

using namespace ZuPanTables;

void CZuSpeakerPan::ComputeMultiChannelObjectPositions(ZuWorldTransform in_emitterTransform,
                                                       Zu3DSpatializationMode in_spatializationMode,
                                                       ZuChannelConfig channelConfig, ZuReal32 spread,
                                                       ZuReal32* io_pObjectPositions, ZuReal32* out_pObjectSpreads) {
  using namespace SpeakerPan::Spatialization;
  const ZuUInt32 n = channelConfig.uNumChannels;
  if (n == 0) return;
  if (in_spatializationMode == ZU_SpatializationMode_PositionOnly) {
    in_emitterTransform.orientationFront = ZuVector{0.f, 0.f, 1.f};
    in_emitterTransform.orientationTop = ZuVector{0.f, 1.f, 0.f};
  }
  Matrix3 point, cbx;
  BuildSphereTransformations(in_emitterTransform, point, cbx);
  ZuReal32 s = spread > 1e-4f ? spread : 1e-4f;  // NaN as the smallest spread
  if (s > 0.9999f) s = 0.9999f;
  const ZuReal32 kHalfPi = 1.57079633f;
  const ZuReal32 k = ZuMath::FastSin(s * kHalfPi + kHalfPi) / ZuMath::FastSin(s * kHalfPi);
  const ZuReal32 g = n < 2 ? 1.f : (ZuReal32)(n - 1);
  for (ZuUInt32 i = 0; i < n; ++i) {
    // Emitters of more than 7 channels have no channel directions: their objects sit on the emitter.
    ZuReal32 dir[4] = {0.f, 0.f, 0.f, 0.f};
    if (n >= 2 && n <= 7) {
      const ZuReal32 a = kChanDirAz[n - 1][i] * 0.017453294f;
      dir[0] = sinf(a);
      dir[2] = cosf(a);
    }
    ZuReal32 v[4];
    TransformPoints(cbx, dir, 1, v);
    v[2] += k;
    const ZuReal32 d = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    out_pObjectSpreads[i] = 1.f / (1.f + g * d);
    for (int c = 0; c < 3; ++c) v[c] /= d;
    TransformPoints(point, v, 1, io_pObjectPositions + 4 * i);
  }
  const ZuVector64& p = in_emitterTransform.position;
  const ZuReal32 fDist = (ZuReal32)sqrt(p.X * p.X + p.Y * p.Y + p.Z * p.Z);
  if (fDist >= 1.1920929e-7f)
    for (ZuUInt32 i = 0; i < 4 * n; ++i) io_pObjectPositions[i] *= fDist;
}

namespace SpeakerPan {
namespace MultiDirection {

void GetMultiDirObjectNormalizationGains(ZuUInt32 in_uNumDirections, const ZuVector* p, const ZuReal32* s,
                                         const ZuReal32* v, ZuReal32* out_pGains) {
  for (ZuUInt32 i = 0; i < in_uNumDirections; ++i) {
    ZuReal32 denom = 0.f;
    for (ZuUInt32 j = 0; j < in_uNumDirections; ++j) {
      ZuReal32 o = 1.f;
      if (j != i) {
        const ZuReal32 dot = p[i].X * p[j].X + p[i].Y * p[j].Y + p[i].Z * p[j].Z;
        const ZuReal32 num = dot - 1.f + 2.f * (s[i] + s[j]);
        // 2 (s_i + s_j) - 2 |s_i - s_j| is 4 min(s_i, s_j): with a spread of 0 the overlap is the
        // limit of the ratio, all or nothing by the numerator's sign.
        const ZuReal32 den = 2.f * (s[i] + s[j]) - 2.f * fabsf(s[i] - s[j]);
        o = den > 0.f ? num / den : (num >= 0.f ? 1.f : 0.f);
        o = o > 1.f ? 1.f : (o > 0.f ? o : 0.f);
      }
      denom += v[j] * v[j] * s[j] * o;
    }
    out_pGains[i] = denom > 0.f ? v[i] * v[i] * s[i] / denom : 1.f;
  }
}

}  // namespace MultiDirection

ZuUInt32 GetBufferLayoutMaskForChannelConfigMask(ZuUInt32 in_uNumChannels, ZuUInt32 in_channelMask) {
  if (in_uNumChannels == 0) return 0;
  const ZuUInt32 n = in_uNumChannels > 13 ? 13 : in_uNumChannels;
  ZuUInt32 uResult = 0;
  for (ZuUInt32 i = 0; i < n; ++i)
    if (kNumChannelsToChannelMasks[n - 1][i] & in_channelMask) uResult |= 1u << i;
  return uResult;
}

}  // namespace SpeakerPan
