/*
 * Carries queued commands from playback instances to their voices and builds, connects and
 * destroys those voices. A play command first passes through ProcessPlayCommands, where AddSound
 * either joins a running voice or creates a new one; the command then stays queued until
 * ProcessPendingCommands finds its whole group connected and calls Execute. A voice whose source
 * is not ready sits in m_listSrcsNotConnected until VPLTryConnectSource moves it to m_Sources or
 * destroys it. The functions that connect a voice also destroy it when they fail, so their callers
 * must not use it afterwards.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuLEngineCmds.h"

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuFrameProbe.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuPlaybackSpeed.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

CZuLEngineCmds::CmdList CZuLEngineCmds::m_listCmd;
ZuUInt32 CZuLEngineCmds::m_ulPlayEventID = 0;
bool CZuLEngineCmds::m_bProcessPlayCmdsNeeded = false;
CZuLEngineCmds::SourceList CZuLEngineCmds::m_listSrcsNotConnected;

CZuLEngine::SourceArray CZuLEngine::m_Sources;

namespace {

const ZuUInt32 kNoStopOffset = 0xFFFFFFFFu;

// A voice that never got to play: its instance hears of the failure.
void DestroyFailedVoice(CZuVPLSrcCbxNode* in_pVoice) {
  in_pVoice->RemovePipeline(CtxDestroyReasonPlayFailed);
  CZuLEngine::VPLDestroySource(in_pVoice);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// The queue

bool CZuLEngineCmds::IsStopped(const CZuPBI* in_pCtx) {
  // A stop with an offset still pending does not count: with m_bWasStopped set, an offset of 256
  // and m_bTerminatedByStop clear, the result is false and the voice is still connected and
  // started.
  return in_pCtx->m_bWasStopped && (in_pCtx->m_ulStopOffset == kNoStopOffset || in_pCtx->m_bTerminatedByStop);
}

ZURESULT CZuLEngineCmds::Init() {
  m_ulPlayEventID = 0;
  m_bProcessPlayCmdsNeeded = false;
  return m_listCmd.Init(kBlockItems);
}

void CZuLEngineCmds::Term() {
  m_listSrcsNotConnected.RemoveAll();
  m_listCmd.Term();
  m_bProcessPlayCmdsNeeded = false;
}

ZURESULT CZuLEngineCmds::EnqueueAction(ZuLECmd::Type in_eType, CZuPBI* in_pCtx) {
  // Relies on Type_Seek being the highest type; one added after it would be refused here.
  if (!in_pCtx || in_eType > ZuLECmd::Type_Seek) return ZU_InvalidParameter;
  ZuLECmd cmd{};
  cmd.m_pCtx = in_pCtx;
  cmd.m_ulSequenceNumber = m_ulPlayEventID;
  cmd.m_eType = in_eType;
  cmd.m_bSourceConnected = 0;
  if (!m_listCmd.AddLast(cmd)) return ZU_Fail;
  if (cmd.IsPlay()) m_bProcessPlayCmdsNeeded = true;
  // A count left from before the list was cleared reads as 0, so an old count of 3 becomes 1 here,
  // not 4. The generation must be stored along with it.
  in_pCtx->m_uQueuedCmds = QueuedCmdsOf(in_pCtx) + 1;
  in_pCtx->m_uCmdGeneration = m_listCmd.Generation();
  return ZU_Success;
}

ZuUInt32 CZuLEngineCmds::QueuedCmdsOf(const CZuPBI* in_pCtx) {
  return in_pCtx->m_uCmdGeneration == m_listCmd.Generation() ? in_pCtx->m_uQueuedCmds : 0;
}

CZuLEngineCmds::CmdList::IteratorEx CZuLEngineCmds::EraseCmd(const CmdList::IteratorEx& in_it) {
  CZuPBI* pCtx = in_it->m_pCtx;
  // Without the test, a stale or zero count would be decremented and could wrap round.
  if (QueuedCmdsOf(pCtx)) --pCtx->m_uQueuedCmds;
  return m_listCmd.Erase(in_it);
}

// An ending voice usually has nothing queued: the lower engine took its commands. Else the walk ends
// with its last one.
void CZuLEngineCmds::DequeuePBI(CZuPBI* in_pCtx) {
  for (CmdList::IteratorEx it = m_listCmd.BeginEx(); it.pItem && QueuedCmdsOf(in_pCtx);) {
    if (it->m_pCtx == in_pCtx)
      it = EraseCmd(it);
    else
      ++it;
  }
}

void CZuLEngineCmds::AddDisconnectedSource(CZuVPLSrcCbxNode* in_pVoice) { m_listSrcsNotConnected.AddLast(in_pVoice); }

void CZuLEngineCmds::RemoveDisconnectedSource(CZuVPLSrcCbxNode* in_pVoice) {
  m_listSrcsNotConnected.Remove(in_pVoice);
}

// ---------------------------------------------------------------------------------------------------
// Processing

void CZuLEngineCmds::ProcessPlayCommands() {
  ZuFrameProbe::At(ZuFrameProbe::Step_PlayCommands);
  for (CmdList::IteratorEx it = m_listCmd.BeginEx(); it.pItem;) {
    ZuLECmd& cmd = *it;
    // An instance that already has a voice was served by an earlier pass; its play waits for the
    // pending commands.
    if (!cmd.IsPlay() || cmd.m_pCtx->m_pCbx) {
      ++it;
      continue;
    }
    if (IsStopped(cmd.m_pCtx)) {
      CZuPBI* pCtx = cmd.m_pCtx;
      // Erasing writes to the instance's count, so it has to come before the instance is
      // destroyed.
      it = EraseCmd(it);
      pCtx->Destroy(CtxDestroyReasonPlayFailed);
      continue;
    }
    // Success keeps the command, because the voice has yet to be started. Any other result erases
    // it, including ZU_AlreadyConnected: an instance that follows on a running voice needs no
    // start of its own.
    if (CZuLEngine::AddSound(cmd) == ZU_Success)
      ++it;
    else
      it = EraseCmd(it);
  }
  m_bProcessPlayCmdsNeeded = false;
}

void CZuLEngineCmds::ProcessAllCommands() {
  ZuFrameProbe::At(ZuFrameProbe::Step_AllCommands);
  if (m_bProcessPlayCmdsNeeded) ProcessPlayCommands();
  ProcessPendingCommands();
}

void CZuLEngineCmds::Execute(const ZuLECmd& in_cmd, CZuVPLSrcCbxNode* in_pVoice) {
  switch (in_cmd.m_eType) {
    case ZuLECmd::Type_Play:
      in_pVoice->Start();
      break;
    case ZuLECmd::Type_PlayPause:
      in_pVoice->Start();
      in_pVoice->Pause();
      break;
    case ZuLECmd::Type_Pause:
      in_pVoice->Pause();
      break;
    case ZuLECmd::Type_Resume:
      in_pVoice->Resume();
      break;
    case ZuLECmd::Type_StopLooping:
      // The instance goes along because a voice can hold both a current and a next source, and
      // either may be the one meant.
      in_pVoice->StopLooping(in_cmd.m_pCtx);
      break;
    case ZuLECmd::Type_Seek:
      in_pVoice->SeekSource();
      break;
    default:
      break;
  }
}

void CZuLEngineCmds::ProcessPendingCommands() {
  CmdList::IteratorEx it = m_listCmd.BeginEx();
  while (it.pItem) {
    // The current command's group: every play in it must be connected.
    const ZuUInt32 seq = it->m_ulSequenceNumber;
    bool bReady = true;
    bool bRestart = false;
    // A group is a run of neighbouring commands with the same sequence number. The flag set on a
    // connected play keeps later passes from connecting it again while it waits for the rest of
    // its group.
    for (CmdList::IteratorEx g = it; g.pItem && g->m_ulSequenceNumber == seq; ++g) {
      ZuLECmd& cmd = *g;
      if (!cmd.IsPlay() || cmd.m_bSourceConnected || IsStopped(cmd.m_pCtx)) continue;
      CZuVPLSrcCbxNode* pVoice = cmd.m_pCtx->m_pCbx;
      const ZURESULT e = pVoice ? CZuLEngine::VPLTryConnectSource(cmd.m_pCtx, pVoice) : ZU_Fail;
      // One source that is not ready holds back the whole group, commands other than plays
      // included. They stay queued and are tried again at the next call, while later groups may go
      // ahead.
      if (e == ZU_FormatNotReady) {
        bReady = false;
      } else if (e == ZU_Success) {
        cmd.m_bSourceConnected = 1;
      } else {
        EraseCmd(g);
        bRestart = true;
        break;
      }
    }
    // The erased command may be the one the outer iterator stands on, so the walk starts over.
    // Commands already executed have left the list and none runs twice.
    if (bRestart) {
      it = m_listCmd.BeginEx();
      continue;
    }
    if (!bReady) {
      while (it.pItem && it->m_ulSequenceNumber == seq) ++it;
      continue;
    }

    ZuLECmd& cmd = *it;
    CZuVPLSrcCbxNode* pVoice = nullptr;
    if (cmd.m_bSourceConnected) {
      pVoice = cmd.m_pCtx->m_pCbx;
    } else if (cmd.IsPlay()) {
      ++it;  // its voice waits; a stopped instance's goes with the disconnected sources
      continue;
    } else {
      pVoice = CZuLEngine::ResolveCommandVPL(cmd);
      // The voice exists but has not started, so the command is kept for a later pass. When no
      // voice is found at all, the command is erased below without effect.
      if (pVoice && pVoice->GetState() == NodeStateInit) {
        ++it;
        continue;
      }
    }
    if (pVoice) Execute(cmd, pVoice);
    it = EraseCmd(it);
  }
}

void CZuLEngineCmds::ProcessDisconnectedSources(ZuUInt32 in_uFrames) {
  CZuVPLSrcCbxNode* pVoice = m_listSrcsNotConnected.First();
  while (pVoice) {
    // Read first, since the voice may be freed in this pass.
    CZuVPLSrcCbxNode* pNext = pVoice->pNextItem;
    CZuPBI* pCtx = pVoice->GetCurrentPBI();
    if (!pCtx || IsStopped(pCtx)) {
      // Queued commands point at the instance, so they go before its voice is destroyed.
      if (pCtx) DequeuePBI(pCtx);
      m_listSrcsNotConnected.Remove(pVoice);
      DestroyFailedVoice(pVoice);
    } else if (!pCtx->m_bWasPaused && pCtx->m_iFrameOffset >= 0) {
      // The offset may end below zero and then stays put. With 512 frames at an effective speed of
      // 1, an offset of 1000 becomes 488, then -24, and is not reduced again.
      pCtx->m_iFrameOffset -= ZuRoundToInt32((ZuReal32)in_uFrames * ZuEffectivePlaybackSpeed(pCtx->m_fPlaybackSpeed));
    }
    pVoice = pNext;
  }
}

void CZuLEngineCmds::DestroyDisconnectedSources() {
  while (CZuVPLSrcCbxNode* pVoice = m_listSrcsNotConnected.First()) {
    // The list is linked through the voices themselves, so each one is unlinked before its memory
    // is freed.
    m_listSrcsNotConnected.RemoveFirst();
    CZuLEngine::VPLDestroySource(pVoice);
  }
}

// ---------------------------------------------------------------------------------------------------
// The lower engine's side

void CZuLEngine::VPLDestroySource(CZuVPLSrcCbxNode* in_pVoice, bool in_bNotify) {
  (void)in_bNotify;
  if (!in_pVoice) return;
  // Its connections leave the bus instances' input lists while its context still exists.
  in_pVoice->RemoveAllOutputBusses();
  in_pVoice->Term();
  // AddSound built the voice with placement new in pool memory, so the destructor is called by
  // hand and the memory goes back to the same pool.
  in_pVoice->~CZuVPLSrcCbxNode();
  ZU::MemoryMgr::Free(ZuMemID_Processing, in_pVoice);
}

CZuVPLSrcCbxNode* CZuLEngine::FindExistingVPLSrc(CZuPBI* in_pCtx) {
  // Only a sequence ID given with the play names a voice to follow; one drawn for the instance itself
  // is new (and after the counter wraps could equal a long-lived voice's).
  const ZuUInt32 seqID = in_pCtx->m_PriorityInfoCurrent.currentPriority.seqID;
  if (seqID == 0 || !in_pCtx->m_bSequenceIDGiven) return nullptr;
  for (CZuVPLSrcCbxNode* pVoice : m_Sources) {
    const CZuPBI* pCurrent = pVoice->GetCurrentPBI();
    // A voice takes one follower at a time. If A plays with ID 7 and B is already its next source,
    // a third instance given ID 7 finds no match here and gets a voice of its own.
    if (pCurrent && pCurrent->m_PriorityInfoCurrent.currentPriority.seqID == seqID && !pVoice->HasNextSource()) return pVoice;
  }
  return nullptr;
}

ZURESULT CZuLEngine::AddSound(ZuLECmd& io_cmd) {
  CZuPBI* pCtx = io_cmd.m_pCtx;
  if (CZuVPLSrcCbxNode* pRunning = FindExistingVPLSrc(pCtx)) {
    const ZURESULT e = pRunning->AddSrc(pCtx, false);
    if (e != ZU_Success && e != ZU_FormatNotReady) return e;
    pCtx->NotifAddedAsSA();
    return ZU_AlreadyConnected;
  }
  void* pMem = ZU::MemoryMgr::Malloc(ZuMemID_Processing, sizeof(CZuVPLSrcCbxNode));
  if (!pMem) {
    pCtx->Destroy(CtxDestroyReasonPlayFailed);
    return ZU_Fail;
  }
  CZuVPLSrcCbxNode* pVoice = ::new (pMem) CZuVPLSrcCbxNode();
  const ZURESULT e = pVoice->AddSrc(pCtx, true);
  if (e == ZU_Success) {
    const ZURESULT eEnsure = EnsureVPLExists(pVoice);
    io_cmd.m_bSourceConnected = eEnsure == ZU_Success;
    return eEnsure;
  }
  if (e == ZU_FormatNotReady) {
    // Reported as success so that the play command stays queued; its connected flag is still 0,
    // which makes the pending pass try the connection again.
    CZuLEngineCmds::AddDisconnectedSource(pVoice);
    return ZU_Success;
  }
  DestroyFailedVoice(pVoice);  // the instance has heard of it from the source
  return e;
}

ZURESULT CZuLEngine::EnsureVPLExists(CZuVPLSrcCbxNode* in_pVoice) {
  // An inaudible voice gets no pipeline here but still joins m_Sources and the graph.
  if (in_pVoice->m_bAudible && in_pVoice->AddPipeline() != ZU_Success) {
    DestroyFailedVoice(in_pVoice);
    return ZU_Fail;
  }
  CZuVPLSrcNode* pSrc = in_pVoice->GetSource();
  const ZuSrcProcessOrder eOrder = pSrc ? pSrc->SrcProcessOrder() : SrcProcessOrder_SwVoice;
  ZuUInt32 uAt = 0;
  while (uAt < m_Sources.Length()) {
    CZuVPLSrcNode* pOther = m_Sources[uAt]->GetSource();
    // Keeps m_Sources in ascending process order, a new voice going ahead of its equals: order 1
    // put into 0, 1, 1, 2 lands at index 1. A voice without a source counts as
    // SrcProcessOrder_SwVoice.
    if ((pOther ? pOther->SrcProcessOrder() : SrcProcessOrder_SwVoice) >= eOrder) break;
    ++uAt;
  }
  CZuVPLSrcCbxNode** pSlot = m_Sources.Insert(uAt);
  if (!pSlot) {
    DestroyFailedVoice(in_pVoice);
    return ZU_Fail;
  }
  *pSlot = in_pVoice;
  ConnectSourceToGraph(in_pVoice);
  return ZU_Success;
}

ZURESULT CZuLEngine::VPLTryConnectSource(CZuPBI* in_pCtx, CZuVPLSrcCbxNode* in_pVoice) {
  const ZURESULT e = in_pVoice->FetchStreamedData(in_pCtx);
  if (e == ZU_FormatNotReady) return e;
  // Done before both outcomes, because either may free the voice while the waiting list would
  // still link to it.
  CZuLEngineCmds::RemoveDisconnectedSource(in_pVoice);
  if (e == ZU_Success) return EnsureVPLExists(in_pVoice);
  DestroyFailedVoice(in_pVoice);
  return ZU_Fail;
}

CZuVPLSrcCbxNode* CZuLEngine::ResolveCommandVPL(ZuLECmd& io_cmd) {
  CZuPBI* pCtx = io_cmd.m_pCtx;
  const bool bStopLooping = io_cmd.m_eType == ZuLECmd::Type_StopLooping;
  for (CZuVPLSrcCbxNode* pVoice : m_Sources) {
    CZuVPLSrcNode* pCurrent = pVoice->GetSource();
    CZuVPLSrcNode* pNext = pVoice->GetNextSource();
    const bool bFound = (pCurrent && pCurrent->GetContext() == pCtx) ||
                        (bStopLooping && pNext && pNext->GetContext() == pCtx);
    if (!bFound) continue;
    // Set only for a started voice; the caller leaves the command queued otherwise.
    if (pVoice->GetState() != NodeStateInit) io_cmd.m_bSourceConnected = 1;
    return pVoice;
  }
  CZuVPLSrcCbxNode* pOwn = pCtx->m_pCbx;
  if (!pOwn) return nullptr;
  // Voices outside m_Sources, such as waiting ones, are reached through the instance. Stop looping
  // accepts the voice as it is, while other commands need the instance to be its current source
  // and otherwise get null.
  if (bStopLooping) return pOwn;
  CZuVPLSrcNode* pCurrent = pOwn->GetSource();
  return pCurrent && pCurrent->GetContext() == pCtx ? pOwn : nullptr;
}
