// Engine threads and the primitives they wait on.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

typedef pthread_t ZuThread;    // 0 when there is no thread
typedef pthread_t ZuThreadID;  // 0 for no thread
typedef sem_t ZuEvent;         // counting semaphore
typedef sem_t ZuSemaphore;
typedef void* (*ZuThreadRoutine)(void*);

struct ZuThreadProperties {
  int nPriority;
  size_t uStackSize;
  int uSchedPolicy;  // 0 other, 1 first-in first-out, 2 round robin
  ZuUInt32 dwAffinityMask;
};

namespace ZUPLATFORM {

// The out handle is 0 on failure. A refused scheduling policy falls back to the default policy at a
// mapped priority. The name is accepted and not applied.
void ZuCreateThread(ZuThreadRoutine in_pRoutine, void* in_pParam, const ZuThreadProperties& in_props,
                    ZuThread* out_pThread, const char* in_pszName);
bool ZuIsValidThread(const ZuThread* in_pThread);
void ZuClearThread(ZuThread* io_pThread);
void ZuWaitForSingleThread(const ZuThread* in_pThread);  // join
inline ZuThreadID CurrentThread() { return pthread_self(); }

// Binds the calling thread to the processors of the mask; a mask that names no online processor
// is ignored.
void ZuSetThreadAffinity(ZuUInt32 in_dwAffinityMask);

// The default policy's priority that a refused policy maps to.
int ZuFallbackPriority(int in_nPriority);

// Counting semaphores, created with count 0.
ZURESULT ZuCreateEvent(ZuEvent& out_event);
void ZuSignalEvent(ZuEvent& in_event);
void ZuWaitForEvent(ZuEvent& in_event);
bool ZuTryWaitForEvent(ZuEvent& in_event);  // takes one post if there is one, never blocks
ZuUInt32 ZuPendingEventPosts(ZuEvent& in_event);  // the posts not yet taken, at this moment
void ZuDestroyEvent(ZuEvent& in_event);
void ZuClearEvent(ZuEvent& out_event);  // stores 0 in the event object

ZURESULT ZuCreateSemaphore(ZuSemaphore& out_sema, ZuUInt32 in_uInitialCount);
void ZuReleaseSemaphore(ZuSemaphore& in_sema, ZuUInt32 in_uCount = 1);
void ZuWaitForSemaphore(ZuSemaphore& in_sema);
void ZuDestroySemaphore(ZuSemaphore& in_sema);

}  // namespace ZUPLATFORM
