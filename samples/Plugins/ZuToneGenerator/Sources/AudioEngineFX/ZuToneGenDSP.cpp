// The Tone generator's sample loops: one routine per generator type and sweep, so the loop itself
// has no branch on either.
#include <math.h>

#include "SoundEngine/Plugins/Common/ZuCountTrailingZeros.h"
#include "SoundEngine/Plugins/Common/ZuWaveTables.h"
#include "ZU/SoundEngine/Common/ZuSimd.h"
#include "samples/Plugins/ZuToneGenerator/Sources/AudioEngineFX/ZuToneGen.h"

namespace {
enum { kNoSweep = 0, kLinSweep = 1, kLogSweep = 2 };
const ZuUInt32 kTableMask = DSP::ZuWaveTables::kWaveTableSize - 1;

inline ZuUInt32 NextSeed(ZuUInt32 in_uSeed) { return in_uSeed * 196314165u + 907633515u; }
inline ZuReal32 SeedToUnit(ZuUInt32 in_uSeed) { return (ZuReal32)(ZuInt32)in_uSeed * 4.656612873e-10f; }  // 2^-31

// The table position in fixed point: 9 bits of index over 55 of fraction. Every single-precision
// increment (at least 2^-31 of an entry: the frequency is at least 0.001 Hz) is exact in that form, so
// the position after any number of values is their exact sum.
const ZuUInt32 kFracBits = 55;
const ZuUInt64 kFracMask = ((ZuUInt64)1 << kFracBits) - 1u;
const double kFracOne = 36028797018963968.0;  // 2^55
inline ZuUInt64 PositionStep(ZuReal32 in_fInc) { return (ZuUInt64)((double)in_fInc * kFracOne); }
// The table between the two entries about a position, its fraction read to 23 bits (the precision
// of a fraction in [0.5, 1) in single); the slope is the table's own next entry less this one.
inline ZuUInt32 TableIndex(ZuUInt64 in_uPos) { return (ZuUInt32)(in_uPos >> kFracBits) & kTableMask; }
inline ZuUInt32 FractionBits(ZuUInt64 in_uPos) { return (ZuUInt32)(in_uPos >> (kFracBits - 23)) & 0x7FFFFFu; }
inline ZuReal32 ReadTable(const ZuReal32* in_pPairs, ZuUInt64 in_uPos) {
  const ZuReal32* p = in_pPairs + 2 * TableIndex(in_uPos);
  return p[0] + (ZuReal32)FractionBits(in_uPos) * (1.0f / 8388608.0f) * p[1];
}
// ReadTable at four positions, the same bits: each entry and slope in one load, split in lanes.
inline void ReadTable4(const ZuReal32* in_pPairs, ZuUInt64 in_u0, ZuUInt64 in_u1, ZuUInt64 in_u2, ZuUInt64 in_u3,
                       ZuReal32* out_p) {
  using namespace ZuSimd;
  const V4F32 a = LoadHalves(in_pPairs + 2 * TableIndex(in_u0), in_pPairs + 2 * TableIndex(in_u1));
  const V4F32 b = LoadHalves(in_pPairs + 2 * TableIndex(in_u2), in_pPairs + 2 * TableIndex(in_u3));
  V4F32 t, d;
  Unzip(a, b, t, d);
  // FractionBits of each: the fraction's top 23 bits are the low bits of the high word.
  static_assert(kFracBits - 23 == 32, "the fraction's bits read are the position's high word");
  const V4I32 f = AndI(HighWords4(in_u0, in_u1, in_u2, in_u3), SetI(0x7FFFFF));
  Store(out_p, Add(t, Mul(Mul(I32ToF32(f), Set(1.0f / 8388608.0f)), d)));
}
}  // namespace

