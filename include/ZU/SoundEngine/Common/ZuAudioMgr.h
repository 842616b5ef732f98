// The audio manager drives the engine's frames. It owns the command queue that game threads fill and
// runs the audio frame: one Perform reads the queue and renders as many buffers as the output needs,
// each step a job under the engine's global lock. Frames run on the audio thread "ZU::EventManager"
// (woken by RenderAudio and by the output), or on the caller of RenderAudio when there is no audio
// thread or when rendering offline. Time inside the engine is counted in buffer ticks.
#pragma once

#include <atomic>

#include "ZU/SoundEngine/Common/ZuAudioThread.h"
#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuJobMgr.h"
#include "ZU/SoundEngine/Common/ZuMsgDispatch.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuAudioMgr {
 public:
  // The frame in progress; cleared outside a frame.
  struct PerformState {
    ZuInt32 iNumBufferToFill;  // buffers still to render in this frame
    ZuInt32 iBuffersFilled;    // buffers rendered so far in this frame
    bool bHasTicked;           // a buffer was due when the frame began
  };

  CZuAudioMgr();
  ~CZuAudioMgr();

  // The queue of g_settings.uCommandQueueSize bytes (ZU_Fail when it cannot be had) and the handlers
  // of the records that change the output; stamps the time of the last buffer.
  ZURESULT Init();
  // Silent mode as the engine starts, then the audio thread (with bUseLEngineThread) or the lower
  // engine's thread-start notification, under the global lock; then what was queued meanwhile is
  // handed over. The audio thread's start result.
  ZURESULT Start();
  // Stops the audio thread, or gives the lower engine its thread-end notification.
  void Stop();
  // Releases what the records still queued hold and frees the queue.
  void Term();

  // Hands the queued commands to the frame (one end-of-list marker when there are any) and runs a
  // frame on the caller when rendering offline, or when there is no audio thread and
  // in_bAllowSyncRender is set; otherwise wakes the audio thread when something was queued. With
  // in_bProcessMessageQueueOnly, that frame reads the queue but renders nothing. ZU_Success.
  ZURESULT RenderAudio(bool in_bAllowSyncRender, bool in_bProcessMessageQueueOnly);

  // The audio thread's frame: Perform(false), unless offline rendering leaves frames to RenderAudio.
  void PerformOnline();
  // One frame, on the calling thread, holding the global lock throughout.
  void Perform(bool in_bProcessMessageQueueOnly);

  // The number of buffers due now.
  ZuUInt32 ComputeFramesToRender();

  // Queues a suspend or wake-up of the output and hands it over at once. ZU_Success.
  ZURESULT SuspendWakeup(bool in_bSuspend, bool in_bRender, ZuUInt32 in_uDelay);
  // Queues the creation of the main output with these settings; no hand-over.
  ZURESULT InitSinkPlugin(const ZuOutputSettings& in_settings);
  // A device that re-created its sink restarts the lost-output clock.
  void StampTimeLastBuffer();

  // One frame without a due buffer for the lost-output rule: counts it and, once the output has not
  // asked for more than uMaxHardwareTimeoutMs, starts silent mode.
  void HandleLossOfHardwareResponse();

  // Pending actions come with event posting; until then there are none.
  bool ProcessPendingList() { return false; }

  void ProcessCommunication() {}
  void DoProcessCommunication() {}

  // ---- the queue, for the interface's writers
  ZuQueuedMsg* ReserveQueue(ZuUInt16 in_type, ZuUInt32 in_uSize) {
    return m_MsgDispatch.ReserveQueue(in_type, in_uSize);
  }
  ZURESULT ReserveVariableSize(ZuUInt16 in_type, ZuUInt64 in_uSize, ZuQueuedMsg*& out_pMsg) {
    return m_MsgDispatch.ReserveVariableSize(in_type, in_uSize, out_pMsg);
  }
  void FinishWrite(ZuQueuedMsg* io_pMsg) { m_MsgDispatch.FinishWrite(io_pMsg); }
  bool ProcessMsgQueue(bool in_bDrainMsgQueue, bool& out_bDeviceSwitch) {
    return m_MsgDispatch.ProcessMsgQueue(in_bDrainMsgQueue, out_bDeviceSwitch);
  }
  ZURESULT RegisterMsgQueueHandler(ZuMsgQueueHandler in_fcnExec, ZuMsgQueueHandler in_fcnRelease,
                                   ZuMsgQueueHandler in_fcnMonitor, ZuUInt32 in_uID) {
    return m_MsgDispatch.RegisterMsgQueueHandler(in_fcnExec, in_fcnRelease, in_fcnMonitor, in_uID);
  }
  ZURESULT UnregisterMsgQueueHandler(ZuUInt32 in_uID) { return m_MsgDispatch.UnregisterMsgQueueHandler(in_uID); }

  // Read without a lock by game threads (position queries).
  ZuUInt32 GetBufferTick() const { return m_uBufferTick.load(std::memory_order_relaxed); }
  ZuInt64 GetTimeLastBuffer() const { return m_timeLastBuffer.load(std::memory_order_relaxed); }
  ZuUInt32 GetCallsWithoutTicks() const { return m_uCallsWithoutTicks; }
  const PerformState& GetState() const { return m_state; }

  CZuMsgDispatch m_MsgDispatch;  // the queue, its counters and the extension handlers
  CZuAudioThread m_audioThread;

 private:
  CZuAudioMgr(const CZuAudioMgr&) = delete;
  CZuAudioMgr& operator=(const CZuAudioMgr&) = delete;

  // Queue writers' hand-over: the end-of-list marker, then a frame here (offline) or a wake-up.
  void FlushAndDeliver();

  template <typename F>
  ZU::JobMgr::Job After(const ZU::JobMgr::Job& in_prev, F&& in_fn, const char* in_pszName);

  // The frame's steps; each returns the job that must finish before the next step starts.
  ZU::JobMgr::Job PerformPrologue();
  ZU::JobMgr::Job BeginPerform();
  ZU::JobMgr::Job AppendIteration();
  ZU::JobMgr::Job BeginPerformIteration();
  ZU::JobMgr::Job ProcessMsgQueueStep();
  ZU::JobMgr::Job ProcessPlayCmds();
  ZU::JobMgr::Job ProcessAllCommands();
  ZU::JobMgr::Job EndRender();
  ZU::JobMgr::Job EndPerformIteration();
  bool LostOutput();

  static void PerformOnlineThunk(void* in_pThis);
  static void OnThreadStartThunk(void* in_pThis);
  static void OnThreadEndThunk(void* in_pThis);

  PerformState m_state;
  std::atomic<ZuUInt32> m_uBufferTick;    // buffers rendered since Init
  std::atomic<ZuInt64> m_timeLastBuffer;  // ns: the output last asked for a buffer, or silent mode began
  ZuInt64 m_timeThisBuffer;               // ns: the frame in progress began
  ZuUInt32 m_uCallsWithoutTicks;          // consecutive frames without a due buffer
  ZuReal32 m_fFractionalBuffer;           // carried when the count comes from elapsed time
  bool m_bMessagesOrPendingActionsProcessed;
  bool m_bProcessMessageQueueOnly;  // the frame in progress renders nothing
  // Steps that run inline because their job could not be created (see After).
  bool m_bIterationDeferred;
  ZuUInt32 m_uInlineDepth;
};

extern CZuAudioMgr* g_pAudioMgr;
