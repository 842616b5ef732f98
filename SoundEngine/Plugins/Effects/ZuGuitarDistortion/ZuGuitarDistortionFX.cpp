/*
 * Sends each buffer through a three-band EQ, distortion, rectifier and a second three-band EQ,
 * blends in the untouched input and removes DC from the blend. A two-channel buffer can take all
 * of this in one pass through GuitarStereoChain; otherwise each stage runs over the whole buffer
 * and MixAndBlock finishes the channels in pairs. Both routes work on the same filters and the
 * same mix ramp, so the route may differ from buffer to buffer. Init must have sized the dry copy
 * and the filters, because Execute allocates nothing.
 */
#include "SoundEngine/Plugins/Effects/ZuGuitarDistortion/ZuGuitarDistortionFX.h"

#include <string.h>

#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Effects/Common/Mix2Interp.h"
#include "SoundEngine/Plugins/Effects/ZuGuitarDistortion/ZuGuitarDistortionFXFactory.h"
#include "SoundEngine/Plugins/Effects/ZuGuitarDistortion/ZuGuitarStereoChain.h"
#include "ZU/SoundEngine/Common/IZuGlobalPluginContext.h"
#include "ZU/SoundEngine/Common/IZuPluginContext.h"

namespace {

// Shorter buffers pass unprocessed, though their parameter changes are still taken in.
const ZuUInt32 kMinFrames = 32;
// Without a global context to ask (a host that has none), the engine's default buffer length.
const ZuUInt32 kDefaultMaxFrames = 1024;
// Angular frequency in radians per second; Init divides it by the sample rate to place the
// blocker's pole.
const ZuReal32 kDCBlockerOmega = 251.32742f;  // 2 pi x 40 Hz

typedef DSP::GuitarMixRamp MixRamp;

// The mix and the DC blocker in one pass over N planes (one or two), each blocker run four frames a
// step through its mono block (the first-order step: b2 and a2 are 0); two side by side, so that
// their recursions overlap. The mix gives Mix2Interp's bits.
template <int N>
void MixAndBlock(const float* in_pBlock, DSP::OnePoleZeroHPFilter* const* io_ppDC, float* const* io_ppWet,
                 const float* const* in_ppDry, ZuUInt32 in_uFrames, const MixRamp& in_m) {
  namespace S = ZuSimd;
  // One state per channel, held locally during the loops and written back to the filters at the
  // end.
  DSP::SIMD::MonoStage st[N];
  for (int c = 0; c < N; ++c) {
    // The block's x[n-2] and y[n-2] terms are zero: b2 and a2 are.
    const float state[4] = {io_ppDC[c]->m_fFFwd1, 0.0f, io_ppDC[c]->m_fFbk1, 0.0f};
    st[c].From(in_pBlock, state);
  }
  // Each gain is worked out from the frame index as start plus index times step, not by repeated
  // adding, so rounding errors do not build up over the buffer.
  const S::V4F32 vWet0 = S::Set(in_m.fWet0), vWetStep = S::Set(in_m.fWetStep);
  const S::V4F32 vDry0 = S::Set(in_m.fDry0), vDryStep = S::Set(in_m.fDryStep);
  const S::V4F32 vFour = S::Set(4.0f);
  S::V4F32 idx = S::Set4(0.0f, 1.0f, 2.0f, 3.0f);
  ZuUInt32 i = 0;
  // Handles whole groups of four: of 1030 frames, 1028 go through here and the last two through
  // the loop below.
  for (; i + 4 <= in_uFrames; i += 4, idx = S::Add(idx, vFour)) {
    const S::V4F32 gWet = S::Add(vWet0, S::Mul(idx, vWetStep)), gDry = S::Add(vDry0, S::Mul(idx, vDryStep));
    for (int c = 0; c < N; ++c) {
      // Wet and dry are read before the result is stored, as the output replaces the wet plane.
      const S::V4F32 m = S::Add(S::Mul(S::Load(io_ppWet[c] + i), gWet), S::Mul(S::Load(in_ppDry[c] + i), gDry));
      S::Store(io_ppWet[c] + i, st[c].StepFirstOrder(m));
    }
  }
  // Carries on from the same index and filter state with the same gain formula, so there is no
  // seam after the last group of four.
  for (; i < in_uFrames; ++i) {
    const float fi = (float)i;
    for (int c = 0; c < N; ++c) {
      const float m = io_ppWet[c][i] * (in_m.fWet0 + fi * in_m.fWetStep) + in_ppDry[c][i] * (in_m.fDry0 + fi * in_m.fDryStep);
      io_ppWet[c][i] = st[c].StepOne(m);
    }
  }
  for (int c = 0; c < N; ++c) {
    float state[4];
    st[c].Store(state);
    // Only the previous input and previous output are kept; the older two terms are zero for this
    // filter. Without this write-back the next buffer would start from a stale state and click.
    io_ppDC[c]->m_fFFwd1 = state[0];
    io_ppDC[c]->m_fFbk1 = state[2];
  }
}

}  // namespace

