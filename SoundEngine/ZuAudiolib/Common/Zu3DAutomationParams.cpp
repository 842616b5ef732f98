/*
 * Keeps a game object's automation path as two arrays it owns, one of vertices and one of playlist
 * items that point into the vertices, and hands them to the path manager to play. SetPath and
 * CopyFrom replace both arrays together, and a failure in either leaves no path at all. The
 * transition time lives in the last vertex of each item, so the code that changes vertices or the
 * time writes it there again. Beside this, a small counted handle lets several owners share one
 * set of per-item flags, which is freed with its last reference.
 */
#include "ZU/SoundEngine/Common/Zu3DAutomationParams.h"

#include <math.h>
#include <string.h>

#include "SoundEngine/ZuAudiolib/Common/ZuPathManager.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

// The old state is released first, so the handle is empty after a failure. Both blocks are
// requested before either is tested, and the failure branch frees whichever one was obtained. Zero
// flags is valid and gives a state with a null flag array.
bool ZuSafePathStatePtr::Create(ZuUInt32 in_uNumFlags) {
  Release();
  void* pMem = ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(ZuSharedPathState));
  bool* pFlags = in_uNumFlags ? static_cast<bool*>(ZU::MemoryMgr::Malloc(ZuMemID_Object, in_uNumFlags)) : nullptr;
  if (!pMem || (in_uNumFlags && !pFlags)) {
    if (pMem) ZU::MemoryMgr::Free(ZuMemID_Object, pMem);
    if (pFlags) ZU::MemoryMgr::Free(ZuMemID_Object, pFlags);
    return false;
  }
  if (pFlags) memset(pFlags, 0, in_uNumFlags);
  m_p = static_cast<ZuSharedPathState*>(pMem);
  m_p->pbFlags = pFlags;
  m_p->uNumFlags = in_uNumFlags;
  m_p->m_cRef = 1;
  return true;
}

bool ZuSafePathStatePtr::Share(const ZuSafePathStatePtr& in_other) {
  // Sharing the state already held must stop here: Release could otherwise drop its last reference
  // and free it just before it is taken again.
  if (in_other.m_p == m_p) return true;
  // A count at 0xFFFF can take no further reference. The refusal comes before Release, so this
  // handle keeps what it had.
  if (in_other.m_p && in_other.m_p->m_cRef == 0xFFFF) return false;
  Release();
  m_p = in_other.m_p;
  if (m_p) ++m_p->m_cRef;
  return true;
}

void ZuSafePathStatePtr::Release() {
  ZuSharedPathState* p = m_p;
  // The handle is emptied whether or not this was the last reference, so a second Release does
  // nothing.
  m_p = nullptr;
  if (!p || --p->m_cRef != 0) return;
  if (p->pbFlags) ZU::MemoryMgr::Free(ZuMemID_Object, p->pbFlags);
  ZU::MemoryMgr::Free(ZuMemID_Object, p);
}

void CZu3DAutomationParams::SetTransition(ZuTimeMs in_ms) {
  m_transitionTime = in_ms;
  UpdateTransitionTimeInVertex();
}

// With a transition time of 50, an item whose durations are 100, 200, 300 becomes 100, 200, 50.
// The value given for the last vertex is lost, and items without vertices are skipped.
void CZu3DAutomationParams::UpdateTransitionTimeInVertex() {
  for (ZuUInt32 i = 0; i < m_ulNumPlaylistItem; ++i) {
    ZuPathListItem& item = m_pArrayPlaylist[i];
    if (item.iNumVertices > 0 && item.pVertices) item.pVertices[item.iNumVertices - 1].Duration = m_transitionTime;
  }
}

ZURESULT CZu3DAutomationParams::SetPathPlayList(CZuPath* in_pPath, ZuPathState* in_pState) {
  if (!g_pPathManager) return ZU_Fail;
  return g_pPathManager->SetPathsList(in_pPath, m_pArrayPlaylist, m_ulNumPlaylistItem, m_ePathMode, m_bIsLooping,
                                      in_pState);
}

