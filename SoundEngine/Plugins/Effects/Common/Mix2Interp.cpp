#include "SoundEngine/Plugins/Effects/Common/Mix2Interp.h"

#include "SoundEngine/Plugins/Effects/Common/Mix3Interp.h"
#include "ZU/SoundEngine/Common/ZuSimd.h"

namespace DSP {

namespace {

// out[i] = sum over k of in[k][i] (prev[k] + i (curr[k] - prev[k]) / n). Each lane computes its own
// gain, so the vector and single-frame steps give the same values; equal gains give prev exactly.
template <int K>
void MixRamped(const float* const* in_ppIn, float* out_p, const float* in_pPrev, const float* in_pCurr,
               ZuUInt32 in_uFrames) {
  if (in_uFrames == 0) return;
  float d[K];
  ZuV4F32 vPrev[K], vD[K];
  for (int k = 0; k < K; ++k) {
    d[k] = MixRampStep(in_pPrev[k], in_pCurr[k], in_uFrames);
    vPrev[k] = ZuSimd::Set(in_pPrev[k]);
    vD[k] = ZuSimd::Set(d[k]);
  }
  ZuUInt32 i = 0;
  ZuV4F32 vIdx = ZuSimd::Set4(0.0f, 1.0f, 2.0f, 3.0f);
  const ZuV4F32 vFour = ZuSimd::Set(4.0f);
  for (; i + 4 <= in_uFrames; i += 4) {
    ZuV4F32 sum = ZuSimd::Mul(ZuSimd::Load(in_ppIn[0] + i), ZuSimd::Add(vPrev[0], ZuSimd::Mul(vIdx, vD[0])));
    for (int k = 1; k < K; ++k)
      sum = ZuSimd::Add(sum, ZuSimd::Mul(ZuSimd::Load(in_ppIn[k] + i), ZuSimd::Add(vPrev[k], ZuSimd::Mul(vIdx, vD[k]))));
    ZuSimd::Store(out_p + i, sum);
    vIdx = ZuSimd::Add(vIdx, vFour);
  }
  for (; i < in_uFrames; ++i) {
    float sum = in_ppIn[0][i] * (in_pPrev[0] + (float)i * d[0]);
    for (int k = 1; k < K; ++k) sum += in_ppIn[k][i] * (in_pPrev[k] + (float)i * d[k]);
    out_p[i] = sum;
  }
}

}  // namespace

void Mix2(const float* in_p1, const float* in_p2, float* out_p, float in_g1, float in_g2, ZuUInt32 in_uFrames) {
  Mix2Interp(in_p1, in_p2, out_p, in_g1, in_g1, in_g2, in_g2, in_uFrames);
}
void Mix2(float* io_p, const float* in_p2, float in_g1, float in_g2, ZuUInt32 in_uFrames) {
  Mix2Interp(io_p, in_p2, io_p, in_g1, in_g1, in_g2, in_g2, in_uFrames);
}
void Mix2Interp(const float* in_p1, const float* in_p2, float* out_p, float in_fPrev1, float in_fCurr1, float in_fPrev2,
                float in_fCurr2, ZuUInt32 in_uFrames) {
  const float* in[2] = {in_p1, in_p2};
  const float prev[2] = {in_fPrev1, in_fPrev2}, curr[2] = {in_fCurr1, in_fCurr2};
  MixRamped<2>(in, out_p, prev, curr, in_uFrames);
}
void Mix2Interp(float* io_p, const float* in_p2, float in_fPrev1, float in_fCurr1, float in_fPrev2, float in_fCurr2,
                ZuUInt32 in_uFrames) {
  Mix2Interp(io_p, in_p2, io_p, in_fPrev1, in_fCurr1, in_fPrev2, in_fCurr2, in_uFrames);
}
void Mix2Interp(float* io_p, const float* in_p2, float in_g1, float in_g2, ZuUInt32 in_uFrames) {
  Mix2Interp(io_p, in_p2, io_p, in_g1, in_g1, in_g2, in_g2, in_uFrames);
}

void Mix3Interp(const float* in_p1, const float* in_p2, const float* in_p3, float* out_p, float in_fPrev1,
                float in_fCurr1, float in_fPrev2, float in_fCurr2, float in_fPrev3, float in_fCurr3, ZuUInt32 in_uFrames) {
  const float* in[3] = {in_p1, in_p2, in_p3};
  const float prev[3] = {in_fPrev1, in_fPrev2, in_fPrev3}, curr[3] = {in_fCurr1, in_fCurr2, in_fCurr3};
  MixRamped<3>(in, out_p, prev, curr, in_uFrames);
}
void Mix3Interp(float* io_p, const float* in_p2, const float* in_p3, float in_fPrev1, float in_fCurr1, float in_fPrev2,
                float in_fCurr2, float in_fPrev3, float in_fCurr3, ZuUInt32 in_uFrames) {
  Mix3Interp(io_p, in_p2, in_p3, io_p, in_fPrev1, in_fCurr1, in_fPrev2, in_fCurr2, in_fPrev3, in_fCurr3, in_uFrames);
}

}  // namespace DSP
