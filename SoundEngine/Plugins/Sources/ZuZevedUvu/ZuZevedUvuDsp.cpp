#include "SoundEngine/Plugins/Sources/ZuZevedUvu/ZuZevedUvuDsp.h"

#include <math.h>
#include <string.h>

#include "SoundEngine/Plugins/Common/ZuPluginParamValue.h"
#include "SoundEngine/Plugins/Common/ZuWaveTables.h"
#include "ZU/SoundEngine/Common/IZuGlobalPluginContext.h"
#include "ZU/SoundEngine/Common/ZuSimd.h"

namespace {
const ZuReal32 kMinFreq = 8.0f;
const ZuReal32 kMaxSpecifiedFreq = 20000.0f;
const ZuReal32 kNoiseThreshold = 1.6e-05f;
const ZuUInt32 kTableMask = DSP::ZuWaveTables::kWaveTableSize - 1;

ZuReal32 Level(ZuReal32 in_fDb) { return ZU::ZuPluginDbToLin(ZU::ZuPluginClamp(in_fDb, -96.0f, 24.0f)); }
ZuReal32 Ratio(ZuInt32 in_iCents) {
  const ZuInt32 c = in_iCents < -3600 ? -3600 : (in_iCents > 3600 ? 3600 : in_iCents);
  return exp2f((ZuReal32)c * 0.00083333335f);
}
ZuReal32 Percent(ZuReal32 in_f) { return ZU::ZuPluginClamp(in_f, 0.0f, 100.0f); }
const ZuReal32* TableOf(ZuZevedUvuWaveType in_eType) {
  switch (in_eType) {
    case ZuZevedUvuWaveType_Sine: return DSP::ZuWaveTables::fSineTable;
    case ZuZevedUvuWaveType_Triangle: return DSP::ZuWaveTables::fTriangleTable;
    case ZuZevedUvuWaveType_Square: return DSP::ZuWaveTables::fSquareTable;
    case ZuZevedUvuWaveType_Sawtooth: return DSP::ZuWaveTables::fSawtoothTable;
    default: return nullptr;
  }
}
// The fractional part in [0, 1), for the few cycles either side of 0 that modulation reaches: just
// below a whole number it rounds to 1, which is 0 here (a width of 100 % would divide 0 by 0).
// A phase plus one step is almost always in [0, 2): there it is the value or the value less 1
// (exact, the same bits), without the round trip through an integer that dominated the chain.
inline ZuReal32 Frac(ZuReal32 in_f) {
  if (in_f >= 0.0f && in_f < 1.0f) return in_f;
  if (in_f >= 1.0f && in_f < 2.0f) return in_f - 1.0f;
  ZuInt32 k = (ZuInt32)in_f;
  if (in_f < (ZuReal32)k) --k;
  const ZuReal32 r = in_f - (ZuReal32)k;
  return r < 1.0f ? r : 0.0f;
}
}  // namespace

ZuMidiEventEx ZuZevedUvuVoiceEvent(const ZuMIDIEvent& in_event) {
  ZuMidiEventEx e;
  if (in_event.byType == ZU_MIDI_EVENT_TYPE_NOTE_ON || in_event.byType == ZU_MIDI_EVENT_TYPE_NOTE_OFF) {
    static_cast<ZuMIDIEvent&>(e) = in_event;
  } else {
    e.byType = ZU_MIDI_EVENT_TYPE_NOTE_OFF;
    e.byChan = in_event.byChan;
    e.NoteOnOff.byNote = 48;
    e.NoteOnOff.byVelocity = 0;
  }
  return e;
}

CZuZevedUvuDsp::CZuZevedUvuDsp()
    : m_fSampleRate(0.0f),
      m_fInvSampleRate(0.0f),
      m_fOversampledRate(0.0f),
      m_fInvOversampledRate(0.0f),
      m_fOscMaxFreq(0.0f),
      m_bOverSampling(false),
      m_bMixingMode(true),
      m_procOsc1(),
      m_procOsc2(),
      m_levelRampNoise(),
      m_levelRampOutput(),
      m_fmAmountRamp(),
      m_noiseColor(ZuZevedUvuNoiseType_White),
      m_fBaseFreq(kMinFreq),
      m_midiEvent(),
      m_pSourceCtx(nullptr),
      m_uFallbackSeed(22222) {
  m_procOsc1.eOsc = ZuZevedUvuOsc1;
  m_procOsc2.eOsc = ZuZevedUvuOsc2;
}

