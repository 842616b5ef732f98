// The job manager on one thread (no host workers, as in the Godot build) against a direct call and a
// queue of std::function, a 256-job fan-out/fan-in, and its bounded queue against a mutex-guarded
// std::deque. Prints the ratios at the end.
#include <benchmark/benchmark.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZU/SoundEngine/Common/ZuJobMgr.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

using namespace ZU::JobMgr;

namespace {

const int kBatch = 256;
// Collects the counters, and main's exit code depends on it, so the compiler cannot drop the
// counting as unused.
std::atomic<long> g_sink{0};

// Kept out of line so that the variants all pay for a real call to the same small body.
__attribute__((noinline)) void Work(long* io_p) { ++*io_p; }

void BM_JobMgr_CreateDispatchRun(benchmark::State& state) {
  long counter = 0;
  std::vector<Job> jobs(kBatch);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      DispatchableJobHandle hnd;
      JobCreate(hnd, ZuJobType_AudioProcessing, "bench", [&counter] { Work(&counter); });
      jobs[i] = Job(hnd, ZuJobType_AudioProcessing);
    }
    // The calling thread runs the jobs here until the join is done. The join's cost falls within
    // the timing, but only the 256 jobs are counted as items.
    WorkUntilDone(WhenAll(jobs.data(), kBatch, "bench", ZuJobType_AudioProcessing));
  }
  g_sink += counter;
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_JobMgr_CreateDispatchRun);

void BM_DirectCall(benchmark::State& state) {
  long counter = 0;
  // A volatile pointer is reloaded for every call, which keeps the compiler from seeing the target
  // and merging the loop into one addition.
  void (*volatile fn)(long*) = Work;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) fn(&counter);
    benchmark::ClobberMemory();
  }
  g_sink += counter;
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_DirectCall);

void BM_StdFunctionQueue(benchmark::State& state) {
  long counter = 0;
  std::deque<std::function<void()>> queue;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) queue.emplace_back([&counter] { Work(&counter); });
    while (!queue.empty()) {
      queue.front()();
      queue.pop_front();
    }
  }
  g_sink += counter;
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_StdFunctionQueue);

void BM_JobMgr_FanOutFanIn256(benchmark::State& state) {
  long counters[kBatch] = {};
  std::vector<Job> fan(kBatch);
  for (auto _ : state) {
    DispatchableJobHandle hnd;
    JobCreate(hnd, ZuJobType_AudioProcessing, "root", [&counters] { Work(&counters[0]); });
    Job root(hnd, ZuJobType_AudioProcessing);
    // i is captured by value because the job runs after this loop has moved on; counters outlives
    // the wait below, so a reference is enough.
    for (int i = 0; i < kBatch; ++i) fan[i] = root.Then([&counters, i] { Work(&counters[i]); });
    WorkUntilDone(WhenAll(fan.data(), kBatch, "fan-in", ZuJobType_AudioProcessing));
  }
  g_sink += counters[kBatch - 1];
  // Root, 256 dependents and the join make 258 items.
  state.SetItemsProcessed(state.iterations() * (kBatch + 2));
}
BENCHMARK(BM_JobMgr_FanOutFanIn256);

void BM_StdFunctionFanOutFanIn256(benchmark::State& state) {
  long counters[kBatch] = {};
  std::deque<std::function<void()>> queue;
  for (auto _ : state) {
    queue.emplace_back([&] {
      Work(&counters[0]);
      for (int i = 0; i < kBatch; ++i) queue.emplace_back([&counters, i] { Work(&counters[i]); });
      // Plays the part of the join: the queue is first in, first out, so this closure runs after
      // the 256 before it.
      queue.emplace_back([&counters] { Work(&counters[1]); });
    });
    while (!queue.empty()) {
      // Moved out and popped before it runs, because the root closure appends to this same queue
      // while running.
      std::function<void()> fn = std::move(queue.front());
      queue.pop_front();
      fn();
    }
  }
  g_sink += counters[kBatch - 1];
  state.SetItemsProcessed(state.iterations() * (kBatch + 2));
}
BENCHMARK(BM_StdFunctionFanOutFanIn256);

// Queues: each thread enqueues a burst (as a dispatch does) and then takes as many values (as workers
// do), with the other threads doing the same at once; the argument is the work done per value taken
// (empty loop turns), 0 for a queue hammered with nothing else to do. A thread that finds the queue
// empty yields, as a worker would leave.
const int kBurst = 16;
// main must initialise this before the benchmarks run, and its capacity is fixed there; g_deque
// below grows as needed.
ZuFifoQueue g_fifo;
std::mutex g_dequeLock;
std::deque<ZuUInt64> g_deque;

// The empty volatile asm statement keeps the compiler from deleting a loop that does nothing.
inline void Spin(int in_n) {
  for (int i = 0; i < in_n; ++i) __asm__ __volatile__("");
}

