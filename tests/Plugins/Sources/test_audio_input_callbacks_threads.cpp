// The audio input's callbacks are replaced while voices read them: a reader sees one whole set, never
// the execute callback of one with the format or gain callback of another.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "samples/Plugins/ZuAudioInput/Sources/AudioEngineFX/ZuFXSrcAudioInput.h"

namespace {

// Two threads keep installing two distinguishable callback triples while two others load the
// current triple and count the loads that match neither. Set B has a null gain and shares no
// function with set A, so a mix of the two equals neither. Set A is installed before the threads
// start, so no load can find the callbacks unset.
void ExecA(ZuUInt32, ZuAudioBuffer*) {}
void ExecB(ZuUInt32, ZuAudioBuffer*) {}
void FormatA(ZuUInt32, ZuAudioFormat&) {}
void FormatB(ZuUInt32, ZuAudioFormat&) {}
float GainA(ZuUInt32) { return 1.0f; }

TEST(AudioInputCallbacks, ReadersSeeOneWholeSetWhileWritersReplaceIt) {
  SetAudioInputCallbacks(ExecA, FormatA, GainA);
  std::atomic<bool> bStop{false};
  std::atomic<unsigned> uTorn{0}, uReads{0};
  std::thread writers[2];
  for (int w = 0; w < 2; ++w)
    writers[w] = std::thread([&bStop, w]() {
      for (unsigned n = 0; !bStop.load(std::memory_order_relaxed); ++n) {
        // Opposite parities start the writers on different sets: at n = 0 writer 0 installs B and
        // writer 1 installs A.
        if ((n + w) & 1)
          SetAudioInputCallbacks(ExecA, FormatA, GainA);
        else
          SetAudioInputCallbacks(ExecB, FormatB, nullptr);
      }
    });
  std::thread readers[2];
  for (std::thread& r : readers)
    r = std::thread([&]() {
      for (int i = 0; i < 200000; ++i) {
        const CZuFXSrcAudioInput::Callbacks c = CZuFXSrcAudioInput::LoadCallbacks();
        const bool bA = c.pfnExec == ExecA && c.pfnGetFormat == FormatA && c.pfnGetGain == GainA;
        const bool bB = c.pfnExec == ExecB && c.pfnGetFormat == FormatB && c.pfnGetGain == nullptr;
        if (!bA && !bB) uTorn.fetch_add(1, std::memory_order_relaxed);
        uReads.fetch_add(1, std::memory_order_relaxed);
      }
    });
  for (std::thread& r : readers) r.join();
  // The writers are stopped only once the readers have joined, so replacement can go on for as
  // long as anything is loading.
  bStop = true;
  for (std::thread& w : writers) w.join();
  EXPECT_EQ(0u, uTorn.load());
  EXPECT_EQ(400000u, uReads.load());
}

}  // namespace
