/*
 * Runs a reverb in place on an audio buffer. Init builds delays, filters and feedback networks
 * from the parameters; Execute first applies changed parameters, rebuilding or retuning only what
 * depends on them, then picks a routine from the channel layout and calls Process. Process works
 * in chunks: a mono mixdown splits into an early reflection path and a late path of delay,
 * diffusion and chained networks, and both are mixed into the channels with gains ramped from the
 * previous parameters to the current ones. Buffers exist only where the built counts in m_Reverb
 * say so, so counts and allocations must change together.
 */
#include "SoundEngine/Plugins/Effects/ZuRiriDeve/ZuRiriDeveFX.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Common/ZuPluginParamValue.h"
#include "SoundEngine/Plugins/Common/ZuPluginTimeToFrames.h"
#include "SoundEngine/Plugins/Effects/Common/ConstantPowerChannelMixdown.h"
#include "SoundEngine/Plugins/Effects/Common/Mix2Interp.h"
#include "SoundEngine/Plugins/Effects/ZuRiriDeve/ZuRiriDeveERPatterns.h"
#include "SoundEngine/Plugins/Effects/ZuRiriDeve/ZuRiriDeveFXFactory.h"
#include "ZU/SoundEngine/Common/ZuSimd.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

// The pattern table lives in this unit.
#include "SoundEngine/Plugins/Effects/ZuRiriDeve/ZuRiriDeveERPatterns.inc"

IZuPlugin* CreateZuRiriDeveFX(IZuPluginMemAlloc* in_pAllocator) { return ZU_PLUGIN_NEW(in_pAllocator, CZuRiriDeveFX); }

IZuPluginParam* CreateZuRiriDeveFXParams(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuRiriDeveFXParams);
}

int DelayLengths::ZuDelayQSortCompareFloat(const void* in_pA, const void* in_pB) {
  const float a = *static_cast<const float*>(in_pA), b = *static_cast<const float*>(in_pB);
  // A three-way result, since a float difference returned as int would turn 10.2 - 10.7 into 0 and
  // make unequal delays look equal.
  return a > b ? 1 : (a < b ? -1 : 0);
}

namespace {

// Splits one channel over two buses at half power each.
const float kSqrtHalf = 0.707106f;
const ZuUInt32 kScratchArrays = 15;  // mono, late input, R1-R6, eL, eR, rL, rR, three units' inputs
// The order matters: Process reaches the buses as kR1 + b and the early signals as kEL + side and
// kRL + side, and the number of names must equal kScratchArrays.
enum { kMono, kRevIn, kR1, kR2, kR3, kR4, kR5, kR6, kEL, kER, kRL, kRR, kUnitIn, kUnitIn2, kUnitIn3 };

// The next odd number from s with no odd divisor up to the integer part of the original s's square
// root, and different from the previous result p.
ZuUInt32 OddPrime(ZuUInt32 s, bool in_bHasPrev, ZuUInt32 p) {
  // For example 100 becomes 101, which 3, 5, 7 and 9 do not divide, so 101 is returned; if the
  // previous result was 101 too, the search goes on to 103.
  if ((s & 1u) == 0) s += 1;
  const ZuUInt32 h = (ZuUInt32)sqrt((double)s);
  // Below 9 there is no odd divisor to try. An input of 0 has become 1 by now, so a length is
  // never zero.
  if (h < 3) return (in_bHasPrev && s == p) ? p + 2 : s;
  for (;;) {
    bool bDivided = false;
    for (ZuUInt32 m = 3; m <= h; m += 2) {
      if (s % m == 0) {
        bDivided = true;
        break;
      }
    }
    if (!bDivided && !(in_bHasPrev && s == p)) return s;
    s += 2;
  }
}

const ZuRiriDeve::ERPatternInfo& Pattern(ZuUInt32 in_uIndex) {
  // An index past the table falls back to the first pattern instead of reading out of bounds.
  return ZuRiriDeve::g_ERPatternsList[in_uIndex < ZuRiriDeve::kNumERPatterns ? in_uIndex : 0];
}

// Both sides must have taps, because SetupERDelay reads the first tap of each.
bool HasTaps(const ZuRiriDeve::ERPatternInfo& in_p) {
  return in_p.uNumTapsLeft > 0 && in_p.uNumTapsRight > 0 && in_p.TapInfoLeft && in_p.TapInfoRight;
}

// kLFE does not come from RoleOfBit: Process assigns it to the last channel.
enum Role { kFL, kFR, kFC, kLFE, kSL, kSR, kBL, kBR, kOther };

Role RoleOfBit(ZuUInt32 in_uBit) {
  switch (in_uBit) {
    case ZU_SPEAKER_FRONT_LEFT: return kFL;
    case ZU_SPEAKER_FRONT_RIGHT: return kFR;
    case ZU_SPEAKER_FRONT_CENTER: return kFC;
    case ZU_SPEAKER_SIDE_LEFT: return kSL;
    case ZU_SPEAKER_SIDE_RIGHT: return kSR;
    case ZU_SPEAKER_BACK_LEFT: return kBL;
    case ZU_SPEAKER_BACK_RIGHT: return kBR;
    default: return kOther;
  }
}

// A bus or signal added to a channel, with its gain.
struct Term {
  int src;
  float g;
};

}  // namespace

// The mixing gains derived from one set of parameters. Process builds one for the previous and one
// for the current set, so derived gains ramp as well as plain levels.
struct CZuRiriDeveFX::Gains {
  explicit Gains(const RTPCParams& r)
      : dry(r.fDryLevel),
        er(r.fERLevel),
        rev(r.fReverbLevel),
        Lf(r.fFrontLevel),
        Lr(r.fRearLevel),
        Lc(r.fCenterLevel),
        Llfe(r.fLFELevel) {
    const float theta = r.fStereoWidth;
    // Direct and crossed gain of a left/right pair, kept at wd * wd + wx * wx = 1 so that width
    // does not change the power. Width 0 gives about 0.7071 for both, which is mono; width 180
    // gives 1 and 0, fully separate.
    wd = 0.707106f + 0.0016271890f * theta;
    const float v = 1.0f - wd * wd;
    // At full width rounding can take wd slightly above 1, and the root of a negative number would
    // put NaN into the mix.
    wx = v > 0.0f ? sqrtf(v) : 0.0f;
    // The ambisonic counterparts of the width. At 180, y and d are about 0.7071 and q is 0.5; at 0
    // they vanish and the directional channels get no reverb.
    y = sqrtf(theta / 360.0f);
    d = 0.0039283708f * theta;
    q = theta / 360.0f;
  }
  float dry, er, rev, Lf, Lr, Lc, Llfe, wd, wx, y, d, q;
};

CZuRiriDeveFX::CZuRiriDeveFX()
    : m_Reverb(),
      m_pReverbUnitsState(nullptr),
      m_pTCFiltersState(nullptr),
      m_pERUnit(nullptr),
      m_pParams(nullptr),
      m_pAllocator(nullptr),
      m_PrevRTPCParams(),
      m_PrevInvariantParams(),
      m_pfScratch(nullptr) {}

