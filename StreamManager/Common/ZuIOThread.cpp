#include "StreamManager/Common/ZuIOThread.h"

#include "StreamManager/Common/ZuStmProbe.h"
#include "ZU/SoundEngine/Common/ZuClock.h"
#include "ZU/SoundEngine/Common/ZuEngineThread.h"
#include "ZU/SoundEngine/Common/ZuLock.h"

namespace ZU {
namespace StreamMgr {

ZuUInt32 g_uDeviceDestroyTimeoutMs = 5000;

typedef ZuAutoLock<CZuStmMutex> ZuStmAutoLock;

CZuIOThread::CZuIOThread()
    : m_uMaxConcurrentIO(0),
      m_hIOThread(0),
      m_cPendingStdStms(0),
      m_cRunningAutoStms(0),
      m_bDoWaitMemoryChange(false),
      m_uNumConcurrentIO(0),
      m_threadProperties(),
      m_bDoRun(false),
      m_bStopCompleted(true) {}

CZuIOThread::~CZuIOThread() {}

ZURESULT CZuIOThread::Init(const ZuDeviceSettings& in_settings, bool in_bUseIOThread) {
  m_uMaxConcurrentIO = in_settings.uMaxConcurrentIO;
  if (m_mutexBlockingIO.Init(false) != ZU_Success || m_condBlockingIODone.Init() != ZU_Success ||
      m_mutexPendingStmsSem.Init(true) != ZU_Success || m_condAreTasksPending.Init() != ZU_Success)
    return ZU_Fail;
  m_cPendingStdStms = 0;
  m_cRunningAutoStms = 0;
  m_uNumConcurrentIO = 0;
  m_bDoWaitMemoryChange = false;
  if (!in_bUseIOThread) return ZU_Success;

  m_threadProperties = in_settings.threadProperties;
  m_bDoRun = true;
  ZUPLATFORM::ZuCreateThread(IOSchedThread, this, m_threadProperties, &m_hIOThread, "ZU::IOThread");
  if (!ZUPLATFORM::ZuIsValidThread(&m_hIOThread)) {
    m_bDoRun = false;
    ZUPLATFORM::ZuClearThread(&m_hIOThread);
    return ZU_Fail;
  }
  return ZU_Success;
}

void CZuIOThread::StopThread() {
  if (!ZUPLATFORM::ZuIsValidThread(&m_hIOThread)) return;
  {
    ZuStmAutoLock lock(m_mutexPendingStmsSem);
    m_bDoRun = false;
    m_condAreTasksPending.Signal();
  }
  ZUPLATFORM::ZuWaitForSingleThread(&m_hIOThread);
  ZUPLATFORM::ZuClearThread(&m_hIOThread);
}

void CZuIOThread::TermSync() {
  m_condAreTasksPending.Term();
  m_mutexPendingStmsSem.Term();
  m_condBlockingIODone.Term();
  m_mutexBlockingIO.Term();
}

bool CZuIOThread::CanRunPassLocked() const {
  return m_uNumConcurrentIO < m_uMaxConcurrentIO &&
         (m_cPendingStdStms > 0 || (m_cRunningAutoStms > 0 && !m_bDoWaitMemoryChange));
}

void* CZuIOThread::IOSchedThread(void* in_pParam) {
  CZuIOThread* pThis = static_cast<CZuIOThread*>(in_pParam);
  ZU::EngineThreadStart(pThis->m_threadProperties);
  pThis->OnThreadStart();

  pThis->m_mutexPendingStmsSem.Lock();
  ZuInt64 iIdleSince = 0;
  for (;;) {
    if (!pThis->m_bDoRun) break;
    if (pThis->CanRunPassLocked()) {
      pThis->m_mutexPendingStmsSem.Unlock();
      pThis->PerformIO();
      pThis->m_mutexPendingStmsSem.Lock();
      iIdleSince = 0;
      continue;
    }
    // A client usually asks again right after a completion (the next read of a bank, the open's
    // first read): being awake then saves a wake-up that costs more than a transfer. Only a transfer
    // this thread issued can complete meanwhile; with none in flight it sleeps at once.
    if (pThis->m_uNumConcurrentIO > 0 && pThis->PollBeforeSleep(pThis->m_mutexPendingStmsSem, iIdleSince)) {
      ZuStmProbe::At(ZuStmProbe::Event_IOThreadPoll);
      continue;
    }
    pThis->m_condAreTasksPending.Wait(pThis->m_mutexPendingStmsSem);
    iIdleSince = 0;
  }
  pThis->m_mutexPendingStmsSem.Unlock();

  pThis->m_bStopCompleted = pThis->RunStopSequence();
  ZU::EngineThreadEnd();
  return nullptr;
}

bool CZuIOThread::RunStopSequence() {
  const ZuInt64 start = ZUPLATFORM::PerformanceCounter();
  const ZuInt64 limit = (ZuInt64)g_uDeviceDestroyTimeoutMs * 1000000;
  while (!ClearStreams()) {
    if (ZUPLATFORM::PerformanceCounter() - start >= limit) return false;
    ZUPLATFORM::SleepNanoseconds(1000000);
    PerformIO();
  }
  return true;
}

void CZuIOThread::StdSemIncr() {
  ZuStmAutoLock lock(m_mutexPendingStmsSem);
  if (m_cPendingStdStms++ == 0) m_condAreTasksPending.Signal();
}

void CZuIOThread::StdSemDecr() {
  ZuStmAutoLock lock(m_mutexPendingStmsSem);
  --m_cPendingStdStms;
}

void CZuIOThread::AutoSemIncr() {
  ZuStmAutoLock lock(m_mutexPendingStmsSem);
  if (m_cRunningAutoStms++ == 0 && !m_bDoWaitMemoryChange) m_condAreTasksPending.Signal();
}

void CZuIOThread::AutoSemDecr() {
  ZuStmAutoLock lock(m_mutexPendingStmsSem);
  --m_cRunningAutoStms;
}

void CZuIOThread::IncrementIOCount() {
  ZuStmAutoLock lock(m_mutexPendingStmsSem);
  ++m_uNumConcurrentIO;
}

void CZuIOThread::DecrementIOCount() {
  ZuStmAutoLock lock(m_mutexPendingStmsSem);
  --m_uNumConcurrentIO;
  m_condAreTasksPending.Signal();
}

void CZuIOThread::NotifyMemIdle() {
  if (m_bDoWaitMemoryChange.exchange(true, std::memory_order_acq_rel)) return;
  // Wakes the waiters that need memory (WaitForIOCompletion); under their lock, so none misses it.
  ZuStmAutoLock lock(m_mutexBlockingIO);
  m_condBlockingIODone.Broadcast();
}

void CZuIOThread::NotifyMemChange() {
  m_bDoWaitMemoryChange.store(false, std::memory_order_release);
  if (m_cRunningAutoStms) m_condAreTasksPending.Signal();
}

bool CZuIOThread::HasPendingWork() {
  ZuStmAutoLock lock(m_mutexPendingStmsSem);
  return CanRunPassLocked();
}

template <class T>
T CZuIOThread::ReadLocked(const T& in_value) {
  ZuStmAutoLock lock(m_mutexPendingStmsSem);
  return in_value;
}

bool CZuIOThread::IsWaitingForMemory() { return m_bDoWaitMemoryChange.load(std::memory_order_acquire); }
ZuUInt32 CZuIOThread::GetNumConcurrentIO() { return ReadLocked(m_uNumConcurrentIO); }
ZuUInt32 CZuIOThread::GetNumPendingStdStms() { return ReadLocked(m_cPendingStdStms); }
ZuUInt32 CZuIOThread::GetNumRunningAutoStms() { return ReadLocked(m_cRunningAutoStms); }

void CZuIOThread::SetBlockedStatus(CZuClientThreadAware* in_pTask) {
  ZuStmAutoLock lock(m_mutexBlockingIO);
  in_pTask->m_idBlockedThread = ZUPLATFORM::CurrentThread();
}

void CZuIOThread::WaitForIOCompletion(CZuClientThreadAware* in_pTask, bool in_bNeedsMemory) {
  ZuInt64 iWaitingSince = 0;
  m_mutexBlockingIO.Lock();
  while (in_pTask->m_idBlockedThread != 0 && !(in_bNeedsMemory && IsWaitingForMemory())) {
    if (!HasIOThread()) {
      // Nobody else drives this device: run its passes here while they have something to do.
      m_mutexBlockingIO.Unlock();
      const bool bWork = HasPendingWork();
      if (bWork) PerformIO();
      m_mutexBlockingIO.Lock();
      if (bWork) continue;
      // Work may appear without a signal on this condition (another thread's completion frees a
      // slot): look again shortly.
      if (in_pTask->m_idBlockedThread != 0 && !(in_bNeedsMemory && IsWaitingForMemory()))
        m_condBlockingIODone.WaitFor(m_mutexBlockingIO, 1000000);
      continue;
    }
    // Most operations end within a few transfers: watch for that before sleeping.
    if (PollBeforeSleep(m_mutexBlockingIO, iWaitingSince)) continue;
    m_condBlockingIODone.Wait(m_mutexBlockingIO);
  }
  // Given up for memory: the mark must not clear a later wait's.
  in_pTask->m_idBlockedThread = 0;
  m_mutexBlockingIO.Unlock();
}

bool CZuIOThread::PollBeforeSleep(CZuStmMutex& io_lock, ZuInt64& io_iSince) {
  const ZuInt64 now = ZUPLATFORM::PerformanceCounter();
  if (io_iSince == 0) io_iSince = now;
  if (now - io_iSince >= kPollBeforeSleepNs) return false;
  io_lock.Unlock();
  // Pause hints last from one cycle to a hundred depending on the processor: pause by the clock.
  while (ZUPLATFORM::PerformanceCounter() - now < kPollIntervalNs) ZUPLATFORM::CpuRelax();
  io_lock.Lock();
  return true;
}

void CZuIOThread::SignalIOCompleted(CZuClientThreadAware* in_pTask) {
  ZuStmAutoLock lock(m_mutexBlockingIO);
  if (in_pTask->m_idBlockedThread != 0) {
    in_pTask->m_idBlockedThread = 0;
    m_condBlockingIODone.Broadcast();
  }
}

}  // namespace StreamMgr
}  // namespace ZU
