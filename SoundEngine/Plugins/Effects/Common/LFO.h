// The low-frequency oscillator of the DSP toolkit: six waveforms, optional one-pole smoothing, pulse
// width for the square and a sample-and-hold random waveform. A template over the polarity (values 0 to
// 1 or -1 to 1) and an output policy that decides what becomes of each value. The buffer is produced in
// runs between phase boundaries, so that the per-sample work of a run has no branch; the sine, which is
// never smoothed, evaluates four samples at a time.
#pragma once

#include <math.h>

#include <type_traits>

#include "SoundEngine/Plugins/Effects/Common/OnePoleFilter.h"
#include "ZU/SoundEngine/Common/ZuSimd.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace DSP {

struct Unipolar {};
struct Bipolar {};

namespace LFO {

enum Waveform : ZuUInt32 {
  WAVEFORM_FIRST = 0,
  WAVEFORM_SINE = 0,
  WAVEFORM_TRIANGLE = 1,
  WAVEFORM_SQUARE = 2,
  WAVEFORM_SAW_UP = 3,
  WAVEFORM_SAW_DOWN = 4,
  WAVEFORM_RND = 5,
  WAVEFORM_NUM = 6,
};

struct Params {
  Waveform eWaveform;
  ZuReal32 fFrequency;  // Hz
  ZuReal32 fSmooth;     // 0 to 1
  ZuReal32 fPWM;        // 0 to 1
};

struct State {
  OnePoleFilter filter;
  ZuReal32 fPhase;       // radians for the sine, cycles otherwise
  ZuReal32 fPhaseDelta;  // per sample, same unit
  Waveform eWaveform;
  ZuUInt64 uSeed;
};

constexpr ZuReal32 kTwoPi = 6.2831855f;
constexpr ZuReal32 kInvTwoPi = 0.15915494f;
constexpr ZuUInt64 kRngMultiplier = 6364136223846793005ull;

inline ZuReal32 Period(Waveform in_e) { return in_e == WAVEFORM_SINE ? kTwoPi : 1.f; }

// The polynomial sine on [0, pi/2].
inline ZuReal32 SinQuarter(ZuReal32 x) {
  const ZuReal32 x2 = x * x;
  return x * (0.9999966f + x2 * (-0.16664828f + x2 * (0.008306325f - 0.00018363654f * x2)));
}
inline ZuSimd::V4F32 SinQuarter4(ZuSimd::V4F32 x) {
  using namespace ZuSimd;
  const V4F32 x2 = Mul(x, x);
  const V4F32 inner = Sub(Set(0.008306325f), Mul(Set(0.00018363654f), x2));
  return Mul(x, Add(Set(0.9999966f), Mul(x2, Add(Set(-0.16664828f), Mul(x2, inner)))));
}

// Smoothing coefficients and phase step (in double, stored as f32).
inline void ComputeFilter(OnePoleFilter& io_f, ZuUInt32 in_uSampleRate, ZuReal32 in_fFrequency, ZuReal32 in_fSmooth) {
  if (in_fSmooth == 0.f) {
    io_f.fB0 = 1.f;
    io_f.fA1 = 0.f;
    return;
  }
  const double sr = (double)in_uSampleRate;
  const double m = (double)in_fFrequency < sr ? (double)in_fFrequency : sr;
  const double e = exp(-(double)in_fSmooth * log(0.5 * sr / m));
  const double w = (sr * M_PI * e) / sr;
  const double b = 2.0 - cos(w);
  const double a1 = sqrt(b * b - 1.0) - b;
  io_f.fA1 = (ZuReal32)a1;
  io_f.fB0 = (ZuReal32)(a1 + 1.0);
}
inline ZuReal32 ComputePhaseDelta(ZuUInt32 in_uSampleRate, ZuReal32 in_fFrequency, Waveform in_e) {
  const ZuReal32 sr = (ZuReal32)in_uSampleRate;
  ZuReal32 d = in_fFrequency >= sr ? 1.f : in_fFrequency / sr;
  if (in_e == WAVEFORM_SINE) d *= kTwoPi;
  return d;
}

}  // namespace LFO