// Returns 0 or 2, never 1. The early reflection unit, its delays and the number of early-only tone
// filters all follow from this value, so a change of it calls for rebuilding them.
ZuUInt8 CZuRiriDeveFX::NumERSignals(ZuChannelConfig in_config) const {
  if (!m_pParams->sInvariantParams.bEnableEarlyReflections) return 0;
  return in_config.uChannelMask == ZU_SPEAKER_LOW_FREQUENCY ? 0 : 2;
}

ZURESULT CZuRiriDeveFX::Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuEffectPluginContext*, IZuPluginParam* in_pParams,
                             ZuAudioFormat& io_rFormat) {
  m_pParams = static_cast<CZuRiriDeveFXParams*>(in_pParams);
  m_pAllocator = in_pAllocator;
  if (!m_pParams || !m_pAllocator) return ZU_InvalidParameter;
  const InvariantParams& v = m_pParams->sInvariantParams;
  // The limit protects the fixed arrays of 4 * kMaxUnits lengths in SetupFDNs.
  m_Reverb.uNumReverbUnits = v.uNumReverbUnits < kMaxUnits ? v.uNumReverbUnits : kMaxUnits;
  m_Reverb.uSampleRate = io_rFormat.uSampleRate;
  // With both snapshots equal to the current values, the first update finds no difference and
  // rebuilds nothing.
  m_PrevRTPCParams = m_pParams->sRTPCParams;
  m_PrevInvariantParams = v;
  // Must be known before the tone filters and early reflection parts are set up, since they size
  // themselves by it.
  m_Reverb.uNumERSignals = NumERSignals(io_rFormat.channelConfig);
  m_pfScratch = static_cast<float*>(m_pAllocator->Malloc(kScratchArrays * kChunk * sizeof(float), __FILE__, __LINE__));
  if (!m_pfScratch) return ZU_InsufficientMemory;
  // The setup steps stop at the first failure but free nothing; what was already built stays in
  // the members for Term to release.
  SetupDCFilters();
  ZURESULT res = SetupToneControlFilters();
  if (res == ZU_Success) res = SetupFDNs(m_pAllocator);
  if (res == ZU_Success) res = SetupERDelay();
  if (res == ZU_Success) res = SetupReverbDelay();
  if (res == ZU_Success) res = SetupERUnit(m_pAllocator);
  if (res == ZU_Success) res = SetupFrontBackDelays(io_rFormat.channelConfig);
  if (res == ZU_Success) res = SetupDiffusionAPF(m_pAllocator);
  ComputeTailLength();
  return res;
}

void CZuRiriDeveFX::ComputeTailLength() {
  const float F = (float)m_Reverb.uSampleRate;
  // The delay is in milliseconds and the decay in seconds: 20 ms and 1.2 s at 48000 Hz give 1.22 *
  // 48000 = 58560 frames.
  const float fFrames = (m_pParams->sInvariantParams.fReverbDelay * 0.001f + m_pParams->sRTPCParams.fDecayTime) * F;
  m_Reverb.uTailLength = ZU::ZuPluginSaturateToU32(fFrames, 0xFFFFFFFEu);
}

// A cut-off beyond the rate's reach would put the pole outside the unit circle: the pole stays in 0..1.
void CZuRiriDeveFX::SetupDCFilters() {
  // One minus the angular cut-off per sample: 40 Hz at 48000 Hz gives about 0.99476.
  float a1 = 1.0f - 6.2831853f * m_pParams->sAlgoTunings.fDCFilterCutFreq / (float)m_Reverb.uSampleRate;
  // Written as a negated comparison so that NaN, as from 0 / 0, also ends up as 0.
  if (!(a1 >= 0.0f)) a1 = 0.0f;
  if (a1 > 1.0f) a1 = 1.0f;
  for (DSP::OnePoleZeroHPFilter& f : m_Reverb.DCFilter) f.Init(a1);
}

// Lays out the instances of the three filters in one array. Entry 0 of uTCFilterIndex is the total
// and entries 1 to 3 are each filter's first instance. With early reflections on, early-only, off
// and reverb-only give counts 2, 0 and 1, thus starts 0, 2, 2 and total 3.
ZURESULT CZuRiriDeveFX::SetupToneControlFilters() {
  const InvariantParams& v = m_pParams->sInvariantParams;
  m_Reverb.uTCFilterIndex[0] = 0;
  if (!v.bEnableToneControls) return ZU_Success;
  const FilterInsertType pos[3] = {v.eFilter1Pos, v.eFilter2Pos, v.eFilter3Pos};
  // An early-only filter needs one instance per early signal, as left and right keep separate
  // memories, and none when there are no early signals. The other positions filter a mono signal.
  ZuUInt8 count[3];
  for (int n = 0; n < 3; ++n)
    count[n] = pos[n] == FILTERINSERTTYPE_OFF ? 0 : (pos[n] == FILTERINSERTTYPE_ERONLY ? m_Reverb.uNumERSignals : 1);
  m_Reverb.uTCFilterIndex[1] = 0;
  m_Reverb.uTCFilterIndex[2] = count[0];
  m_Reverb.uTCFilterIndex[3] = (ZuUInt8)(count[0] + count[1]);
  const ZuUInt32 uTotal = (ZuUInt32)count[0] + count[1] + count[2];
  if (uTotal == 0) return ZU_Success;
  void* p = ZU::ZuPluginAllocFor<ToneControlsState>(m_pAllocator, uTotal, __FILE__, __LINE__);
  if (!p) return ZU_InsufficientMemory;
  m_pTCFiltersState = static_cast<ToneControlsState*>(p);
  for (ZuUInt32 i = 0; i < uTotal; ++i) {
    ::new (&m_pTCFiltersState[i]) ToneControlsState();
    // Marked off until ComputeTCCoefs gives it coefficients and a position, so the processing
    // loops pass over it.
    m_pTCFiltersState[i].FilterPos = FILTERINSERTTYPE_OFF;
  }
  // Set only once the array exists, as the loops trust it, and before the coefficients, because
  // the third filter uses it as the end of its range.
  m_Reverb.uTCFilterIndex[0] = (ZuUInt8)uTotal;
  ComputeTCCoefs1();
  ComputeTCCoefs2();
  ComputeTCCoefs3();
  return ZU_Success;
}

void CZuRiriDeveFX::ComputeTCCoefs1() { ComputeTCCoefs(0); }
void CZuRiriDeveFX::ComputeTCCoefs2() { ComputeTCCoefs(1); }
void CZuRiriDeveFX::ComputeTCCoefs3() { ComputeTCCoefs(2); }

