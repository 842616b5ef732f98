/*
 * An event that stays signalled until it is reset, built from a flag, a mutex and a condition
 * variable. Signal sets the flag and wakes all waiters, and the flag is read and written only
 * under the mutex, so a signal sent before a wait begins is not lost.
 */
#include "ZU/SoundEngine/Common/ZuManualEvent.h"

#include <time.h>

ZuManualEvent::ZuManualEvent() : m_bSignaled(false) {
  pthread_mutex_init(&m_mutex, nullptr);
  // Timed waits measure on the monotonic clock, so that a change of the wall clock cannot stretch them.
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&m_condition, &attr);
  pthread_condattr_destroy(&attr);
}

ZuManualEvent::~ZuManualEvent() {
  pthread_cond_destroy(&m_condition);
  pthread_mutex_destroy(&m_mutex);
}

void ZuManualEvent::Signal() {
  pthread_mutex_lock(&m_mutex);
  m_bSignaled = true;
  pthread_cond_broadcast(&m_condition);
  pthread_mutex_unlock(&m_mutex);
}

void ZuManualEvent::Reset() {
  pthread_mutex_lock(&m_mutex);
  m_bSignaled = false;
  pthread_mutex_unlock(&m_mutex);
}

void ZuManualEvent::Wait() {
  pthread_mutex_lock(&m_mutex);
  while (!m_bSignaled) pthread_cond_wait(&m_condition, &m_mutex);
  pthread_mutex_unlock(&m_mutex);
}

bool ZuManualEvent::WaitFor(unsigned in_uMilliseconds) {
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  // At 10.7 s a wait of 1500 ms first gives 11 s and 1200000000 ns; the carry below makes it 12.2
  // s, since timedwait rejects nanoseconds of a full second or more.
  deadline.tv_sec += in_uMilliseconds / 1000;
  deadline.tv_nsec += (long)(in_uMilliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_nsec -= 1000000000L;
    ++deadline.tv_sec;
  }
  pthread_mutex_lock(&m_mutex);
  // The deadline is absolute, so waking without a signal does not lengthen the wait.
  while (!m_bSignaled)
    if (pthread_cond_timedwait(&m_condition, &m_mutex, &deadline) != 0) break;
  const bool b = m_bSignaled;
  pthread_mutex_unlock(&m_mutex);
  return b;
}

bool ZuManualEvent::IsSignaled() {
  pthread_mutex_lock(&m_mutex);
  const bool b = m_bSignaled;
  pthread_mutex_unlock(&m_mutex);
  return b;
}
