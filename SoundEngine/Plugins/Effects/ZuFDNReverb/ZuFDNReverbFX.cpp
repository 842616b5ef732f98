/*
 * Runs a feedback delay network reverb in place on an audio buffer. Init checks the format and
 * builds the delay memory; Execute rebuilds it when the parameters are marked dirty, refreshes the
 * filter coefficients when time or ratio has moved, and then calls the one routine chosen for the
 * layout and line count. The routines are instances of a single template that carries filter
 * memories and buffer positions from one buffer to the next. A build selects its routine last, so
 * a failed one leaves Execute passing the audio through until a later build succeeds.
 */
#include "SoundEngine/Plugins/Effects/ZuFDNReverb/ZuFDNReverbFX.h"

#include <math.h>
#include <string.h>

#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Common/ZuPluginParamValue.h"
#include "SoundEngine/Plugins/Common/ZuPluginTimeToFrames.h"
#include "SoundEngine/Plugins/Effects/ZuFDNReverb/ZuFDNReverbFXFactory.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

IZuPlugin* CreateZuMatrixReverbFX(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuFDNReverbFX);
}

IZuPluginParam* CreateZuMatrixReverbFXParams(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuFDNReverbFXParams);
}

namespace {

// Sign of line k in output channel c (mono row 0, stereo rows 0-1, 5.0 rows 0-4, 5.1 rows 0-5).
const ZuReal32 kOutputSigns[6][ZU_FDNREVERB_MAX_DELAYS] = {
    {1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1},
    {1, 1, -1, -1, 1, 1, -1, -1, 1, 1, -1, -1, 1, 1, -1, -1},
    {-1, 1, 1, -1, -1, 1, 1, -1, -1, 1, 1, -1, -1, 1, 1, -1},
    {-1, -1, -1, 1, 1, 1, -1, 1, -1, -1, 1, 1, 1, 1, -1, -1},
    {1, -1, -1, -1, 1, 1, 1, -1, 1, -1, -1, 1, -1, 1, -1, 1},
    {1, 1, -1, -1, -1, -1, 1, 1, 1, 1, -1, -1, -1, -1, 1, 1},
};

// Rates outside this range are refused: below it the DC blocker's pole leaves the unit circle, above
// it a minute of pre-delay no longer fits 32 bits of frames.
const ZuUInt32 kMinSampleRate = 1000;
const ZuUInt32 kMaxSampleRate = 768000;
// The longest line's pole reaches exactly 1 at the ratio limit, and short reverb times with ratios
// below 1 push poles below -1: both are held inside the unit circle.
const double kMaxPole = 0.999;

// Odd, then the smallest prime not below it (odd numbers below 9 stay as they are).
ZuUInt32 OddPrimeAtLeast(ZuUInt32 in_u) {
  // An input of 0 becomes 1, so a line is at least one frame long. For 24 the search tries 25
  // (divisible by 5) and 27 (by 3) and returns 29.
  ZuUInt32 c = (in_u & 1u) ? in_u : in_u + 1u;
  // The square is taken in 64 bits because a divisor above 65535 would wrap it in 32 bits and
  // upset the end test.
  for (ZuUInt32 d = 3; (ZuUInt64)d * d <= c;) {
    if (c % d == 0) {
      c += 2;
      // A new candidate has to be tested from the smallest divisor again.
      d = 3;
    } else {
      d += 2;
    }
  }
  return c;
}

}  // namespace

int ZuFDNQSortCompare(const void* in_pA, const void* in_pB) {
  const ZuUInt32 a = *static_cast<const ZuUInt32*>(in_pA), b = *static_cast<const ZuUInt32*>(in_pB);
  // The difference of two comparisons gives -1, 0 or 1; subtracting the unsigned lengths could
  // wrap and give the wrong sign.
  return (a > b) - (a < b);
}