// Writes the coefficients and the position of one filter to its instances without clearing their
// memories, so it can serve a running filter.
void CZuRiriDeveFX::ComputeTCCoefs(int in_iFilter) {
  const InvariantParams& v = m_pParams->sInvariantParams;
  const RTPCParams& r = m_pParams->sRTPCParams;
  if (!v.bEnableToneControls || !m_pTCFiltersState) return;
  const FilterInsertType pos[3] = {v.eFilter1Pos, v.eFilter2Pos, v.eFilter3Pos};
  const FilterCurveType curve[3] = {v.eFilter1Curve, v.eFilter2Curve, v.eFilter3Curve};
  const float gain[3] = {r.fFilter1Gain, r.fFilter2Gain, r.fFilter3Gain};
  const float freq[3] = {r.fFilter1Freq, r.fFilter2Freq, r.fFilter3Freq};
  const float Q[3] = {r.fFilter1Q, r.fFilter2Q, r.fFilter3Q};
  const FilterInsertType p = pos[in_iFilter];
  if (p == FILTERINSERTTYPE_OFF || (p == FILTERINSERTTYPE_ERONLY && m_Reverb.uNumERSignals == 0)) return;
  // The instances were counted from the positions they were built with.
  const ZuUInt32 uFirst = m_Reverb.uTCFilterIndex[in_iFilter + 1];
  // The next filter's start ends this one's range; the third filter has no next one and ends at
  // the total.
  const ZuUInt32 uEnd = in_iFilter < 2 ? m_Reverb.uTCFilterIndex[in_iFilter + 2] : m_Reverb.uTCFilterIndex[0];
  const ZuUInt32 uCount = p == FILTERINSERTTYPE_ERONLY ? 2 : 1;
  // If a filter was built as off and its position has since changed, uFirst equals uEnd; writing
  // would hit the next filter's instance or run past the array.
  if (uFirst + uCount > uEnd) return;
  for (ZuUInt32 i = uFirst; i < uFirst + uCount; ++i) {
    m_pTCFiltersState[i].Filter.ComputeCoefs((DSP::FilterType)curve[in_iFilter], (float)m_Reverb.uSampleRate,
                                             freq[in_iFilter], gain[in_iFilter], Q[in_iFilter]);
    m_pTCFiltersState[i].FilterPos = p;
  }
}

// Builds the late reverb units: derives 4 * n line lengths, sorts and spreads them over the units,
// and gives each unit an input delay. The caller must clear the memories before use.
ZURESULT CZuRiriDeveFX::SetupFDNs(IZuPluginMemAlloc* in_pAllocator) {
  const ZuUInt32 n = m_Reverb.uNumReverbUnits;
  // Uncorrelated units add in power, so 1 / sqrt(n) keeps the level steady: 4 units give 0.5.
  m_Reverb.fReverbUnitsMixGain = n < 2 ? 1.0f : 1.0f / sqrtf((float)n);
  // No units: no late reverb, and nothing to allocate.
  if (n == 0) return ZU_Success;
  void* p = in_pAllocator->Malloc(n * sizeof(ReverbUnitState), __FILE__, __LINE__);
  if (!p) return ZU_InsufficientMemory;
  m_pReverbUnitsState = static_cast<ReverbUnitState*>(p);
  // All units are constructed before the first Init, so that after a failure halfway TermFDNs can
  // walk the whole array.
  for (ZuUInt32 u = 0; u < n; ++u) ::new (&m_pReverbUnitsState[u]) ReverbUnitState();
  const AlgorithmTunings& t = m_pParams->sAlgoTunings;
  const InvariantParams& v = m_pParams->sInvariantParams;
  const RTPCParams& r = m_pParams->sRTPCParams;
  const ZuUInt32 F = m_Reverb.uSampleRate;
  // Density is a percentage between the two limits: limits of 10 and 50 ms at 50 percent give a
  // mean delay of 30 ms. The room shape is mapped the same way.
  const float D = t.fDensityDelayMin + v.fDensity * 0.01f * (t.fDensityDelayMax - t.fDensityDelayMin);
  const float ratio = t.fRoomShapeMin + v.fRoomShape * 0.01f * (t.fRoomShapeMax - t.fRoomShapeMin);
  const ZuUInt32 N = 4 * n;
  float fLengths[4 * kMaxUnits];
  ZuUInt32 state = 7032007u;
  for (ZuUInt32 i = 0; i < N; ++i) {
    // A congruential generator that relies on unsigned wrap-around. The fixed seed makes each
    // build with the same parameters give the same lengths, and so the same sound.
    state = state * 196314165u + 907633515u;
    // Even steps from ratio * D to (2 - ratio) * D, so the mean stays D whatever the shape: D = 20
    // and ratio = 0.5 run from 10 to 30. N is at least 4 here, so N - 1 is not zero.
    const float base = ratio * D + 2.0f * D * (1.0f - ratio) * (float)i / (float)(N - 1);
    // The constant is 2^-32 / 100: it scales the state to 0..1 and the percentage to a fraction,
    // so a value of 10 lengthens a delay by 0 to 10 percent.
    fLengths[i] = base + base * t.fDensityDelayRdmPerc * 2.3283064e-12f * (float)state;
  }
  // The random part can upset the order, while OddPrime compares only with the preceding length
  // and the networks want their longest line last.
  qsort(fLengths, N, sizeof(float), DelayLengths::ZuDelayQSortCompareFloat);
  ZuUInt32 uLengths[4 * kMaxUnits];
  const float fPerMs = (float)F * 0.001f;
  for (ZuUInt32 i = 0; i < N; ++i)
    uLengths[i] = OddPrime(ZU::ZuPluginFramesWithin60s(fLengths[i] * fPerMs, F), i > 0, i > 0 ? uLengths[i - 1] : 0);
  // The units' input delays are chained in Process, so each gets a share of the whole: 80 ms over
  // 4 units is 20 ms each, and the last unit hears its input after about 80 ms.
  const float Din = t.fReverbUnitInputDelay / (float)n;
  ZuUInt32 state2 = 29101977u;
  for (ZuUInt32 u = 0; u < n; ++u) {
    state2 = state2 * 196314165u + 907633515u;
    const float fDelay = Din + Din * t.fReverbUnitInputDelayRmdPerc * 2.3283064e-12f * (float)state2;
    // Takes every n-th length, so each unit spans the range from short to long: with 4 units, unit
    // 1 gets lengths 1, 5, 9 and 13.
    const ZuUInt32 L[4] = {uLengths[u], uLengths[u + n], uLengths[u + 2 * n], uLengths[u + 3 * n]};
    ZURESULT res = m_pReverbUnitsState[u].ReverbUnits.Init(in_pAllocator, L, r.fDecayTime, r.fHFDamping, F);
    if (res == ZU_Success)
      res = m_pReverbUnitsState[u].RUInputDelay.Init(in_pAllocator, ZU::ZuPluginFramesWithin60s(fDelay * fPerMs, F));
    if (res != ZU_Success) return res;
  }
  return ZU_Success;
}

// Sets the delay shared by both early signals to the earlier of the two first taps.
ZURESULT CZuRiriDeveFX::SetupERDelay() {
  if (m_Reverb.uNumERSignals == 0) return ZU_Success;
  const InvariantParams& v = m_pParams->sInvariantParams;
  const ZuRiriDeve::ERPatternInfo& pat = Pattern(v.uERPattern);
  if (!HasTaps(pat)) return ZU_Success;
  // Room size is an exponent in hundredths: 0 leaves the tap times, 100 doubles them and -100
  // halves them. First taps of 10 and 12 ms at size 100 become 20 and 24, and the delay is 20 ms.
  const float s = exp2f(v.fRoomSize * 0.01f);
  const float tL = pat.TapInfoLeft[0].fTapTime * s, tR = pat.TapInfoRight[0].fTapTime * s;
  const ZuUInt32 uLength = ZU::ZuPluginMsToFrames(tL < tR ? tL : tR, m_Reverb.uSampleRate);
  // For zero frames the line stays uninitialized, and Process then skips it.
  return uLength ? m_Reverb.ERDelay.Init(m_pAllocator, uLength) : ZU_Success;
}

