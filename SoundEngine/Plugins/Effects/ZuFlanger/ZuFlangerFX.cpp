/*
 * Execute copies the shared parameters, rebuilds oscillators and combs when a set-up parameter has
 * changed, then modulates, combs and mixes one channel after another in place. Init and
 * LiveParametersUpdate use the same builders, which need the sample rate and the parameters in
 * m_FXInfo beforehand. Combs and oscillators are numbered by processed channel, not by channel of
 * the buffer. PrevParams holds the values of the last buffer that was fully processed; both the
 * change checks and the gain ramps start from it.
 */
#include "SoundEngine/Plugins/Effects/ZuFlanger/ZuFlangerFX.h"

#include <string.h>

#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Effects/Common/Mix2Interp.h"
#include "SoundEngine/Plugins/Effects/Common/ZuFXChannelSelection.h"
#include "SoundEngine/Plugins/Effects/ZuFlanger/ZuFlangerFXFactory.h"
#include "ZU/SoundEngine/Common/IZuGlobalPluginContext.h"
#include "ZU/SoundEngine/Common/IZuPluginContext.h"

IZuPlugin* CreateZuFlangerFX(IZuPluginMemAlloc* in_pAllocator) { return ZU_PLUGIN_NEW(in_pAllocator, CZuFlangerFX); }

IZuPluginParam* CreateZuFlangerFXParams(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuFlangerFXParams);
}

namespace {
// Scratch length without a global context to ask (a buffer longer than it grows the scratch).
const ZuUInt32 kDefaultMaxFrames = 1024;
// Buffers this short pass unprocessed.
const ZuUInt32 kMinFrames = 32;
}  // namespace

CZuFlangerFX::CZuFlangerFX()
    : m_pUniCombs(nullptr),
      m_pLFO(nullptr),
      m_pSharedParams(nullptr),
      m_pAllocator(nullptr),
      m_pFXCtx(nullptr),
      m_FXInfo(),
      m_uNumCombs(0),
      m_pfDryScratch(nullptr),
      m_pfLFOScratch(nullptr),
      m_uScratchFrames(0) {}

// Takes a private copy for the coming buffer, so the clamps and the forced depth below never alter
// the shared parameters.
void CZuFlangerFX::ReadParams() {
  ZuFlangerFXParams& p = m_FXInfo.Params;
  p = m_pSharedParams->m_Params;
  // Cleared only after the copy: the copy keeps the flags that tell Execute what changed, and the
  // next buffer does not repeat the work.
  m_pSharedParams->SetDirty(false);
  if (!p.NonRTPC.bEnableLFO) p.RTPC.fModDepth = 0.0f;
  DSP::LFO::MultiChannel::Bound(p.RTPC.modParams);
  p.RTPC.fModDepth = ZU::ZuPluginClamp(p.RTPC.fModDepth, 0.0f, 1.0f);
  p.NonRTPC.fDelayTime = ZU::ZuPluginClamp(p.NonRTPC.fDelayTime, 0.0f, ZU_FLANGER_MAX_DELAY_MS);
}

// In double: the time is within 0..60 s, so the product converts without overflow.
ZuUInt32 CZuFlangerFX::DelayFrames() const {
  // The fraction of a frame is dropped: 3 ms at 44100 Hz is 132.3, which gives 132 frames.
  return (ZuUInt32)((double)m_FXInfo.Params.NonRTPC.fDelayTime * 0.001 * (double)m_FXInfo.uSampleRate);
}

// Builds one comb per processed channel from nothing, so the sound held in earlier combs is lost.
// With zero channels it only releases the old ones and succeeds.
ZURESULT CZuFlangerFX::InitUniCombs(ZuUInt32 in_uNumChannels) {
  TermUniCombs();
  if (in_uNumChannels == 0) return ZU_Success;
  void* p = m_pAllocator->Malloc(sizeof(DSP::UniComb) * in_uNumChannels, __FILE__, __LINE__);
  if (!p) return ZU_InsufficientMemory;
  m_pUniCombs = static_cast<DSP::UniComb*>(p);
  // Malloc returns raw memory, so each comb is constructed in place. All are constructed before
  // the first Init, which can fail halfway through the array.
  for (ZuUInt32 c = 0; c < in_uNumChannels; ++c) ::new (&m_pUniCombs[c]) DSP::UniComb();
  // Set before the Init loop so that TermUniCombs releases every comb even when a later one fails
  // to initialise.
  m_uNumCombs = in_uNumChannels;
  ZU::IZuGlobalPluginContext* pGlobal = m_pFXCtx ? m_pFXCtx->GlobalContext() : nullptr;
  const ZuUInt32 uMaxFrames = pGlobal ? pGlobal->GetMaxBufferLength() : kDefaultMaxFrames;
  const ZuFlangerRTPCParams& r = m_FXInfo.Params.RTPC;
  for (ZuUInt32 c = 0; c < in_uNumChannels; ++c) {
    const ZURESULT res = m_pUniCombs[c].Init(m_pAllocator, DelayFrames(), uMaxFrames, r.fFbackLevel, r.fFfwdLevel,
                                             r.fDryLevel, r.fModDepth);
    // Leaves the array in place on failure. LiveParametersUpdate releases it at once, while after
    // a failed Init it stays until Term.
    if (res != ZU_Success) return res;
    m_pUniCombs[c].Reset();
  }
  return ZU_Success;
}