// The null pointers let the first build call TermDelayLines with nothing to free. The cached time
// of 0 lies below the 0.001 lower bound, so the first processed buffer is bound to compute the
// coefficients.
CZuFDNReverbFX::CZuFDNReverbFX()
    : m_fpPerformDSP(nullptr),
      m_pParams(nullptr),
      m_pAllocator(nullptr),
      m_fCachedReverbTime(0.0f),
      m_fCachedHFRatio(0.0f),
      m_pfPreDelayStart(nullptr),
      m_pfPreDelayRW(nullptr),
      m_pfPreDelayEnd(nullptr),
      m_uPreDelayLength(0),
      m_fFIRLPFB0(1.0f),
      m_fFIRLPFB1(0.0f),
      m_fFIRLPFMem(0.0f),
      m_fDCFwdMem(0.0f),
      m_fDCFbkMem(0.0f),
      m_fDCCoef(0.0f),
      m_fCurrentDry(0.0f),
      m_fCurrentWet(0.0f),
      m_uSampleRate(0),
      m_uTailLength(0),
      m_uNumProcessedChannels(0),
      m_uNumDelays(0),
      m_uNumGroups(0),
      m_uRoutineChannels(0) {
  memset(m_uNominalDelayLength, 0, sizeof(m_uNominalDelayLength));
  for (ZuUInt32 k = 0; k < ZU_FDNREVERB_MAX_DELAYS; ++k) m_pfDelayRead[k] = nullptr;
  for (ZuUInt32 g = 0; g < ZU_FDNREVERB_MAX_GROUPS; ++g) {
    m_pfDelayStart[g] = m_pfDelayWrite[g] = m_pfDelayEnd[g] = nullptr;
    m_vIIRLPFB0[g] = m_vIIRLPFA1[g] = m_vIIRLPFMem[g] = ZuSimd::Set(0.0f);
  }
}

ZURESULT CZuFDNReverbFX::Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuEffectPluginContext*,
                              IZuPluginParam* in_pParams, ZuAudioFormat& io_rFormat) {
  m_pParams = static_cast<CZuFDNReverbFXParams*>(in_pParams);
  m_pAllocator = in_pAllocator;
  if (!m_pParams || !m_pAllocator) return ZU_InvalidParameter;
  const ZuUInt32 uRate = io_rFormat.uSampleRate;
  if (uRate < kMinSampleRate || uRate > kMaxSampleRate) return ZU_InvalidParameter;
  m_uSampleRate = uRate;
  const ZuFDNReverbRTPCParams& r = m_pParams->m_Params.RTPC;
  // Starting the ramps at the configured levels keeps the first buffer from fading in from 0.
  m_fCurrentDry = r.fDryLevel;
  m_fCurrentWet = r.fWetLevel;
  m_uTailLength = ZU::ZuPluginSecondsToFrames(ZuFDNReverbBounds::ReverbTime(r.fReverbTime), uRate);
  // Pole of the DC blocker, 2 pi times 10 divided by the rate below 1: about 0.99869 at 48000
  // frames per second.
  m_fDCCoef = 1.0f - 62.831856f / (ZuReal32)uRate;
  if (io_rFormat.channelConfig.eConfigType != ZU_ChannelConfigType_Standard) return ZU_UnsupportedChannelConfig;
  // A standard layout without a matching routine still succeeds here; Execute then leaves the
  // audio unchanged.
  return InitDelayLines(io_rFormat.channelConfig);
}

// Frees by testing each slot instead of the group count, so it also cleans up after a build that
// stopped halfway, and a second call finds nothing to free.
void CZuFDNReverbFX::TermDelayLines() {
  m_fpPerformDSP = nullptr;
  for (ZuUInt32 g = 0; g < ZU_FDNREVERB_MAX_GROUPS; ++g) {
    if (m_pfDelayStart[g]) m_pAllocator->Free(m_pfDelayStart[g]);
    m_pfDelayStart[g] = m_pfDelayWrite[g] = m_pfDelayEnd[g] = nullptr;
  }
  for (ZuUInt32 k = 0; k < ZU_FDNREVERB_MAX_DELAYS; ++k) m_pfDelayRead[k] = nullptr;
  m_uNumGroups = 0;
  m_uNumDelays = 0;
  if (m_pfPreDelayStart) m_pAllocator->Free(m_pfPreDelayStart);
  m_pfPreDelayStart = m_pfPreDelayRW = m_pfPreDelayEnd = nullptr;
  m_uPreDelayLength = 0;
}

