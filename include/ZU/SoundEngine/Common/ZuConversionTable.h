// The engine's curve: authored points joined by segments of ten shapes, then an output scaling.
// Evaluation searches from the segment used last time and costs a few multiplications; each
// segment's reciprocal width is computed when the curve is stored.
#pragma once

#include <string.h>

#include <atomic>

#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuInterpolation.h"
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
typedef ZuGraphPointBase<ZuInt32> ZuRTPCGraphPointInteger;
typedef ZuGraphPointBase<ZuInt32> ZuRTPCGraphPointInteger;

enum ZuCurveScaling : ZuUInt8 {
  ZuCurveScaling_None = 0,
  ZuCurveScaling_dB = 2,
  ZuCurveScaling_Log = 3,
  ZuCurveScaling_dBToLin = 4,
  ZuCurveScaling_MaxNum = 8,
};

class CZuConversionTable {
 public:
  // fDivisor is 1 / (x1 - x0) of the segment; fHeight y1 - y0.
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
  ZuGSValue Convert(ZuGSValue in_x) { return ConvertInline(in_x); }
  // Convert, inlined where a loop evaluates several curves per item.
  __attribute__((always_inline)) ZuReal32 ConvertInline(ZuReal32 in_x) {
    ZuGSValue in;
    in.f = in_x;
    return ConvertInline(in).f;
  }
  __attribute__((always_inline)) ZuGSValue ConvertInline(ZuGSValue in_x) {
    ZuGSValue out;
    out.u = 0;
    if (m_ulArraySize == 0) return out;
    const ZuUInt32 hint = m_idx.load(std::memory_order_relaxed);
    ZuUInt32 idx = hint;
    ConvertInternal(in_x.f, idx, out);
    // Stored only when it moved: no store for the next call's load to wait for.
    if (idx != hint) m_idx.store(idx, std::memory_order_relaxed);
    return out;
  }
  // The curve must not be empty. io_index is any segment index; it becomes the segment used.
  void ConvertInternal(ZuReal32 in_x, ZuUInt32& io_index, ZuGSValue& out_valueConverted) const;
  ZuReal32 ApplyCurveScaling(ZuReal32 in_value) const { return ApplyScaling(m_eScaling, in_value); }
  // Inline: every evaluation of a volume curve ends here.
  __attribute__((always_inline)) static ZuReal32 ApplyScaling(ZuCurveScaling in_eScaling, ZuReal32 in_value) {
    switch (in_eScaling) {
      case ZuCurveScaling_dB: {
        const ZuReal32 c = in_value < -1.f ? -1.f : (in_value > 1.f ? 1.f : in_value);
        const ZuReal32 s = in_value < 0.f ? 1.f : -1.f;
        return 20.f * s * Log10Bits(1.f - (c < 0.f ? -c : c));
      }
      // Branch-free: the exact 0 and 1 of the two special inputs are selected after the fact.
      case ZuCurveScaling_Log: {
        const ZuReal32 r = Pow2Bits(in_value * 27866352.f + 1065353216.f);
        return in_value == 0.f ? 1.f : (in_value < -37.f ? 0.f : r);
      }
      case ZuCurveScaling_dBToLin: {
        const ZuReal32 r = Pow2Bits(in_value * 1393317.62f + 1065353216.f);
        return in_value == 0.f ? 1.f : (in_value * 0.05f < -37.f ? 0.f : r);
      }
      default:
        return in_value;
    }
  }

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
  // The last point in [in_lo, in_lo + in_len) whose From is at most x (in_lo when none is).
  ZuUInt32 Search(ZuReal32 in_x, ZuUInt32 in_lo, ZuUInt32 in_len) const;
  // The segment when the hint and its neighbours failed: x is below point in_k - 1's From, or at
  // least point in_k + 2's. A value that jumped a few segments is found before the binary search,
  // which covers only the side of the hint that is left.
  ZuUInt32 SearchBelow(ZuReal32 in_x, ZuUInt32 in_k) const;
  ZuUInt32 SearchAbove(ZuReal32 in_x, ZuUInt32 in_k) const;

