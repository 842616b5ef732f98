// A biquad section that produces four outputs per step: its coefficients are expanded once into what
// each of the step's inputs and of the carried state adds to each of the four outputs, so a step has
// no dependency between its lanes.
#pragma once

#include "ZU/SoundEngine/Common/ZuBiquad.h"
#include "ZU/SoundEngine/Common/ZuSimd.h"

namespace DSP {
namespace SIMD {

struct BiquadMonoCoefs {
  // Row r is the contribution to outputs n .. n+3 of: x[n], x[n+1], x[n+2], x[n+3], x[n-1], x[n-2],
  // y[n-1], y[n-2] (rows 0 to 7).
  ZuReal32 k[8][4];

  // Expanded in double precision from the section's difference equation.
  void Set(const ZU::ZuBiquadCoefficients& in_c) {
    for (int r = 0; r < 8; ++r) {
      double x[6] = {0, 0, 0, 0, 0, 0};  // x[n-2], x[n-1], x[n] .. x[n+3]
      double y[6] = {0, 0, 0, 0, 0, 0};  // y[n-2], y[n-1], y[n] .. y[n+3]
      if (r < 4) x[2 + r] = 1.0;
      else if (r == 4) x[1] = 1.0;
      else if (r == 5) x[0] = 1.0;
      else if (r == 6) y[1] = 1.0;
      else y[0] = 1.0;
      for (int i = 2; i < 6; ++i) {
        y[i] = in_c.fB0 * x[i] + in_c.fB1 * x[i - 1] + in_c.fB2 * x[i - 2] - in_c.fA1 * y[i - 1] -
               in_c.fA2 * y[i - 2];
        k[r][i - 2] = (ZuReal32)y[i];
      }
    }
  }
};

class BiquadFilter {
 public:
  BiquadFilter() : m_coefs(), m_mem() {}

  void SetCoefs(const ZU::ZuBiquadCoefficients& in_c) { m_coefs.Set(in_c); }
  void Reset() { m_mem = ZU::ZuBiquadMemories{}; }
  const ZU::ZuBiquadMemories& Memories() const { return m_mem; }

  // in_uFrames is a multiple of 4; in place is allowed.
  void Process(const ZuReal32* in_pIn, ZuReal32* out_pOut, ZuUInt32 in_uFrames) {
    using namespace ZuSimd;
    const V4F32 c0 = Load(m_coefs.k[0]), c1 = Load(m_coefs.k[1]), c2 = Load(m_coefs.k[2]),
                c3 = Load(m_coefs.k[3]), cx1 = Load(m_coefs.k[4]), cx2 = Load(m_coefs.k[5]),
                cy1 = Load(m_coefs.k[6]), cy2 = Load(m_coefs.k[7]);
    ZuReal32 x1 = m_mem.fX1, x2 = m_mem.fX2, y1 = m_mem.fY1, y2 = m_mem.fY2;
    for (ZuUInt32 i = 0; i < in_uFrames; i += 4) {
      const ZuReal32 a = in_pIn[i], b = in_pIn[i + 1], c = in_pIn[i + 2], d = in_pIn[i + 3];
      V4F32 y = Mul(c0, Set(a));
      y = Add(y, Mul(c1, Set(b)));
      y = Add(y, Mul(c2, Set(c)));
      y = Add(y, Mul(c3, Set(d)));
      y = Add(y, Mul(cx1, Set(x1)));
      y = Add(y, Mul(cx2, Set(x2)));
      y = Add(y, Mul(cy1, Set(y1)));
      y = Add(y, Mul(cy2, Set(y2)));
      Store(out_pOut + i, y);
      x1 = d;
      x2 = c;
      y1 = Lane(y, 3);
      y2 = Lane(y, 2);
    }
    m_mem.fX1 = x1;
    m_mem.fX2 = x2;
    m_mem.fY1 = y1;
    m_mem.fY2 = y2;
  }

 private:
  BiquadMonoCoefs m_coefs;
  ZU::ZuBiquadMemories m_mem;
};

}  // namespace SIMD
}  // namespace DSP
