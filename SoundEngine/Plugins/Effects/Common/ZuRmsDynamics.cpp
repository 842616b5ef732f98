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

// The amounts of four levels: Amount on each lane.
template <Mode M>
inline ZuSimd::V4F32 Amounts(ZuSimd::V4F32 in_level, ZuSimd::V4F32 in_thr) {
  namespace S = ZuSimd;
  const S::V4F32 d = M == Mode_Compress ? S::Sub(in_level, in_thr) : S::Sub(in_thr, in_level);
  const S::V4F32 zero = S::Set(0.0f);
  return S::Select(S::CmpGt(d, zero), d, zero);  // NaN gives 0
}

// The four coefficients of the power smoothing's closed form over four steps: lane j of
// y x m + x0 x a0 + ... + x3 x a3 is l^(j+1) m + sum over i <= j of l^(j-i) a_i.
struct PowerSteps {
  ZuSimd::V4F32 y, x0, x1, x2, x3;
  explicit PowerSteps(ZuReal32 l) {
    namespace S = ZuSimd;
    const ZuReal32 l2 = l * l, l3 = l2 * l, l4 = l3 * l;
    y = S::Set4(l, l2, l3, l4);
    x0 = S::Set4(1.0f, l, l2, l3);
    x1 = S::Set4(0.0f, 1.0f, l, l2);
    x2 = S::Set4(0.0f, 0.0f, 1.0f, l);
    x3 = S::Set4(0.0f, 0.0f, 0.0f, 1.0f);
  }
};

inline ZuSimd::V4F32 Broadcast(ZuSimd::V4F32 in_v, int in_lane) { return ZuSimd::Set(ZuSimd::Lane(in_v, in_lane)); }

// The mode is a template argument so that its choices leave the per-sample chain.
template <Mode M>
void GainComputer(ZuReal32* io_pScratch, ZuUInt32 in_uCount, RmsSideChain& io_sc, const RmsSettings& in_s) {
  namespace S = ZuSimd;
  const ZuReal32 l = in_s.fRMSCoef, one = 1.0f - l;
  const PowerSteps power(l);  // the inputs come scaled by 1 - l
  const S::V4F32 thr = S::Set(in_s.fThreshold), ten = S::Set(10.0f), zero = S::Set(0.0f);
  const S::V4F32 ratio = S::Set(M == Mode_Compress ? in_s.fRatioFactor : -in_s.fRatioFactor);
  const S::V4F32 ceiling = S::Set(kPowerCeiling);
  const S::V4F32 powerFloor = S::Set(kPowerFloor), scale = S::Set(one);
  S::V4F32 mem = S::Set(io_sc.fMem);
  ZuReal32 g = io_sc.fGainDb;
  ZuUInt32 n = 0;
  for (; n + 4 <= in_uCount; n += 4) {
    ZuReal32* p = io_pScratch + n;
    const S::V4F32 x = S::Load(p);
    const S::V4F32 a = S::Mul(scale, S::Add(S::Select(S::CmpLt(x, ceiling), x, ceiling), powerFloor));  // SafePower
    // Summed from the product with the previous power on, as the closed form is written out: the
    // lanes give its bits (the missing terms are 0 x a, which add exactly nothing).
    const S::V4F32 m = S::Add(S::Add(S::Add(S::Add(S::Mul(power.y, mem), S::Mul(power.x0, Broadcast(a, 0))),
                                            S::Mul(power.x1, Broadcast(a, 1))),
                                     S::Mul(power.x2, Broadcast(a, 2))),
                              S::Mul(power.x3, Broadcast(a, 3)));
    mem = Broadcast(m, 3);
    // The lanes give the scalar conversion's bits.
    const S::V4F32 amount = Amounts<M>(S::Mul(ten, ZuMath::Log10Approx_V4F32(m)), thr);
    // No gain change and none wanted (a compressor below its threshold, an expander above it): the
    // smoothing keeps 0 dB, which is exactly unity.
    if (g == 0.0f && !S::AnyI(S::CmpGt(amount, zero))) {
      S::Store(p, S::Set(1.0f));
      continue;
    }
    // Smooth step by step: its branch follows the level's direction, which turns seldom (the power
    // is smoothed over 23 ms), so it is well predicted and shorter than a select.
    const ZuReal32 g0 = Smooth(M, g, S::Lane(amount, 0), in_s), g1 = Smooth(M, g0, S::Lane(amount, 1), in_s);
    const ZuReal32 g2 = Smooth(M, g1, S::Lane(amount, 2), in_s), g3 = Smooth(M, g2, S::Lane(amount, 3), in_s);
    // The lanes give the scalar conversion's bits.
    S::Store(p, ZuMath::dbToLin_V4F32(S::Mul(S::Set4(g0, g1, g2, g3), ratio)));
    g = FlushGain(g3);
  }
  ZuReal32 ms = S::Lane(mem, 0);
  for (; n < in_uCount; ++n) {
    ms = l * ms + one * (SafePower(io_pScratch[n]) + kPowerFloor);
    g = FlushGain(Smooth(M, g, Amount(M, 10.0f * ZuMath::Log10Approx(ms), in_s.fThreshold), in_s));
    io_pScratch[n] = Gain(M, g, in_s.fRatioFactor);
  }
  io_sc.fMem = ms;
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
