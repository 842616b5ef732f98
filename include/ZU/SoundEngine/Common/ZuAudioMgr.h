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
#include "ZU/SoundEngine/Common/ZuMultiKeyList.h"
#include "ZU/SoundEngine/Common/ZuObjectIDext.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

struct ZuPendingAction;
class CZuAction;
class CZuEvent;
class CZuParameterNodeBase;
class CZuRegisteredObj;
class CZuContinuousPBI;
class CZuUsageSlot;
struct ZuCustomParamType;
typedef ZuArray<FenvoObjectIDext, const FenvoObjectIDext&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> ExceptionList;

class CZuAudioMgr {
 public:
  // Entries of the pending and paused lists.
  typedef CZuMultiKeyList<ZuUInt32, ZuPendingAction*, ZuMemID_Object> ZuMultimapPending;
  // The most events on one chain of play-event actions run at once.
  static const ZuUInt32 kMaxEventChain = 32;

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

  // Whether no frame will be rendered while a caller waits for one: offline, where frames come only
  // from the game's RenderAudio and the game may be the caller, or once the audio thread has
  // stopped. Without an audio thread online, the caller renders them itself.
  bool NoFrameWillCome() const;
  // For where no frame will come: a pass over the queue, then the voices that have stopped end and
  // their instances release what they hold, as at the end of a frame (nothing is rendered).
  void EndStoppedVoices();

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

  // ---- events and pending actions (audio thread, under the global lock)

  // Runs or queues each action of the event. ZU_Fail, running nothing, when the event is already
  // being executed on this call chain or the chain is kMaxEventChain events deep.
  ZURESULT ExecuteEvent(CZuEvent* in_pEvent, CZuRegisteredObj* in_pGameObj, ZuGameObjectID in_GO,
                        ZuPlayingID in_playingID, ZuPlayingID in_TargetPlayingID,
                        const ZuCustomParamType& in_rCustomParam, ZuUInt32 in_uiFrameOffset, bool in_bForceToQueue);
  // Runs the prepared pending action now or queues it by its delay; takes it over either way. True
  // when it waits in the pending list (the pointer stays valid until the list lets it go).
  bool EnqueueOrExecuteAction(ZuPendingAction* in_pActionItem, ZuUInt32 in_uiFrameOffset, bool in_bForceToQueue);
  // Runs the due pending actions; true when it ran one.
  bool ProcessPendingList();

  // The events being executed on the current call chain: false (nothing pushed) for a repeat or a
  // chain already kMaxEventChain deep.
  bool PushEventChain(const CZuEvent* in_pEvent);
  void PopEventChain() { --m_uEventChainDepth; }

  // While one lives, the caller holds a count on the playing ID (a queued record's, given back after
  // its handler): actions of that ID that run at once need no count of their own, which spares two
  // trips through the playing-ID manager's lock each.
  class HeldPlayingID {
   public:
    HeldPlayingID(CZuAudioMgr& io_mgr, ZuPlayingID in_playingID) : m_mgr(io_mgr), m_prev(io_mgr.m_heldPlayingID) {
      m_mgr.m_heldPlayingID = in_playingID;
    }
    ~HeldPlayingID() { m_mgr.m_heldPlayingID = m_prev; }

   private:
    CZuAudioMgr& m_mgr;
    ZuPlayingID m_prev;
  };

  void ClearPendingItems(ZuPlayingID in_PlayingID);
  void ClearPendingItemsExemptOne(ZuPlayingID in_PlayingID) { ClearPendingItems(in_PlayingID); }
  void PausePendingItems(ZuPlayingID in_PlayingID);
  void ResumePausedPendingItems(ZuPlayingID in_PlayingID);
  ZuPendingAction* GetActionMatchingPlayingID(ZuPlayingID in_PlayingID);

  void StopAction(ZuUniqueID in_ActionID, ZuPlayingID in_PlayingID = 0);
  void PauseAction(ZuUniqueID in_ActionID, ZuPlayingID in_PlayingID = 0);
  void ResumeAction(ZuUniqueID in_ActionID, ZuPlayingID in_PlayingID = 0);

  void PausePendingAction(CZuAction* in_pAction);
  void ResumePausedPendingAction(CZuAction* in_pAction);
  void ResumeNotPausedPendingAction(CZuAction* in_pAction);
  // MIDI break (2) and stop (3) of a chain's pending entries; other types do nothing.
  void MidiNoteOffExecuted(CZuAction* in_pAction, CZuParameterNodeBase* in_pMidiTargetNode, ZuUInt32 in_eMidiAction);

  // Null or 0 arguments mean any. Duck actions are left alone.
  void StopPendingAction(CZuParameterNodeBase* in_pNodeToTarget, CZuRegisteredObj* in_GameObj,
                         ZuPlayingID in_PlayingID);
  void PausePendingAction(CZuParameterNodeBase* in_pNodeToTarget, CZuRegisteredObj* in_GameObj,
                          bool in_bIsMasterOnResume, ZuPlayingID in_PlayingID);
  void ResumePausedPendingAction(CZuParameterNodeBase* in_pNodeToTarget, CZuRegisteredObj* in_GameObj,
                                 bool in_bIsMasterOnResume, ZuPlayingID in_PlayingID);
  void ResumeNotPausedPendingAction(CZuParameterNodeBase* in_pNodeToTarget, CZuRegisteredObj* in_GameObj,
                                    bool in_bIsMasterOnResume, ZuPlayingID in_PlayingID);
  ZURESULT BreakPendingAction(CZuParameterNodeBase* in_pNodeToTarget, CZuRegisteredObj* in_GameObj,
                              ZuPlayingID in_PlayingID);
  void RemovePendingAction(CZuParameterNodeBase* in_pNodeToTarget);
  void RemovePausedPendingAction(CZuParameterNodeBase* in_pNodeToTarget);

