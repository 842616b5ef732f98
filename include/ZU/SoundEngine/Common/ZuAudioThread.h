// The audio thread "ZU::EventManager": performs one audio frame, waits to be woken, and repeats.
#pragma once

#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuThreads.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

typedef void (*ZuAudioThreadHook)(void* in_pContext);

// What the audio thread runs and how it is created; the audio manager passes its frame and the lower
// engine's thread notifications, with the engine's init settings.
struct ZuAudioThreadSettings {
  ZuAudioThreadHook pfnPerformFrame;   // one frame; required when there is a thread
  ZuAudioThreadHook pfnOnThreadStart;  // optional: on the thread, before the first frame
  ZuAudioThreadHook pfnOnThreadEnd;    // optional: on the thread, after the last frame
  void* pContext;                      // passed to the three functions
  bool bUseLEngineThread;              // false: no thread; frames run on the caller of RenderAudio
  ZuThreadProperties threadLEngine;
};

class CZuAudioThread {
 public:
  CZuAudioThread();
  ~CZuAudioThread();

  // ZU_Fail when the wake-up event or the thread cannot be created; ZU_InvalidParameter without a
  // frame function; ZU_AlreadyInitialized while a thread runs. Without bUseLEngineThread, ZU_Success
  // and no thread.
  ZURESULT Start(const ZuAudioThreadSettings& in_settings);
  // The running frame completes, then the thread leaves and is joined; the object can start again.
  void Stop();
  // One more frame per call (none are lost while a frame runs). Any thread, including a system audio
  // callback; nothing without bUseLEngineThread.
  void WakeupEventsConsumer();

  static void* EventMgrThreadFunc(void* in_pParam);

  ZuEvent m_eventProcess;
  bool m_bEventError;
  std::atomic<bool> m_bStopThread;

  // The process has one audio thread.
  static ZuThread m_hEventMgrThread;                   // 0 when there is none
  static std::atomic<ZuThreadID> m_hEventMgrThreadID;  // of the running audio thread, else 0

 private:
  void DrainWakeups();

  CZuAudioThread(const CZuAudioThread&) = delete;
  CZuAudioThread& operator=(const CZuAudioThread&) = delete;

  ZuAudioThreadSettings m_settings;         // fixed while the thread runs
  std::atomic<bool> m_bUseLEngineThread;  // read by wake-ups from any thread
};