CZuToneGen::PerformDSP CZuToneGen::SelectRoutine(const ZuToneGenStaticParams& in_params) {
  const int iSweep = !in_params.bFreqSweep ? kNoSweep : (in_params.eGenSweep == ZUTONEGENSWEEP_LOG ? kLogSweep : kLinSweep);
  switch (in_params.eGenType) {
    case ZUTONEGENTYPE_SINE:
      if (iSweep == kLinSweep) return &CZuToneGen::ProcessTable<kLinSweep, false>;
      if (iSweep == kLogSweep) return &CZuToneGen::ProcessTable<kLogSweep, false>;
      return &CZuToneGen::ProcessTable<kNoSweep, false>;
    case ZUTONEGENTYPE_TRIANGLE:
    case ZUTONEGENTYPE_SQUARE:
    case ZUTONEGENTYPE_SAWTOOTH:
      if (iSweep == kLinSweep) return &CZuToneGen::ProcessTable<kLinSweep, true>;
      if (iSweep == kLogSweep) return &CZuToneGen::ProcessTable<kLogSweep, true>;
      return &CZuToneGen::ProcessTable<kNoSweep, true>;
    case ZUTONEGENTYPE_WHITENOISE: return &CZuToneGen::ProcessWhiteNoise;
    default: return &CZuToneGen::ProcessPinkNoise;  // the parameters saturate the type to pink noise
  }
}

ZuReal32 CZuToneGen::LimitFrequency(ZuReal32 in_fFrequency) const {
  // NaN takes the lower bound.
  if (!(in_fFrequency >= 0.001f)) return 0.001f;
  if (in_fFrequency >= m_fOscMaxFreq) return m_fOscMaxFreq - 1.0f;
  return in_fFrequency;
}

// The per-sample envelope, level ramp and counts, copied into locals for the loop (the output
// pointer could alias the members, which would keep every step in memory) and written back after it.
struct CZuToneGen::GainRun {
  explicit GainRun(CZuToneGen& io_gen)
      : gen(io_gen),
        ramp(io_gen.m_GainRamp),
        uTotal(io_gen.m_uTotalOutSampCount),
        uIter(io_gen.m_uIterOutSampCount),
        uIterLen(io_gen.m_uIterNumSamples),
        uSegCount(io_gen.m_uEnvSegmentCount),
        uSeg(io_gen.m_uCurEnvSegment),
        fEnv(io_gen.m_fEnvCurGain),
        fEnvRestart((io_gen.m_staticParams.eGenMode == ZUTONEGENMODE_ENV || io_gen.m_iNumLoops == 1) ? 0.0f : 1.0f) {}
  ~GainRun() {
    gen.m_GainRamp = ramp;
    gen.m_uTotalOutSampCount = uTotal;
    gen.m_uIterOutSampCount = uIter;
    gen.m_uEnvSegmentCount = uSegCount;
    gen.m_uCurEnvSegment = (ZuUInt16)uSeg;
    gen.m_fEnvCurGain = fEnv;
  }
  // The envelope and level of the next output sample.
  ZuReal32 Step() {
    if (uSeg < 4 && uSegCount >= gen.m_uEnvSegmentDur[uSeg]) {
      ++uSeg;
      uSegCount = 0;
    }
    // Past the release (the iteration is shorter than the raised segments) the envelope holds.
    if (uSeg < 4) fEnv += gen.m_fEnvInc[uSeg];
    ++uSegCount;
    return ramp.Tick();
  }
  // The end of an output sample, and of an iteration.
  void End() {
    ++uTotal;
    if (++uIter >= uIterLen) {
      uIter = 0;
      uSeg = 0;
      uSegCount = 0;
      fEnv = fEnvRestart;
    }
  }