IZuPlugin* CreateZuGuitarDistortionFX(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuGuitarDistortionFX);
}

IZuPluginParam* CreateZuGuitarDistortionFXParams(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuGuitarDistortionFXParams);
}

CZuGuitarDistortionFX::CZuGuitarDistortionFX()
    : m_pSharedParams(nullptr), m_pAllocator(nullptr), m_pDCFilters(nullptr), m_DCBlock(), m_pDryCopy(nullptr), m_uDryFrames(0), m_FXInfo() {
  // Level is linear and the mix is in percent, so these mean unity gain and fully wet until Init
  // puts in the real settings.
  m_FXInfo.fCurrentGain = 1.0f;
  m_FXInfo.fCurrentWetDryMix = 100.0f;
}

// Returns at the first failed allocation and leaves the rest for Term. Filters and dry copy are
// sized for the channel count given here, so Execute never goes beyond that count.
ZURESULT CZuGuitarDistortionFX::Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuEffectPluginContext* in_pContext,
                                     IZuPluginParam* in_pParams, ZuAudioFormat& io_rFormat) {
  m_pSharedParams = static_cast<CZuGuitarDistortionFXParams*>(in_pParams);
  m_pAllocator = in_pAllocator;
  m_FXInfo.uNumChannels = io_rFormat.channelConfig.uNumChannels & 0xFFu;
  m_FXInfo.uSampleRate = io_rFormat.uSampleRate;
  const ZuUInt16 uChannels = (ZuUInt16)m_FXInfo.uNumChannels;
  if (m_FXInfo.PreEQ.Init(in_pAllocator, uChannels, 3) != ZU_Success ||
      m_FXInfo.PostEQ.Init(in_pAllocator, uChannels, 3) != ZU_Success)
    return ZU_InsufficientMemory;
  ZU::IZuGlobalPluginContext* pGlobal = in_pContext ? in_pContext->GlobalContext() : nullptr;
  // Fixed for the life of the effect: the dry copy does not grow, and Execute passes longer
  // buffers without processing them.
  m_uDryFrames = pGlobal ? pGlobal->GetMaxBufferLength() : kDefaultMaxFrames;
  if (uChannels > 0) {
    m_pDCFilters = static_cast<DSP::OnePoleZeroHPFilter*>(
        in_pAllocator->Malloc(sizeof(DSP::OnePoleZeroHPFilter) * uChannels, __FILE__, __LINE__));
    if (!m_pDCFilters) return ZU_InsufficientMemory;
    // At 48000 Hz this is 1 - 251.327 / 48000, about 0.99476. A sample rate of zero gives 0 and
    // avoids the division.
    const ZuReal32 fA1 = m_FXInfo.uSampleRate ? 1.0f - kDCBlockerOmega / (ZuReal32)m_FXInfo.uSampleRate : 0.0f;
    for (ZuUInt32 c = 0; c < uChannels; ++c) m_pDCFilters[c].Init(fA1);
    // Describes y[n] = x[n] - x[n-1] + fA1 * y[n-1], the filter in its four-frame form. It is
    // shared by all channels and must use the same fA1 as the filters above.
    DSP::SIMD::SetMonoBlock(m_DCBlock, 1.0f, -1.0f, 0.0f, -fA1, 0.0f);
    // One plane of m_uDryFrames per channel in a single block.
    m_pDryCopy = static_cast<ZuReal32*>(
        in_pAllocator->Malloc(sizeof(ZuReal32) * (size_t)m_uDryFrames * uChannels, __FILE__, __LINE__));
    if (!m_pDryCopy) return ZU_InsufficientMemory;
  }
  if (m_pSharedParams) m_pSharedParams->GetParams(&m_FXInfo.Params);
  // Needs the parameters just copied and the EQs initialised above, since it writes coefficients
  // into them.
  SetupEQs();
  const ZuDistortionParams& d = m_FXInfo.Params.Distortion;
  m_FXInfo.Distortion.SetParameters((DSP::CZuDistortion::DistortionType)d.eDistortionType, d.fDrive, d.fTone, true);
  m_FXInfo.Rectifier.SetRectification(d.fRectification, true);
  // The ramps of the first buffer begin at the set level and mix, so nothing fades in.
  m_FXInfo.fCurrentGain = m_FXInfo.Params.fOutputLevel;
  m_FXInfo.fCurrentWetDryMix = m_FXInfo.Params.fWetDryMix;
  return ZU_Success;
}