// Clears pointer and count together, so a second call does nothing and Execute's count check sees
// that no combs exist.
void CZuFlangerFX::TermUniCombs() {
  if (!m_pUniCombs) return;
  for (ZuUInt32 c = 0; c < m_uNumCombs; ++c) m_pUniCombs[c].Term(m_pAllocator);
  m_pAllocator->Free(m_pUniCombs);
  m_pUniCombs = nullptr;
  m_uNumCombs = 0;
}

// Expects no oscillator object to exist, since m_pLFO is overwritten; LiveParametersUpdate
// therefore calls TermLFO first. If Setup fails the object stays in m_pLFO, where TermLFO can
// still release it.
ZURESULT CZuFlangerFX::CreateLFO(ZuChannelConfig in_processed) {
  m_pLFO = ZU_PLUGIN_NEW(m_pAllocator, DSP::FlangerLFO);
  if (!m_pLFO) return ZU_InsufficientMemory;
  ZU::IZuGlobalPluginContext* pGlobal = m_pFXCtx ? m_pFXCtx->GlobalContext() : nullptr;
  return m_pLFO->Setup(m_pAllocator, pGlobal, in_processed, m_FXInfo.uSampleRate, m_FXInfo.Params.RTPC.modParams);
}

void CZuFlangerFX::TermLFO() {
  if (!m_pLFO) return;
  m_pLFO->Term(m_pAllocator);
  ZU::ZuPluginDelete(m_pAllocator, m_pLFO);
  m_pLFO = nullptr;
}

// Grows both scratch buffers together and never shrinks them: with 1024 frames held, a request for
// 512 returns at once, while 2048 replaces both. The old contents are not kept.
ZURESULT CZuFlangerFX::EnsureScratch(ZuUInt32 in_uFrames) {
  if (in_uFrames <= m_uScratchFrames && m_pfDryScratch && m_pfLFOScratch) return ZU_Success;
  // Reached with a smaller request when one scratch is missing; the replacement then keeps the
  // larger size already in use.
  if (in_uFrames < m_uScratchFrames) in_uFrames = m_uScratchFrames;
  if (m_pfDryScratch) m_pAllocator->Free(m_pfDryScratch);
  if (m_pfLFOScratch) m_pAllocator->Free(m_pfLFOScratch);
  // The old blocks are gone, so the size and the modulation pointer are cleared before an
  // allocation can fail; otherwise a later call or Term would use freed memory.
  m_uScratchFrames = 0;
  m_pfLFOScratch = nullptr;
  m_pfDryScratch = static_cast<ZuReal32*>(m_pAllocator->Malloc(in_uFrames * sizeof(ZuReal32), __FILE__, __LINE__));
  if (!m_pfDryScratch) return ZU_InsufficientMemory;
  m_pfLFOScratch = static_cast<ZuReal32*>(m_pAllocator->Malloc(in_uFrames * sizeof(ZuReal32), __FILE__, __LINE__));
  // Recorded even when the modulation scratch could not be had, because the dry scratch does have
  // this length and Execute can go on with it alone.
  m_uScratchFrames = in_uFrames;
  return m_pfLFOScratch ? ZU_Success : ZU_InsufficientMemory;
}

