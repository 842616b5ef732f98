// The audio manager: hand-over of queued commands, the audio frame as a chain of jobs, and the
// number of buffers each frame renders.
#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"

#include <math.h>

#include "SoundEngine/ZuAudiolib/Common/ZuEventMsgHandlers.h"
#include "SoundEngine/ZuAudiolib/Common/ZuDynamicSequenceMsgHandlers.h"
#include "SoundEngine/ZuAudiolib/Common/ZuStateMsgHandlers.h"
#include "SoundEngine/ZuAudiolib/Common/ZuGameObjectMsgHandlers.h"
#include "SoundEngine/ZuAudiolib/Common/ZuGameSyncMsgHandlers.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngineCmds.h"
#include "SoundEngine/ZuAudiolib/Common/ZuModulatorMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuNodeMsgHandlers.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMsgHandlers.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPluginMsgHandlers.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPathManager.h"
#include "SoundEngine/ZuAudiolib/Common/ZuTransitionManager.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuPipelineBufferBase.h"
#include "ZU/SoundEngine/Common/Zu3DListener.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuClock.h"
#include "ZU/SoundEngine/Common/ZuGlobalCallbacks.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
#include "ZU/SoundEngine/Common/ZuInitSettings.h"
#include "ZU/SoundEngine/Common/ZuOfflineRendering.h"
#include "ZU/SoundEngine/Common/ZuPlayingMgr.h"
#include "ZU/SoundEngine/Common/ZuRandom.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"
#include "ZU/SoundEngine/Common/ZuTempAlloc.h"

using ZU::JobMgr::Job;
using ZU::SoundEngine::_CallGlobalExtensionsAsync;

CZuAudioMgr* g_pAudioMgr = nullptr;

namespace {

// The frame's own steps run one after the other under the global lock, so they are kept on the
// thread that waits for the frame; what they start (render graphs, callbacks' jobs) has its own type.
const ZuJobType kFrameJobType = ZuJobType_AudioMgr;

// floor(in_x) as a buffer count of at most in_uCap, with the fraction left in out_fFraction; NaN
// and values below 1 give 0. Clamping first keeps the conversion defined for any input.
ZuUInt32 WholeBuffers(ZuReal32 in_x, ZuUInt32 in_uCap, ZuReal32& out_fFraction) {
  out_fFraction = 0.0f;
  if (!(in_x > 0.0f)) return 0;
  if (in_x >= (ZuReal32)in_uCap) return in_uCap;
  const ZuReal32 fWhole = floorf(in_x);
  out_fFraction = in_x - fWhole;
  return (ZuUInt32)fWhole;
}

// The most buffers one frame renders; see ProcessPlayCmds.
ZuUInt32 FrameBufferCap() { return (ZuUInt32)(ZuUInt16)ZuAudioLibSettings::g_uNumSamplesPerFrame + 1; }

// ---- handlers of the records that change the output

void HandleReplaceOutput(ZuQueuedMsg& io_msg, bool& io_bDeviceSwitch, void* in_pCookie) {
  if (CZuOutputMgr::ReplaceDevice(io_msg.replaceOutput.pSettings, io_msg.replaceOutput.idOutput) == ZU_Success)
    ((CZuAudioMgr*)in_pCookie)->StampTimeLastBuffer();
  io_bDeviceSwitch = true;
}

void HandleSetRandomSeed(ZuQueuedMsg& io_msg, bool&, void*) {
  ZURANDOM::ZuRandomInit((ZuUInt64)io_msg.randomSeed.uSeed);
}

void HandleSuspendOrWakeup(ZuQueuedMsg& io_msg, bool& io_bDeviceSwitch, void*) {
  const ZuQueuedMsg_Suspend& suspend = io_msg.suspend;
  if (CZuOutputMgr::SetDeviceSuspended(suspend.bSuspend != 0, suspend.bRender != 0, suspend.uDelay) == ZU_Success)
    io_bDeviceSwitch = true;
}

void HandleInitSinkPlugin(ZuQueuedMsg& io_msg, bool& io_bDeviceSwitch, void* in_pCookie) {
  if (CZuOutputMgr::InitMainDevice(io_msg.initSink.buffer) == ZU_Success)
    ((CZuAudioMgr*)in_pCookie)->StampTimeLastBuffer();
  io_bDeviceSwitch = true;
}

void HandleOfflineRendering(ZuQueuedMsg& io_msg, bool& io_bDeviceSwitch, void*) {
  const ZuQueuedMsg_OfflineRendering& offline = io_msg.offlineRendering;
  if (!offline.bSetOfflineRendering) {
    OfflineRendering::g_fFrameTimeInSeconds.store(offline.fFrameTime, std::memory_order_relaxed);
    return;
  }
  const bool bEnable = offline.bIsOfflineRendering != 0;
  OfflineRendering::g_bOfflineRenderingEnabled.store(bEnable, std::memory_order_relaxed);
  if (bEnable)
    CZuOutputMgr::StartSilentMode(false, true);
  else
    CZuOutputMgr::ExitSilentMode();
  io_bDeviceSwitch = true;
}

void ReleaseExternalSources(ZuExternalSourceArray* in_pSources) { in_pSources->Release(); }

}  // namespace