// Also serves after a partly failed Init: the two arrays are freed only if they were allocated.
// The object then deletes itself and must not be used again.
ZURESULT CZuGuitarDistortionFX::Term(IZuPluginMemAlloc* in_pAllocator) {
  m_FXInfo.PreEQ.Term(in_pAllocator);
  m_FXInfo.PostEQ.Term(in_pAllocator);
  if (m_pDCFilters) in_pAllocator->Free(m_pDCFilters);
  if (m_pDryCopy) in_pAllocator->Free(m_pDryCopy);
  ZU::ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

// Clears the history of the EQs and DC filters but keeps the current gain and mix, so the next
// ramp still starts from the last level.
ZURESULT CZuGuitarDistortionFX::Reset() {
  m_FXInfo.PreEQ.Reset();
  m_FXInfo.PostEQ.Reset();
  // The array is null when there are no channels or its allocation failed.
  if (m_pDCFilters)
    for (ZuUInt32 c = 0; c < m_FXInfo.uNumChannels; ++c) m_pDCFilters[c].Reset();
  return ZU_Success;
}

ZURESULT CZuGuitarDistortionFX::GetPluginInfo(ZuPluginInfo& out_rPluginInfo) {
  return ZU::ZuPluginInfoInPlaceEffect(out_rPluginInfo);
}

void CZuGuitarDistortionFX::SetupEQs() {
  // Numbers 0 to 2 are the first EQ's bands and 3 to 5 the second's: 4 stands for band 1 of
  // PostEQ.
  for (ZuUInt32 n = 0; n < 6; ++n) {
    ZuFilterBand& band = n < 3 ? m_FXInfo.Params.PreEQ[n] : m_FXInfo.Params.PostEQ[n - 3];
    // Each band has its own flag, so moving one band does not recompute the other five.
    if (!band.bHasChanged) continue;
    DSP::CZuMultiBandEQ& eq = n < 3 ? m_FXInfo.PreEQ : m_FXInfo.PostEQ;
    // A type above the nine shapes gets the design's identity.
    eq.SetCoefficients(n % 3, m_FXInfo.uSampleRate, (DSP::FilterType)band.eFilterType, band.fFrequency, band.fGain,
                       band.fQFactor);
    // A band switched off still receives its coefficients; only its active state differs.
    eq.SetBandActive(n % 3, band.bOnOff);
  }
}

// Processes in place. Parameters are taken in before any length check, so a short buffer does not
// delay them.
void CZuGuitarDistortionFX::Execute(ZuAudioBuffer* io_pBuffer) {
  if (m_pSharedParams) m_pSharedParams->GetParams(&m_FXInfo.Params);
  SetupEQs();
  const ZuDistortionParams& d = m_FXInfo.Params.Distortion;
  if (d.bHasChanged) {
    m_FXInfo.Distortion.SetParameters((DSP::CZuDistortion::DistortionType)d.eDistortionType, d.fDrive, d.fTone, false);
    m_FXInfo.Rectifier.SetRectification(d.fRectification, false);
  }
  if (io_pBuffer->uValidFrames < kMinFrames) return;
  // The smaller count wins: a buffer with more channels than Init saw keeps its extra channels
  // unprocessed.
  const ZuUInt32 uChannels =
      io_pBuffer->NumChannels() < m_FXInfo.uNumChannels ? io_pBuffer->NumChannels() : m_FXInfo.uNumChannels;
  const ZuUInt32 uMax = io_pBuffer->uMaxFrames;
  // Fills a partial buffer up with silence and declares it full, which lets filter tails ring out
  // and gives the stages below one length to work with. With 600 valid frames of 1024, the last
  // 424 are zeroed. Every channel is padded, because the valid length applies to the whole buffer.
  if (io_pBuffer->uValidFrames < uMax) {
    for (ZuUInt32 c = 0; c < io_pBuffer->NumChannels(); ++c)
      memset(io_pBuffer->GetChannel(c) + io_pBuffer->uValidFrames, 0,
             sizeof(ZuReal32) * (uMax - io_pBuffer->uValidFrames));
    io_pBuffer->uValidFrames = (ZuUInt16)uMax;
  }
  // A buffer longer than the dry copy passes as if its allocation had failed.
  if (uChannels == 0 || !m_pDryCopy || !m_pDCFilters || uMax > m_uDryFrames) return;

  const ZuReal32 fLevel = m_FXInfo.Params.fOutputLevel;
  const ZuReal32 fWet0 = m_FXInfo.fCurrentWetDryMix * 0.01f;
  const ZuReal32 fWet1 = m_FXInfo.Params.fWetDryMix * 0.01f;
  const ZuReal32 fGain0 = m_FXInfo.fCurrentGain;
  // The products are ramped, not level and mix separately. Going from level 1 at 100 % to level
  // 0.5 at 50 %, wet falls from 1 to 0.25 and dry rises from 0 to 0.25 across uMax frames.
  const MixRamp mix = {fGain0 * fWet0, DSP::MixRampStep(fGain0 * fWet0, fLevel * fWet1, uMax),
                       fGain0 * (1.0f - fWet0),
                       DSP::MixRampStep(fGain0 * (1.0f - fWet0), fLevel * (1.0f - fWet1), uMax)};
  // Updated only after the ramp is built from the old values; from here on both routes are certain
  // to apply that ramp.
  m_FXInfo.fCurrentGain = fLevel;
  m_FXInfo.fCurrentWetDryMix = m_FXInfo.Params.fWetDryMix;

  // The stereo chain in one pass when its form fits; otherwise stage after stage.
  if (uChannels == 2 && io_pBuffer->NumChannels() == 2) {
    // Holds pointers to the live stages, so filter history advances exactly where the other route
    // would read it.
    const DSP::GuitarStereoChain chain = {&m_FXInfo.PreEQ, &m_FXInfo.PostEQ, &m_FXInfo.Distortion, &m_FXInfo.Rectifier,
                                          {&m_pDCFilters[0], &m_pDCFilters[1]}};
    if (chain.Fits(uMax)) {
      chain.Run(io_pBuffer->GetChannel(0), io_pBuffer->GetChannel(1), uMax, mix);
      // These two calls belong to the one-pass route, which does not go through the stages'
      // ProcessBuffer.
      m_FXInfo.Distortion.FinishBuffer();
      m_FXInfo.Rectifier.FinishBuffer();
      return;
    }
  }

  // The stages overwrite the channels, so the input is saved first. Planes lie uMax frames apart:
  // with 1024 frames, channel 1 starts at offset 1024.
  for (ZuUInt32 c = 0; c < uChannels; ++c)
    memcpy(m_pDryCopy + (size_t)c * uMax, io_pBuffer->GetChannel(c), sizeof(ZuReal32) * uMax);
  // The order shapes the sound: distortion is not linear, so filtering before it differs from
  // filtering after it.
  m_FXInfo.PreEQ.ProcessBuffer(io_pBuffer);
  m_FXInfo.Distortion.ProcessBuffer(io_pBuffer);
  m_FXInfo.Rectifier.ProcessBuffer(io_pBuffer);
  m_FXInfo.PostEQ.ProcessBuffer(io_pBuffer);

  ZuUInt32 c = 0;
  // With five channels this handles 0 and 1, then 2 and 3, and leaves channel 4 to the single form
  // below.
  for (; c + 2 <= uChannels; c += 2) {
    DSP::OnePoleZeroHPFilter* const dc[2] = {&m_pDCFilters[c], &m_pDCFilters[c + 1]};
    float* const wet[2] = {io_pBuffer->GetChannel(c), io_pBuffer->GetChannel(c + 1)};
    const float* const dry[2] = {m_pDryCopy + (size_t)c * uMax, m_pDryCopy + (size_t)(c + 1) * uMax};
    MixAndBlock<2>(m_DCBlock, dc, wet, dry, uMax, mix);
  }
  // Runs at most once, for the last channel of an odd count.
  if (c < uChannels) {
    DSP::OnePoleZeroHPFilter* const dc[1] = {&m_pDCFilters[c]};
    float* const wet[1] = {io_pBuffer->GetChannel(c)};
    const float* const dry[1] = {m_pDryCopy + (size_t)c * uMax};
    MixAndBlock<1>(m_DCBlock, dc, wet, dry, uMax, mix);
  }
}

// Reports data as ready and leaves filters and ramps as they are.
ZURESULT CZuGuitarDistortionFX::TimeSkip(ZuUInt32) { return ZU_DataReady; }
