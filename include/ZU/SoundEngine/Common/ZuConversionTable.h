// The engine's curve: authored points joined by segments of ten shapes, then an output scaling.
// Evaluation searches from the segment used last time and costs a few multiplications; the
// per-segment constants are computed when the curve is stored.
#pragma once

#include <atomic>

#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class IZuPluginMemAlloc;

// The 32-bit value word of a game sync: an f32 for parameters, a switch state's ID for switches.
union ZuGSValue {
  ZuReal32 f;
  ZuUInt32 u;
};

// 12 bytes, also the bank layout of a point. For switch curves To holds a u32 switch ID.
template <class T>
struct ZuGraphPointBase {
  ZuReal32 From;
  T To;
  ZuUInt32 Interp;  // ZuCurveInterpolation of the segment that starts here
};
typedef ZuGraphPointBase<ZuReal32> ZuRTPCGraphPoint;

enum ZuCurveScaling : ZuUInt8 {
  ZuCurveScaling_None = 0,
  ZuCurveScaling_dB = 2,
  ZuCurveScaling_Log = 3,
  ZuCurveScaling_dBToLin = 4,
  ZuCurveScaling_MaxNum = 8,
};

class CZuConversionTable {
 public:
  struct Coefficients {
    ZuReal32 fDivisor;
    ZuReal32 fHeight;
  };

  CZuConversionTable() : m_pArrayGraphPoints(nullptr), m_pAllocator(nullptr), m_ulArraySize(0),
                         m_eScaling(ZuCurveScaling_None), m_idx(1) {}
  ~CZuConversionTable() { Unset(); }

  // ZU_PartialSuccess when the same curve is stored already (nothing changes); ZU_InvalidParameter
  // for no points (the curve is then empty); ZU_InsufficientMemory.
  ZURESULT Set(const ZuRTPCGraphPoint* in_pPoints, ZuUInt32 in_uNumPoints, ZuCurveScaling in_eScaling);
  void Unset();
  // A copy whose block comes from the plug-in allocator (kept to free it). An empty source gives an
  // empty copy.
  ZURESULT Clone(IZuPluginMemAlloc* in_pAllocator, const CZuConversionTable& in_source);

  // Turns a volume curve authored in decibels into one that yields linear gain.
  void Linearize();

  // 0 for an empty curve. The remembered segment is a hint that concurrent callers may overwrite.
  ZuReal32 Convert(ZuReal32 in_x) {
    ZuGSValue in;
    in.f = in_x;
    return Convert(in).f;
  }
  ZuGSValue Convert(ZuGSValue in_x) {
    ZuGSValue out;
    out.u = 0;
    if (m_ulArraySize == 0) return out;
    ZuUInt32 idx = m_idx.load(std::memory_order_relaxed);
    ConvertInternal(in_x.f, idx, out);
    m_idx.store(idx, std::memory_order_relaxed);
    return out;
  }
  // The curve must not be empty. io_index is any segment index; it becomes the segment used.
  void ConvertInternal(ZuReal32 in_x, ZuUInt32& io_index, ZuGSValue& out_valueConverted) const;
  ZuReal32 ApplyCurveScaling(ZuReal32 in_value) const { return ApplyScaling(m_eScaling, in_value); }
  static ZuReal32 ApplyScaling(ZuCurveScaling in_eScaling, ZuReal32 in_value);

  // Stored points: authored points plus the two sentinels; 0 when empty.
  ZuUInt32 Size() const { return m_ulArraySize; }
  ZuUInt32 AuthoredSize() const { return m_ulArraySize ? m_ulArraySize - 2 : 0; }
  // Authored point i.
  const ZuRTPCGraphPoint& Point(ZuUInt32 in_i) const { return m_pArrayGraphPoints[in_i + 1]; }
  const ZuRTPCGraphPoint& StoredPoint(ZuUInt32 in_i) const { return m_pArrayGraphPoints[in_i]; }
  const Coefficients& Coefs(ZuUInt32 in_i) const { return CoefArray()[in_i]; }
  ZuCurveScaling Scaling() const { return m_eScaling; }
  ZuUInt32 LastIndex() const { return m_idx.load(std::memory_order_relaxed); }
  bool IsEmpty() const { return m_ulArraySize == 0; }

  // Points, then as many coefficient records, in one block.
  ZuRTPCGraphPoint* m_pArrayGraphPoints;
  IZuPluginMemAlloc* m_pAllocator;  // null: the memory manager's object category
  ZuUInt32 m_ulArraySize;
  ZuCurveScaling m_eScaling;
  std::atomic<ZuUInt32> m_idx;

 private:
  CZuConversionTable(const CZuConversionTable&) = delete;
  CZuConversionTable& operator=(const CZuConversionTable&) = delete;

  Coefficients* CoefArray() const {
    return reinterpret_cast<Coefficients*>(m_pArrayGraphPoints + m_ulArraySize);
  }
  static size_t BlockBytes(ZuUInt32 in_uStored) {
    return (size_t)in_uStored * (sizeof(ZuRTPCGraphPoint) + sizeof(Coefficients));
  }
  void ComputeCoefficients();
};
