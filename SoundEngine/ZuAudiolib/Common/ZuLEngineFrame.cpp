// One frame of the lower engine as jobs: the voices pulled by parallel jobs that share one index,
// their post-run, the bus instances as a job graph whose edges come from the adjacency matrix, the
// push of each top-level instance to its device, then the release job and the epilogue under the
// global lock. Scratch sized by the voice or bus count comes from the frame's temporary allocator.
#include <new>

#include "ZU/SoundEngine/Common/ZuBusCallbackMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngineCmds.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFrameProbe.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/Zu3DAudioMixer.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuAdjacencyMatrix.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuCustomPluginDataStore.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixConnection.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPL.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLFilterNode.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuBusCallbackMgr.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "ZU/SoundEngine/Common/ZuClock.h"
#include "ZU/SoundEngine/Common/ZuPositionRepository.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "ZU/SoundEngine/Common/ZuTempAlloc.h"

bool CZuLEngine::m_bParallelProcessing = false;
std::atomic<ZuInt32> CZuLEngine::m_iVplTaskCounters[2];
ZuUInt32 CZuLEngine::m_uLastStarvationTime = 0;

namespace {

using ZU::JobMgr::DispatchableJobHandle;
using ZU::JobMgr::Job;
using ZU::JobMgr::JobHandle;

const ZuJobType kJobType = ZuJobType_AudioProcessing;
const ZuUInt32 kProfilingSwVoice = 10;
const ZuUInt32 kProfilingBusTask = 12;
// Ticks between two recorded starvations.
const ZuUInt32 kStarvationTicks = 8;
// Voices a job claims at once from the shared index.
const ZuInt32 kVoicesPerClaim = 4;

// Set while matrix jobs that could not all be made are flushed without work.
std::atomic<bool> s_bMatrixJobsCancelled{false};

bool HasData(ZURESULT in_e) { return in_e == ZU_DataReady || in_e == ZU_NoMoreData; }

// This frame's scratch; null when the temporary allocator has none.
template <class T>
T* Scratch(ZuUInt32 in_uCount) {
  void* p = ZU::TempAlloc::Malign(ZU::TempAlloc::Type_AudioRender, ZU::TempAlloc::Lifetime_CurrentTick,
                                  sizeof(T) * (in_uCount ? in_uCount : 1), alignof(T));
  return static_cast<T*>(p);
}

DispatchableJobHandle* NewHandles(ZuUInt32 in_uCount) {
  DispatchableJobHandle* p = Scratch<DispatchableJobHandle>(in_uCount);
  if (p)
    for (ZuUInt32 i = 0; i < in_uCount; ++i) ::new (&p[i]) DispatchableJobHandle();
  return p;
}

// Dispatches the created jobs as one graph and returns its join. When the join cannot be had, the
// jobs are dispatched all the same and this thread helps until they are done: no work is lost.
Job DispatchOrWait(DispatchableJobHandle* io_pHandles, ZuUInt32 in_uCount, const char* in_pszName) {
  JobHandle* pIDs = Scratch<JobHandle>(in_uCount);
  if (pIDs)
    for (ZuUInt32 i = 0; i < in_uCount; ++i) pIDs[i] = io_pHandles[i].m_hnd;
  Job join;
  {
    ZU::JobMgr::JobGraphBuilder graph(io_pHandles, in_uCount, in_pszName, kJobType);
    if (graph.GetResult() == ZU_Success) join = graph.DispatchGraph();
  }
  if (join.IsValid()) return join;
  for (ZuUInt32 i = 0; i < in_uCount; ++i) {
    if (io_pHandles[i].IsValid()) ZU::JobMgr::JobDispatch(io_pHandles[i]);
    const JobHandle h = pIDs ? pIDs[i] : io_pHandles[i].m_hnd;
    if (h != ZU::JobMgr::kInvalidJobHandle) ZU::JobMgr::Internal::HelpUntilDone(h);
    io_pHandles[i].m_hnd = ZU::JobMgr::kInvalidJobHandle;
  }
  return Job(kJobType);
}

// in_job then the function; when the job behind it cannot be made, the function runs here once
// in_job is done.
template <typename F>
Job ThenOrNow(const Job& in_job, F&& in_fn, const char* in_pszName, bool in_bGlobalLock) {
  Job next = in_bGlobalLock ? in_job.ThenWithGlobalLock(in_fn, in_pszName) : in_job.Then(in_fn, in_pszName);
  if (next.IsValid()) return next;
  if (in_job.IsValid()) ZU::JobMgr::Internal::HelpUntilDone(in_job.NDHandle.m_hnd);
  in_fn();
  return Job(kJobType);
}

bool IsTopLevel(const ZuVPL* in_pVPL) {
  if (!in_pVPL->m_connections.IsEmpty()) return false;
  const ZU::CZuBusCtx& ctx = in_pVPL->GetBusContext();
  return !ctx.HasBus() || ctx.GetBus()->GetMixingBusOfParent() == nullptr;
}

// The mixing of one instance and, for a top-level one, the push to its device.
void ProcessBus(ZuVPL* in_pVPL) {
  in_pVPL->ProcessInputAndPushToConnections();
  if (!IsTopLevel(in_pVPL)) return;
  if (ZuDevice* pDevice = CZuOutputMgr::FindDevice(in_pVPL->GetBusContext())) CZuLEngine::PushToDevice(in_pVPL, pDevice);
}

// The gain at frame n of N is fPrev + n (fNext - fPrev) / N, on every channel.
void ApplyGainRamp(ZuAudioBuffer& io_buffer, ZuRamp in_gain) {
  if (in_gain.fPrev == in_gain.fNext && in_gain.fNext == 1.f) return;
  const ZuUInt32 uFrames = io_buffer.uMaxFrames;
  const ZuReal32 fStep = uFrames ? (in_gain.fNext - in_gain.fPrev) / (ZuReal32)uFrames : 0.f;
  for (ZuUInt32 c = 0; c < io_buffer.NumChannels(); ++c) {
    ZuReal32* p = io_buffer.GetChannel(c);
    if (in_gain.fPrev == in_gain.fNext) {
      for (ZuUInt32 n = 0; n < uFrames; ++n) p[n] *= in_gain.fNext;
    } else {
      for (ZuUInt32 n = 0; n < uFrames; ++n) p[n] *= in_gain.fPrev + (ZuReal32)n * fStep;
    }
  }
}

}  // namespace

