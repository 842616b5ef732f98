// A node's 3D automation settings: path mode, transition time, looping, and the path's vertices and
// play-list items, with the played-lists state that the node shares with the paths playing its lists.
#pragma once

#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"
#include "ZU/SoundEngine/Common/ZuVector.h"

class CZuPath;

enum ZuPathMode : ZuUInt8 {
  ZuPathMode_StepSequence = 0,
  ZuPathMode_StepRandom = 1,
  ZuPathMode_ContinuousSequence = 2,
  ZuPathMode_ContinuousRandom = 3,
};
constexpr ZuUInt32 kZuPathModeRandomBit = 1;
constexpr ZuUInt32 kZuPathModeContinuousBit = 2;

// 16 bytes, as read from banks.
struct ZuPathVertex {
  ZuVector Vertex;
  ZuInt32 Duration;  // ms to the next vertex
};

// 8 bytes, as read from banks.
struct ZuPathListItemOffset {
  ZuUInt32 ulVerticesOffset;  // index of the first vertex
  ZuInt32 iNumVertices;
};

// One path of the play list.
struct ZuPathListItem {
  ZuPathVertex* pVertices;
  ZuInt32 iNumVertices;
  ZuReal32 fRangeX;
  ZuReal32 fRangeY;
  ZuReal32 fRangeZ;
};

// Which lists were played in the current cycle, shared between a node and the paths that continue its
// order. Reference counted; the last reference frees it.
struct ZuSharedPathState {
  bool* pbFlags;
  ZuUInt32 uNumFlags;
  ZuUInt16 m_cRef;
};

class ZuSafePathStatePtr {
 public:
  ZuSafePathStatePtr() : m_p(nullptr) {}
  ~ZuSafePathStatePtr() { Release(); }

  // A new state of n clear flags held by this pointer alone; false (pointer empty) without memory.
  bool Create(ZuUInt32 in_uNumFlags);
  // Shares the other's state (one more reference) and lets go of its own; false, unchanged, when the
  // state has all the references it can count.
  bool Share(const ZuSafePathStatePtr& in_other);
  void Release();

  ZuSharedPathState* Get() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  ZuUInt32 Size() const { return m_p ? m_p->uNumFlags : 0; }
  bool& operator[](ZuUInt32 in_i) const { return m_p->pbFlags[in_i]; }

 private:
  ZuSafePathStatePtr(const ZuSafePathStatePtr&) = delete;
  ZuSafePathStatePtr& operator=(const ZuSafePathStatePtr&) = delete;
  ZuSharedPathState* m_p;
};

struct ZuPathState {
  ZuUInt32 ulCurrentListIndex = 0;
  ZuSafePathStatePtr pbPlayed;
};

class CZu3DAutomationParams {
 public:
  // Paths are refused beyond these counts: the path keeps its indices in 16 bits.
  static constexpr ZuUInt32 kMaxItems = 0xFFFF;
  static constexpr ZuInt32 kMaxVerticesPerItem = 0xFFFF;

  CZu3DAutomationParams() {}
  virtual ~CZu3DAutomationParams() { ClearPaths(); }

  // Stores the transition time and writes it into the last vertex of every path.
  void SetTransition(ZuTimeMs in_ms);
  void UpdateTransitionTimeInVertex();
  // Hands the play list, mode, looping and state to the path manager.
  ZURESULT SetPathPlayList(CZuPath* in_pPath, ZuPathState* in_pState);
  bool PathIsDifferent(const ZuPathVertex* in_pVertices, ZuUInt32 in_uNumVertices,
                       const ZuPathListItemOffset* in_pOffsets, ZuUInt32 in_uNumItems) const;
  // Replaces the path. Null or empty input: ZU_InvalidParameter; an item whose vertices are not all in
  // the array, or that has a negative count: ZU_Fail; more than kMaxItems items or kMaxVerticesPerItem
  // vertices in an item, or a vertex that is not finite: ZU_InvalidParameter. The path is empty after
  // any failure.
  ZURESULT SetPath(const ZuPathVertex* in_pVertices, ZuUInt32 in_uNumVertices, const ZuPathListItemOffset* in_pOffsets,
                   ZuUInt32 in_uNumItems);
  // Copies another's settings and path into arrays of its own, items pointing into them.
  ZURESULT CopyFrom(const CZu3DAutomationParams& in_src);
  ZURESULT UpdatePathPoint(ZuUInt32 in_uPath, ZuUInt32 in_uVertex, const ZuVector& in_pos, ZuTimeMs in_delay);
  void ClearPaths();

  ZuUInt32 NumVertices() const { return m_ulNumVertices; }
  ZuUInt32 NumItems() const { return m_ulNumPlaylistItem; }
  const ZuPathVertex& Vertex(ZuUInt32 in_i) const { return m_pArrayVertex[in_i]; }
  ZuPathListItem& Item(ZuUInt32 in_i) const { return m_pArrayPlaylist[in_i]; }
  ZuPathListItem* Items() const { return m_pArrayPlaylist; }

  ZuUniqueID m_nodeID = 0;
  ZuVector m_Position{0.f, 0.f, 0.f};  // the automated position the 3D pans and the path move
  ZuPathMode m_ePathMode = ZuPathMode_StepSequence;
  bool m_bIsLooping = false;
  ZuTimeMs m_transitionTime = 0;

 private:
  CZu3DAutomationParams(const CZu3DAutomationParams&) = delete;
  CZu3DAutomationParams& operator=(const CZu3DAutomationParams&) = delete;

  ZuPathVertex* m_pArrayVertex = nullptr;
  ZuUInt32 m_ulNumVertices = 0;
  ZuPathListItem* m_pArrayPlaylist = nullptr;
  ZuUInt32 m_ulNumPlaylistItem = 0;
};

class CZu3DAutomationParamsEx : public CZu3DAutomationParams {
 public:
  ~CZu3DAutomationParamsEx() override { FreePathInfo(); }
  // Drops this node's share of the played flags and starts again at list 0.
  void FreePathInfo();

  ZuPathState m_PathState;
};