void CZuZevedUvuDsp::Init(ZuReal32 in_fSampleRate, bool in_bOverSampling, const ZuMIDIEvent& in_midiEvent,
                          ZU::IZuSourcePluginContext* in_pSourceCtx, const ZuZevedUvuParams& in_params) {
  m_fSampleRate = in_fSampleRate;
  m_fInvSampleRate = 1.0f / in_fSampleRate;
  m_bOverSampling = in_bOverSampling;
  m_fOversampledRate = in_bOverSampling ? 4.0f * in_fSampleRate : in_fSampleRate;
  m_fInvOversampledRate = 1.0f / m_fOversampledRate;
  m_fOscMaxFreq = 0.5f * in_fSampleRate < kMaxSpecifiedFreq ? 0.5f * in_fSampleRate : kMaxSpecifiedFreq;
  m_midiEvent = ZuZevedUvuVoiceEvent(in_midiEvent);
  m_pSourceCtx = in_pSourceCtx;
  InitNoise(in_params.eNoiseType);
  const float* blocks[DSP::SIMD::MonoDecimator4::kStages];
  for (ZuUInt32 j = 0; j < DSP::SIMD::MonoDecimator4::kStages; ++j) {
    m_bqFilters[j].ComputeCoefs(DSP::FilterType_LowPass, m_fOversampledRate, 0.375f * in_fSampleRate, 0.0f, 1.0f);
    m_bqFilters[j].Reset();
    blocks[j] = m_bqFilters[j].m_coefs.m_pCoefs;
  }
  m_decimator.SetStages(blocks);
  Reset(in_params);
}

void CZuZevedUvuDsp::InitNoise(ZuZevedUvuNoiseType in_eType) {
  m_noiseColor = in_eType;
  ZU::IZuGlobalPluginContext* pGlobal = m_pSourceCtx ? m_pSourceCtx->GlobalContext() : nullptr;
  const ZuUInt32 uSeed = pGlobal ? pGlobal->Random() : m_uFallbackSeed++;
  m_noiseGen.Init((DSP::CZuColoredNoise::ZuNoiseColor)in_eType, m_fSampleRate, uSeed);
}

void CZuZevedUvuDsp::Reset(const ZuZevedUvuParams& in_params) {
  m_procOsc1.fPhase = 0.0f;
  m_procOsc2.fPhase = 0.0f;
  m_procOsc1.transRamp.Jump(Ratio(in_params.iOsc1Transpose));
  m_procOsc1.levelRamp.Jump(Level(in_params.fOsc1Level));
  m_procOsc1.pwmRamp.Jump(Percent(in_params.fOsc1Pwm));
  m_procOsc2.transRamp.Jump(Ratio(in_params.iOsc2Transpose));
  m_procOsc2.levelRamp.Jump(Level(in_params.fOsc2Level));
  m_procOsc2.pwmRamp.Jump(Percent(in_params.fOsc2Pwm));
  m_levelRampNoise.Jump(Level(in_params.fNoiseLevel));
  m_levelRampOutput.Jump(Level(in_params.fOutputLevel));
  m_fmAmountRamp.Jump(Percent(in_params.fFmAmount));
  for (DSP::BiquadFilterMonoSIMD& f : m_bqFilters) f.Reset();
}

ZuReal32 CZuZevedUvuDsp::BaseFrequency(const ZuZevedUvuParams& in_params) const {
  ZuReal32 f;
  if (in_params.eFreqMode == ZuZevedUvuFrequencyMode_Specify) {
    f = ZU::ZuPluginClamp(in_params.fBaseFreq, kMinFreq, kMaxSpecifiedFreq);
  } else if (in_params.eFreqMode == ZuZevedUvuFrequencyMode_MidiNote) {
    f = exp2f((ZuReal32)m_midiEvent.NoteOnOff.byNote * 0.083333336f - 5.75f) * 440.0f;
    if (!(f >= kMinFreq)) f = kMinFreq;
  } else {
    f = kMinFreq;
  }
  return f >= m_fOscMaxFreq ? m_fOscMaxFreq - 1.0f : f;
}

