/*
 * Moves items from the playlist to a queued slot and from there to a playing slot, starting each
 * through the audio node it names. Play starts the first item; after that the voices made by
 * CreatePBI ask GetNextToPlay for the following ones. An empty playlist puts the sequence in the
 * waiting state, and the game's next unlock posts a command that leads back to Play. The slots
 * keep node IDs, so transport calls look the nodes up anew and hold a reference just for the call.
 * The playlist lock guards the list and the handover of the queued item and pause times.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuDynamicSequence.h"

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuDynamicSequencePBI.h"
#include "SoundEngine/ZuAudiolib/Common/ZuNodeCalls.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPBIParams.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuContinuationList.h"
#include "ZU/SoundEngine/Common/ZuPlayingMgr.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"

using namespace ZU::SoundEngine::DynamicSequence;

// ---- playlist items

PlaylistItem::PlaylistItem(const PlaylistItem& in_r)
    : audioNodeID(in_r.audioNodeID), msDelay(in_r.msDelay), pCustomInfo(in_r.pCustomInfo),
      pExternalSrcs(in_r.pExternalSrcs) {
  // The copy shares the array, so it needs a reference of its own to release later.
  if (pExternalSrcs) pExternalSrcs->AddRef();
}

PlaylistItem::PlaylistItem(PlaylistItem&& io_r) noexcept
    : audioNodeID(io_r.audioNodeID), msDelay(io_r.msDelay), pCustomInfo(io_r.pCustomInfo),
      pExternalSrcs(io_r.pExternalSrcs) {
  // The reference has moved; leaving the pointer would make the source's destructor release it a
  // second time.
  io_r.pExternalSrcs = nullptr;
}

PlaylistItem& PlaylistItem::operator=(const PlaylistItem& in_r) {
  if (this == &in_r) return *this;
  // The new reference first: the two may share the array.
  if (in_r.pExternalSrcs) in_r.pExternalSrcs->AddRef();
  ReleaseExternalSources();
  audioNodeID = in_r.audioNodeID;
  msDelay = in_r.msDelay;
  pCustomInfo = in_r.pCustomInfo;
  pExternalSrcs = in_r.pExternalSrcs;
  return *this;
}

PlaylistItem::~PlaylistItem() { ReleaseExternalSources(); }

void PlaylistItem::ReleaseExternalSources() {
  if (pExternalSrcs) pExternalSrcs->Release();
  pExternalSrcs = nullptr;
}

// The old sources go first, so a failed create does not leave the item with its former ones. A
// count of 0 just clears them.
ZURESULT PlaylistItem::SetExternalSources(ZuUInt32 in_nExternalSrc, const ZuExternalSourceInfo* in_pExternalSrc) {
  ReleaseExternalSources();
  if (in_nExternalSrc == 0) return ZU_Success;
  return ZuExternalSourceArray::Create(in_nExternalSrc, in_pExternalSrc, pExternalSrcs);
}

// ---- the sequence

namespace {

// Null when the index is gone or does not know the ID. Otherwise the caller owns one reference and
// has to release it.
CZuParameterNodeBase* LookUpNode(ZuUniqueID in_id) {
  return g_pIndex ? static_cast<CZuParameterNodeBase*>(g_pIndex->GetPtrAndAddRef(CZuIndexable::AudioNode, in_id))
                  : nullptr;
}

ZuUInt32 CurrentTick() { return g_pAudioMgr ? g_pAudioMgr->GetBufferTick() : 0; }

// The user parameters of the item being started: the sequence's playing ID and the item's sources.
void TakeItemSources(UserParams& io_params, ZuExternalSourceArray* in_pSources) {
  // Everything but the sources starts from zero, so a null array also clears those of the item
  // before.
  ZuCustomParamType param{};
  param.pExternalSrcs.m_pPtr = in_pSources;
  io_params.Init(param, io_params.PlayingID());
}

}  // namespace

CZuDynamicSequence* CZuDynamicSequence::Create(ZuPlayingID in_playingID, DynamicSequenceType in_eType) {
  return ZuNewIndexable<CZuDynamicSequence>(in_playingID, in_eType);
}

CZuDynamicSequence::CZuDynamicSequence(ZuPlayingID in_playingID, DynamicSequenceType in_eType)
    : m_eState(State_Stopped), m_pGameObj(nullptr), m_bClosed(false), m_eDynamicSequenceType(in_eType),
      m_ulPauseCount(0), m_ulPauseTime(0), m_ulTicksPaused(0), m_uSequenceID(0) {
  // The playing ID doubles as the key under which the index finds the sequence.
  m_key = in_playingID;
  m_userParams.Init(ZuCustomParamType{}, in_playingID);
}

CZuDynamicSequence::~CZuDynamicSequence() {
  m_playList.Term();
  if (m_pGameObj) m_pGameObj->Release();
  m_pGameObj = nullptr;
}

void CZuDynamicSequence::SetGameObject(CZuRegisteredObj* in_pGameObj) {
  // The new reference comes first, so setting the same object again cannot release its last one.
  if (in_pGameObj) in_pGameObj->AddRef();
  if (m_pGameObj) m_pGameObj->Release();
  m_pGameObj = in_pGameObj;
}

ZuUInt32 CZuDynamicSequence::DelayToFrames(ZuTimeMs in_msDelay) {
  if (in_msDelay <= 0) return 0;
  // At 48000 Hz, 250 ms gives 12000 frames. The product needs 64 bits: 100000 ms times 48000 is
  // already 4.8 billion, beyond 32 bits, though the result is just 4.8 million frames.
  const ZuUInt64 uFrames = (ZuUInt64)in_msDelay * ZuAudioLibSettings::g_pipelineCoreFrequency / 1000;
  return uFrames > (ZuUInt64)INT32_MAX ? (ZuUInt32)INT32_MAX : (ZuUInt32)uFrames;
}

void CZuDynamicSequence::NotifyEnd(ZuUniqueID in_nodeID, void* in_pCustomInfo) {
  if (g_pPlayingMgr) g_pPlayingMgr->NotifyEndOfDynamicSequenceItem(PlayingID(), in_nodeID, in_pCustomInfo);
}

// Takes the first playable item off the list into the queued slot. With IDs 0, 12, 15 in the list,
// the 0 is reported as ended, 12 is queued and returned, and 15 stays. Returns 0 without touching
// the list when there is no game object or the sequence is stopped.
ZuUniqueID CZuDynamicSequence::_GetNextToPlay(ZuTimeMs& out_delay, void*& out_pCustomInfo) {
  out_delay = 0;
  out_pCustomInfo = nullptr;
  if (!m_pGameObj) return 0;
  ZuAutoLock<CZuLock> lock(m_lockPlaylist);
  // Emptied before the checks below, so that a stopped or dry sequence does not keep the previous
  // item queued.
  m_queuedItem = PlaylistItem();
  if (m_eState.load(std::memory_order_relaxed) == State_Stopped) return 0;
  while (!m_playList.IsEmpty()) {
    PlaylistItem& front = m_playList[0];
    if (front.audioNodeID == 0) {
      // Copied before the erase, because front refers to the list's own storage.
      void* pCustom = front.pCustomInfo;
      m_playList.Erase(0);
      NotifyEnd(0, pCustom);
      continue;
    }
    // The copy takes its own reference on the external sources, which keeps them alive once the
    // list entry is erased.
    m_queuedItem = front;
    m_playList.Erase(0);
    out_delay = m_queuedItem.msDelay;
    out_pCustomInfo = m_queuedItem.pCustomInfo;
    return m_queuedItem.audioNodeID;
  }
  // Under the lock, so that the game's unlock sees it when it has just added an item.
  m_eState.store(State_Waiting, std::memory_order_release);
  return 0;
}

// Shifts both slots by one. With 12 queued and 15 in the list, 12 becomes the playing item and 15
// is queued and returned. The next call makes 15 the playing item, queues nothing, returns 0 and
// leaves a running sequence waiting.
ZuUniqueID CZuDynamicSequence::GetNextToPlay(ZuTimeMs& out_delay, void*& out_pCustomInfo, UserParams& out_rUserParams) {
  {
    ZuAutoLock<CZuLock> lock(m_lockPlaylist);
    m_playingItem = m_queuedItem;
  }
  const ZuUniqueID id = _GetNextToPlay(out_delay, out_pCustomInfo);
  TakeItemSources(out_rUserParams, id ? m_queuedItem.pExternalSrcs : nullptr);
  return id;
}

ZURESULT CZuDynamicSequence::Play(ZuTimeMs in_uTransitionDuration, ZuCurveInterpolation in_eFadeCurve) {
  // While paused nothing starts; the resume that ends the pause calls this again if the sequence
  // is not in the playing state.
  if (m_eState.load(std::memory_order_relaxed) == State_Playing || m_ulPauseCount > 0) return ZU_Success;
  // Has to precede the fetch, which hands out nothing in the stopped state.
  m_eState.store(State_Playing, std::memory_order_release);
  for (;;) {
    ZuTimeMs delay;
    void* pCustom;
    const ZuUniqueID id = _GetNextToPlay(delay, pCustom);
    // _PlayNode copies the custom parameters from m_userParams, so the item's sources must be in
    // place before it runs.
    TakeItemSources(m_userParams, id ? m_queuedItem.pExternalSrcs : nullptr);
    if (!id) break;
    // An item that cannot start is reported as ended and the next one is tried, until one plays or
    // the list is empty. Such failures do not reach the caller, who gets success either way.
    if (_PlayNode(id, delay, in_uTransitionDuration, in_eFadeCurve) == ZU_Success) break;
    NotifyEnd(id, pCustom);
  }
  return ZU_Success;
}

ZURESULT CZuDynamicSequence::_PlayNode(ZuUniqueID in_nodeID, ZuTimeMs in_delay, ZuTimeMs in_uTransitionDuration,
                                       ZuCurveInterpolation in_eFadeCurve) {
  if (!m_pGameObj) return ZU_Fail;
  CZuParameterNodeBase* pNode = LookUpNode(in_nodeID);
  if (!pNode) return ZU_IDNotFound;
  ZuPathInfo path{};
  ZuContParams cont{nullptr, nullptr, CZuContinuationList::Create(), 0, &path};
  if (!cont.pContList) {
    pNode->Release();
    return ZU_Fail;
  }
  ZuPBIParams params;
  params.ePBIType = ZuPBIParams::DynamicSequencePBI;
  params.pInstigator = this;
  params.pGameObj = m_pGameObj;
  params.transParams.TransitionTime = in_uTransitionDuration;
  params.transParams.eFadeCurve = in_eFadeCurve;
  params.userParams.Init(m_userParams.CustomParam(), PlayingID());
  params.ePlaybackState = ZuPlaybackState_Playing;
  params.uFrameOffset = DelayToFrames(in_delay);
  params.pContinuousParams = &cont;
  // One ID is drawn for the first item and kept for later starts, until Stop or Break resets it.
  // The value 0 stands for no ID, so if the shared counter yields 0, 1 is used instead.
  if (m_eDynamicSequenceType == DynamicSequenceType_SampleAccurate && m_uSequenceID == 0) {
    m_uSequenceID = CZuPBI::m_CalSeqID++;
    if (m_uSequenceID == 0) m_uSequenceID = 1;
  }
  params.sequenceID = m_eDynamicSequenceType == DynamicSequenceType_SampleAccurate ? m_uSequenceID : 0;
  params.bMidiCheckParent = true;
  params.bIsFirst = true;
  const ZURESULT eResult = ZuNodePlay(pNode, params);
  // Tested again because the callee had access to cont through params. This and the node's release
  // happen whether or not the play succeeded.
  if (cont.pContList) cont.pContList->Release();
  pNode->Release();
  return eResult;
}

// An immediate stop ends both the queued and the playing node; the other mode lets the playing
// item run to its end and leaves the queued slot alone.
void CZuDynamicSequence::_Stop(ZuDynamicSequenceStopMode in_eStopMode, ZuTimeMs in_uTransitionDuration,
                               ZuCurveInterpolation in_eFadeCurve) {
  m_ulPauseCount = 0;
  // Set before any node is called, so a voice that asks for its next item meanwhile gets none.
  m_eState.store(State_Stopped, std::memory_order_release);
  if (g_pAudioMgr) g_pAudioMgr->ClearPendingItems(PlayingID());
  if (in_eStopMode == ZU_StopImmediate) {
    // The ID is copied and the slot emptied under the lock; the node is stopped after the lock is
    // released.
    ZuUniqueID queued;
    {
      ZuAutoLock<CZuLock> lock(m_lockPlaylist);
      queued = m_queuedItem.audioNodeID;
      m_queuedItem = PlaylistItem();
    }
    if (CZuParameterNodeBase* pNode = queued ? LookUpNode(queued) : nullptr) {
      pNode->Stop(m_pGameObj, PlayingID(), in_uTransitionDuration, in_eFadeCurve);
      pNode->Release();
    }
  }
  if (CZuParameterNodeBase* pNode = m_playingItem.audioNodeID ? LookUpNode(m_playingItem.audioNodeID) : nullptr) {
    if (in_eStopMode == ZU_StopImmediate)
      pNode->Stop(m_pGameObj, PlayingID(), in_uTransitionDuration, in_eFadeCurve);
    else
      pNode->PlayToEnd(m_pGameObj, pNode, PlayingID());
    pNode->Release();
  }
}

ZURESULT CZuDynamicSequence::Stop(ZuTimeMs in_uTransitionDuration, ZuCurveInterpolation in_eFadeCurve) {
  // A later sample-accurate start then draws a fresh ID and is not joined to the voices stopped
  // here.
  m_uSequenceID = 0;
  _Stop(ZU_StopImmediate, in_uTransitionDuration, in_eFadeCurve);
  return ZU_Success;
}

ZURESULT CZuDynamicSequence::Break() {
  m_uSequenceID = 0;
  if (m_eState.load(std::memory_order_relaxed) != State_Stopped)
    _Stop(ZU_StopAfterCurrentItem, 0, ZuCurveInterpolation_Linear);
  return ZU_Success;
}

void CZuDynamicSequence::_PauseNoPropagation() {
  // Pauses nest: only the first one records the time, so the paused span runs from the first pause
  // to the last resume.
  if (++m_ulPauseCount == 1) m_ulPauseTime.store(CurrentTick(), std::memory_order_relaxed);
}

template <class Fn>
void CZuDynamicSequence::ForPlayingAndQueuedNodes(Fn in_fn) {
  // The IDs are copied up front, so a slot changed by the callback does not affect which nodes are
  // visited.
  const ZuUniqueID items[2] = {m_playingItem.audioNodeID, m_queuedItem.audioNodeID};
  for (ZuUniqueID id : items) {
    if (CZuParameterNodeBase* pNode = id ? LookUpNode(id) : nullptr) {
      in_fn(pNode);
      pNode->Release();
    }
  }
}

ZURESULT CZuDynamicSequence::Pause(ZuTimeMs in_uTransitionDuration, ZuCurveInterpolation in_eFadeCurve) {
  if (m_eState.load(std::memory_order_relaxed) == State_Stopped) return ZU_Success;
  _PauseNoPropagation();
  // A nested pause is just counted; pending items and nodes were already paused by the first.
  if (m_ulPauseCount != 1) return ZU_Success;
  if (g_pAudioMgr) g_pAudioMgr->PausePendingItems(PlayingID());
  ForPlayingAndQueuedNodes([&](CZuParameterNodeBase* in_pNode) {
    in_pNode->Pause(m_pGameObj, PlayingID(), in_uTransitionDuration, in_eFadeCurve);
  });
  return ZU_Success;
}

// After two pauses, the first resume lowers the count to 1 and returns false, and the second
// reaches 0 and returns true. A resume without a pause changes nothing.
bool CZuDynamicSequence::_ResumeNoPropagation(ZuTimeMs in_uTransitionDuration, ZuCurveInterpolation in_eFadeCurve) {
  if (m_ulPauseCount == 0) return false;
  if (--m_ulPauseCount != 0) return false;
  // Play does nothing while the count is above 0, so the count is lowered first. This catches up
  // on items added to a dry sequence during the pause, for which ResumeWaiting could not start
  // anything.
  if (m_eState.load(std::memory_order_relaxed) != State_Playing) Play(in_uTransitionDuration, in_eFadeCurve);
  ZuAutoLock<CZuLock> lock(m_lockPlaylist);
  // Unsigned subtraction stays right when the tick counter wraps: paused at 0xFFFFFFF0 and resumed
  // at 0x10 gives 32 ticks. The spans add up until GetPauseTimes collects them.
  m_ulTicksPaused += CurrentTick() - m_ulPauseTime.load(std::memory_order_relaxed);
  m_ulPauseTime.store(0, std::memory_order_relaxed);
  return true;
}

ZURESULT CZuDynamicSequence::Resume(ZuTimeMs in_uTransitionDuration, ZuCurveInterpolation in_eFadeCurve) {
  if (!_ResumeNoPropagation(in_uTransitionDuration, in_eFadeCurve)) return ZU_Success;
  if (g_pAudioMgr) g_pAudioMgr->ResumePausedPendingItems(PlayingID());
  ForPlayingAndQueuedNodes([&](CZuParameterNodeBase* in_pNode) {
    in_pNode->Resume(m_pGameObj, PlayingID(), in_uTransitionDuration, in_eFadeCurve);
  });
  return ZU_Success;
}

// Changes only the sequence's own state: no node is stopped here, and pending items and
// m_uSequenceID are left alone.
void CZuDynamicSequence::_StopNoPropagation() {
  m_ulPauseCount = 0;
  m_eState.store(State_Stopped, std::memory_order_release);
  ZuAutoLock<CZuLock> lock(m_lockPlaylist);
  m_queuedItem = PlaylistItem();
}

ZURESULT CZuDynamicSequence::Seek(const ZuQueuedMsg_DynamicSequenceSeek& in_seek) {
  if (m_eState.load(std::memory_order_relaxed) == State_Stopped) return ZU_Success;
  if (!m_pGameObj) return ZU_Fail;
  // The first item stays in the queued slot until a voice asks for its successor, so that slot is
  // the fallback when nothing has reached the playing one.
  const ZuUniqueID id = m_playingItem.audioNodeID ? m_playingItem.audioNodeID : m_queuedItem.audioNodeID;
  CZuParameterNodeBase* pNode = id ? LookUpNode(id) : nullptr;
  if (!pNode) return ZU_IDNotFound;
  SeekActionParams params =
      ZuMakeSeekActionParams(m_pGameObj, PlayingID(), in_seek.bIsSeekRelativeToDuration != 0, in_seek.iSeekTime,
                             in_seek.fSeekPercent, in_seek.bSnapToNearestMarker != 0);
  ZuNodeExecuteAction(pNode, params);
  pNode->Release();
  return ZU_Success;
}

void CZuDynamicSequence::ResumeWaiting() {
  // The state may have changed between the posting of the command and its arrival.
  if (m_eState.load(std::memory_order_relaxed) != State_Waiting) return;
  bool bHasItems;
  {
    ZuAutoLock<CZuLock> lock(m_lockPlaylist);
    bHasItems = !m_playList.IsEmpty();
  }
  // Called with the lock released, since fetching an item takes it again. With an empty list the
  // sequence goes on waiting.
  if (bHasItems) Play(0, ZuCurveInterpolation_Linear);
}

void CZuDynamicSequence::DropPlaylist() {
  // The items move to a local list under the lock, so the notifications run without holding up the
  // game's edits.
  Playlist left;
  {
    ZuAutoLock<CZuLock> lock(m_lockPlaylist);
    left.Transfer(m_playList);
  }
  for (const PlaylistItem& item : left) NotifyEnd(item.audioNodeID, item.pCustomInfo);
}

void CZuDynamicSequence::GetQueuedItem(ZuUniqueID& out_audioNodeID, void*& out_pCustomInfo) {
  ZuAutoLock<CZuLock> lock(m_lockPlaylist);
  out_audioNodeID = m_queuedItem.audioNodeID;
  out_pCustomInfo = m_queuedItem.pCustomInfo;
}

// The time is 0 unless a pause is in progress. The accumulated ticks are handed out once and
// reset, so a second call does not count the same pause again.
void CZuDynamicSequence::GetPauseTimes(ZuUInt32& out_uTime, ZuUInt32& out_uDuration) {
  ZuAutoLock<CZuLock> lock(m_lockPlaylist);
  out_uTime = m_ulPauseTime.load(std::memory_order_relaxed);
  out_uDuration = m_ulTicksPaused;
  m_ulTicksPaused = 0;
}

void CZuDynamicSequence::UnlockPlaylist() {
  // The state is read under the lock: an audio thread that ran dry did so before the game's edit,
  // and one that runs after it finds the items. The command itself is queued after the release,
  // since a full queue waits for the audio thread, which may be waiting for this lock.
  const bool bWake = m_eState.load(std::memory_order_acquire) == State_Waiting;
  if (bWake) AddRef();  // the command's reference, taken while the lock keeps the sequence known
  m_lockPlaylist.Unlock();
  if (!bWake) return;
  ZuQueuedMsg* pMsg =
      g_pAudioMgr ? g_pAudioMgr->ReserveQueue(QueuedMsgType_DynamicSequenceCmd, ZuQueuedMsg::Sizeof_DynamicSequenceCmd())
                  : nullptr;
  // With no message to carry it, the reference taken above is dropped here.
  if (!pMsg) {
    Release();
    return;
  }
  pMsg->dynamicsequencecmd.pDynamicSequence.Set(this);
  pMsg->dynamicsequencecmd.eCommand = ZuQueuedMsg_DynamicSequenceCmd::ResumeWaiting;
  pMsg->dynamicsequencecmd.uTransitionDuration = 0;
  pMsg->dynamicsequencecmd.eFadeCurve = ZuCurveInterpolation_Linear;
  g_pAudioMgr->FinishWrite(pMsg);
}

void CZuDynamicSequence::AllExec(ActionParamType in_eType, CZuRegisteredObj* in_pGameObj) {
  // A null object addresses every sequence.
  if (in_pGameObj && in_pGameObj != m_pGameObj) return;
  switch (in_eType) {
    case ActionParamType_Resume: _ResumeNoPropagation(0, ZuCurveInterpolation_Linear); break;
    case ActionParamType_Pause:
      if (m_eState.load(std::memory_order_relaxed) != State_Stopped) _PauseNoPropagation();
      break;
    case ActionParamType_Stop: _StopNoPropagation(); break;
    default: break;
  }
}

CZuPBI* CZuDynamicSequence::CreatePBI(CZuSoundBase* in_pSound, CZuSource* in_pSource, ZuPBIParams& in_params,
                                      const PriorityInfoCurrent& in_priority) {
  return CZuDynamicSequencePBI::Create(in_params, in_pSound, in_pSource, in_priority, m_eDynamicSequenceType);
}
