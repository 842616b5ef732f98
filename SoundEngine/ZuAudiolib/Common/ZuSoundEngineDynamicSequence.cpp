// Dynamic sequences through the interface: look-ups on the caller's thread and one queued record per
// command.
#include "ZU/SoundEngine/Common/ZuSoundEngineDynamicSequence.h"

#include <math.h>

#include "SoundEngine/ZuAudiolib/Common/ZuDynamicSequence.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuPlayingMgr.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineEvents.h"

namespace ZU {
namespace SoundEngine {
namespace DynamicSequence {

namespace {

typedef ZuQueuedMsg_DynamicSequenceCmd::Command Command;

// The sequence with one reference; null when unknown, or closed when that counts.
CZuDynamicSequence* Find(ZuPlayingID in_playingID, bool in_bRefuseClosed) {
  // A sequence that is found comes back with a reference the caller must release or pass on. A
  // closed one that is refused gives its reference back here, so a null result never leaves
  // anything to release.
  if (!g_pIndex) return nullptr;
  CZuDynamicSequence* pSeq = g_pIndex->GetPtrAndAddRef<CZuDynamicSequence>(in_playingID);
  if (pSeq && in_bRefuseClosed && pSeq->IsClosed()) {
    pSeq->Release();
    return nullptr;
  }
  return pSeq;
}

// The look-up for commands and queries, which treat a closed sequence as unknown. The playlist
// functions call Find directly, because they must still reach closed ones.
CZuDynamicSequence* GetSequence(ZuPlayingID in_playingID) { return Find(in_playingID, true); }

// Common path of the commands that carry a transition. The reference from the look-up goes into
// the record, so it is released here only when no record could be reserved. Success means queued,
// not carried out.
ZURESULT QueueCommand(ZuPlayingID in_playingID, Command in_eCommand, ZuTimeMs in_uTransitionDuration,
                      ZuCurveInterpolation in_eFadeCurve) {
  if (!IsInitialized()) return ZU_NotInitialized;
  CZuDynamicSequence* pSeq = GetSequence(in_playingID);
  if (!pSeq) return ZU_PlayingIDNotFound;
  ZuQueuedMsg* pMsg = g_pAudioMgr->ReserveQueue(QueuedMsgType_DynamicSequenceCmd, ZuQueuedMsg::Sizeof_DynamicSequenceCmd());
  if (!pMsg) {
    pSeq->Release();
    return ZU_CommandTooLarge;
  }
  // Marked on this thread, so that no later call finds it.
  if (in_eCommand == ZuQueuedMsg_DynamicSequenceCmd::Close) pSeq->Close();
  ZuQueuedMsg_DynamicSequenceCmd& body = pMsg->dynamicsequencecmd;
  body.pDynamicSequence.Set(pSeq);
  body.eCommand = in_eCommand;
  body.uTransitionDuration = in_uTransitionDuration;
  body.eFadeCurve = in_eFadeCurve;
  g_pAudioMgr->FinishWrite(pMsg);
  return ZU_Success;
}

ZURESULT QueueSeek(ZuPlayingID in_playingID, bool in_bRelative, ZuTimeMs in_iPosition, ZuReal32 in_fPercent,
                   bool in_bSeekToNearestMarker) {
  if (!IsInitialized()) return ZU_NotInitialized;
  // Only a relative seek reads the percentage; a seek by time passes 0 there as filler. Infinity
  // and NaN are turned away before anything is looked up or reserved.
  if (in_bRelative && !isfinite(in_fPercent)) return ZU_InvalidFloatValue;
  CZuDynamicSequence* pSeq = GetSequence(in_playingID);
  if (!pSeq) return ZU_PlayingIDNotFound;
  ZuQueuedMsg* pMsg = g_pAudioMgr->ReserveQueue(QueuedMsgType_DynamicSequenceSeek, ZuQueuedMsg::Sizeof_DynamicSequenceSeek());
  if (!pMsg) {
    pSeq->Release();
    return ZU_CommandTooLarge;
  }
  ZuQueuedMsg_DynamicSequenceSeek& body = pMsg->dynamicsequenceSeek;
  body.pDynamicSequence.Set(pSeq);
  // Just one of the two positions is written, so a reader must look at bIsSeekRelativeToDuration
  // before it reads either.
  if (in_bRelative)
    body.fSeekPercent = in_fPercent;
  else
    body.iSeekTime = in_iPosition;
  body.bIsSeekRelativeToDuration = in_bRelative ? 1 : 0;
  body.bSnapToNearestMarker = in_bSeekToNearestMarker ? 1 : 0;
  g_pAudioMgr->FinishWrite(pMsg);
  return ZU_Success;
}

}  // namespace

// Creates a sequence, enters it in the index under a new playing ID, registers the ID and queues
// the opening record. A return of 0 means failure, and each failing step undoes what the earlier
// ones had set up.
ZuPlayingID Open(ZuGameObjectID in_gameObjectID, ZuUInt32 in_uFlags, ZuCallbackFunc in_pfnCallback, void* in_pCookie,
                 DynamicSequenceType in_eDynamicSequenceType) {
  if (!IsInitialized()) return 0;
  const ZuPlayingID playingID = NewPlayingID();
  if (!playingID) return 0;
  CZuDynamicSequence* pSeq = CZuDynamicSequence::Create(playingID, in_eDynamicSequenceType);
  if (!pSeq) return 0;
  if (g_pIndex->SetIDToPtr(CZuIndexable::DynamicSequences, pSeq) != ZU_Success) {
    pSeq->m_key = 0;  // in no table: its release only destroys it
    pSeq->Release();
    return 0;
  }
  ZuQueuedMsg* pMsg =
      g_pAudioMgr->ReserveQueue(QueuedMsgType_OpenDynamicSequence, ZuQueuedMsg::Sizeof_OpenDynamicSequence());
  if (!pMsg) {
    // The key stays set here, unlike in the branch above, because the sequence is in the index
    // table by now.
    pSeq->Release();
    return 0;
  }
  ZuQueuedMsg_OpenDynamicSequence& body = pMsg->opendynamicsequence;
  body.gameObjID = in_gameObjectID;
  body.PlayingID = playingID;
  body.TargetPlayingID = 0;
  body.CustomParam = ZuCustomParamType{};
  // The pointer is stored directly: the reference from Create becomes the record's, and this
  // function gives none back on success.
  body.pDynamicSequence.m_pPtr = pSeq;
  // The ID is registered before the record is finished, so the playing manager knows it by the
  // time the record can be read.
  if (g_pPlayingMgr->AddPlayingID(playingID, in_gameObjectID, body.CustomParam, in_pfnCallback, in_pCookie, in_uFlags,
                                  0) != ZU_Success) {
    // The reserved room still has to be finished, so the record is turned into an Invalid one. Its
    // pointer is cleared first, since the reference is given back below and must not be held in
    // two places.
    body.pDynamicSequence.m_pPtr = nullptr;
    pMsg->type = QueuedMsgType_Invalid;
    g_pAudioMgr->FinishWrite(pMsg);
    pSeq->Release();
    return 0;
  }
  g_pAudioMgr->FinishWrite(pMsg);
  return playingID;
}

ZURESULT Play(ZuPlayingID in_playingID, ZuTimeMs in_uTransitionDuration, ZuCurveInterpolation in_eFadeCurve) {
  return QueueCommand(in_playingID, ZuQueuedMsg_DynamicSequenceCmd::Play, in_uTransitionDuration, in_eFadeCurve);
}
ZURESULT Pause(ZuPlayingID in_playingID, ZuTimeMs in_uTransitionDuration, ZuCurveInterpolation in_eFadeCurve) {
  return QueueCommand(in_playingID, ZuQueuedMsg_DynamicSequenceCmd::Pause, in_uTransitionDuration, in_eFadeCurve);
}
ZURESULT Resume(ZuPlayingID in_playingID, ZuTimeMs in_uTransitionDuration, ZuCurveInterpolation in_eFadeCurve) {
  return QueueCommand(in_playingID, ZuQueuedMsg_DynamicSequenceCmd::Resume, in_uTransitionDuration, in_eFadeCurve);
}
ZURESULT Stop(ZuPlayingID in_playingID, ZuTimeMs in_uTransitionDuration, ZuCurveInterpolation in_eFadeCurve) {
  return QueueCommand(in_playingID, ZuQueuedMsg_DynamicSequenceCmd::Stop, in_uTransitionDuration, in_eFadeCurve);
}
ZURESULT Break(ZuPlayingID in_playingID) {
  // Break and Close take no transition; the 0 and the linear curve only fill the record's fields.
  return QueueCommand(in_playingID, ZuQueuedMsg_DynamicSequenceCmd::Break, 0, ZuCurveInterpolation_Linear);
}
ZURESULT Close(ZuPlayingID in_playingID) {
  return QueueCommand(in_playingID, ZuQueuedMsg_DynamicSequenceCmd::Close, 0, ZuCurveInterpolation_Linear);
}

// The overloads differ only in the type of the position. Seek(id, 2000, false) goes by time and
// sets the relative flag to 0; Seek(id, 0.5f, true) stores 0.5 as the percentage and sets both the
// relative and the snap flag to 1.
ZURESULT Seek(ZuPlayingID in_playingID, ZuTimeMs in_iPosition, bool in_bSeekToNearestMarker) {
  return QueueSeek(in_playingID, false, in_iPosition, 0.f, in_bSeekToNearestMarker);
}
ZURESULT Seek(ZuPlayingID in_playingID, ZuReal32 in_fPercent, bool in_bSeekToNearestMarker) {
  return QueueSeek(in_playingID, true, 0, in_fPercent, in_bSeekToNearestMarker);
}

// Answers straight from the sequence without queueing, so commands still waiting in the queue may
// not show yet. The outputs are untouched on failure.
ZURESULT GetPauseTimes(ZuPlayingID in_playingID, ZuUInt32& out_uTime, ZuUInt32& out_uDuration) {
  if (!IsInitialized()) return ZU_NotInitialized;
  CZuDynamicSequence* pSeq = GetSequence(in_playingID);
  if (!pSeq) return ZU_PlayingIDNotFound;
  pSeq->GetPauseTimes(out_uTime, out_uDuration);
  pSeq->Release();
  return ZU_Success;
}

ZURESULT GetPlayingItem(ZuPlayingID in_playingID, ZuUniqueID& out_audioNodeID, void*& out_pCustomInfo) {
  if (!IsInitialized()) return ZU_NotInitialized;
  CZuDynamicSequence* pSeq = GetSequence(in_playingID);
  if (!pSeq) return ZU_PlayingIDNotFound;
  pSeq->GetQueuedItem(out_audioNodeID, out_pCustomInfo);
  pSeq->Release();
  return ZU_Success;
}

// On success the playlist's lock is still held on return, and the caller must end it with
// UnlockPlaylist for the same ID. Only the look-up's reference is given back here. Null means that
// there is nothing to unlock.
Playlist* LockPlaylist(ZuPlayingID in_playingID) {
  if (!IsInitialized()) return nullptr;
  CZuDynamicSequence* pSeq = Find(in_playingID, false);
  if (!pSeq) return nullptr;
  Playlist* pList = pSeq->LockPlaylist();
  pSeq->Release();
  return pList;
}

ZURESULT UnlockPlaylist(ZuPlayingID in_playingID) {
  if (!IsInitialized()) return ZU_NotInitialized;
  // Closed sequences are accepted, so a playlist locked before Close can still be unlocked after
  // it.
  CZuDynamicSequence* pSeq = Find(in_playingID, false);
  if (!pSeq) return ZU_PlayingIDNotFound;
  pSeq->UnlockPlaylist();
  pSeq->Release();
  return ZU_Success;
}

}  // namespace DynamicSequence
}  // namespace SoundEngine
}  // namespace ZU
