/*
 * Modulates the level of each processed channel in place with its own oscillator. Each Execute
 * copies and bounds the shared parameters, sets the oscillators up again if the choice of channels
 * changed, then ramps gain and depth from the previous buffer's values to the new ones.
 * Oscillators exist only for processed channels, so channel and oscillator indices can differ.
 * Init must succeed before audio is run.
 */
#include "SoundEngine/Plugins/Effects/ZuTremolo/ZuTremoloFX.h"

#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Effects/Common/ZuFXChannelSelection.h"
#include "SoundEngine/Plugins/Effects/ZuTremolo/ZuTremoloFXFactory.h"
#include "ZU/SoundEngine/Common/IZuPluginContext.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

IZuPlugin* CreateZuTremoloFX(IZuPluginMemAlloc* in_pAllocator) { return ZU_PLUGIN_NEW(in_pAllocator, CZuTremoloFX); }

IZuPluginParam* CreateZuTremoloFXParams(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuTremoloFXParams);
}

CZuTremoloFX::CZuTremoloFX() : m_pSharedParams(nullptr), m_pAllocator(nullptr), m_pFXCtx(nullptr), m_FXInfo() {}

// The working copy, with the bank's unlimited values brought within the live ranges.
void CZuTremoloFX::ReadParams() {
  ZuTremoloFXParams& p = m_FXInfo.Params;
  // The copy is taken before SetDirty(false), so the bHasChanged flags that Execute tests are
  // those that stood before that call.
  p = m_pSharedParams->m_Params;
  m_pSharedParams->SetDirty(false);
  DSP::LFO::MultiChannel::Bound(p.RTPC.modParams);
  p.RTPC.fModDepth = ZU::ZuPluginClamp(p.RTPC.fModDepth, 0.0f, 1.0f);
}

// Leaves the centre and LFE out of the configuration when they are not processed, so the
// oscillator count follows the processed channels and not the buffer's. Used by Init and again
// when either choice changes.
ZURESULT CZuTremoloFX::SetupLFO(ZuChannelConfig in_config) {
  const ZuTremoloFXParams& p = m_FXInfo.Params;
  const ZuChannelConfig processed = ZU::ZuFXProcessedConfig(in_config, p.NonRTPC.bProcessCenter, p.NonRTPC.bProcessLFE);
  ZU::IZuGlobalPluginContext* pGlobal = m_pFXCtx ? m_pFXCtx->GlobalContext() : nullptr;
  return m_lfo.Setup(m_pAllocator, pGlobal, processed, m_FXInfo.uSampleRate, p.RTPC.modParams);
}

ZURESULT CZuTremoloFX::Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuEffectPluginContext* in_pContext,
                            IZuPluginParam* in_pParams, ZuAudioFormat& io_rFormat) {
  m_pSharedParams = static_cast<CZuTremoloFXParams*>(in_pParams);
  m_pAllocator = in_pAllocator;
  m_pFXCtx = in_pContext;
  if (!m_pSharedParams || !m_pAllocator) return ZU_InvalidParameter;
  ReadParams();
  // With both sets equal, the first buffer starts at its target gain and depth without a ramp.
  m_FXInfo.PrevParams = m_FXInfo.Params;
  m_FXInfo.uSampleRate = io_rFormat.uSampleRate;
  return SetupLFO(io_rFormat.channelConfig);
}

ZURESULT CZuTremoloFX::Term(IZuPluginMemAlloc* in_pAllocator) {
  // The oscillators must release their memory before the object that holds them is deleted.
  m_lfo.Term(in_pAllocator);
  ZU::ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

ZURESULT CZuTremoloFX::Reset() { return ZU_Success; }

ZURESULT CZuTremoloFX::GetPluginInfo(ZuPluginInfo& out_rPluginInfo) {
  return ZU::ZuPluginInfoInPlaceEffect(out_rPluginInfo);
}

void CZuTremoloFX::Execute(ZuAudioBuffer* io_pBuffer) {
  if (!m_pSharedParams) return;
  ReadParams();
  ZuTremoloFXParams& p = m_FXInfo.Params;
  const ZuTremoloFXParams& prev = m_FXInfo.PrevParams;
  // The flag alone is not enough: other changes in the group must not set the oscillators up
  // again, so the two channel choices are compared as well.
  if (p.NonRTPC.bHasChanged &&
      (p.NonRTPC.bProcessLFE != prev.NonRTPC.bProcessLFE || p.NonRTPC.bProcessCenter != prev.NonRTPC.bProcessCenter))
    SetupLFO(io_pBuffer->channelConfig);
  if (m_lfo.m_uNumChannels == 0) return;
  if (p.RTPC.bHasChanged) m_lfo.SetParams(m_FXInfo.uSampleRate, p.RTPC.modParams.lfoParams);
  const ZuChannelConfig config = io_pBuffer->channelConfig;
  const ZuUInt32 n = ZU::ZuFXWalkedChannels(config, io_pBuffer->NumChannels(), p.NonRTPC.bProcessLFE);
  const ZuUInt32 uFrames = io_pBuffer->uValidFrames;
  if (n > 0 && uFrames > 0) {
    // The step that reaches the new gain over this buffer: from 1.0 to 0.5 in 256 frames it is
    // -0.001953125. The test above keeps the divisor from being zero.
    const ZuReal32 fGainInc = (p.RTPC.fOutputGain - prev.RTPC.fOutputGain) / (ZuReal32)uFrames;
    const bool bSkipCenter = !p.NonRTPC.bProcessCenter && ZU::ZuFXHasFrontTriple(config);
    for (ZuUInt32 c = 0; c < n; ++c) {
      if (bSkipCenter && c == 2) continue;
      // Closes the gap left by a skipped centre at index 2. With five channels, 0, 1, 3 and 4 use
      // oscillators 0, 1, 2 and 3.
      const ZuUInt32 osc = bSkipCenter && c > 2 ? c - 1 : c;
      // The buffer may hold more channels than the oscillators were set up for.
      if (osc >= m_lfo.m_uNumChannels) break;
      // Built anew for each channel so that every one starts its ramp from the same previous gain.
      DSP::TremoloOutputPolicy policy{prev.RTPC.fOutputGain, fGainInc};
      m_lfo.m_arLfo[osc].ProduceBuffer(io_pBuffer->GetChannel(c), uFrames, p.RTPC.fModDepth, prev.RTPC.fModDepth,
                                       p.RTPC.modParams.lfoParams.fPWM, policy);
    }
  }
  // Also reached with an empty buffer, in which case the next one starts directly from these
  // values.
  m_FXInfo.PrevParams = p;
}

// Skipped frames do not advance the oscillators, which resume where the last Execute left them.
ZURESULT CZuTremoloFX::TimeSkip(ZuUInt32) { return ZU_DataReady; }
