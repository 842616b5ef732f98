/*
 * Wraps POSIX threads and semaphores for the engine. A thread handle of 0 means no thread, and
 * ZuCreateThread leaves that value behind on failure. Events are semaphores that start at 0, so
 * several signals sent before a wait are counted, not merged into one.
 */
#include "ZU/SoundEngine/Common/ZuThreads.h"

#include <errno.h>
#include <sched.h>
#include <string.h>
#include <unistd.h>

namespace ZUPLATFORM {

// Maps the FIFO limits to the matching SCHED_OTHER limits and other values to the midpoint. On
// Linux both SCHED_OTHER limits are 0, so the result is 0.
int ZuFallbackPriority(int in_nPriority) {
  const int fifoMin = sched_get_priority_min(SCHED_FIFO);
  const int fifoMax = sched_get_priority_max(SCHED_FIFO);
  const int otherMin = sched_get_priority_min(SCHED_OTHER);
  const int otherMax = sched_get_priority_max(SCHED_OTHER);
  if (in_nPriority == fifoMax) return otherMax;
  if (in_nPriority == fifoMin) return otherMin;
  return (otherMin + otherMax) / 2;
}

void ZuCreateThread(ZuThreadRoutine in_pRoutine, void* in_pParam, const ZuThreadProperties& in_props,
                    ZuThread* out_pThread, const char* /*in_pszName*/) {
  *out_pThread = 0;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return;
  if (in_props.uStackSize) pthread_attr_setstacksize(&attr, in_props.uStackSize);
  // ZuWaitForSingleThread joins the thread, which needs it joinable.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
  ZuThread thread = 0;
  int err = pthread_create(&thread, &attr, in_pRoutine, in_pParam);
  pthread_attr_destroy(&attr);
  if (err != 0 || thread == 0) return;

  // The routine may already be running here, before its priority is set and before out_pThread
  // holds the handle.
  sched_param param;
  memset(&param, 0, sizeof(param));
  param.sched_priority = in_props.nPriority;
  if (pthread_setschedparam(thread, in_props.uSchedPolicy, &param) != 0) {
    // Real-time policies are refused to ordinary users: run under the default policy instead.
    param.sched_priority = ZuFallbackPriority(in_props.nPriority);
    pthread_setschedparam(thread, SCHED_OTHER, &param);
  }
  *out_pThread = thread;
}

bool ZuIsValidThread(const ZuThread* in_pThread) { return *in_pThread != 0; }

void ZuClearThread(ZuThread* io_pThread) { *io_pThread = 0; }

void ZuWaitForSingleThread(const ZuThread* in_pThread) {
  if (*in_pThread) pthread_join(*in_pThread, nullptr);  // joining handle 0 would crash
}

// Keeps the mask bits of CPUs 0 to 31 that lie below the online count. Mask 0x5 on a 2-CPU machine
// pins to CPU 0, and mask 0x4 there changes nothing.
void ZuSetThreadAffinity(ZuUInt32 in_dwAffinityMask) {
  if (in_dwAffinityMask == 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  bool any = false;
  for (int cpu = 0; cpu < 32 && cpu < online; ++cpu) {
    if (in_dwAffinityMask & (1u << cpu)) {
      CPU_SET(cpu, &set);
      any = true;
    }
  }
  if (!any) return;
  // Pid 0 means the calling thread, so this has to run on the thread to be pinned.
  sched_setaffinity(0, sizeof(set), &set);
}

ZURESULT ZuCreateEvent(ZuEvent& out_event) { return ZuCreateSemaphore(out_event, 0); }
void ZuSignalEvent(ZuEvent& in_event) { ZuReleaseSemaphore(in_event, 1); }
void ZuWaitForEvent(ZuEvent& in_event) { ZuWaitForSemaphore(in_event); }
bool ZuTryWaitForEvent(ZuEvent& in_event) { return sem_trywait(&in_event) == 0; }
ZuUInt32 ZuPendingEventPosts(ZuEvent& in_event) {
  int value = 0;
  return sem_getvalue(&in_event, &value) == 0 && value > 0 ? (ZuUInt32)value : 0;
}
void ZuDestroyEvent(ZuEvent& in_event) { ZuDestroySemaphore(in_event); }
void ZuClearEvent(ZuEvent& out_event) { memset(&out_event, 0, sizeof(out_event)); }

ZURESULT ZuCreateSemaphore(ZuSemaphore& out_sema, ZuUInt32 in_uInitialCount) {
  // The 0 shares the semaphore among the threads of this process, not with other processes.
  return sem_init(&out_sema, 0, in_uInitialCount) == 0 ? ZU_Success : ZU_Fail;
}

void ZuReleaseSemaphore(ZuSemaphore& in_sema, ZuUInt32 in_uCount) {
  for (ZuUInt32 i = 0; i < in_uCount; ++i) sem_post(&in_sema);
}

void ZuWaitForSemaphore(ZuSemaphore& in_sema) {
  // A signal handler can interrupt sem_wait, and returning then would look like a post.
  while (sem_wait(&in_sema) != 0 && errno == EINTR) {
  }
}

void ZuDestroySemaphore(ZuSemaphore& in_sema) { sem_destroy(&in_sema); }

}  // namespace ZUPLATFORM