// A thread puts in 16 values before it takes 16, whoever enqueued them. While any thread still has
// values to take, the queue therefore holds or is about to receive enough, and it ends empty. Four
// threads have at most 64 values in it at once.
void BM_ZuFifoQueue(benchmark::State& state) {
  const int work = (int)state.range(0);
  ZuUInt64 v = (ZuUInt64)state.thread_index();
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i)
      while (!g_fifo.Enqueue(v + i)) std::this_thread::yield();
    for (int i = 0; i < kBurst; ++i) {
      while (!g_fifo.Dequeue(v)) std::this_thread::yield();
      Spin(work);
    }
  }
  benchmark::DoNotOptimize(v);
  state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_ZuFifoQueue)->Arg(0)->Arg(100)->Threads(1)->Threads(4)->UseRealTime();

void BM_MutexDeque(benchmark::State& state) {
  const int work = (int)state.range(0);
  ZuUInt64 v = (ZuUInt64)state.thread_index();
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i) {
      std::lock_guard<std::mutex> lock(g_dequeLock);
      g_deque.push_back(v + i);
    }
    for (int i = 0; i < kBurst;) {
      // Carries the outcome out of the locked scope, so that the spinning and the yield happen
      // without the mutex held.
      bool bTaken = false;
      {
        std::lock_guard<std::mutex> lock(g_dequeLock);
        if (!g_deque.empty()) {
          v = g_deque.front();
          g_deque.pop_front();
          bTaken = true;
        }
      }
      if (bTaken) {
        Spin(work);
        ++i;
      } else {
        std::this_thread::yield();
      }
    }
  }
  benchmark::DoNotOptimize(v);
  state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_MutexDeque)->Arg(0)->Arg(100)->Threads(1)->Threads(4)->UseRealTime();

// Keeps the time per item of every run, to print the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> nsPerItem;
  void ReportRuns(const std::vector<Run>& runs) override {
    // With repetitions, the median stands for the run.
    for (const Run& run : runs) {
      // Other aggregates such as the mean are skipped. Single repetitions share one name with the
      // median, and a later store replaces an earlier one.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      auto it = run.counters.find("items_per_second");
      // Turns a rate into time per item: 50 million items a second is 20 ns.
      if (it != run.counters.end() && it->second.value > 0) nsPerItem[run.run_name.str()] = 1e9 / it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Prints time a over time b, so above 1 means a is slower. A pair with a missing side, for
  // instance one filtered out on the command line, is passed over; the check comes first because
  // operator[] would insert a zero.
  void Ratio(const char* in_pszWhat, const std::string& a, const std::string& b) {
    if (!nsPerItem.count(a) || !nsPerItem.count(b)) return;
    printf("%-44s %8.3f ns / %8.3f ns = %6.2f\n", in_pszWhat, nsPerItem[a], nsPerItem[b], nsPerItem[a] / nsPerItem[b]);
  }
};

}  // namespace

int main(int argc, char** argv) {
  ZuMemSettings memSettings;
  ZU::MemoryMgr::GetDefaultSettings(memSettings);
  // The memory manager comes up before the job manager and the queue, and the end of main takes
  // them down in reverse order.
  if (ZU::MemoryMgr::Init(&memSettings) != ZU_Success) return 1;
  ZuJobMgrSettings jobSettings;
  GetDefaultSettings(jobSettings);
  if (Init(jobSettings) != ZU_Success) return 1;
  if (g_fifo.Init(ZU_JOB_QUEUE_SIZE, ZuMemID_Processing) != ZU_Success) return 1;

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  printf("\nper item (ours / reference):\n");
  reporter.Ratio("job create+dispatch+run / direct call", "BM_JobMgr_CreateDispatchRun", "BM_DirectCall");
  reporter.Ratio("job create+dispatch+run / std::function queue", "BM_JobMgr_CreateDispatchRun",
                 "BM_StdFunctionQueue");
  reporter.Ratio("fan-out/fan-in 256 / std::function queue", "BM_JobMgr_FanOutFanIn256",
                 "BM_StdFunctionFanOutFanIn256");
  for (const char* arg : {"0", "100"}) {
    for (const char* threads : {"1", "4"}) {
      // Must match the name the library builds from Arg, UseRealTime and Threads, such as
      // BM_MutexDeque/100/real_time/threads:4; otherwise Ratio finds nothing and prints no line.
      const std::string suffix = std::string("/") + arg + "/real_time/threads:" + threads;
      const std::string what = std::string("ZuFifoQueue / mutex deque, work ") + arg + ", threads " + threads;
      reporter.Ratio(what.c_str(), "BM_ZuFifoQueue" + suffix, "BM_MutexDeque" + suffix);
    }
  }
  benchmark::Shutdown();

  g_fifo.Term(ZuMemID_Processing);
  Term();
  ZU::MemoryMgr::Term();
  // The counters only count upwards, so the comparison is false and the exit code 0; its purpose
  // is to read g_sink.
  return g_sink.load() == -1;
}
