/*
 * Runs the engine's frame callback on its own thread, one frame at the start and then one per
 * wakeup. Start stores the settings and creates the thread, WakeupEventsConsumer posts the event,
 * and Stop raises a flag, posts once more to wake the thread and joins it. The thread handle and
 * ID are static, so Start refuses a second thread while one exists, even from another object.
 */
#include "ZU/SoundEngine/Common/ZuAudioThread.h"

#include <string.h>

#include "ZU/SoundEngine/Common/ZuEngineThread.h"

ZuThread CZuAudioThread::m_hEventMgrThread = 0;
std::atomic<ZuThreadID> CZuAudioThread::m_hEventMgrThreadID{0};

CZuAudioThread::CZuAudioThread() : m_bEventError(false), m_bStopThread(false), m_bUseLEngineThread(false) {
  memset(&m_settings, 0, sizeof(m_settings));
  m_bEventError = ZUPLATFORM::ZuCreateEvent(m_eventProcess) != ZU_Success;
}

CZuAudioThread::~CZuAudioThread() {
  Stop();
  if (!m_bEventError) ZUPLATFORM::ZuDestroyEvent(m_eventProcess);
}

ZURESULT CZuAudioThread::Start(const ZuAudioThreadSettings& in_settings) {
  if (m_bEventError) {
    ZUPLATFORM::ZuClearEvent(m_eventProcess);
    return ZU_Fail;
  }
  if (ZUPLATFORM::ZuIsValidThread(&m_hEventMgrThread)) return ZU_AlreadyInitialized;
  if (in_settings.bUseLEngineThread && !in_settings.pfnPerformFrame) return ZU_InvalidParameter;
  // The flag and the settings must be in place before the thread is created, as it reads both
  // through its parameter.
  m_bStopThread.store(false);
  m_settings = in_settings;
  m_bUseLEngineThread.store(in_settings.bUseLEngineThread);
  if (!in_settings.bUseLEngineThread) return ZU_Success;
  // m_bUseLEngineThread stays set after Stop, so wakeups may have been posted since the last
  // drain.
  DrainWakeups();

  ZUPLATFORM::ZuCreateThread(EventMgrThreadFunc, this, m_settings.threadLEngine, &m_hEventMgrThread,
                             "ZU::EventManager");
  return ZUPLATFORM::ZuIsValidThread(&m_hEventMgrThread) ? ZU_Success : ZU_Fail;
}

void CZuAudioThread::Stop() {
  // Set before the signal, because the thread tests it right after it wakes.
  m_bStopThread.store(true);
  if (ZUPLATFORM::ZuIsValidThread(&m_hEventMgrThread)) {
    if (m_bUseLEngineThread.load()) ZUPLATFORM::ZuSignalEvent(m_eventProcess);
    ZUPLATFORM::ZuWaitForSingleThread(&m_hEventMgrThread);
    ZUPLATFORM::ZuClearThread(&m_hEventMgrThread);
    m_hEventMgrThreadID.store(0);
  }
  DrainWakeups();
}

// Posts the thread never consumed must not run frames after a restart. The event itself stays:
// a sink or game thread may be signalling it while the thread stops. Only the posts already there
// are taken: a thread that keeps waking would otherwise keep the drain going for ever.
void CZuAudioThread::DrainWakeups() {
  if (m_bEventError) return;
  for (ZuUInt32 n = ZUPLATFORM::ZuPendingEventPosts(m_eventProcess); n > 0; --n)
    if (!ZUPLATFORM::ZuTryWaitForEvent(m_eventProcess)) break;
}

void CZuAudioThread::WakeupEventsConsumer() {
  if (m_bUseLEngineThread.load()) ZUPLATFORM::ZuSignalEvent(m_eventProcess);
}

void* CZuAudioThread::EventMgrThreadFunc(void* in_pParam) {
  CZuAudioThread* self = (CZuAudioThread*)in_pParam;
  const ZuAudioThreadSettings& settings = self->m_settings;
  ZU::EngineThreadStart(settings.threadLEngine);
  m_hEventMgrThreadID.store(ZUPLATFORM::CurrentThread());
  if (settings.pfnOnThreadStart) settings.pfnOnThreadStart(settings.pContext);

  for (;;) {
    settings.pfnPerformFrame(settings.pContext);
    ZUPLATFORM::ZuWaitForEvent(self->m_eventProcess);
    // Tested between the wait and the next frame, so a stop ends the loop without running another
    // frame.
    if (self->m_bStopThread.load()) break;
  }

  // Called before EngineThreadEnd, while the thread's memory manager state is still set up.
  if (settings.pfnOnThreadEnd) settings.pfnOnThreadEnd(settings.pContext);
  ZU::EngineThreadEnd();
  return nullptr;
}