// Writes each value into the buffer (the modulator's and the flanger's form).
struct ModulatorLFOOutputPolicy {
  void Out(ZuReal32* out_pBuffer, ZuUInt32 in_i, ZuReal32 in_fValue) { out_pBuffer[in_i] = in_fValue; }
  static constexpr bool kStores = true;
};
typedef ModulatorLFOOutputPolicy FlangerOutputPolicy;

// The tremolo's: the unipolar value v of amplitude a becomes the gain (1 - a) + v, applied with the
// output gain, which advances by fGainInc before each sample.
struct TremoloOutputPolicy {
  ZuReal32 fGain;
  ZuReal32 fGainInc;
  static constexpr bool kStores = false;
  static constexpr bool kTakesAmplitude = true;
  static constexpr bool kApplies4 = true;
  void Out(ZuReal32* io_pBuffer, ZuUInt32 in_i, ZuReal32 in_fValue, ZuReal32 in_fAmp) {
    fGain += fGainInc;
    io_pBuffer[in_i] *= fGain * ((1.f - in_fAmp) + in_fValue);
  }
  // Four samples at once (the sine's runs): the gains of the four steps from the current one.
  void Out4(ZuReal32* io_p, ZuSimd::V4F32 in_v, ZuSimd::V4F32 in_a) {
    using namespace ZuSimd;
    const V4F32 g = Add(Set(fGain), Mul(Set4(1.f, 2.f, 3.f, 4.f), Set(fGainInc)));
    const V4F32 G = Add(Sub(Set(1.f), in_a), in_v);
    Store(io_p, Mul(Load(io_p), Mul(g, G)));
    fGain += 4.f * fGainInc;
  }
};

template <class T_POLARITY, class T_POLICY>
class MonoLFO {
 public:
  MonoLFO() { m_state = LFO::State{{0.f, 1.f, 0.f}, 0.f, 0.f, LFO::WAVEFORM_SINE, 0}; }

  void Setup(ZuUInt32 in_uSampleRate, const LFO::Params& in_params, ZuReal32 in_fInitialPhaseDegrees,
             ZuUInt64 in_uSeed) {
    using namespace LFO;
    const Waveform e = in_params.eWaveform;
    ComputeFilter(m_state.filter, in_uSampleRate, in_params.fFrequency, in_params.fSmooth);
    m_state.fPhaseDelta = ComputePhaseDelta(in_uSampleRate, in_params.fFrequency, e);
    m_state.eWaveform = e;
    const ZuReal32 P = Period(e);
    ZuReal32 p = in_fInitialPhaseDegrees * 0.0027777778f * P;
    if (e == WAVEFORM_TRIANGLE) p += 0.25f;
    if (e == WAVEFORM_SAW_UP) p += 0.5f;
    if (p < 0.f) p += P;
    if (p >= P) p -= P;
    if (e == WAVEFORM_RND) {
      m_state.uSeed = in_uSeed * kRngMultiplier + 1;
    } else {
      p = fmodf(p, (e == WAVEFORM_TRIANGLE || e == WAVEFORM_SAW_UP) ? 1.f : P);
    }
    m_state.fPhase = p;
  }

  // A live change: new coefficients and step, the filter memory and the place in the cycle kept.
  void SetParams(ZuUInt32 in_uSampleRate, const LFO::Params& in_params) {
    using namespace LFO;
    ComputeFilter(m_state.filter, in_uSampleRate, in_params.fFrequency, in_params.fSmooth);
    m_state.fPhaseDelta = ComputePhaseDelta(in_uSampleRate, in_params.fFrequency, in_params.eWaveform);
    const bool bWasSine = m_state.eWaveform == WAVEFORM_SINE;
    const bool bIsSine = in_params.eWaveform == WAVEFORM_SINE;
    if (bWasSine && !bIsSine) m_state.fPhase *= kInvTwoPi;
    if (!bWasSine && bIsSine) m_state.fPhase *= kTwoPi;
    m_state.eWaveform = in_params.eWaveform;
  }

