// Pending actions and the audio manager's two lists of them: event execution, the delay rule, and
// every stop, pause, resume and break of actions still waiting.
#include "SoundEngine/ZuAudiolib/Common/ZuPendingAction.h"

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuLEngineCmds.h"
#include "SoundEngine/ZuAudiolib/Common/ZuNodeRule.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuBankMgr.h"
#include "ZU/SoundEngine/Common/ZuEvent.h"
#include "ZU/SoundEngine/Common/ZuInitSettings.h"
#include "ZU/SoundEngine/Common/ZuPlayingMgr.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"

// ---- the pending action

ZuPendingAction::ZuPendingAction(CZuRegisteredObj* in_pGameObj)
    : pAction(nullptr), LaunchTick(0), LaunchFrameOffset(0), PausedTick(0), ulPauseCount(0), TargetPlayingID(0),
      pGameObj(in_pGameObj) {
  // The reference keeps the object alive while the action waits; the destructor gives it back.
  if (pGameObj) pGameObj->AddRef();
}

ZuPendingAction::~ZuPendingAction() {
  if (pGameObj) pGameObj->Release();
  pGameObj = nullptr;
  UserParam.Term();
}

// The memory comes from the pool, so such an object must end in Destroy. ExecuteEvent also builds
// one on its stack, and that one must never get there.
ZuPendingAction* ZuPendingAction::Create(CZuRegisteredObj* in_pGameObj) {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(ZuPendingAction));
  return p ? ::new (p) ZuPendingAction(in_pGameObj) : nullptr;
}

void ZuPendingAction::Destroy(ZuPendingAction* in_pPending) {
  in_pPending->~ZuPendingAction();
  ZU::MemoryMgr::Free(ZuMemID_Object, in_pPending);
}

ZuGameObjectID ZuPendingAction::GameObjID() const { return pGameObj ? pGameObj->ID() : ZU_INVALID_GAME_OBJECT; }

// Only the end of a fade counts, and only for a play-and-continue action. Each case first clears
// the continuation's pointer to the finished transition; play and stop share one pointer, pause
// and resume the other.
void ZuPendingAction::TransUpdateValue(ZuIntPtr in_eTarget, ZuReal32, bool in_bIsTerminated) {
  if (!in_bIsTerminated || !pAction || pAction->ActionType() != ZuActionType_PlayAndContinue) return;
  CZuActionPlayAndContinue* pPAC = static_cast<CZuActionPlayAndContinue*>(pAction);
  switch ((ZuUInt32)in_eTarget) {
    case TransTarget_Play:
      pPAC->m_PBTrans.pvPSTrans = nullptr;
      break;
    case TransTarget_Stop:
      pPAC->m_PBTrans.pvPSTrans = nullptr;
      // Frees this pending action: nothing of it may be touched after.
      g_pAudioMgr->StopPending(this);
      return;
    case TransTarget_Pause:
      pPAC->m_PBTrans.pvPRTrans = nullptr;
      // Moves the entry to the paused list only now that the fade is over; until then it has
      // stayed in the pending list.
      g_pAudioMgr->PausePending(this);
      break;
    case TransTarget_Resume:
      pPAC->m_PBTrans.pvPRTrans = nullptr;
      pPAC->m_ulPauseCount = 0;
      break;
    default:
      break;
  }
}

// ---- helpers

namespace {

// Lets the stops by node or scope, and the pauses by node, scope or playing ID, pass over duck
// actions.
bool IsDuck(const ZuPendingAction* in_p) { return in_p->pAction->ActionType() == ZuActionType_Duck; }
bool IsPlayAndContinue(const ZuPendingAction* in_p) {
  return in_p->pAction->ActionType() == ZuActionType_PlayAndContinue;
}
// Masks off the low byte, so 0x0302 and 0x0303 both count as resume actions, whatever their scope.
bool IsResumeAction(const ZuPendingAction* in_p) { return (in_p->pAction->ActionType() & 0xFF00) == 0x0300; }
CZuActionPlayAndContinue* AsPlayAndContinue(const ZuPendingAction* in_p) {
  return static_cast<CZuActionPlayAndContinue*>(in_p->pAction);
}

// The game object and playing ID of an operation, each only when given.
bool MatchesScope(const ZuPendingAction* in_p, const CZuRegisteredObj* in_pObj, ZuPlayingID in_playingID) {
  return (!in_pObj || in_p->pGameObj == in_pObj) && (!in_playingID || in_p->UserParam.PlayingID() == in_playingID);
}

bool MatchesNode(const ZuPendingAction* in_p, CZuParameterNodeBase* in_pNode, const CZuRegisteredObj* in_pObj,
                 ZuPlayingID in_playingID) {
  return MatchesScope(in_p, in_pObj, in_playingID) &&
         (!in_pNode || CZuAudioMgr::IsElementOf(in_pNode, in_p->pAction));
}

// The play-and-continue pause count as a paused count: one less, never below 0.
ZuUInt32 ContinuationPauseCount(CZuActionPlayAndContinue* in_pPAC) {
  // Takes the count over and resets it, so the same pauses are not counted twice. Being in the
  // paused list already stands for one pause, hence 3 becomes 2, while 1 and 0 both become 0.
  const ZuUInt32 u = in_pPAC->m_ulPauseCount;
  in_pPAC->m_ulPauseCount = 0;
  return u > 0 ? u - 1 : 0;
}

}  // namespace