void CZuLEngine::PerformAsync(Job& io_job) {
  ZuFrameProbe::At(ZuFrameProbe::Step_Render);
  Job frame = SoftwarePerformAsync();
  io_job = ThenOrNow(frame, [] { SinkReinitCheck(); }, "CZuLEngine::SinkReinitCheck", true);
}

bool CZuLEngine::IsParallelProcessingAvailable() { return ZU::JobMgr::GetMaximumWorkers(kJobType) > 1; }
bool CZuLEngine::IsParallelVoiceTask(const CZuVPLSrcCbxNode*) { return true; }
bool CZuLEngine::IsParallelBusTask(const ZuVPL*) { return true; }
void CZuLEngine::CheckVPLAudioOutOfRange(const ZuAudioBuffer&) {}
void CZuLEngine::UpdateResourceMonitorPipelineData() {}

// ---- the frame

Job CZuLEngine::SoftwarePerformAsync() {
  if (g_pPositionRepository) g_pPositionRepository->StampFrameTime(ZUPLATFORM::PerformanceCounter());
  CZuLEngineCmds::ProcessDisconnectedSources(ZuAudioLibSettings::g_uNumSamplesPerFrame);
  if (g_pBusCallbackMgr) g_pBusCallbackMgr->ApplyDeferredFlags();
  AnalyzeMixingGraph();
  CZuURenderer::ProcessLimiters();
  for (ZuDevice* p = CZuOutputMgr::m_listDevices.pFirst; p; p = p->pNextItem) p->RefreshSink3DAudioCapabilities();
  const bool bRender = CZuOutputMgr::m_bRenderWhileSuspended.load(std::memory_order_relaxed) ||
                       CZuOutputMgr::m_eEngineSuspendState.load(std::memory_order_relaxed) != CZuOutputMgr::eSuspended;
  // Plug-ins read custom data from here until the epilogue: it must not change under them.
  ZuCustomPluginDataStore::SetRenderJobsRunning(true);
  Job last = ProcessGraphAsync(bRender);
  return ThenOrNow(
      last,
      [] {
        ZuCustomPluginDataStore::SetRenderJobsRunning(false);
        SoftwarePerformEpilogue();
      },
      "CZuLEngine::SoftwarePerformEpilogue", true);
}

