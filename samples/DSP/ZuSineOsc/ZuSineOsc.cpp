#include "samples/DSP/ZuSineOsc/ZuSineOsc.h"

#include "ZU/SoundEngine/Common/ZuSimd.h"

namespace ZU {
namespace DSP {

namespace {
const ZuReal32 kPi = 3.14159265f;
const ZuReal32 kTwoPi = 6.28318531f;
const ZuReal32 kInvTwoPi = 0.159154943f;

// Into [-pi, pi) for phases in [-pi, 5 pi): the quotient is never negative, so truncation is floor.
inline ZuSimd::V4F32 Wrap4(ZuSimd::V4F32 x) {
  using namespace ZuSimd;
  const V4F32 turns = I32ToF32(TruncToI32(Mul(Add(x, Set(kPi)), Set(kInvTwoPi))));
  V4F32 w = Sub(x, Mul(turns, Set(kTwoPi)));
  // Rounding of the quotient may leave a lane at pi or just below -pi.
  w = Select(CmpGe(w, Set(kPi)), Sub(w, Set(kTwoPi)), w);
  return Select(CmpLt(w, Set(-kPi)), Add(w, Set(kTwoPi)), w);
}

inline ZuSimd::V4F32 Poly4(ZuSimd::V4F32 x) {
  using namespace ZuSimd;
  const V4F32 x2 = Mul(x, x);
  const V4F32 inner = Sub(Set(0.0081999134f), Mul(Set(0.00016147594f), x2));
  return Add(x, Mul(Mul(x, x2), Add(Set(-0.16652186f), Mul(x2, inner))));
}
}  // namespace

void ZuSineOsc::SetFrequency(ZuReal32 in_fFrequency) {
  const ZuReal32 fNyquist = 0.5f * m_fSampleRate;
  ZuReal32 f = in_fFrequency;
  if (!(f >= 0.0f)) f = 0.0f;
  if (f > fNyquist) f = fNyquist;
  m_fPhaseIncrement = m_fSampleRate > 0.0f ? f * kTwoPi / m_fSampleRate : 0.0f;
}

void ZuSineOsc::Process(ZuReal32* out_pSamples, ZuUInt32 in_uFrames) {
  using namespace ZuSimd;
  const ZuReal32 inc = m_fPhaseIncrement;
  ZuReal32 step4 = 4.0f * inc;
  if (step4 >= kTwoPi) step4 -= kTwoPi;
  // Each lane in [-pi, pi) and a step in [0, 2 pi): one conditional wrap per group keeps them there.
  const V4F32 vStep = Set(step4), vPi = Set(kPi), vTwoPi = Set(kTwoPi);
  V4F32 phase = Wrap4(Add(Set(m_fPhaseOffset), Set4(0.0f, inc, 2.0f * inc, 3.0f * inc)));
  ZuUInt32 i = 0;
  for (; i + 4 <= in_uFrames; i += 4) {
    Store(out_pSamples + i, Poly4(phase));
    const V4F32 next = Add(phase, vStep);
    phase = Select(CmpGe(next, vPi), Sub(next, vTwoPi), next);
  }
  const ZuUInt32 uRest = in_uFrames - i;
  ZuReal32 lanes[4];
  Store(lanes, phase);
  if (uRest) {
    ZuReal32 value[4];
    Store(value, Poly4(phase));
    for (ZuUInt32 k = 0; k < uRest; ++k) out_pSamples[i + k] = value[k];
  }
  // The phase of the sample after the last one written.
  m_fPhaseOffset = lanes[uRest];
}

}  // namespace DSP
}  // namespace ZU