// Stops events from executing themselves in a circle: an event already in the chain is refused,
// and so is one that would exceed the maximum depth. A push that returns true needs a matching
// PopEventChain.
bool CZuAudioMgr::PushEventChain(const CZuEvent* in_pEvent) {
  if (m_uEventChainDepth >= kMaxEventChain) return false;
  for (ZuUInt32 i = 0; i < m_uEventChainDepth; ++i)
    if (m_aEventChain[i] == in_pEvent) return false;
  m_aEventChain[m_uEventChainDepth++] = in_pEvent;
  return true;
}

// Ends a pending action that is no longer in either list. The playing ID and the action are read
// first, because Destroy ends the object that holds them. in_bGiveBackCount is false when the
// playing ID's count must stay as it is.
void CZuAudioMgr::FreePendingAction(ZuPendingAction* in_pPA, bool in_bGiveBackCount) {
  const ZuPlayingID playingID = in_pPA->UserParam.PlayingID();
  CZuAction* pAction = in_pPA->pAction;
  in_pPA->pAction = nullptr;
  // The chain's fades must not report to a pending action that is gone.
  if (pAction && pAction->ActionType() == ZuActionType_PlayAndContinue) {
    CZuActionPlayAndContinue* pPAC = static_cast<CZuActionPlayAndContinue*>(pAction);
    // The fades report to one owner only; if that is another pending action, they have to stay
    // connected.
    if (pPAC->m_pTransitionOwner == in_pPA) {
      pPAC->UnsetPlayStopTransition();
      pPAC->UnsetPauseResumeTransition();
      pPAC->m_pTransitionOwner = nullptr;
    }
  }
  ZuPendingAction::Destroy(in_pPA);
  // This may be the last reference, so pAction is not used after it.
  if (pAction) pAction->Release();
  // Last: it may end the playing ID and call the game.
  if (in_bGiveBackCount && playingID && g_pPlayingMgr) g_pPlayingMgr->RemoveItemActiveCount(playingID);
}

// Unlike DropEntry, this leaves the playing ID's active count alone and expects the entry to be
// out of the lists.
void CZuAudioMgr::FlushAndCleanPendingAction(ZuPendingAction* in_pPA) { FreePendingAction(in_pPA, false); }

CZuAudioMgr::PendingIt CZuAudioMgr::DropEntry(ZuMultimapPending& io_list, const PendingIt& in_it) {
  ZuPendingAction* pPA = in_it->item;
  // Taken out before it is freed: freeing can call the game, and the list must not show a dead
  // entry by then.
  PendingIt next = io_list.Erase(in_it);
  FreePendingAction(pPA, true);
  return next;
}

// ---- executing

// The action's launch: ticks from now (0: now, unless forced) and the offset inside that buffer.
ZuUInt32 CZuAudioMgr::ScheduleAction(const CZuAction* in_pAction, ZuUInt32 in_uiFrameOffset,
                                     ZuUInt32& out_uFrameOffset) const {
  // A range reaching below 0 must not wrap the unsigned offset.
  ZuInt32 iDelay = in_pAction->GetDelayTime();
  if (iDelay < 0) iDelay = 0;
  // Added in 64 bits and capped at the 32-bit maximum, since a wrapped sum would launch a far-off
  // action almost at once.
  ZuUInt64 uOffset64 = (ZuUInt64)in_uiFrameOffset + (ZuUInt64)iDelay;
  if (uOffset64 > 0xFFFFFFFFull) uOffset64 = 0xFFFFFFFFull;
  const ZuUInt32 uOffset = (ZuUInt32)uOffset64;
  const ZuUInt32 N = (ZuUInt16)ZuAudioLibSettings::g_uNumSamplesPerFrame;
  ZuUInt32 uTicks = N ? uOffset / N : 0;
  // What is left after the whole buffers: with N = 512 and an offset of 1200, that is 2 ticks and
  // 176 samples.
  out_uFrameOffset = uOffset - uTicks * N;
  if (uOffset < N) return 0;
  if (in_pAction->ActionType() == ZuActionType_PlayAndContinue) {
    // The look-ahead's share of the delay becomes a sample offset the continuous item schedules.
    const ZuUInt32 uLookAhead = g_settings.uContinuousPlaybackLookAhead;
    // With N = 512, an offset of 1200 and a look-ahead of 1, the 2 ticks become 1 and the sample
    // offset grows to 688. With a look-ahead of 3 the ticks become 0, and the whole 1200 is left
    // as the sample offset.
    uTicks = uTicks < uLookAhead ? 0 : uTicks - uLookAhead;
    out_uFrameOffset = uOffset - uTicks * N;
  }
  return uTicks;
}

