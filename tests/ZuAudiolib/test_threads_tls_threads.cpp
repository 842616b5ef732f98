// Engine threads made by ZuCreateThread: routine and join, scheduling policies granted or refused,
// stack size, creation failure, processor affinity; and TLS values kept per thread.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "ZU/SoundEngine/Common/ZuThreads.h"
#include "ZU/SoundEngine/Common/ZuTls.h"

namespace {

// Handed to a thread: it reports what it saw, then waits until the test has looked at it from outside.
struct Probe {
  ZuEvent started;
  ZuEvent mayEnd;
  pthread_t self = 0;
  size_t stackSize = 0;
  ZuUInt32 affinityMask = 0;  // applied by the thread to itself when not 0
  cpu_set_t before, after;

  Probe() {
    ZUPLATFORM::ZuCreateEvent(started);
    ZUPLATFORM::ZuCreateEvent(mayEnd);
    CPU_ZERO(&before);
    CPU_ZERO(&after);
  }
  ~Probe() {
    ZUPLATFORM::ZuDestroyEvent(started);
    ZUPLATFORM::ZuDestroyEvent(mayEnd);
  }

  static void* Run(void* in_p) {
    Probe* p = static_cast<Probe*>(in_p);
    p->self = pthread_self();
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &p->stackSize);
      pthread_attr_destroy(&attr);
    }
    sched_getaffinity(0, sizeof(p->before), &p->before);
    if (p->affinityMask) ZUPLATFORM::ZuSetThreadAffinity(p->affinityMask);
    sched_getaffinity(0, sizeof(p->after), &p->after);
    ZUPLATFORM::ZuSignalEvent(p->started);
    ZUPLATFORM::ZuWaitForEvent(p->mayEnd);
    return p;
  }
};

ZuThreadProperties Props(int policy = SCHED_OTHER, int priority = 0, size_t stack = 0) {
  ZuThreadProperties props;
  props.nPriority = priority;
  props.uStackSize = stack;
  props.uSchedPolicy = policy;
  props.dwAffinityMask = 0;
  return props;
}

TEST(CreateThread, RunsTheRoutineAndJoins) {
  Probe probe;
  ZuThread thread = 0;
  ZUPLATFORM::ZuCreateThread(Probe::Run, &probe, Props(SCHED_OTHER, 0, 512 * 1024), &thread, "test thread");
  ASSERT_TRUE(ZUPLATFORM::ZuIsValidThread(&thread));
  ZUPLATFORM::ZuWaitForEvent(probe.started);
  EXPECT_TRUE(pthread_equal(thread, probe.self));
  EXPECT_FALSE(pthread_equal(ZUPLATFORM::CurrentThread(), probe.self));
  EXPECT_GE(probe.stackSize, 512u * 1024);
  ZUPLATFORM::ZuSignalEvent(probe.mayEnd);
  void* result = nullptr;
  ASSERT_EQ(0, pthread_join(thread, &result));
  EXPECT_EQ(&probe, result);
  ZUPLATFORM::ZuClearThread(&thread);
  EXPECT_FALSE(ZUPLATFORM::ZuIsValidThread(&thread));
  ZUPLATFORM::ZuWaitForSingleThread(&thread);  // no thread: returns at once
}

TEST(CreateThread, FailureLeavesANullHandle) {
  Probe probe;
  ZuThread thread = (ZuThread)1;
  // No address space has room for this stack.
  ZUPLATFORM::ZuCreateThread(Probe::Run, &probe, Props(SCHED_OTHER, 0, SIZE_MAX & ~(size_t)0xFFFF), &thread, "too big");
  EXPECT_FALSE(ZUPLATFORM::ZuIsValidThread(&thread));
  if (ZUPLATFORM::ZuIsValidThread(&thread)) {  // should the system grant it after all, let it end
    ZUPLATFORM::ZuSignalEvent(probe.mayEnd);
    ZUPLATFORM::ZuWaitForSingleThread(&thread);
  }
}

// A policy the system grants (real-time ones as root) is applied as asked; one it refuses leaves the
// thread running under the default policy at the mapped priority. The threads are made by a creator
// that runs under a real-time policy when the system allows it, since a new thread inherits its
// creator's policy and the fall-back would otherwise look like doing nothing.
void CreateUnderEachPolicy() {
  const int fifoMax = sched_get_priority_max(SCHED_FIFO);
  const int fifoMin = sched_get_priority_min(SCHED_FIFO);
  const struct {
    int policy;
    int priority;
    bool alwaysRefused;
  } cases[] = {{99, fifoMax, true},           {99, 7, true},
               {SCHED_OTHER, 50, true},       {SCHED_FIFO, fifoMax, false},
               {SCHED_RR, fifoMin, false},    {SCHED_FIFO, fifoMax + 1, true},
               {SCHED_OTHER, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "policy " << c.policy << " priority " << c.priority);
    Probe probe;
    ZuThread thread = 0;
    ZUPLATFORM::ZuCreateThread(Probe::Run, &probe, Props(c.policy, c.priority), &thread, "policy");
    ASSERT_TRUE(ZUPLATFORM::ZuIsValidThread(&thread));
    ZUPLATFORM::ZuWaitForEvent(probe.started);
    int policy = -1;
    sched_param param;
    ASSERT_EQ(0, pthread_getschedparam(thread, &policy, &param));
    if (!c.alwaysRefused && policy == c.policy) {
      EXPECT_EQ(c.priority, param.sched_priority);
    } else {
      EXPECT_EQ(SCHED_OTHER, policy);
      EXPECT_EQ(ZUPLATFORM::ZuFallbackPriority(c.priority), param.sched_priority);
    }
    ZUPLATFORM::ZuSignalEvent(probe.mayEnd);
    ZUPLATFORM::ZuWaitForSingleThread(&thread);
  }
}

