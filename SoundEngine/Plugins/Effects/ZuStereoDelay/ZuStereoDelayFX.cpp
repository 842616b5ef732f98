#include "SoundEngine/Plugins/Effects/ZuStereoDelay/ZuStereoDelayFX.h"

#include <math.h>
#include <string.h>

#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Effects/Common/Mix2Interp.h"
#include "SoundEngine/Plugins/Effects/Common/Mix3Interp.h"
#include "SoundEngine/Plugins/Effects/Common/ZuFXGainRamp.h"
#include "SoundEngine/Plugins/Effects/ZuStereoDelay/ZuStereoDelayFXFactory.h"
#include "ZU/SoundEngine/Common/IZuGlobalPluginContext.h"
#include "ZU/SoundEngine/Common/IZuPluginContext.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace {

using namespace ZuStereoDelay;

// Buffers with fewer valid frames than this leave Process unchanged by the lines or the mix.
const ZuUInt32 kMinFrames = 32;
const ZuUInt32 kDefaultMaxFrames = 1024;
const ZuReal32 kMaxDelaySeconds = 60.0f;
const float kDownmix = 0.707f;

// Parameter IDs whose change makes Execute call ComputeTailLength. If that method comes to read
// another parameter, its ID belongs here, or the tail keeps its old length.
const ZuUInt32 kTailIDs[] = {0, 1, 10, 11, 12, 14, 15, 16};

float Log20(float in_f) { return 20.0f * log10f(in_f); }
// Keeps a decay in dB at -0.1 or below, so that dividing by it never divides by zero. A gain of 1
// (0 dB) counts as -0.1 dB, which is 600 passes for 60 dB; NaN also ends as -0.1.
float Min01(float in_f) { return in_f < -0.1f ? in_f : -0.1f; }

void RampGain(float* io_p, ZuUInt32 in_uFrames, float in_f0, float in_f1) {
  // Unity at both ends changes no sample, so the pass over the buffer is saved.
  if (in_f0 == in_f1 && in_f0 == 1.0f) return;
  ZU::ZuFXApplyGainRamp(io_p, in_uFrames, in_f0, in_f1);
}

// Front and rear gains of a balance: x = |b / 200 + 1/2|, front sqrt(1 - x), rear sqrt(x).
void BalanceGains(float in_fBalance, float& out_fFront, float& out_fRear) {
  // Balance -100 gives x = 0 (front 1, rear 0), 0 gives 0.5 (both about 0.707) and 100 gives 1
  // (front 0, rear 1). The squares of the two gains add up to 1. The balance must stay within -100
  // to 100, or 1 - x turns negative under the root.
  const double x = fabs((double)in_fBalance * 0.005 + 0.5);
  out_fFront = (float)sqrt(1.0 - x);
  out_fRear = (float)sqrt(x);
}

}  // namespace

// The speakers of a buffer that the routing treats apart.
struct CZuStereoDelayFX::Speakers {
  // bCentreOnly ignores the LFE bit, so a centre with LFE counts as centre only. uNonLFE takes LFE
  // to be one channel; the callers use it as the bound for channel indices, with LFE last.
  Speakers(ZuUInt32 in_uMask, ZuUInt32 in_uChannels)
      : bFL((in_uMask & ZU_SPEAKER_FRONT_LEFT) != 0),
        bFR((in_uMask & ZU_SPEAKER_FRONT_RIGHT) != 0),
        bFC((in_uMask & ZU_SPEAKER_FRONT_CENTER) != 0),
        bLFE((in_uMask & ZU_SPEAKER_LOW_FREQUENCY) != 0),
        bCentreOnly((in_uMask & ~(ZuUInt32)ZU_SPEAKER_LOW_FREQUENCY) == ZU_SPEAKER_FRONT_CENTER),
        uNonLFE(bLFE ? in_uChannels - 1 : in_uChannels) {}
  bool bFL, bFR, bFC, bLFE, bCentreOnly;
  ZuUInt32 uNonLFE;
};

IZuPlugin* CreateZuStereoDelayFX(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuStereoDelayFX);
}

IZuPluginParam* CreateZuStereoDelayFXParams(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuStereoDelayFXParams);
}