// Counted and referenced, then run now or queued (freed when no entry can be had).
bool CZuAudioMgr::RunOrQueue(ZuPendingAction* in_pPA, ZuUInt32 in_uTicks, bool in_bQueue, bool in_bOwned) {
  const ZuPlayingID playingID = in_pPA->UserParam.PlayingID();
  // A held ID cannot end while this runs: the count would come and go unseen.
  const bool bCounted = in_bQueue || in_bOwned || playingID != m_heldPlayingID;
  if (bCounted && g_pPlayingMgr) g_pPlayingMgr->AddItemActiveCount(playingID);
  // The pending action holds its own reference, so the action stays valid while it waits even if
  // its event lets go of it. Each way out gives it back, through FreePendingAction or the Release
  // at the end.
  in_pPA->pAction->AddRef();
  const ZuUInt32 uTick = m_uBufferTick.load(std::memory_order_relaxed);
  in_pPA->LaunchTick = uTick + in_uTicks;
  if (in_bQueue) {
    // True means that the entry is now waiting in the list. False, here and below, means that it
    // has run or has been freed.
    if (m_mmapPending.Insert(in_pPA->LaunchTick, in_pPA)) return true;
    FreePendingAction(in_pPA, true);
    return false;
  }
  in_pPA->pAction->Execute(in_pPA);
  if (in_bOwned) {
    FreePendingAction(in_pPA, true);
    return false;
  }
  // One on the caller's stack: only what it holds goes back.
  in_pPA->pAction->Release();
  in_pPA->pAction = nullptr;
  // Relies on the flag taken before Execute instead of testing m_heldPlayingID again, so that the
  // add and the remove always pair up.
  if (bCounted && playingID && g_pPlayingMgr) g_pPlayingMgr->RemoveItemActiveCount(playingID);
  return false;
}

// Goes through the event's actions in list order and runs or queues each. An action skipped for
// want of an emitter or of memory does not hold up the others, and the result is still ZU_Success.
ZURESULT CZuAudioMgr::ExecuteEvent(CZuEvent* in_pEvent, CZuRegisteredObj* in_pGameObj, ZuGameObjectID,
                                   ZuPlayingID in_playingID, ZuPlayingID in_TargetPlayingID,
                                   const ZuCustomParamType& in_rCustomParam, ZuUInt32 in_uiFrameOffset,
                                   bool in_bForceToQueue) {
  if (!in_pEvent || !PushEventChain(in_pEvent)) return ZU_Fail;
  for (CZuAction* pAction = in_pEvent->Actions(); pAction; pAction = pAction->pNextLightItem) {
    CZuRegisteredObj* pObj = nullptr;
    // Bit 0 of the type marks game-object scope. Without it the pending action carries no object,
    // even when the caller gave one.
    if (pAction->ActionType() & 1) {
      // Game-object scope needs an object that emits.
      if (!in_pGameObj || !in_pGameObj->m_components[GameObjComponentIdx_Emitter]) continue;
      pObj = in_pGameObj;
    }
    ZuUInt32 uFrameOffset = 0;
    const ZuUInt32 uTicks = ScheduleAction(pAction, in_uiFrameOffset, uFrameOffset);
    const bool bQueue = uTicks > 0 || in_bForceToQueue;
    // An action that runs now needs no allocation.
    ZuPendingAction local(bQueue ? nullptr : pObj);
    // When the action is queued, local was built without the object, so it takes no reference it
    // does not need.
    ZuPendingAction* pPA = bQueue ? ZuPendingAction::Create(pObj) : &local;
    if (!pPA) continue;
    pPA->pAction = pAction;
    pPA->UserParam.Init(in_rCustomParam, in_playingID);
    pPA->TargetPlayingID = in_TargetPlayingID;
    pPA->LaunchFrameOffset = uFrameOffset;
    // Owned exactly when queued: the allocated one has to be freed by the manager, the one on the
    // stack must not be.
    RunOrQueue(pPA, bQueue ? uTicks : 0, bQueue, bQueue);
  }
  // The loop leaves actions out with continue, never with return. A return without this pop would
  // keep the event in the chain and block its next execution.
  PopEventChain();
  return ZU_Success;
}

