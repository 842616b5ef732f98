/*
 * Sets up, starts and shuts down the lower engine, whose state is static and so shared by the
 * whole process. The settings path runs from the default getters through ApplyGlobalSettings into
 * g_PDSettings, which Init reads, so the settings must be applied first. Init brings up the
 * Android system, then the buffer settings, then the software pipeline, and Term takes these down
 * again. Stop empties the graph of voices and buses, while the smaller functions mostly set flags
 * or values that later passes pick up.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"

#include <sched.h>

#include "SoundEngine/ZuAudiolib/Common/ZuBehavioralCtx.h"
#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuHdrBus.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPL.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPan.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuAdjacencyMatrix.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuCustomPluginDataStore.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixer.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuResampler.h"
#include "ZU/SoundEngine/Common/IZuStreamMgr.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngineCmds.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFrameProbe.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "ZU/SoundEngine/Common/Zu3DListener.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuClock.h"
#include "ZU/SoundEngine/Common/ZuInitSettings.h"
#include "ZU/SoundEngine/Common/ZuPositionRepository.h"

CZuLEngine::GraphState CZuLEngine::m_eGraphState = CZuLEngine::GraphState_None;
CZuLock CZuLEngine::m_ParallelProcessingLock;

void CZuLEngine::GetDefaultPlatformThreadInitSettings(ZuPlatformInitSettings& out_settings) {
  const int iMax = sched_get_priority_max(SCHED_FIFO);
  const int iMin = sched_get_priority_min(SCHED_FIFO);
  const ZuThreadProperties realTime = {iMax, 131072, SCHED_FIFO, 0xFFFF};
  out_settings.threadLEngine = realTime;
  out_settings.threadOutputMgr = realTime;
  out_settings.threadBankManager = realTime;
  // The bank thread sits midway in the range: with priorities 1 to 99 this gives 1 + 98 / 2 = 50.
  out_settings.threadBankManager.nPriority = iMin + (iMax - iMin) / 2;
  out_settings.threadMonitor = realTime;
}

void CZuLEngine::GetDefaultPlatformInitSettings(ZuPlatformInitSettings& out_settings) {
  // The whole record is cleared first; doing this after the thread settings would wipe them.
  out_settings = ZuPlatformInitSettings{};
  GetDefaultPlatformThreadInitSettings(out_settings);
  out_settings.eAudioAPI = ZuAudioAPI_Default;
  // Zero leaves the rate to the device; InitAndroidSystem puts the device's answer here before
  // Init passes it on.
  out_settings.uSampleRate = 0;
  out_settings.uNumRefillsInVoice = 4;
  out_settings.bRoundFrameSizeToHWSize = true;
  out_settings.pSLEngine = nullptr;
  out_settings.pJavaVM = nullptr;
  out_settings.jActivity = nullptr;
  out_settings.bVerboseSink = false;
  out_settings.bEnableLowLatency = true;
}

void CZuLEngine::GetDefaultOutputSettingsCommon(ZuOutputSettings& out_settings) {
  out_settings.audioDeviceShareset = 0;
  out_settings.idDevice = 0;
  out_settings.ePanningRule = ZuPanningRule_Speakers;
  out_settings.channelConfig = ZuChannelConfig();
}

void CZuLEngine::GetDefaultOutputSettings(ZuOutputSettings& out_settings) {
  GetDefaultOutputSettingsCommon(out_settings);
  // Must follow the common defaults, which set speaker panning.
  out_settings.ePanningRule = ZuPanningRule_Headphones;
}

void CZuLEngine::ApplyGlobalSettings(ZuPlatformInitSettings* io_pSettings) {
  ZuSeamCalls::Record("CZuLEngine::ApplyGlobalSettings", io_pSettings ? 1u : 0u);
  if (io_pSettings)
    g_PDSettings = *io_pSettings;
  else
    GetDefaultPlatformInitSettings(g_PDSettings);
  // Checked before the write-back so that the caller sees the value in force: 1 comes back as 4,
  // while 2 stays 2.
  if (g_PDSettings.uNumRefillsInVoice < 2) g_PDSettings.uNumRefillsInVoice = 4;
  if (io_pSettings) *io_pSettings = g_PDSettings;
}

ZURESULT CZuLEngine::Init() {
  ZuSeamCalls::Record("CZuLEngine::Init", g_settings.uNumSamplesPerFrame);
  // Comes first because it stores the device's rate and frame size in the settings that the next
  // call reads.
  const ZURESULT eSystem = InitAndroidSystem();
  if (eSystem != ZU_Success) return eSystem;
  const ZURESULT eResult =
      ZuAudioLibSettings::SetAudioBufferSettings(g_PDSettings.uSampleRate, g_settings.uNumSamplesPerFrame);
  if (eResult != ZU_Success) return eResult;
  return SoftwareInit();
}

void CZuLEngine::Term() {
  ZuSeamCalls::Record("CZuLEngine::Term");
  SoftwareTerm();
  CZuOutputMgr::TermIfRunning();
  TermAndroidSystem();  // after the sinks, which ask it about the user's music
}

ZURESULT CZuLEngine::SoftwareInit() {
  CZuResampler::InitDSPFunctTable();
  ZuMixer::InitMixerFunctTable();
  // Tested before anything that needs undoing is made, so this failure can return directly.
  if (!ZU::MemoryMgr::IsInitialized() || !ZU::IZuStreamMgr::Get()) return ZU_Fail;
  ZURESULT r = InitPlatformContext();
  if (r != ZU_Success) return r;
  // The registry keeps what the game registered before; its built-in list skips entries it cannot store.
  r = CZuEffectsMgr::Init(g_settings.szPluginDLLPath);
  if (r != ZU_Success) {
    TermPlatformContext();
    return r;
  }
  // From here each failure falls through to the matching Term calls in reverse order. If the
  // matrix fails, the output manager, panning, commands, effects and platform context all go; if
  // the commands fail, only the last two do. CZuSpeakerPan::Term also runs when its own Init
  // failed, so it has to accept that state.
  r = CZuLEngineCmds::Init();
  if (r == ZU_Success) {
    r = CZuSpeakerPan::Init();
    if (r == ZU_Success) r = CZuOutputMgr::Init();
    if (r == ZU_Success) {
      r = m_vplAdjacencyMatrix.Init(64, 64);
      if (r == ZU_Success) return ZU_Success;
      CZuOutputMgr::Term();
    }
    CZuSpeakerPan::Term();
    CZuLEngineCmds::Term();
  }
  CZuEffectsMgr::Term();
  TermPlatformContext();
  return r;
}

void CZuLEngine::SoftwareTerm() {
  ZuHdrBus::TermHdrWinTopMap();
  ZuCustomPluginDataStore::TermPluginCustomGameData();
  CZuSpeakerPan::Term();
  CZuLEngineCmds::Term();
  // The arrays hold plain pointers, and no voice or bus is destroyed here; Stop does that and
  // belongs before this call.
  m_arrayVPLs.Term();
  m_Sources.Term();
  m_vplAdjacencyMatrix.Term();
  CZuEffectsMgr::Term();
  TermPlatformContext();
}

void CZuLEngine::Stop() {
  ZuSeamCalls::Record("CZuLEngine::Stop");
  while (!m_Sources.IsEmpty()) {
    CZuVPLSrcCbxNode* pVoice = *m_Sources.Last();
    // The pointer is copied out and its entry removed first, so the array never holds a destroyed
    // voice.
    m_Sources.RemoveLast();
    VPLDestroySource(pVoice);
  }
  // Buses go after the voices, which may still be connected to them until then.
  DestroyAllVPLMixBusses();
  m_arrayVPLs.Term();
  CZuLEngineCmds::DestroyDisconnectedSources();
}

void CZuLEngine::SetPanningRule(ZuOutputDeviceID in_idOutput, ZuPanningRule in_eRule) {
  ZuDevice* pDevice = CZuOutputMgr::GetDevice(in_idOutput);
  if (!pDevice) return;
  pDevice->m_SpeakerInfo.m_ePanningRule = in_eRule;
  // The rule is stored first, so that listener data computed after this reset uses it. An unknown
  // output returns earlier and resets nothing.
  CZuListener::ResetListenerData();
}

ZuUInt32 CZuLEngine::GetNumBufferNeededAndSubmit() {
  // Read once, so the probe records the same count that the caller receives.
  const ZuUInt32 uNeeded = CZuOutputMgr::IsDataNeeded();
  ZuFrameProbe::At(ZuFrameProbe::Step_BuffersNeeded, uNeeded);
  return uNeeded;
}

void CZuLEngine::ReevaluateGraph(bool in_bDestroyAll) {
  ZuSeamCalls::Record("CZuLEngine::ReevaluateGraph", in_bDestroyAll ? 1u : 0u);
  // Only the request is recorded here. A call with true followed by one with false still leaves a
  // rebuild pending.
  if (in_bDestroyAll)
    m_eGraphState = GraphState_Rebuild;
  else if (m_eGraphState != GraphState_Rebuild)
    m_eGraphState = GraphState_Reevaluate;
}

void CZuLEngine::OnThreadStart() { ZuSeamCalls::Record("CZuLEngine::OnThreadStart"); }

void CZuLEngine::OnThreadEnd() {
  ZuSeamCalls::Record("CZuLEngine::OnThreadEnd");
  CZuOutputMgr::Term();
}

void CZuLEngine::SetAllCtxDirty() {
  // Recorded as well: the filter-behaviour tests count the requests.
  ZuSeamCalls::Record("CZuLEngine::SetAllCtxDirty");
  // Bus instances are marked as well as voices, and those without a context are skipped. Nothing
  // is recomputed here; clearing the flag only makes the current parameters count as stale.
  for (ZuVPL* p : m_arrayVPLs)
    if (p->m_pContext) p->m_pContext->m_bAreParametersValid = false;
  for (CZuVPLSrcCbxNode* p : m_Sources)
    if (p->m_pContext) p->m_pContext->m_bAreParametersValid = false;
}
