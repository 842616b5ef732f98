/*
 * Moves the automated position of a set of users along lists of vertices, one straight segment at
 * a time. SetPathsList copies the lists into the path and picks one, Start sets up the first
 * segment, and UpdatePosition, called with the current tick, interpolates and hands over to
 * NextVertex at the segment's end. Users receive offsets rather than absolute positions, so
 * m_LastPositionNotified must follow each move. List index and played flags can be exchanged with
 * a ZuPathState, which lets a later run carry on from there. Separately, the path keeps a copy of
 * each listener's rotation, taken at first use.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuPath.h"

#include <string.h>

#include "SoundEngine/ZuAudiolib/Common/ZuBehavioralCtx.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "ZU/SoundEngine/Common/Zu3DListener.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuRandom.h"

namespace {

// Maps a draw linearly: 0 gives -1, 1073741824 (2^30) gives 0, and a draw close to 2^31 gives 1.
ZuReal32 RandomUnit() { return (ZuReal32)ZURANDOM::g_ZuRng.Random() * (1.f / 1073741824.f) - 1.f; }

ZuVector Sub(const ZuVector& a, const ZuVector& b) { return ZuVector{a.X - b.X, a.Y - b.Y, a.Z - b.Z}; }

bool SamePosition(const ZuVector& a, const ZuVector& b) { return a.X == b.X && a.Y == b.Y && a.Z == b.Z; }

}  // namespace

CZuPath::~CZuPath() {
  m_NoFollowOrientationRotationMatrices.Term();
  m_PBIsList.Term();
  m_pbPlayed.Release();
  FreeLists();
}

// m_pCurrentList points into m_pPathsList, so it has to be cleared with it. Nulling the pointers
// also makes a repeated call free nothing.
void CZuPath::FreeLists() {
  if (m_pPathsList) ZU::MemoryMgr::Free(ZuMemID_Object, m_pPathsList);
  if (m_pVertices) ZU::MemoryMgr::Free(ZuMemID_Object, m_pVertices);
  m_pPathsList = nullptr;
  m_pVertices = nullptr;
  m_pCurrentList = nullptr;
  m_ulListSize = 0;
}

// The played flags are released for continuous modes; step modes keep theirs. The copied lists
// stay allocated until the next SetPathsList or the destructor.
void CZuPath::Term() {
  m_eState = Idle;
  m_PBIsList.Term();
  if (IsContinuous()) m_pbPlayed.Release();
  m_NoFollowOrientationRotationMatrices.Term();
}

ZuUInt32 CZuPath::DurationInTicks(ZuTimeMs in_ms) {
  if (in_ms <= 0) return 1;
  // The sum is done in 64 bits so that rounding up cannot overflow. With a 20 ms tick, 50 ms gives
  // (50 + 19) / 20 = 3 ticks. The result is never 0, which Start and NextVertex rely on when they
  // divide by it.
  const ZuInt64 tick = ZuAudioLibSettings::g_msPerBufferTick > 0 ? ZuAudioLibSettings::g_msPerBufferTick : 1;
  const ZuInt64 ticks = ((ZuInt64)in_ms + tick - 1) / tick;
  return ticks < 1 ? 1u : (ticks > 0xFFFFFFFFll ? 0xFFFFFFFFu : (ZuUInt32)ticks);
}

// Three draws, x then z then y: the list's Y range jitters z and its Z range y.
ZuVector CZuPath::RandomizePosition(const ZuVector& in_pos) const {
  ZuVector v = in_pos;
  if (!m_pCurrentList) return v;
  v.X += RandomUnit() * m_pCurrentList->fRangeX;
  v.Z += RandomUnit() * m_pCurrentList->fRangeY;
  v.Y += RandomUnit() * m_pCurrentList->fRangeZ;
  return v;
}

void CZuPath::MoveUsers(const ZuVector& in_delta) {
  for (CZuBehavioralCtx* pCtx : m_PBIsList) pCtx->MoveAutomatedPosition(in_delta);
}

// Keeps index and pointer in step. The index is not checked here, so callers pass one below
// m_ulListSize.
void CZuPath::SelectList(ZuUInt32 in_uIndex) {
  m_ulCurrentListIndex = (ZuUInt16)in_uIndex;
  m_pCurrentList = m_pPathsList + in_uIndex;
}

// Everything that can be refused is done on local copies first; the path's own lists are replaced
// after the last failure return, so a failed call leaves them as they were.
ZURESULT CZuPath::SetPathsList(const ZuPathListItem* in_pLists, ZuUInt32 in_uNumLists, ZuPathMode in_eMode,
                               bool in_bLooping, ZuPathState* in_pState) {
  if (m_eState != Idle || !in_pLists || in_uNumLists == 0 || in_uNumLists > CZu3DAutomationParams::kMaxItems)
    return ZU_Fail;
  ZuUInt64 uNumVertices = 0;
  for (ZuUInt32 i = 0; i < in_uNumLists; ++i)
    if (in_pLists[i].iNumVertices > 0) uNumVertices += (ZuUInt64)in_pLists[i].iNumVertices;
  if (uNumVertices * sizeof(ZuPathVertex) > 0x7FFFFFFFull) return ZU_Fail;
  ZuPathListItem* pLists =
      static_cast<ZuPathListItem*>(ZU::MemoryMgr::Malloc(ZuMemID_Object, in_uNumLists * sizeof(ZuPathListItem)));
  ZuPathVertex* pVertices =
      uNumVertices ? static_cast<ZuPathVertex*>(
                         ZU::MemoryMgr::Malloc(ZuMemID_Object, (size_t)uNumVertices * sizeof(ZuPathVertex)))
                   : nullptr;
  if (!pLists || (uNumVertices && !pVertices)) {
    if (pLists) ZU::MemoryMgr::Free(ZuMemID_Object, pLists);
    if (pVertices) ZU::MemoryMgr::Free(ZuMemID_Object, pVertices);
    return ZU_Fail;
  }
  // All vertices share one block, and each copied list points at its own stretch of it. Lists of 3
  // and 2 vertices start at offsets 0 and 3.
  ZuPathVertex* pNext = pVertices;
  for (ZuUInt32 i = 0; i < in_uNumLists; ++i) {
    pLists[i] = in_pLists[i];
    if (pLists[i].iNumVertices > CZu3DAutomationParams::kMaxVerticesPerItem || !pLists[i].pVertices)
      pLists[i].iNumVertices = 0;  // SetPath refuses these: an item without vertices does not run
    if (pLists[i].iNumVertices <= 0) {
      pLists[i].pVertices = nullptr;
      continue;
    }
    memcpy(pNext, pLists[i].pVertices, (size_t)pLists[i].iNumVertices * sizeof(ZuPathVertex));
    pLists[i].pVertices = pNext;
    pNext += pLists[i].iNumVertices;
  }

  ZuSafePathStatePtr played;
  // Flags from an earlier run are reused when they cover the same number of lists; the stored
  // index then decides the list and no new draw is made.
  const bool bShared = in_pState && in_pState->pbPlayed && in_pState->pbPlayed.Size() == in_uNumLists;
  if (bShared ? !played.Share(in_pState->pbPlayed) : !played.Create(in_uNumLists)) {
    ZU::MemoryMgr::Free(ZuMemID_Object, pLists);
    if (pVertices) ZU::MemoryMgr::Free(ZuMemID_Object, pVertices);
    return ZU_Fail;
  }
  FreeLists();
  m_pPathsList = pLists;
  m_pVertices = pVertices;
  m_ulListSize = (ZuUInt16)in_uNumLists;
  m_PathMode = in_eMode;
  m_bIsLooping = in_bLooping;
  m_pbPlayed.Share(played);
  if (bShared) {
    SelectList(in_pState->ulCurrentListIndex < in_uNumLists ? in_pState->ulCurrentListIndex : 0);
    return ZU_Success;
  }
  SelectList(0);
  if (in_eMode & kZuPathModeRandomBit) {
    // The first draw is marked as played at once, so it counts towards the cycle.
    const ZuUInt32 uIndex = ZURANDOM::g_ZuRng.Random() % m_ulListSize;
    bool bCycle = false;
    PickRandomList(uIndex, bCycle);
    if (in_eMode == ZuPathMode_ContinuousRandom) SelectList(uIndex);
  }
  return ZU_Success;
}

// Without flags for exactly this many lists the path keeps its own choice. A stored index out of
// range falls back to list 0.
void CZuPath::AdoptState(ZuPathState* in_pState) {
  if (!in_pState || !in_pState->pbPlayed || in_pState->pbPlayed.Size() != m_ulListSize) return;
  if (!m_pbPlayed.Share(in_pState->pbPlayed)) return;
  SelectList(in_pState->ulCurrentListIndex < m_ulListSize ? in_pState->ulCurrentListIndex : 0);
}

void CZuPath::WriteBackState(ZuPathState* in_pState) {
  if (!in_pState) return;
  in_pState->ulCurrentListIndex = m_ulCurrentListIndex;
  in_pState->pbPlayed.Share(m_pbPlayed);
}

// Marks an index the caller has drawn; a list drawn twice simply stays marked. The cycle ends on
// the first draw that finds every flag set. With 2 lists, draws 0, 0, 1 fill the flags, and a
// fourth draw clears them, marks its own list and reports the end.
void CZuPath::PickRandomList(ZuUInt32 in_uIndex, bool& out_bCycleEnded) {
  out_bCycleEnded = false;
  const ZuUInt32 n = m_pbPlayed.Size();
  if (in_uIndex >= n) return;
  bool bAll = true;
  for (ZuUInt32 i = 0; i < n && bAll; ++i) bAll = m_pbPlayed[i];
  if (bAll) {
    for (ZuUInt32 i = 0; i < n; ++i) m_pbPlayed[i] = false;
    out_bCycleEnded = true;
  }
  m_pbPlayed[in_uIndex] = true;
}

ZURESULT CZuPath::Start(ZuUInt32 in_uTick) {
  if (!m_pCurrentList) return ZU_Fail;
  m_bWasStarted = true;
  const ZuPathListItem& list = *m_pCurrentList;
  if (list.iNumVertices <= 0 || !list.pVertices) return ZU_PathNoVertices;
  // Index of the vertex being approached, since vertex 0 is the start. Each segment lasts the
  // duration stored with the vertex it leaves.
  m_uCurrentVertex = 1;
  m_Duration = DurationInTicks(list.pVertices[0].Duration);
  const ZuVector& v0 = list.pVertices[0].Vertex;
  // A single vertex is held exactly, without random offset. Two equal vertices are offset once and
  // then held, because a second draw would make the position drift.
  if (list.iNumVertices == 1) {
    m_StartPosition = v0;
    m_Direction = ZuVector{0.f, 0.f, 0.f};
  } else if (list.iNumVertices == 2 && SamePosition(v0, list.pVertices[1].Vertex)) {
    m_StartPosition = RandomizePosition(v0);
    m_Direction = ZuVector{0.f, 0.f, 0.f};
  } else {
    m_StartPosition = RandomizePosition(v0);
    const ZuVector end = RandomizePosition(list.pVertices[1].Vertex);
    m_Direction = Sub(end, m_StartPosition);
  }
  MoveUsers(m_StartPosition);
  m_eState = Running;
  m_StartTime = in_uTick;
  // May wrap past the 32-bit limit, which the signed differences in UpdatePosition allow for.
  m_EndTime = in_uTick + m_Duration;
  m_fa = 1.f / (ZuReal32)m_Duration;
  m_LastPositionNotified = m_StartPosition;
  return ZU_Success;
}

void CZuPath::UpdateStartPosition() {
  MoveUsers(m_StartPosition);
  m_LastPositionNotified = m_StartPosition;
}

void CZuPath::UpdatePosition(ZuUInt32 in_uTick) {
  // Ticks wrap: the distance from the start is a signed 32-bit difference.
  ZuReal32 t = m_fa * (ZuReal32)(ZuInt32)(in_uTick - m_StartTime);
  // The clamp makes a late tick land on the segment's end instead of beyond it. Starting at 100
  // with a duration of 4, tick 103 gives 0.75 and tick 106 gives 1.
  t = t < 0.f ? 0.f : (t > 1.f ? 1.f : t);
  const ZuVector pos{m_StartPosition.X + t * m_Direction.X, m_StartPosition.Y + t * m_Direction.Y,
                     m_StartPosition.Z + t * m_Direction.Z};
  MoveUsers(Sub(pos, m_LastPositionNotified));
  m_LastPositionNotified = pos;
  // At most one segment is finished per call; users start along the new one at the next call.
  if ((ZuInt32)(in_uTick - m_EndTime) >= 0) NextVertex();
}

void CZuPath::NextVertex() {
  if (!m_pCurrentList) {
    m_eState = Idle;
    return;
  }
  if (m_uCurrentVertex < m_pCurrentList->iNumVertices) {
    const ZuPathVertex& v = m_pCurrentList->pVertices[m_uCurrentVertex];
    m_StartPosition = RandomizePosition(v.Vertex);
    m_Duration = DurationInTicks(v.Duration);
    ++m_uCurrentVertex;
  }
  // The list's last vertex has been reached. A continuous path goes on to vertex 0 of the next
  // list, taking the last vertex's duration to get there.
  if (m_uCurrentVertex >= m_pCurrentList->iNumVertices) {
    // An empty next list also ends the path, as there is no vertex to head for.
    if (GetNextPathList() != ZU_Success || m_pCurrentList->iNumVertices <= 0) {
      m_eState = Idle;
      return;
    }
  }
  const ZuVector end = RandomizePosition(m_pCurrentList->pVertices[m_uCurrentVertex].Vertex);
  // Starts from the planned end, not the current tick, so late updates do not add up to a delay.
  m_StartTime = m_EndTime;
  m_EndTime += m_Duration;
  m_Direction = Sub(end, m_StartPosition);
  m_fa = 1.f / (ZuReal32)m_Duration;
}

// The index advances even when the path is about to end, so WriteBackState hands on the next list.
// Step modes change the index alone and leave m_pCurrentList on the list just played. With 2 lists
// in sequence, index 1 wraps to 0 and ends the cycle, which stops a path that does not loop.
ZURESULT CZuPath::GetNextPathList() {
  if (!m_pCurrentList || m_ulListSize == 0) return ZU_NoMoreData;
  bool bCycleEnded = false;
  if (m_PathMode & kZuPathModeRandomBit) {
    const ZuUInt32 uIndex = ZURANDOM::g_ZuRng.Random() % m_ulListSize;
    PickRandomList(uIndex, bCycleEnded);
    if (m_PathMode == ZuPathMode_ContinuousRandom) SelectList(uIndex);
    else m_ulCurrentListIndex = (ZuUInt16)uIndex;
  } else {
    ZuUInt32 uIndex = (ZuUInt32)m_ulCurrentListIndex + 1;
    if (uIndex >= m_ulListSize) {
      uIndex = 0;
      bCycleEnded = true;
    }
    if (m_PathMode == ZuPathMode_ContinuousSequence) SelectList(uIndex);
    else m_ulCurrentListIndex = (ZuUInt16)uIndex;
  }
  if (!IsContinuous()) return ZU_NoMoreData;
  if (bCycleEnded && !m_bIsLooping) return ZU_NoMoreData;
  m_uCurrentVertex = 0;
  return ZU_Success;
}

// A context should be added once: MoveUsers would move a second entry again.
ZURESULT CZuPath::AddUser(CZuBehavioralCtx* in_pCtx) {
  return m_PBIsList.AddLast(in_pCtx) ? ZU_Success : ZU_Fail;
}

// Listener rotations held for paths that do not follow the listener's orientation.

ZuUInt32 CZuPath::Find(ZuGameObjectID in_listener) const {
  const ZuUInt32 n = m_NoFollowOrientationRotationMatrices.Length();
  for (ZuUInt32 i = 0; i < n; ++i)
    if (m_NoFollowOrientationRotationMatrices[i].listenerID == in_listener) return i;
  return n;
}

void CZuPath::InitRotationMatricesForNoFollowMode(const ZuListenerSet& in_listeners) {
  for (ZuUInt32 i = 0; i < in_listeners.Length(); ++i) InitRotationMatrixForListener(in_listeners[i]);
}

const ZuReal32* CZuPath::InitRotationMatrixForListener(ZuGameObjectID in_listener) {
  ZuSeamCalls::Record("CZuPath::InitRotationMatrixForListener", in_listener);
  ZuUInt32 i = Find(in_listener);
  const ZuReal32* pMatrix = CZuListener::GetListenerMatrix(in_listener);
  if (!pMatrix) {
    // An object that is no longer a listener loses its entry, so no outdated rotation is returned
    // for it.
    if (i < m_NoFollowOrientationRotationMatrices.Length()) m_NoFollowOrientationRotationMatrices.Erase(i);
    return nullptr;
  }
  if (i == m_NoFollowOrientationRotationMatrices.Length()) {
    ListenerRotation* pEntry = m_NoFollowOrientationRotationMatrices.AddLast();
    if (!pEntry) return nullptr;
    pEntry->listenerID = in_listener;
  }
  // After an append, i is the old length and therefore the new entry's index. The returned pointer
  // refers into the array, so use it before entries are added or removed.
  ListenerRotation& entry = m_NoFollowOrientationRotationMatrices[i];
  memcpy(entry.matrix, pMatrix, sizeof(entry.matrix));
  return entry.matrix;
}

// A captured rotation is returned unchanged even if the listener has turned since;
// InitRotationMatrixForListener refreshes it.
const ZuReal32* CZuPath::GetRotationMatrixForListener(ZuGameObjectID in_listener) {
  const ZuUInt32 i = Find(in_listener);
  if (i < m_NoFollowOrientationRotationMatrices.Length()) return m_NoFollowOrientationRotationMatrices[i].matrix;
  return InitRotationMatrixForListener(in_listener);
}