// Takes over an allocated pending action whose pAction is already set. After a false return it has
// been freed, so the caller must not touch it.
bool CZuAudioMgr::EnqueueOrExecuteAction(ZuPendingAction* in_pActionItem, ZuUInt32 in_uiFrameOffset,
                                         bool in_bForceToQueue) {
  const ZuUInt32 uTicks = ScheduleAction(in_pActionItem->pAction, in_uiFrameOffset, in_pActionItem->LaunchFrameOffset);
  return RunOrQueue(in_pActionItem, uTicks, uTicks > 0 || in_bForceToQueue, true);
}

bool CZuAudioMgr::ProcessPendingList() {
  const ZuUInt32 uTick = m_uBufferTick.load(std::memory_order_relaxed);
  bool bRan = false;
  // Actions may queue or drop others: the head is read again each time.
  while (ZuMultimapPending::Item* pFirst = m_mmapPending.First()) {
    // The head has the earliest launch tick, so once it lies in the future nothing else is due.
    if (pFirst->key > uTick) break;
    ZuPendingAction* pPA = pFirst->item;
    // Taken out before it runs, because the action may stop or drop entries and must not find and
    // free itself. ProcessAction frees it afterwards.
    m_mmapPending.Erase(m_mmapPending.Begin());
    ProcessAction(pPA);
    ++CZuLEngineCmds::m_ulPlayEventID;
    bRan = true;
  }
  return bRan;
}

void CZuAudioMgr::ProcessAction(ZuPendingAction* in_pPA) {
  in_pPA->pAction->Execute(in_pPA);
  FreePendingAction(in_pPA, true);
}

// ---- pausing and resuming one entry

void CZuAudioMgr::InsertAsPaused(ZuUniqueID in_ElementID, ZuPendingAction* in_pPendingAction,
                                 ZuUInt32 in_ulPauseCount) {
  in_pPendingAction->ulPauseCount = in_ulPauseCount;
  // TransferToPending measures the length of the pause from this tick.
  in_pPendingAction->PausedTick = m_uBufferTick.load(std::memory_order_relaxed);
  // The paused list is keyed by element ID, not by launch tick. If it has no room, the action is
  // lost and its count given back.
  if (!m_mmapPausedPending.Insert(in_ElementID, in_pPendingAction)) FreePendingAction(in_pPendingAction, true);
}

void CZuAudioMgr::TransferToPending(ZuPendingAction* in_pPA) {
  // Shifts the launch by the length of the pause: due at tick 50, paused at 40 and resumed at 70,
  // it launches at 80, with the same 10 ticks to go.
  in_pPA->LaunchTick += m_uBufferTick.load(std::memory_order_relaxed) - in_pPA->PausedTick;
  if (!m_mmapPending.Insert(in_pPA->LaunchTick, in_pPA)) FreePendingAction(in_pPA, true);
}

CZuAudioMgr::PendingIt CZuAudioMgr::PauseEntry(const PendingIt& in_it, ZuUInt32 in_ulPauseCount) {
  ZuPendingAction* pPA = in_it->item;
  // Erased first so that the action is never in both lists; InsertAsPaused may free it, and then
  // the pending list must not hold it.
  PendingIt next = m_mmapPending.Erase(in_it);
  InsertAsPaused(pPA->pAction->ElementID(), pPA, in_ulPauseCount);
  return next;
}

CZuAudioMgr::PendingIt CZuAudioMgr::ResumeEntry(const PendingIt& in_it, bool in_bMaster) {
  ZuPendingAction* pPA = in_it->item;
  // One resume undoes one pause. A count of 2 takes three resumes: two lower it to 0 and the third
  // moves the entry. A master resume ignores the count and moves it at once.
  if (pPA->ulPauseCount > 0 && !in_bMaster) {
    --pPA->ulPauseCount;
    // The entry stays where it is, so the walk has to step past it.
    PendingIt next = in_it;
    return ++next;
  }
  PendingIt next = m_mmapPausedPending.Erase(in_it);
  TransferToPending(pPA);
  return next;
}

