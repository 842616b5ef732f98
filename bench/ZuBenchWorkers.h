// A host that lends the job manager worker threads, as a game engine would, for benchmarks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "ZU/SoundEngine/Common/ZuJobMgr.h"

// Request queues work for the threads made by Start, and Stop lets them finish what is queued
// before joining them. Start can be called again after Stop.
class ZuBenchWorkers {
 public:
  void Start(int in_count) {
    m_bStop = false;
    for (int i = 0; i < in_count; ++i) m_threads.emplace_back([this] { Run(); });
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Set under the mutex so that a worker between testing the condition and going to sleep
      // cannot miss the wake-up.
      m_bStop = true;
    }
    m_cv.notify_all();
    for (std::thread& t : m_threads) t.join();
    m_threads.clear();
  }
  static void Request(ZuJobWorkerFunc in_fn, ZuJobType in_type, ZuUInt32 in_uCount, void* in_pClient) {
    ZuBenchWorkers* self = (ZuBenchWorkers*)in_pClient;
    ++self->m_uRequestCalls;
    {
      std::lock_guard<std::mutex> lock(self->m_mutex);
      // One entry per worker asked for: a count of 3 queues three calls but adds one to
      // m_uRequestCalls.
      for (ZuUInt32 i = 0; i < in_uCount; ++i) self->m_requests.push_back({in_fn, in_type});
    }
    self->m_cv.notify_all();
  }

  std::atomic<long> m_uRequestCalls{0};  // worker requests the engine made

 private:
  struct Req {
    ZuJobWorkerFunc fn;
    ZuJobType type;
  };
  void Run() {
    for (;;) {
      Req req;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_bStop || !m_requests.empty(); });
        // Reached with an empty queue only when stopping, so pending requests are run first.
        if (m_requests.empty()) return;
        req = m_requests.front();
        m_requests.pop_front();
      }
      // Called with the mutex released, so the function may itself lead to Request without
      // deadlocking.
      req.fn(req.type, 0);
    }
  }
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<Req> m_requests;
  std::vector<std::thread> m_threads;
  bool m_bStop = false;
};

