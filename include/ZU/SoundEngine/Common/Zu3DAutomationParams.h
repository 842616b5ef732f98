// Seam: a node's 3D automation settings, stored only: path mode, transition time, looping, the path's
// vertices and play-list items. Holds the place of the automation parameters and the paths they
// feed; nothing moves along a path yet.
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuVector.h"

enum ZuPathMode : ZuUInt8 {
  ZuPathMode_StepSequence = 0,
  ZuPathMode_StepRandom = 1,
  ZuPathMode_ContinuousSequence = 2,
  ZuPathMode_ContinuousRandom = 3,
};

struct ZuPathVertex {
  ZuVector Vertex;
  ZuInt32 Duration;  // ms
};

struct ZuPathListItem {
  ZuUInt32 ulVerticesOffset;  // index of the first vertex
  ZuInt32 iNumVertices;
  ZuReal32 fRangeX;
  ZuReal32 fRangeY;
  ZuReal32 fRangeZ;
};

class CZu3DAutomationParams {
 public:
  CZu3DAutomationParams()
      : m_nodeID(0), m_ePathMode(ZuPathMode_StepSequence), m_bIsLooping(false), m_transitionTime(0) {}
  virtual ~CZu3DAutomationParams() { FreePathInfo(); }

  void SetTransition(ZuTimeMs in_ms) { m_transitionTime = in_ms; }
  bool PathIsDifferent(const ZuPathVertex* in_pVertices, ZuUInt32 in_uNumVertices, const ZuPathListItem* in_pItems,
                       ZuUInt32 in_uNumItems) const;
  // Copies the path; ZU_InsufficientMemory keeps the previous one.
  ZURESULT SetPath(const ZuPathVertex* in_pVertices, ZuUInt32 in_uNumVertices, const ZuPathListItem* in_pItems,
                   ZuUInt32 in_uNumItems);
  void FreePathInfo();

  ZuUInt32 NumVertices() const { return m_vertices.Length(); }
  ZuUInt32 NumItems() const { return m_items.Length(); }
  const ZuPathVertex& Vertex(ZuUInt32 in_i) const { return m_vertices[in_i]; }
  ZuPathListItem& Item(ZuUInt32 in_i) const { return m_items[in_i]; }

  ZuUniqueID m_nodeID;
  ZuVector m_Position{0.f, 0.f, 0.f};  // the automated position the 3D pans move
  ZuPathMode m_ePathMode;
  bool m_bIsLooping;
  ZuTimeMs m_transitionTime;

 private:
  ZuArray<ZuPathVertex, const ZuPathVertex&, ZuArrayAllocatorNoAlign<ZuMemID_Structure>> m_vertices;
  ZuArray<ZuPathListItem, const ZuPathListItem&, ZuArrayAllocatorNoAlign<ZuMemID_Structure>> m_items;
};

class CZu3DAutomationParamsEx : public CZu3DAutomationParams {};