ZURESULT CZuRiriDeveFX::SetupReverbDelay() {
  const ZuUInt32 uLength = ZU::ZuPluginMsToFrames(m_pParams->sInvariantParams.fReverbDelay, m_Reverb.uSampleRate);
  // Without a line, Process copies the mono signal to the late input instead.
  return uLength ? m_Reverb.ReverbDelay.Init(m_pAllocator, uLength) : ZU_Success;
}

ZURESULT CZuRiriDeveFX::SetupFrontBackDelays(ZuChannelConfig in_config) {
  if (m_Reverb.uNumERSignals == 0) return ZU_Success;
  const ZuUInt32 uLength = ZU::ZuPluginMsToFrames(m_pParams->sInvariantParams.fERFrontBackDelay, m_Reverb.uSampleRate);
  // Only layouts with side or back channels, and ambisonics, use the delayed copies; otherwise the
  // lines stay unbuilt and take no memory.
  const bool bRear = in_config.eConfigType == ZU_ChannelConfigType_Ambisonic ||
                     (in_config.eConfigType == ZU_ChannelConfigType_Standard &&
                      (in_config.uChannelMask & (ZU_SPEAKER_SIDE_LEFT | ZU_SPEAKER_BACK_LEFT)) != 0);
  if (uLength == 0 || !bRear) return ZU_Success;
  ZURESULT res = m_Reverb.ERFrontBackDelay[0].Init(m_pAllocator, uLength);
  if (res == ZU_Success) res = m_Reverb.ERFrontBackDelay[1].Init(m_pAllocator, uLength);
  return res;
}

// If the unit's Init fails, the pointer stays set, so that TermERUnit can still release the
// object.
ZURESULT CZuRiriDeveFX::SetupERUnit(IZuPluginMemAlloc* in_pAllocator) {
  if (m_Reverb.uNumERSignals == 0) return ZU_Success;
  m_pERUnit = ZU_PLUGIN_NEW(in_pAllocator, DSP::ERUnitDual);
  if (!m_pERUnit) return ZU_InsufficientMemory;
  const InvariantParams& v = m_pParams->sInvariantParams;
  const ZuRiriDeve::ERPatternInfo& pat = Pattern(v.uERPattern);
  return m_pERUnit->Init(in_pAllocator, v.fRoomSize, pat.TapInfoLeft, pat.TapInfoRight, pat.uNumTapsLeft,
                         pat.uNumTapsRight, m_Reverb.uSampleRate);
}

// Spreads the diffusion over the four allpass filters one after another, starting with the last.
// 100 gives x = 2.47212, four times 0.61803, so each filter is at its maximum; 50 gives 1.23606,
// which opens filters 3 and 2 fully and leaves 1 and 0 at gain 0.
void CZuRiriDeveFX::SetDiffusionGains() {
  const float x = m_pParams->sRTPCParams.fDiffusion * 0.0247212f;
  const float o[4] = {1.85409f, 1.23606f, 0.61803f, 0.0f};
  // The upper bound keeps each gain well below 1, where a recursive allpass would stop decaying.
  for (int k = 0; k < 4; ++k) m_Reverb.DiffusionFilters[k].SetGain(ZU::ZuPluginClamp(x - o[k], 0.0f, 0.61803f));
}

ZURESULT CZuRiriDeveFX::SetupDiffusionAPF(IZuPluginMemAlloc* in_pAllocator) {
  const AlgorithmTunings& t = m_pParams->sAlgoTunings;
  // Each delay is the fraction a of the one before: M = 20 and a = 0.5 give 20, 10, 5 and 2.5 ms
  // before the variation.
  const float a = t.fDiffusionDelayScalePerc / 100.0f, M = t.fDiffusionDelayMax, v = t.fDiffusionDelayRdmPerc;
  // Fixed factors in place of random numbers, scaled by v: at v = 10 the first delay grows by
  // about 3.6 percent, from 20 to 20.7 ms.
  float fDelays[4] = {M * (1.0f + 0.0036411099f * v), a * M * (1.0f + 0.0081848009f * v),
                      a * a * M * (1.0f + 0.00021083384f * v), a * a * a * M * (1.0f + 0.0028434121f * v)};
  qsort(fDelays, 4, sizeof(float), DelayLengths::ZuDelayQSortCompareFloat);
  const ZuUInt32 F = m_Reverb.uSampleRate;
  ZuUInt32 uPrev = 0;
  for (int k = 0; k < 4; ++k) {
    const ZuUInt32 uLength = OddPrime(ZU::ZuPluginFramesWithin60s(fDelays[k] * (float)F * 0.001f, F), k > 0, uPrev);
    uPrev = uLength;
    // The gain is a placeholder here; SetDiffusionGains sets the four together after the loop.
    const ZURESULT res = m_Reverb.DiffusionFilters[k].Init(in_pAllocator, uLength, 0.0f);
    if (res != ZU_Success) return res;
  }
  SetDiffusionGains();
  return ZU_Success;
}

void CZuRiriDeveFX::TermERUnit() {
  if (!m_pERUnit) return;
  // The unit's own buffers go first, as the object must still exist to free them. The cleared
  // pointer makes a second call do nothing.
  m_pERUnit->Term(m_pAllocator);
  ZU::ZuPluginDelete(m_pAllocator, m_pERUnit);
  m_pERUnit = nullptr;
}

void CZuRiriDeveFX::TermToneControlFilters() {
  if (m_pTCFiltersState) m_pAllocator->Free(m_pTCFiltersState);
  m_pTCFiltersState = nullptr;
  // The loops over the filters are bounded by this total, so it must fall to zero with the array.
  m_Reverb.uTCFilterIndex[0] = 0;
}

// The built count, not the parameter's: a changed count not yet rebuilt names units that do not exist.
void CZuRiriDeveFX::TermFDNs() {
  if (!m_pReverbUnitsState) return;
  for (ZuUInt32 u = 0; u < m_Reverb.uNumReverbUnits; ++u) {
    m_pReverbUnitsState[u].ReverbUnits.Term(m_pAllocator);
    m_pReverbUnitsState[u].RUInputDelay.Term(m_pAllocator);
  }
  m_pAllocator->Free(m_pReverbUnitsState);
  m_pReverbUnitsState = nullptr;
}

void CZuRiriDeveFX::TermDiffusionAPF() {
  for (DSP::AllpassFilter& f : m_Reverb.DiffusionFilters) f.Term(m_pAllocator);
}

void CZuRiriDeveFX::TermERDelays() {
  m_Reverb.ERFrontBackDelay[0].Term(m_pAllocator);
  m_Reverb.ERFrontBackDelay[1].Term(m_pAllocator);
  m_Reverb.ERDelay.Term(m_pAllocator);
}

void CZuRiriDeveFX::ResetERUnit() {
  if (m_pERUnit) m_pERUnit->Reset();
}

void CZuRiriDeveFX::ResetDCFilters() {
  for (DSP::OnePoleZeroHPFilter& f : m_Reverb.DCFilter) f.Reset();
}

void CZuRiriDeveFX::ResetToneControlFilters() {
  if (!m_pTCFiltersState) return;
  for (ZuUInt32 i = 0; i < m_Reverb.uTCFilterIndex[0]; ++i) m_pTCFiltersState[i].Filter.Reset();
}

