// A rows x cols bit matrix: which bus job waits for which. Cell (x, y) set means job x waits for job y.
#pragma once

#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuAdjacencyMatrix {
 public:
  // Visits the set cells in increasing bit order (row by row).
  struct Iterator {
    ZuUInt32 x;
    ZuUInt32 y;
    ZuUInt32 uRows;
    ZuUInt32 uCols;
    ZuUInt32 uWord;  // current word; the word count at the end
    ZuUInt32 uBits;  // bits of the current word not visited yet
    const ZuUInt32* pData;

    Iterator& operator++();
    bool operator==(const Iterator& in_other) const { return uWord == in_other.uWord && uBits == in_other.uBits; }
    bool operator!=(const Iterator& in_other) const { return !(*this == in_other); }

    // Moves to the lowest bit left, or to the end.
    void Settle();
  };

  CZuAdjacencyMatrix() : m_uRows(0), m_uCols(0), pData(nullptr), m_uWords(0) {}
  ~CZuAdjacencyMatrix() { Term(); }

  // A zeroed matrix (ZuMemID_Processing). ZU_InvalidParameter for a zero dimension or one too large to
  // address; ZU_InsufficientMemory without memory. A matrix already held is freed first.
  ZURESULT Init(ZuUInt32 in_uRows, ZuUInt32 in_uCols);
  // As Init; a failed allocation leaves an empty 0 x 0 matrix.
  ZURESULT Resize(ZuUInt32 in_uRows, ZuUInt32 in_uCols);
  void Term();
  // Every cell to 0.
  void Clear();

  // Cells outside the matrix read 0 and are not written.
  bool Get(ZuUInt32 in_x, ZuUInt32 in_y) const {
    if (in_x >= m_uRows || in_y >= m_uCols) return false;
    const ZuUInt32 bit = in_x * m_uCols + in_y;
    return ((pData[bit / 32] >> (bit % 32)) & 1u) != 0;
  }
  void Set(ZuUInt32 in_x, ZuUInt32 in_y) {
    if (in_x >= m_uRows || in_y >= m_uCols) return;
    const ZuUInt32 bit = in_x * m_uCols + in_y;
    pData[bit / 32] |= 1u << (bit % 32);
  }

  Iterator Begin() const;
  Iterator End() const;

  ZuUInt32 Rows() const { return m_uRows; }
  ZuUInt32 Cols() const { return m_uCols; }
  // Bytes held: (rows x cols + 31) / 8, rounded down to whole words.
  ZuUInt32 SizeInBytes() const { return m_uWords * 4; }
  static ZuUInt32 BytesFor(ZuUInt32 in_uRows, ZuUInt32 in_uCols);

  ZuUInt32 m_uRows;
  ZuUInt32 m_uCols;
  ZuUInt32* pData;

 private:
  ZuUInt32 m_uWords;

  CZuAdjacencyMatrix(const CZuAdjacencyMatrix&) = delete;
  CZuAdjacencyMatrix& operator=(const CZuAdjacencyMatrix&) = delete;
};