Job CZuLEngine::ProcessGraphAsync(bool in_bRender) {
  Job voices = ProcessVoicesAsync(in_bRender);
  return in_bRender ? DispatchBusGraphAsync(static_cast<Job&&>(voices)) : static_cast<Job&&>(voices);
}

void CZuLEngine::ForEachBusCtx(void* in_pCookie, BusCtxFunc in_pfnCallback) {
  for (ZuVPL* p : m_arrayVPLs)
    if (p->m_pContext) in_pfnCallback(p->m_pContext, in_pCookie);
}

void CZuLEngine::PreprocessSources(bool in_bRender) {
  for (CZuVPLSrcCbxNode* pVoice : m_Sources) {
    ZuVPLState& state = pVoice->GetVPLState();
    state.result = ZU_NoDataNeeded;
    if (pVoice->GetState() != NodeStatePlay) continue;
    if (pVoice->StartRun(state) && in_bRender) {
      state.result = ZU_DataNeeded;
      state.uValidFrames = 0;
      state.ClearMarkers();
      state.posInfo.uStartPos = 0xFFFFFFFFu;
    }
  }
}

Job CZuLEngine::ProcessVoicesAsync(bool in_bRender) {
  PreprocessSources(in_bRender);
  m_bParallelProcessing = true;
  const ZuUInt32 uVoices = m_Sources.Length();
  if (!in_bRender || uVoices == 0) return Job(kJobType);

  m_iVplTaskCounters[0].store(0, std::memory_order_seq_cst);
  CZuSrcLpHpFilter** ppFilters = Scratch<CZuSrcLpHpFilter*>(uVoices);
  ZuAudioBuffer** ppBuffers = Scratch<ZuAudioBuffer*>(uVoices);
  Job graph = VoiceTaskParallelAsync();
  Job all = ZU::JobMgr::WhenAll(&graph, 1, "ProcessVoices WhenAll", kJobType);
  if (!all.IsValid() && graph.IsValid()) ZU::JobMgr::Internal::HelpUntilDone(graph.NDHandle.m_hnd);
  return ThenOrNow(all, [ppFilters, ppBuffers] { PostRunVpls(ppFilters, ppBuffers); }, "CZuLEngine::PostRunVpls",
                   false);
}

Job CZuLEngine::VoiceTaskParallelAsync() {
  const ZuUInt32 uVoices = m_Sources.Length();
  ZuUInt32 uJobs = ZU::JobMgr::GetMaximumWorkers(kJobType);
  if (uJobs > uVoices) uJobs = uVoices;
  if (uJobs == 0) uJobs = 1;
  m_iVplTaskCounters[0].store((ZuInt32)uVoices, std::memory_order_seq_cst);
  DispatchableJobHandle* pHandles = NewHandles(uJobs);
  ZuUInt32 uCreated = 0;
  if (pHandles)
    for (ZuUInt32 i = 0; i < uJobs; ++i)
      if (ZU::JobMgr::JobCreate(pHandles[i], kJobType, kProfilingSwVoice, [] { VoiceTask(); }) == ZU_Success)
        ++uCreated;
  Job graph = uCreated ? DispatchOrWait(pHandles, uJobs, "VoiceGraph") : Job(kJobType);
  // Whatever no job took is pulled here.
  if (!graph.IsValid()) VoiceTask();
  return graph;
}