// On failure returns the first error and leaves what was built for Term to release. With no
// processed channel it succeeds without combs, oscillators or scratch.
ZURESULT CZuFlangerFX::Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuEffectPluginContext* in_pContext,
                            IZuPluginParam* in_pParams, ZuAudioFormat& io_rFormat) {
  m_pSharedParams = static_cast<CZuFlangerFXParams*>(in_pParams);
  m_pAllocator = in_pAllocator;
  m_pFXCtx = in_pContext;
  if (!m_pSharedParams || !m_pAllocator) return ZU_InvalidParameter;
  ReadParams();
  // Makes the first buffer start at the set levels instead of ramping up from zeros.
  m_FXInfo.PrevParams = m_FXInfo.Params;
  // Must come before InitUniCombs and CreateLFO, which turn times and rates into frames with it.
  m_FXInfo.uSampleRate = io_rFormat.uSampleRate;
  const ZuFlangerNonRTPCParams& non = m_FXInfo.Params.NonRTPC;
  const ZuChannelConfig processed =
      ZU::ZuFXProcessedConfig(io_rFormat.channelConfig, non.bProcessCenter, non.bProcessLFE);
  m_FXInfo.uNumProcessedChannels = processed.uNumChannels;
  ZURESULT res = InitUniCombs(processed.uNumChannels);
  if (res == ZU_Success && non.bEnableLFO && processed.uNumChannels > 0) res = CreateLFO(processed);
  if (res == ZU_Success && processed.uNumChannels > 0) {
    ZU::IZuGlobalPluginContext* pGlobal = m_pFXCtx ? m_pFXCtx->GlobalContext() : nullptr;
    res = EnsureScratch(pGlobal ? pGlobal->GetMaxBufferLength() : kDefaultMaxFrames);
  }
  return res;
}