TEST(CreateThread, RefusedPolicyFallsBackAndTheThreadRuns) {
  CreateUnderEachPolicy();
  std::thread([] {
    sched_param param;
    param.sched_priority = sched_get_priority_min(SCHED_RR);
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) != 0) return;  // not allowed here
    CreateUnderEachPolicy();
  }).join();
}

TEST(CreateThread, AffinityNamingNoOnlineProcessorIsIgnored) {
  cpu_set_t process;
  ASSERT_EQ(0, sched_getaffinity(0, sizeof(process), &process));
  int firstAllowed = -1;
  for (int cpu = 0; cpu < 32 && firstAllowed < 0; ++cpu)
    if (CPU_ISSET(cpu, &process)) firstAllowed = cpu;
  ASSERT_GE(firstAllowed, 0);
  struct Case {
    ZuUInt32 mask;
    bool applied;
  };
  std::vector<Case> cases = {{1u << firstAllowed, true}, {0u, false}};
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (online < 32) {  // processors from the online count up are not there
    cases.push_back({~0u << online, false});
    cases.push_back({0x80000000u, false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mask 0x" << std::hex << c.mask);
    Probe probe;
    probe.affinityMask = c.mask;
    ZuThread thread = 0;
    ZUPLATFORM::ZuCreateThread(Probe::Run, &probe, Props(), &thread, "affinity");
    ASSERT_TRUE(ZUPLATFORM::ZuIsValidThread(&thread));
    ZUPLATFORM::ZuWaitForEvent(probe.started);
    ZUPLATFORM::ZuSignalEvent(probe.mayEnd);
    ZUPLATFORM::ZuWaitForSingleThread(&thread);
    if (c.applied) {
      EXPECT_EQ(1, CPU_COUNT(&probe.after));
      EXPECT_TRUE(CPU_ISSET(firstAllowed, &probe.after));
    } else {
      EXPECT_TRUE(CPU_EQUAL(&probe.before, &probe.after));
    }
  }
  cpu_set_t now;
  ASSERT_EQ(0, sched_getaffinity(0, sizeof(now), &now));
  EXPECT_TRUE(CPU_EQUAL(&process, &now)) << "the calling thread's own affinity must not change";
}

TEST(TlsThreads, ValuesArePerThread) {
  ZuTlsSlot a = 0, b = 0;
  ASSERT_EQ(0, ZuTlsAllocateSlot(&a));
  ASSERT_EQ(0, ZuTlsAllocateSlot(&b));
  ZuTlsSetValue(a, 1000);
  std::vector<ZuUIntPtr> seen(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      seen[t * 2] = ZuTlsGetValue(a);  // the main thread's value is not this thread's
      for (int i = 0; i < 1000; ++i) {
        ZuTlsSetValue(a, (ZuUIntPtr)(t * 10000 + i));
        ZuTlsSetValue(b, (ZuUIntPtr)t);
        if (ZuTlsGetValue(a) != (ZuUIntPtr)(t * 10000 + i) || ZuTlsGetValue(b) != (ZuUIntPtr)t) return;
      }
      seen[t * 2 + 1] = ZuTlsGetValue(a);
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(0u, seen[t * 2]) << t;
    EXPECT_EQ((ZuUIntPtr)(t * 10000 + 999), seen[t * 2 + 1]) << t;
  }
  EXPECT_EQ(1000u, ZuTlsGetValue(a));
  EXPECT_EQ(0u, ZuTlsGetValue(b));

  // A thread that stored a value under a handle since freed reads 0 under the slot's next handle.
  ZuEvent stored, reallocated;
  ZUPLATFORM::ZuCreateEvent(stored);
  ZUPLATFORM::ZuCreateEvent(reallocated);
  ZuTlsSlot again = 0;
  ZuUIntPtr oldValue = 1, newValue = 1;
  std::thread holder([&] {
    ZuTlsSetValue(b, 77);
    ZUPLATFORM::ZuSignalEvent(stored);
    ZUPLATFORM::ZuWaitForEvent(reallocated);
    oldValue = ZuTlsGetValue(b);
    newValue = ZuTlsGetValue(again);
  });
  ZUPLATFORM::ZuWaitForEvent(stored);
  ZuTlsFreeSlot(b);
  ASSERT_EQ(0, ZuTlsAllocateSlot(&again));
  ZUPLATFORM::ZuSignalEvent(reallocated);
  holder.join();
  EXPECT_EQ(b & 0x7Fu, again & 0x7Fu);
  EXPECT_EQ(0u, oldValue);
  EXPECT_EQ(0u, newValue);
  ZuTlsFreeSlot(a);
  ZuTlsFreeSlot(again);
  ZUPLATFORM::ZuDestroyEvent(stored);
  ZUPLATFORM::ZuDestroyEvent(reallocated);
}

}  // namespace