// Frees the old network, picks the routine, then allocates the pre-delay and the line groups. On a
// failed allocation bDirty stays as it was, the routine stays null and the memory gained so far
// waits for the next TermDelayLines. During Execute this runs on the audio thread, allocations
// included.
ZURESULT CZuFDNReverbFX::InitDelayLines(ZuChannelConfig in_config) {
  TermDelayLines();
  ZuFDNReverbNonRTPCParams& non = m_pParams->m_Params.NonRTPC;
  const ZuUInt32 n = non.uNumberOfDelays > ZU_FDNREVERB_MAX_DELAYS ? ZU_FDNREVERB_MAX_DELAYS : non.uNumberOfDelays;
  // The table is written into the parameters themselves, so a later switch to custom mode starts
  // from these times for the first n lines.
  if (non.uDelayLengthsMode == ZUDELAYLENGTHSMODE_DEFAULT)
    for (ZuUInt32 k = 0; k < n; ++k) non.fDelayTime[k] = g_fDefaultDelayLengths[k];
  if (!non.uProcessLFE) in_config = ZU::ChannelConfig::RemoveLFE(in_config);
  m_uNumProcessedChannels = in_config.uNumChannels;

  // Rows follow the order of kMasks and kChannels, columns the number of groups less one: stereo
  // with 12 lines takes kRoutines[1][2], ProcessStereo12.
  static const PerformDSP kRoutines[4][4] = {
      {&CZuFDNReverbFX::ProcessMono4, &CZuFDNReverbFX::ProcessMono8, &CZuFDNReverbFX::ProcessMono12,
       &CZuFDNReverbFX::ProcessMono16},
      {&CZuFDNReverbFX::ProcessStereo4, &CZuFDNReverbFX::ProcessStereo8, &CZuFDNReverbFX::ProcessStereo12,
       &CZuFDNReverbFX::ProcessStereo16},
      {&CZuFDNReverbFX::ProcessFivePointZero4, &CZuFDNReverbFX::ProcessFivePointZero8,
       &CZuFDNReverbFX::ProcessFivePointZero12, &CZuFDNReverbFX::ProcessFivePointZero16},
      {&CZuFDNReverbFX::ProcessFivePointOne4, &CZuFDNReverbFX::ProcessFivePointOne8,
       &CZuFDNReverbFX::ProcessFivePointOne12, &CZuFDNReverbFX::ProcessFivePointOne16}};
  static const ZuUInt32 kMasks[4] = {ZU_SPEAKER_SETUP_MONO, ZU_SPEAKER_SETUP_STEREO, ZU_SPEAKER_SETUP_5,
                                     ZU_SPEAKER_SETUP_5POINT1};
  static const ZuUInt32 kChannels[4] = {1, 2, 5, 6};
  PerformDSP chosen = nullptr;
  ZuUInt32 uRoutineChannels = 0;
  // Testing n against 0 keeps n / 4 - 1 from wrapping. A count such as 6 finds no routine, though
  // the build goes on.
  if (in_config.eConfigType == ZU_ChannelConfigType_Standard && n != 0 && n % 4 == 0) {
    for (ZuUInt32 l = 0; l < 4; ++l) {
      if (in_config.uChannelMask == kMasks[l] && in_config.uNumChannels == kChannels[l]) {
        chosen = kRoutines[l][n / 4 - 1];
        uRoutineChannels = kChannels[l];
      }
    }
  }

  const ZuUInt32 uPreDelay = ZU::ZuPluginSecondsToFrames(ZuFDNReverbBounds::PreDelay(non.fPreDelay), m_uSampleRate);
  // Without a pre-delay the pointers stay null, which Process takes as the sign to skip that
  // stage.
  if (uPreDelay != 0) {
    m_pfPreDelayStart =
        static_cast<ZuReal32*>(m_pAllocator->Malloc((size_t)uPreDelay * sizeof(ZuReal32), __FILE__, __LINE__));
    if (!m_pfPreDelayStart) return ZU_InsufficientMemory;
    m_pfPreDelayRW = m_pfPreDelayStart;
    m_pfPreDelayEnd = m_pfPreDelayStart + uPreDelay;
    m_uPreDelayLength = uPreDelay;
  }

  for (ZuUInt32 k = 0; k < n; ++k) {
    const ZuReal32 fMs = ZuFDNReverbBounds::DelayTimeMs(non.fDelayTime[k]);
    // Different prime lengths share no common factor, so the echoes of different lines seldom fall
    // on the same frame.
    m_uNominalDelayLength[k] = OddPrimeAtLeast(ZU::ZuPluginSecondsToFrames(fMs * 0.001f, m_uSampleRate));
  }
  for (ZuUInt32 k = n; k < ZU_FDNREVERB_MAX_DELAYS; ++k) m_uNominalDelayLength[k] = 0;
  // Insertion sort: a rebuild runs on the audio thread, where a library sort might allocate.
  for (ZuUInt32 k = 1; k < n; ++k) {
    // Ascending order is relied on twice: the last line of each group sizes its buffer, and line n
    // - 1 is taken as the longest of all in ComputeCoefficients.
    const ZuUInt32 v = m_uNominalDelayLength[k];
    ZuUInt32 j = k;
    for (; j > 0 && ZuFDNQSortCompare(&m_uNominalDelayLength[j - 1], &v) > 0; --j)
      m_uNominalDelayLength[j] = m_uNominalDelayLength[j - 1];
    m_uNominalDelayLength[j] = v;
  }

  // Four lines share one ring of four-float frames, sized by the longest of them and aligned to 16
  // bytes. Writing starts at frame 0 and line l reads from frame U - L, U being the ring's length
  // and L its own. With U = 29 and L = 23 it starts at frame 6 and reaches frame 0 after 23 steps,
  // which is its delay.
  for (ZuUInt32 g = 0; g < n / 4; ++g) {
    const ZuUInt32 uFrames = m_uNominalDelayLength[4 * g + 3];
    ZuReal32* p = static_cast<ZuReal32*>(m_pAllocator->Malign((size_t)uFrames * 16u, 16, __FILE__, __LINE__));
    if (!p) return ZU_InsufficientMemory;
    m_pfDelayStart[g] = m_pfDelayWrite[g] = p;
    m_pfDelayEnd[g] = p + (size_t)uFrames * 4u;
    for (ZuUInt32 l = 0; l < 4; ++l)
      m_pfDelayRead[4 * g + l] = p + (size_t)(uFrames - m_uNominalDelayLength[4 * g + l]) * 4u + l;
    // Counted as each group gets its memory, so the count covers only groups that Reset can clear.
    m_uNumGroups = g + 1;
  }
  m_uNumDelays = n;
  m_uRoutineChannels = uRoutineChannels;
  m_fpPerformDSP = chosen;
  // The new memory holds no defined values until Reset zeroes it; Reset needs the group count and
  // pre-delay length set above.
  Reset();
  // Cleared only after a complete build, so that Execute tries again after a failure.
  non.bDirty = false;
  return ZU_Success;
}

