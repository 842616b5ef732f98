// Outputs under threads: the scripted sink's clock thread signalling the audio thread, the audio
// thread's frame budget over real devices, the pacing thread "ZU Suspended" while suspended, and a
// game thread posting output calls and rendering.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineOutputs.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestJobWorkers.h"
#include "support/ZuTestAudioDevices.h"
#include "support/ZuTestScriptedSink.h"

namespace {

using namespace ZU::SoundEngine;
using ZuTest::ScriptedSink;

constexpr ZuUniqueID kShareSet = 0x5C5C0004;

TEST(OutputThreads, ClockAudioPacingAndGameThreads) {
  ZuTest::Engine engine;
  ASSERT_EQ(ZU_Success, engine.StartHost());
  ASSERT_EQ(ZU_Success, engine.Init(ZuTest::JobWorkers::CountFromEnvironment(), true));
  ScriptedSink::Script script;
  script.uRingBuffers = 4;
  script.uClockBurst = 256;
  ASSERT_EQ(ZU_Success, ScriptedSink::Register(script));
  ZuTest::AudioDeviceShareSets shareSets;
  ASSERT_EQ(ZU_Success, shareSets.Add(kShareSet, ScriptedSink::kPluginKey));
  CZuOutputMgr::s_pfnDataNeeded = nullptr;  // the devices give the budget from here on
  ZuOutputSettings main{};
  main.audioDeviceShareset = kShareSet;
  main.idDevice = 1;
  ASSERT_EQ(ZU_Success, g_pAudioMgr->InitSinkPlugin(main));
  ASSERT_EQ(ZU_Success, RenderAudio(false));
  ASSERT_EQ(ZU_Success, WaitSoundEngineInit());

  std::atomic<bool> bStop(false);
  std::thread game([&] {
    for (int i = 0; i < 200 && !bStop.load(); ++i) {
      EXPECT_EQ(ZU_Success, SetOutputVolume(0, (i % 10) / 10.f));
      // Suspended, the pacing thread takes over; awake, the clock again.
      if (i % 50 == 10) {
        EXPECT_EQ(ZU_Success, Suspend(i % 100 == 10, false));
      } else if (i % 50 == 30) {
        EXPECT_EQ(ZU_Success, WakeupFromSuspend(0));
      }
      EXPECT_EQ(ZU_Success, RenderAudio(false));
      usleep(1000);
    }
  });
  game.join();
  bStop = true;
  EXPECT_GE(ScriptedSink::Created(), 1u);
  shareSets.Clear();  // before the engine's index goes
  engine.Term();
  CZuEffectsMgr::Term();
  EXPECT_TRUE(engine.StopHost());
}

// While every device runs a dummy, "ZU Suspended" is the only clock: it wakes the audio thread at the
// buffer rate, unless the engine is suspended without rendering.
TEST(OutputThreads, PacingThreadClocksSilentModeAndStopsWhenSuspendedWithoutRendering) {
  ZuTest::Engine engine;
  ASSERT_EQ(ZU_Success, engine.StartHost());
  ASSERT_EQ(ZU_Success, engine.Init(ZuTest::JobWorkers::CountFromEnvironment(), true));
  CZuOutputMgr::s_pfnDataNeeded = nullptr;
  ASSERT_EQ(ZU_Success, Suspend(true, false));
  ASSERT_EQ(ZU_Success, RenderAudio(false));
  auto ticksWithin = [](int in_ms) {
    const ZuUInt32 uStart = g_pAudioMgr->GetBufferTick();
    usleep(in_ms * 1000);
    return g_pAudioMgr->GetBufferTick() - uStart;
  };
  // Suspended and rendering: frames keep coming without anyone calling RenderAudio.
  ZuUInt32 uTicks = 0;
  for (int i = 0; i < 50 && uTicks < 3; ++i) uTicks += ticksWithin(20);
  EXPECT_GE(uTicks, 3u);
  // Suspended without rendering: once the record is read, the pacing thread wakes nobody.
  ASSERT_EQ(ZU_Success, Suspend(false, false));
  ASSERT_EQ(ZU_Success, RenderAudio(false));
  for (int i = 0; i < 200 && CZuOutputMgr::m_bRenderWhileSuspended.load(); ++i) usleep(1000);
  ASSERT_FALSE(CZuOutputMgr::m_bRenderWhileSuspended.load());
  ticksWithin(30);  // a wake-up already under way
  EXPECT_EQ(0u, ticksWithin(100));
  engine.Term();
  EXPECT_TRUE(engine.StopHost());
}

}  // namespace
