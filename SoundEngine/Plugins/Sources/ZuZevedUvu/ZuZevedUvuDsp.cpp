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

template <bool FM, bool PWM>
void CZuZevedUvuDsp::RunOsc(ZuZevedUvuOscProc& io_osc, ZuReal32* out_pValues, const ZuReal32* in_pMod,
                            ZuUInt32 in_uCount, ZuReal32* io_pFreqs, ZuReal32* io_pPhases) {
  // Entry k, then entry k + 1 less entry k as the reader would take it.
  const ZuReal32* P = DSP::ZuWaveTables::PairsOf(io_osc.pWavTable);
  const ZuReal32 fSign = io_osc.bInvert ? -1.0f : 1.0f;
  const ZuReal32 fInvRate = m_fInvOversampledRate;
  const ZuReal32 fBase = m_fBaseFreq;
  const ValueRamp trans = io_osc.transRamp, pwm = io_osc.pwmRamp, fm = m_fmAmountRamp;
  const ZuUInt32 uWhole = in_uCount & ~3u;
  const S::V4F32 vInv = S::Set(fInvRate), vBase = S::Set(fBase);
  LaneCount freqLanes;
  for (ZuUInt32 i = 0; i < uWhole; i += 4) S::Store(io_pFreqs + i, S::Mul(vBase, Ramp4(trans, freqLanes.Next())));
  for (ZuUInt32 i = uWhole; i < in_uCount; ++i) io_pFreqs[i] = fBase * trans.At(i);
  // Four lanes at a time from the group's phase, each advanced by the frequencies of the lanes before
  // it; the next group starts at the group's phase plus all four. Only that sum waits on the last.
  ZuReal32 p = io_osc.fPhase;
  for (ZuUInt32 i = 0; i < uWhole; i += 4) {
    const ZuReal32* f = io_pFreqs + i;
    const ZuReal32 s1 = f[0], s2 = s1 + f[1], s3 = s2 + f[2], s4 = s3 + f[3];
    S::Store(io_pPhases + i, Frac4(S::Add(S::Set(p), S::Mul(S::Set4(0.0f, s1, s2, s3), vInv))));
    p = Frac(p + s4 * fInvRate);
  }
  if (uWhole < in_uCount) {
    ZuReal32 s = 0.0f;
    for (ZuUInt32 i = uWhole; i < in_uCount; ++i) {
      io_pPhases[i] = Frac(p + s * fInvRate);
      s += io_pFreqs[i];
    }
    p = Frac(p + s * fInvRate);
  }
  io_osc.fPhase = p;
  const S::V4F32 v02 = S::Set(0.2f), v20k = S::Set(20000.0f), vSize = S::Set((ZuReal32)DSP::ZuWaveTables::kWaveTableSize);
  const S::V4F32 vSign = S::Set(fSign);
  LaneCount fmLanes;
  for (ZuUInt32 i = 0; i < uWhole; i += 4) {
    S::V4F32 q = S::Load(io_pPhases + i);
    if (FM) {
      const S::V4F32 a = S::Mul(Ramp4(fm, fmLanes.Next()), v02);
      const S::V4F32 span = S::Mul(S::Sub(v20k, S::Load(io_pFreqs + i)), vInv);
      q = Frac4(S::Add(q, S::Mul(S::Mul(a, span), S::Load(in_pMod + i))));
    }
    if (PWM) {
      alignas(16) ZuReal32 w[4];
      S::Store(w, q);
      for (ZuUInt32 l = 0; l < 4; ++l) {
        const ZuReal32 d = pwm.At(i + l) * 0.01f;
        ZuReal32 r = w[l] < d ? 0.5f * w[l] / d : 0.5f + 0.5f * (w[l] - d) / (1.0f - d);
        w[l] = r >= 1.0f ? 0.0f : r;
      }
      q = S::Load(w);
    }
    const S::V4F32 x = S::Mul(q, vSize);
    const S::V4I32 k = S::TruncToI32(x);
    const S::V4F32 t = S::Sub(x, S::I32ToF32(k));
    const ZuInt32 k0 = S::LaneI(k, 0), k1 = S::LaneI(k, 1), k2 = S::LaneI(k, 2), k3 = S::LaneI(k, 3);
    const ZuInt32 m0 = k0 & kTableMask, m1 = k1 & kTableMask, m2 = k2 & kTableMask, m3 = k3 & kTableMask;
    S::V4F32 a, d;
    S::Unzip(S::LoadHalves(P + 2 * m0, P + 2 * m1), S::LoadHalves(P + 2 * m2, P + 2 * m3), a, d);
    S::Store(out_pValues + i, S::Mul(vSign, S::Add(a, S::Mul(t, d))));
  }
  for (ZuUInt32 i = uWhole; i < in_uCount; ++i) {
    ZuReal32 q = io_pPhases[i];
    if (FM) q = Frac(q + ((fm.At(i) * 0.2f) * ((20000.0f - io_pFreqs[i]) * fInvRate)) * in_pMod[i]);
    if (PWM) {
      const ZuReal32 d = pwm.At(i) * 0.01f;
      q = q < d ? 0.5f * q / d : 0.5f + 0.5f * (q - d) / (1.0f - d);
      if (q >= 1.0f) q = 0.0f;
    }
    const ZuReal32 x = q * (ZuReal32)DSP::ZuWaveTables::kWaveTableSize;
    const ZuInt32 k = (ZuInt32)x;
    const ZuReal32 t = x - (ZuReal32)k;
    const ZuReal32* e = P + 2 * (k & kTableMask);
    out_pValues[i] = fSign * (e[0] + t * e[1]);
  }
}

