#include "ZU/SoundEngine/Common/ZuLock.h"

CZuLock::CZuLock() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&m_mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

CZuLock::~CZuLock() { pthread_mutex_destroy(&m_mutex); }