CZuStereoDelayFX::CZuStereoDelayFX()
    : m_pParams(nullptr), m_pAllocator(nullptr), m_pScratch(nullptr), m_uScratchFrames(0), m_FXInfo() {
  m_FXInfo.FXTailHandler.uTailFramesRemaining = 0xFFFFFFFFu;
  m_FXInfo.uTailLength = 0;
  m_FXInfo.uSampleRate = 0;
  m_FXInfo.uMaxBufferSize = 0;
  m_FXInfo.bRecomputeFilterCoefs = true;
}

// A switch that is off becomes a gain of zero, so the lines need no switches of their own and see
// a toggle as a change between previous and current gains. Needs uSampleRate and uMaxBufferSize
// set first, and must run before the tail or the line lengths are derived from the parameters.
void CZuStereoDelayFX::Sanitise(ZuStereoDelayFXParams& io_p) const {
  if (!io_p.bEnableFeedback) io_p.StereoDelayParams[0].fFeedback = io_p.StereoDelayParams[1].fFeedback = 0.0f;
  if (!io_p.bEnableCrossFeed) io_p.StereoDelayParams[0].fCrossFeed = io_p.StereoDelayParams[1].fCrossFeed = 0.0f;
  // At least one longest buffer (NaN too), at most a minute, so the line lengths stay bounded.
  const ZuReal32 fMin =
      m_FXInfo.uSampleRate ? (ZuReal32)m_FXInfo.uMaxBufferSize / (ZuReal32)m_FXInfo.uSampleRate : 0.0f;
  // With 1024 frames at 48000 Hz the lower bound is about 0.0213 s, so a time of 0.01 s is raised
  // to that.
  for (int s = 0; s < 2; ++s) {
    ZuReal32& t = io_p.StereoDelayParams[s].fDelayTime;
    if (!(t >= fMin)) t = fMin;
    if (t > kMaxDelaySeconds) t = kMaxDelaySeconds;
  }
}

void CZuStereoDelayFX::ComputeTailLength() {
  const ZuStereoDelayFXParams& p = m_FXInfo.Params;
  const float dL = p.StereoDelayParams[0].fDelayTime, dR = p.StereoDelayParams[1].fDelayTime;
  float T;
  if (p.bEnableFeedback) {
    const float tL = dL * -60.0f / Min01(Log20(p.StereoDelayParams[0].fFeedback));
    const float tR = dR * -60.0f / Min01(Log20(p.StereoDelayParams[1].fFeedback));
    T = tL > tR ? tL : tR;
  } else {
    // Without feedback a line repeats its input once, so the longer delay is enough.
    T = dL > dR ? dL : dR;
  }
  if (p.bEnableCrossFeed) {
    // A round trip through both lines lasts dL + dR and is scaled by the product of the two
    // crossfeeds. Two delays of 0.5 s with crossfeeds of 0.25 lose 24.08 dB per second, adding
    // about 2.49 s, or twice that when feedback is on too.
    const float k = p.bEnableFeedback ? -120.0f : -60.0f;
    T += (dL + dR) * k / Min01(Log20(p.StereoDelayParams[0].fCrossFeed * p.StereoDelayParams[1].fCrossFeed));
  }
  // Written as a negated comparison so that NaN also lands on the upper limit, before the
  // conversion to an integer.
  if (!(T <= kMaxDelaySeconds)) T = kMaxDelaySeconds;
  if (!(T >= 0.0f)) T = 0.0f;
  m_FXInfo.uTailLength = (ZuUInt32)((double)T * (double)m_FXInfo.uSampleRate);
}

// Rebuilds all three lines with the current delay times, which drops the echoes they still hold.
// It stops at the first failure; the line that failed is then not ready, and Process passes
// buffers through unprocessed while that lasts.
ZURESULT CZuStereoDelayFX::InitLines() {
  const ZuReal32 fTimes[2] = {m_FXInfo.Params.StereoDelayParams[0].fDelayTime,
                              m_FXInfo.Params.StereoDelayParams[1].fDelayTime};
  for (ZuUInt32 n = 0; n < 3; ++n) {
    ZU::DSP::CStereoDelayLine& line = m_FXInfo.StereoDelay[n];
    line.Term(m_pAllocator);
    const ZURESULT res = line.Init(m_pAllocator, fTimes, m_FXInfo.uSampleRate);
    if (res != ZU_Success) return res;
    line.Reset();
  }
  // A rebuilt filter starts without coefficients.
  m_FXInfo.bRecomputeFilterCoefs = true;
  return ZU_Success;
}