CZuAudioMgr::CZuAudioMgr()
    : m_aEventChain{},
      m_uEventChainDepth(0),
      m_heldPlayingID(0),
      m_state{0, 0, false},
      m_uBufferTick(0),
      m_timeLastBuffer(0),
      m_timeThisBuffer(0),
      m_uCallsWithoutTicks(0),
      m_fFractionalBuffer(0.0f),
      m_bMessagesOrPendingActionsProcessed(false),
      m_bProcessMessageQueueOnly(false),
      m_bIterationDeferred(false),
      m_uInlineDepth(0),
      m_bInIterationLoop(false) {}

CZuAudioMgr::~CZuAudioMgr() {}

// Appends a step after in_prev, run with the frame's global-lock ownership; returns the job that
// finishes with the step (its continuation included). A step whose job cannot be created runs here,
// once in_prev has finished, so that a frame never stops half-way. An iteration that such a step
// appends is appended by the outermost inline step once it returns, in a loop, so the stack stays
// flat however many buffers the frame renders that way.
template <typename F>
Job CZuAudioMgr::After(const Job& in_prev, F&& in_fn, const char* in_pszName) {
  // Of the frame's type whatever in_prev's is (a callbacks' join, a render graph).
  Job prev(kFrameJobType);
  prev.NDHandle = in_prev.NDHandle;
  // Frame jobs that this thread runs while it waits are not inline steps: they append for themselves.
  const ZuUInt32 uDepth = m_uInlineDepth;
  m_uInlineDepth = 0;
  Job next = prev.ThenWithGlobalLock(in_fn, in_pszName);
  if (next.IsValid()) {
    m_uInlineDepth = uDepth;
    return next;
  }
  ZU::JobMgr::Internal::HelpUntilDone(in_prev.NDHandle.m_hnd);
  ZU::JobMgr::Internal::StartJobWithGlobalLock();
  m_uInlineDepth = uDepth + 1;
  Job continuation = in_fn();
  m_uInlineDepth = uDepth;
  // The steps of an iteration the loop appends run inline too: they leave their deferred iteration
  // to this loop instead of running a loop of their own a level deeper.
  if (uDepth == 0 && !m_bInIterationLoop) {
    m_bInIterationLoop = true;
    while (m_bIterationDeferred) {
      m_bIterationDeferred = false;
      ZU::JobMgr::Internal::HelpUntilDone(continuation.NDHandle.m_hnd);
      continuation = AppendIteration();
    }
    m_bInIterationLoop = false;
  }
  ZU::JobMgr::Internal::EndJobWithGlobalLock();
  return continuation;
}

