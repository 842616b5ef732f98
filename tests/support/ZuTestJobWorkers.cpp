/*
 * Serves the job manager's requests for workers from one process-wide pool of threads.
 * RequestJobWorker queues one entry per worker asked for; a pool thread takes an entry, calls the
 * worker function without holding the lock and counts the call. One mutex guards the queue, the
 * thread list, the stop flag and the running count. StopJobMgr takes the job manager down before
 * the threads, which then drain the queue before they are joined.
 */
#include "ZuTestJobWorkers.h"

#include <stdlib.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "ZuTestMemHooks.h"

namespace ZuTest {
namespace {

struct Request {
  ZuJobWorkerFunc fn;
  ZuJobType type;
};

struct Pool {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Request> requests;
  std::vector<std::thread> threads;
  bool bStop = false;
  ZuUInt32 uRunning = 0;  // calls of the worker function under way
  std::condition_variable idle;
  std::atomic<ZuUInt32> uCalls{0};

  void Run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return bStop || !requests.empty(); });
      if (requests.empty()) return;  // stopping, nothing left to serve
      Request r = requests.front();
      requests.pop_front();
      ++uRunning;
      // The function runs unlocked: other threads can take requests meanwhile, and a call back
      // into RequestJobWorker from inside it would otherwise deadlock on this mutex.
      lock.unlock();
      r.fn(r.type, 0);
      ++uCalls;
      lock.lock();
      // With two calls under way, the first to finish brings uRunning to 1 and wakes nobody; the
      // second reaches 0 and wakes WaitIdle if the queue is empty.
      if (--uRunning == 0 && requests.empty()) idle.notify_all();
    }
  }
};

Pool& ThePool() {
  static Pool s_pool;
  return s_pool;
}

}  // namespace

ZuUInt32 JobWorkers::CountFromEnvironment() {
  const char* value = getenv("FENVO_TEST_JOB_WORKERS");
  if (!value || !*value) return 0;
  char* end = nullptr;
  const long n = strtol(value, &end, 10);
  // "12" gives 12; "4x" stops the parse at the x and gives 0, as does "-3".
  return (*end == 0 && n > 0) ? (ZuUInt32)n : 0;
}

void JobWorkers::Configure(ZuJobMgrSettings& io_settings, ZuUInt32 in_uWorkers) {
  if (in_uWorkers == 0) {
    io_settings.fnRequestJobWorker = nullptr;
    for (ZuUInt32 t = 0; t < ZU_NUM_JOB_TYPES; ++t) io_settings.uMaxActiveWorkers[t] = 0;
    return;
  }
  Pool& pool = ThePool();
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    // Threads that already run are kept: a second call with another count changes only the limits
    // in the settings, not the number of threads.
    if (pool.threads.empty()) {
      pool.bStop = false;
      for (ZuUInt32 i = 0; i < kThreads; ++i) pool.threads.emplace_back([&pool] { pool.Run(); });
    }
  }
  io_settings.fnRequestJobWorker = RequestJobWorker;
  io_settings.pClientData = &pool;
  for (ZuUInt32 t = 0; t < ZU_NUM_JOB_TYPES; ++t) io_settings.uMaxActiveWorkers[t] = in_uWorkers;
}

void JobWorkers::Stop() {
  Pool& pool = ThePool();
  // The threads are moved out under the lock but joined without it, since each needs the mutex to
  // see bStop and leave. The emptied list lets a later Configure start new ones.
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.bStop = true;
    threads.swap(pool.threads);
  }
  pool.wake.notify_all();
  for (std::thread& t : threads) t.join();
}

void JobWorkers::RequestJobWorker(ZuJobWorkerFunc in_fnJobWorker, ZuJobType in_jobType, ZuUInt32 in_uNumWorkers,
                                  void* in_pClientData) {
  Pool& pool = *(Pool*)in_pClientData;
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    for (ZuUInt32 i = 0; i < in_uNumWorkers; ++i) pool.requests.push_back(Request{in_fnJobWorker, in_jobType});
  }
  pool.wake.notify_all();
}

ZuUInt32 JobWorkers::CallsServed() { return ThePool().uCalls.load(); }

void JobWorkers::WaitIdle() {
  Pool& pool = ThePool();
  std::unique_lock<std::mutex> lock(pool.mutex);
  // Without threads nothing would empty the queue, so a stopped pool passes as idle even with
  // requests left.
  pool.idle.wait(lock, [&pool] { return pool.uRunning == 0 && (pool.requests.empty() || pool.threads.empty()); });
}

ZURESULT StartJobMgr(ZuUInt32 in_uWorkers, const ZuJobMgrSettings* in_pSettings) {
  // A memory manager that is already up is kept with its settings, yet StopJobMgr terminates it
  // all the same.
  if (!ZU::MemoryMgr::IsInitialized()) {
    const ZURESULT eMem = MemHooks::InitMemoryMgr();
    if (eMem != ZU_Success) return eMem;
  }
  ZuJobMgrSettings settings;
  if (in_pSettings)
    settings = *in_pSettings;
  else
    ZU::JobMgr::GetDefaultSettings(settings);
  JobWorkers::Configure(settings, in_uWorkers);
  return ZU::JobMgr::Init(settings);
}

void StopJobMgr() {
  ZU::JobMgr::Term();
  JobWorkers::Stop();
  MemHooks::TermMemoryMgr();
}

}  // namespace ZuTest