void CZuLEngine::VoiceTask() {
  // Voices are claimed a few at a time: one atomic step per claim instead of one per voice, and
  // the claim is small enough that the workers still share the voices evenly.
  for (;;) {
    const ZuInt32 iEnd = m_iVplTaskCounters[0].fetch_sub(kVoicesPerClaim, std::memory_order_acq_rel);
    if (iEnd <= 0) return;
    const ZuInt32 iBegin = iEnd > kVoicesPerClaim ? iEnd - kVoicesPerClaim : 0;
    for (ZuInt32 i = iEnd; i-- > iBegin;) {
      CZuVPLSrcCbxNode* pVoice = m_Sources[(ZuUInt32)i];
      if (pVoice->GetVPLState().result == ZU_DataNeeded) RunVPL(*pVoice);
    }
  }
}

void CZuLEngine::RunVPL(CZuVPLSrcCbxNode& io_voice) {
  ZuVPLState& state = io_voice.GetVPLState();
  ZuVPLSrcCbxRec::FilterArray& filters = io_voice.m_cbxRec.m_Filters;
  const ZuUInt32 uNum = filters.Length();
  ZuUInt32 uFrom = uNum;  // effects above the node the descent starts from, counted from the source
  for (;;) {
    ZuUInt32 i = uFrom;
    while (i > 0 && state.result == ZU_DataNeeded) {
      filters[i - 1].pFilter->GetBuffer(state);
      if (state.result != ZU_DataNeeded) break;
      --i;
    }
    if (state.result == ZU_DataNeeded) {
      io_voice.GetBuffer(state);
      i = 0;
    }
    // The buffer moves forward; an effect that needs more input sends the descent down again.
    bool bRepull = false;
    for (ZuUInt32 k = i; k < uNum && HasData(state.result); ++k) {
      filters[k].pFilter->ConsumeBuffer(state);
      if (state.result == ZU_DataNeeded) {
        uFrom = k;
        bRepull = true;
        break;
      }
    }
    if (!bRepull) break;
  }
  if (HasData(state.result)) {
    io_voice.m_cbxRec.m_VolAutm.ConsumeBuffer(state);
    io_voice.ConsumeBuffer(state);
  }
}

void CZuLEngine::PostRunVpls(CZuSrcLpHpFilter** io_ppFilters, ZuAudioBuffer** io_ppBuffers) {
  ZuUInt32 uBatch = 0;
  for (CZuVPLSrcCbxNode* pVoice : m_Sources) {
    ZuVPLState& state = pVoice->GetVPLState();
    if (!HasData(state.result) || !state.HasData()) continue;
    state.ZeroPadToMaxFrames();
    CheckVPLAudioOutOfRange(state);
    if (state.result == ZU_NoMoreData && pVoice->GetLpHpFilter().GetLPFPar() > 0.f)
      for (ZuMixConnection* c = pVoice->m_connections.First(); c; c = c->pNextLightItem) c->mixVolume.fNext = 0.f;
    state.eState = state.result;
    pVoice->SetMixableBuffer();
    pVoice->NotifyMarkers(&state);
    CZuSrcLpHpFilter* pFilter = &pVoice->GetLpHpFilter();
    ZuAudioBuffer* pBuffer = &state;
    if (io_ppFilters && io_ppBuffers) {
      io_ppFilters[uBatch] = pFilter;
      io_ppBuffers[uBatch] = pBuffer;
      ++uBatch;
    } else {
      CZuSrcLpHpFilter::ExecuteSrcLpHpFilters(1, &pFilter, nullptr, &pBuffer);
    }
  }
  if (uBatch) CZuSrcLpHpFilter::ExecuteSrcLpHpFilters(uBatch, io_ppFilters, nullptr, io_ppBuffers);
}