// Handles an entry in either list: a pending one moves over, a paused one only gets a higher
// count, and one found in neither is left alone.
void CZuAudioMgr::PausePending(ZuPendingAction* in_pPA) {
  PendingIt it = m_mmapPending.FindEx(in_pPA);
  if (it != m_mmapPending.End()) {
    const ZuUInt32 uCount = IsPlayAndContinue(in_pPA) ? ContinuationPauseCount(AsPlayAndContinue(in_pPA)) : 0;
    PauseEntry(it, uCount);
    return;
  }
  it = m_mmapPausedPending.FindEx(in_pPA);
  if (it == m_mmapPausedPending.End()) return;
  if (IsPlayAndContinue(in_pPA)) {
    CZuActionPlayAndContinue* pPAC = AsPlayAndContinue(in_pPA);
    // Added in full, without taking one off, because the entry's place in the paused list already
    // stands for an earlier pause.
    in_pPA->ulPauseCount += pPAC->m_ulPauseCount;
    pPAC->m_ulPauseCount = 0;
  } else {
    ++in_pPA->ulPauseCount;
  }
}

// Looks in both lists, as a stop can end while the entry is paused. An action in neither list is
// not freed here.
void CZuAudioMgr::StopPending(ZuPendingAction* in_pPA) {
  PendingIt it = m_mmapPending.FindEx(in_pPA);
  if (it != m_mmapPending.End()) {
    DropEntry(m_mmapPending, it);
    return;
  }
  it = m_mmapPausedPending.FindEx(in_pPA);
  if (it != m_mmapPausedPending.End()) DropEntry(m_mmapPausedPending, it);
}

// ---- walks over the lists

template <class F>
void CZuAudioMgr::DropMatching(ZuMultimapPending& io_list, F&& in_match) {
  // The header has no step of its own: DropEntry already returns the following entry, and another
  // ++ would skip it.
  for (PendingIt it = io_list.Begin(); it != io_list.End();) {
    if (in_match(it->item))
      it = DropEntry(io_list, it);
    else
      ++it;
  }
}

// Paused entries that match: one pause more; pending ones: paused with count 0.
template <class F>
void CZuAudioMgr::PauseMatching(F&& in_match) {
  // The paused list has to go first. In the other order, entries just moved over would be met
  // again and end with a count of 1 instead of 0.
  for (PendingIt it = m_mmapPausedPending.Begin(); it != m_mmapPausedPending.End(); ++it)
    if (in_match(it->item)) ++it->item->ulPauseCount;
  for (PendingIt it = m_mmapPending.Begin(); it != m_mmapPending.End();) {
    if (in_match(it->item))
      it = PauseEntry(it, 0);
    else
      ++it;
  }
}

template <class F>
void CZuAudioMgr::ResumeMatching(F&& in_match, bool in_bMaster) {
  // ResumeEntry returns the next entry whether it moved this one or only lowered its count, so the
  // loop needs no case for that.
  for (PendingIt it = m_mmapPausedPending.Begin(); it != m_mmapPausedPending.End();) {
    if (in_match(it->item))
      it = ResumeEntry(it, in_bMaster);
    else
      ++it;
  }
}

// Pending play-and-continue entries that match resume their continuation.
template <class F>
void CZuAudioMgr::ResumeContinuations(F&& in_match) {
  // A continuation moves to the paused list only when its pause fade ends, so a resume during the
  // fade has to reach it here, in the pending list.
  for (PendingIt it = m_mmapPending.Begin(); it != m_mmapPending.End(); ++it)
    if (IsPlayAndContinue(it->item) && in_match(it->item)) AsPlayAndContinue(it->item)->Resume();
}

// ---- by playing ID

void CZuAudioMgr::ClearPendingItems(ZuPlayingID in_PlayingID) {
  // Duck actions go as well. Each drop gives back one active count, and the last one may end the
  // playing ID.
  auto match = [in_PlayingID](ZuPendingAction* p) { return p->UserParam.PlayingID() == in_PlayingID; };
  DropMatching(m_mmapPending, match);
  DropMatching(m_mmapPausedPending, match);
}

void CZuAudioMgr::PausePendingItems(ZuPlayingID in_PlayingID) {
  // Duck actions are passed over and keep their launch tick.
  PauseMatching([in_PlayingID](ZuPendingAction* p) { return p->UserParam.PlayingID() == in_PlayingID && !IsDuck(p); });
}

void CZuAudioMgr::ResumePausedPendingItems(ZuPlayingID in_PlayingID) {
  ResumeMatching([in_PlayingID](ZuPendingAction* p) { return p->UserParam.PlayingID() == in_PlayingID; }, false);
}

// Searches the pending list before the paused one and returns the first match, which still belongs
// to its list; no reference is added.
ZuPendingAction* CZuAudioMgr::GetActionMatchingPlayingID(ZuPlayingID in_PlayingID) {
  for (const ZuMultimapPending* pList : {&m_mmapPending, &m_mmapPausedPending})
    for (PendingIt it = pList->Begin(); it != pList->End(); ++it)
      if (it->item->UserParam.PlayingID() == in_PlayingID) return it->item;
  return nullptr;
}

