#include "ZU/SoundEngine/Common/Zu3DAutomationParams.h"

#include <string.h>

bool CZu3DAutomationParams::PathIsDifferent(const ZuPathVertex* in_pVertices, ZuUInt32 in_uNumVertices,
                                            const ZuPathListItem* in_pItems, ZuUInt32 in_uNumItems) const {
  if (in_uNumVertices != m_vertices.Length() || in_uNumItems != m_items.Length()) return true;
  for (ZuUInt32 i = 0; i < in_uNumVertices; ++i)
    if (memcmp(&in_pVertices[i], &m_vertices[i], sizeof(ZuPathVertex)) != 0) return true;
  for (ZuUInt32 i = 0; i < in_uNumItems; ++i)
    if (in_pItems[i].ulVerticesOffset != m_items[i].ulVerticesOffset ||
        in_pItems[i].iNumVertices != m_items[i].iNumVertices)
      return true;
  return false;
}

ZURESULT CZu3DAutomationParams::SetPath(const ZuPathVertex* in_pVertices, ZuUInt32 in_uNumVertices,
                                        const ZuPathListItem* in_pItems, ZuUInt32 in_uNumItems) {
  decltype(m_vertices) vertices;
  decltype(m_items) items;
  if (!vertices.Resize(in_uNumVertices) || !items.Resize(in_uNumItems)) return ZU_InsufficientMemory;
  for (ZuUInt32 i = 0; i < in_uNumVertices; ++i) vertices[i] = in_pVertices[i];
  for (ZuUInt32 i = 0; i < in_uNumItems; ++i) items[i] = in_pItems[i];
  m_vertices.Transfer(vertices);
  m_items.Transfer(items);
  return ZU_Success;
}

void CZu3DAutomationParams::FreePathInfo() {
  m_vertices.Term();
  m_items.Term();
}