// ---- buses

Job CZuLEngine::DispatchBusGraphAsync(Job&& io_voicesJob) {
  const ZuUInt32 uBuses = m_arrayVPLs.Length();
  if (uBuses == 0 || m_bVPLsDirty) return static_cast<Job&&>(io_voicesJob);
  Job graph = DispatchMatrixJobs(
      m_vplAdjacencyMatrix, uBuses, static_cast<Job&&>(io_voicesJob),
      [](ZuUInt32 in_uIndex, void*) { return BusTaskAsync(in_uIndex); }, nullptr, "ZU BusTask Graph");
  return ThenOrNow(graph, [] { ReleaseBuffersAndFeedback(); }, "CZuLEngine::ReleaseBuffersAndFeedback", true);
}

Job CZuLEngine::DispatchMatrixJobs(const CZuAdjacencyMatrix& in_matrix, ZuUInt32 in_uCount, Job&& io_antecedent,
                                   MatrixTaskFunc in_pfnTask, void* in_pCookie, const char* in_pszName) {
  DispatchableJobHandle* pHandles = NewHandles(in_uCount);
  bool* pHasPredecessor = Scratch<bool>(in_uCount);
  bool bCreated = pHandles && pHasPredecessor;
  for (ZuUInt32 i = 0; bCreated && i < in_uCount; ++i) {
    pHasPredecessor[i] = false;
    bCreated = ZU::JobMgr::JobCreate(pHandles[i], kJobType, kProfilingBusTask, [i, in_pfnTask, in_pCookie]() -> Job {
                 return s_bMatrixJobsCancelled ? Job() : in_pfnTask(i, in_pCookie);
               }) == ZU_Success;
  }
  if (!bCreated) {
    // The jobs made so far run empty; the tasks run here, each after the ones it waits for (an
    // index waits only for higher ones).
    s_bMatrixJobsCancelled = true;
    for (ZuUInt32 i = 0; pHandles && i < in_uCount; ++i) {
      if (!pHandles[i].IsValid()) continue;
      const JobHandle h = pHandles[i].m_hnd;
      Job(pHandles[i], kJobType);
      ZU::JobMgr::Internal::HelpUntilDone(h);
    }
    s_bMatrixJobsCancelled = false;
    if (io_antecedent.IsValid()) ZU::JobMgr::Internal::HelpUntilDone(io_antecedent.NDHandle.m_hnd);
    for (ZuUInt32 i = in_uCount; i-- > 0;) {
      Job more = in_pfnTask(i, in_pCookie);
      if (more.IsValid()) ZU::JobMgr::Internal::HelpUntilDone(more.NDHandle.m_hnd);
    }
    return Job(kJobType);
  }
  for (CZuAdjacencyMatrix::Iterator it = in_matrix.Begin(); it != in_matrix.End(); ++it) {
    if (it.x >= in_uCount || it.y >= in_uCount) continue;
    ZU::JobMgr::JobAddDependency(pHandles[it.x], ZU::JobMgr::NondispatchableJobHandle{pHandles[it.y].m_hnd});
    pHasPredecessor[it.x] = true;
  }
  for (ZuUInt32 i = 0; i < in_uCount; ++i)
    if (!pHasPredecessor[i]) ZU::JobMgr::JobAddDependency(pHandles[i], io_antecedent.NDHandle);
  return DispatchOrWait(pHandles, in_uCount, in_pszName);
}

