#include <atomic>
#include <thread>
#include <vector>

#include "ZU/SoundEngine/Common/ZuClock.h"
#include "ZuAudioMgrTestFixture.h"
#include "support/ZuTestSeamCalls.h"

using namespace ZuTest;

namespace {

std::atomic<ZuUInt32> g_triggers{0};
std::atomic<pthread_t> g_lastTriggerThread;

void CountTrigger(ZuQueuedMsg&, bool&, void*) {
  g_triggers.fetch_add(1);
  g_lastTriggerThread.store(pthread_self());
}

// Waits up to in_iSeconds for the condition.
template <typename Cond>
bool WaitFor(Cond in_cond, int in_iSeconds = 20) {
  for (int i = 0; i < in_iSeconds * 1000; ++i) {
    if (in_cond()) return true;
    ZUPLATFORM::SleepNanoseconds(1000000);
  }
  return in_cond();
}

void Quiet() { ZUPLATFORM::SleepNanoseconds(50ll * 1000000ll); }

class AudioThreadTest : public AudioMgrTest {
 protected:
  void SetUp() override {
    StartEngine(JobWorkers::kThreads, true);
    g_triggers = 0;
    Mgr().m_MsgDispatch.SetMsgHandler(QueuedMsgType_Trigger, CountTrigger);
  }
};

}  // namespace

TEST_F(AudioThreadTest, RenderAudioWakesTheThreadOnlyWhenSomethingWasQueued) {
  ASSERT_EQ(ZU_Success, Mgr().Start());
  // The thread's first frame runs as it starts.
  ASSERT_TRUE(WaitFor([] { return Passes() == 1; }));
  Mgr().RenderAudio(false, false);
  Quiet();
  EXPECT_EQ(1u, Passes());

  PostTrigger();
  PostTrigger();
  Mgr().RenderAudio(false, false);
  ASSERT_TRUE(WaitFor([] { return g_triggers.load() == 2; }));
  Quiet();
  EXPECT_EQ(2u, Passes());  // one wake-up, one frame
  EXPECT_EQ(0, Mgr().m_MsgDispatch.m_iEndOfListCount.load());
  EXPECT_TRUE(Mgr().m_MsgDispatch.m_MsgQueue.IsEmpty());
  Mgr().Stop();
  EXPECT_EQ(1u, ZuTestSeamCalls::Count("CZuLEngine::OnThreadStart"));
  EXPECT_EQ(1u, ZuTestSeamCalls::Count("CZuLEngine::OnThreadEnd"));
}

TEST_F(AudioThreadTest, RenderAudioFromFourThreadsWhileTheAudioThreadRuns) {
  // Silent mode from the start times buffers by elapsed time: let real time pass.
  Clock::Uninstall();
  ASSERT_EQ(ZU_Success, Mgr().Start());
  const ZuUInt32 kPerThread = 2000;
  std::vector<std::thread> games;
  for (int t = 0; t < 4; ++t) {
    games.emplace_back([&, t] {
      for (ZuUInt32 i = 0; i < kPerThread; ++i) {
        PostTrigger((ZuUInt32)t);
        if (i % 7 == 0) Mgr().RenderAudio(i % 2 == 0, false);
        if (i % 97 == 0) (void)Mgr().GetBufferTick();
      }
      Mgr().RenderAudio(false, false);
    });
  }
  for (std::thread& t : games) t.join();
  Mgr().RenderAudio(false, false);
  EXPECT_TRUE(WaitFor([&] { return g_triggers.load() == 4 * kPerThread; }));
  EXPECT_TRUE(WaitFor([&] { return Mgr().m_MsgDispatch.m_iEndOfListCount.load() == 0; }));
  // Frames render the buffers that elapsed time makes due.
  EXPECT_TRUE(WaitFor([&] {
    Mgr().RenderAudio(false, false);
    PostTrigger(9);
    return Mgr().GetBufferTick() > 0;
  }));
  Mgr().Stop();
  EXPECT_LE(4 * kPerThread, g_triggers.load());
}

