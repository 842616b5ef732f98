#include "ZU/SoundEngine/Common/ZuManualEvent.h"

ZuManualEvent::ZuManualEvent() : m_bSignaled(false) {
  pthread_mutex_init(&m_mutex, nullptr);
  pthread_cond_init(&m_condition, nullptr);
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

bool ZuManualEvent::IsSignaled() {
  pthread_mutex_lock(&m_mutex);
  const bool b = m_bSignaled;
  pthread_mutex_unlock(&m_mutex);
  return b;
}
