// Counts of the audio frame's steps, kept by the frame probe with atomics only: a lock taken on the
// audio thread would order it with the test thread and hide races from ThreadSanitizer. A test may
// add an action run after each count, on the frame's thread.
#pragma once

#include <atomic>

#include "SoundEngine/ZuAudiolib/Common/ZuFrameProbe.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace ZuTest {

class FrameSteps {
 public:
  typedef void (*Action)(ZuFrameProbe::Step in_eStep, ZuUInt64 in_uArg);

  // Counts from zero from now on, without an action.
  static void Install() {
    for (std::atomic<ZuUInt32>& n : s_counts) n.store(0);
    s_pfnAction.store(nullptr);
    ZuFrameProbe::Set(Count);
  }
  static void Uninstall() {
    ZuFrameProbe::Set(nullptr);
    s_pfnAction.store(nullptr);
  }
  static void SetAction(Action in_pfnAction) { s_pfnAction.store(in_pfnAction); }
  static ZuUInt32 Of(ZuFrameProbe::Step in_eStep) { return s_counts[in_eStep].load(); }

  // An action for frames on one thread: each step joins the stand-ins' calls under its function's name.
  static void RecordInSeamCalls(ZuFrameProbe::Step in_eStep, ZuUInt64 in_uArg) {
    static const char* const s_names[ZuFrameProbe::Step_NUM] = {
        "CZuLEngine::DoGraphReeval",
        "CZuLEngineCmds::ProcessPlayCommands",
        "CZuLEngineCmds::ProcessAllCommands",
        "CZuLEngine::PerformAsync",
        "CZuLEngine::GetNumBufferNeededAndSubmit",
        "CZuListener::OnBeginFrame",
        "CZuRegistryMgr::UpdateGameObjectPositions",
        "CZuTransitionManager::ProcessTransitionsList",
        "ZuPipelineBufferBase::GarbageCollectFreeListBuckets",
        "CZuURenderer::GarbageCollectActiveNodes",
        "CZuURenderer::PerformContextNotif"};
    ZuSeamCalls::Record(s_names[in_eStep], in_uArg);
  }

 private:
  static void Count(ZuFrameProbe::Step in_eStep, ZuUInt64 in_uArg) {
    s_counts[in_eStep].fetch_add(1);
    if (Action pfn = s_pfnAction.load()) pfn(in_eStep, in_uArg);
  }
  static inline std::atomic<ZuUInt32> s_counts[ZuFrameProbe::Step_NUM];
  static inline std::atomic<Action> s_pfnAction{nullptr};
};

}  // namespace ZuTest
