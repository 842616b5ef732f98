/*
 * Stores the matrix as packed 32-bit words and walks its set cells. Cell (x, y) is bit x * cols +
 * y, and the iterator turns each bit back into a cell. Init replaces the storage, which Term
 * frees.
 */
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuAdjacencyMatrix.h"

#include <string.h>

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

namespace {
// Cell indices are 32-bit: the last cell and the rounding must fit.
const ZuUInt64 kMaxCells = 0xFFFFFFFFull - 31;
}  // namespace

// Whole words, rounded up from the cells: 9 cells take 4 bytes, 33 take 8.
ZuUInt32 CZuAdjacencyMatrix::BytesFor(ZuUInt32 in_uRows, ZuUInt32 in_uCols) {
  const ZuUInt64 cells = (ZuUInt64)in_uRows * in_uCols;
  return (ZuUInt32)(((cells + 31) / 8) & ~(ZuUInt64)3);
}

ZURESULT CZuAdjacencyMatrix::Init(ZuUInt32 in_uRows, ZuUInt32 in_uCols) {
  // Checked before Term, so bad dimensions leave the held matrix untouched.
  if (in_uRows == 0 || in_uCols == 0 || (ZuUInt64)in_uRows * in_uCols > kMaxCells) return ZU_InvalidParameter;
  Term();
  const ZuUInt32 uBytes = BytesFor(in_uRows, in_uCols);
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Processing, uBytes);
  if (!p) return ZU_InsufficientMemory;
  memset(p, 0, uBytes);
  pData = static_cast<ZuUInt32*>(p);
  m_uWords = uBytes / 4;
  m_uRows = in_uRows;
  m_uCols = in_uCols;
  return ZU_Success;
}

ZURESULT CZuAdjacencyMatrix::Resize(ZuUInt32 in_uRows, ZuUInt32 in_uCols) { return Init(in_uRows, in_uCols); }

void CZuAdjacencyMatrix::Term() {
  if (pData) ZU::MemoryMgr::Free(ZuMemID_Processing, pData);
  pData = nullptr;
  m_uWords = 0;
  m_uRows = 0;
  m_uCols = 0;
}

void CZuAdjacencyMatrix::Clear() {
  if (pData) memset(pData, 0, (size_t)m_uWords * 4);
}

void CZuAdjacencyMatrix::Iterator::Settle() {
  const ZuUInt32 uWords = uCols ? (ZuUInt32)(((ZuUInt64)uRows * uCols + 31) / 32) : 0;
  while (uBits == 0 && ++uWord < uWords) uBits = pData[uWord];
  if (uBits == 0) {
    // Matches End(), also for an empty matrix, where the loop has already stepped to 1.
    uWord = uWords;
    x = uRows;
    y = uCols;
    return;
  }
  // The word is nonzero here, as ctz requires. With 5 columns, bit 7 is cell (1, 2).
  const ZuUInt32 bit = uWord * 32 + (ZuUInt32)__builtin_ctz(uBits);
  x = bit / uCols;
  y = bit % uCols;
}

CZuAdjacencyMatrix::Iterator& CZuAdjacencyMatrix::Iterator::operator++() {
  if (uBits) {
    uBits &= uBits - 1;
    Settle();
  }
  return *this;
}

CZuAdjacencyMatrix::Iterator CZuAdjacencyMatrix::Begin() const {
  Iterator it{0, 0, m_uRows, m_uCols, 0, 0, pData};
  if (m_uWords) it.uBits = pData[0];
  it.Settle();
  return it;
}

CZuAdjacencyMatrix::Iterator CZuAdjacencyMatrix::End() const {
  return Iterator{m_uRows, m_uCols, m_uRows, m_uCols, m_uWords, 0, pData};
}