void CZuZevedUvuDsp::SetOsc(ZuZevedUvuOscProc& io_osc, const ZuZevedUvuParams& in_params, ZuUInt32 in_uCount) {
  const bool bFirst = io_osc.eOsc == ZuZevedUvuOsc1;
  const ZuZevedUvuWaveType eType = bFirst ? in_params.eOsc1Waveform : in_params.eOsc2Waveform;
  const bool bInvert = bFirst ? in_params.bOsc1Invert : in_params.bOsc2Invert;
  io_osc.eWavType = eType;
  // The sawtooth table falls: the rising form is played unless inversion is asked for.
  io_osc.bInvert = eType == ZuZevedUvuWaveType_Sawtooth ? !bInvert : bInvert;
  if (const ZuReal32* pTable = TableOf(eType)) io_osc.pWavTable = pTable;
  io_osc.transRamp.SetTarget(Ratio(bFirst ? in_params.iOsc1Transpose : in_params.iOsc2Transpose), in_uCount);
  io_osc.levelRamp.SetTarget(Level(bFirst ? in_params.fOsc1Level : in_params.fOsc2Level), in_uCount);
  io_osc.pwmRamp.SetTarget(Percent(bFirst ? in_params.fOsc1Pwm : in_params.fOsc2Pwm), in_uCount);
}

void CZuZevedUvuDsp::Prepare(const ZuZevedUvuParams& in_params, ZuUInt32 in_uFrames) {
  m_fBaseFreq = BaseFrequency(in_params);
  m_bMixingMode = in_params.eOpMode == ZuZevedUvuOperationMode_Mix;
  const ZuUInt32 uOscCount = m_bOverSampling ? 4 * in_uFrames : in_uFrames;
  SetOsc(m_procOsc1, in_params, uOscCount);
  SetOsc(m_procOsc2, in_params, uOscCount);
  m_fmAmountRamp.SetTarget(Percent(in_params.fFmAmount), uOscCount);
  m_levelRampNoise.SetTarget(Level(in_params.fNoiseLevel), in_uFrames);
  m_levelRampOutput.SetTarget(Level(in_params.fOutputLevel), in_uFrames);
  if (in_params.eNoiseType != m_noiseColor) InitNoise(in_params.eNoiseType);
}

void CZuZevedUvuDsp::CompleteRamps() {
  for (ZuZevedUvuOscProc* o : {&m_procOsc1, &m_procOsc2}) {
    o->transRamp.Complete();
    o->levelRamp.Complete();
    o->pwmRamp.Complete();
  }
  m_levelRampNoise.Complete();
  m_levelRampOutput.Complete();
  m_fmAmountRamp.Complete();
}

namespace {
namespace S = ZuSimd;

// Frac of four lanes.
inline S::V4F32 Frac4(const S::V4F32& in_x) {
  const S::V4F32 one = S::Set(1.0f), zero = S::Set(0.0f);
  S::V4F32 k = S::I32ToF32(S::TruncToI32(in_x));
  k = S::Sub(k, S::Select(S::CmpLt(in_x, k), one, zero));
  const S::V4F32 r = S::Sub(in_x, k);
  return S::Select(S::CmpLt(r, one), r, zero);
}
inline S::V4F32 Lanes(ZuUInt32 in_i) {
  const ZuReal32 f = (ZuReal32)(ZuInt32)(in_i + 1);
  return S::Set4(f, f + 1.0f, f + 2.0f, f + 3.0f);
}
// Lanes(0), Lanes(4), ... of a loop over whole groups, counted in the vector (the values are whole
// numbers far below 2^24: the same as converting each group's index).
struct LaneCount {
  S::V4F32 l = Lanes(0);
  S::V4F32 Next() {
    const S::V4F32 r = l;
    l = S::Add(l, S::Set(4.0f));
    return r;
  }
};
inline S::V4F32 Ramp4(const CZuZevedUvuDsp::ValueRamp& in_r, const S::V4F32& in_lanes) {
  return S::Add(S::Set(in_r.m_fCurrent), S::Mul(in_lanes, S::Set(in_r.m_fStep)));
}
}  // namespace

