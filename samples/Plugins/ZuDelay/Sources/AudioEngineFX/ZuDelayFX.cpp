/*
 * Connects the delay kernel to the plug-in interface and decides when parameter changes reach it.
 * Init prepares the kernel from the parameters and the format; Execute checks two change flags
 * before it processes a buffer. A change in the NonRTPC group reallocates the lines, one in the
 * RTPC group recomputes the tail. The parameter object raises the flags and this class clears
 * them.
 */
#include "samples/Plugins/ZuDelay/Sources/AudioEngineFX/ZuDelayFX.h"

#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "samples/Plugins/ZuDelay/Sources/AudioEngineFX/ZuDelayFXFactory.h"

IZuPlugin* CreateZuDelayFX(IZuPluginMemAlloc* in_pAllocator) { return ZU_PLUGIN_NEW(in_pAllocator, CZuDelayFX); }

IZuPluginParam* CreateZuDelayFXParams(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuDelayFXParams);
}

ZU::PluginRegistration ZuDelayFXRegistration(ZuPluginTypeEffect, 0, 106, CreateZuDelayFX, CreateZuDelayFXParams);
ZU::PluginRegistration* ZuDelayFX_linkonceonly = &ZuDelayFXRegistration;

CZuDelayFX::CZuDelayFX() : m_FXState(), m_pParams(nullptr), m_pAllocator(nullptr) {}

ZURESULT CZuDelayFX::Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuEffectPluginContext*, IZuPluginParam* in_pParams,
                          ZuAudioFormat& io_rFormat) {
  m_pParams = static_cast<CZuDelayFXParams*>(in_pParams);
  m_pAllocator = in_pAllocator;
  if (!m_pParams || !m_pAllocator) return ZU_InvalidParameter;
  // Setup stores the sample rate that InitDelay needs to size the lines, and the tail length is a
  // multiple of that size, so these three calls keep this order.
  m_FXState.Setup(m_pParams, io_rFormat.uSampleRate);
  const ZURESULT res = m_FXState.InitDelay(in_pAllocator, m_pParams, io_rFormat.channelConfig);
  m_FXState.ComputeTailLength(m_pParams->RTPC.bFeedbackEnabled, m_pParams->RTPC.fFeedback);
  m_pParams->NonRTPC.bHasChanged = false;
  m_pParams->RTPC.bHasChanged = false;
  return res;
}

ZURESULT CZuDelayFX::Term(IZuPluginMemAlloc* in_pAllocator) {
  m_FXState.TermDelay(in_pAllocator);
  ZU::ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

ZURESULT CZuDelayFX::Reset() {
  m_FXState.ResetDelay();
  return ZU_Success;
}

ZURESULT CZuDelayFX::GetPluginInfo(ZuPluginInfo& out_rPluginInfo) { return ZU::ZuPluginInfoInPlaceEffect(out_rPluginInfo); }

void CZuDelayFX::Execute(ZuAudioBuffer* io_pBuffer) {
  if (!m_pParams) return;
  if (m_pParams->NonRTPC.bHasChanged) {
    // On failure the flag stays set: this buffer passes without processing and the next one tries
    // again.
    if (m_FXState.InitDelay(m_pAllocator, m_pParams, io_pBuffer->channelConfig) != ZU_Success) return;
    // InitDelay does not clear the new lines; without this their old memory contents would be
    // heard as an echo.
    m_FXState.ResetDelay();
    m_pParams->NonRTPC.bHasChanged = false;
  }
  if (m_pParams->RTPC.bHasChanged) {
    m_FXState.ComputeTailLength(m_pParams->RTPC.bFeedbackEnabled, m_pParams->RTPC.fFeedback);
    m_pParams->RTPC.bHasChanged = false;
  }
  m_FXState.Process(io_pBuffer, m_pParams);
}

ZURESULT CZuDelayFX::TimeSkip(ZuUInt32) { return ZU_DataReady; }