void CZuZevedUvuDsp::RunOsc2(ZuReal32* out_pValues, ZuUInt32 in_uCount, ZuReal32* io_pWork) {
  ZuReal32* pPhases = io_pWork + ((in_uCount + 3u) & ~3u);
  const ValueRamp& w = m_procOsc2.pwmRamp;
  if (w.m_fCurrent != 50.0f || w.m_fTarget != 50.0f)
    RunOsc<false, true>(m_procOsc2, out_pValues, nullptr, in_uCount, io_pWork, pPhases);
  else
    RunOsc<false, false>(m_procOsc2, out_pValues, nullptr, in_uCount, io_pWork, pPhases);
}

void CZuZevedUvuDsp::RunOsc1(ZuReal32* out_pValues, const ZuReal32* in_pMod, ZuUInt32 in_uCount,
                             ZuReal32* io_pWork) {
  ZuReal32* pFreqs = io_pWork;
  ZuReal32* pPhases = io_pWork + ((in_uCount + 3u) & ~3u);
  const ValueRamp& w = m_procOsc1.pwmRamp;
  const bool bPwm = w.m_fCurrent != 50.0f || w.m_fTarget != 50.0f;
  const bool bFm = m_fmAmountRamp.m_fCurrent != 0.0f || m_fmAmountRamp.m_fTarget != 0.0f;
  if (bFm && bPwm) RunOsc<true, true>(m_procOsc1, out_pValues, in_pMod, in_uCount, pFreqs, pPhases);
  else if (bFm) RunOsc<true, false>(m_procOsc1, out_pValues, in_pMod, in_uCount, pFreqs, pPhases);
  else if (bPwm) RunOsc<false, true>(m_procOsc1, out_pValues, in_pMod, in_uCount, pFreqs, pPhases);
  else RunOsc<false, false>(m_procOsc1, out_pValues, in_pMod, in_uCount, pFreqs, pPhases);
}

bool CZuZevedUvuDsp::Process(const ZuZevedUvuParams& in_params, ZuReal32* out_pOut, ZuUInt32 in_uFrames,
                             ZuReal32* io_pScratch) {
  Prepare(in_params, in_uFrames);
  if (!m_procOsc1.pWavTable || !m_procOsc2.pWavTable) {
    CompleteRamps();
    return false;
  }
  const ZuUInt32 n = m_bOverSampling ? 4 * in_uFrames : in_uFrames;
  const ZuUInt32 uPlane = (n + 3u) & ~3u;
  ZuReal32* pOsc2 = io_pScratch;
  ZuReal32* pOsc1 = io_pScratch + uPlane;
  ZuReal32* pWork = io_pScratch + 2 * uPlane;  // frequencies and phases
  RunOsc2(pOsc2, n, pWork);
  RunOsc1(pOsc1, pOsc2, n, pWork);
  // The combined signal replaces oscillator 2's values.
  const ValueRamp L1 = m_procOsc1.levelRamp, L2 = m_procOsc2.levelRamp;
  const ZuUInt32 uWhole = n & ~3u;
  LaneCount lanes;
  if (m_bMixingMode) {
    for (ZuUInt32 i = 0; i < uWhole; i += 4) {
      const S::V4F32 l = lanes.Next();
      S::Store(pOsc2 + i, S::Add(S::Mul(S::Load(pOsc1 + i), Ramp4(L1, l)), S::Mul(S::Load(pOsc2 + i), Ramp4(L2, l))));
    }
    for (ZuUInt32 i = uWhole; i < n; ++i) pOsc2[i] = pOsc1[i] * L1.At(i) + pOsc2[i] * L2.At(i);
  } else {
    for (ZuUInt32 i = 0; i < uWhole; i += 4) {
      const S::V4F32 l = lanes.Next();
      S::Store(pOsc2 + i, S::Mul(S::Mul(S::Mul(Ramp4(L1, l), Ramp4(L2, l)), S::Load(pOsc1 + i)), S::Load(pOsc2 + i)));
    }
    for (ZuUInt32 i = uWhole; i < n; ++i) pOsc2[i] = (L1.At(i) * L2.At(i)) * pOsc1[i] * pOsc2[i];
  }
  if (m_bOverSampling) {
    // Filtered sample 4 k + 3 of each group (n is 4 N here).
    float* states[DSP::SIMD::MonoDecimator4::kStages];
    for (ZuUInt32 j = 0; j < DSP::SIMD::MonoDecimator4::kStages; ++j) states[j] = m_bqFilters[j].m_memories.m_memories;
    m_decimator.Process(states, pOsc2, out_pOut, in_uFrames);
  } else {
    memcpy(out_pOut, pOsc2, in_uFrames * sizeof(ZuReal32));
  }
  const ValueRamp Ln = m_levelRampNoise, Lo = m_levelRampOutput;
  if (Ln.m_fCurrent > kNoiseThreshold || Ln.m_fStep > kNoiseThreshold) {
    ZuReal32* pNoise = pOsc1;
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
