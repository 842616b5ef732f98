#include "ZU/SoundEngine/Common/ZuConversionTable.h"

#include <string.h>

#include "ZU/SoundEngine/Common/IZuPluginMemAlloc.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

namespace {

const ZuReal32 kLowest = -3.4028235e38f;
const ZuReal32 kHighest = 3.4028235e38f;
const ZuReal32 kHalfPi = 1.57079637f;
const ZuReal32 kPi = 3.14159274f;

inline ZuUInt32 Bits(ZuReal32 in_f) {
  ZuUInt32 u;
  memcpy(&u, &in_f, sizeof(u));
  return u;
}
inline ZuReal32 FromBits(ZuUInt32 in_u) {
  ZuReal32 f;
  memcpy(&f, &in_u, sizeof(f));
  return f;
}

// About 2^(z / 2^23 - 127): the mantissa bits through a quadratic, times the exponent bits.
inline ZuReal32 Pow2Bits(ZuReal32 in_z) {
  // Beyond the largest finite pattern the conversion would be undefined; stay finite instead.
  ZuUInt32 u;
  if (!(in_z > 0.f))
    u = 0;
  else if (in_z >= 2139095039.f)
    u = 0x7F7FFFFFu;
  else
    u = (ZuUInt32)in_z;
  const ZuReal32 m = FromBits((u & 0x007FFFFFu) | 0x3F800000u);
  const ZuReal32 e = FromBits(u & 0xFF800000u);
  return ((0.325189769f * m + 0.0208057724f) * m + 0.653043449f) * e;
}

// About log10(y) for y in [0, 1].
inline ZuReal32 Log10Bits(ZuReal32 in_y) {
  const ZuUInt32 u = Bits(in_y);
  const ZuReal32 E = (ZuReal32)((u >> 23) & 0xFF);
  const ZuReal32 m = FromBits((u & 0x007FFFFFu) | 0x3F800000u);
  const ZuReal32 mp1 = m + 1.f;
  return 0.30103001f * E - 38.2308121f + 1.15811861f * (m * m * m - 1.f) / (mp1 * mp1 * mp1);
}

}  // namespace

ZuReal32 CZuConversionTable::ApplyScaling(ZuCurveScaling in_eScaling, ZuReal32 v) {
  switch (in_eScaling) {
    case ZuCurveScaling_dB: {
      ZuReal32 c = v < -1.f ? -1.f : (v > 1.f ? 1.f : v);
      const ZuReal32 s = v < 0.f ? 1.f : -1.f;
      const ZuReal32 y = 1.f - (c < 0.f ? -c : c);
      return 20.f * s * Log10Bits(y);
    }
    case ZuCurveScaling_Log:
      if (v < -37.f) return 0.f;
      if (v == 0.f) return 1.f;
      return Pow2Bits(v * 27866352.f + 1065353216.f);
    case ZuCurveScaling_dBToLin: {
      const ZuReal32 w = v * 0.05f;
      if (w < -37.f) return 0.f;
      if (w == 0.f) return 1.f;
      return Pow2Bits(v * 1393317.62f + 1065353216.f);
    }
    default:
      return v;
  }
}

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
  m_idx.store(1, std::memory_order_relaxed);
}

ZURESULT CZuConversionTable::Set(const ZuRTPCGraphPoint* in_pPoints, ZuUInt32 in_uNumPoints,
                                 ZuCurveScaling in_eScaling) {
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
    c.fDivisor = 1.f / dx;
    c.fHeight = dy;
    switch (p0.Interp) {
      case ZuCurveInterpolation_Sine:
      case ZuCurveInterpolation_SineRecip:
        c.fDivisor = kHalfPi / dx;
        break;
      case ZuCurveInterpolation_Log1:
        c.fHeight = -0.5f * dy;
        break;
      case ZuCurveInterpolation_InvSCurve:
      case ZuCurveInterpolation_SCurve:
        c.fDivisor = kPi / dx;
        break;
      case ZuCurveInterpolation_Linear:
        c.fDivisor = dy / dx;
        break;
      case ZuCurveInterpolation_Exp1:
        c.fHeight = 0.5f * dy;
        break;
      case ZuCurveInterpolation_Constant:
        c.fDivisor = 0.f;
        break;
      default:
        break;
    }
  }
  // The last record is never used.
  pCoefs[m_ulArraySize - 1].fDivisor = 0.f;
  pCoefs[m_ulArraySize - 1].fHeight = 0.f;
}

void CZuConversionTable::ConvertInternal(ZuReal32 x, ZuUInt32& io_index, ZuGSValue& out_valueConverted) const {
  const ZuRTPCGraphPoint* pts = m_pArrayGraphPoints;
  const ZuUInt32 n = m_ulArraySize;
  ZuUInt32 k = io_index < n ? io_index : n - 1;
  if (x < pts[k].From) {
    // Point 0's From is the lowest f32, so the walk ends there untested.
    while (k > 0 && !(pts[k].From <= x)) --k;
  } else {
    while (k + 1 < n && pts[k + 1].From <= x) ++k;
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
  const ZuRTPCGraphPoint& p1 = pts[k + 1];
  const Coefficients& c = CoefArray()[k];
  const ZuReal32 H = c.fHeight;
  const ZuReal32 t = c.fDivisor * (x - p0.From);
  const ZuReal32 y0 = p0.To;
  ZuReal32 v;
  switch (p0.Interp) {
    case ZuCurveInterpolation_Linear:
      v = y0 + t;
      break;
    case ZuCurveInterpolation_Log3: {
      const ZuReal32 a = 1.f - t;
      v = p1.To - H * (a * a * a);
      break;
    }
    case ZuCurveInterpolation_Sine: {
      const ZuReal32 u = 1.27323949f * t - 0.405284703f * (t * t);
      v = y0 + H * u * (0.224999994f * u + 0.774999976f);
      break;
    }
    case ZuCurveInterpolation_Log1:
      v = y0 + H * t * (t - 3.f);
      break;
    case ZuCurveInterpolation_InvSCurve:
      if (t > kHalfPi) {
        const ZuReal32 e = kPi - t;
        const ZuReal32 e2 = e * e;
        v = y0 + H * (1.f + e * (((9.18182704e-05f * e2 - 0.00415316271f) * e2 + 0.0833241418f) * e2 - 0.499998301f));
      } else {
        const ZuReal32 t2 = t * t;
        v = y0 + H * t * (((-9.18182704e-05f * t2 + 0.00415316271f) * t2 - 0.0833241418f) * t2 + 0.499998301f);
      }
      break;
    case ZuCurveInterpolation_SCurve: {
      const ZuReal32 t2 = t * t;
      ZuReal32 s = ((0.000484833989f * t2 - 0.0196138397f) * t2 + 0.247674793f) * t2 + 0.000696702162f;
      if (s > 1.f) s = 1.f;
      v = y0 + H * s;
      break;
    }
    case ZuCurveInterpolation_Exp1:
      v = y0 + H * t * (t + 1.f);
      break;
    case ZuCurveInterpolation_SineRecip: {
      const ZuReal32 t2 = t * t;
      v = p1.To + H * (((0.00127120945f * t2 - 0.0414877497f) * t2 + 0.499912441f) * t2 - 0.999993324f);
      break;
    }
    case ZuCurveInterpolation_Exp3:
      v = y0 + H * (t * t * t);
      break;
    default:
      v = 0.f;
      break;
  }
  out_valueConverted.f = ApplyScaling(m_eScaling, v);
}