bool CZu3DAutomationParams::PathIsDifferent(const ZuPathVertex* in_pVertices, ZuUInt32 in_uNumVertices,
                                            const ZuPathListItemOffset* in_pOffsets, ZuUInt32 in_uNumItems) const {
  // Equal counts are required before the loops below, which use one index for both the given items
  // and the stored ones.
  if (in_uNumVertices != m_ulNumVertices || in_uNumItems != m_ulNumPlaylistItem) return true;
  for (ZuUInt32 i = 0; i < in_uNumItems; ++i)
    if (in_pOffsets[i].iNumVertices != m_pArrayPlaylist[i].iNumVertices) return true;
  for (ZuUInt32 i = 0; i < in_uNumItems; ++i) {
    const ZuPathListItem& item = m_pArrayPlaylist[i];
    // The index is built in 64 bits so that a large offset plus k cannot wrap round to a small,
    // seemingly valid index.
    const ZuUInt64 first = in_pOffsets[i].ulVerticesOffset;
    for (ZuInt32 k = 0; k < item.iNumVertices; ++k) {
      // A given item outside the given vertices is a path of its own: SetPath refuses it.
      if (first + (ZuUInt64)k >= in_uNumVertices) return true;
      const ZuPathVertex& a = in_pVertices[first + (ZuUInt64)k];
      const ZuPathVertex& b = item.pVertices[k];
      if (a.Vertex.X != b.Vertex.X || a.Vertex.Y != b.Vertex.Y || a.Vertex.Z != b.Vertex.Z) return true;
      // The last vertex's duration is the transition time.
      if (k + 1 < item.iNumVertices && a.Duration != b.Duration) return true;
    }
  }
  return false;
}

// Path mode, looping and transition time stay, ready for the next path. Calling it with no path is
// harmless because the pointers are tested.
void CZu3DAutomationParams::ClearPaths() {
  if (m_pArrayVertex) ZU::MemoryMgr::Free(ZuMemID_Structure, m_pArrayVertex);
  if (m_pArrayPlaylist) ZU::MemoryMgr::Free(ZuMemID_Structure, m_pArrayPlaylist);
  m_pArrayVertex = nullptr;
  m_pArrayPlaylist = nullptr;
  m_ulNumVertices = 0;
  m_ulNumPlaylistItem = 0;
}

namespace {

bool FiniteVertex(const ZuPathVertex& in_v) {
  return isfinite(in_v.Vertex.X) && isfinite(in_v.Vertex.Y) && isfinite(in_v.Vertex.Z);
}

}  // namespace

ZURESULT CZu3DAutomationParams::SetPath(const ZuPathVertex* in_pVertices, ZuUInt32 in_uNumVertices,
                                        const ZuPathListItemOffset* in_pOffsets, ZuUInt32 in_uNumItems) {
  // The current path goes before the arguments are checked, so even a refused call ends with no
  // path. The given arrays must not be this object's own, which are freed here.
  ClearPaths();
  if (!in_pVertices || !in_pOffsets || !in_uNumVertices || !in_uNumItems) return ZU_InvalidParameter;
  if (in_uNumItems > kMaxItems) return ZU_InvalidParameter;
  m_pArrayVertex =
      static_cast<ZuPathVertex*>(ZU::MemoryMgr::Malloc(ZuMemID_Structure, (size_t)in_uNumVertices * sizeof(ZuPathVertex)));
  if (!m_pArrayVertex) return ZU_InsufficientMemory;
  memcpy(m_pArrayVertex, in_pVertices, (size_t)in_uNumVertices * sizeof(ZuPathVertex));
  m_ulNumVertices = in_uNumVertices;
  m_pArrayPlaylist = static_cast<ZuPathListItem*>(
      ZU::MemoryMgr::Malloc(ZuMemID_Structure, (size_t)in_uNumItems * sizeof(ZuPathListItem)));
  if (!m_pArrayPlaylist) {
    ClearPaths();
    return ZU_InsufficientMemory;
  }
  m_ulNumPlaylistItem = in_uNumItems;
  ZURESULT eResult = ZU_Success;
  for (ZuUInt32 i = 0; i < in_uNumItems && eResult == ZU_Success; ++i) {
    // With 10 vertices, offset 7 and count 3 are accepted since 7 + 3 = 10, while count 4 is
    // refused. An item with no vertices passes if its offset is in the array.
    const ZuPathListItemOffset& off = in_pOffsets[i];
    ZuPathListItem& item = m_pArrayPlaylist[i];
    // An offset out of range points at the first vertex for the moment, so no pointer outside the
    // array is formed before the test below refuses the item.
    item = ZuPathListItem{m_pArrayVertex + (off.ulVerticesOffset < in_uNumVertices ? off.ulVerticesOffset : 0),
                          off.iNumVertices, 0.f, 0.f, 0.f};
    // Every vertex of the item must be in the array: the path manager walks them all.
    if (off.ulVerticesOffset >= in_uNumVertices || off.iNumVertices < 0 ||
        (ZuUInt64)off.ulVerticesOffset + (ZuUInt64)(ZuUInt32)off.iNumVertices > in_uNumVertices) {
      eResult = ZU_Fail;
      break;
    }
    if (off.iNumVertices > kMaxVerticesPerItem) {
      eResult = ZU_InvalidParameter;
      break;
    }
    // Only the coordinates must be finite; a bad one ends the outer loop through eResult.
    for (ZuInt32 k = 0; k < off.iNumVertices; ++k)
      if (!FiniteVertex(item.pVertices[k])) eResult = ZU_InvalidParameter;
  }
  if (eResult != ZU_Success) {
    ClearPaths();
    return eResult;
  }
  // Done last, once the items have their pointers and counts.
  UpdateTransitionTimeInVertex();
  return ZU_Success;
}

