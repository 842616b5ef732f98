// The audio thread with a counting stand-in for the audio manager's frame.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ZU/SoundEngine/Common/ZuAudioThread.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "support/ZuTestMemHooks.h"

namespace {

// Counts frames; the test can hold a frame at a gate and wait for a frame count.
struct CountingFrame {
  std::mutex mutex;
  std::condition_variable changed;
  int frames = 0;
  int holdAtFrame = 0;  // the frame with this number waits until released
  bool bReleased = false;
  pthread_t frameThread = 0;
  int policy = -1;
  int priority = -1;
  cpu_set_t affinity;
  pthread_t startThread = 0, endThread = 0;
  int starts = 0, ends = 0;

  static void Perform(void* in_p) { ((CountingFrame*)in_p)->OnFrame(); }
  static void OnStart(void* in_p) {
    CountingFrame* self = (CountingFrame*)in_p;
    std::lock_guard<std::mutex> lock(self->mutex);
    self->startThread = pthread_self();
    ++self->starts;
  }
  static void OnEnd(void* in_p) {
    CountingFrame* self = (CountingFrame*)in_p;
    std::lock_guard<std::mutex> lock(self->mutex);
    self->endThread = pthread_self();
    ++self->ends;
  }

  void OnFrame() {
    std::unique_lock<std::mutex> lock(mutex);
    ++frames;
    frameThread = pthread_self();
    sched_param param;
    pthread_getschedparam(pthread_self(), &policy, &param);
    priority = param.sched_priority;
    sched_getaffinity(0, sizeof(affinity), &affinity);
    changed.notify_all();
    if (frames == holdAtFrame) changed.wait(lock, [this] { return bReleased; });
  }

  void WaitForFrames(int in_n) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return frames >= in_n; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    bReleased = true;
    changed.notify_all();
  }
  int Frames() {
    std::lock_guard<std::mutex> lock(mutex);
    return frames;
  }

  ZuAudioThreadSettings Settings(bool in_bThread = true) {
    ZuAudioThreadSettings s;
    s.pfnPerformFrame = Perform;
    s.pfnOnThreadStart = OnStart;
    s.pfnOnThreadEnd = OnEnd;
    s.pContext = this;
    s.bUseLEngineThread = in_bThread;
    s.threadLEngine.nPriority = 0;
    s.threadLEngine.uStackSize = 0x20000;
    s.threadLEngine.uSchedPolicy = SCHED_OTHER;
    s.threadLEngine.dwAffinityMask = 0;
    return s;
  }
};

// Registrations with the memory manager, by thread.
std::atomic<int> g_threadInits{0}, g_threadTerms{0};
std::atomic<pthread_t> g_lastInitThread{0}, g_lastTermThread{0};
void CountInitForThread() {
  g_lastInitThread = pthread_self();
  ++g_threadInits;
}
void CountTermForThread() {
  g_lastTermThread = pthread_self();
  ++g_threadTerms;
}

class AudioThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZuMemSettings settings;
    ZU::MemoryMgr::GetDefaultSettings(settings);
    ZuTest::MemHooks::Install(settings);
    settings.pfInitForThread = CountInitForThread;
    settings.pfTermForThread = CountTermForThread;
    g_threadInits = g_threadTerms = 0;
    ASSERT_EQ(ZU_Success, ZU::MemoryMgr::Init(&settings));
  }
  void TearDown() override { ZU::MemoryMgr::Term(); }

  CountingFrame frame;
  CZuAudioThread thread;
};

TEST_F(AudioThreadTest, WithoutLEngineThreadNothingRuns) {
  EXPECT_EQ(ZU_Success, thread.Start(frame.Settings(false)));
  EXPECT_FALSE(ZUPLATFORM::ZuIsValidThread(&CZuAudioThread::m_hEventMgrThread));
  thread.WakeupEventsConsumer();
  thread.Stop();
  EXPECT_EQ(0, frame.Frames());
  EXPECT_EQ(0, g_threadInits.load());
}

TEST_F(AudioThreadTest, BadStartsAreRefused) {
  ZuAudioThreadSettings settings = frame.Settings();
  settings.pfnPerformFrame = nullptr;
  EXPECT_EQ(ZU_InvalidParameter, thread.Start(settings));
  EXPECT_FALSE(ZUPLATFORM::ZuIsValidThread(&CZuAudioThread::m_hEventMgrThread));
  ASSERT_EQ(ZU_Success, thread.Start(frame.Settings()));
  EXPECT_EQ(ZU_AlreadyInitialized, thread.Start(frame.Settings()));
  thread.Stop();
}

TEST_F(AudioThreadTest, FirstFrameAtOnceThenOnePerWakeup) {
  ASSERT_EQ(ZU_Success, thread.Start(frame.Settings()));
  frame.WaitForFrames(1);
  thread.WakeupEventsConsumer();
  frame.WaitForFrames(2);
  thread.Stop();
  EXPECT_EQ(2, frame.Frames());  // the stop's own post performs no frame

  // The thread announced itself, ran everything on itself and registered with the memory manager.
  EXPECT_EQ(1, frame.starts);
  EXPECT_EQ(1, frame.ends);
  EXPECT_TRUE(pthread_equal(frame.startThread, frame.frameThread));
  EXPECT_TRUE(pthread_equal(frame.endThread, frame.frameThread));
  EXPECT_FALSE(pthread_equal(frame.frameThread, pthread_self()));
  EXPECT_EQ(1, g_threadInits.load());
  EXPECT_EQ(1, g_threadTerms.load());
  EXPECT_TRUE(pthread_equal(g_lastInitThread.load(), frame.frameThread));
  EXPECT_TRUE(pthread_equal(g_lastTermThread.load(), frame.frameThread));
  EXPECT_EQ((pthread_t)0, CZuAudioThread::m_hEventMgrThreadID.load());
}