// ---- by action ID

namespace {
// The lambda keeps copies of both IDs, so it stays valid after this function returns. A playing ID
// of 0 matches entries of every playing ID.
auto ActionIDMatch(ZuUniqueID in_ActionID, ZuPlayingID in_PlayingID) {
  return [in_ActionID, in_PlayingID](ZuPendingAction* p) {
    return p->pAction->ID() == in_ActionID && (!in_PlayingID || p->UserParam.PlayingID() == in_PlayingID);
  };
}
}  // namespace

void CZuAudioMgr::StopAction(ZuUniqueID in_ActionID, ZuPlayingID in_PlayingID) {
  DropMatching(m_mmapPending, ActionIDMatch(in_ActionID, in_PlayingID));
  DropMatching(m_mmapPausedPending, ActionIDMatch(in_ActionID, in_PlayingID));
}

// Has no duck exception: whatever action carries the ID is paused.
void CZuAudioMgr::PauseAction(ZuUniqueID in_ActionID, ZuPlayingID in_PlayingID) {
  PauseMatching(ActionIDMatch(in_ActionID, in_PlayingID));
}

// Works on the paused list alone; unlike the resume by action object, it does not resume
// continuations that are still pending.
void CZuAudioMgr::ResumeAction(ZuUniqueID in_ActionID, ZuPlayingID in_PlayingID) {
  ResumeMatching(ActionIDMatch(in_ActionID, in_PlayingID), false);
}

// ---- by action object

void CZuAudioMgr::PausePendingAction(CZuAction* in_pAction) {
  PauseMatching([in_pAction](ZuPendingAction* p) { return p->pAction == in_pAction; });
}

void CZuAudioMgr::ResumePausedPendingAction(CZuAction* in_pAction) {
  ResumeMatching([in_pAction](ZuPendingAction* p) { return p->pAction == in_pAction; }, false);
  // Has to come second: entries just moved back are now in the pending list, so their
  // continuations get their Resume together with those that never left it.
  ResumeNotPausedPendingAction(in_pAction);
}

void CZuAudioMgr::ResumeNotPausedPendingAction(CZuAction* in_pAction) {
  ResumeContinuations([in_pAction](ZuPendingAction* p) { return p->pAction == in_pAction; });
}

void CZuAudioMgr::MidiNoteOffExecuted(CZuAction* in_pAction, CZuParameterNodeBase* in_pMidiTargetNode,
                                      ZuUInt32 in_eMidiAction) {
  const ZuUInt32 kBreak = 2, kStop = 3;
  if (in_eMidiAction != kBreak && in_eMidiAction != kStop) return;
  // Anything but a continuation has nothing to carry on with, so a break drops it whole. A
  // continuation is dropped only when BreakToNode returns true.
  auto breaks = [in_pMidiTargetNode](ZuPendingAction* p) {
    return !IsPlayAndContinue(p) || AsPlayAndContinue(p)->BreakToNode(in_pMidiTargetNode, p->pGameObj, p);
  };
  DropMatching(m_mmapPending, [&](ZuPendingAction* p) {
    // The stop test comes first, so for a pending entry a stop drops it without asking
    // BreakToNode.
    return p->pAction == in_pAction && (in_eMidiAction == kStop || breaks(p));
  });
  DropMatching(m_mmapPausedPending, [&](ZuPendingAction* p) { return p->pAction == in_pAction && breaks(p); });
}

// ---- by node, game object and playing ID

void CZuAudioMgr::StopPendingAction(CZuParameterNodeBase* in_pNodeToTarget, CZuRegisteredObj* in_GameObj,
                                    ZuPlayingID in_PlayingID) {
  // A null node, a null object or a playing ID of 0 lifts that condition. An entry without a game
  // object does not match a given one, so actions of global scope outlast a stop on one object.
  auto match = [=](ZuPendingAction* p) { return !IsDuck(p) && MatchesNode(p, in_pNodeToTarget, in_GameObj, in_PlayingID); };
  DropMatching(m_mmapPending, match);
  DropMatching(m_mmapPausedPending, match);
}

void CZuAudioMgr::PausePendingAction(CZuParameterNodeBase* in_pNodeToTarget, CZuRegisteredObj* in_GameObj,
                                     bool in_bIsMasterOnResume, ZuPlayingID in_PlayingID) {
  // Waiting resume actions are held back only by a master pause; any other pause leaves them to
  // launch on time, so they can still undo it.
  PauseMatching([=](ZuPendingAction* p) {
    return !IsDuck(p) && (in_bIsMasterOnResume || !IsResumeAction(p)) &&
           MatchesNode(p, in_pNodeToTarget, in_GameObj, in_PlayingID);
  });
}