void CZuRiriDeveFX::ResetFDNs() {
  if (!m_pReverbUnitsState) return;
  for (ZuUInt32 u = 0; u < m_Reverb.uNumReverbUnits; ++u) {
    m_pReverbUnitsState[u].ReverbUnits.Reset();
    m_pReverbUnitsState[u].RUInputDelay.Reset();
  }
}

void CZuRiriDeveFX::ResetDiffusionAPF() {
  for (DSP::AllpassFilter& f : m_Reverb.DiffusionFilters) f.Reset();
}

ZURESULT CZuRiriDeveFX::Term(IZuPluginMemAlloc* in_pAllocator) {
  // The helpers below free through the member, so it must hold the given allocator before they
  // run.
  m_pAllocator = in_pAllocator;
  TermERDelays();
  m_Reverb.ReverbDelay.Term(in_pAllocator);
  TermERUnit();
  TermToneControlFilters();
  TermFDNs();
  TermDiffusionAPF();
  if (m_pfScratch) in_pAllocator->Free(m_pfScratch);
  m_pfScratch = nullptr;
  // The object deletes itself, so no member may be touched after this line.
  ZU::ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

// Clears the signal memories while lengths, gains and coefficients stay, so the effect starts from
// silence with its current settings.
ZURESULT CZuRiriDeveFX::Reset() {
  m_Reverb.ERDelay.Reset();
  m_Reverb.ReverbDelay.Reset();
  m_Reverb.ERFrontBackDelay[0].Reset();
  m_Reverb.ERFrontBackDelay[1].Reset();
  ResetERUnit();
  ResetDCFilters();
  if (m_pParams && m_pParams->sInvariantParams.bEnableToneControls) ResetToneControlFilters();
  ResetFDNs();
  ResetDiffusionAPF();
  return ZU_Success;
}

ZURESULT CZuRiriDeveFX::GetPluginInfo(ZuPluginInfo& out_rPluginInfo) {
  ZU::ZuPluginInfoInPlaceEffect(out_rPluginInfo);
  out_rPluginInfo.bCanRunOnObjectConfig = false;
  return ZU_Success;
}

// Skipped frames leave the reverb's state as it is: nothing is advanced or decayed.
ZURESULT CZuRiriDeveFX::TimeSkip(ZuUInt32) { return ZU_DataReady; }

// Applies parameters that need new buffers. Each group is compared with the last applied snapshot
// and rebuilt only if it differs. On failure it returns 1 with the snapshot and the dirty flag
// unchanged, so the next Execute tries again, and the current buffer passes through unprocessed.
int CZuRiriDeveFX::LiveParametersUpdate(ZuAudioBuffer* io_pBuffer) {
  const InvariantParams& v = m_pParams->sInvariantParams;
  const InvariantParams& prev = m_PrevInvariantParams;
  const ZuChannelConfig config = io_pBuffer->channelConfig;
  const bool bAnyFilterOn = v.eFilter1Pos != FILTERINSERTTYPE_OFF || v.eFilter2Pos != FILTERINSERTTYPE_OFF ||
                            v.eFilter3Pos != FILTERINSERTTYPE_OFF;
  if (v.uNumReverbUnits != prev.uNumReverbUnits || v.fRoomShape != prev.fRoomShape || v.fDensity != prev.fDensity) {
    // Must come before the count changes, since the teardown walks the units that were built.
    TermFDNs();
    m_Reverb.uNumReverbUnits = v.uNumReverbUnits < kMaxUnits ? v.uNumReverbUnits : kMaxUnits;
    const ZURESULT res = SetupFDNs(m_pAllocator);
    // A partly built array is still torn down by the built count at the retry.
    if (res != ZU_Success) return 1;
    // The networks' Init leaves old memory contents in the lines, which would be heard as noise.
    ResetFDNs();
  }
  // Switching early reflections changes the signal count between 0 and 2, so the parts sized by it
  // are freed first, then the count is set, then they are built again. The tone filters belong
  // here because an early-only filter has one instance per signal.
  if (v.bEnableEarlyReflections != prev.bEnableEarlyReflections) {
    TermERDelays();
    TermERUnit();
    TermToneControlFilters();
    m_Reverb.uNumERSignals = NumERSignals(config);
    if (SetupFrontBackDelays(config) != ZU_Success) return 1;
    m_Reverb.ERFrontBackDelay[0].Reset();
    m_Reverb.ERFrontBackDelay[1].Reset();
    if (SetupERDelay() != ZU_Success) return 1;
    m_Reverb.ERDelay.Reset();
    if (SetupERUnit(m_pAllocator) != ZU_Success) return 1;
    ResetERUnit();
    // With the three positions off there would be no instance to build, so the array stays freed.
    if (v.bEnableToneControls && bAnyFilterOn) {
      if (SetupToneControlFilters() != ZU_Success) return 1;
      ResetToneControlFilters();
    }
  }
  if (v.fERFrontBackDelay != prev.fERFrontBackDelay) {
    m_Reverb.ERFrontBackDelay[0].Term(m_pAllocator);
    m_Reverb.ERFrontBackDelay[1].Term(m_pAllocator);
    if (SetupFrontBackDelays(config) != ZU_Success) return 1;
    m_Reverb.ERFrontBackDelay[0].Reset();
    m_Reverb.ERFrontBackDelay[1].Reset();
  }
  // The tail covers this delay as well as the decay, hence the new tail length.
  if (v.fReverbDelay != prev.fReverbDelay) {
    m_Reverb.ReverbDelay.Term(m_pAllocator);
    if (SetupReverbDelay() != ZU_Success) return 1;
    m_Reverb.ReverbDelay.Reset();
    ComputeTailLength();
  }
  // Pattern and room size both move the first taps, so the common delay and the unit must be
  // rebuilt together.
  if (v.uERPattern != prev.uERPattern || v.fRoomSize != prev.fRoomSize) {
    m_Reverb.ERDelay.Term(m_pAllocator);
    if (SetupERDelay() != ZU_Success) return 1;
    m_Reverb.ERDelay.Reset();
    TermERUnit();
    if (SetupERUnit(m_pAllocator) != ZU_Success) return 1;
    ResetERUnit();
  }
  // Positions decide how many instances exist and where each filter starts, so a single changed
  // position means a new layout for the three of them.
  if (v.bEnableToneControls != prev.bEnableToneControls || v.eFilter1Pos != prev.eFilter1Pos ||
      v.eFilter2Pos != prev.eFilter2Pos || v.eFilter3Pos != prev.eFilter3Pos) {
    // Off, the instances are freed as well: nothing reads them until a rebuild.
    TermToneControlFilters();
    if (v.bEnableToneControls) {
      if (SetupToneControlFilters() != ZU_Success) return 1;
      ResetToneControlFilters();
    }
  }
  // A new curve alone needs only coefficients; the filter memories go on undisturbed.
  if (v.eFilter1Curve != prev.eFilter1Curve) ComputeTCCoefs1();
  if (v.eFilter2Curve != prev.eFilter2Curve) ComputeTCCoefs2();
  if (v.eFilter3Curve != prev.eFilter3Curve) ComputeTCCoefs3();
  // Reached only when each needed rebuild succeeded.
  m_PrevInvariantParams = v;
  m_pParams->sInvariantParams.bDirty = false;
  return 0;
}

// Applies the parameters that can change without allocation. Levels and stereo width are absent
// because Process ramps them itself from m_PrevRTPCParams, which Execute updates after the
// processing.
void CZuRiriDeveFX::RTPCParametersUpdate() {
  const RTPCParams& r = m_pParams->sRTPCParams;
  const RTPCParams& prev = m_PrevRTPCParams;
  // The decay time is part of the tail length too, so both are renewed here.
  if (r.fDecayTime != prev.fDecayTime || r.fHFDamping != prev.fHFDamping) {
    if (m_pReverbUnitsState)
      for (ZuUInt32 u = 0; u < m_Reverb.uNumReverbUnits; ++u)
        m_pReverbUnitsState[u].ReverbUnits.ChangeDecay(r.fDecayTime, r.fHFDamping, m_Reverb.uSampleRate);
    ComputeTailLength();
  }
  if (r.fDiffusion != prev.fDiffusion) SetDiffusionGains();
  if (r.fFilter1Gain != prev.fFilter1Gain || r.fFilter1Freq != prev.fFilter1Freq || r.fFilter1Q != prev.fFilter1Q)
    ComputeTCCoefs1();
  if (r.fFilter2Gain != prev.fFilter2Gain || r.fFilter2Freq != prev.fFilter2Freq || r.fFilter2Q != prev.fFilter2Q)
    ComputeTCCoefs2();
  if (r.fFilter3Gain != prev.fFilter3Gain || r.fFilter3Freq != prev.fFilter3Freq || r.fFilter3Q != prev.fFilter3Q)
    ComputeTCCoefs3();
  m_pParams->sRTPCParams.bDirty = false;
}

// Makes the mono input of the effect. Filters set for both paths run here, ahead of the split, so
// that one instance serves early and late sound.
void CZuRiriDeveFX::WetPreProcess(ZuAudioBuffer* in_pBuffer, float* out_pfMono, ZuUInt32 in_uFrames,
                                  ZuUInt32 in_uFrameOffset) {
  const InvariantParams& v = m_pParams->sInvariantParams;
  DSP::ConstantPowerChannelMixdown(in_pBuffer, in_uFrames, in_uFrameOffset, out_pfMono, v.fInputCenterLevel,
                                   v.fInputLFELevel);
  if (!v.bEnableToneControls || !m_pTCFiltersState) return;
  for (ZuUInt32 i = 0; i < m_Reverb.uTCFilterIndex[0]; ++i)
    if (m_pTCFiltersState[i].FilterPos == FILTERINSERTTYPE_ERANDREVERB)
      m_pTCFiltersState[i].Filter.ProcessBuffer(out_pfMono, in_uFrames);
}

// Runs after the split and the diffusion, so these filters color the late reverb alone.
void CZuRiriDeveFX::ReverbPreProcess(float* io_pfBuffer, ZuUInt32 in_uFrames) {
  if (!m_pParams->sInvariantParams.bEnableToneControls || !m_pTCFiltersState) return;
  for (ZuUInt32 i = 0; i < m_Reverb.uTCFilterIndex[0]; ++i)
    if (m_pTCFiltersState[i].FilterPos == FILTERINSERTTYPE_REVERBONLY)
      m_pTCFiltersState[i].Filter.ProcessBuffer(io_pfBuffer, in_uFrames);
}

// Removes the offset from each bus and applies the common gain. Filter k keeps the memory of bus
// k, so buses must arrive in the same order in each chunk.
void CZuRiriDeveFX::ReverbPostProcess(float** io_ppBuses, ZuUInt32 in_uBusCount, float in_fGain, ZuUInt32 in_uFrames) {
  // Bus pairs side by side: each recursion waits on its previous frame.
  ZuUInt32 k = 0;
  for (; k + 2 <= in_uBusCount; k += 2)
    DSP::OnePoleZeroHPFilter::ProcessPair(m_Reverb.DCFilter[k], io_ppBuses[k], m_Reverb.DCFilter[k + 1],
                                          io_ppBuses[k + 1], in_uFrames, in_fGain);
  if (k < in_uBusCount) m_Reverb.DCFilter[k].ProcessBufferWithGain(io_ppBuses[k], in_uFrames, in_fGain);
}

namespace {

// What a channel receives in a routine: up to eight buses or signals with their gains. The early
// reflections' terms are left out when they do not run; rL/rR are the rear copies.
struct ChannelRule {
  // Eight is reached by ambisonic channel 0: four late buses and four early signals. More terms
  // would overflow this array and the nine-entry ones in the mixing loop, where the channel itself
  // takes one place.
  Term t[8];
  int n = 0;
  bool bDryOnly = false;
  // Such a channel is skipped entirely: not even the dry level is applied.
  bool bUntouched = false;
  void Add(int src, float g) { t[n++] = Term{src, g}; }
};

}  // namespace

// The order counts: structural changes come first so that the other parameters act on units that
// exist, and both precede the tail handler, which needs the updated tail length.
void CZuRiriDeveFX::Execute(ZuAudioBuffer* io_pBuffer) {
  if (!m_pParams || !m_pfScratch) return;
  if (m_pParams->sInvariantParams.bDirty && LiveParametersUpdate(io_pBuffer) != 0) return;
  if (m_pParams->sRTPCParams.bDirty) RTPCParametersUpdate();
  // Called ahead of the frame count test, so an empty buffer still reaches the tail handler.
  m_Reverb.FXTailHandler.HandleTail(io_pBuffer, m_Reverb.uTailLength);
  if (io_pBuffer->uValidFrames == 0) return;
  const ZuChannelConfig config = io_pBuffer->channelConfig;
  Routine eRoutine = kNone;
  if (config.eConfigType == ZU_ChannelConfigType_Ambisonic) {
    if (config.uNumChannels > 4)
      eRoutine = kHOA;
    else if (config.uNumChannels > 0)
      eRoutine = kAmbi1;
  } else if (config.eConfigType == ZU_ChannelConfigType_Standard) {
    // Only the bits in this mask select a routine. Larger layouts get a routine with more separate
    // buses, and an unlisted one leaves the buffer as it came.
    switch (config.uChannelMask & 0x63Fu) {
      case 0x4: case 0x3: case 0x8: case 0xB: case 0xC: eRoutine = kSpread1; break;
      case 0x7: case 0xF: case 0x603: eRoutine = kSpread2; break;
      case 0x607: case 0x60B: case 0x60F: eRoutine = kSpread3; break;
      case 0x633: case 0x637: case 0x63B: case 0x63F: eRoutine = kSpread4; break;
      default: break;
    }
  }
  if (eRoutine != kNone) Process(io_pBuffer, eRoutine);
  // Saved after Process, which needs the old values as the start of its ramps.
  m_PrevRTPCParams = m_pParams->sRTPCParams;
}

ZURESULT CZuRiriDeveFX::Process(ZuAudioBuffer* io_pBuffer, Routine in_eRoutine) {
  const ZuChannelConfig config = io_pBuffer->channelConfig;
  if (in_eRoutine == kSpread2 && (config.uChannelMask & (ZU_SPEAKER_SIDE_LEFT | ZU_SPEAKER_BACK_LEFT)) == 0) {
    // 3.0 and 3.1: the front and rear levels are 1, and stay 1 in the parameter object.
    m_pParams->sRTPCParams.fFrontLevel = 1.0f;
    m_pParams->sRTPCParams.fRearLevel = 1.0f;
  }
  // Each network adds to one, two or three outputs. Even and odd units have separate buses, so
  // there are twice as many: 2, 4 or 6.
  const ZuUInt32 uOutputs = in_eRoutine == kSpread1 ? 1 : ((in_eRoutine == kSpread2 || in_eRoutine == kAmbi1) ? 2 : 3);
  const ZuUInt32 uBuses = 2 * uOutputs;
  // Fixed for the whole call, so the previous and the current rule of a channel contain the same
  // terms. A unit without a delay buffer counts as off.
  const bool bER = m_Reverb.uNumERSignals == 2 && m_pERUnit && m_pERUnit->pfDelay;
  const bool bRear = in_eRoutine != kSpread1;
  float* S[kScratchArrays];
  for (ZuUInt32 k = 0; k < kScratchArrays; ++k) S[k] = m_pfScratch + k * kChunk;

  // Per channel, the rule of the routine for the previous and the current gains.
  const ZuUInt32 uChannels = io_pBuffer->NumChannels();
  Role roles[256];
  {
    ZuUInt32 c = 0;
    const ZuUInt32 mask = config.uChannelMask;
    // Channels follow the mask's bits in rising order, with the low-frequency channel moved to the
    // end. The test for 0 ends the loop when the shift drops the top bit; otherwise a mask using
    // that bit could keep it running.
    for (ZuUInt32 bit = 1; bit != 0 && bit <= mask && c < uChannels; bit <<= 1)
      if ((mask & bit) && bit != ZU_SPEAKER_LOW_FREQUENCY) roles[c++] = RoleOfBit(bit);
    for (; c < uChannels && c < 256; ++c) roles[c] = kOther;
    if ((mask & ZU_SPEAKER_LOW_FREQUENCY) && uChannels > 0) roles[uChannels - 1] = kLFE;
  }
  // Lists what a channel receives. Which terms are added, and in what order, does not depend on g,
  // so term i of the previous rule pairs with term i of the current one in the mixing loop.
  auto Rule = [&](ZuUInt32 c, const Gains& g) {
    ChannelRule rule;
    const float k = kSqrtHalf;
    const bool bAmbi = in_eRoutine == kAmbi1 || in_eRoutine == kHOA;
    if (bAmbi) {
      // The early signals take the front level and their delayed copies the rear level.
      const float rv = g.rev, el = g.er * g.Lf, er = g.er * g.Lr;
      switch (c) {
        // Channel 0 carries the plain sum, channel 1 left minus right and channel 3 front minus
        // rear; channel 2 takes the difference of two late buses and no early sound.
        case 0:
          rule.Add(kR1, rv), rule.Add(kR2, rv), rule.Add(kR3, rv), rule.Add(kR4, rv);
          if (bER) rule.Add(kEL, el), rule.Add(kER, el), rule.Add(kRL, er), rule.Add(kRR, er);
          break;
        case 1:
          rule.Add(kR1, rv * g.y), rule.Add(kR2, -rv * g.y);
          if (bER) rule.Add(kEL, el * g.d), rule.Add(kER, -el * g.d), rule.Add(kRL, er * g.d), rule.Add(kRR, -er * g.d);
          break;
        case 2: rule.Add(kR3, rv * g.y), rule.Add(kR4, -rv * g.y); break;
        case 3:
          rule.Add(kR1, rv * g.q), rule.Add(kR2, rv * g.q), rule.Add(kR3, -rv * g.q), rule.Add(kR4, -rv * g.q);
          if (bER) rule.Add(kEL, el * g.d), rule.Add(kER, el * g.d), rule.Add(kRL, -er * g.d), rule.Add(kRR, -er * g.d);
          break;
        default: {
          // Channels above the first order share the six buses in turn: channel 4 gets kR5,
          // channel 9 gets kR4, and channel 10 starts again with kR5. Only kHOA comes here, and it
          // fills six buses.
          const int cycle[6] = {kR5, kR6, kR1, kR2, kR3, kR4};
          rule.Add(cycle[(c - 4) % 6], rv * 2.0f * g.y);
        }
      }
      return rule;
    }
    const bool b1 = in_eRoutine == kSpread1;
    // This routine has no rear channels to balance against, so the front level is left out.
    const float lf = b1 ? 1.0f : g.Lf;
    const float rv = g.rev, e = g.er;
    switch (roles[c]) {
      case kFL:
        rule.Add(kR1, rv * lf * g.wd), rule.Add(kR2, rv * lf * g.wx);
        if (bER) rule.Add(kEL, e * lf * g.wd), rule.Add(kER, e * lf * g.wx);
        break;
      case kFR:
        rule.Add(kR1, rv * lf * g.wx), rule.Add(kR2, rv * lf * g.wd);
        if (bER) rule.Add(kEL, e * lf * g.wx), rule.Add(kER, e * lf * g.wd);
        break;
      case kFC:
        // With two buses the center shares the front pair; with more it has kR3 and kR4, its own
        // level and no early reflections.
        if (b1) {
          rule.Add(kR1, rv * k), rule.Add(kR2, rv * k);
          if (bER) rule.Add(kEL, e * k), rule.Add(kER, e * k);
        } else {
          rule.Add(kR3, rv * g.Lc * k), rule.Add(kR4, rv * g.Lc * k);
        }
        break;
      case kLFE:
        rule.Add(b1 ? kR1 : kR3, rv * g.Llfe * k), rule.Add(b1 ? kR2 : kR4, rv * g.Llfe * k);
        break;
      case kBL:
      case kBR:
        if (in_eRoutine != kSpread4) {
          rule.bUntouched = true;
          break;
        }
        // back channels take the side rules
        [[fallthrough]];
      case kSL:
      case kSR: {
        const bool bLeft = roles[c] == kSL || roles[c] == kBL;
        // With four buses the sides use kR3 and kR4, because kR5 and kR6 are not filled; with six
        // they get a pair separate from the center's.
        const int a = in_eRoutine == kSpread2 ? kR3 : kR5, b = a + 1;
        const float ga = bLeft ? g.wd : g.wx, gb = bLeft ? g.wx : g.wd;
        rule.Add(a, rv * g.Lr * ga), rule.Add(b, rv * g.Lr * gb);
        if (bER) rule.Add(kRL, e * g.Lr * ga), rule.Add(kRR, e * g.Lr * gb);
        break;
      }
      default:
        if (in_eRoutine == kSpread4)
          rule.bDryOnly = true;
        else
          rule.bUntouched = true;
    }
    return rule;
  };

  Gains gPrev(m_PrevRTPCParams);
  const Gains gCurr(m_pParams->sRTPCParams);
  const ZuUInt32 uFrames = io_pBuffer->uValidFrames;
  // Scratch arrays hold kChunk frames, so longer buffers are worked through piece by piece, with
  // the filters and delays carrying their memories from one to the next.
  for (ZuUInt32 uOffset = 0; uOffset < uFrames; uOffset += kChunk) {
    const ZuUInt32 n = uFrames - uOffset < kChunk ? uFrames - uOffset : kChunk;
    // The input of this chunk must be mixed down before the channel loop at the end overwrites the
    // same frames.
    WetPreProcess(io_pBuffer, S[kMono], n, uOffset);
    // The late input is taken from the mono signal before the early delay changes that signal in
    // place; the other order would add the early delay to the late reverb.
    if (m_Reverb.ReverbDelay.IsInitialized())
      m_Reverb.ReverbDelay.ProcessBuffer(S[kMono], S[kRevIn], n);
    else
      memcpy(S[kRevIn], S[kMono], n * sizeof(float));
    if (m_Reverb.ERDelay.IsInitialized()) m_Reverb.ERDelay.ProcessBuffer(S[kMono], n);
    if (bER) {
      m_pERUnit->ProcessBuffer(S[kMono], S[kEL], S[kER], n);
      if (m_pParams->sInvariantParams.bEnableToneControls && m_pTCFiltersState) {
        // Early-only instances stand in neighboring pairs, left then right. The extra step after a
        // pair keeps the right one from being taken for the start of another.
        for (ZuUInt32 i = 0; i + 1 < m_Reverb.uTCFilterIndex[0]; ++i) {
          if (m_pTCFiltersState[i].FilterPos != FILTERINSERTTYPE_ERONLY) continue;
          m_pTCFiltersState[i].Filter.ProcessBuffer(S[kEL], n);
          m_pTCFiltersState[i + 1].Filter.ProcessBuffer(S[kER], n);
          ++i;
        }
      }
      // Copied after the tone filters, so the rear signals carry the same filtering as the front
      // ones. Without a delay line they equal the front signals.
      if (bRear) {
        for (int side = 0; side < 2; ++side) {
          DSP::DelayLine& line = m_Reverb.ERFrontBackDelay[side];
          if (line.IsInitialized())
            line.ProcessBuffer(S[kEL + side], S[kRL + side], n);
          else
            memcpy(S[kRL + side], S[kEL + side], n * sizeof(float));
        }
      }
    }
    for (DSP::AllpassFilter& f : m_Reverb.DiffusionFilters) f.ProcessBuffer(S[kRevIn], n);
    ReverbPreProcess(S[kRevIn], n);
    // The networks add to their outputs, so leftovers from the last chunk would pile up.
    for (ZuUInt32 b = 0; b < uBuses; ++b) memset(S[kR1 + b], 0, n * sizeof(float));
    if (m_pReverbUnitsState) {
      // Units in pairs, side by side: the even one hears the input after its own delay, the odd one
      // after that and its own.
      float* const outsEven[3] = {S[kR1], S[kR3], S[kR5]};
      // Even units feed kR1, kR3 and kR5, odd units kR2, kR4 and kR6, so the two buses of a
      // left/right pair come from different networks.
      float* const outsOdd[3] = {S[kR2], S[kR4], S[kR6]};
      const ZuUInt32 uUnits = m_Reverb.uNumReverbUnits;
      ZuUInt32 u = 0;
      // Four at a time in the lanes of a vector, the same sums as two pairs.
      for (; u + 4 <= uUnits; u += 4) {
        // The late input can be the last destination because the first unit's delay reads it
        // before the fourth overwrites it.
        float* const ins[4] = {S[kUnitIn], S[kUnitIn2], S[kUnitIn3], S[kRevIn]};
        DSP::FDN4* const nets[4] = {&m_pReverbUnitsState[u].ReverbUnits, &m_pReverbUnitsState[u + 1].ReverbUnits,
                                    &m_pReverbUnitsState[u + 2].ReverbUnits, &m_pReverbUnitsState[u + 3].ReverbUnits};
        // Each unit's delay reads the previous unit's input and writes its own; the last one's is
        // the late input again, for the units after these.
        const float* pPrev = S[kRevIn];
        for (int k = 0; k < 4; ++k) {
          DSP::DelayLine& line = m_pReverbUnitsState[u + k].RUInputDelay;
          if (line.IsInitialized())
            line.ProcessBuffer(pPrev, ins[k], n);
          else if (ins[k] != pPrev)
            memcpy(ins[k], pPrev, n * sizeof(float));
          pPrev = ins[k];
        }
        DSP::FDN4::ProcessQuadAccum(nets, ins, outsEven, outsOdd, uOutputs, n);
      }
      // Handles the units left over from the groups of four: 7 units are one group, one pair and a
      // single.
      for (; u < uUnits; u += 2) {
        ReverbUnitState& even = m_pReverbUnitsState[u];
        even.RUInputDelay.ProcessBuffer(S[kRevIn], n);
        if (u + 1 < uUnits) {
          ReverbUnitState& odd = m_pReverbUnitsState[u + 1];
          // The even unit's input must be saved, because the odd unit's delay overwrites the late
          // input in place on the next line.
          memcpy(S[kUnitIn], S[kRevIn], n * sizeof(float));
          odd.RUInputDelay.ProcessBuffer(S[kRevIn], n);
          DSP::FDN4::ProcessPairAccum(even.ReverbUnits, S[kUnitIn], outsEven, odd.ReverbUnits, S[kRevIn], outsOdd,
                                      uOutputs, n);
        } else if (uOutputs == 1) {
          even.ReverbUnits.ProcessBufferAccum(S[kRevIn], outsEven[0], n);
        } else if (uOutputs == 2) {
          even.ReverbUnits.ProcessBufferAccum(S[kRevIn], outsEven[0], outsEven[1], n);
        } else {
          even.ReverbUnits.ProcessBufferAccum(S[kRevIn], outsEven[0], outsEven[1], outsEven[2], n);
        }
      }
    }
    // Each bus holds only half of the units, so the gain is raised by sqrt(2): 8 units give
    // 0.35355 * 1.41421 = 0.5, which is 1 / sqrt(4) for the four networks on a bus.
    ReverbPostProcess(&S[kR1], uBuses, m_Reverb.fReverbUnitsMixGain * 1.4142135f, n);
    for (ZuUInt32 c = 0; c < uChannels; ++c) {
      const ChannelRule p = Rule(c, gPrev), q = Rule(c, gCurr);
      if (q.bUntouched) continue;
      float* pCh = io_pBuffer->GetChannel(c) + uOffset;
      // No reverb goes to this channel, only its dry level with the same ramp.
      if (q.n == 0) {
        DSP::Mix2Interp(pCh, pCh, gPrev.dry, gCurr.dry, 0.0f, 0.0f, n);
        continue;
      }
      const float* src[9] = {pCh};
      // Entry 0 is the channel itself with the dry gain, so the rule's terms are shifted by one.
      float prev[9] = {gPrev.dry}, curr[9] = {gCurr.dry};
      for (int i = 0; i < q.n; ++i) {
        src[i + 1] = S[q.t[i].src];
        prev[i + 1] = p.t[i].g;
        curr[i + 1] = q.t[i].g;
      }
      // The channel (term 0) and its terms in one pass: the same sums as mixing them in two at a
      // time with the channel's gain 1 after the first (x * 1 is x).
      DSP::MixRampedTerms(src, pCh, prev, curr, (ZuUInt32)q.n + 1, n);
    }
    // Only the first chunk ramps.
    gPrev = gCurr;
  }
  return ZU_Success;
}