ZURESULT CZuAudioMgr::Init() {
  if (m_MsgDispatch.Init(g_settings.uCommandQueueSize, ZuMemID_SoundEngine) != ZU_Success) return ZU_Fail;
  if (m_mmapPending.Init() != ZU_Success || m_mmapPausedPending.Init() != ZU_Success) {
    m_mmapPending.Term();
    m_mmapPausedPending.Term();
    m_MsgDispatch.Term();
    return ZU_Fail;
  }
  CZuMsgDispatch::HolderHooks hooks = {ZuPlayingMgrRemoveItemActiveCount, ReleaseExternalSources, nullptr};
  m_MsgDispatch.SetHolderHooks(hooks);
  m_MsgDispatch.SetMsgHandler(QueuedMsgType_ReplaceOutput, HandleReplaceOutput, this);
  m_MsgDispatch.SetMsgHandler(QueuedMsgType_SetRandomSeed, HandleSetRandomSeed, this);
  m_MsgDispatch.SetMsgHandler(QueuedMsgType_SuspendOrWakeup, HandleSuspendOrWakeup, this);
  m_MsgDispatch.SetMsgHandler(QueuedMsgType_InitSinkPlugin, HandleInitSinkPlugin, this);
  m_MsgDispatch.SetMsgHandler(QueuedMsgType_OfflineRendering, HandleOfflineRendering, this);
  ZuSetGameObjectMsgHandlers(m_MsgDispatch);
  ZuSetGameSyncMsgHandlers(m_MsgDispatch);
  ZuSetEventMsgHandlers(m_MsgDispatch);
  ZuSetStateMsgHandlers(m_MsgDispatch);
  ZuSetOutputMsgHandlers(m_MsgDispatch);
  ZuSetNodeMsgHandlers(m_MsgDispatch);
  CZuBus::RegisterMsgHandlers(m_MsgDispatch);
  ZuSetDynamicSequenceMsgHandlers(m_MsgDispatch);
  ZuSetPluginMsgHandlers(m_MsgDispatch);
  StampTimeLastBuffer();
  return ZU_Success;
}

void CZuAudioMgr::PerformOnlineThunk(void* in_pThis) { ((CZuAudioMgr*)in_pThis)->PerformOnline(); }
void CZuAudioMgr::OnThreadStartThunk(void*) { CZuLEngine::OnThreadStart(); }
void CZuAudioMgr::OnThreadEndThunk(void*) { CZuLEngine::OnThreadEnd(); }

ZURESULT CZuAudioMgr::Start() {
  CZuOutputMgr::StartSilentMode(true, false);
  ZURESULT eResult = ZU_Success;
  {
    CZuFunctionCritical globalLock;
    if (g_settings.bUseLEngineThread) {
      ZuAudioThreadSettings threadSettings;
      threadSettings.pfnPerformFrame = PerformOnlineThunk;
      threadSettings.pfnOnThreadStart = OnThreadStartThunk;
      threadSettings.pfnOnThreadEnd = OnThreadEndThunk;
      threadSettings.pContext = this;
      threadSettings.bUseLEngineThread = true;
      threadSettings.threadLEngine = g_PDSettings.threadLEngine;
      eResult = m_audioThread.Start(threadSettings);
    } else {
      CZuLEngine::OnThreadStart();
    }
  }
  FlushAndDeliver();
  return eResult;
}

void CZuAudioMgr::Stop() {
  if (g_settings.bUseLEngineThread)
    m_audioThread.Stop();
  else
    CZuLEngine::OnThreadEnd();
}

void CZuAudioMgr::Term() {
  m_MsgDispatch.Term();
  // The audio thread has stopped: nothing else reaches the lists.
  RemoveAllPendingAction();
  RemoveAllPausedPendingAction();
  m_mmapPending.Term();
  m_mmapPausedPending.Term();
}

void CZuAudioMgr::FlushAndDeliver() {
  if (m_MsgDispatch.FlushQueue()) {
    if (OfflineRendering::IsEnabled())
      Perform(false);
    else
      m_audioThread.WakeupEventsConsumer();
  } else if (OfflineRendering::IsEnabled()) {
    Perform(false);
  }
}

ZURESULT CZuAudioMgr::RenderAudio(bool in_bAllowSyncRender, bool in_bProcessMessageQueueOnly) {
  const bool bWasEmpty = m_MsgDispatch.m_MsgQueue.IsEmpty();
  if (!bWasEmpty) m_MsgDispatch.FlushQueue();
  if (OfflineRendering::IsEnabled() || (!g_settings.bUseLEngineThread && in_bAllowSyncRender)) {
    Perform(in_bProcessMessageQueueOnly);
    return ZU_Success;
  }
  if (!bWasEmpty) m_audioThread.WakeupEventsConsumer();
  return ZU_Success;
}

