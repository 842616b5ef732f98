// The Tone generator's sample loops: one routine per generator type and sweep, so the loop itself
// has no branch on either.
#include <math.h>

#include "SoundEngine/Plugins/Common/ZuCountTrailingZeros.h"
#include "SoundEngine/Plugins/Common/ZuWaveTables.h"
#include "samples/Plugins/ZuToneGenerator/Sources/AudioEngineFX/ZuToneGen.h"

namespace {
enum { kNoSweep = 0, kLinSweep = 1, kLogSweep = 2 };
const ZuUInt32 kTableMask = DSP::ZuWaveTables::kWaveTableSize - 1;

inline ZuUInt32 NextSeed(ZuUInt32 in_uSeed) { return in_uSeed * 196314165u + 907633515u; }
inline ZuReal32 SeedToUnit(ZuUInt32 in_uSeed) { return (ZuReal32)(ZuInt32)in_uSeed * 4.656612873e-10f; }  // 2^-31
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

inline ZuReal32 CZuToneGen::StepGains() {
  if (m_uCurEnvSegment < 4 && m_uEnvSegmentCount >= m_uEnvSegmentDur[m_uCurEnvSegment]) {
    ++m_uCurEnvSegment;
    m_uEnvSegmentCount = 0;
  }
  // Past the release (the iteration is shorter than the raised segments) the envelope holds.
  if (m_uCurEnvSegment < 4) m_fEnvCurGain += m_fEnvInc[m_uCurEnvSegment];
  ++m_uEnvSegmentCount;
  return m_GainRamp.Tick();
}

inline void CZuToneGen::EndSample() {
  ++m_uTotalOutSampCount;
  if (++m_uIterOutSampCount >= m_uIterNumSamples) {
    m_uIterOutSampCount = 0;
    m_uCurEnvSegment = 0;
    m_uEnvSegmentCount = 0;
    m_fEnvCurGain = (m_staticParams.eGenMode == ZUTONEGENMODE_ENV || m_iNumLoops == 1) ? 0.0f : 1.0f;
  }
}

template <int Sweep, bool Oversampled>
void CZuToneGen::ProcessTable(ZuReal32* out_pSamples, ZuUInt32 in_uFrames) {
  const ZuToneGenParams& live = m_pSharedParams->m_Params;
  const ZuReal32 f = LimitFrequency(live.fStartFreq + m_fStartFreqModifier);
  const ZuReal32 f2 = Sweep == kNoSweep ? f : LimitFrequency(live.fStopFreq + m_fStopFreqModifier);
  const ZuReal32 fRate = Oversampled ? m_fOverSamplingFrequency : (ZuReal32)m_uSampleRate;
  const ZuReal32 fScale = (ZuReal32)DSP::ZuWaveTables::kWaveTableSize / fRate;
  const double dInvN = m_uIterNumSamples ? 1.0 / (double)m_uIterNumSamples : 0.0;
  const ZuReal32* pTable = m_pOscWaveTable;
  const int kSub = Oversampled ? 4 : 1;
  ZuUInt32 k = m_uPhaseIndex;
  ZuReal32 frac = m_fPhaseIndexFrac;
  // The iteration's position for the sweep, as EndSample advances it.
  ZuUInt64 uIter = m_uIterOutSampCount;
  // Chunks of generated values: four per output sample when oversampled, filtered as whole blocks.
  const ZuUInt32 kChunk = 64;
  ZuReal32 gen[kChunk * 4];
  for (ZuUInt32 uDone = 0; uDone < in_uFrames;) {
    const ZuUInt32 n = in_uFrames - uDone < kChunk ? in_uFrames - uDone : kChunk;
    ZuReal32* pGen = gen;
    for (ZuUInt32 i = 0; i < n; ++i) {
      ZuReal32 fFreq = f;
      if (Sweep != kNoSweep) {
        const ZuReal32 x = (ZuReal32)((double)uIter * dInvN);
        if (Sweep == kLinSweep)
          fFreq = f + (f2 - f) * x;
        else
          fFreq = f2 > f ? f + (f2 - f) * (x * x) : f + (f2 - f) * sqrtf(x);
        if (++uIter >= m_uIterNumSamples) uIter = 0;
      }
      const ZuReal32 inc = fFreq * fScale;
      const ZuUInt32 uIncInt = (ZuUInt32)inc;
      const ZuReal32 fIncFrac = inc - (ZuReal32)uIncInt;
      for (int sub = 0; sub < kSub; ++sub) {
        const ZuReal32 a = pTable[k];
        *pGen++ = a + frac * (pTable[(k + 1) & kTableMask] - a);
        // The fraction is a chain from value to value: a select keeps it to an add and a compare.
        const ZuReal32 t = frac + fIncFrac;
        const bool bCarry = t > 1.0f;
        frac = t - (bCarry ? 1.0f : 0.0f);
        k = (k + uIncInt + (ZuUInt32)bCarry) & kTableMask;
      }
    }
    if (Oversampled) CZuLpFilter::ProcessCascade(m_LpFilters, gen, n * 4);
    // The fourth filtered value of each output sample (the others only feed the filters).
    for (ZuUInt32 i = 0; i < n; ++i) {
      const ZuReal32 v = gen[i * kSub + kSub - 1];
      const ZuReal32 fGain = StepGains();
      out_pSamples[uDone + i] = m_fEnvCurGain * v * fGain;
      EndSample();
    }
    uDone += n;
  }
  m_uPhaseIndex = k;
  m_fPhaseIndexFrac = frac;
  m_fSampleInc = fScale * f;
}

void CZuToneGen::ProcessWhiteNoise(ZuReal32* out_pSamples, ZuUInt32 in_uFrames) {
  ZuUInt32 uSeed = m_uSeedVal;
  for (ZuUInt32 i = 0; i < in_uFrames; ++i) {
    uSeed = NextSeed(uSeed);
    const ZuReal32 v = SeedToUnit(uSeed);
    const ZuReal32 fGain = StepGains();
    out_pSamples[i] = v * m_fEnvCurGain * fGain;
    EndSample();
  }
  m_uSeedVal = uSeed;
}

void CZuToneGen::ProcessPinkNoise(ZuReal32* out_pSamples, ZuUInt32 in_uFrames) {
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
    const ZuReal32 fGain = StepGains();
    ZuReal32 y = (w + m_fPinkNoiseRunSum) * m_fNoiseScale * m_fEnvCurGain * fGain;
    if (y > 1.0f) y = 1.0f;
    if (y < -1.0f) y = -1.0f;
    out_pSamples[i] = y;
    EndSample();
  }
  m_uSeedVal = uSeed;
}
