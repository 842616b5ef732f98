/*
 * Plays the sine tone a buffer at a time. Init sizes the oscillator and the duration handler from
 * the parameters; Execute then takes pending changes, lets the duration handler decide how many
 * frames remain, renders the tone into channel 0, ramps its gain and copies it to the other
 * channels. TimeSkip advances the same frame count without rendering.
 */
#include "samples/Plugins/ZuSineTone/Sources/AudioEngineFX/ZuFXSrcSine.h"

#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Common/ZuSourcePlugin.h"
#include "SoundEngine/Plugins/Effects/Common/ZuFXGainRamp.h"
#include "samples/Plugins/ZuSineTone/Sources/AudioEngineFX/ZuFXSrcSineFactory.h"
#include "ZU/SoundEngine/Common/IZuPluginContext.h"

IZuPlugin* CreateSineSource(IZuPluginMemAlloc* in_pAllocator) { return ZU_PLUGIN_NEW(in_pAllocator, CZuFXSrcSine); }
IZuPluginParam* CreateSineSourceParams(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuFxSrcSineParams);
}

CZuFXSrcSine::CZuFXSrcSine() : m_SineState(), m_pParams(nullptr) { m_SineState.m_fPreviousGain = 0.0f; }

ZURESULT CZuFXSrcSine::Init(IZuPluginMemAlloc*, ZU::IZuSourcePluginContext* in_pContext, IZuPluginParam* in_pParams,
                            ZuAudioFormat& io_rFormat) {
  m_pParams = static_cast<CZuFxSrcSineParams*>(in_pParams);
  if (!m_pParams) return ZU_InvalidParameter;
  ZU::ZuSourceSetChannelMask(io_rFormat, m_pParams->uChannelMask);
  // Starting at the current gain keeps the first buffer from ramping up from the constructor's 0.
  m_SineState.m_fPreviousGain = m_pParams->fGain;
  const ZuInt16 iLoops = in_pContext ? in_pContext->GetNumLoops() : 1;
  m_SineState.Oscillator.Setup((ZuReal32)io_rFormat.uSampleRate, m_pParams->fFrequency);
  m_SineState.DurationHandler.Setup(m_pParams->fDuration, iLoops, io_rFormat.uSampleRate);
  // The setup above has just read the current values, so the first Execute need not apply them
  // again.
  m_pParams->m_ParamChangeHandler.ResetAllParamChanged();
  return ZU_Success;
}

ZURESULT CZuFXSrcSine::Term(IZuPluginMemAlloc* in_pAllocator) {
  ZU::ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

ZURESULT CZuFXSrcSine::Reset() {
  // Only the play position rewinds; the oscillator is left as it is.
  m_SineState.DurationHandler.m_uFrameCount = 0;
  return ZU_Success;
}

ZURESULT CZuFXSrcSine::GetPluginInfo(ZuPluginInfo& out_rPluginInfo) { return ZU::ZuPluginInfoSource(out_rPluginInfo); }

void CZuFXSrcSine::TakeChanges() {
  ZU::ZuFXParameterChangeHandler<4>& changes = m_pParams->m_ParamChangeHandler;
  if (changes.HasChanged(ZUSINEPARAMID_FREQUENCY)) m_SineState.Oscillator.SetFrequency(m_pParams->fFrequency);
  if (changes.HasChanged(ZUSINEPARAMID_DURATION)) m_SineState.DurationHandler.SetDuration(m_pParams->fDuration);
  // This also drops the gain and mask bits: Execute reads the gain directly for each buffer, and
  // the mask is read in Init alone.
  changes.ResetAllParamChanged();
}

void CZuFXSrcSine::Execute(ZuAudioBuffer* io_pBuffer) {
  TakeChanges();
  ZuUInt32 uFrames = io_pBuffer->uMaxFrames;
  // Cuts uFrames to what is left: with 900 of 1000 frames played, a request for 512 gives 100 and
  // ZU_NoMoreData.
  io_pBuffer->eState = m_SineState.DurationHandler.ProduceFrames(uFrames);
  io_pBuffer->uValidFrames = (ZuUInt16)uFrames;
  if (uFrames == 0 || io_pBuffer->NumChannels() == 0) return;
  ZuReal32* pOut = io_pBuffer->GetChannel(0);
  m_SineState.Oscillator.Process(pOut, uFrames);
  ZU::ZuFXApplyGainRamp(pOut, uFrames, m_SineState.m_fPreviousGain, m_pParams->fGain);
  m_SineState.m_fPreviousGain = m_pParams->fGain;
  ZU::ZuSourceCopyFirstChannel(io_pBuffer, uFrames);
}

ZURESULT CZuFXSrcSine::TimeSkip(ZuUInt32& io_uFrames) {
  ZU::ZuFXParameterChangeHandler<4>& changes = m_pParams->m_ParamChangeHandler;
  // Only the duration matters to the count. The frequency bit stays set so that the next Execute
  // still applies it.
  if (changes.HasChanged(ZUSINEPARAMID_DURATION)) {
    m_SineState.DurationHandler.SetDuration(m_pParams->fDuration);
    changes.ResetParamChanged(ZUSINEPARAMID_DURATION);
  }
  // No samples carry a ramp here, so the next rendered buffer starts from the current gain.
  m_SineState.m_fPreviousGain = m_pParams->fGain;
  return m_SineState.DurationHandler.ProduceFrames(io_uFrames);
}

ZuReal32 CZuFXSrcSine::GetDuration() const { return m_SineState.DurationHandler.GetDuration(); }

ZURESULT CZuFXSrcSine::StopLooping() {
  m_SineState.DurationHandler.m_iNumLoops = 1;
  return ZU_Success;
}