  // out[i] = envelope x v[i] x level for n samples: Step and End sample by sample where a segment,
  // the ramp or the iteration ends, and between those in spans of the same operations without the
  // tests.
  void Apply(const ZuReal32* in_pValues, ZuReal32* out_pSamples, ZuUInt32 in_uCount) {
    for (ZuUInt32 i = 0; i < in_uCount;) {
      ZuUInt64 uSpan = in_uCount - i;
      if (uSeg < 4) {
        const ZuUInt32 uDur = gen.m_uEnvSegmentDur[uSeg];
        uSpan = Least(uSpan, uDur > uSegCount ? uDur - uSegCount : 0);
      }
      const bool bRamp = ramp.IsRamping();
      if (bRamp) uSpan = Least(uSpan, ramp.m_uRampLength - ramp.m_uRampCount);
      uSpan = Least(uSpan, uIterLen > uIter + 1 ? uIterLen - uIter - 1 : 0);
      if (uSpan == 0) {
        const ZuReal32 fGain = Step();
        out_pSamples[i] = fEnv * in_pValues[i] * fGain;
        End();
        ++i;
        continue;
      }
      const ZuUInt32 n = (ZuUInt32)uSpan;
      // A held segment adds zero: to a non-zero envelope that changes no bit (zero itself would
      // turn -0 into +0), so the sum is left out.
      const bool bEnvMoves = uSeg < 4 && !(gen.m_fEnvInc[uSeg] == 0.0f && fEnv != 0.0f);
      if (bEnvMoves) {
        if (bRamp)
          Span<true, true>(in_pValues + i, out_pSamples + i, n);
        else
          Span<true, false>(in_pValues + i, out_pSamples + i, n);
      } else {
        if (bRamp)
          Span<false, true>(in_pValues + i, out_pSamples + i, n);
        else
          Span<false, false>(in_pValues + i, out_pSamples + i, n);
      }
      i += n;
    }
  }
  static ZuUInt64 Least(ZuUInt64 a, ZuUInt64 b) { return a < b ? a : b; }
  // n samples inside one segment, ramping or not throughout, the iteration going on after them.
  template <bool Env, bool Ramp>
  void Span(const ZuReal32* in_pValues, ZuReal32* out_pSamples, ZuUInt32 in_uCount) {
    using namespace ZuSimd;
    ZuReal32 e = fEnv, g = ramp.m_fCurrent;
    const ZuReal32 de = Env ? gen.m_fEnvInc[uSeg] : 0.0f, dg = ramp.m_fInc, gt = ramp.m_fTarget;
    // Four samples a step: the envelope's and the ramp's sums stay one after the other (the same
    // roundings), only the products run in lanes.
    ZuUInt32 i = 0;
    if (!Ramp && in_uCount >= 4) g = gt;
    const V4F32 vEnv = Set(e), vGain = Set(gt);
    for (; i + 4 <= in_uCount; i += 4) {
      V4F32 ve = vEnv, vg = vGain;
      if (Env) {
        const ZuReal32 e0 = e + de, e1 = e0 + de, e2 = e1 + de;
        e = e2 + de;
        ve = Set4(e0, e1, e2, e);
      }
      if (Ramp) {
        const ZuReal32 g0 = g + dg, g1 = g0 + dg, g2 = g1 + dg;
        g = g2 + dg;
        vg = Set4(g0, g1, g2, g);
      }
      Store(out_pSamples + i, Mul(Mul(ve, Load(in_pValues + i)), vg));
    }
    for (; i < in_uCount; ++i) {
      if (Env) e += de;
      g = Ramp ? g + dg : gt;
      out_pSamples[i] = e * in_pValues[i] * g;
    }
    fEnv = e;
    ramp.m_fCurrent = g;
    if (Ramp) ramp.m_uRampCount += in_uCount;
    uSegCount += in_uCount;
    uTotal += in_uCount;
    uIter += in_uCount;
  }

  CZuToneGen& gen;
  ZU::CZuValueRamp ramp;
  ZuUInt64 uTotal, uIter;
  const ZuUInt64 uIterLen;
  ZuUInt32 uSegCount, uSeg;
  ZuReal32 fEnv;
  const ZuReal32 fEnvRestart;
};