void CZuAudioMgr::ResumePausedPendingAction(CZuParameterNodeBase* in_pNodeToTarget, CZuRegisteredObj* in_GameObj,
                                            bool in_bIsMasterOnResume, ZuPlayingID in_PlayingID) {
  // Has no duck test, so a duck action that PauseAction paused can be resumed here too.
  ResumeMatching([=](ZuPendingAction* p) { return MatchesNode(p, in_pNodeToTarget, in_GameObj, in_PlayingID); },
                 in_bIsMasterOnResume);
  ResumeNotPausedPendingAction(in_pNodeToTarget, in_GameObj, in_bIsMasterOnResume, in_PlayingID);
}

void CZuAudioMgr::ResumeNotPausedPendingAction(CZuParameterNodeBase* in_pNodeToTarget, CZuRegisteredObj* in_GameObj,
                                               bool, ZuPlayingID in_PlayingID) {
  // The master flag changes nothing here: each matching continuation gets one Resume.
  ResumeContinuations([=](ZuPendingAction* p) { return MatchesNode(p, in_pNodeToTarget, in_GameObj, in_PlayingID); });
}

ZURESULT CZuAudioMgr::BreakPendingAction(CZuParameterNodeBase* in_pNodeToTarget, CZuRegisteredObj* in_GameObj,
                                         ZuPlayingID in_PlayingID) {
  // The cast in AsPlayAndContinue is unchecked, so both walks below test IsPlayAndContinue before
  // they call this.
  auto breaks = [in_pNodeToTarget](ZuPendingAction* p) {
    return AsPlayAndContinue(p)->BreakToNode(in_pNodeToTarget, p->pGameObj, p);
  };
  DropMatching(m_mmapPending, [&](ZuPendingAction* p) {
    if (!MatchesNode(p, in_pNodeToTarget, in_GameObj, in_PlayingID)) return false;
    // A play that has not launched is dropped whole, a continuation only when BreakToNode returns
    // true, and other kinds of action stay.
    if (p->pAction->ActionType() == ZuActionType_Play) return true;
    return IsPlayAndContinue(p) && breaks(p);
  });
  // A paused play stays.
  DropMatching(m_mmapPausedPending, [&](ZuPendingAction* p) {
    return IsPlayAndContinue(p) && MatchesNode(p, in_pNodeToTarget, in_GameObj, in_PlayingID) && breaks(p);
  });
  return ZU_Success;
}

void CZuAudioMgr::RemovePendingAction(CZuParameterNodeBase* in_pNodeToTarget) {
  // Null ends the call here, whereas MatchesNode takes a null node to mean every node.
  if (!in_pNodeToTarget) return;
  DropMatching(m_mmapPending, [=](ZuPendingAction* p) { return !IsDuck(p) && IsElementOf(in_pNodeToTarget, p->pAction); });
}

void CZuAudioMgr::RemovePausedPendingAction(CZuParameterNodeBase* in_pNodeToTarget) {
  if (!in_pNodeToTarget) return;
  // Goes by node alone, so the entries of all game objects and playing IDs are covered.
  DropMatching(m_mmapPausedPending,
               [=](ZuPendingAction* p) { return !IsDuck(p) && IsElementOf(in_pNodeToTarget, p->pAction); });
}

// ---- all except

void CZuAudioMgr::StopPendingActionAllExcept(CZuRegisteredObj* in_GameObj, const ExceptionList* in_pExceptionList,
                                             ZuPlayingID in_PlayingID) {
  // The exception test comes last because it has to take and release a reference on the target. An
  // action without a target is never excepted, so it is dropped when its scope matches.
  auto match = [=](ZuPendingAction* p) {
    return !IsDuck(p) && MatchesScope(p, in_GameObj, in_PlayingID) && !IsAnException(p->pAction, in_pExceptionList);
  };
  DropMatching(m_mmapPending, match);
  DropMatching(m_mmapPausedPending, match);
}

void CZuAudioMgr::PausePendingActionAllExcept(CZuRegisteredObj* in_GameObj, const ExceptionList* in_pExceptionList,
                                              bool in_bIsMasterOnResume, ZuPlayingID in_PlayingID) {
  // Keeps the same rule for resume actions as the pause by node: without the master flag they stay
  // pending.
  PauseMatching([=](ZuPendingAction* p) {
    return !IsDuck(p) && (in_bIsMasterOnResume || !IsResumeAction(p)) && MatchesScope(p, in_GameObj, in_PlayingID) &&
           !IsAnException(p->pAction, in_pExceptionList);
  });
}

