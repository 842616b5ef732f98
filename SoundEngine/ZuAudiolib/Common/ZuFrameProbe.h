// A test's view of the audio frame's steps. Unset in the engine, so the render path pays one relaxed
// load per step and takes no lock; a test that sets it sees each step on the thread that runs it.
#pragma once

#include <atomic>

class ZuFrameProbe {
 public:
  enum Step {
    Step_GraphReeval,   // CZuLEngine::DoGraphReeval
    Step_PlayCommands,  // CZuLEngineCmds::ProcessPlayCommands
    Step_AllCommands,   // CZuLEngineCmds::ProcessAllCommands
    Step_Render,        // CZuLEngine::PerformAsync: one buffer
    Step_NUM
  };
  typedef void (*Hook)(Step in_eStep);

  static void Set(Hook in_pfnHook) { s_pfnHook.store(in_pfnHook, std::memory_order_relaxed); }
  static void At(Step in_eStep) {
    if (Hook pfn = s_pfnHook.load(std::memory_order_relaxed)) pfn(in_eStep);
  }

 private:
  static inline std::atomic<Hook> s_pfnHook{nullptr};
};