namespace {
// The fraction of a phase known to lie in [0, 2) (the same bits as Frac4 there), or any phase: by
// its whole part (no copies of the constant), or with a comparison (a shorter wait, for the phase
// carried from group to group).
template <bool FAST>
inline S::V4F32 Wrap4(const S::V4F32& in_x) {
  if (!FAST) return Frac4(in_x);
  return S::Sub(in_x, S::I32ToF32(S::TruncToI32(in_x)));
}
template <bool FAST>
inline S::V4F32 WrapCarried4(const S::V4F32& in_x) {
  if (!FAST) return Frac4(in_x);
  const S::V4F32 one = S::Set(1.0f);
  return S::Sub(in_x, S::CastI32ToF32(S::AndI(S::CmpGe(in_x, one), S::CastF32ToI32(one))));
}
// Each lane's offset from a group's phase: the frequencies of the lanes before it, summed in order as
// one after the other would, in cycles (out_all: all four, in every lane).
inline S::V4F32 PhaseOffsets(const S::V4F32& in_f, const S::V4F32& in_inv, S::V4F32& out_all) {
  S::V4F32 c = S::Add(in_f, S::ShiftUp1(in_f));
  c = S::Add(in_f, S::ShiftUp1(c));
  c = S::Add(in_f, S::ShiftUp1(c));  // f0, f0 + f1, (f0 + f1) + f2, ((f0 + f1) + f2) + f3
  const S::V4F32 o = S::Mul(c, in_inv);
  out_all = S::DupLast(o);
  return S::ShiftUp1(o);
}
// A group's four phases from the group's phase io_p (in every lane, never -0, so that p + 0 is p)
// and the offsets; io_p becomes the next group's phase.
template <bool FAST>
inline S::V4F32 GroupPhases(S::V4F32& io_p, const S::V4F32& in_offsets, const S::V4F32& in_all) {
  const S::V4F32 q = S::Add(io_p, in_offsets);
  io_p = WrapCarried4<FAST>(S::Add(io_p, in_all));
  return Wrap4<FAST>(q);
}
// Pulse-width warping of a phase with the width's fraction in_fD.
inline ZuReal32 Pwm(ZuReal32 in_q, ZuReal32 in_fD) {
  const ZuReal32 r = in_q < in_fD ? 0.5f * in_q / in_fD : 0.5f + 0.5f * (in_q - in_fD) / (1.0f - in_fD);
  return r >= 1.0f ? 0.0f : r;
}
inline S::V4F32 Pwm4(const S::V4F32& in_q, const CZuZevedUvuDsp::ValueRamp& in_pwm, ZuUInt32 in_i) {
  alignas(16) ZuReal32 w[4];
  S::Store(w, in_q);
  for (ZuUInt32 l = 0; l < 4; ++l) w[l] = Pwm(w[l], in_pwm.At(in_i + l) * 0.01f);
  return S::Load(w);
}
// Table value at four phases in [0, 1) from the interleaved entries and slopes.
inline S::V4F32 Lookup4(const ZuReal32* in_pPairs, const S::V4F32& in_q) {
  const S::V4F32 x = S::Mul(in_q, S::Set((ZuReal32)DSP::ZuWaveTables::kWaveTableSize));
  const S::V4I32 k = S::TruncToI32(x);
  const S::V4F32 t = S::Sub(x, S::I32ToF32(k));
  // The masked entries as unsigned offsets, so that the addresses need no sign extension.
  const S::V4I32 m = S::AndI(k, S::SetI((ZuInt32)kTableMask));
  const ZuUIntPtr m0 = (ZuUInt32)S::LaneI(m, 0), m1 = (ZuUInt32)S::LaneI(m, 1), m2 = (ZuUInt32)S::LaneI(m, 2),
                  m3 = (ZuUInt32)S::LaneI(m, 3);
  S::V4F32 a, d;
  S::Unzip(S::LoadHalves(in_pPairs + 2 * m0, in_pPairs + 2 * m1), S::LoadHalves(in_pPairs + 2 * m2, in_pPairs + 2 * m3),
           a, d);
  return S::Add(a, S::Mul(t, d));
}
inline ZuReal32 Lookup(const ZuReal32* in_pPairs, ZuReal32 in_q) {
  const ZuReal32 x = in_q * (ZuReal32)DSP::ZuWaveTables::kWaveTableSize;
  const ZuInt32 k = (ZuInt32)x;
  const ZuReal32 t = x - (ZuReal32)k;
  const ZuReal32* e = in_pPairs + 2 * (k & kTableMask);
  return e[0] + t * e[1];
}
// Whether every phase of a group stays below 2 before its wrap: the frequencies (linear over the
// buffer, so largest at an end) positive and four of them well under one cycle.
bool PhasesBelowTwo(const CZuZevedUvuDsp::ValueRamp& in_trans, ZuReal32 in_fBase, ZuReal32 in_fInvRate,
                    ZuUInt32 in_uCount) {
  const ZuReal32 a = in_fBase * in_trans.At(0), b = in_fBase * in_trans.At(in_uCount - 1);
  return a > 0.0f && b > 0.0f && 4.0f * (a > b ? a : b) * in_fInvRate < 0.45f;
}
}  // namespace