TEST_F(AudioThreadTest, WakeupsDuringAFrameAreNotLost) {
  frame.holdAtFrame = 1;
  ASSERT_EQ(ZU_Success, thread.Start(frame.Settings()));
  frame.WaitForFrames(1);
  EXPECT_TRUE(pthread_equal(CZuAudioThread::m_hEventMgrThreadID.load(), frame.frameThread));
  for (int i = 0; i < 3; ++i) thread.WakeupEventsConsumer();
  frame.Release();
  frame.WaitForFrames(4);
  thread.Stop();
  EXPECT_EQ(4, frame.Frames());
}

TEST_F(AudioThreadTest, StopAndRestart) {
  // First run: stop while a frame is held and two wake-ups are still counted.
  frame.holdAtFrame = 1;
  ASSERT_EQ(ZU_Success, thread.Start(frame.Settings()));
  frame.WaitForFrames(1);
  thread.WakeupEventsConsumer();
  thread.WakeupEventsConsumer();
  std::atomic<bool> bStopping{false};
  std::thread stopper([&] {
    bStopping = true;
    thread.Stop();
  });
  while (!bStopping.load()) std::this_thread::yield();
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();  // let the stop request land
  frame.Release();
  stopper.join();
  const int firstRun = frame.Frames();
  EXPECT_GE(firstRun, 1);
  EXPECT_LE(firstRun, 3);

  // Second run: the leftover wake-ups were drained, so they run no frames; new ones still do.
  CountingFrame second;
  ASSERT_EQ(ZU_Success, thread.Start(second.Settings()));
  second.WaitForFrames(1);
  thread.WakeupEventsConsumer();
  second.WaitForFrames(2);
  thread.Stop();
  EXPECT_EQ(2, second.Frames());
  EXPECT_EQ(1, second.starts);
  EXPECT_EQ(1, second.ends);
}

// A sink's callback may wake the thread at any moment, also while it stops and starts again.
TEST_F(AudioThreadTest, WakeupsRacingStopAndStartAreSafe) {
  std::atomic<bool> bDone{false};
  std::thread waker([&] {
    // A yield between wake-ups: without it, under emulation the posts pile up faster than a
    // stop can take them (each start and stop drains the ones already there).
    while (!bDone.load()) {
      thread.WakeupEventsConsumer();
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 50; ++i) {
    CountingFrame f;
    ASSERT_EQ(ZU_Success, thread.Start(f.Settings()));
    f.WaitForFrames(1);
    thread.Stop();
    EXPECT_EQ(1, f.starts);
    EXPECT_EQ(1, f.ends);
  }
  bDone = true;
  waker.join();
}

TEST_F(AudioThreadTest, RefusedPolicyFallsBackToTheDefaultOne) {
  struct Case {
    int uPolicy;
    int nPriority;
  };
  const int fifoMax = sched_get_priority_max(SCHED_FIFO);
  // An invalid policy is refused by every system; SCHED_FIFO may be granted (root) or refused.
  const Case cases[] = {{12345, fifoMax}, {12345, 7}, {SCHED_FIFO, fifoMax}};
  for (const Case& c : cases) {
    CountingFrame f;
    ZuAudioThreadSettings settings = f.Settings();
    settings.threadLEngine.uSchedPolicy = c.uPolicy;
    settings.threadLEngine.nPriority = c.nPriority;
    ASSERT_EQ(ZU_Success, thread.Start(settings));
    int policy = -1;
    sched_param param;
    ASSERT_EQ(0, pthread_getschedparam(CZuAudioThread::m_hEventMgrThread, &policy, &param));
    if (c.uPolicy == SCHED_FIFO && policy == SCHED_FIFO) {
      EXPECT_EQ(c.nPriority, param.sched_priority);
    } else {
      EXPECT_EQ(SCHED_OTHER, policy) << c.uPolicy;
      EXPECT_EQ(ZUPLATFORM::ZuFallbackPriority(c.nPriority), param.sched_priority);
    }
    f.WaitForFrames(1);
    thread.Stop();
  }
}

// The start routine binds the audio thread to its mask; a mask naming no online processor leaves it
// where the process may run.
TEST_F(AudioThreadTest, StartRoutineAppliesTheAffinityMask) {
  cpu_set_t process;
  ASSERT_EQ(0, sched_getaffinity(0, sizeof(process), &process));
  int cpu = 0;
  while (cpu < 32 && !CPU_ISSET(cpu, &process)) ++cpu;
  ASSERT_LT(cpu, 32);
  const bool bHighBitOffline = sysconf(_SC_NPROCESSORS_ONLN) < 32;
  for (const ZuUInt32 uMask : {1u << cpu, 0x80000000u}) {
    const bool bApplied = uMask != 0x80000000u;
    if (!bApplied && !bHighBitOffline) continue;
    CountingFrame f;
    ZuAudioThreadSettings settings = f.Settings();
    settings.threadLEngine.dwAffinityMask = uMask;
    ASSERT_EQ(ZU_Success, thread.Start(settings));
    f.WaitForFrames(1);
    thread.Stop();
    if (bApplied) {
      EXPECT_EQ(1, CPU_COUNT(&f.affinity));
      EXPECT_TRUE(CPU_ISSET(cpu, &f.affinity));
    } else {
      EXPECT_TRUE(CPU_EQUAL(&process, &f.affinity));
    }
  }
}

}  // namespace
