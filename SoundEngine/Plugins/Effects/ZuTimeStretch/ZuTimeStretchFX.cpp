/*
 * Runs a voice through one of two phase vocoders to change its length and pitch. Init draws the
 * random offsets and builds the vocoder the parameters select; Execute then takes a fresh copy of
 * the shared parameters for each call and rebuilds if a structural field differs. PrevParams holds
 * the values last applied to a finished output buffer, and it drives the gain ramp, the rebuild
 * test and the count towards the no-time-stretch mode. TimeSkip maps frames without touching
 * audio, carrying a fraction that the next Execute clears. If a rebuild fails, audio passes
 * through unprocessed.
 */
#include "SoundEngine/Plugins/Effects/ZuTimeStretch/ZuTimeStretchFX.h"

#include <math.h>
#include <string.h>

#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Common/ZuPluginParamValue.h"
#include "SoundEngine/Plugins/Effects/Common/ZuFXGainRamp.h"
#include "SoundEngine/Plugins/Effects/ZuTimeStretch/ZuTimeStretchFXFactory.h"
#include "ZU/SoundEngine/Common/IZuGlobalPluginContext.h"
#include "ZU/SoundEngine/Common/IZuPluginContext.h"

namespace {
// Percent of the original duration. The time ratio 100 / s given to the vocoder therefore stays
// between 0.0625 and 4.
const ZuReal32 kMinStretch = 25.0f, kMaxStretch = 1600.0f;
// Cents, so two octaves each way and a pitch ratio between 0.25 and 4.
const ZuReal32 kMaxShift = 2400.0f;
const ZuUInt8 kNoTSModeCalls = 8;

// Picks out the fields that are fixed when a vocoder is built. A change to one needs a rebuild;
// the other parameters are passed or applied anew in each Execute.
bool StructureDiffers(const ZuTimeStretchFXParams& a, const ZuTimeStretchFXParams& b) {
  return a.uWindowSize != b.uWindowSize || a.bQualityModeEnabled != b.bQualityModeEnabled || a.iStereoProc != b.iStereoProc;
}
}  // namespace

IZuPlugin* CreateZuTimeStretchFX(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuTimeStretchFX);
}

IZuPluginParam* CreateZuTimeStretchFXParams(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuTimeStretchFXParams);
}

CZuTimeStretchFX::CZuTimeStretchFX()
    : m_pSharedParams(nullptr),
      m_pAllocator(nullptr),
      m_fTimeSkipRemainder(0.0f),
      m_uProcessorFeatures(0),
      m_iStereoProc(Stereo),
      m_pfScratch(nullptr),
      m_bEnteredNoTSMode(false) {
  // Both sets start from the same defaults, so Info() is readable before Init and an instance
  // given no shared parameters still has a complete set.
  const CZuTimeStretchFXParams defaults;
  m_FXInfo.Params = m_FXInfo.PrevParams = defaults.m_Params;
  m_FXInfo.uNumChannels = 0;
  m_FXInfo.uSampleRate = 0;
  m_FXInfo.fTSRandomOffset = m_FXInfo.fPSRandomOffset = 0.0f;
  m_FXInfo.uNoTSModeCount = 0;
  m_FXInfo.bCanEnterNoTSMode = false;
}