template <bool FM, bool FAST, bool STEADY>
void CZuZevedUvuDsp::RunOscs(ZuReal32* out_pMix, ZuUInt32 in_uCount) {
  // Oscillator 2 modulates oscillator 1; the two are mixed or multiplied, a group of four at a time.
  ZuZevedUvuOscProc& o1 = m_procOsc1;
  ZuZevedUvuOscProc& o2 = m_procOsc2;
  // Entry k, then entry k + 1 less entry k as the reader would take it.
  const ZuReal32* P1 = DSP::ZuWaveTables::PairsOf(o1.pWavTable);
  const ZuReal32* P2 = DSP::ZuWaveTables::PairsOf(o2.pWavTable);
  const ZuReal32 fSign1 = o1.bInvert ? -1.0f : 1.0f, fSign2 = o2.bInvert ? -1.0f : 1.0f;
  const ZuReal32 fInvRate = m_fInvOversampledRate;
  const ZuReal32 fBase = m_fBaseFreq;
  const ValueRamp t1 = o1.transRamp, t2 = o2.transRamp, w1 = o1.pwmRamp, w2 = o2.pwmRamp, fm = m_fmAmountRamp;
  const ValueRamp L1 = o1.levelRamp, L2 = o2.levelRamp;
  const bool bPwm1 = w1.m_fCurrent != 50.0f || w1.m_fTarget != 50.0f;
  const bool bPwm2 = w2.m_fCurrent != 50.0f || w2.m_fTarget != 50.0f;
  const bool bMix = m_bMixingMode;
  const ZuUInt32 uWhole = in_uCount & ~3u;
  const S::V4F32 vInv = S::Set(fInvRate), vBase = S::Set(fBase), v02 = S::Set(0.2f), v20k = S::Set(20000.0f);
  const S::V4F32 vSign1 = S::Set(fSign1), vSign2 = S::Set(fSign2);
  S::V4F32 p1 = S::Set(o1.fPhase), p2 = S::Set(o2.fPhase);
  LaneCount lanes;
  // Blocks of groups in two passes, each one's groups independent of each other but for the phase
  // sums: oscillator 2 and oscillator 1's phases first, then the modulation, oscillator 1 and the
  // combination (one pass of both waits too long on each group's chain of lookups).
  // Steady values (no glide in this buffer) give every group the same frequencies, offsets,
  // modulation depth and levels: the same values once.
  const S::V4F32 l0 = Lanes(0);
  const S::V4F32 kF1 = S::Mul(vBase, Ramp4(t1, l0)), kF2 = S::Mul(vBase, Ramp4(t2, l0));
  S::V4F32 kAll1, kAll2;
  const S::V4F32 kOffsets1 = PhaseOffsets(kF1, vInv, kAll1), kOffsets2 = PhaseOffsets(kF2, vInv, kAll2);
  // The signs (exact, and exact through a product) go with oscillator 2's modulation depth and the
  // levels.
  const S::V4F32 kMod = S::Mul(vSign2, S::Mul(S::Mul(Ramp4(fm, l0), v02), S::Mul(S::Sub(v20k, kF1), vInv)));
  const S::V4F32 kL1 = Ramp4(L1, l0), kL2 = Ramp4(L2, l0);
  const S::V4F32 kSignedL1 = S::Mul(vSign1, kL1), kSignedL2 = S::Mul(vSign2, kL2);
  const S::V4F32 kSignedL12 = S::Mul(S::Mul(vSign1, vSign2), S::Mul(kL1, kL2));
  const ZuUInt32 kBlock = 64;
  alignas(16) ZuReal32 q1s[kBlock], mods[kBlock], v2s[kBlock];
  for (ZuUInt32 uStart = 0; uStart < uWhole; uStart += kBlock) {
    const ZuUInt32 uEnd = uWhole - uStart < kBlock ? uWhole : uStart + kBlock;
    LaneCount blockLanes = lanes;
    for (ZuUInt32 i = uStart; i < uEnd; i += 4) {
      if (STEADY) {
        S::Store(v2s + (i - uStart), GroupPhases<FAST>(p2, kOffsets2, kAll2));
        S::Store(q1s + (i - uStart), GroupPhases<FAST>(p1, kOffsets1, kAll1));
        continue;
      }
      const S::V4F32 l = lanes.Next();
      S::V4F32 all;
      const S::V4F32 f2 = S::Mul(vBase, Ramp4(t2, l));
      const S::V4F32 o2 = PhaseOffsets(f2, vInv, all);
      S::Store(v2s + (i - uStart), GroupPhases<FAST>(p2, o2, all));
      const S::V4F32 f1 = S::Mul(vBase, Ramp4(t1, l));
      const S::V4F32 o1 = PhaseOffsets(f1, vInv, all);
      S::Store(q1s + (i - uStart), GroupPhases<FAST>(p1, o1, all));
      if (FM) S::Store(mods + (i - uStart), S::Mul(S::Mul(Ramp4(fm, l), v02), S::Mul(S::Sub(v20k, f1), vInv)));
    }
    for (ZuUInt32 i = uStart; i < uEnd; i += 4) {
      S::V4F32 q2 = S::Load(v2s + (i - uStart));
      if (bPwm2) q2 = Pwm4(q2, w2, i);
      S::Store(v2s + (i - uStart), STEADY ? Lookup4(P2, q2) : S::Mul(vSign2, Lookup4(P2, q2)));
    }
    for (ZuUInt32 i = uStart; i < uEnd; i += 4) {
      const S::V4F32 v2 = S::Load(v2s + (i - uStart));
      S::V4F32 q1 = S::Load(q1s + (i - uStart));
      if (FM) q1 = Frac4(S::Add(q1, S::Mul(STEADY ? kMod : S::Load(mods + (i - uStart)), v2)));
      if (bPwm1) q1 = Pwm4(q1, w1, i);
      if (STEADY) {
        // Unsigned oscillator values here.
        const S::V4F32 u1 = Lookup4(P1, q1);
        S::Store(out_pMix + i, bMix ? S::Add(S::Mul(u1, kSignedL1), S::Mul(v2, kSignedL2))
                                    : S::Mul(S::Mul(kSignedL12, u1), v2));
        continue;
      }
      const S::V4F32 v1 = S::Mul(vSign1, Lookup4(P1, q1));
      const S::V4F32 l = blockLanes.Next();
      S::Store(out_pMix + i, bMix ? S::Add(S::Mul(v1, Ramp4(L1, l)), S::Mul(v2, Ramp4(L2, l)))
                                  : S::Mul(S::Mul(S::Mul(Ramp4(L1, l), Ramp4(L2, l)), v1), v2));
    }
  }
  ZuReal32 ph1 = S::Lane(p1, 0), ph2 = S::Lane(p2, 0);
  if (uWhole < in_uCount) {
    ZuReal32 s1 = 0.0f, s2 = 0.0f;
    for (ZuUInt32 i = uWhole; i < in_uCount; ++i) {
      const ZuReal32 f2 = fBase * t2.At(i);
      ZuReal32 q2 = Frac(ph2 + s2 * fInvRate);
      s2 += f2;
      if (bPwm2) q2 = Pwm(q2, w2.At(i) * 0.01f);
      const ZuReal32 v2 = fSign2 * Lookup(P2, q2);
      const ZuReal32 f1 = fBase * t1.At(i);
      ZuReal32 q1 = Frac(ph1 + s1 * fInvRate);
      s1 += f1;
      if (FM) q1 = Frac(q1 + ((fm.At(i) * 0.2f) * ((20000.0f - f1) * fInvRate)) * v2);
      if (bPwm1) q1 = Pwm(q1, w1.At(i) * 0.01f);
      const ZuReal32 v1 = fSign1 * Lookup(P1, q1);
      out_pMix[i] = bMix ? v1 * L1.At(i) + v2 * L2.At(i) : (L1.At(i) * L2.At(i)) * v1 * v2;
    }
    ph1 = Frac(ph1 + s1 * fInvRate);
    ph2 = Frac(ph2 + s2 * fInvRate);
  }
  o1.fPhase = ph1;
  o2.fPhase = ph2;
}

