/*
 * Keeps a curve's points and their per-segment coefficients in one block, with a constant point
 * added at each end so that any finite x falls inside a segment. Set builds the block from the
 * caller's points and Clone copies it through a plug-in allocator; Unset must free it through the
 * allocator that made it. The coefficients derive from the points, so a change to the points calls
 * for ComputeCoefficients.
 */
#include "ZU/SoundEngine/Common/ZuConversionTable.h"

#include <string.h>

#include "ZU/SoundEngine/Common/IZuPluginMemAlloc.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

namespace {

const ZuReal32 kLowest = -3.4028235e38f;
const ZuReal32 kHighest = 3.4028235e38f;

}  // namespace

void CZuConversionTable::Unset() {
  if (m_pArrayGraphPoints) {
    if (m_pAllocator)
      m_pAllocator->Free(m_pArrayGraphPoints);
    else
      ZU::MemoryMgr::Free(ZuMemID_Object, m_pArrayGraphPoints);
  }
  m_pArrayGraphPoints = nullptr;
  m_pAllocator = nullptr;
  m_ulArraySize = 0;
  m_eScaling = ZuCurveScaling_None;
  // Index 1 is the first of the caller's points, just after the added one.
  m_idx.store(1, std::memory_order_relaxed);
}

ZURESULT CZuConversionTable::Set(const ZuRTPCGraphPoint* in_pPoints, ZuUInt32 in_uNumPoints,
                                 ZuCurveScaling in_eScaling) {
  // Setting an identical curve keeps the block and returns ZU_PartialSuccess. The upper bound
  // keeps the + 2 from wrapping: 0xFFFFFFFD + 2 is 0xFFFFFFFF.
  if (in_eScaling == m_eScaling && in_pPoints && m_pArrayGraphPoints && in_uNumPoints <= 0xFFFFFFFDu &&
      m_ulArraySize == in_uNumPoints + 2) {
    bool same = true;
    for (ZuUInt32 i = 0; i < in_uNumPoints && same; ++i) {
      const ZuRTPCGraphPoint& a = in_pPoints[i];
      const ZuRTPCGraphPoint& b = m_pArrayGraphPoints[i + 1];
      same = a.From == b.From && a.To == b.To && a.Interp == b.Interp;
    }
    if (same) return ZU_PartialSuccess;
  }
  // Runs before the checks, so a refused or failed Set leaves an empty table and not the old
  // curve.
  Unset();
  if (!in_pPoints || in_uNumPoints == 0) return ZU_InvalidParameter;
  // The block size is computed in size_t; refuse what it cannot describe.
  if ((ZuUInt64)in_uNumPoints + 2 > (ZuUInt64)(SIZE_MAX / (sizeof(ZuRTPCGraphPoint) + sizeof(Coefficients))))
    return ZU_InsufficientMemory;
  const ZuUInt32 stored = in_uNumPoints + 2;
  void* pBlock = ZU::MemoryMgr::Malloc(ZuMemID_Object, BlockBytes(stored));
  if (!pBlock) return ZU_InsufficientMemory;
  m_pArrayGraphPoints = static_cast<ZuRTPCGraphPoint*>(pBlock);
  m_ulArraySize = stored;
  m_eScaling = in_eScaling;
  memcpy(m_pArrayGraphPoints + 1, in_pPoints, (size_t)in_uNumPoints * sizeof(ZuRTPCGraphPoint));
  // Points (0, -6) and (10, 0) are stored as (lowest, -6), (0, -6), (10, 0), (highest, 0), so x =
  // -5 falls in record 0 and gives -6.
  ZuRTPCGraphPoint& first = m_pArrayGraphPoints[0];
  first.From = kLowest;
  first.To = in_pPoints[0].To;
  first.Interp = ZuCurveInterpolation_Constant;
  ZuRTPCGraphPoint& last = m_pArrayGraphPoints[stored - 1];
  last.From = kHighest;
  last.To = in_pPoints[in_uNumPoints - 1].To;
  last.Interp = ZuCurveInterpolation_Constant;
  ComputeCoefficients();
  return ZU_Success;
}

