/*
 * Owns the pitch shifter's resources and keeps them in step with the parameters. Init sizes the
 * shifter, filter, dry delays and scratch from the format, and Execute applies pending parameter
 * changes before handing the buffer to ZuPitchShifterDSPProcess. The processed channel
 * configuration and the tail length must be computed first, because the Init helpers take their
 * sizes from them. Changes to input type, LFE or window rebuild the voice; pitch and filter
 * changes are applied to what exists.
 */
#include "SoundEngine/Plugins/Effects/ZuPitchShifter/ZuPitchShifterFX.h"

#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Effects/Common/ZuFXChannelSelection.h"
#include "SoundEngine/Plugins/Effects/ZuPitchShifter/ZuPitchShifterFXFactory.h"
#include "ZU/SoundEngine/Common/IZuGlobalPluginContext.h"
#include "ZU/SoundEngine/Common/IZuPluginContext.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace {

using namespace ZuPitchShifter;

// Scratch length when Init gets no global context to ask for the longest buffer.
const ZuUInt32 kDefaultMaxFrames = 1024;

// The rebuild's IDs: they change the channels transposed or the window.
const ZuUInt32 kRebuildIDs[] = {ZUPITCHSHIFTERPARAMID_INPUT, ZUPITCHSHIFTERPARAMID_PROCESSLFE,
                                ZUPITCHSHIFTERPARAMID_DELAYTIME};
const ZuUInt32 kFilterIDs[] = {ZUPITCHSHIFTERPARAMID_FILTERTYPE, ZUPITCHSHIFTERPARAMID_FILTERGAIN,
                               ZUPITCHSHIFTERPARAMID_FILTERFREQUENCY, ZUPITCHSHIFTERPARAMID_FILTERQFACTOR};

}  // namespace

IZuPlugin* CreateZuPitchShifterFX(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuPitchShifterFX);
}

IZuPluginParam* CreateZuPitchShifterFXParams(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuPitchShifterFXParams);
}

CZuPitchShifterFX::CZuPitchShifterFX()
    : m_pParams(nullptr), m_pAllocator(nullptr), m_pScratch(nullptr), m_uScratchFrames(0), m_FXInfo() {
  m_FXInfo.configProcessed = ZU::ChannelConfig::Anonymous(0);
}

// Sets configProcessed, whose channel count sizes both the shifter and the filter, so this comes
// before InitPitchVoice.
void CZuPitchShifterFX::ComputeNumProcessedChannels(ZuChannelConfig in_config) {
  const ZuPitchShifterFXParams& p = m_FXInfo.Params;
  ZU::ZuFXInputTypeConfig(p.eInputType, ZUINPUTTYPE_5POINT0 + 1, p.bProcessLFE, in_config, m_FXInfo.configProcessed);
}

// The tail is one window in frames. InitDryDelay halves it, so this must run before that too.
void CZuPitchShifterFX::ComputeTailLength() {
  m_FXInfo.uTailLength = ZU::DSP::ZuDelayPitchShift::WindowFrames(m_FXInfo.Params.fDelayTime, m_FXInfo.uSampleRate);
}

ZURESULT CZuPitchShifterFX::InitFilter() {
  // Drops an earlier filter first, so calling this again does not leak it.
  TermFilter();
  m_FXInfo.Filter = ZU_PLUGIN_NEW(m_pAllocator, PitchShifterFilter);
  if (!m_FXInfo.Filter) return ZU_InsufficientMemory;
  if (m_FXInfo.Filter->Init(m_pAllocator, m_FXInfo.configProcessed.uNumChannels, true) != ZU_Success) {
    // Leaves the pointer null, so a filter that failed to initialise is never used by the
    // processing.
    TermFilter();
    return ZU_InsufficientMemory;
  }
  return ZU_Success;
}

// Does nothing when there is no filter, and clears the pointer so a second call is harmless.
void CZuPitchShifterFX::TermFilter() {
  if (!m_FXInfo.Filter) return;
  m_FXInfo.Filter->Term(m_pAllocator);
  ZU::ZuPluginDelete(m_pAllocator, m_FXInfo.Filter);
  m_FXInfo.Filter = nullptr;
}