ZURESULT CZuTimeStretchFX::Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuEffectPluginContext* in_pContext,
                                IZuPluginParam* in_pParams, ZuAudioFormat& io_rFormat) {
  m_pSharedParams = static_cast<CZuTimeStretchFXParams*>(in_pParams);
  m_pAllocator = in_pAllocator;
  m_FXInfo.uNumChannels = io_rFormat.channelConfig.uNumChannels & 0xFFu;
  m_FXInfo.uSampleRate = io_rFormat.uSampleRate;
  if (m_pSharedParams) m_FXInfo.Params = m_FXInfo.PrevParams = m_pSharedParams->m_Params;
  const ZuTimeStretchFXParams& p = m_FXInfo.Params;
  ZU::IZuGlobalPluginContext* pGlobal = in_pContext ? in_pContext->GlobalContext() : nullptr;
  // One host random number gives two values through a wrapping 32-bit linear congruential step;
  // without a global context the start is 0 and the offsets repeat from instance to instance.
  const ZuUInt32 a = pGlobal ? pGlobal->Random() : 0u;
  const ZuUInt32 s1 = a * 214013u + 2531011u, s2 = s1 * 214013u + 2531011u;
  // The factor is 2^-31, so the 32-bit value maps to 0..2 and the offset to plus or minus the
  // random range. With a range of 10, s1 = 0 gives -10 and s1 = 2^31 gives 0. The offsets are set
  // only here, so a later change to the random ranges does not move them.
  m_FXInfo.fTSRandomOffset = p.fTimeStretchRandom * (ZuReal32)s1 * 4.656612873e-10f - p.fTimeStretchRandom;
  m_FXInfo.fPSRandomOffset = p.fPitchShiftRandom * (ZuReal32)s2 * 4.656612873e-10f - p.fPitchShiftRandom;
  m_RandGenerator.Seed(s2);
  m_fTimeSkipRemainder = 0.0f;
  m_FXInfo.uNoTSModeCount = 0;
  m_FXInfo.bCanEnterNoTSMode = false;
  const ZURESULT r = BuildVocoder();
  if (r == ZU_Success) ResetVocoders();
  return r;
}

// Initialises only the vocoder the mode selects; centre cut is passed to the quality one alone.
// Anything built earlier must first go through TermVocoders, or the old scratch block is lost. On
// failure m_pfScratch stays null, which Execute takes as a sign that nothing is built.
ZURESULT CZuTimeStretchFX::BuildVocoder() {
  const ZuTimeStretchFXParams& p = m_FXInfo.Params;
  const ZuUInt32 N = p.uWindowSize;
  m_iStereoProc = p.iStereoProc;
  ZURESULT r;
  if (p.bQualityModeEnabled)
    r = m_FXInfo.PhaseVocoderDoneRight.Init(m_pAllocator, m_FXInfo.uNumChannels, m_FXInfo.uSampleRate, N,
                                             (ZU::ZuSIMDProcessorSupport)m_uProcessorFeatures, &m_RandGenerator,
                                             p.iStereoProc == CenterCut);
  else
    r = m_FXInfo.PhaseVocoderClassic.Init(m_pAllocator, m_FXInfo.uNumChannels, m_FXInfo.uSampleRate, N,
                                           (ZU::ZuSIMDProcessorSupport)m_uProcessorFeatures);
  if (r != ZU_Success) return r;
  // The analysis block and the centre cut's popped hop: allocated here, so no Execute allocates.
  m_pfScratch = static_cast<float*>(m_pAllocator->Malign(2 * N * sizeof(float), 16, __FILE__, __LINE__));
  return m_pfScratch ? ZU_Success : ZU_InsufficientMemory;
}

// Terminates both vocoders, because when Execute calls this the working parameters already hold
// the new mode and no longer tell which one was built.
void CZuTimeStretchFX::TermVocoders() {
  if (!m_pAllocator) return;
  m_FXInfo.PhaseVocoderDoneRight.Term(m_pAllocator);
  m_FXInfo.PhaseVocoderClassic.Term(m_pAllocator);
  if (m_pfScratch) m_pAllocator->Free(m_pfScratch);
  m_pfScratch = nullptr;
}

void CZuTimeStretchFX::ResetVocoders() {
  m_FXInfo.PhaseVocoderDoneRight.Reset(true);
  m_FXInfo.PhaseVocoderClassic.Reset(false, true);
}