bool CZuZevedUvuDsp::Process(const ZuZevedUvuParams& in_params, ZuReal32* out_pOut, ZuUInt32 in_uFrames,
                             ZuReal32* io_pScratch) {
  Prepare(in_params, in_uFrames);
  if (!m_procOsc1.pWavTable || !m_procOsc2.pWavTable) {
    CompleteRamps();
    return false;
  }
  const ZuUInt32 n = m_bOverSampling ? 4 * in_uFrames : in_uFrames;
  // Oversampled, the oscillators' plane and then the noise's; plain, they go straight to the output.
  ZuReal32* pMix = m_bOverSampling ? io_pScratch : out_pOut;
  ZuReal32* pNoise = m_bOverSampling ? io_pScratch + ((n + 3u) & ~3u) : io_pScratch;
  const bool bFm = m_fmAmountRamp.m_fCurrent != 0.0f || m_fmAmountRamp.m_fTarget != 0.0f;
  const bool bFast = PhasesBelowTwo(m_procOsc1.transRamp, m_fBaseFreq, m_fInvOversampledRate, n) &&
                     PhasesBelowTwo(m_procOsc2.transRamp, m_fBaseFreq, m_fInvOversampledRate, n);
  const bool bSteady = m_procOsc1.transRamp.m_fStep == 0.0f && m_procOsc2.transRamp.m_fStep == 0.0f &&
                       m_procOsc1.levelRamp.m_fStep == 0.0f && m_procOsc2.levelRamp.m_fStep == 0.0f &&
                       m_fmAmountRamp.m_fStep == 0.0f;
  typedef void (CZuZevedUvuDsp::*RunFn)(ZuReal32*, ZuUInt32);
  static const RunFn kRuns[8] = {&CZuZevedUvuDsp::RunOscs<false, false, false>, &CZuZevedUvuDsp::RunOscs<false, false, true>,
                                 &CZuZevedUvuDsp::RunOscs<false, true, false>,  &CZuZevedUvuDsp::RunOscs<false, true, true>,
                                 &CZuZevedUvuDsp::RunOscs<true, false, false>,  &CZuZevedUvuDsp::RunOscs<true, false, true>,
                                 &CZuZevedUvuDsp::RunOscs<true, true, false>,   &CZuZevedUvuDsp::RunOscs<true, true, true>};
  (this->*kRuns[(bFm ? 4 : 0) + (bFast ? 2 : 0) + (bSteady ? 1 : 0)])(pMix, n);
  if (m_bOverSampling) {
    // Filtered sample 4 k + 3 of each group (n is 4 N here).
    float* states[DSP::SIMD::MonoDecimator4::kStages];
    for (ZuUInt32 j = 0; j < DSP::SIMD::MonoDecimator4::kStages; ++j) states[j] = m_bqFilters[j].m_memories.m_memories;
    m_decimator.Process(states, pMix, out_pOut, in_uFrames);
  }
  const ValueRamp Ln = m_levelRampNoise, Lo = m_levelRampOutput;
  if (Ln.m_fCurrent > kNoiseThreshold || Ln.m_fStep > kNoiseThreshold) {
    m_noiseGen.GenerateBuffer(pNoise, in_uFrames);
    ZuUInt32 i = 0;
    LaneCount outLanes;
    for (; i + 4 <= in_uFrames; i += 4) {
      const S::V4F32 l = outLanes.Next();
      S::Store(out_pOut + i,
               S::Mul(S::Add(S::Mul(S::Load(pNoise + i), Ramp4(Ln, l)), S::Load(out_pOut + i)), Ramp4(Lo, l)));
    }
    for (; i < in_uFrames; ++i) out_pOut[i] = (pNoise[i] * Ln.At(i) + out_pOut[i]) * Lo.At(i);
  } else {
    ZuUInt32 i = 0;
    LaneCount outLanes;
    for (; i + 4 <= in_uFrames; i += 4) S::Store(out_pOut + i, S::Mul(S::Load(out_pOut + i), Ramp4(Lo, outLanes.Next())));
    for (; i < in_uFrames; ++i) out_pOut[i] *= Lo.At(i);
  }
  CompleteRamps();
  return true;
}
