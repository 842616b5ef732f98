// A test's view of the audio frame's steps. Unset in the engine, so the render path pays one relaxed
// load per step and takes no lock; a test that sets it sees each step on the thread that runs it.
#pragma once

#include <atomic>

#include "ZU/SoundEngine/Common/ZuTypes.h"

class ZuFrameProbe {
 public:
  enum Step {
    Step_GraphReeval,    // CZuLEngine::DoGraphReeval
    Step_PlayCommands,   // CZuLEngineCmds::ProcessPlayCommands
    Step_AllCommands,    // CZuLEngineCmds::ProcessAllCommands
    Step_Render,         // CZuLEngine::PerformAsync: one buffer
    Step_BuffersNeeded,  // CZuLEngine::GetNumBufferNeededAndSubmit, with the count
    Step_ListenerFrame,  // CZuListener::OnBeginFrame
    Step_Positions,      // CZuRegistryMgr::UpdateGameObjectPositions
    Step_Transitions,    // CZuTransitionManager::ProcessTransitionsList, with the buffer tick
    Step_BufferCacheGC,  // ZuPipelineBufferBase::GarbageCollectFreeListBuckets
    Step_ActiveNodesGC,  // CZuURenderer::GarbageCollectActiveNodes
    Step_ContextNotif,   // CZuURenderer::PerformContextNotif
    Step_NUM
  };
  // in_uArg: the step's value where it has one (the count, the tick), else 0.
  typedef void (*Hook)(Step in_eStep, ZuUInt64 in_uArg);

  static void Set(Hook in_pfnHook) { s_pfnHook.store(in_pfnHook, std::memory_order_relaxed); }
  static void At(Step in_eStep, ZuUInt64 in_uArg = 0) {
    if (Hook pfn = s_pfnHook.load(std::memory_order_relaxed)) pfn(in_eStep, in_uArg);
  }

 private:
  static inline std::atomic<Hook> s_pfnHook{nullptr};
};
