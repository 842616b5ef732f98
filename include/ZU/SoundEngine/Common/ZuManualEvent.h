// An event that stays signalled until reset, and on which any number of threads wait.
#pragma once

#include <pthread.h>

class ZuManualEvent {
 public:
  ZuManualEvent();
  ~ZuManualEvent();

  void Signal();  // wakes every waiter; stays signalled
  void Reset();
  void Wait();    // returns at once while signalled
  // As Wait, giving up after about in_uMilliseconds; true when signalled.
  bool WaitFor(unsigned in_uMilliseconds);
  bool IsSignaled();

 private:
  ZuManualEvent(const ZuManualEvent&) = delete;
  ZuManualEvent& operator=(const ZuManualEvent&) = delete;

  pthread_mutex_t m_mutex;
  pthread_cond_t m_condition;
  bool m_bSignaled;
};
