// Engine initialisation and termination, the settings' defaults and the entries that drive frames.
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"

#include "ZU/SoundEngine/Common/ZuActionParams.h"
#include "SoundEngine/ZuAudiolib/Common/ZuDynamicSequence.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/Common/ZuManagerTable.h"
#include "SoundEngine/ZuAudiolib/Common/ZuManagerTableSeams.h"
#include "SoundEngine/ZuAudiolib/Common/ZuModulatorMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuPipelineBufferBase.h"
#include "ZU/SoundEngine/Common/IZuStreamMgr.h"
#include "ZU/SoundEngine/Common/Zu3DListener.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuClock.h"
#include "ZU/SoundEngine/Common/ZuGlobalCallbacks.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuOfflineRendering.h"
#include "ZU/SoundEngine/Common/ZuRandom.h"

using namespace ZuManagerTable;

namespace {

// A sequence the game never closed still holds the reference it was opened with.
bool SequenceStillOpen(CZuIndexable& in_obj) { return !static_cast<CZuDynamicSequence&>(in_obj).IsClosed(); }

// How long WaitSoundEngineInit waits for the main output: rounds of 5 ms.
const ZuUInt32 kWaitRounds = 200;
// 200 rounds of 5,000,000 ns make one second of sleep at most; the time spent rendering in each
// round comes on top.
const ZuInt64 kWaitRoundNs = 5000000;

// Holds the global lock from before the first extension is called until the last has returned. The
// lock is released on return, so Term can take it again right after this for its own clean-up.
void CallSyncGlobalCallbacks(ZuUInt32 in_eLocation) {
  CZuFunctionCritical globalLock;
  ZU::SoundEngine::_CallGlobalExtensions(in_eLocation);
}

// Only a manager that is absent is made; one whose Init fails stays for Term.
ZURESULT BuildEntry(ZuUInt32 in_uIndex) {
  // An entry that is already there counts as success and is not initialised a second time. PreInit
  // can therefore be called ahead of Init: when Init runs it again, the loop passes over what was
  // built.
  if (Exists(in_uIndex)) return ZU_Success;
  const ZURESULT eResult = ZuManagerTable::Create(in_uIndex);
  return eResult == ZU_Success ? ZuManagerTable::Init(in_uIndex) : eResult;
}

// One record sets either the switch or the frame time.
ZURESULT QueueOfflineRendering(bool in_bSetSwitch, bool in_bEnable, ZuReal32 in_fFrameTime) {
  // The settings travel through the command queue like other commands, so success means the record
  // was queued, not that the change has taken effect.
  if (!ZU::SoundEngine::IsInitialized()) return ZU_NotInitialized;
  ZuQueuedMsg* pMsg = g_pAudioMgr->ReserveQueue(QueuedMsgType_OfflineRendering, ZuQueuedMsg::Sizeof_OfflineRendering());
  if (!pMsg) return ZU_CommandTooLarge;
  // This flag tells the reader which half of the record counts. SetOfflineRendering(true) writes
  // 1, 1 and 0.0; SetOfflineRenderingFrameTime(0.02f) writes 0, 0 and 0.02, where the second 0 is
  // only filler and not a request to switch offline rendering off.
  pMsg->offlineRendering.bSetOfflineRendering = in_bSetSwitch ? 1 : 0;
  pMsg->offlineRendering.bIsOfflineRendering = in_bEnable ? 1 : 0;
  pMsg->offlineRendering.fFrameTime = in_fFrameTime;
  g_pAudioMgr->FinishWrite(pMsg);
  return ZU_Success;
}

}  // namespace