  void StopPendingActionAllExcept(CZuRegisteredObj* in_GameObj, const ExceptionList* in_pExceptionList,
                                  ZuPlayingID in_PlayingID);
  void PausePendingActionAllExcept(CZuRegisteredObj* in_GameObj, const ExceptionList* in_pExceptionList,
                                   bool in_bIsMasterOnResume, ZuPlayingID in_PlayingID);
  void ResumePausedPendingActionAllExcept(CZuRegisteredObj* in_GameObj, const ExceptionList* in_pExceptionList,
                                          bool in_bIsMasterOnResume, ZuPlayingID in_PlayingID);
  void ResumeNotPausedPendingActionAllExcept(CZuRegisteredObj* in_GameObj, const ExceptionList* in_pExceptionList,
                                             bool in_bIsMasterOnResume, ZuPlayingID in_PlayingID);
  static bool IsAnException(CZuAction* in_pAction, const ExceptionList* in_pExceptionList);
  static bool IsElementOf(CZuParameterNodeBase* in_pNodeToTarget, CZuAction* in_pActionToCheck);

  void PausePending(ZuPendingAction* in_pPA);
  void StopPending(ZuPendingAction* in_pPA);
  // Onto the paused list with that count; dropped when no entry can be had.
  void InsertAsPaused(ZuUniqueID in_ElementID, ZuPendingAction* in_pPendingAction, ZuUInt32 in_ulPauseCount = 0);
  // Back from the paused list, its delay lengthened by the time spent paused.
  void TransferToPending(ZuPendingAction* in_pPA);
  // Executes it, gives its count back, releases the action and frees it.
  void ProcessAction(ZuPendingAction* in_pPA);
  // Releases the action and frees the pending action, unexecuted.
  void FlushAndCleanPendingAction(ZuPendingAction* in_pPA);

  void ClearCrossFadeOccurence(CZuContinuousPBI* in_pPBIToCheck);
  // A bank slot or media block going away: the external unload hook first, then the voices using it
  // stop (or, for DropAllUsingMedia, are dropped at once).
  void StopAllUsingSlot(CZuUsageSlot* in_pSlot);
  void StopAllUsingMedia(const ZuUInt8* in_pMedia);
  void DropAllUsingMedia(const ZuUInt8* in_pMedia);
  void RemoveAllPendingAction();
  void RemoveAllPausedPendingAction();

  ZuUInt32 NumPendingActions() const { return m_mmapPending.Length(); }
  ZuUInt32 NumPausedPendingActions() const { return m_mmapPausedPending.Length(); }
  const ZuMultimapPending& PendingList() const { return m_mmapPending; }
  const ZuMultimapPending& PausedList() const { return m_mmapPausedPending; }

  void ProcessCommunication() {}
  void DoProcessCommunication() {}

  // ---- the queue, for the interface's writers
  ZuQueuedMsg* ReserveQueue(ZuUInt16 in_type, ZuUInt32 in_uSize) {
    return m_MsgDispatch.ReserveQueue(in_type, in_uSize);
  }
  ZURESULT ReserveVariableSize(ZuUInt16 in_type, ZuUInt64 in_uSize, ZuQueuedMsg*& out_pMsg) {
    return m_MsgDispatch.ReserveVariableSize(in_type, in_uSize, out_pMsg);
  }
  ZuUInt32 VariableSizeLimit() const { return m_MsgDispatch.VariableSizeLimit(); }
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

  typedef ZuMultimapPending::Iterator PendingIt;
  // Unlinks the entry, gives its count back and frees its pending action; the iterator on the next.
  PendingIt DropEntry(ZuMultimapPending& io_list, const PendingIt& in_it);
  // Pending entry to the paused list with that count (dropped without an entry); the next entry.
  PendingIt PauseEntry(const PendingIt& in_it, ZuUInt32 in_ulPauseCount);
  // Paused entry: one level down, or back to the pending list at 0 or on a master resume.
  PendingIt ResumeEntry(const PendingIt& in_it, bool in_bMaster);
  template <class F>
  void DropMatching(ZuMultimapPending& io_list, F&& in_match);
  template <class F>
  void PauseMatching(F&& in_match);
  template <class F>
  void ResumeMatching(F&& in_match, bool in_bMaster);
  template <class F>
  void ResumeContinuations(F&& in_match);
  void FreePendingAction(ZuPendingAction* in_pPA, bool in_bGiveBackCount);
  ZuUInt32 ScheduleAction(const CZuAction* in_pAction, ZuUInt32 in_uiFrameOffset, ZuUInt32& out_uFrameOffset) const;
  bool RunOrQueue(ZuPendingAction* in_pPA, ZuUInt32 in_uTicks, bool in_bQueue, bool in_bOwned);

  ZuMultimapPending m_mmapPending;        // by launch tick
  ZuMultimapPending m_mmapPausedPending;  // by the action's target ID
  const CZuEvent* m_aEventChain[kMaxEventChain];
  ZuUInt32 m_uEventChainDepth;
  ZuPlayingID m_heldPlayingID;  // see HeldPlayingID; 0 for none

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
  bool m_bInIterationLoop;  // the outermost inline step appends the deferred iterations
};

extern CZuAudioMgr* g_pAudioMgr;