  static ZuUInt32 Bits(ZuReal32 in_f) {
    ZuUInt32 u;
    memcpy(&u, &in_f, sizeof(u));
    return u;
  }
  static ZuReal32 FromBits(ZuUInt32 in_u) {
    ZuReal32 f;
    memcpy(&f, &in_u, sizeof(f));
    return f;
  }
  // About 2^(z / 2^23 - 127): the mantissa bits through a quadratic, times the exponent bits. z is
  // first kept within [0, the largest pattern of a finite f32 below 2^31] (NaN gives 0), so the
  // conversion is defined and the result finite.
  __attribute__((always_inline)) static ZuReal32 Pow2Bits(ZuReal32 in_z) {
    ZuReal32 z = in_z > 0.f ? in_z : 0.f;
    z = z < 2139094912.f ? z : 2139094912.f;
    const ZuUInt32 u = (ZuUInt32)(ZuInt32)z;
    const ZuReal32 m = FromBits((u & 0x007FFFFFu) | 0x3F800000u);
    const ZuReal32 e = FromBits(u & 0xFF800000u);
    return ((0.325189769f * m + 0.0208057724f) * m + 0.653043449f) * e;
  }
  // About log10(y) for y in [0, 1].
  static ZuReal32 Log10Bits(ZuReal32 in_y) {
    const ZuUInt32 u = Bits(in_y);
    const ZuReal32 E = (ZuReal32)((u >> 23) & 0xFF);
    const ZuReal32 m = FromBits((u & 0x007FFFFFu) | 0x3F800000u);
    const ZuReal32 mp1 = m + 1.f;
    return 0.30103001f * E - 38.2308121f + 1.15811861f * (m * m * m - 1.f) / (mp1 * mp1 * mp1);
  }
};

// Inline: evaluation runs for every voice and game-parameter change.
__attribute__((always_inline)) inline void CZuConversionTable::ConvertInternal(ZuReal32 x, ZuUInt32& io_index, ZuGSValue& out_valueConverted) const {
  const ZuRTPCGraphPoint* pts = m_pArrayGraphPoints;
  const ZuUInt32 n = m_ulArraySize;
  ZuUInt32 k = io_index < n ? io_index : n - 1;
  // The segment is the last point whose From is at most x. Inputs move slowly, so the hint or its
  // neighbour usually holds; otherwise a binary search (point 0's From is the lowest f32, so below
  // every x but -inf, which takes segment 0 as well).
  if (x < pts[k].From) {
    if (k > 0 && pts[k - 1].From <= x)
      --k;
    else
      k = SearchBelow(x, k);
  } else if (k + 1 < n && pts[k + 1].From <= x) {
    if (k + 2 >= n || x < pts[k + 2].From)
      ++k;
    else
      k = SearchAbove(x, k);
  }
  io_index = k;

  const ZuRTPCGraphPoint& p0 = pts[k];
  // Constant is the only shape that reads no next point: the last sentinel is Constant, so a
  // segment at the last stored point never reads past the block.
  if (p0.Interp == ZuCurveInterpolation_Constant) {
    if (m_eScaling == ZuCurveScaling_None)
      out_valueConverted.u = Bits(p0.To);  // switch IDs travel as raw bits
    else
      out_valueConverted.f = ApplyScaling(m_eScaling, p0.To);
    return;
  }
  // t runs over [0, 1] within the segment.
  const ZuReal32 t = CoefArray()[k].fDivisor * (x - p0.From);
  const ZuReal32 v = ZuInterpolation::InterpolateNoCheck(t, p0.To, pts[k + 1].To, p0.Interp);
  out_valueConverted.f = m_eScaling == ZuCurveScaling_None ? v : ApplyScaling(m_eScaling, v);
}