Job CZuLEngine::BusTaskAsync(ZuUInt32 in_uIndex) {
  ZuVPL* pVPL = m_arrayVPLs[in_uIndex];
  Job inputs = pVPL->ConsumeInputConnectionsWithNoFeedbackAsync();
  if (!inputs.IsValid()) {
    ProcessBus(pVPL);
    return Job();
  }
  Job next = inputs.Then([pVPL] { ProcessBus(pVPL); }, kProfilingBusTask);
  if (next.IsValid()) return next;
  ZU::JobMgr::Internal::HelpUntilDone(inputs.NDHandle.m_hnd);
  ProcessBus(pVPL);
  return Job();
}

void CZuLEngine::PushToDevice(ZuVPL* in_pBus, ZuDevice* in_pDevice) {
  // Two top-level instances of one device may finish on two workers: one push only.
  m_ParallelProcessingLock.Lock();
  const bool bTaken = in_pDevice->m_bDataReady;
  in_pDevice->m_bDataReady = true;
  m_ParallelProcessingLock.Unlock();
  if (bTaken) return;

  CZuBusFX::ArrayObjects& objects = in_pBus->GetFinalObjects();
  if (objects.IsEmpty()) return;
  const ZuAudioObjects none{0, nullptr, nullptr};
  if (in_pDevice->m_bIsConfigObjectBased) {
    ZuDevice& d = *in_pDevice;
    ZuAudioBuffer* pPassthrough = d.m_PassthroughMixBuffer.HasData() ? &d.m_PassthroughMixBuffer : nullptr;
    Zu3DAudioMixer mixer(d.m_ObjectRegistry, &d.m_MainMixBuffer, pPassthrough, &d.m_SystemAudioObjects,
                         d.m_3DAudioCaps);
    const ZU::CZuBusCtx& ctx = in_pBus->GetBusContext();
    mixer.EnableObjectLimitReporting(ctx.GameObjectID(), ctx.ID());
    mixer.TriageAndMix(objects, &d.m_sinkContext);
    // The sink takes whole buffers even when nothing was mixed into them.
    if (d.m_MainMixBuffer.HasData()) d.m_MainMixBuffer.ZeroPadToMaxFrames();
    if (pPassthrough) pPassthrough->ZeroPadToMaxFrames();
    d.PushData(&d.m_MainMixBuffer, pPassthrough, d.m_SystemAudioObjects, in_pBus->m_baseVolume);
    return;
  }
  if (objects.Length() == 1 && ZU::ChannelConfig::IsEqual(objects[0]->buffer.channelConfig, in_pDevice->m_speakerConfig)) {
    CZuBusFX::Object& obj = *objects[0];
    if (obj.AllocateTempAudioBuffer() != ZU_Success) return;
    obj.buffer.ZeroPadToMaxFrames();
    if (obj.pMetadata) ApplyGainRamp(obj.buffer, obj.pMetadata->cumulativeGain);
    in_pDevice->PushData(&obj.buffer, nullptr, none, in_pBus->m_baseVolume);
    return;
  }
  Zu3DAudioMixer mixer(in_pDevice->m_ObjectRegistry, &in_pDevice->m_MainMixBuffer, nullptr, nullptr,
                       Zu3DAudioSinkCapabilities());
  mixer.TriageAndMix(objects, &in_pDevice->m_sinkContext);
  if (!in_pDevice->m_MainMixBuffer.HasData()) return;
  in_pDevice->m_MainMixBuffer.ZeroPadToMaxFrames();
  in_pDevice->PushData(&in_pDevice->m_MainMixBuffer, nullptr, none, in_pBus->m_baseVolume);
}

// ---- closing

void CZuLEngine::ReleaseBuffersAndFeedback() {
  m_bParallelProcessing = false;
  for (ZuUInt32 i = m_arrayVPLs.Length(); i-- > 0;) {
    ZuVPL* p = m_arrayVPLs[i];
    p->ReleaseMixBuffer();
    // Their data reaches the bus in the next frame.
    if (m_bVPLsHaveCycles) p->ConsumeInputConnectionsWithFeedback();
  }
}