ZURESULT CZuAudioMgr::SuspendWakeup(bool in_bSuspend, bool in_bRender, ZuUInt32 in_uDelay) {
  ZuQueuedMsg* pMsg = ReserveQueue(QueuedMsgType_SuspendOrWakeup, ZuQueuedMsg::Sizeof_Suspend());
  if (pMsg) {
    pMsg->suspend.uDelay = in_uDelay;
    pMsg->suspend.bSuspend = in_bSuspend;
    pMsg->suspend.bRender = in_bRender;
    FinishWrite(pMsg);
  }
  FlushAndDeliver();
  return ZU_Success;
}

ZURESULT CZuAudioMgr::InitSinkPlugin(const ZuOutputSettings& in_settings) {
  ZuQueuedMsg* pMsg = ReserveQueue(QueuedMsgType_InitSinkPlugin, ZuQueuedMsg::Sizeof_InitSinkPlugin());
  if (!pMsg) return ZU_CommandTooLarge;
  pMsg->initSink.buffer = in_settings;
  FinishWrite(pMsg);
  return ZU_Success;
}

bool CZuAudioMgr::NoFrameWillCome() const {
  if (OfflineRendering::IsEnabled()) return true;
  return g_settings.bUseLEngineThread && CZuAudioThread::m_hEventMgrThreadID.load(std::memory_order_acquire) == 0;
}

void CZuAudioMgr::EndStoppedVoices() {
  if (!m_MsgDispatch.m_MsgQueue.IsEmpty()) m_MsgDispatch.FlushQueue();
  Perform(true);
  ZU::JobMgr::AcquireGlobalLock();
  CZuLEngine::EndStoppedVoices();
  CZuURenderer::PerformContextNotif();
  ZU::JobMgr::ReleaseGlobalLock();
}

void CZuAudioMgr::StampTimeLastBuffer() {
  m_timeLastBuffer.store(ZUPLATFORM::EngineTime(), std::memory_order_relaxed);
}

void CZuAudioMgr::PerformOnline() {
  if (!OfflineRendering::IsEnabled()) Perform(false);
}

// ---- the frame

void CZuAudioMgr::Perform(bool in_bProcessMessageQueueOnly) {
  ZU::JobMgr::AcquireGlobalLock();
  m_bProcessMessageQueueOnly = in_bProcessMessageQueueOnly;
  Job job = After(Job(kFrameJobType), [this] { return PerformPrologue(); }, "CZuAudioMgr::PerformPrologue");
  job = After(job, [this] { return BeginPerform(); }, "CZuAudioMgr::BeginPerform");
  job = After(job, [] { return _CallGlobalExtensionsAsync(ZuGlobalCallbackLocation_End); }, "CZuAudioMgr::EndPerform");
  job = After(job, [this] {
    m_state = PerformState{0, 0, false};
    return Job();
  }, "CZuAudioMgr::PerformEpilogue");
  ZU::JobMgr::WorkUntilDone(std::move(job));
  ZU::JobMgr::ReleaseGlobalLock();
}

Job CZuAudioMgr::PerformPrologue() {
  m_timeThisBuffer = ZUPLATFORM::EngineTime();
  return _CallGlobalExtensionsAsync(ZuGlobalCallbackLocation_Begin);
}

Job CZuAudioMgr::BeginPerform() {
  if (m_bProcessMessageQueueOnly) {
    m_state = PerformState{0, 0, false};
    HandleLossOfHardwareResponse();
  } else {
    const ZuUInt32 uBuffers = ComputeFramesToRender();
    m_state = PerformState{(ZuInt32)uBuffers, 0, uBuffers > 0};
    if (uBuffers > 0) {
      if (m_timeThisBuffer > m_timeLastBuffer.load(std::memory_order_relaxed))
        m_timeLastBuffer.store(m_timeThisBuffer, std::memory_order_relaxed);
      m_uCallsWithoutTicks = 0;
    } else {
      HandleLossOfHardwareResponse();
    }
  }
  return AppendIteration();
}