ZURESULT CZuPitchShifterFX::InitPitchVoice() {
  const ZuUInt32 uChannels = m_FXInfo.configProcessed.uNumChannels;
  // With no channel to transpose nothing is built and this still succeeds; Execute then takes its
  // dry-only path.
  if (uChannels == 0) return ZU_Success;
  const ZuPitchShifterFXParams& p = m_FXInfo.Params;
  ZURESULT res = m_FXInfo.PitchShifter.Init(m_pAllocator, p.fDelayTime, uChannels, m_FXInfo.uSampleRate);
  if (res != ZU_Success) return res;
  m_FXInfo.PitchShifter.SetPitchFactor(p.Voice.fPitchFactor);
  const ZuPitchShifter::ZuVoiceFilterParams& f = p.Voice.Filter;
  if (f.eFilterType == ZUFILTERTYPE_NONE) return ZU_Success;
  res = InitFilter();
  if (res != ZU_Success) return res;
  // The none type has returned above; each remaining type maps to the DSP::FilterType value one
  // lower.
  m_FXInfo.Filter->ComputeCoefs((DSP::FilterType)(f.eFilterType - 1), (float)m_FXInfo.uSampleRate,
                                f.fFilterFrequency, f.fFilterGain, f.fFilterQFactor);
  return ZU_Success;
}

void CZuPitchShifterFX::TermPitchVoice() {
  m_FXInfo.PitchShifter.Term(m_pAllocator);
  TermFilter();
}

void CZuPitchShifterFX::ResetPitchVoice() {
  m_FXInfo.PitchShifter.Reset();
  if (m_FXInfo.Filter) m_FXInfo.Filter->Reset();
}

ZURESULT CZuPitchShifterFX::InitDryDelay() {
  // Covers all channels of the format, not just the transposed ones, since the others must stay
  // aligned as well. A tail of 2400 frames gives a delay of 1200.
  return m_FXInfo.DryDelay.Init(m_pAllocator, m_FXInfo.uTotalNumChannels, m_FXInfo.uTailLength / 2);
}

void CZuPitchShifterFX::TermDryDelay() { m_FXInfo.DryDelay.Term(m_pAllocator); }

void CZuPitchShifterFX::ResetDryDelay() { m_FXInfo.DryDelay.Reset(); }

ZURESULT CZuPitchShifterFX::Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuEffectPluginContext* in_pContext,
                                 IZuPluginParam* in_pParams, ZuAudioFormat& io_rFormat) {
  m_pParams = static_cast<CZuPitchShifterFXParams*>(in_pParams);
  m_pAllocator = in_pAllocator;
  if (!m_pParams || !m_pAllocator) return ZU_InvalidParameter;
  m_FXInfo.uTotalNumChannels = io_rFormat.channelConfig.uNumChannels;
  m_pParams->GetParams(&m_FXInfo.Params);
  // Equal previous and current levels keep the first buffer from ramping.
  m_FXInfo.PrevParams = m_FXInfo.Params;
  m_FXInfo.uSampleRate = io_rFormat.uSampleRate;
  ComputeNumProcessedChannels(io_rFormat.channelConfig);
  ComputeTailLength();
  // The scratch is taken here, not per buffer: no Execute allocates.
  ZU::IZuGlobalPluginContext* pGlobal = in_pContext ? in_pContext->GlobalContext() : nullptr;
  // Rounded up to a multiple of 4: 1022 becomes 1024, and 1024 stays as it is.
  m_uScratchFrames = ((pGlobal ? (ZuUInt32)pGlobal->GetMaxBufferLength() : kDefaultMaxFrames) + 3u) & ~3u;
  m_pScratch = static_cast<float*>(m_pAllocator->Malign(sizeof(float) * m_uScratchFrames, 16, __FILE__, __LINE__));
  if (!m_pScratch) return ZU_InsufficientMemory;
  ZURESULT res = InitPitchVoice();
  if (res != ZU_Success) return res;
  if (m_FXInfo.Params.bSyncDry) {
    res = InitDryDelay();
    if (res != ZU_Success) return res;
  }
  // Everything has just been applied, so the flags are cleared; left set, as a cloned parameter
  // object has them, they would make the first Execute rebuild it all.
  m_pParams->m_ParamChangeHandler.ResetAllParamChanged();
  return ZU_Success;
}