TEST_F(AudioThreadTest, OfflineFramesRunOnTheCallerAndTheThreadStaysIdle) {
  ASSERT_EQ(ZU_Success, Mgr().Start());
  ASSERT_TRUE(WaitFor([] { return Passes() == 1; }));
  Post(QueuedMsgType_OfflineRendering, ZuQueuedMsg::Sizeof_OfflineRendering(), [](ZuQueuedMsg& m) {
    m.offlineRendering.bSetOfflineRendering = 1;
    m.offlineRendering.bIsOfflineRendering = 1;
    m.offlineRendering.fFrameTime = 0.0f;
  });
  Mgr().RenderAudio(false, false);
  ASSERT_TRUE(WaitFor([] { return OfflineRendering::IsEnabled(); }));
  ASSERT_TRUE(WaitFor([] { return Passes() == 2; }));

  for (int i = 0; i < 5; ++i) {
    PostTrigger();
    Mgr().RenderAudio(false, false);
    EXPECT_TRUE(pthread_equal(pthread_self(), g_lastTriggerThread.load()));
  }
  EXPECT_EQ(7u, Passes());
  // A wake-up from the output finds nothing to do while rendering offline.
  Mgr().m_audioThread.WakeupEventsConsumer();
  Quiet();
  EXPECT_EQ(7u, Passes());
  Mgr().Stop();
}

TEST_F(AudioThreadTest, HundredStartStopCycles) {
  ScriptedOutput::Always(1);
  for (ZuUInt32 i = 1; i <= 100; ++i) {
    PostTrigger();
    ASSERT_EQ(ZU_Success, Mgr().Start());
    // Queued before the start: handed over by the start itself.
    ASSERT_TRUE(WaitFor([&] { return g_triggers.load() == i; })) << "cycle " << i;
    Mgr().Stop();
  }
  EXPECT_EQ(100u, ZuTestSeamCalls::Count("CZuLEngine::OnThreadStart"));
  EXPECT_EQ(100u, ZuTestSeamCalls::Count("CZuLEngine::OnThreadEnd"));
  EXPECT_EQ(100u, ZuTestSeamCalls::Count("CZuOutputMgr::Term"));
  EXPECT_GE(Passes(), 100u);
}

// No job can be created: every step of the frame runs inline on the audio thread and its small
// stack, for every buffer.
TEST_F(AudioThreadTest, FrameWithoutJobsKeepsTheAudioThreadStackFlat) {
  g_PDSettings.threadLEngine.uStackSize = 65536;
  ASSERT_EQ(ZU_Success, Mgr().Start());
  ASSERT_TRUE(WaitFor([] { return Passes() == 1; }));
  std::vector<ZU::JobMgr::DispatchableJobHandle> held;
  for (;;) {
    ZU::JobMgr::DispatchableJobHandle hnd;
    if (ZU::JobMgr::JobCreateEmpty(hnd, ZuJobType_AudioProcessing) != ZU_Success) break;
    held.push_back(hnd);
  }
  ScriptedOutput::Script({100});
  ScriptedOutput::SetAllSecondary(false);
  PostTrigger();
  Mgr().RenderAudio(false, false);
  // A hundred buffers of inline steps take 5 to 9 s under the sanitizers, several times that on a
  // loaded machine.
  EXPECT_TRUE(WaitFor([] { return Buffers() == 100; }, 120)) << Buffers() << " buffers";
  EXPECT_TRUE(WaitFor([] { return Passes() == 102; }, 120));
  Mgr().Stop();
  EXPECT_EQ(1u, g_triggers.load());
  for (ZU::JobMgr::DispatchableJobHandle& hnd : held) {
    const ZU::JobMgr::JobHandle id = hnd.m_hnd;
    ZU::JobMgr::JobDispatch(hnd);
    ZU::JobMgr::Internal::HelpUntilDone(id);
  }
}
