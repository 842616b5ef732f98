/*
 * Owns the effect's life cycle: it builds vocoders, filters, dry delays and scratch memory for the
 * chosen channels, follows parameter changes, and hands each buffer to ZuHarmonizerDSPProcess. The
 * processed channel config comes first, then the wet path flag, then the voices and delays,
 * because each step reads the results of those before it. Execute takes a fresh copy of the
 * parameters for each buffer and uses the change bits only to decide what must be rebuilt. The
 * bits are cleared once that work succeeds, so a failed rebuild is tried again on the next buffer.
 */
#include "SoundEngine/Plugins/Effects/ZuHarmonizer/ZuHarmonizerFX.h"

#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Effects/Common/ZuFXChannelSelection.h"
#include "SoundEngine/Plugins/Effects/ZuHarmonizer/ZuHarmonizerFXFactory.h"
#include "ZU/SoundEngine/Common/IZuGlobalPluginContext.h"
#include "ZU/SoundEngine/Common/IZuPluginContext.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace {

using namespace ZuHarmonizer;

const ZuUInt32 kDefaultMaxFrames = 1024;

// The changes that rebuild vocoders, filters and dry delays from the buffer's channels.
const ZuUInt32 kRebuildIDs[] = {ZUHARMONIZERPARAMID_INPUT, ZUHARMONIZERPARAMID_PROCESSLFE,
                                ZUHARMONIZERPARAMID_WINDOWSIZE, ZUHARMONIZERPARAMID_VOICE1ENABLE,
                                ZUHARMONIZERPARAMID_VOICE2ENABLE};
const ZuUInt32 kFilterIDs[2] = {ZUHARMONIZERPARAMID_VOICE1FILTERTYPE, ZUHARMONIZERPARAMID_VOICE2FILTERTYPE};

// A voice's four filter IDs are consecutive, starting with its type: 9 to 12 for voice 1 and 16 to
// 19 for voice 2.
bool FilterChanged(const ZU::ZuFXParameterChangeHandler<ZUHARMONIZERPARAMID_NUM_PARAMS>& in_changes, ZuUInt32 in_uVoice) {
  for (ZuUInt32 id = kFilterIDs[in_uVoice]; id < kFilterIDs[in_uVoice] + 4; ++id)
    if (in_changes.HasChanged(id)) return true;
  return false;
}

}  // namespace

IZuPlugin* CreateZuHarmonizerFX(IZuPluginMemAlloc* in_pAllocator) { return ZU_PLUGIN_NEW(in_pAllocator, CZuHarmonizerFX); }

IZuPluginParam* CreateZuHarmonizerFXParams(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuHarmonizerFXParams);
}

CZuHarmonizerFX::CZuHarmonizerFX()
    : m_pParams(nullptr),
      m_pAllocator(nullptr),
      m_FXInfo(),
      m_uProcessorFeatures(ZU::ZuSIMDProcessorSupport_None),
      m_pfTempStorage(nullptr),
      m_uTempWindow(0),
      m_uPlaneFrames(0) {
  // Starts with no processed channels, so an input type that selects nothing at Init leaves the
  // voices unbuilt and the wet path off.
  m_FXInfo.configProcessed = ZU::ChannelConfig::Anonymous(0);
  CZuHarmonizerFXParams defaults;
  m_FXInfo.Params = m_FXInfo.PrevParams = defaults.m_Params;
}

void CZuHarmonizerFX::ComputeNumProcessedChannels(ZuChannelConfig in_config) {
  const ZuHarmonizerFXParams& p = m_FXInfo.Params;
  // The count passed is one past the last input type, 6 + 1 = 7, so a new type must move it along.
  ZU::ZuFXInputTypeConfig(p.eInputType, ZUINPUTTYPE_LEFTONLY + 1, p.bProcessLFE, in_config, m_FXInfo.configProcessed);
}

// Needs configProcessed to be current. The wet path runs when a voice is on and the buffer has a
// channel to feed it; the equality test covers matching configs whose masks share no speaker bits.
void CZuHarmonizerFX::ComputeWetPathEnabled(ZuChannelConfig in_config) {
  const ZuHarmonizerFXParams& p = m_FXInfo.Params;
  const ZuChannelConfig processed = m_FXInfo.configProcessed;
  const bool bShare = (in_config.uChannelMask & processed.uChannelMask) != 0 ||
                      ZU::ChannelConfig::IsEqual(in_config, processed);
  m_FXInfo.bWetPathEnabled = (p.Voice[0].bEnable || p.Voice[1].bEnable) && processed.uNumChannels > 0 && bShare;
}