ZURESULT CZuFlangerFX::Term(IZuPluginMemAlloc* in_pAllocator) {
  // TermUniCombs and TermLFO free through this member, so it has to hold the caller's allocator
  // first.
  m_pAllocator = in_pAllocator;
  TermUniCombs();
  TermLFO();
  if (m_pfDryScratch) in_pAllocator->Free(m_pfDryScratch);
  if (m_pfLFOScratch) in_pAllocator->Free(m_pfLFOScratch);
  m_pfDryScratch = m_pfLFOScratch = nullptr;
  // The object deletes itself here; no member may be touched afterwards.
  ZU::ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

// Clears the sound held in the combs. The oscillators are left alone and go on from their present
// phase.
ZURESULT CZuFlangerFX::Reset() {
  for (ZuUInt32 c = 0; c < m_uNumCombs; ++c) m_pUniCombs[c].Reset();
  return ZU_Success;
}

ZURESULT CZuFlangerFX::GetPluginInfo(ZuPluginInfo& out_rPluginInfo) {
  return ZU::ZuPluginInfoInPlaceEffect(out_rPluginInfo);
}

// Rebuilds only what the change requires, judged against PrevParams: the oscillators when their
// switch or the channel count differs, the combs when the count or the delay differs. A new delay
// time thus leaves the oscillators' phase undisturbed.
ZURESULT CZuFlangerFX::LiveParametersUpdate(ZuChannelConfig in_config) {
  const ZuFlangerFXParams& p = m_FXInfo.Params;
  const ZuFlangerFXParams& prev = m_FXInfo.PrevParams;
  const ZuChannelConfig processed =
      ZU::ZuFXProcessedConfig(in_config, p.NonRTPC.bProcessCenter, p.NonRTPC.bProcessLFE);
  const ZuUInt32 n = processed.uNumChannels;
  if (p.NonRTPC.bEnableLFO != prev.NonRTPC.bEnableLFO || n != m_FXInfo.uNumProcessedChannels) {
    TermLFO();
    if (p.NonRTPC.bEnableLFO && n > 0) {
      const ZURESULT res = CreateLFO(processed);
      if (res != ZU_Success) return res;
    }
  }
  if (n != m_FXInfo.uNumProcessedChannels || p.NonRTPC.fDelayTime != prev.NonRTPC.fDelayTime) {
    const ZURESULT res = InitUniCombs(n);
    if (res != ZU_Success) {
      // Leaves zero combs instead of a partly initialised set, so Execute stops at its count
      // check.
      TermUniCombs();
      return res;
    }
  }
  m_FXInfo.uNumProcessedChannels = n;
  return ZU_Success;
}

// Works in place. An early return leaves the channel samples unprocessed by the combs and
// PrevParams unchanged, so the next completed buffer still ramps from the last values heard.
void CZuFlangerFX::Execute(ZuAudioBuffer* io_pBuffer) {
  if (!m_pSharedParams) return;
  ReadParams();
  const ZuFlangerFXParams& p = m_FXInfo.Params;
  const ZuFlangerFXParams& prev = m_FXInfo.PrevParams;
  if (p.NonRTPC.bHasChanged && LiveParametersUpdate(io_pBuffer->channelConfig) != ZU_Success) return;
  const ZuFlangerRTPCParams& r = p.RTPC;
  if (r.bHasChanged) {
    // Level changes go into the running combs without a rebuild, so the delayed sound carries on.
    for (ZuUInt32 c = 0; c < m_uNumCombs; ++c)
      m_pUniCombs[c].SetParams(r.fFbackLevel, r.fFfwdLevel, r.fDryLevel, r.fModDepth);
    if (m_pLFO && p.NonRTPC.bEnableLFO) m_pLFO->SetParams(m_FXInfo.uSampleRate, r.modParams.lfoParams);
  }
  if (m_FXInfo.uNumProcessedChannels == 0) return;
  // After a failed rebuild nothing runs until a later change builds what is missing.
  if (m_uNumCombs != m_FXInfo.uNumProcessedChannels || (p.NonRTPC.bEnableLFO && !m_pLFO)) return;
  // Comes before uValidFrames is read, so the length the tail handler leaves in the buffer is the
  // length processed below.
  m_FXInfo.FXTailHandler.HandleTail(io_pBuffer, DelayFrames());
  const ZuUInt32 uFrames = io_pBuffer->uValidFrames;
  if (uFrames < kMinFrames) return;
  // Gives up only without a dry scratch. If just the modulation scratch is missing, pLFO is null
  // and the combs run unmodulated.
  if (EnsureScratch(io_pBuffer->uMaxFrames) != ZU_Success && !m_pfDryScratch) return;
  ZuReal32* pLFO = p.NonRTPC.bEnableLFO ? m_pfLFOScratch : nullptr;
  const ZuChannelConfig config = io_pBuffer->channelConfig;
  const ZuUInt32 uWalked = ZU::ZuFXWalkedChannels(config, io_pBuffer->NumChannels(), p.NonRTPC.bProcessLFE);
  const bool bSkipCenter = !p.NonRTPC.bProcessCenter && ZU::ZuFXHasFrontTriple(config);
  // The output level is folded into both mix gains: level 0.5 with a wet ratio of 0.25 gives 0.125
  // wet and 0.375 dry. Each gain moves from its previous value to the new one, which avoids a step
  // between buffers.
  const ZuReal32 g1Prev = prev.RTPC.fOutputLevel * prev.RTPC.fWetDryMix, g1 = r.fOutputLevel * r.fWetDryMix;
  const ZuReal32 g2Prev = prev.RTPC.fOutputLevel * (1.0f - prev.RTPC.fWetDryMix);
  const ZuReal32 g2 = r.fOutputLevel * (1.0f - r.fWetDryMix);
  ZuUInt32 k = 0;
  // c walks the buffer's channels and k the combs. With the centre skipped, c = 0, 1, 3 use combs
  // 0, 1, 2, so k advances only after a channel has been processed.
  for (ZuUInt32 c = 0; c < uWalked && k < m_uNumCombs; ++c) {
    if (bSkipCenter && c == 2) continue;
    ZuReal32* pChannel = io_pBuffer->GetChannel(c);
    const ZuReal32* pMod = nullptr;
    if (pLFO && m_pLFO && k < m_pLFO->m_uNumChannels) {
      DSP::FlangerLFO::Mono& osc = m_pLFO->m_arLfo[k];
      // A waveform past the last produces nothing: the comb then reads no modulation.
      if (osc.m_state.eWaveform >= DSP::LFO::WAVEFORM_NUM) memset(pLFO, 0, uFrames * sizeof(ZuReal32));
      DSP::FlangerOutputPolicy policy;
      // Takes the previous depth as well as the new one, so a depth change can be spread over the
      // buffer. The one modulation scratch is refilled for each channel.
      osc.ProduceBuffer(pLFO, uFrames, r.fModDepth, prev.RTPC.fModDepth, r.modParams.lfoParams.fPWM, policy);
      pMod = pLFO;
    }
    // The comb overwrites the channel, so the input has to be saved first for the final mix.
    memcpy(m_pfDryScratch, pChannel, uFrames * sizeof(ZuReal32));
    m_pUniCombs[k].ProcessBuffer(pChannel, uFrames, pMod);
    DSP::Mix2Interp(pChannel, m_pfDryScratch, g1Prev, g1, g2Prev, g2, uFrames);
    ++k;
  }
  // Last step on purpose: everything above still needs the values of the buffer before.
  m_FXInfo.PrevParams = p;
}

// Reports data as ready without advancing the combs or the oscillators.
ZURESULT CZuFlangerFX::TimeSkip(ZuUInt32) { return ZU_DataReady; }