// The order matters: the sample rate and longest buffer feed Sanitise, whose bounded times feed
// the tail and the lines. A layout needs front left or front centre, since ProcessFront mixes its
// echoes into one of these.
ZURESULT CZuStereoDelayFX::Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuEffectPluginContext* in_pContext,
                                IZuPluginParam* in_pParams, ZuAudioFormat& io_rFormat) {
  const ZuUInt32 uMask = io_rFormat.channelConfig.uChannelMask;
  if (!(uMask & (ZU_SPEAKER_FRONT_LEFT | ZU_SPEAKER_FRONT_CENTER))) return ZU_UnsupportedChannelConfig;
  m_pAllocator = in_pAllocator;
  m_pParams = static_cast<CZuStereoDelayFXParams*>(in_pParams);
  m_FXInfo.uSampleRate = io_rFormat.uSampleRate;
  ZU::IZuGlobalPluginContext* pGlobal = in_pContext ? in_pContext->GlobalContext() : nullptr;
  m_FXInfo.uMaxBufferSize = pGlobal ? pGlobal->GetMaxBufferLength() : kDefaultMaxFrames;
  // Rounds up to a multiple of 4, as the lines require of their planes: 1025 becomes 1028. It also
  // keeps the start of each of the four planes on a 16-byte boundary.
  m_uScratchFrames = (m_FXInfo.uMaxBufferSize + 3u) & ~3u;
  if (m_uScratchFrames) {
    m_pScratch = static_cast<float*>(
        in_pAllocator->Malign(sizeof(float) * 4u * (size_t)m_uScratchFrames, 16, __FILE__, __LINE__));
    if (!m_pScratch) return ZU_InsufficientMemory;
  }
  if (m_pParams) m_pParams->GetParams(&m_FXInfo.Params);
  Sanitise(m_FXInfo.Params);
  // Equal previous and current parameters make the gains start level, unless a parameter changes
  // before the first processed buffer.
  m_FXInfo.PrevParams = m_FXInfo.Params;
  ComputeTailLength();
  const ZURESULT res = InitLines();
  if (res != ZU_Success) return res;
  if (m_pParams) {
    // The lines were just built with these times; left set, the two flags would make the first
    // Execute build them again. Other flags stay for Execute to act on.
    m_pParams->m_ParamChangeHandler.ResetParamChanged(ZUSTEREODELAYPARAMID_LEFTDELAYTIME);
    m_pParams->m_ParamChangeHandler.ResetParamChanged(ZUSTEREODELAYPARAMID_RIGHTDELAYTIME);
  }
  return ZU_Success;
}