bool CZuAudioMgr::LostOutput() {
  const ZuUInt32 uMaxCalls = g_settings.uMaxHardwareTimeoutMs / (ZuUInt32)ZuAudioLibSettings::g_msPerBufferTick;
  if (m_uCallsWithoutTicks <= uMaxCalls) return false;
  if (CZuOutputMgr::m_eEngineSuspendState == CZuOutputMgr::EngineSuspended && !CZuOutputMgr::m_bRenderWhileSuspended)
    return false;
  const ZuReal32 fElapsedMs =
      (ZuReal32)(m_timeThisBuffer - m_timeLastBuffer.load(std::memory_order_relaxed)) / ZU::g_fFreqRatio;
  return fElapsedMs > (ZuReal32)g_settings.uMaxHardwareTimeoutMs;
}

void CZuAudioMgr::HandleLossOfHardwareResponse() {
  ++m_uCallsWithoutTicks;
  if (!LostOutput()) return;
  // Every device gets a dummy sink; from now on the count comes from elapsed time.
  CZuOutputMgr::StartSilentMode(true, true);
  StampTimeLastBuffer();
  m_uCallsWithoutTicks = 0;
}

// One iteration: the queue and the pending actions, the play commands, then one buffer when one is
// due. It runs at least once per frame, so a frame without a due buffer still reads the queue.
Job CZuAudioMgr::AppendIteration() {
  // Asked from a step that runs inline: the loop that runs it appends the iteration once it returns.
  if (m_uInlineDepth > 0) {
    m_bIterationDeferred = true;
    return Job();
  }
  Job job = After(Job(kFrameJobType), [this] { return BeginPerformIteration(); }, "CZuAudioMgr::BeginPerformIteration");
  job = After(job, [this] { return ProcessMsgQueueStep(); }, "CZuAudioMgr::ProcessMsgQueue");
  return After(job, [this] { return ProcessPlayCmds(); }, "CZuAudioMgr::ProcessPlayCmds");
}

Job CZuAudioMgr::BeginPerformIteration() {
  if (m_state.iNumBufferToFill == 0) return Job();
  return _CallGlobalExtensionsAsync(ZuGlobalCallbackLocation_PreProcessMessageQueueForRender);
}

Job CZuAudioMgr::ProcessMsgQueueStep() {
  // What the sinks asked of background music from their own threads.
  CZuBus::ApplyBackgroundMusicRequest();
  bool bDeviceSwitch = false;
  const bool bMessages = m_MsgDispatch.ProcessMsgQueue(false, bDeviceSwitch);
  // A frame that only reads the queue renders nothing, whatever the output asks for.
  if (!m_bProcessMessageQueueOnly &&
      (bDeviceSwitch || CZuOutputMgr::m_uResetDevice != CZuOutputMgr::m_uLastReset))
    m_state.iNumBufferToFill = (ZuInt32)ComputeFramesToRender();
  const bool bPending = ProcessPendingList();
  if (bMessages || bPending)
    m_bMessagesOrPendingActionsProcessed = true;
  else if (!m_bMessagesOrPendingActionsProcessed)
    return Job();
  if (m_state.iNumBufferToFill == 0) return Job();
  return _CallGlobalExtensionsAsync(ZuGlobalCallbackLocation_PostMessagesProcessed);
}

Job CZuAudioMgr::ProcessPlayCmds() {
  if (m_bMessagesOrPendingActionsProcessed && m_state.iNumBufferToFill != 0) {
    CZuListener::OnBeginFrame();
    if (g_pRegistryMgr) g_pRegistryMgr->UpdateGameObjectPositions();
    m_bMessagesOrPendingActionsProcessed = false;
  }
  CZuLEngine::DoGraphReeval();
  if (CZuLEngineCmds::m_bProcessPlayCmdsNeeded) CZuLEngineCmds::ProcessPlayCommands();

  // The cap compares buffers with the frame's sample count: it only bounds one frame's work (at most
  // g_uNumSamplesPerFrame + 1 buffers); what is left of a larger count is dropped with the frame.
  if (m_state.iNumBufferToFill == 0 ||
      m_state.iBuffersFilled > (ZuInt32)(ZuUInt16)ZuAudioLibSettings::g_uNumSamplesPerFrame)
    return Job();

  ZU::TempAlloc::BeginTick(ZU::TempAlloc::Type_AudioRender);
  Job job = _CallGlobalExtensionsAsync(ZuGlobalCallbackLocation_BeginRender);
  job = After(job, [this] { return ProcessAllCommands(); }, "CZuAudioMgr::ProcessAllCommands");
  job = After(job, [this] { return EndRender(); }, "CZuAudioMgr::EndRender");
  return After(job, [this] { return EndPerformIteration(); }, "CZuAudioMgr::EndPerformIteration");
}