ZURESULT CZuHarmonizerFX::InitFilter(ZuUInt32 in_uVoice) {
  const ZuVoiceFilterParams& f = m_FXInfo.Params.Voice[in_uVoice].Filter;
  HarmonizerFilter& filter = m_FXInfo.Filter[in_uVoice];
  // Existing memory is kept, so a change of frequency, gain or Q only recomputes coefficients and
  // the filter's history carries on. The channel count is fixed when the memory is made, which is
  // why a change of channels must go through TermPitchVoices first.
  if (!filter.m_memories.m_pMemories || !filter.m_coefs.m_pCoefs) {
    filter.Term(m_pAllocator);
    const ZURESULT res = filter.Init(m_pAllocator, m_FXInfo.configProcessed.uNumChannels, true);
    if (res != ZU_Success) {
      filter.Term(m_pAllocator);
      return res;
    }
  }
  // DSP::FilterType has no entry for "none", so types shift down by one: low shelf 1 becomes 0 and
  // notch 7 becomes 6. Callers must not come here with ZUFILTERTYPE_NONE, which would wrap around.
  filter.ComputeCoefs((DSP::FilterType)(f.eFilterType - 1), (float)m_FXInfo.uSampleRate, f.fFilterFrequency,
                      f.fFilterGain, f.fFilterQFactor);
  return ZU_Success;
}

// Voices only exist for channels to feed them: a vocoder of no channel has nothing to run.
ZURESULT CZuHarmonizerFX::InitPitchVoices(ZU::ZuSIMDProcessorSupport in_eSupport) {
  const ZuHarmonizerFXParams& p = m_FXInfo.Params;
  const ZuUInt32 uChannels = m_FXInfo.configProcessed.uNumChannels;
  if (uChannels == 0) return ZU_Success;
  for (ZuUInt32 v = 0; v < 2; ++v) {
    // Disabled voices get no vocoder, which is why the enable switches are among the rebuild IDs.
    if (!p.Voice[v].bEnable) continue;
    ZURESULT res = m_FXInfo.PhaseVocoder[v].Init(m_pAllocator, uChannels, m_FXInfo.uSampleRate, p.uWindowSize, in_eSupport);
    if (res != ZU_Success) return res;
    if (p.Voice[v].Filter.eFilterType != ZUFILTERTYPE_NONE) {
      res = InitFilter(v);
      if (res != ZU_Success) return res;
    }
  }
  return ZU_Success;
}

void CZuHarmonizerFX::TermPitchVoices() {
  for (ZuUInt32 v = 0; v < 2; ++v) {
    m_FXInfo.Filter[v].Term(m_pAllocator);
    m_FXInfo.PhaseVocoder[v].Term(m_pAllocator);
  }
}

void CZuHarmonizerFX::ResetPitchVoices() {
  for (ZuUInt32 v = 0; v < 2; ++v) {
    if (!m_FXInfo.Params.Voice[v].bEnable) continue;
    m_FXInfo.PhaseVocoder[v].Reset(true, false);
    m_FXInfo.Filter[v].Reset();
  }
}

// The delays hold the window only while sync dry is set and the wet path runs; otherwise they pass.
ZURESULT CZuHarmonizerFX::InitDryDelay() {
  const bool bDelay = m_FXInfo.Params.bSyncDry && m_FXInfo.bWetPathEnabled;
  // The length equals the vocoder window, so the dry signal waits as long as the window: 1024
  // frames for a window of 1024. A length of 0 is the pass-through case.
  return m_FXInfo.DryDelay.Init(m_pAllocator, m_FXInfo.uTotalNumChannels, bDelay ? m_FXInfo.Params.uWindowSize : 0);
}

void CZuHarmonizerFX::TermDryDelay() { m_FXInfo.DryDelay.Term(m_pAllocator); }

void CZuHarmonizerFX::ResetDryDelay() { m_FXInfo.DryDelay.Reset(); }

// Two planes of the longest buffer (rounded up to 4) and the work block of the window.
ZURESULT CZuHarmonizerFX::InitTempStorage() {
  const ZuUInt32 N = m_FXInfo.Params.uWindowSize;
  // A smaller window keeps the larger block, so storage only ever grows; the planes' size is set
  // once at Init.
  if (m_pfTempStorage && m_uTempWindow >= N) return ZU_Success;
  if (m_pfTempStorage) m_pAllocator->Free(m_pfTempStorage);
  // Cleared before allocating, so a failure leaves a null block with a recorded window of 0.
  // Execute then passes buffers through, and the next call here allocates afresh.
  m_uTempWindow = 0;
  // With planes of 1024 frames and a window of 1024 this is 2 * 1024 + 1024 = 3072 floats.
  const size_t uFloats = 2 * (size_t)m_uPlaneFrames + N;
  m_pfTempStorage = static_cast<float*>(m_pAllocator->Malign(uFloats * sizeof(float), 16, __FILE__, __LINE__));
  if (!m_pfTempStorage) return ZU_InsufficientMemory;
  m_uTempWindow = N;
  return ZU_Success;
}