// The lines and the scratch go first because the last step deletes this object; no member may be
// used after it.
ZURESULT CZuStereoDelayFX::Term(IZuPluginMemAlloc* in_pAllocator) {
  for (ZuUInt32 n = 0; n < 3; ++n) m_FXInfo.StereoDelay[n].Term(in_pAllocator);
  if (m_pScratch) in_pAllocator->Free(m_pScratch);
  ZU::ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

// Resets the lines alone; parameters, gain history and tail state stay as they are.
ZURESULT CZuStereoDelayFX::Reset() {
  for (ZuUInt32 n = 0; n < 3; ++n) m_FXInfo.StereoDelay[n].Reset();
  return ZU_Success;
}

ZURESULT CZuStereoDelayFX::GetPluginInfo(ZuPluginInfo& out_rPluginInfo) {
  return ZU::ZuPluginInfoInPlaceEffect(out_rPluginInfo);
}

// Skipped time does not advance the lines, so their echoes wait where they were.
ZURESULT CZuStereoDelayFX::TimeSkip(ZuUInt32) { return ZU_DataReady; }

void CZuStereoDelayFX::Execute(ZuAudioBuffer* io_pBuffer) {
  if (m_pParams) m_pParams->GetParams(&m_FXInfo.Params);
  Sanitise(m_FXInfo.Params);
  ZU::ZuFXParameterChangeHandler<ZUSTEREODELAYPARAMID_COUNT>* pChanges =
      m_pParams ? &m_pParams->m_ParamChangeHandler : nullptr;
  if (pChanges) {
    bool bTail = false;
    for (ZuUInt32 id : kTailIDs) bTail = bTail || pChanges->HasChanged(id);
    if (bTail) ComputeTailLength();
    if (pChanges->HasChanged(ZUSTEREODELAYPARAMID_LEFTDELAYTIME) ||
        pChanges->HasChanged(ZUSTEREODELAYPARAMID_RIGHTDELAYTIME)) {
      // Leaves before the change flags are cleared, so the next Execute sees the delay change
      // again and retries the build.
      if (InitLines() != ZU_Success) return;
    }
    // Relies on the filter IDs being consecutive. The request stays in bRecomputeFilterCoefs until
    // a buffer is fully processed, so it outlives the clearing of the flags below.
    for (ZuUInt32 id = ZUSTEREODELAYPARAMID_FILTERTYPE; id <= ZUSTEREODELAYPARAMID_FILTERQFACTOR; ++id)
      if (pChanges->HasChanged(id)) m_FXInfo.bRecomputeFilterCoefs = true;
    pChanges->ResetAllParamChanged();
  }
  // The scratch is sized at Init; a longer buffer passes as if it could not be had.
  if (!m_pScratch || io_pBuffer->uMaxFrames > m_uScratchFrames) return;
  Process(io_pBuffer);
}

void CZuStereoDelayFX::Process(ZuAudioBuffer* io_pBuffer) {
  // Runs ahead of the early returns, so the tail handler also gets buffers that the lines skip.
  m_FXInfo.FXTailHandler.HandleTail(io_pBuffer, m_FXInfo.uTailLength);
  const ZuUInt32 uMask = io_pBuffer->channelConfig.uChannelMask;
  const ZuUInt32 uChannels = io_pBuffer->NumChannels();
  // Returning here leaves PrevParams and the coefficient request untouched, so the next processed
  // buffer ramps from the gains last applied.
  if (io_pBuffer->uValidFrames < kMinFrames || uMask == ZU_SPEAKER_LOW_FREQUENCY || uChannels == 0) return;
  for (ZuUInt32 n = 0; n < 3; ++n)
    if (!m_FXInfo.StereoDelay[n].IsReady()) return;
  const ZuUInt32 F = io_pBuffer->uValidFrames;
  const ZuStereoDelayFXParams& p = m_FXInfo.Params;
  const ZuStereoDelayFXParams& q = m_FXInfo.PrevParams;
  const Speakers sp(uMask, uChannels);
  const bool bFL = sp.bFL, bFR = sp.bFR, bFC = sp.bFC, bLFE = sp.bLFE, bCentreOnly = sp.bCentreOnly;
  const ZuUInt32 uNonLFE = sp.uNonLFE;
  const bool bBack = (uMask & ZU_SPEAKER_BACK_LEFT) != 0, bSide = (uMask & ZU_SPEAKER_SIDE_LEFT) != 0;
  float fFront0 = 1.0f, fRear0 = 1.0f, fFront1 = 1.0f, fRear1 = 1.0f;
  // Without surrounds there is nothing to balance against and the front echoes keep full wet gain;
  // with them, balance 0 brings the front to about 0.707.
  if (bBack || bSide) {
    BalanceGains(q.fFrontRearBalance, fFront0, fRear0);
    BalanceGains(p.fFrontRearBalance, fFront1, fRear1);
  }
  // Front left and right that feed their own lines mix in the lines' loop, without the scratch.
  if (bFL && bFR && uNonLFE > 1 && !bCentreOnly && p.eInputType[0] == ZUINPUTCHANNELTYPE_LEFT_OR_RIGHT &&
      p.eInputType[1] == ZUINPUTCHANNELTYPE_LEFT_OR_RIGHT) {
    float* const ppIo[2] = {io_pBuffer->GetChannel(0), io_pBuffer->GetChannel(1)};
    // The balance scales the wet gains only; the dry signal keeps its level.
    const ZU::DSP::CStereoDelayLine::MixGains g = {q.fDryLevel, p.fDryLevel, q.fWetLevel * fFront0,
                                                   p.fWetLevel * fFront1};
    const ZU::DSP::CStereoDelayLine::MixGains mix[2] = {g, g};
    m_FXInfo.StereoDelay[0].ProcessBufferMixed(ppIo, F, q.StereoDelayParams, p.StereoDelayParams, p.FilterParams,
                                               m_FXInfo.bRecomputeFilterCoefs, mix);
  } else {
    ProcessFront(io_pBuffer, sp, fFront0, fFront1);
  }
  if (bBack || bSide) {
    // With a centre the surround pairs start at channels 3 and 5, without one at 2 and 4.
    const ZuUInt32 uFirst = bFC ? 3u : 2u;
    ProcessSurroundPair(io_pBuffer, 1, uFirst, fRear0, fRear1);
    if (bBack && bSide) ProcessSurroundPair(io_pBuffer, 2, uFirst + 2u, fRear0, fRear1);
  }
  // Must follow the front pass, which may read the centre as line input and needs it before the
  // dry gain.
  if (bFC && !bCentreOnly && uNonLFE > 2) RampGain(io_pBuffer->GetChannel(2), F, q.fDryLevel, p.fDryLevel);
  if (bLFE) RampGain(io_pBuffer->GetChannel(uChannels - 1), F, q.fDryLevel, p.fDryLevel);
  // Both updates wait until the lines have run, since all of them read the previous gains and the
  // same coefficient request.
  m_FXInfo.PrevParams = p;
  m_FXInfo.bRecomputeFilterCoefs = false;
}

// Builds the line inputs in the scratch because ProcessBuffer overwrites them, while the channels'
// dry signal is still needed for the mix.
void CZuStereoDelayFX::ProcessFront(ZuAudioBuffer* io_pBuffer, const Speakers& in_sp, float in_fFront0,
                                    float in_fFront1) {
  const ZuUInt32 F = io_pBuffer->uValidFrames;
  const ZuStereoDelayFXParams& p = m_FXInfo.Params;
  const ZuStereoDelayFXParams& q = m_FXInfo.PrevParams;
  const bool bFL = in_sp.bFL, bFR = in_sp.bFR, bFC = in_sp.bFC, bCentreOnly = in_sp.bCentreOnly;
  const ZuUInt32 uNonLFE = in_sp.uNonLFE;
  // The right input must directly follow the left one, as ProcessBuffer expects a single block.
  float* pInL = m_pScratch;
  float* pInR = m_pScratch + m_uScratchFrames;
  float* pOutL = m_pScratch + 2u * m_uScratchFrames;
  float* pOutR = m_pScratch + 3u * m_uScratchFrames;
  // Channels that do not exist fall back to channel 0, so every pointer can be read, even for
  // mono.
  const float* c0 = io_pBuffer->GetChannel(0);
  const float* c1 = uNonLFE > 1 ? io_pBuffer->GetChannel(1) : c0;
  const float* c2 = uNonLFE > 2 ? io_pBuffer->GetChannel(2) : c0;

  switch (p.eInputType[0]) {
    case ZUINPUTCHANNELTYPE_LEFT_OR_RIGHT: memcpy(pInL, c0, sizeof(float) * F); break;
    case ZUINPUTCHANNELTYPE_CENTER: memcpy(pInL, bFL && bFC ? c2 : c0, sizeof(float) * F); break;
    case ZUINPUTCHANNELTYPE_DOWNMIX:
      if (bFL && bFC)
        DSP::Mix2(c0, c2, pInL, kDownmix, kDownmix, F);
      else
        memcpy(pInL, c0, sizeof(float) * F);
      break;
    // Silence goes in, but the line still runs, so echoes already in it ring out.
    default: memset(pInL, 0, sizeof(float) * F); break;
  }
  const float* pRightLR = bFR ? c1 : c0;
  switch (p.eInputType[1]) {
    case ZUINPUTCHANNELTYPE_LEFT_OR_RIGHT: memcpy(pInR, pRightLR, sizeof(float) * F); break;
    case ZUINPUTCHANNELTYPE_CENTER:
      memcpy(pInR, bFR && bFC ? c2 : (uNonLFE > 1 ? c1 : c0), sizeof(float) * F);
      break;
    case ZUINPUTCHANNELTYPE_DOWNMIX:
      if (bFR && bFC)
        DSP::Mix2(c1, c2, pInR, kDownmix, kDownmix, F);
      else
        memcpy(pInR, pRightLR, sizeof(float) * F);
      break;
    default: memset(pInR, 0, sizeof(float) * F); break;
  }
  float* const ppIn[2] = {pInL, pInR};
  float* const ppOut[2] = {pOutL, pOutR};
  m_FXInfo.StereoDelay[0].ProcessBuffer(ppIn, ppOut, F, q.StereoDelayParams, p.StereoDelayParams, p.FilterParams,
                                        m_FXInfo.bRecomputeFilterCoefs);
  // A lone centre takes the echoes of both lines, each at full wet gain.
  if (bCentreOnly) {
    DSP::Mix3Interp(io_pBuffer->GetChannel(0), pOutL, pOutR, q.fDryLevel, p.fDryLevel, q.fWetLevel, p.fWetLevel,
                    q.fWetLevel, p.fWetLevel, F);
  } else if (bFL) {
    DSP::Mix2Interp(io_pBuffer->GetChannel(0), pOutL, q.fDryLevel, p.fDryLevel, q.fWetLevel * in_fFront0,
                    p.fWetLevel * in_fFront1, F);
    if (bFR && uNonLFE > 1)
      DSP::Mix2Interp(io_pBuffer->GetChannel(1), pOutR, q.fDryLevel, p.fDryLevel, q.fWetLevel * in_fFront0,
                      p.fWetLevel * in_fFront1, F);
  }
}

// Runs one surround pair through its own line with the front's delay, feedback and filter
// settings. A pair that would reach past the non-LFE channels is left alone.
void CZuStereoDelayFX::ProcessSurroundPair(ZuAudioBuffer* io_pBuffer, ZuUInt32 in_uLine, ZuUInt32 in_uFirst,
                                           float in_fRear0, float in_fRear1) {
  const ZuUInt32 uChannels = io_pBuffer->NumChannels();
  const ZuUInt32 uNonLFE =
      (io_pBuffer->channelConfig.uChannelMask & ZU_SPEAKER_LOW_FREQUENCY) ? uChannels - 1 : uChannels;
  if (in_uFirst + 2u > uNonLFE) return;
  const ZuUInt32 F = io_pBuffer->uValidFrames;
  const ZuStereoDelayFXParams& p = m_FXInfo.Params;
  const ZuStereoDelayFXParams& q = m_FXInfo.PrevParams;
  const ZU::DSP::CStereoDelayLine::MixGains g = {q.fDryLevel, p.fDryLevel, q.fWetLevel * in_fRear0,
                                                 p.fWetLevel * in_fRear1};
  // A surround channel has no centre to add, so a downmix is just the channel itself; the
  // remaining input types feed silence.
  const auto feedsItself = [](ZuUInt32 t) {
    return t == ZUINPUTCHANNELTYPE_LEFT_OR_RIGHT || t == ZUINPUTCHANNELTYPE_DOWNMIX;
  };
  if (feedsItself(p.eInputType[0]) && feedsItself(p.eInputType[1])) {
    float* const ppIo[2] = {io_pBuffer->GetChannel(in_uFirst), io_pBuffer->GetChannel(in_uFirst + 1u)};
    const ZU::DSP::CStereoDelayLine::MixGains mix[2] = {g, g};
    m_FXInfo.StereoDelay[in_uLine].ProcessBufferMixed(ppIo, F, q.StereoDelayParams, p.StereoDelayParams,
                                                      p.FilterParams, m_FXInfo.bRecomputeFilterCoefs, mix);
    return;
  }
  // The front pass has finished with the scratch by now, so its planes can be reused.
  float* const ppIn[2] = {m_pScratch, m_pScratch + m_uScratchFrames};
  float* const ppOut[2] = {m_pScratch + 2u * m_uScratchFrames, m_pScratch + 3u * m_uScratchFrames};
  for (ZuUInt32 s = 0; s < 2; ++s) {
    const ZuUInt32 t = p.eInputType[s];
    if (feedsItself(t))
      memcpy(ppIn[s], io_pBuffer->GetChannel(in_uFirst + s), sizeof(float) * F);
    else
      memset(ppIn[s], 0, sizeof(float) * F);
  }
  m_FXInfo.StereoDelay[in_uLine].ProcessBuffer(ppIn, ppOut, F, q.StereoDelayParams, p.StereoDelayParams,
                                               p.FilterParams, m_FXInfo.bRecomputeFilterCoefs);
  for (ZuUInt32 s = 0; s < 2; ++s)
    DSP::Mix2Interp(io_pBuffer->GetChannel(in_uFirst + s), ppOut[s], g.fDry0, g.fDry1, g.fWet0, g.fWet1, F);
}