Job CZuAudioMgr::ProcessAllCommands() {
  const ZuUInt32 uTick = m_uBufferTick.load(std::memory_order_relaxed) + 1;
  if (g_pTransitionManager) g_pTransitionManager->ProcessTransitionsList(uTick);
  if (g_pPathManager) g_pPathManager->ProcessPathsList(uTick);
  CZuLEngineCmds::ProcessAllCommands();
  if (g_pModulatorMgr) g_pModulatorMgr->ProcessModulators();
  Job render(kFrameJobType);
  CZuLEngine::PerformAsync(render);
  return render;
}

Job CZuAudioMgr::EndRender() {
  ZuPipelineBufferBase::GarbageCollectFreeListBuckets();
  CZuURenderer::GarbageCollectActiveNodes();
  CZuURenderer::PerformContextNotif();
  return _CallGlobalExtensionsAsync(ZuGlobalCallbackLocation_EndRender);
}

Job CZuAudioMgr::EndPerformIteration() {
  --m_state.iNumBufferToFill;
  ++m_state.iBuffersFilled;
  ZU::TempAlloc::ReleaseBlocksForThread(ZU::TempAlloc::Type_AudioRender);
  m_uBufferTick.store(m_uBufferTick.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  return AppendIteration();
}

// ---- how many buffers

ZuUInt32 CZuAudioMgr::ComputeFramesToRender() {
  const ZuUInt32 uNeeded = CZuLEngine::GetNumBufferNeededAndSubmit();
  const ZuReal32 fSamplesPerFrame = (ZuReal32)(ZuUInt16)ZuAudioLibSettings::g_uNumSamplesPerFrame;
  const ZuReal32 fRate = (ZuReal32)ZuAudioLibSettings::g_pipelineCoreFrequency;

  if (OfflineRendering::IsEnabled()) {
    const ZuReal32 fFrameTime = OfflineRendering::g_fFrameTimeInSeconds.load(std::memory_order_relaxed);
    // A time that is not finite counts as none.
    if (fFrameTime > 0.0f && isfinite(fFrameTime)) {
      const ZuReal32 x = fFrameTime * fRate / fSamplesPerFrame + m_fFractionalBuffer;
      return WholeBuffers(x, FrameBufferCap(), m_fFractionalBuffer);
    }
    m_fFractionalBuffer = 0.0f;
    return uNeeded;
  }

  if (CZuOutputMgr::m_bAllSecondaryOutputs) {
    if (CZuOutputMgr::m_eEngineSuspendState == CZuOutputMgr::EngineSuspended &&
        !CZuOutputMgr::m_bRenderWhileSuspended) {
      m_fFractionalBuffer = 0.0f;
      return 1;
    }
    const ZuInt64 timeLastBuffer = m_timeLastBuffer.load(std::memory_order_relaxed);
    if (m_timeThisBuffer < timeLastBuffer) return 0;
    const ZuUInt32 uMaxRefills = g_PDSettings.uNumRefillsInVoice;
    const ZuReal32 x = fRate * (ZuReal32)(m_timeThisBuffer - timeLastBuffer) /
                           (ZU::g_fFreqRatio * 1000.0f * fSamplesPerFrame) +
                       m_fFractionalBuffer;
    // Anything above the refill count renders one buffer; clamp just past it.
    ZuReal32 fFraction;
    const ZuUInt32 uBuffers = WholeBuffers(x, uMaxRefills + 1, fFraction);
    if (uBuffers != 0) m_fFractionalBuffer = fFraction;
    return uBuffers > uMaxRefills ? 1 : uBuffers;
  }

  m_fFractionalBuffer = 0.0f;
  return uNeeded;
}