void CZuAudioMgr::ResumePausedPendingActionAllExcept(CZuRegisteredObj* in_GameObj,
                                                     const ExceptionList* in_pExceptionList, bool in_bIsMasterOnResume,
                                                     ZuPlayingID in_PlayingID) {
  ResumeMatching(
      [=](ZuPendingAction* p) {
        return MatchesScope(p, in_GameObj, in_PlayingID) && !IsAnException(p->pAction, in_pExceptionList);
      },
      in_bIsMasterOnResume);
  // Runs after the paused entries have moved, so that their continuations are resumed as well.
  ResumeNotPausedPendingActionAllExcept(in_GameObj, in_pExceptionList, in_bIsMasterOnResume, in_PlayingID);
}

void CZuAudioMgr::ResumeNotPausedPendingActionAllExcept(CZuRegisteredObj* in_GameObj,
                                                        const ExceptionList* in_pExceptionList, bool,
                                                        ZuPlayingID in_PlayingID) {
  ResumeContinuations([=](ZuPendingAction* p) {
    return MatchesScope(p, in_GameObj, in_PlayingID) && !IsAnException(p->pAction, in_pExceptionList);
  });
}

// ---- the node and exception rules

bool CZuAudioMgr::IsElementOf(CZuParameterNodeBase* in_pNodeToTarget, CZuAction* in_pActionToCheck) {
  // The target comes with a reference, so it has to be released on the way out, and only after the
  // rule has looked at it. An action without a target belongs to no node.
  CZuParameterNodeBase* pTarget = static_cast<CZuParameterNodeBase*>(in_pActionToCheck->GetAndRefTarget());
  if (!pTarget) return false;
  const bool bMatch = ZuNodeRule::IsOrIsBelow(in_pNodeToTarget, pTarget);
  pTarget->Release();
  return bMatch;
}

bool CZuAudioMgr::IsAnException(CZuAction* in_pAction, const ExceptionList* in_pExceptionList) {
  // Without exceptions, or for an action whose element ID is 0, the answer is false and the
  // caller's operation applies to the action.
  if (!in_pExceptionList || in_pExceptionList->IsEmpty() || in_pAction->ElementID() == 0) return false;
  CZuParameterNodeBase* pTarget = static_cast<CZuParameterNodeBase*>(in_pAction->GetAndRefTarget());
  if (!pTarget) return false;
  const bool bExcepted = ZuNodeRule::IsExcepted(pTarget, *in_pExceptionList);
  pTarget->Release();
  return bExcepted;
}

// ---- others

void CZuAudioMgr::ClearCrossFadeOccurence(CZuContinuousPBI* in_pPBIToCheck) {
  // A paused continuation can refer to the PBI just as a pending one can, so both lists are
  // walked.
  for (const ZuMultimapPending* pList : {&m_mmapPending, &m_mmapPausedPending})
    for (PendingIt it = pList->Begin(); it != pList->End(); ++it)
      if (IsPlayAndContinue(it->item)) AsPlayAndContinue(it->item)->UnsetFadeBack(in_pPBIToCheck);
}

void CZuAudioMgr::StopAllUsingSlot(CZuUsageSlot* in_pSlot) {
  // The callback is optional and runs first, so outside code hears of the unload before the
  // renderer stops what uses the slot.
  if (g_pExternalUnloadBankHandlerCallback) g_pExternalUnloadBankHandlerCallback(in_pSlot);
  CZuURenderer::StopAllUsingThisSlot(in_pSlot);
}

void CZuAudioMgr::StopAllUsingMedia(const ZuUInt8* in_pMedia) {
  // The 0 tells the callback that this is a stop; DropAllUsingMedia passes 1.
  if (g_pExternalUnloadMediaHandlerCallback) g_pExternalUnloadMediaHandlerCallback(in_pMedia, 0);
  CZuURenderer::StopAllUsingThisMedia(in_pMedia);
}

void CZuAudioMgr::DropAllUsingMedia(const ZuUInt8* in_pMedia) {
  if (g_pExternalUnloadMediaHandlerCallback) g_pExternalUnloadMediaHandlerCallback(in_pMedia, 1);
  CZuURenderer::DropAllUsingThisMedia(in_pMedia);
}

// Spares nothing, duck actions included, but still goes through DropEntry, so references and
// active counts are given back.
void CZuAudioMgr::RemoveAllPendingAction() {
  DropMatching(m_mmapPending, [](ZuPendingAction*) { return true; });
}

// Leaves the pending list alone; emptying both lists takes this call and RemoveAllPendingAction.
void CZuAudioMgr::RemoveAllPausedPendingAction() {
  DropMatching(m_mmapPausedPending, [](ZuPendingAction*) { return true; });
}