namespace ZU {
namespace SoundEngine {

// Becomes true once the manager entries are built and false as the first step of Term. The release
// stores go with the checks at the head of the interface functions, which turn calls away while it
// is false.
std::atomic<bool> s_bInitialized{false};

// Fills in a full set of defaults. Init uses the same function on g_settings when it is given no
// settings, so a change here also reaches games that pass null.
void GetDefaultInitSettings(ZuInitSettings& out_settings) {
  out_settings.pfnAssertHook = nullptr;
  out_settings.uMaxNumPaths = 255;
  out_settings.uCommandQueueSize = 262144;
  out_settings.bEnableGameSyncPreparation = false;
  out_settings.uContinuousPlaybackLookAhead = 1;
  out_settings.uNumSamplesPerFrame = 512;
  out_settings.uMonitorQueuePoolSize = 1048576;
  out_settings.uCpuMonitorQueueMaxSize = 8388608;
  CZuLEngine::GetDefaultOutputSettings(out_settings.settingsMainOutput);
  ZuJobMgrSettings& jobs = out_settings.settingsJobManager;
  jobs.fnRequestJobWorker = nullptr;
  // The loop variable is a reference, so this writes into the array itself and covers it whatever
  // its length.
  for (ZuUInt32& uMax : jobs.uMaxActiveWorkers) uMax = 0;
  jobs.uNumMemorySlabs = 1;
  jobs.uMemorySlabSize = 8192;
  jobs.pClientData = nullptr;
  out_settings.uMaxHardwareTimeoutMs = 1000;
  out_settings.bUseSoundBankMgrThread = true;
  out_settings.bUseLEngineThread = true;
  out_settings.BGMCallback = nullptr;
  out_settings.BGMCallbackCookie = nullptr;
  out_settings.szPluginDLLPath = nullptr;
  out_settings.eFloorPlane = ZuFloorPlane_XZ;
  out_settings.fGameUnitsToMeters = 1.0f;
  out_settings.uBankReadBufferSize = 32768;
  out_settings.fDebugOutOfRangeLimit = 16.0f;
  out_settings.bDebugOutOfRangeCheckEnabled = false;
  out_settings.fnProfilerPushTimer = nullptr;
  out_settings.fnProfilerPopTimer = nullptr;
  out_settings.fnProfilerPostMarker = nullptr;
}

void GetDefaultPlatformInitSettings(ZuPlatformInitSettings& out_settings) {
  CZuLEngine::GetDefaultPlatformInitSettings(out_settings);
}

// Builds the first Index_NumPreInit table entries and stops at the first failure. Init runs it
// too, passing on its own settings pointer, so entries must stay buildable from g_settings alone.
ZURESULT PreInit(ZuInitSettings* io_pSettings) {
  ZURESULT eResult = ZU_Success;
  for (ZuUInt32 i = 0; i < Index_NumPreInit && eResult == ZU_Success; ++i) {
    eResult = BuildEntry(i);
    // Without its object index nothing else can be made.
    if (i == Index_ObjectIndex && eResult != ZU_Success) return ZU_InsufficientMemory;
  }
  ZURANDOM::ZuRandomInit();
  // Hands back the settings in force, also when an entry other than the object index has failed.
  // Called from Init, this writes into the same structure that g_settings was copied from.
  if (io_pSettings) *io_pSettings = g_settings;
  return eResult;
}

// Brings the engine up in stages: checks, settings, the PreInit entries, the remaining entries,
// the callbacks and last the audio thread. The memory and stream managers must exist beforehand.
// The early returns leave the manager table untouched, while a failure from PreInit onwards goes
// through Term.
ZURESULT Init(ZuInitSettings* in_pSettings, ZuPlatformInitSettings* in_pPlatformSettings) {
  if (IsInitialized()) return ZU_AlreadyInitialized;
  ZuPipelineBufferBase::InitFreeListBuckets();
  ZuManagerSeams::ResetCommandPriorities();
  ZuManagerSeams::ForgetCustomPlatformName();
  if (!ZU::MemoryMgr::IsInitialized()) return ZU_MemManagerNotInitialized;
  if (!ZU::IZuStreamMgr::Get()) return ZU_StreamMgrNotInitialized;

  // The settings must be in g_settings before PreInit, since managers are created and initialised
  // from there on.
  if (in_pSettings)
    g_settings = *in_pSettings;
  else
    GetDefaultInitSettings(g_settings);
  CZuLEngine::ApplyGlobalSettings(in_pPlatformSettings);

  ZURESULT eResult = PreInit(in_pSettings);
  if (eResult == ZU_Success) {
    ZU::g_fFreqRatio = 1000000.0f;
    // Carries on at the index where PreInit stopped, in table order, and ends at the first
    // failure. The bank manager is connected to the audio manager only when the whole range has
    // succeeded.
    for (ZuUInt32 i = Index_NumPreInit; i < Index_Num && eResult == ZU_Success; ++i) eResult = BuildEntry(i);
    if (eResult == ZU_Success) ZuManagerSeams::BankConnectToAudioMgr();
  }
  if (eResult != ZU_Success) {
    // Term copes with a half-built table, so there is no separate undo path. The first error is
    // kept and returned, whatever Term does.
    Term();
    return eResult;
  }

  // Set before the callbacks run, so that an extension calling the interface from its Init
  // callback passes the initialised check.
  s_bInitialized.store(true, std::memory_order_release);
  CallSyncGlobalCallbacks(ZuGlobalCallbackLocation_Init);

  // Without its audio thread the engine cannot run: undone like any other failure.
  eResult = g_pAudioMgr->Start();
  if (eResult != ZU_Success) Term();
  return eResult;
}

// Shuts down in a fixed order: new calls are refused, the threads stop, playback is stopped,
// extensions are told, and then the managers go one by one. It also undoes a failed Init, so the
// manager pointers used directly here are checked for null first.
void Term() {
  s_bInitialized.store(false, std::memory_order_release);
  if (g_pAudioMgr)
    g_pAudioMgr->Stop();
  else
    CZuOutputMgr::Term();
  if (ZuManagerSeams::BankExists()) ZuManagerSeams::BankStopThread();

  // Zero-initialised, so the fields not set below are zero. A transition time of 0 asks for a stop
  // without a fade.
  ActionParams stopAll = {};
  stopAll.eType = ActionParamType_Stop;
  stopAll.transParams.TransitionTime = 0;
  stopAll.transParams.eFadeCurve = ZuCurveInterpolation_Linear;
  CZuURenderer::ProcessCommandAnyNode(stopAll);
  if (g_pAudioMgr) {
    // Duck actions stay until the audio manager's Term drops what remains.
    CZuFunctionCritical globalLock;
    g_pAudioMgr->StopPendingActionAllExcept(nullptr, nullptr, 0);
  }

  // Only the modulator engine ends here; the manager object itself stays until its turn further
  // down, after the audio and playing managers.
  if (g_pModulatorMgr) g_pModulatorMgr->TermModulatorEngine();
  TermAndDestroy(Index_MidiDeviceMgr);
  CZuLEngine::Stop();

  // Extensions hear of the shutdown while the path, transition, renderer and audio managers still
  // exist. Their list is freed only after this call has returned.
  CallSyncGlobalCallbacks(ZuGlobalCallbackLocation_Term);
  {
    CZuFunctionCritical globalLock;
    _TermGlobalExtensions();
  }

  TermAndDestroy(Index_PathMgr);
  TermAndDestroy(Index_TransitionMgr);
  TermAndDestroy(Index_Renderer);
  TermAndDestroy(Index_AudioMgr);
  TermAndDestroy(Index_BankMgr);
  // Temporary objects and sequences that were never closed are let go while the index still exists
  // and before the playing manager is destroyed.
  if (g_pIndex) {
    g_pIndex->ReleaseTempObjects();
    g_pIndex->ReleaseDynamicSequences(SequenceStillOpen);
  }
  ZuManagerSeams::FreeCustomPlatformName();
  TermAndDestroy(Index_RegistryMgr);
  TermAndDestroy(Index_PlayingMgr);
  TermAndDestroy(Index_PositionRepository);
  TermAndDestroy(Index_EnvironmentsMgr);
  TermAndDestroy(Index_StateMgr);
  TermAndDestroy(Index_ModulatorMgr);
  TermAndDestroy(Index_GameSyncMgr);
  TermAndDestroy(Index_JobMgr);
  TermAndDestroy(Index_ObjectIndex);

  CZuListener::Term();
  ZuPipelineBufferBase::TermFreeListBuckets();
  OfflineRendering::Term();
}

ZURESULT RenderAudio(bool in_bAllowSyncRender) {
  if (!IsInitialized()) return ZU_NotInitialized;
  return g_pAudioMgr->RenderAudio(in_bAllowSyncRender, false);
}

// Shares the audio manager's entry with RenderAudio but passes the opposite second flag and allows
// no synchronous render. Without an initialised engine it does nothing.
void ProcessMessageQueue() {
  if (!IsInitialized()) return;
  g_pAudioMgr->RenderAudio(false, true);
}

void ResetGraph() {
  CZuFunctionCritical globalLock;
  CZuLEngine::ReevaluateGraph(true);
}

// Returns at once when the main device is already up. Otherwise it blocks the caller until the
// device leaves PreInitBank or the rounds run out. A device that leaves that state for anything
// but Initialized ends the loop early and still yields ZU_InitBankNotLoaded.
ZURESULT WaitSoundEngineInit() {
  if (!g_pAudioMgr || !IsInitialized()) return ZU_NotInitialized;
  if (CZuOutputMgr::m_mainDeviceState == CZuOutputMgr::Initialized) return ZU_Success;
  // The device comes with the Init bank: without it no round can make it, so the wait is bounded
  // whether or not a device exists yet.
  for (ZuUInt32 uRound = 0; uRound < kWaitRounds && CZuOutputMgr::m_mainDeviceState == CZuOutputMgr::PreInitBank;
       ++uRound) {
    // The round both renders from this thread, with synchronous rendering allowed, and wakes the
    // audio thread, so the queue can move on whichever of the two drives the frames.
    if (IsInitialized()) g_pAudioMgr->RenderAudio(true, false);
    g_pAudioMgr->m_audioThread.WakeupEventsConsumer();
    ZUPLATFORM::SleepNanoseconds(kWaitRoundNs);
  }
  return CZuOutputMgr::m_mainDeviceState == CZuOutputMgr::Initialized ? ZU_Success : ZU_InitBankNotLoaded;
}

ZURESULT SetOfflineRendering(bool in_bEnableOfflineRendering) {
  return QueueOfflineRendering(true, in_bEnableOfflineRendering, 0.0f);
}

ZURESULT SetOfflineRenderingFrameTime(ZuReal32 in_fFrameTimeInSeconds) {
  return QueueOfflineRendering(false, false, in_fFrameTimeInSeconds);
}

}  // namespace SoundEngine
}  // namespace ZU