ZURESULT CZuConversionTable::Clone(IZuPluginMemAlloc* in_pAllocator, const CZuConversionTable& in_source) {
  Unset();
  if (in_source.m_ulArraySize == 0) return ZU_Success;
  const size_t bytes = BlockBytes(in_source.m_ulArraySize);
  void* pBlock = in_pAllocator->Malloc(bytes, __FILE__, __LINE__);
  if (!pBlock) return ZU_InsufficientMemory;
  // The coefficients travel in the same copy, so nothing is recomputed.
  memcpy(pBlock, in_source.m_pArrayGraphPoints, bytes);
  m_pArrayGraphPoints = static_cast<ZuRTPCGraphPoint*>(pBlock);
  m_pAllocator = in_pAllocator;
  m_ulArraySize = in_source.m_ulArraySize;
  m_eScaling = in_source.m_eScaling;
  return ZU_Success;
}

void CZuConversionTable::Linearize() {
  if (m_eScaling == ZuCurveScaling_None) {
    m_eScaling = ZuCurveScaling_dBToLin;
  } else if (m_eScaling == ZuCurveScaling_dB) {
    // The added end points are raised too, which keeps them level with their neighbours.
    for (ZuUInt32 i = 0; i < m_ulArraySize; ++i) m_pArrayGraphPoints[i].To += 1.f;
    m_eScaling = ZuCurveScaling_None;
    if (m_ulArraySize) ComputeCoefficients();
  }
}

void CZuConversionTable::ComputeCoefficients() {
  Coefficients* pCoefs = CoefArray();
  for (ZuUInt32 k = 0; k + 1 < m_ulArraySize; ++k) {
    const ZuRTPCGraphPoint& p0 = m_pArrayGraphPoints[k];
    const ZuRTPCGraphPoint& p1 = m_pArrayGraphPoints[k + 1];
    const ZuReal32 dx = p1.From - p0.From;
    const ZuReal32 dy = p1.To - p0.To;
    Coefficients& c = pCoefs[k];
    // Constant reads neither.
    c.fDivisor = p0.Interp == ZuCurveInterpolation_Constant ? 0.f : 1.f / dx;
    c.fHeight = dy;
  }
  // The last record is never used.
  pCoefs[m_ulArraySize - 1].fDivisor = 0.f;
  pCoefs[m_ulArraySize - 1].fHeight = 0.f;
}

// Expects x to lie below record k - 1. For k = 5 it tries records 3 and 2, then searches 0 and 1.
ZuUInt32 CZuConversionTable::SearchBelow(ZuReal32 x, ZuUInt32 k) const {
  const ZuRTPCGraphPoint* pts = m_pArrayGraphPoints;
  if (k < 3) return 0;
  if (pts[k - 3].From <= x) return pts[k - 2].From <= x ? k - 2 : k - 3;
  return Search(x, 0, k - 3);
}

// Expects record k + 2 to start at or below x. With n = 12 and k = 3 it settles on 5 or 6 if x is
// below record 7, and otherwise searches 7 to 11.
ZuUInt32 CZuConversionTable::SearchAbove(ZuReal32 x, ZuUInt32 k) const {
  const ZuRTPCGraphPoint* pts = m_pArrayGraphPoints;
  const ZuUInt32 n = m_ulArraySize;
  if (k + 4 >= n || x < pts[k + 4].From) return k + 3 < n && pts[k + 3].From <= x ? k + 3 : k + 2;
  return Search(x, k + 4, n - k - 4);
}

// Finds the last record in the range that starts at or below x; the first must already do so. With
// starts 0, 10, 20, 30, 40 and x = 25, lo moves to 2, both later probes of 30 fail, and 2 is
// returned.
ZuUInt32 CZuConversionTable::Search(ZuReal32 x, ZuUInt32 lo, ZuUInt32 len) const {
  const ZuRTPCGraphPoint* pts = m_pArrayGraphPoints;
  while (len > 1) {
    const ZuUInt32 half = len / 2;
    if (pts[lo + half].From <= x) lo += half;
    len -= half;
  }
  return lo;
}