// Destroys the object itself, so nothing may use it afterwards.
ZURESULT CZuTimeStretchFX::Term(IZuPluginMemAlloc* in_pAllocator) {
  m_pAllocator = in_pAllocator;
  TermVocoders();
  ZU::ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

// Clears vocoder state only. The random offsets stay, so the instance keeps its deviation after a
// reset.
ZURESULT CZuTimeStretchFX::Reset() {
  ResetVocoders();
  return ZU_Success;
}

ZURESULT CZuTimeStretchFX::GetPluginInfo(ZuPluginInfo& out_rPluginInfo) {
  out_rPluginInfo.eType = ZuPluginTypeEffect;
  out_rPluginInfo.uBuildVersion = ZU_PLUGIN_BUILD_VERSION;
  out_rPluginInfo.bIsInPlace = false;
  out_rPluginInfo.bCanChangeRate = true;
  return ZU_Success;
}

// Shared by Execute and TimeSkip so that played and skipped frames use the same ratio. A stretch
// of 20 with an offset of -5 gives 15, which is raised to 25; the result is never zero and can be
// divided by.
ZuReal32 CZuTimeStretchFX::EffectiveStretch(const ZuTimeStretchFXParams& in_params) const {
  // NaN goes to the lower limit.
  return ZU::ZuPluginClamp(m_FXInfo.fTSRandomOffset + in_params.fTimeStretch, kMinStretch, kMaxStretch);
}

// Turns a count of output frames into the input frames they stand for. The lost fraction is
// carried to the next call: at 200 percent, 5 frames give 2.5, so 2 with 0.5 kept, and the next 5
// give exactly 3. The shared parameters are read directly because no Execute may have refreshed
// the working copy.
ZURESULT CZuTimeStretchFX::TimeSkip(ZuUInt32& io_uFrames) {
  if (io_uFrames == 0) return ZU_NoMoreData;
  const ZuTimeStretchFXParams p = m_pSharedParams ? m_pSharedParams->m_Params : m_FXInfo.Params;
  const double x = (double)io_uFrames * 100.0 / (double)EffectiveStretch(p) + (double)m_fTimeSkipRemainder;
  const double whole = floor(x);
  io_uFrames = (ZuUInt32)whole;
  m_fTimeSkipRemainder = (ZuReal32)(x - whole);
  return ZU_DataReady;
}

// Appends input to the output unchanged, as much as fits. With 512 frames in and 768 of 1024
// already filled, 256 are copied, 256 stay in the input and the output becomes ZU_DataReady. The
// end of the stream is passed on only once the input is used up.
void CZuTimeStretchFX::Bypass(ZuAudioBuffer* in_pBuffer, ZuUInt32 in_uInOffset, ZuAudioBuffer* out_pBuffer) {
  const ZuUInt32 uRoom = out_pBuffer->uMaxFrames > out_pBuffer->uValidFrames
                             ? out_pBuffer->uMaxFrames - out_pBuffer->uValidFrames
                             : 0;
  const ZuUInt32 uIn = in_pBuffer->HasData() ? in_pBuffer->uValidFrames : 0;
  const ZuUInt32 n = uIn < uRoom ? uIn : uRoom;
  const ZuUInt32 uChannels = in_pBuffer->NumChannels() < out_pBuffer->NumChannels() ? in_pBuffer->NumChannels()
                                                                                    : out_pBuffer->NumChannels();
  for (ZuUInt32 c = 0; c < uChannels && n > 0; ++c)
    memmove(out_pBuffer->GetChannel(c) + out_pBuffer->uValidFrames, in_pBuffer->GetChannel(c) + in_uInOffset,
            n * sizeof(float));
  out_pBuffer->uValidFrames = (ZuUInt16)(out_pBuffer->uValidFrames + n);
  in_pBuffer->uValidFrames = (ZuUInt16)(uIn - n);
  if (in_pBuffer->eState == ZU_NoMoreData && in_pBuffer->uValidFrames == 0)
    out_pBuffer->eState = ZU_NoMoreData;
  else if (out_pBuffer->uValidFrames >= out_pBuffer->uMaxFrames)
    out_pBuffer->eState = ZU_DataReady;
  else
    out_pBuffer->eState = ZU_DataNeeded;
}

void CZuTimeStretchFX::Execute(ZuAudioBuffer* in_pBuffer, ZuUInt32 in_uInOffset, ZuAudioBuffer* out_pBuffer) {
  if (!in_pBuffer || !out_pBuffer) return;
  m_bEnteredNoTSMode = false;
  // The carried fraction belongs to an unbroken run of TimeSkip calls, which this call ends.
  m_fTimeSkipRemainder = 0.0f;
  if (m_pSharedParams) m_FXInfo.Params = m_pSharedParams->m_Params;
  ZuTimeStretchFXParams& p = m_FXInfo.Params;
  ZuTimeStretchFXParams& prev = m_FXInfo.PrevParams;
  if (StructureDiffers(p, prev) || !m_pfScratch) {
    TermVocoders();
    if (BuildVocoder() != ZU_Success) {
      // Tried again at the next call, since the fields still differ (or nothing is built).
      TermVocoders();
      Bypass(in_pBuffer, in_uInOffset, out_pBuffer);
      return;
    }
    ResetVocoders();
    // These three are recorded at once, not with the rest at the end. A call that leaves the
    // output unfinished does not update prev, and the next would otherwise rebuild and lose the
    // vocoder's contents.
    prev.uWindowSize = p.uWindowSize;
    prev.bQualityModeEnabled = p.bQualityModeEnabled;
    prev.iStereoProc = p.iStereoProc;
  }
  const ZuReal32 s = EffectiveStretch(p);
  const ZuReal32 shift = ZU::ZuPluginClamp(m_FXInfo.fPSRandomOffset + p.fPitchShift, -kMaxShift, kMaxShift);
  if (s == 100.0f && shift == 0.0f) {
    // Counting starts only on a move from other values to neutral ones. An instance that is
    // neutral from Init never sets bCanEnterNoTSMode. Until an output buffer is finished prev
    // keeps the old values, so the count restarts at 1 on each such call.
    const bool bPrevNeutral = m_FXInfo.fTSRandomOffset + prev.fTimeStretch == 100.0f &&
                              m_FXInfo.fPSRandomOffset + prev.fPitchShift == 0.0f;
    if (!bPrevNeutral) {
      m_FXInfo.uNoTSModeCount = 0;
      m_FXInfo.bCanEnterNoTSMode = true;
    }
    if (m_FXInfo.bCanEnterNoTSMode && m_FXInfo.uNoTSModeCount < 255) ++m_FXInfo.uNoTSModeCount;
  } else {
    m_FXInfo.uNoTSModeCount = 0;
    m_FXInfo.bCanEnterNoTSMode = false;
  }
  // True for a single call, the eighth counted one; the count and permission are then cleared
  // below, so the request is not repeated until the parameters leave neutral and return.
  const bool bEnterNoTS = m_FXInfo.uNoTSModeCount == kNoTSModeCalls;
  m_bEnteredNoTSMode = bEnterNoTS;
  // The factor is 1/1200, so 1200 cents give a ratio of 2 and -1200 give 0.5.
  const ZuReal32 fPitch = exp2f(shift * 0.00083333335f);
  const ZuReal32 fTime = 100.0f / s;
  if (p.bQualityModeEnabled)
    m_FXInfo.PhaseVocoderDoneRight.ExecutePVDRWithResampling(in_pBuffer, in_uInOffset, out_pBuffer, fTime, fPitch,
                                                             bEnterNoTS, m_pfScratch, p.fTolerance);
  else
    m_FXInfo.PhaseVocoderClassic.ExecuteWithResampling(in_pBuffer, in_uInOffset, out_pBuffer, fTime, fPitch, bEnterNoTS,
                                                       m_pfScratch);
  if (bEnterNoTS) {
    m_FXInfo.uNoTSModeCount = 0;
    m_FXInfo.bCanEnterNoTSMode = false;
  }
  // The gain waits until the output is finished, so a buffer filled over several calls gets one
  // ramp over all its frames. Only then does prev take the new values as the next ramp's start.
  if (out_pBuffer->eState == ZU_DataReady || out_pBuffer->eState == ZU_NoMoreData) {
    const ZuUInt32 uChannels = out_pBuffer->NumChannels();
    for (ZuUInt32 c = 0; c < uChannels; ++c)
      ZU::ZuFXApplyGainRamp(out_pBuffer->GetChannel(c), out_pBuffer->uValidFrames, prev.fOutputGain, p.fOutputGain);
    prev = p;
  }
}