void CZuLEngine::SoftwarePerformEpilogue() {
  m_bParallelProcessing = false;
  FinalizeVoiceProcessing();
  HandleStarvation();
  CZuOutputMgr::EndOfFrame();
  RemoveMixBusses();
}

void CZuLEngine::FinishRun(CZuVPLSrcCbxNode& io_voice, ZuVPLState& io_state) {
  CZuPBI* pCtx = io_voice.GetCurrentPBI();
  const bool bStopping = io_voice.GetState() == NodeStateStop || !pCtx || CZuLEngineCmds::IsStopped(pCtx);
  if (!bStopping && io_state.result == ZU_NoMoreData && io_voice.HasNextSource()) {
    CZuVPLSrcNode* pNext = io_voice.m_pSources[1];
    io_voice.m_pSources[1] = nullptr;
    io_voice.RemovePipeline(CtxDestroyReasonFinished);
    if (io_voice.AddSrc(pNext, true, false) == ZU_Success && io_voice.AddPipeline() == ZU_Success)
      pNext->Start();
    else
      io_voice.Stop();
    return;
  }
  // A voice whose pull ran out of memory stops as one that failed.
  if (!bStopping && io_state.result != ZU_Fail && io_state.result != ZU_InsufficientMemory &&
      io_state.result != ZU_NoMoreData) {
    if (io_voice.GetState() == NodeStatePlay && pCtx->m_bWasPaused) io_voice.Pause();
    return;
  }
  io_voice.Stop();
}

void CZuLEngine::FinalizeVoiceProcessing() {
  for (ZuUInt32 i = 0; i < m_Sources.Length();) {
    CZuVPLSrcCbxNode* pVoice = m_Sources[i];
    ZuVPLState& state = pVoice->GetVPLState();
    if (state.result == ZU_NoDataReady)
      pVoice->RestorePreviousVolumes();
    else if (state.result != ZU_NoDataNeeded)
      pVoice->ReleaseBuffer();
    else
      pVoice->ReleaseIdleBuffers();
    pVoice->ResetMixingState();
    FinishRun(*pVoice, state);
    if (pVoice->GetState() != NodeStateStop) {
      ++i;
      continue;
    }
    // The others keep their order: it is the order they are processed in.
    m_Sources.Erase(i);
    VPLDestroySource(pVoice);
  }
}

namespace {
bool AllSourcesStopped(const CZuVPLSrcCbxNode& in_voice) {
  const CZuPBI* pCtx = in_voice.GetCurrentPBI();
  if (pCtx && !CZuLEngineCmds::IsStopped(pCtx)) return false;
  const CZuVPLSrcNode* pNext = in_voice.GetNextSource();
  return !pNext || !pNext->GetContext() || CZuLEngineCmds::IsStopped(pNext->GetContext());
}
}  // namespace

void CZuLEngine::EndStoppedVoices() {
  for (ZuUInt32 i = 0; i < m_Sources.Length();) {
    CZuVPLSrcCbxNode* pVoice = m_Sources[i];
    if (!AllSourcesStopped(*pVoice)) {
      ++i;
      continue;
    }
    m_Sources.Erase(i);
    VPLDestroySource(pVoice);
  }
  // Those still waiting for their format: the stopped ones go, the others keep their offsets.
  CZuLEngineCmds::ProcessDisconnectedSources(0);
}

void CZuLEngine::HandleStarvation() {
  const ZuUInt32 uTick = g_pAudioMgr ? g_pAudioMgr->GetBufferTick() : 0;
  for (ZuDevice* p = CZuOutputMgr::m_listDevices.pFirst; p; p = p->pNextItem) {
    IZuSinkPluginBase* pSink = p->Sink();
    if (!pSink || !pSink->IsStarved()) continue;
    pSink->ResetStarved();
    if (m_uLastStarvationTime == 0 || uTick - m_uLastStarvationTime > kStarvationTicks) {
      m_uLastStarvationTime = uTick;
      break;
    }
  }
}
