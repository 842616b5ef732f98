#include "ZU/SoundEngine/Common/ZuLock.h"

// A plain mutex: the nesting is counted by the class itself.
CZuLock::CZuLock() { pthread_mutex_init(&m_mutex, nullptr); }

CZuLock::~CZuLock() { pthread_mutex_destroy(&m_mutex); }
