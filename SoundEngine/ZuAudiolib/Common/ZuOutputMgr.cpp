#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"

bool CZuOutputMgr::m_bAllSecondaryOutputs = false;
ZuUInt32 CZuOutputMgr::m_eEngineSuspendState = CZuOutputMgr::EngineRunning;
bool CZuOutputMgr::m_bRenderWhileSuspended = false;
ZuUInt32 CZuOutputMgr::m_uResetDevice = 0;
ZuUInt32 CZuOutputMgr::m_uLastReset = 0;
std::atomic<CZuOutputMgr::MainDeviceState> CZuOutputMgr::m_mainDeviceState{CZuOutputMgr::PreInitBank};
std::atomic<bool> CZuOutputMgr::s_bDeviceExists{false};
CZuOutputMgr::DataNeededFunc CZuOutputMgr::s_pfnDataNeeded = nullptr;
void* CZuOutputMgr::s_pDataNeededCookie = nullptr;
ZURESULT CZuOutputMgr::s_eInitMainDeviceResult = ZU_Success;
ZURESULT CZuOutputMgr::s_eReplaceDeviceResult = ZU_Success;
ZURESULT CZuOutputMgr::s_eSuspendResult = ZU_Success;

ZURESULT CZuOutputMgr::StartSilentMode(bool in_bRender, bool in_bNotify) {
  ZuSeamCalls::Record("CZuOutputMgr::StartSilentMode", (in_bRender ? 1u : 0u) | (in_bNotify ? 2u : 0u));
  m_bRenderWhileSuspended = in_bRender;
  m_bAllSecondaryOutputs = true;
  return ZU_Success;
}

void CZuOutputMgr::ExitSilentMode() {
  ZuSeamCalls::Record("CZuOutputMgr::ExitSilentMode");
  m_bAllSecondaryOutputs = false;
}

ZURESULT CZuOutputMgr::SetDeviceSuspended(bool in_bSuspend, bool in_bRender, ZuUInt32 in_uDelayMs) {
  ZuSeamCalls::Record("CZuOutputMgr::SetDeviceSuspended",
                      ((ZuUInt64)in_uDelayMs << 2) | (in_bSuspend ? 1u : 0u) | (in_bRender ? 2u : 0u));
  if (s_eSuspendResult != ZU_Success) return s_eSuspendResult;
  if (in_bSuspend) {
    m_eEngineSuspendState = EngineSuspended;
    m_bRenderWhileSuspended = in_bRender;
  } else {
    m_eEngineSuspendState = EngineRunning;
    ExitSilentMode();
  }
  return ZU_Success;
}

ZURESULT CZuOutputMgr::InitMainDevice(const ZuOutputSettings& in_settings) {
  ZuSeamCalls::Record("CZuOutputMgr::InitMainDevice", in_settings.audioDeviceShareset);
  if (s_eInitMainDeviceResult == ZU_Success) {
    m_mainDeviceState = Initialized;
    s_bDeviceExists = true;
  }
  return s_eInitMainDeviceResult;
}

ZURESULT CZuOutputMgr::ReplaceDevice(const ZuOutputSettings& in_settings, ZuOutputDeviceID in_idOutput) {
  (void)in_settings;
  ZuSeamCalls::Record("CZuOutputMgr::ReplaceDevice", in_idOutput);
  return s_eReplaceDeviceResult;
}

void CZuOutputMgr::Term() {
  ZuSeamCalls::Record("CZuOutputMgr::Term");
  m_mainDeviceState = PreInitBank;
  s_bDeviceExists = false;
}

ZuUInt32 CZuOutputMgr::DataNeeded() { return s_pfnDataNeeded ? s_pfnDataNeeded(s_pDataNeededCookie) : 0; }

void CZuOutputMgr::ResetStandIn() {
  m_bAllSecondaryOutputs = false;
  m_eEngineSuspendState = EngineRunning;
  m_bRenderWhileSuspended = false;
  m_uResetDevice = m_uLastReset = 0;
  m_mainDeviceState = PreInitBank;
  s_bDeviceExists = false;
  s_pfnDataNeeded = nullptr;
  s_pDataNeededCookie = nullptr;
  s_eInitMainDeviceResult = s_eReplaceDeviceResult = s_eSuspendResult = ZU_Success;
}