ZURESULT CZuHarmonizerFX::Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuEffectPluginContext* in_pContext,
                               IZuPluginParam* in_pParams, ZuAudioFormat& io_rFormat) {
  m_pParams = static_cast<CZuHarmonizerFXParams*>(in_pParams);
  m_pAllocator = in_pAllocator;
  if (!m_pParams || !m_pAllocator) return ZU_InvalidParameter;
  m_uProcessorFeatures = ZU::ZuSIMDProcessorSupport_None;
  m_FXInfo.uTotalNumChannels = io_rFormat.channelConfig.uNumChannels;
  m_pParams->GetParams(&m_FXInfo.Params);
  // Equal start and end levels make the first buffer play at its set levels without a ramp.
  m_FXInfo.PrevParams = m_FXInfo.Params;
  m_FXInfo.uSampleRate = io_rFormat.uSampleRate;
  ZU::IZuGlobalPluginContext* pGlobal = in_pContext ? in_pContext->GlobalContext() : nullptr;
  // Rounds up to a multiple of 4: 1021 becomes 1024, and 1024 stays.
  m_uPlaneFrames = ((pGlobal ? (ZuUInt32)pGlobal->GetMaxBufferLength() : kDefaultMaxFrames) + 3u) & ~3u;
  ComputeNumProcessedChannels(io_rFormat.channelConfig);
  ComputeWetPathEnabled(io_rFormat.channelConfig);
  ZURESULT res = InitPitchVoices(m_uProcessorFeatures);
  if (res == ZU_Success) res = InitDryDelay();
  if (res == ZU_Success) res = InitTempStorage();
  if (res != ZU_Success) return res;
  // Everything was just built from these values; bits left set would make the first Execute build
  // it all again.
  m_pParams->m_ParamChangeHandler.ResetAllParamChanged();
  return ZU_Success;
}

ZURESULT CZuHarmonizerFX::Term(IZuPluginMemAlloc* in_pAllocator) {
  // The release helpers free through the member, which is still null if Init never ran.
  m_pAllocator = in_pAllocator;
  TermPitchVoices();
  TermDryDelay();
  if (m_pfTempStorage) in_pAllocator->Free(m_pfTempStorage);
  m_pfTempStorage = nullptr;
  // Destroys this object, so all members must be released before it and none touched after.
  ZU::ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

ZURESULT CZuHarmonizerFX::Reset() {
  ResetPitchVoices();
  ResetDryDelay();
  return ZU_Success;
}

ZURESULT CZuHarmonizerFX::GetPluginInfo(ZuPluginInfo& out_rPluginInfo) {
  return ZU::ZuPluginInfoInPlaceEffect(out_rPluginInfo);
}

// Skipped frames advance nothing: vocoders, delays and level ramps go on from where they stood.
ZURESULT CZuHarmonizerFX::TimeSkip(ZuUInt32) { return ZU_DataReady; }

void CZuHarmonizerFX::Execute(ZuAudioBuffer* io_pBuffer) {
  if (!m_pParams) return;
  // Copied on each buffer whatever the change bits say, which is how new levels, gains and pitch
  // reach the DSP without a rebuild.
  m_pParams->GetParams(&m_FXInfo.Params);
  ZU::ZuFXParameterChangeHandler<ZUHARMONIZERPARAMID_NUM_PARAMS>& changes = m_pParams->m_ParamChangeHandler;
  const ZuHarmonizerFXParams& p = m_FXInfo.Params;
  if (changes.HasAnyChanged()) {
    // A pitch change needs nothing here: the factor is an argument of each buffer's vocoder call, so
    // a pitch that follows a game parameter neither allocates nor restarts the voices from silence.
    bool bRebuild = false;
    for (ZuUInt32 id : kRebuildIDs) bRebuild = bRebuild || changes.HasChanged(id);
    if (bRebuild) {
      // Everything sized by the old channels or window is released before the config is
      // recomputed, or InitFilter would keep memory made for the old channel count.
      TermPitchVoices();
      TermDryDelay();
      ComputeNumProcessedChannels(io_pBuffer->channelConfig);
      ComputeWetPathEnabled(io_pBuffer->channelConfig);
      if (InitPitchVoices(m_uProcessorFeatures) != ZU_Success || InitDryDelay() != ZU_Success ||
          InitTempStorage() != ZU_Success)
        return;
      ResetPitchVoices();
      // Sync dry alone only touches the delays, so the voices keep playing without a restart.
      ResetDryDelay();
    } else if (changes.HasChanged(ZUHARMONIZERPARAMID_SYNCDRY)) {
      if (InitDryDelay() != ZU_Success) return;
      ResetDryDelay();
    }
    // Runs after a rebuild as well, where InitFilter finds the new memory and just recomputes
    // coefficients. A type of none frees the filter, and the DSP then skips it.
    for (ZuUInt32 v = 0; v < 2; ++v) {
      if (!FilterChanged(changes, v)) continue;
      if (p.Voice[v].Filter.eFilterType == ZUFILTERTYPE_NONE) {
        m_FXInfo.Filter[v].Term(m_pAllocator);
      } else if (m_FXInfo.configProcessed.uNumChannels > 0 && InitFilter(v) != ZU_Success) {
        return;
      }
    }
  }
  // Reached only when every step above succeeded; the early returns keep the bits set, so the next
  // buffer repeats the work.
  changes.ResetAllParamChanged();
  // The block is sized at Init for the longest buffer; a longer one passes as a failed block would.
  if (!m_pfTempStorage || io_pBuffer->uMaxFrames > m_uPlaneFrames) return;
  ZuHarmonizerDSPProcess(io_pBuffer, m_FXInfo, m_pfTempStorage, m_uPlaneFrames);
}