  // in_uFrames values, the amplitude ramping from in_fPrevAmp to in_fAmp (reached at the last one).
  // A waveform of WAVEFORM_NUM or more produces nothing.
  void ProduceBuffer(ZuReal32* out_pBuffer, ZuUInt32 in_uFrames, ZuReal32 in_fAmp, ZuReal32 in_fPrevAmp,
                     ZuReal32 in_fPWM, T_POLICY& io_policy) {
    using namespace LFO;
    if (in_uFrames == 0 || m_state.eWaveform >= WAVEFORM_NUM) return;
    State s = m_state;
    const ZuReal32 inc = s.fPhaseDelta > 1e-8f ? s.fPhaseDelta : 1e-8f;
    const ZuReal32 invInc = 1.f / inc;
    const ZuReal32 da = (in_fAmp - in_fPrevAmp) / (ZuReal32)in_uFrames;
    const ZuReal32 P = Period(s.eWaveform);
    ZuReal32 phase = s.fPhase;
    ZuUInt32 i = 0;
    while (i < in_uFrames) {
      if (phase >= P) phase -= P;
      const int section = Section(s.eWaveform, phase, in_fPWM);
      const ZuReal32 b = Boundary(s.eWaveform, section, in_fPWM);
      ZuReal32 fn = ceilf((b - phase) * invInc);
      const ZuUInt32 left = in_uFrames - i;
      ZuUInt32 n = fn >= (ZuReal32)left ? left : (fn < 1.f ? 1u : (ZuUInt32)fn);
      RunSection(s, section, out_pBuffer, i, n, phase, in_fPrevAmp, inc, da, in_fPWM, io_policy);
      i += n;
      if (phase >= P) {
        if (s.eWaveform == WAVEFORM_RND) s.uSeed = s.uSeed * kRngMultiplier + 1;
        phase -= P;
      }
    }
    if (m_state.fPhaseDelta == 0.f) return;
    if (s.eWaveform != WAVEFORM_RND) phase = fmodf(phase, P);
    s.fPhase = phase;
    s.fPhaseDelta = inc;
    m_state = s;
  }

  LFO::State m_state;

 private:
  static constexpr bool kUni = std::is_same<T_POLARITY, Unipolar>::value;

  // Sections: 0..3 the sine's quarters; 0/1 the halves of the triangle, the square's high and low
  // parts; 0 the single section of the saws and the random waveform.
  static int Section(LFO::Waveform in_e, ZuReal32 in_fPhase, ZuReal32 in_fPWM) {
    using namespace LFO;
    switch (in_e) {
      case WAVEFORM_SINE:
        return in_fPhase < 1.5707964f ? 0 : in_fPhase < 3.1415927f ? 1 : in_fPhase < 4.712389f ? 2 : 3;
      case WAVEFORM_TRIANGLE: return in_fPhase < 0.5f ? 0 : 1;
      case WAVEFORM_SQUARE: return in_fPhase < in_fPWM ? 0 : 1;
      default: return 0;
    }
  }
  static ZuReal32 Boundary(LFO::Waveform in_e, int in_section, ZuReal32 in_fPWM) {
    using namespace LFO;
    switch (in_e) {
      case WAVEFORM_SINE: {
        static const ZuReal32 q[4] = {1.5707964f, 3.1415927f, 4.712389f, 6.2831855f};
        return q[in_section];
      }
      case WAVEFORM_TRIANGLE: return in_section == 0 ? 0.5f : 1.f;
      case WAVEFORM_SQUARE: return in_section == 0 ? in_fPWM : 1.f;
      default: return 1.f;
    }
  }

  template <class P, class = void>
  struct TakesAmplitude : std::false_type {};
  template <class P>
  struct TakesAmplitude<P, typename std::enable_if<P::kTakesAmplitude>::type> : std::true_type {};