ZURESULT CZuFDNReverbFX::Term(IZuPluginMemAlloc* in_pAllocator) {
  // The given allocator serves only when Init has not stored one. The delay memory must go before
  // the object that holds its pointers.
  if (!m_pAllocator) m_pAllocator = in_pAllocator;
  TermDelayLines();
  ZU::ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

// Silences the network but keeps its coefficients and ring positions: in zeroed rings only the
// distance between reading and writing counts, and that is unchanged.
ZURESULT CZuFDNReverbFX::Reset() {
  if (m_pfPreDelayStart) memset(m_pfPreDelayStart, 0, (size_t)m_uPreDelayLength * sizeof(ZuReal32));
  m_fFIRLPFMem = 0.0f;
  for (ZuUInt32 g = 0; g < ZU_FDNREVERB_MAX_GROUPS; ++g) m_vIIRLPFMem[g] = ZuSimd::Set(0.0f);
  for (ZuUInt32 g = 0; g < m_uNumGroups; ++g)
    memset(m_pfDelayStart[g], 0, (size_t)(m_pfDelayEnd[g] - m_pfDelayStart[g]) * sizeof(ZuReal32));
  m_fDCFwdMem = 0.0f;
  m_fDCFbkMem = 0.0f;
  return ZU_Success;
}

ZURESULT CZuFDNReverbFX::GetPluginInfo(ZuPluginInfo& out_rPluginInfo) {
  ZU::ZuPluginInfoInPlaceEffect(out_rPluginInfo);
  // Matches Init, which accepts standard channel layouts only.
  out_rPluginInfo.bCanRunOnObjectConfig = false;
  return ZU_Success;
}

// Skipped frames do not advance the network; its memories stay as the last processed buffer left
// them.
ZURESULT CZuFDNReverbFX::TimeSkip(ZuUInt32) { return ZU_DataReady; }

// Gives each line a one-pole low-pass or high-pass whose DC gain loses 60 dB over the reverb time.
// For 997 frames at 48000 with 4 seconds and ratio 2: g is about 0.9648, the pole 0.0269 and b0
// 0.9388.
void CZuFDNReverbFX::ComputeCoefficients(ZuReal32 in_fReverbTime, ZuReal32 in_fHFRatio) {
  const double fsT = (double)m_uSampleRate * (double)in_fReverbTime;
  const double h = (double)in_fHFRatio;
  const ZuUInt32 n = m_uNumDelays;
  if (n == 0) return;
  // The factor is -3 ln(10) / 4, which makes a * b the pole of the longest line.
  const double a = -1.7269388197455344 * (double)m_uNominalDelayLength[n - 1] / fsT;
  double b = 1.0 - h * h;
  // Limiting b here instead of each pole alone keeps the poles in proportion to their line
  // lengths.
  if (a * b > 1.0) b = 1.0 / a;
  ZuReal32 b0[ZU_FDNREVERB_MAX_DELAYS] = {}, a1[ZU_FDNREVERB_MAX_DELAYS] = {};
  for (ZuUInt32 k = 0; k < n; ++k) {
    // log10 of the gain from its exponent: a long line's gain underflows to 0, whose logarithm
    // times a ratio term of 0 would be NaN.
    const double x = -9.965784284662087 * (double)m_uNominalDelayLength[k] / fsT;
    const double g = exp2(x);
    double p = 0.5756462732485115 * b * (x * 0.30102999566398120);
    // The negated comparison also sends a NaN to the limit.
    if (!(p <= kMaxPole)) p = kMaxPole;
    if (p < -kMaxPole) p = -kMaxPole;
    a1[k] = (ZuReal32)p;
    // The factor 1 - p cancels the pole's gain at DC, which leaves g there for whatever ratio is
    // set.
    b0[k] = (ZuReal32)((1.0 - p) * g);
  }
  // Groups beyond the line count load the zeros the arrays were initialised with.
  for (ZuUInt32 g = 0; g < ZU_FDNREVERB_MAX_GROUPS; ++g) {
    m_vIIRLPFB0[g] = ZuSimd::Load(b0 + 4 * g);
    m_vIIRLPFA1[g] = ZuSimd::Load(a1 + 4 * g);
  }
  // Tone correction for the input, balancing the absorption filters. Ratio 2 gives q = 1/3, b0 =
  // 1.5 and b1 = -0.5: gain 1 at DC and 2, the ratio itself, at the highest frequency.
  const double q = (1.0 - 1.0 / h) / (1.0 + 1.0 / h);
  m_fFIRLPFB0 = (ZuReal32)(1.0 / (1.0 - q));
  m_fFIRLPFB1 = (ZuReal32)(-q / (1.0 - q));
}

void CZuFDNReverbFX::Execute(ZuAudioBuffer* io_pBuffer) {
  if (!m_pParams || m_uSampleRate == 0) return;
  bool bRebuilt = false;
  // The rebuild comes first because the checks and coefficients below depend on its channel count,
  // routine and line lengths.
  if (m_pParams->m_Params.NonRTPC.bDirty) {
    if (InitDelayLines(io_pBuffer->channelConfig) != ZU_Success) return;
    bRebuilt = true;
  }
  if (m_uNumProcessedChannels == 0) return;
  // A layout or line count without a routine passes unchanged, and so does a buffer with fewer
  // channels than the routine walks.
  if (!m_fpPerformDSP || io_pBuffer->NumChannels() < m_uRoutineChannels) return;
  const ZuFDNReverbRTPCParams& r = m_pParams->m_Params.RTPC;
  const ZuReal32 fTime = ZuFDNReverbBounds::ReverbTime(r.fReverbTime);
  const ZuReal32 fRatio = ZuFDNReverbBounds::HFRatio(r.fHFRatio);
  // A rebuild forces new coefficients even at equal time and ratio, since they depend on the line
  // lengths.
  if (fTime != m_fCachedReverbTime || fRatio != m_fCachedHFRatio || bRebuilt) {
    ComputeCoefficients(fTime, fRatio);
    m_fCachedReverbTime = fTime;
    m_fCachedHFRatio = fRatio;
    m_uTailLength = ZU::ZuPluginSecondsToFrames(fTime, m_uSampleRate);
  }
  m_FXTailHandler.HandleTail(io_pBuffer, m_uTailLength);
  // Tested after the tail handler has had the buffer, so it is the count the routine will see.
  if (io_pBuffer->uValidFrames == 0) return;
  (this->*m_fpPerformDSP)(io_pBuffer);
  // The levels just ramped towards become the starting points of the next buffer's ramps.
  m_fCurrentDry = r.fDryLevel;
  m_fCurrentWet = r.fWetLevel;
}

// Works on local copies of the state and writes them back after the loop. Within a frame the order
// matters: read and filter the lines, mix the output, then write the new input with the feedback.
template <ZuUInt32 NumChannels, ZuUInt32 NumGroups>
void CZuFDNReverbFX::Process(ZuAudioBuffer* io_pBuffer) {
  using namespace ZuSimd;
  const ZuUInt32 kLines = 4 * NumGroups;
  const ZuUInt32 uFrames = io_pBuffer->uValidFrames;
  const ZuReal32 fMaxFrames = (ZuReal32)io_pBuffer->uMaxFrames;
  const ZuFDNReverbRTPCParams& r = m_pParams->m_Params.RTPC;
  const ZuReal32 fDry0 = m_fCurrentDry, fWet0 = m_fCurrentWet;
  const ZuReal32 fDryDelta = r.fDryLevel - fDry0, fWetDelta = r.fWetLevel - fWet0;

  ZuReal32* pChannel[NumChannels];
  for (ZuUInt32 c = 0; c < NumChannels; ++c) pChannel[c] = io_pBuffer->GetChannel(c);
  V4F32 vSign[NumChannels][NumGroups];
  for (ZuUInt32 c = 0; c < NumChannels; ++c)
    for (ZuUInt32 g = 0; g < NumGroups; ++g) vSign[c][g] = Load(&kOutputSigns[c][4 * g]);
  V4F32 vB0[NumGroups], vA1[NumGroups], vMem[NumGroups];
  ZuReal32* pWrite[NumGroups];
  ZuReal32* pStart[NumGroups];
  ZuReal32* pEnd[NumGroups];
  // Ring length in floats, four times its frames; used to wrap the read pointers.
  size_t uSpan[NumGroups];
  for (ZuUInt32 g = 0; g < NumGroups; ++g) {
    vB0[g] = m_vIIRLPFB0[g];
    vA1[g] = m_vIIRLPFA1[g];
    vMem[g] = m_vIIRLPFMem[g];
    pWrite[g] = m_pfDelayWrite[g];
    pStart[g] = m_pfDelayStart[g];
    pEnd[g] = m_pfDelayEnd[g];
    uSpan[g] = (size_t)(pEnd[g] - pStart[g]);
  }
  ZuReal32* pRead[kLines];
  for (ZuUInt32 k = 0; k < kLines; ++k) pRead[k] = m_pfDelayRead[k];
  ZuReal32* pPre = m_pfPreDelayRW;
  ZuReal32* const pPreStart = m_pfPreDelayStart;
  ZuReal32* const pPreEnd = m_pfPreDelayEnd;
  const ZuReal32 fDCCoef = m_fDCCoef, fToneB0 = m_fFIRLPFB0, fToneB1 = m_fFIRLPFB1;
  ZuReal32 fDCFwd = m_fDCFwdMem, fDCFbk = m_fDCFbkMem, fTonePrev = m_fFIRLPFMem;
  const V4F32 vHouseholder = Set(2.0f / (ZuReal32)kLines);
  // The shifted load of the last group reads fH[kLines], one past the lines, so the array needs
  // room beyond them.
  ZuReal32 fH[kLines + 4];

  for (ZuUInt32 i = 0; i < uFrames; ++i) {
    // Reaches 1 at the last sample of a full buffer, so the gains arrive at their targets without
    // a step.
    const ZuReal32 fStep = (ZuReal32)(i + 1) / fMaxFrames;
    const ZuReal32 fDry = fDry0 + fStep * fDryDelta;
    const ZuReal32 fWet = fWet0 + fStep * fWetDelta;
    V4F32 vY[NumGroups];
    for (ZuUInt32 g = 0; g < NumGroups; ++g) {
      // Reading must precede the write below: the longest line of a group reads the very frame
      // that is about to be overwritten.
      const V4F32 vR = Set4(*pRead[4 * g], *pRead[4 * g + 1], *pRead[4 * g + 2], *pRead[4 * g + 3]);
      vY[g] = Add(Mul(vB0[g], vR), Mul(vA1[g], vMem[g]));
      vMem[g] = vY[g];
    }
    ZuReal32 fIn = 0.0f;
    for (ZuUInt32 c = 0; c < NumChannels; ++c) {
      // The input is kept before the channel is overwritten, since input and output share the
      // buffer.
      const ZuReal32 x = pChannel[c][i];
      fIn += x;
      V4F32 vTap = Mul(vSign[c][0], vY[0]);
      for (ZuUInt32 g = 1; g < NumGroups; ++g) vTap = Add(vTap, Mul(vSign[c][g], vY[g]));
      // Adds the four lanes, completing the signed sum over all lines.
      const ZuReal32 fTap = (Lane(vTap, 0) + Lane(vTap, 1)) + (Lane(vTap, 2) + Lane(vTap, 3));
      pChannel[c][i] = fDry * x + fWet * fTap;
    }
    // DC blocker: the input's change since the last frame plus the decaying previous output, so a
    // constant input fades to 0.
    const ZuReal32 fD = fIn - fDCFwd + fDCCoef * fDCFbk;
    fDCFwd = fIn;
    fDCFbk = fD;
    ZuReal32 fP = fD;
    if (pPre) {
      // The oldest sample is taken out and the new one put in its place, so the delay equals the
      // buffer's length.
      fP = *pPre;
      *pPre = fD;
      if (++pPre == pPreEnd) pPre = pPreStart;
    }
    const ZuReal32 fT = fToneB0 * fP + fToneB1 * fTonePrev;
    fTonePrev = fP;
    V4F32 vSum = vY[0];
    for (ZuUInt32 g = 1; g < NumGroups; ++g) vSum = Add(vSum, vY[g]);
    // Householder step: each line loses 2/N of the sum of all lines, which preserves energy. With
    // four lines, outputs 1, 0, 0, 0 become 0.5, -0.5, -0.5, -0.5, whose squares still add up to
    // 1.
    const V4F32 vMix = Mul(vHouseholder, Set((Lane(vSum, 0) + Lane(vSum, 1)) + (Lane(vSum, 2) + Lane(vSum, 3))));
    for (ZuUInt32 g = 0; g < NumGroups; ++g) Store(fH + 4 * g, Sub(vY[g], vMix));
    // Line k takes the matrix output of line k + 1, the last line that of line 0.
    fH[kLines] = fH[0];
    const V4F32 vT = Set(fT);
    for (ZuUInt32 g = 0; g < NumGroups; ++g) {
      // Loading from one float further on does the circular shift. The same input goes to all
      // lines.
      Store(pWrite[g], Add(vT, Load(fH + 4 * g + 1)));
      pWrite[g] += 4;
      if (pWrite[g] == pEnd[g]) pWrite[g] = pStart[g];
      for (ZuUInt32 l = 0; l < 4; ++l) {
        ZuReal32*& p = pRead[4 * g + l];
        p += 4;
        // A read pointer keeps its lane offset, so it can pass the end without equalling it;
        // subtracting the whole ring keeps it in its lane. The write pointer sits on frame
        // boundaries and can be tested for equality.
        if (p >= pEnd[g]) p -= uSpan[g];
      }
    }
  }

  for (ZuUInt32 g = 0; g < NumGroups; ++g) {
    m_vIIRLPFMem[g] = vMem[g];
    m_pfDelayWrite[g] = pWrite[g];
  }
  for (ZuUInt32 k = 0; k < kLines; ++k) m_pfDelayRead[k] = pRead[k];
  m_pfPreDelayRW = pPre;
  m_fDCFwdMem = fDCFwd;
  m_fDCFbkMem = fDCFbk;
  m_fFIRLPFMem = fTonePrev;
}

// Each wrapper fixes the channel and group counts at compile time; ProcessStereo12 is Process<2,
// 3>, three groups of four lines.
#define ZU_FDNREVERB_ROUTINE(name, channels, groups) \
  void CZuFDNReverbFX::name(ZuAudioBuffer* io_pBuffer) { Process<channels, groups>(io_pBuffer); }
ZU_FDNREVERB_ROUTINE(ProcessMono4, 1, 1)
ZU_FDNREVERB_ROUTINE(ProcessMono8, 1, 2)
ZU_FDNREVERB_ROUTINE(ProcessMono12, 1, 3)
ZU_FDNREVERB_ROUTINE(ProcessMono16, 1, 4)
ZU_FDNREVERB_ROUTINE(ProcessStereo4, 2, 1)
ZU_FDNREVERB_ROUTINE(ProcessStereo8, 2, 2)
ZU_FDNREVERB_ROUTINE(ProcessStereo12, 2, 3)
ZU_FDNREVERB_ROUTINE(ProcessStereo16, 2, 4)
ZU_FDNREVERB_ROUTINE(ProcessFivePointZero4, 5, 1)
ZU_FDNREVERB_ROUTINE(ProcessFivePointZero8, 5, 2)
ZU_FDNREVERB_ROUTINE(ProcessFivePointZero12, 5, 3)
ZU_FDNREVERB_ROUTINE(ProcessFivePointZero16, 5, 4)
ZU_FDNREVERB_ROUTINE(ProcessFivePointOne4, 6, 1)
ZU_FDNREVERB_ROUTINE(ProcessFivePointOne8, 6, 2)
ZU_FDNREVERB_ROUTINE(ProcessFivePointOne12, 6, 3)
ZU_FDNREVERB_ROUTINE(ProcessFivePointOne16, 6, 4)
#undef ZU_FDNREVERB_ROUTINE
