// Reserve, fill and commit one small record: alone, and from 1 to 8 threads while a reader thread
// stands in for the frame; against the same through a mutex-guarded std::vector.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "ZU/SoundEngine/Common/ZuMsgDispatch.h"
#include "bench/ZuBenchRatio.h"

namespace {

// The frame reads every 0.1 ms here (a real one every few milliseconds); when 8 writers fill the
// ring faster, they drain it themselves, and that cost is part of what is measured.
const auto kReaderPause = std::chrono::microseconds(100);

// Atomic because the reader thread polls it while another thread sets it. Both fixtures share it,
// so each setup clears it again before starting its own reader.
std::atomic<bool> g_bStop{false};
std::thread g_reader;

// Does its work once: later calls return early, and nothing here terminates the manager, so it
// stays up for the benchmarks that follow.
void StartMemoryMgr() {
  if (ZU::MemoryMgr::IsInitialized()) return;
  ZuMemSettings settings;
  ZU::MemoryMgr::GetDefaultSettings(settings);
  ZU::MemoryMgr::Init(&settings);
}

// ---- ours

CZuMsgDispatch* g_pQueue = nullptr;

// Runs before the writer threads of a run start. The queue has to be initialised before the reader
// is launched, since the reader uses it from its first pass.
void StartZu(const benchmark::State&) {
  StartMemoryMgr();
  g_pQueue = new CZuMsgDispatch;
  g_pQueue->Init(262144);
  g_bStop = false;
  g_reader = std::thread([] {
    while (!g_bStop.load()) {
      g_pQueue->FlushQueue();
      bool bSwitch = false;
      g_pQueue->ProcessMsgQueue(false, bSwitch);
      std::this_thread::sleep_for(kReaderPause);
    }
  });
}

// The join has to come before Term and delete: the reader may still be inside a pass over the
// queue when the flag is set.
void StopZu(const benchmark::State&) {
  g_bStop = true;
  g_reader.join();
  g_pQueue->Term();
  delete g_pQueue;
}

void ZuReserveCommit(benchmark::State& state) {
  ZuUInt32 n = 0;
  for (auto _ : state) {
    ZuQueuedMsg* pMsg = g_pQueue->ReserveQueue(QueuedMsgType_Trigger, ZuQueuedMsg::Sizeof_Trigger());
    pMsg->trigger.gameObjID = 1;
    // Each writer thread counts from its own n, so the same TriggerID comes from several threads.
    pMsg->trigger.TriggerID = ++n;
    g_pQueue->FinishWrite(pMsg);
  }
  state.SetItemsProcessed(state.iterations());
}

// ---- reference

struct Record {
  ZuUInt16 size;
  ZuUInt16 type;
  ZuGameObjectID gameObjID;
  ZuUInt32 TriggerID;
};

std::mutex g_mutex;
std::vector<Record> g_records;

void StartRef(const benchmark::State&) {
  g_records.reserve(1 << 16);
  g_bStop = false;
  g_reader = std::thread([] {
    std::vector<Record> batch;
    batch.reserve(1 << 16);
    ZuUInt64 sum = 0;
    while (!g_bStop.load()) {
      {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Only the swap is done under the lock; summing happens outside it. The batch was cleared
        // on the previous pass, so the writers get back an empty vector that keeps its capacity.
        batch.swap(g_records);
      }
      for (const Record& r : batch) sum += r.TriggerID;
      batch.clear();
      std::this_thread::sleep_for(kReaderPause);
    }
    // Makes the sum observable, so the compiler can't drop the loop that reads the records.
    benchmark::DoNotOptimize(sum);
  });
}

void StopRef(const benchmark::State&) {
  g_bStop = true;
  g_reader.join();
  g_records.clear();
}

void RefReserveCommit(benchmark::State& state) {
  ZuUInt32 n = 0;
  for (auto _ : state) {
    // Built before the lock is taken, so that writers hold the mutex for the push alone.
    Record r = {(ZuUInt16)sizeof(Record), QueuedMsgType_Trigger, 1, ++n};
    std::lock_guard<std::mutex> lock(g_mutex);
    g_records.push_back(r);
  }
  state.SetItemsProcessed(state.iterations());
}

// Uncontended: one writer and no reader running beside it; the ring is emptied between batches,
// outside the timing.
const ZuUInt32 kBatch = 4096;

void ZuReserveCommitAlone(benchmark::State& state) {
  StartMemoryMgr();
  CZuMsgDispatch queue;
  queue.Init(262144);
  ZuUInt32 n = 0;
  for (auto _ : state) {
    ZuQueuedMsg* pMsg = queue.ReserveQueue(QueuedMsgType_Trigger, ZuQueuedMsg::Sizeof_Trigger());
    pMsg->trigger.gameObjID = 1;
    pMsg->trigger.TriggerID = ++n;
    queue.FinishWrite(pMsg);
    // n is already incremented here, so the ring is drained after records 4096, 8192 and so on.
    if (n % kBatch == 0) {
      state.PauseTiming();
      queue.FlushQueue();
      bool bSwitch = false;
      queue.ProcessMsgQueue(false, bSwitch);
      state.ResumeTiming();
    }
  }
  queue.Term();
  state.SetItemsProcessed(state.iterations());
}

void RefReserveCommitAlone(benchmark::State& state) {
  std::mutex mutex;
  std::vector<Record> records;
  // The vector is cleared whenever it reaches kBatch records, so this one reservation means
  // push_back never reallocates in the timed part.
  records.reserve(kBatch);
  ZuUInt32 n = 0;
  for (auto _ : state) {
    Record r = {(ZuUInt16)sizeof(Record), QueuedMsgType_Trigger, 1, ++n};
    {
      // The inner scope ends the lock before the batch check, which keeps the unlock inside the
      // timing.
      std::lock_guard<std::mutex> lock(mutex);
      records.push_back(r);
    }
    if (n % kBatch == 0) {
      state.PauseTiming();
      records.clear();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(ZuReserveCommitAlone)->Name("Zu/ReserveCommitAlone");
BENCHMARK(RefReserveCommitAlone)->Name("Ref/ReserveCommitAlone");
// ThreadRange doubles: 1, 2, 4 and 8 threads. Real time is used so that time spent blocked, which
// uses no CPU, still counts.
BENCHMARK(ZuReserveCommit)->Name("Zu/ReserveCommit")->Setup(StartZu)->Teardown(StopZu)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(RefReserveCommit)->Name("Ref/ReserveCommit")->Setup(StartRef)->Teardown(StopRef)->ThreadRange(1, 8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return ZuRunBenchmarksWithRatios(argc, argv); }