template <int Sweep, bool Oversampled>
void CZuToneGen::ProcessTable(ZuReal32* out_pSamples, ZuUInt32 in_uFrames) {
  const ZuToneGenParams& live = m_pSharedParams->m_Params;
  const ZuReal32 f = LimitFrequency(live.fStartFreq + m_fStartFreqModifier);
  const ZuReal32 f2 = Sweep == kNoSweep ? f : LimitFrequency(live.fStopFreq + m_fStopFreqModifier);
  const ZuReal32 fRate = Oversampled ? m_fOverSamplingFrequency : (ZuReal32)m_uSampleRate;
  const ZuReal32 fScale = (ZuReal32)DSP::ZuWaveTables::kWaveTableSize / fRate;
  const double dInvN = m_uIterNumSamples ? 1.0 / (double)m_uIterNumSamples : 0.0;
  const ZuReal32* pPairs = DSP::ZuWaveTables::PairsOf(m_pOscWaveTable);
  const ZuUInt32 kSub = Oversampled ? 4 : 1;
  // The sum of the increments is exact, so the values of a group are read at their positions
  // independently of each other. With increments of at least one entry the fraction's carry from
  // value to value is exact too (the fractions have no bits below 2^-23): the same values, but for a
  // fraction that lands on 1 exactly (the carry waits a value there, the same position). Below one
  // entry the carried fraction rounds at each value and this sum does not.
  ZuUInt64 uPos = ((ZuUInt64)m_uPhaseIndex << kFracBits) + (ZuUInt64)((double)m_fPhaseIndexFrac * kFracOne);
  GainRun run(*this);
  // The iteration's position for the sweep, as the gains advance it.
  ZuUInt64 uIter = run.uIter;
  // Chunks of generated values: four per output sample when oversampled, filtered as whole blocks.
  const ZuUInt32 kChunk = 64;
  ZuReal32 gen[kChunk * 4];
  ZuReal32 dec[kChunk];
  ZuUInt64 uInc = PositionStep(f * fScale);
  for (ZuUInt32 uDone = 0; uDone < in_uFrames;) {
    const ZuUInt32 n = in_uFrames - uDone < kChunk ? in_uFrames - uDone : kChunk;
    ZuReal32* pGen = gen;
    for (ZuUInt32 i = 0; i < n; ++i) {
      if (Sweep != kNoSweep) {
        const ZuReal32 x = (ZuReal32)((double)uIter * dInvN);
        ZuReal32 fFreq;
        if (Sweep == kLinSweep)
          fFreq = f + (f2 - f) * x;
        else
          fFreq = f2 > f ? f + (f2 - f) * (x * x) : f + (f2 - f) * sqrtf(x);
        if (++uIter >= m_uIterNumSamples) uIter = 0;
        uInc = PositionStep(fFreq * fScale);
      }
      if (Oversampled) {
        const ZuUInt64 p1 = uPos + uInc, p2 = p1 + uInc, p3 = p2 + uInc;
        ReadTable4(pPairs, uPos, p1, p2, p3, pGen);
        uPos = p3 + uInc;
      } else {
        pGen[0] = ReadTable(pPairs, uPos);
        uPos += uInc;
      }
      pGen += kSub;
    }
    // Oversampled: the fourth filtered value of each output sample (the others only feed the filters).
    if (Oversampled) CZuLpFilter::Decimate(m_Decimator, m_LpFilters, gen, dec, n);
    run.Apply(Oversampled ? dec : gen, out_pSamples + uDone, n);
    uDone += n;
  }
  m_uPhaseIndex = (ZuUInt32)(uPos >> kFracBits) & kTableMask;
  m_fPhaseIndexFrac = (ZuReal32)((double)(uPos & kFracMask) / kFracOne);
  m_fSampleInc = fScale * f;
}

void CZuToneGen::ProcessWhiteNoise(ZuReal32* out_pSamples, ZuUInt32 in_uFrames) {
  GainRun run(*this);
  ZuUInt32 uSeed = m_uSeedVal;
  for (ZuUInt32 i = 0; i < in_uFrames; ++i) {
    uSeed = NextSeed(uSeed);
    const ZuReal32 v = SeedToUnit(uSeed);
    const ZuReal32 fGain = run.Step();
    out_pSamples[i] = v * run.fEnv * fGain;
    run.End();
  }
  m_uSeedVal = uSeed;
}

void CZuToneGen::ProcessPinkNoise(ZuReal32* out_pSamples, ZuUInt32 in_uFrames) {
  GainRun run(*this);
  ZuUInt32 uSeed = m_uSeedVal;
  ZuReal32* pRows = m_pPinkNoiseRandGen;
  for (ZuUInt32 i = 0; i < in_uFrames; ++i) {
    m_uPinkNoiseInd = (m_uPinkNoiseInd + 1) & m_uPinkNoiseIndMask;
    if (m_uPinkNoiseInd != 0) {
      const ZuUInt32 z = DSP::CountTrailingZeros(m_uPinkNoiseInd);
      uSeed = NextSeed(uSeed);
      const ZuReal32 u = SeedToUnit(uSeed);
      m_fPinkNoiseRunSum = m_fPinkNoiseRunSum - pRows[z] + u;
      pRows[z] = u;
    }
    uSeed = NextSeed(uSeed);
    const ZuReal32 w = SeedToUnit(uSeed);
    const ZuReal32 fGain = run.Step();
    ZuReal32 y = (w + m_fPinkNoiseRunSum) * m_fNoiseScale * run.fEnv * fGain;
    if (y > 1.0f) y = 1.0f;
    if (y < -1.0f) y = -1.0f;
    out_pSamples[i] = y;
    run.End();
  }
  m_uSeedVal = uSeed;
}
