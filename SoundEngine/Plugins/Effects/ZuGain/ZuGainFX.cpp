/*
 * Reads both decibel settings anew for each buffer and ramps from the gain the last buffer ended
 * on to the one now asked for. Each linear gain is kept beside the decibels it came from, and the
 * two must change together, because the gain is reused while the decibels stay equal. Samples are
 * scaled in place and need no extra memory.
 */
#include "SoundEngine/Plugins/Effects/ZuGain/ZuGainFX.h"

#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Common/ZuPluginParamValue.h"
#include "SoundEngine/Plugins/Effects/Common/ZuFXGainRamp.h"
#include "SoundEngine/Plugins/Effects/ZuGain/ZuGainFXFactory.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace {

// Bank blocks are taken unclamped (40 dB stays 40 dB), but a gain must stay finite: NaN and
// magnitudes beyond +-144 dB are bounded where the gain is used.
ZuReal32 LinearGain(ZuReal32 in_fDb) { return ZU::ZuPluginDbToLin(ZU::ZuPluginClamp(in_fDb, -144.0f, 144.0f)); }

}  // namespace

IZuPlugin* CreateZuGainFX(IZuPluginMemAlloc* in_pAllocator) { return ZU_PLUGIN_NEW(in_pAllocator, CZuGainFX); }

IZuPluginParam* CreateZuGainFXParams(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuGainFXParams);
}

// The starting pairs agree: 0 dB is a linear gain of 1.
CZuGainFX::CZuGainFX()
    : m_pSharedParams(nullptr),
      m_uNumProcessedChannels(0),
      m_uSampleRate(0),
      m_fCurrentFullBandGain(1.0f),
      m_fCurrentLFEGain(1.0f),
      m_fFullBandDb(0.0f),
      m_fLFEDb(0.0f) {}

ZURESULT CZuGainFX::Init(IZuPluginMemAlloc*, ZU::IZuEffectPluginContext*, IZuPluginParam* in_pParams,
                         ZuAudioFormat& io_rFormat) {
  m_pSharedParams = static_cast<CZuGainFXParams*>(in_pParams);
  m_uSampleRate = io_rFormat.uSampleRate;
  m_uNumProcessedChannels = io_rFormat.channelConfig.uNumChannels;
  // Starts at the set gains, so the first buffer does not fade in from unity. Without parameters
  // the gains stay at 1 and Execute leaves the buffer alone.
  if (m_pSharedParams) {
    m_fFullBandDb = m_pSharedParams->GetFullbandGain();
    m_fLFEDb = m_pSharedParams->GetLFEGain();
    m_fCurrentFullBandGain = LinearGain(m_fFullBandDb);
    m_fCurrentLFEGain = LinearGain(m_fLFEDb);
  }
  return ZU_Success;
}

ZURESULT CZuGainFX::Term(IZuPluginMemAlloc* in_pAllocator) {
  ZU::ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

// There is no sample history to clear, and the current gains are kept so that the next ramp starts
// where the last one ended.
ZURESULT CZuGainFX::Reset() { return ZU_Success; }

ZURESULT CZuGainFX::GetPluginInfo(ZuPluginInfo& out_rPluginInfo) { return ZU::ZuPluginInfoInPlaceEffect(out_rPluginInfo); }

// An empty buffer returns before the gains are read, so a pending change is still ramped over the
// next buffer that has frames.
void CZuGainFX::Execute(ZuAudioBuffer* io_pBuffer) {
  const ZuUInt32 uFrames = io_pBuffer->uValidFrames;
  if (m_uNumProcessedChannels == 0 || uFrames == 0 || !m_pSharedParams) return;
  const ZuReal32 fDb = m_pSharedParams->GetFullbandGain(), fLFEDb = m_pSharedParams->GetLFEGain();
  // NaN never compares equal, so it is bounded afresh each time, as before.
  const ZuReal32 fTarget = fDb == m_fFullBandDb ? m_fCurrentFullBandGain : LinearGain(fDb);
  const ZuReal32 fTargetLFE = fLFEDb == m_fLFEDb ? m_fCurrentLFEGain : LinearGain(fLFEDb);
  m_fFullBandDb = fDb;
  m_fLFEDb = fLFEDb;
  const ZuUInt32 uChannels = io_pBuffer->NumChannels();
  const bool bLFE = uChannels > 0 && ZU::ChannelConfig::HasLFE(io_pBuffer->channelConfig);
  // The LFE is taken as the last channel: of six channels with an LFE, 0 to 4 get the full-band
  // gain and GetLFE supplies the sixth.
  const ZuUInt32 uFullband = bLFE ? uChannels - 1 : uChannels;
  for (ZuUInt32 c = 0; c < uFullband; ++c)
    ZU::ZuFXApplyGainRamp(io_pBuffer->GetChannel(c), uFrames, m_fCurrentFullBandGain, fTarget);
  if (bLFE) ZU::ZuFXApplyGainRamp(io_pBuffer->GetLFE(), uFrames, m_fCurrentLFEGain, fTargetLFE);
  // The end of this ramp is the start of the next. Going from 0 to -6 dB ramps from 1 to about
  // 0.5, and the following buffer holds 0.5.
  m_fCurrentFullBandGain = fTarget;
  m_fCurrentLFEGain = fTargetLFE;
}

ZURESULT CZuGainFX::TimeSkip(ZuUInt32) { return ZU_DataReady; }
