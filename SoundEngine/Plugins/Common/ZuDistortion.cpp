/*
 * Shapes audio in place through one of four curves while the pre-gain and the output gain slide in
 * a straight line across each buffer. SetParameters stores the targets, MakeRamp turns the
 * previous and current values into starts and steps, and Run picks the curve and hands both to
 * RunRampedFrames4. The processing calls are const, so each channel of a buffer sees the same
 * ramp. FinishBuffer then makes the current values the previous ones and must follow the last
 * channel. A change to a curve has to be made in both its scalar and its 4-lane form, operation
 * for operation.
 */
#include "SoundEngine/Plugins/Common/ZuDistortion.h"

#include <math.h>

#include "SoundEngine/Plugins/Common/ZuRamp4.h"
#include "ZU/SoundEngine/Common/ZuDecibel.h"

namespace DSP {

namespace S = ZuSimd;

namespace {

const ZuReal32 kOverdriveLow = 0.33333331f;
const ZuReal32 kOverdriveHigh = 0.66666663f;
const ZuReal32 kOverdriveTop = 0.99999994f;
// (2 - 3a)^2 / 3 is taken as a product so that the 4-lane form, which has no division, matches.
const ZuReal32 kThird = 0.33333334f;
// e^-37 is about 1e-16, far below what a float can take away from 1, so from there on the
// exponential is replaced by 0.
const ZuReal32 kExpCut = 37.0f;
// From e^v = 2^88 up the fast exponential's integer leaves the int32 range; such v make the first
// term of the fuzz 0.
const ZuReal32 kFuzzExpTop = 88.0f;

using ZuMath::DecibelDetail::BitsOfFloat;
using ZuMath::DecibelDetail::FloatOfBits;
S::V4F32 Abs4(S::V4F32 in_x) { return S::CastI32ToF32(S::AndI(S::CastF32ToI32(in_x), S::SetI(0x7FFFFFFF))); }
// in_y (not negative) with the sign of in_x.
S::V4F32 WithSign4(S::V4F32 in_y, S::V4F32 in_x) {
  // A plain OR is enough because in_y's sign bit is clear; a negative in_y would stay negative
  // whatever in_x is.
  return S::CastI32ToF32(S::OrI(S::CastF32ToI32(in_y), S::AndI(S::CastF32ToI32(in_x), S::SetI((ZuInt32)0x80000000u))));
}
ZuReal32 Clamp1(ZuReal32 in_x) { return in_x < -1.0f ? -1.0f : (in_x > 1.0f ? 1.0f : in_x); }

}  // namespace

namespace DistortionCurves {

// Works on the magnitude and puts the sign bit back at the end, so the curve is odd. For 0.5, t is
// 0.5 and the result 1 - 0.25 / 3, about 0.917; for -0.5 it is -0.917. A NaN fails both
// comparisons and ends as 1 with the NaN's sign.
ZuReal32 Overdrive(ZuReal32 in_x) {
  const ZuReal32 a = FloatOfBits(BitsOfFloat(in_x) & 0x7FFFFFFFu);
  ZuReal32 y;
  if (a <= kOverdriveLow) {
    y = 2.0f * a;
  } else if (a <= kOverdriveHigh) {
    const ZuReal32 t = 2.0f - 3.0f * a;
    y = kOverdriveTop - t * t * kThird;
  } else {
    y = 1.0f;
  }
  return FloatOfBits(BitsOfFloat(y) | (BitsOfFloat(in_x) & 0x80000000u));
}

S::V4F32 Overdrive_V4F32(S::V4F32 in_x) {
  const S::V4F32 a = Abs4(in_x);
  const S::V4F32 t = S::Sub(S::Set(2.0f), S::Mul(S::Set(3.0f), a));
  const S::V4F32 mid = S::Sub(S::Set(kOverdriveTop), S::Mul(S::Mul(t, t), S::Set(kThird)));
  // The selects run from the top piece down: a lane at or below kOverdriveLow also passes the
  // kOverdriveHigh test, so the low piece has to be chosen last to win.
  S::V4F32 y = S::Select(S::CmpLe(a, S::Set(kOverdriveHigh)), mid, S::Set(1.0f));
  y = S::Select(S::CmpLe(a, S::Set(kOverdriveLow)), S::Mul(S::Set(2.0f), a), y);
  return WithSign4(y, in_x);
}

// Computes 1 - e^-|x| and gives it the opposite sign of the input: 1 becomes about -0.63 and -1
// about 0.63. Writing 0 - y rather than -y keeps a zero result positive, as the 4-lane subtraction
// does.
ZuReal32 Heavy(ZuReal32 in_x) {
  const ZuReal32 a = FloatOfBits(BitsOfFloat(in_x) & 0x7FFFFFFFu);
  const ZuReal32 e = a <= kExpCut ? ZuMath::FastPow2Scaled(a, ZuMath::kExpNegMul) : 0.0f;
  const ZuReal32 y = 1.0f - e;
  return in_x < 0.0f ? y : 0.0f - y;
}

S::V4F32 Heavy_V4F32(S::V4F32 in_x) {
  const S::V4F32 a = Abs4(in_x);
  const S::V4I32 inRange = S::CmpLe(a, S::Set(kExpCut));
  // Lanes beyond the cut are fed 0 so that the fast exponential stays within its range; the select
  // on the next line then discards what they gave.
  const S::V4F32 arg = S::Select(inRange, a, S::Set(0.0f));
  const S::V4F32 e = S::Select(inRange, ZuMath::FastPow2Scaled_V4F32(arg, ZuMath::kExpNegMul), S::Set(0.0f));
  const S::V4F32 y = S::Sub(S::Set(1.0f), e);
  return S::Select(S::CmpLt(in_x, S::Set(0.0f)), y, S::Sub(S::Set(0.0f), y));
}

ZuReal32 Clip(ZuReal32 in_x) { return Clamp1(in_x); }

S::V4F32 Clip_V4F32(S::V4F32 in_x) { return S::Max(S::Min(in_x, S::Set(1.0f)), S::Set(-1.0f)); }

FuzzShape MakeFuzzShape(ZuReal32 in_fTone) {
  FuzzShape s;
  s.fDist = ZuMath::FastPow2(0.03f * in_fTone + 2.0f);
  // -0.2 dist stays far above -37 for tones within 0..100.
  const ZuReal32 e = -0.2f * s.fDist < -kExpCut ? 0.0f : ZuMath::FastPow2Scaled(s.fDist, ZuMath::kExpNegFifthMul);
  s.fQ = 0.2f / (1.0f - e);
  return s;
}

// Evaluates u / (1 - e^(-dist u)) - fQ, which treats the two signs differently. At tone 0 an input
// of 1 gives u = 1.2 and about 0.85, while -1 gives u = -0.8 and about -0.33.
ZuReal32 Fuzz(ZuReal32 in_x, const FuzzShape& in_shape) {
  const ZuReal32 u = in_x + 0.2f;
  const ZuReal32 v = (-in_shape.fDist) * u;
  ZuReal32 t;
  // At u = 0 the quotient would be 0 / 0; its limit is 1 / dist, for example 0.25 at tone 0.
  if (u == 0.0f) {
    t = 1.0f / in_shape.fDist;
  } else if (v >= kFuzzExpTop) {
    t = 0.0f;  // the exponential is +inf
  } else {
    const ZuReal32 e = v >= -kExpCut ? ZuMath::FastPow2Scaled(v, ZuMath::kExpMul) : 0.0f;
    t = u / (1.0f - e);
  }
  return Clamp1(t - in_shape.fQ);
}

S::V4F32 Fuzz_V4F32(S::V4F32 in_x, const FuzzShape& in_shape) {
  const S::V4F32 u = S::Add(in_x, S::Set(0.2f));
  const S::V4F32 v = S::Mul(S::Set(-in_shape.fDist), u);
  const S::V4I32 aboveCut = S::CmpGe(v, S::Set(-kExpCut));
  const S::V4I32 belowTop = S::CmpLt(v, S::Set(kFuzzExpTop));
  const S::V4F32 arg = S::Select(S::AndI(aboveCut, belowTop), v, S::Set(0.0f));
  const S::V4F32 e = S::Select(aboveCut, ZuMath::FastPow2Scaled_V4F32(arg, ZuMath::kExpMul), S::Set(0.0f));
  const S::V4F32 den = S::Sub(S::Set(1.0f), e);
  // No 4-lane division: each lane divides as the scalar form does.
  ZuReal32 uu[4], dd[4], tt[4];
  S::Store(uu, u);
  S::Store(dd, den);
  for (int l = 0; l < 4; ++l) tt[l] = uu[l] / dd[l];
  S::V4F32 t = S::Load(tt);
  // Lanes at or above the top were given the argument 0, so their divisor is about 0 and their
  // quotient means nothing; they become 0 here. Lanes with u = 0 are replaced next by the limit.
  t = S::Select(belowTop, t, S::Set(0.0f));
  t = S::Select(S::CmpEq(u, S::Set(0.0f)), S::Set(1.0f / in_shape.fDist), t);
  return Clip_V4F32(S::Sub(t, S::Set(in_shape.fQ)));
}

ZuReal32 OutputGain(ZuReal32 in_fDrive) {
  // The negated test also catches NaN, which would fail a plain in_fDrive <= 0.
  if (!(in_fDrive > 0.0f)) return 1.0f;
  if (-in_fDrive / 100.0f < -kExpCut) return 0.0f;
  return ZuMath::FastPow2Scaled(in_fDrive, ZuMath::kPow10NegHundredthMul);
}

// Drive 0 gives a gain of 1, 50 gives 17 and 100 gives 97; OutputGain falls to about 0.1 over the
// same range.
ZuReal32 DriveGain(ZuReal32 in_fDrive) { return 4.0f * exp2f(in_fDrive * 0.04643856f) - 3.0f; }

}  // namespace DistortionCurves

namespace {

// x = s x pre-gain (p), through the curve, times the output gain (q).
template <typename Curve>
struct Shaped {
  // The curves stay within -1..1, so in_q, applied last, bounds the size of the output.
  ZuReal32 operator()(ZuReal32 in_s, ZuReal32 in_p, ZuReal32 in_q) const { return m_curve(in_s * in_p) * in_q; }
  S::V4F32 operator()(S::V4F32 in_s, S::V4F32 in_p, S::V4F32 in_q) const {
    return S::Mul(m_curve(S::Mul(in_s, in_p)), in_q);
  }
  Curve m_curve;
};

struct OverdriveCurve {
  ZuReal32 operator()(ZuReal32 x) const { return DistortionCurves::Overdrive(x); }
  S::V4F32 operator()(S::V4F32 x) const { return DistortionCurves::Overdrive_V4F32(x); }
};
struct HeavyCurve {
  ZuReal32 operator()(ZuReal32 x) const { return DistortionCurves::Heavy(x); }
  S::V4F32 operator()(S::V4F32 x) const { return DistortionCurves::Heavy_V4F32(x); }
};
struct ClipCurve {
  ZuReal32 operator()(ZuReal32 x) const { return DistortionCurves::Clip(x); }
  S::V4F32 operator()(S::V4F32 x) const { return DistortionCurves::Clip_V4F32(x); }
};
// Carries the tone's shape with the curve; m_shape has to be filled in before the first sample.
struct FuzzCurve {
  ZuReal32 operator()(ZuReal32 x) const { return DistortionCurves::Fuzz(x, m_shape); }
  S::V4F32 operator()(S::V4F32 x) const { return DistortionCurves::Fuzz_V4F32(x, m_shape); }
  DistortionCurves::FuzzShape m_shape;
};

ZuReal32 Bounded100(ZuReal32 in_f) {
  // NaN fails every comparison, so the negated test sends it to 0 instead of letting it through
  // both bounds.
  if (!(in_f >= 0.0f)) return 0.0f;
  return in_f > 100.0f ? 100.0f : in_f;
}

}  // namespace

void CZuDistortion::SetParameters(DistortionType in_eType, ZuReal32 in_fDrive, ZuReal32 in_fTone, bool in_bFirstSet) {
  m_eDistortionType = (ZuUInt32)in_eType > DistortionType_Clip ? DistortionType_Clip : in_eType;
  m_fDrive = Bounded100(in_fDrive);
  m_fTone = Bounded100(in_fTone);
  m_fDriveGain = DistortionCurves::DriveGain(m_fDrive);
  // Without this the first buffer would fade in from the constructor's drive gain of 0. Later
  // calls leave the previous values alone so that the next buffer ramps to the new ones.
  if (in_bFirstSet) {
    m_fPrevDrive = m_fDrive;
    m_fPrevDriveGain = m_fDriveGain;
    m_fPrevTone = m_fTone;
  }
}

// In overdrive the tone scales the pre-gain from 2/3 at tone 0 through about 0.83 at 50 to 1 at
// 100.
ZuReal32 CZuDistortion::PreGain(ZuReal32 in_fDriveGain, ZuReal32 in_fTone) const {
  if (m_eDistortionType == DistortionType_Overdrive) return in_fDriveGain * (in_fTone * 0.003333333f + 0.6666666f);
  return in_fDriveGain;
}

// in_uFrames must not be 0, as both steps divide by it. A drive gain going from 1 to 17 over 512
// frames gives a step of 16 / 512 = 0.03125. Both ends use the current type, so a change of type
// is not ramped.
CZuDistortion::Ramp CZuDistortion::MakeRamp(ZuUInt32 in_uFrames) const {
  Ramp r;
  const ZuReal32 fFrames = (ZuReal32)in_uFrames;
  r.fPre0 = PreGain(m_fPrevDriveGain, m_fPrevTone);
  r.fPreStep = (PreGain(m_fDriveGain, m_fTone) - r.fPre0) / fFrames;
  r.fGain0 = DistortionCurves::OutputGain(m_fPrevDrive);
  r.fGainStep = (DistortionCurves::OutputGain(m_fDrive) - r.fGain0) / fFrames;
  // The fuzz shape comes from the current tone and holds for the whole buffer; a tone change steps
  // at the buffer's start.
  r.fuzz = m_eDistortionType == DistortionType_Fuzz ? DistortionCurves::MakeFuzzShape(m_fTone) : DistortionCurves::FuzzShape{};
  return r;
}

template <ZuUInt32 kChannels>
void CZuDistortion::Run(const Ramp& r, ZuReal32* io_p, ZuUInt32 in_uFirst, ZuUInt32 in_uFrames) const {
  switch (m_eDistortionType) {
    case DistortionType_None:
      break;
    case DistortionType_Overdrive:
      RunRampedFrames4<kChannels>(io_p, in_uFirst, in_uFrames, r.fPre0, r.fPreStep, r.fGain0, r.fGainStep,
                                  Shaped<OverdriveCurve>());
      break;
    case DistortionType_Heavy:
      RunRampedFrames4<kChannels>(io_p, in_uFirst, in_uFrames, r.fPre0, r.fPreStep, r.fGain0, r.fGainStep,
                                  Shaped<HeavyCurve>());
      break;
    case DistortionType_Fuzz: {
      Shaped<FuzzCurve> fuzz;
      fuzz.m_curve.m_shape = r.fuzz;
      RunRampedFrames4<kChannels>(io_p, in_uFirst, in_uFrames, r.fPre0, r.fPreStep, r.fGain0, r.fGainStep, fuzz);
      break;
    }
    // Clip lands here, since SetParameters lets no higher type through.
    default:
      RunRampedFrames4<kChannels>(io_p, in_uFirst, in_uFrames, r.fPre0, r.fPreStep, r.fGain0, r.fGainStep,
                                  Shaped<ClipCurve>());
      break;
  }
}

void CZuDistortion::ProcessChannel(ZuReal32* io_pPlane, ZuUInt32 in_uFrames) const {
  // Leaving on 0 frames also keeps MakeRamp from dividing by 0.
  if (in_uFrames == 0 || m_eDistortionType == DistortionType_None) return;
  Run<1>(MakeRamp(in_uFrames), io_pPlane, 0, in_uFrames);
}

void CZuDistortion::ProcessInterleavedPair(const Ramp& in_ramp, ZuReal32* io_p, ZuUInt32 in_uFirst,
                                           ZuUInt32 in_uFrames) const {
  Run<2>(in_ramp, io_p, in_uFirst, in_uFrames);
}

void CZuDistortion::FinishBuffer() {
  m_fPrevDrive = m_fDrive;
  m_fPrevDriveGain = m_fDriveGain;
  m_fPrevTone = m_fTone;
}

void CZuDistortion::ProcessBuffer(ZuAudioBuffer* io_pBuffer) {
  const ZuUInt32 uChannels = io_pBuffer->NumChannels();
  for (ZuUInt32 c = 0; c < uChannels; ++c) ProcessChannel(io_pBuffer->GetChannel(c), io_pBuffer->uValidFrames);
  // Runs for type None too, so the previous values keep following while no curve is applied.
  FinishBuffer();
}

}  // namespace DSP