  template <class P, class = void>
  struct Applies4 : std::false_type {};
  template <class P>
  struct Applies4<P, typename std::enable_if<P::kApplies4>::type> : std::true_type {};

  // Four values with their amplitudes: stored, or handed to a policy that takes four at a time.
  static void Out4(T_POLICY& io_policy, ZuReal32* io_p, ZuSimd::V4F32 in_v, ZuSimd::V4F32 in_a) {
    if constexpr (Applies4<T_POLICY>::value)
      io_policy.Out4(io_p, in_v, in_a);
    else
      ZuSimd::Store(io_p, in_v);
  }

  static void Emit(T_POLICY& io_policy, ZuReal32* io_p, ZuUInt32 in_i, ZuReal32 in_fValue, ZuReal32 in_fAmp) {
    if constexpr (TakesAmplitude<T_POLICY>::value)
      io_policy.Out(io_p, in_i, in_fValue, in_fAmp);
    else
      io_policy.Out(io_p, in_i, in_fValue);
  }

  static ZuReal32 SineValue(ZuReal32 in_s, ZuReal32 in_a) { return kUni ? (0.5f * in_s + 0.5f) * in_a : in_a * in_s; }

  // The phase and the amplitude of the k-th sample of a run (counted from 1) are computed from the
  // run's start, not accumulated, so that four lanes and one give the same values.
  void RunSection(LFO::State& io_s, int in_section, ZuReal32* out_p, ZuUInt32 in_from, ZuUInt32 in_n,
                  ZuReal32& io_phase, ZuReal32 in_a0, ZuReal32 in_inc, ZuReal32 in_da, ZuReal32 in_fPWM,
                  T_POLICY& io_policy) {
    using namespace LFO;
    (void)in_fPWM;
    const ZuReal32 p0 = io_phase;
    OnePoleFilter& f = io_s.filter;
    const ZuUInt32 end = in_from + in_n;
    ZuUInt32 i = in_from;
    // Sample i of the buffer (from 0): phase p0 + (i - from + 1) inc, amplitude a0 + (i + 1) da.
    auto phaseAt = [&](ZuUInt32 in_i) { return p0 + (ZuReal32)(in_i - in_from + 1) * in_inc; };
    auto ampAt = [&](ZuUInt32 in_i) { return in_a0 + (ZuReal32)(in_i + 1) * in_da; };
    switch (io_s.eWaveform) {
      case WAVEFORM_SINE: {
        // x = phase - off (or off - phase), negated in the second half of the cycle.
        const ZuReal32 off = in_section == 0 ? 0.f : in_section == 3 ? 6.2831855f : 3.1415927f;
        const bool bFlip = in_section == 1 || in_section == 3;
        const ZuReal32 sign = in_section >= 2 ? -1.f : 1.f;
        if (T_POLICY::kStores || Applies4<T_POLICY>::value) {
          using namespace ZuSimd;
          const V4F32 vInc = Set(in_inc), vDa = Set(in_da), vP0 = Set(p0), vA0 = Set(in_a0), vOff = Set(off);
          const V4F32 vSign = Set(sign), vHalf = Set(0.5f), vFour = Set(4.f);
          const ZuReal32 k0 = (ZuReal32)(i - in_from + 1), j0 = (ZuReal32)(i + 1);
          V4F32 vk = Set4(k0, k0 + 1.f, k0 + 2.f, k0 + 3.f);
          V4F32 vj = Set4(j0, j0 + 1.f, j0 + 2.f, j0 + 3.f);
          for (; i + 4 <= end; i += 4) {
            const V4F32 vp = Add(vP0, Mul(vk, vInc));
            const V4F32 va = Add(vA0, Mul(vj, vDa));
            const V4F32 x = bFlip ? Sub(vOff, vp) : Sub(vp, vOff);
            const V4F32 sn = Mul(SinQuarter4(x), vSign);
            const V4F32 v = kUni ? Mul(Add(Mul(vHalf, sn), vHalf), va) : Mul(va, sn);
            Out4(io_policy, out_p + i, v, va);
            vk = Add(vk, vFour);
            vj = Add(vj, vFour);
          }
        }
        for (; i < end; ++i) {
          const ZuReal32 ph = phaseAt(i);
          const ZuReal32 x = bFlip ? off - ph : ph - off;
          const ZuReal32 a = ampAt(i);
          Emit(io_policy, out_p, i, SineValue(SinQuarter(x) * sign, a), a);
        }
        break;
      }
      case WAVEFORM_TRIANGLE:
        // Without smoothing the filter passes its input through: four samples at a time.
        if (T_POLICY::kStores && f.fA1 == 0.f && f.fB0 == 1.f && i + 4 <= end) {
          using namespace ZuSimd;
          const ZuReal32 c0 = in_section == 0 ? 0.f : (kUni ? 2.f : 3.f);
          const ZuReal32 c1 = in_section == 0 ? (kUni ? 2.f : 4.f) : (kUni ? -2.f : -4.f);
          const ZuReal32 cb = (!kUni && in_section == 0) ? -1.f : 0.f;
          const V4F32 vInc = Set(in_inc), vDa = Set(in_da), vP0 = Set(p0), vA0 = Set(in_a0), vFour = Set(4.f);
          const V4F32 vC1 = Set(c1), vC0 = Set(c0 + cb);
          const ZuReal32 k0 = (ZuReal32)(i - in_from + 1), j0 = (ZuReal32)(i + 1);
          V4F32 vk = Set4(k0, k0 + 1.f, k0 + 2.f, k0 + 3.f);
          V4F32 vj = Set4(j0, j0 + 1.f, j0 + 2.f, j0 + 3.f);
          for (; i + 4 <= end; i += 4) {
            const V4F32 vp = Add(vP0, Mul(vk, vInc));
            const V4F32 va = Add(vA0, Mul(vj, vDa));
            Store(out_p + i, Mul(Add(vC0, Mul(vC1, vp)), va));
            vk = Add(vk, vFour);
            vj = Add(vj, vFour);
          }
          f.fFFbk1 = c0 + cb + c1 * phaseAt(i - 1);
        }
        for (; i < end; ++i) {
          const ZuReal32 ph = phaseAt(i);
          ZuReal32 x;
          if (kUni) x = in_section == 0 ? 2.f * ph : 2.f - 2.f * ph;
          else x = in_section == 0 ? 4.f * ph - 1.f : 3.f - 4.f * ph;
          const ZuReal32 a = ampAt(i);
          Emit(io_policy, out_p, i, f.Step(x) * a, a);
        }
        break;
      case WAVEFORM_SQUARE:
        for (; i < end; ++i) {
          const ZuReal32 a = ampAt(i);
          const ZuReal32 x = in_section == 0 ? a : (kUni ? 0.f : -a);
          Emit(io_policy, out_p, i, f.Step(x), a);
        }
        break;
      case WAVEFORM_SAW_UP:
        for (; i < end; ++i) {
          const ZuReal32 ph = phaseAt(i), a = ampAt(i);
          Emit(io_policy, out_p, i, f.Step(kUni ? a * ph : a * (2.f * ph - 1.f)), a);
        }
        break;
      case WAVEFORM_SAW_DOWN:
        for (; i < end; ++i) {
          const ZuReal32 ph = phaseAt(i), a = ampAt(i);
          Emit(io_policy, out_p, i, f.Step(kUni ? a * (1.f - ph) : a * (1.f - 2.f * ph)), a);
        }
        break;
      default: {
        const ZuReal32 r = (ZuReal32)((ZuUInt32)(io_s.uSeed >> 32) >> 1) * 4.656613e-10f;
        for (; i < end; ++i) {
          const ZuReal32 a = ampAt(i);
          Emit(io_policy, out_p, i, f.Step(a * r), a);
        }
        break;
      }
    }
    io_phase = p0 + (ZuReal32)in_n * in_inc;
  }
};

}  // namespace DSP