// The source must be another object: the first step clears this one's path, so copying from itself
// would lose it. The plain settings are copied before memory is requested and therefore stay even
// when ZU_InsufficientMemory is returned.
ZURESULT CZu3DAutomationParams::CopyFrom(const CZu3DAutomationParams& in_src) {
  ClearPaths();
  m_nodeID = in_src.m_nodeID;
  m_Position = in_src.m_Position;
  m_ePathMode = in_src.m_ePathMode;
  m_bIsLooping = in_src.m_bIsLooping;
  m_transitionTime = in_src.m_transitionTime;
  if (!in_src.m_ulNumVertices || !in_src.m_ulNumPlaylistItem) return ZU_Success;
  const size_t vertexBytes = (size_t)in_src.m_ulNumVertices * sizeof(ZuPathVertex);
  const size_t itemBytes = (size_t)in_src.m_ulNumPlaylistItem * sizeof(ZuPathListItem);
  m_pArrayVertex = static_cast<ZuPathVertex*>(ZU::MemoryMgr::Malloc(ZuMemID_Structure, vertexBytes));
  m_pArrayPlaylist = static_cast<ZuPathListItem*>(ZU::MemoryMgr::Malloc(ZuMemID_Structure, itemBytes));
  if (!m_pArrayVertex || !m_pArrayPlaylist) {
    ClearPaths();
    return ZU_InsufficientMemory;
  }
  memcpy(m_pArrayVertex, in_src.m_pArrayVertex, vertexBytes);
  memcpy(m_pArrayPlaylist, in_src.m_pArrayPlaylist, itemBytes);
  m_ulNumVertices = in_src.m_ulNumVertices;
  m_ulNumPlaylistItem = in_src.m_ulNumPlaylistItem;
  // The copied items still point into the source's vertices. Each is moved to the same index in
  // this array: an item starting at source vertex 4 now starts at own vertex 4.
  for (ZuUInt32 i = 0; i < m_ulNumPlaylistItem; ++i)
    m_pArrayPlaylist[i].pVertices = m_pArrayVertex + (in_src.m_pArrayPlaylist[i].pVertices - in_src.m_pArrayVertex);
  return ZU_Success;
}

ZURESULT CZu3DAutomationParams::UpdatePathPoint(ZuUInt32 in_uPath, ZuUInt32 in_uVertex, const ZuVector& in_pos,
                                                ZuTimeMs in_delay) {
  if (!m_pArrayVertex || in_uPath >= m_ulNumPlaylistItem) return ZU_InvalidParameter;
  ZuPathListItem& item = m_pArrayPlaylist[in_uPath];
  if (item.iNumVertices <= 0) return ZU_InvalidParameter;
  // A vertex past the end of the item changes nothing yet counts as success, unlike a bad path
  // index, which is an error.
  if (in_uVertex >= (ZuUInt32)item.iNumVertices) return ZU_Success;
  item.pVertices[in_uVertex].Vertex = in_pos;
  item.pVertices[in_uVertex].Duration = in_delay;
  // If the point moved was the item's last, the delay just stored is replaced by the transition
  // time.
  UpdateTransitionTimeInVertex();
  return ZU_Success;
}

// Gives up this object's reference only; the flags live on while another handle shares them.
void CZu3DAutomationParamsEx::FreePathInfo() {
  m_PathState.pbPlayed.Release();
  m_PathState.ulCurrentListIndex = 0;
}
