#include "SoundEngine/Plugins/Effects/Common/ZuRmsDynamics.h"

#include <math.h>

#include "ZU/SoundEngine/Common/ZuDecibel.h"

namespace ZU {
namespace Dynamics {

namespace {

const ZuReal32 kPowerFloor = 1e-25f;
// Keeps the detector finite on non-finite or enormous inputs (NaN saturates too).
const ZuReal32 kPowerCeiling = 1e30f;

// A gain change this small in dB is no change at all; below it the smoothed amount would decay
// into subnormal numbers, which are many times slower to compute on some cores.
const ZuReal32 kGainFloorDb = 1e-20f;

inline ZuReal32 FlushGain(ZuReal32 in_g) { return fabsf(in_g) < kGainFloorDb ? 0.0f : in_g; }

inline ZuReal32 SafePower(ZuReal32 in_p) { return in_p < kPowerCeiling ? in_p : kPowerCeiling; }

inline ZuReal32 Amount(Mode in_eMode, ZuReal32 in_fLevel, ZuReal32 in_fThreshold) {
  const ZuReal32 d = in_eMode == Mode_Compress ? in_fLevel - in_fThreshold : in_fThreshold - in_fLevel;
  return d > 0.0f ? d : 0.0f;
}

inline ZuReal32 Smooth(Mode in_eMode, ZuReal32 in_g, ZuReal32 in_fAmount, const RmsSettings& in_s) {
  const ZuReal32 d = in_g - in_fAmount;
  // The compressor releases when the amount falls; the expander recovers with its attack time.
  ZuReal32 k;
  if (in_eMode == Mode_Compress)
    k = d >= 0.0f ? in_s.fReleaseCoef : in_s.fAttackCoef;
  else
    k = d >= 0.0f ? in_s.fAttackCoef : in_s.fReleaseCoef;
  return in_fAmount + k * d;
}

// The applied gain in dB: the compressor lowers by the smoothed amount, the expander raises back.
inline ZuReal32 GainDb(Mode in_eMode, ZuReal32 in_g, ZuReal32 in_fRatioFactor) {
  return in_eMode == Mode_Compress ? in_g * in_fRatioFactor : -(in_g * in_fRatioFactor);
}

inline ZuReal32 Gain(Mode in_eMode, ZuReal32 in_g, ZuReal32 in_fRatioFactor) {
  return ZuMath::dBToLin(GainDb(in_eMode, in_g, in_fRatioFactor));
}

// The mode is a template argument so that its choices leave the per-sample chain.
template <Mode M>
void GainComputer(ZuReal32* io_pScratch, ZuUInt32 in_uCount, RmsSideChain& io_sc, const RmsSettings& in_s) {
  const ZuReal32 l = in_s.fRMSCoef, one = 1.0f - l;
  const ZuReal32 l2 = l * l, l3 = l2 * l, l4 = l3 * l;
  ZuReal32 mem = io_sc.fMem, g = io_sc.fGainDb;
  ZuUInt32 n = 0;
  for (; n + 4 <= in_uCount; n += 4) {
    ZuReal32* p = io_pScratch + n;
    const ZuReal32 a0 = one * (SafePower(p[0]) + kPowerFloor), a1 = one * (SafePower(p[1]) + kPowerFloor);
    const ZuReal32 a2 = one * (SafePower(p[2]) + kPowerFloor), a3 = one * (SafePower(p[3]) + kPowerFloor);
    const ZuReal32 m0 = l * mem + a0;
    const ZuReal32 m1 = l2 * mem + l * a0 + a1;
    const ZuReal32 m2 = l3 * mem + l2 * a0 + l * a1 + a2;
    const ZuReal32 m3 = l4 * mem + l3 * a0 + l2 * a1 + l * a2 + a3;
    mem = m3;
    // The four levels converted together (the lanes give the scalar conversion's bits). The amounts
    // stay scalar: NEON would flush a subnormal threshold.
    ZuReal32 level[4], amount[4];
    ZuSimd::Store(level, ZuSimd::Mul(ZuSimd::Set(10.0f), ZuMath::Log10Approx_V4F32(ZuSimd::Set4(m0, m1, m2, m3))));
    for (int k = 0; k < 4; ++k) amount[k] = Amount(M, level[k], in_s.fThreshold);
    // No gain change and none wanted (a compressor below its threshold, an expander above it): the
    // smoothing keeps 0 dB, which is exactly unity.
    if (g == 0.0f && amount[0] == 0.0f && amount[1] == 0.0f && amount[2] == 0.0f && amount[3] == 0.0f) {
      p[0] = p[1] = p[2] = p[3] = 1.0f;
      continue;
    }
    ZuReal32 G[4];
    for (int k = 0; k < 4; ++k) {
      g = Smooth(M, g, amount[k], in_s);
      G[k] = GainDb(M, g, in_s.fRatioFactor);
    }
    // The lanes give the scalar conversion's bits.
    ZuSimd::Store(p, ZuMath::dbToLin_V4F32(ZuSimd::Load(G)));
    g = FlushGain(g);
  }
  for (; n < in_uCount; ++n) {
    mem = l * mem + one * (SafePower(io_pScratch[n]) + kPowerFloor);
    g = FlushGain(Smooth(M, g, Amount(M, 10.0f * ZuMath::Log10Approx(mem), in_s.fThreshold), in_s));
    io_pScratch[n] = Gain(M, g, in_s.fRatioFactor);
  }
  io_sc.fMem = mem;
  io_sc.fGainDb = g;
}

}  // namespace

void RmsGainComputer(Mode in_eMode, ZuReal32* io_pScratch, ZuUInt32 in_uCount, RmsSideChain& io_sc,
                     const RmsSettings& in_s) {
  if (in_eMode == Mode_Compress)
    GainComputer<Mode_Compress>(io_pScratch, in_uCount, io_sc, in_s);
  else
    GainComputer<Mode_Expand>(io_pScratch, in_uCount, io_sc, in_s);
}

ZuReal32 RmsTimeCoef(ZuReal32 in_fSeconds, ZuReal32 in_fSampleRate) {
  const ZuReal32 t = in_fSeconds > 0.001f ? in_fSeconds : 0.001f;
  return expf(-2.2f / (t * in_fSampleRate));
}

ZuReal32 ClampRatio(ZuReal32 in_fRatio) {
  if (!(in_fRatio >= 1.0f)) return 1.0f;
  return in_fRatio > 1000.0f ? 1000.0f : in_fRatio;
}

}  // namespace Dynamics
}  // namespace ZU