ZURESULT CZuPitchShifterFX::Term(IZuPluginMemAlloc* in_pAllocator) {
  // The Term helpers free through m_pAllocator, so it is set even if Init never ran.
  m_pAllocator = in_pAllocator;
  TermPitchVoice();
  TermDryDelay();
  if (m_pScratch) in_pAllocator->Free(m_pScratch);
  m_pScratch = nullptr;
  // Must stay last: the object deletes itself here and no member may be touched afterwards.
  ZU::ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

ZURESULT CZuPitchShifterFX::Reset() {
  ResetPitchVoice();
  ResetDryDelay();
  return ZU_Success;
}

ZURESULT CZuPitchShifterFX::GetPluginInfo(ZuPluginInfo& out_rPluginInfo) {
  return ZU::ZuPluginInfoInPlaceEffect(out_rPluginInfo);
}

ZURESULT CZuPitchShifterFX::TimeSkip(ZuUInt32) { return ZU_DataReady; }

void CZuPitchShifterFX::Execute(ZuAudioBuffer* io_pBuffer) {
  if (!m_pParams) return;
  m_pParams->GetParams(&m_FXInfo.Params);
  ZU::ZuFXParameterChangeHandler<ZUPITCHSHIFTERPARAMID_NUM_PARAMS>& changes = m_pParams->m_ParamChangeHandler;
  const ZuPitchShifterFXParams& p = m_FXInfo.Params;
  bool bRebuild = false;
  for (ZuUInt32 id : kRebuildIDs) bRebuild = bRebuild || changes.HasChanged(id);
  // The old voice and delays are freed before the new sizes are computed and allocated. A failed
  // allocation returns before the flags are cleared, so the next Execute tries the rebuild again
  // and this buffer is left as it came.
  if (bRebuild) {
    TermPitchVoice();
    TermDryDelay();
    ComputeTailLength();
    ComputeNumProcessedChannels(io_pBuffer->channelConfig);
    if (InitPitchVoice() != ZU_Success) return;
    if (p.bSyncDry && InitDryDelay() != ZU_Success) return;
    ResetPitchVoice();
    ResetDryDelay();
  }
  // Switching sync dry only touches the dry delays; the shifter keeps its contents.
  if (changes.HasChanged(ZUPITCHSHIFTERPARAMID_SYNCDRY)) {
    TermDryDelay();
    if (p.bSyncDry) {
      if (InitDryDelay() != ZU_Success) return;
      ResetDryDelay();
    }
  }
  if (changes.HasChanged(ZUPITCHSHIFTERPARAMID_PITCH)) m_FXInfo.PitchShifter.SetPitchFactor(p.Voice.fPitchFactor);
  bool bFilter = false;
  for (ZuUInt32 id : kFilterIDs) bFilter = bFilter || changes.HasChanged(id);
  if (bFilter) {
    const ZuPitchShifter::ZuVoiceFilterParams& f = p.Voice.Filter;
    if (f.eFilterType == ZUFILTERTYPE_NONE) {
      TermFilter();
    } else {
      // The filter is created when the type first leaves none. After that the same filter is kept
      // and only its coefficients are recomputed.
      if (!m_FXInfo.Filter && InitFilter() != ZU_Success) return;
      m_FXInfo.Filter->ComputeCoefs((DSP::FilterType)(f.eFilterType - 1), (float)m_FXInfo.uSampleRate,
                                    f.fFilterFrequency, f.fFilterGain, f.fFilterQFactor);
    }
  }
  // Reached only once every change has been applied; the error returns above skip it on purpose to
  // keep the changes pending.
  changes.ResetAllParamChanged();
  if (m_FXInfo.configProcessed.uNumChannels == 0) {
    // The null scratch turns transposing off, leaving the dry delay and level for every channel.
    ZuPitchShifterDSPProcess(io_pBuffer, m_FXInfo, nullptr, nullptr);
    return;
  }
  // A buffer longer than the longest the host announced passes as a failed scratch would.
  if (!m_pScratch || io_pBuffer->uMaxFrames > m_uScratchFrames) return;
  ZuPitchShifterDSPProcess(io_pBuffer, m_FXInfo, m_pScratch, nullptr);
}
