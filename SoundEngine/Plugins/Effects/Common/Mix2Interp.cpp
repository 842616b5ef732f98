/*
 * Sums two, three or up to nine float buffers into one, each weighted by its own gain that may
 * ramp across the call. The public functions pack their pointers and gains into arrays in term
 * order and hand them to one shared kernel, which picks a ramped or a constant-gain loop. No state
 * is kept between calls, so for a continuous ramp the caller passes this call's current gains as
 * the next call's previous ones.
 */
#include "SoundEngine/Plugins/Effects/Common/Mix2Interp.h"

#include "SoundEngine/Plugins/Effects/Common/Mix3Interp.h"
#include "ZU/SoundEngine/Common/ZuSimd.h"

#include <type_traits>

namespace DSP {

namespace {

// out[i] = sum over k of in[k][i] (prev[k] + i (curr[k] - prev[k]) / n). Each lane computes its own
// gain, so the vector and single-frame steps give the same values; equal gains give prev exactly,
// which the unramped path multiplies by directly (prev + i * 0 is prev + 0 in every frame).
// Count is a compile-time term count (std::integral_constant) or a run-time one.
template <typename Count>
void MixRamped(const float* const* in_ppIn, float* out_p, const float* in_pPrev, const float* in_pCurr, Count in_k,
               ZuUInt32 in_uFrames) {
  using namespace ZuSimd;
  // Leaves before the step is computed, since a changed gain would be divided by zero frames.
  if (in_uFrames == 0) return;
  const ZuUInt32 K = (ZuUInt32)in_k;
  float d[kMaxMixTerms], g[kMaxMixTerms];
  V4F32 vPrev[kMaxMixTerms], vD[kMaxMixTerms];
  bool bRamp = false;
  for (ZuUInt32 k = 0; k < K; ++k) {
    // From 0 to 1 over 4 frames the step is 0.25 and the gains are 0, 0.25, 0.5 and 0.75.
    d[k] = MixRampStep(in_pPrev[k], in_pCurr[k], in_uFrames);
    // One changing gain sends every term through the ramped loop; the unchanged ones run there
    // with a step of 0.
    bRamp = bRamp || d[k] != 0.0f;
    // Adding zero turns a gain of -0 into +0, as the ramped formula does, so both paths give the
    // same sign of zero.
    g[k] = in_pPrev[k] + 0.0f;
    vPrev[k] = Set(in_pPrev[k]);
    vD[k] = Set(d[k]);
  }
  ZuUInt32 i = 0;
  if (bRamp) {
    V4F32 vIdx = Set4(0.0f, 1.0f, 2.0f, 3.0f);
    const V4F32 vFour = Set(4.0f);
    // With 10 frames this handles 0 to 7 and leaves 8 and 9 to the scalar loop. All inputs of a
    // group are loaded before its store, which is what lets the output be one of the inputs.
    for (; i + 4 <= in_uFrames; i += 4) {
      V4F32 sum = Mul(Load(in_ppIn[0] + i), Add(vPrev[0], Mul(vIdx, vD[0])));
      for (ZuUInt32 k = 1; k < K; ++k) sum = Add(sum, Mul(Load(in_ppIn[k] + i), Add(vPrev[k], Mul(vIdx, vD[k]))));
      Store(out_p + i, sum);
      vIdx = Add(vIdx, vFour);
    }
    for (; i < in_uFrames; ++i) {
      // Terms are added in the same order as in the vector loop, because float addition depends on
      // order.
      float sum = in_ppIn[0][i] * (in_pPrev[0] + (float)i * d[0]);
      for (ZuUInt32 k = 1; k < K; ++k) sum += in_ppIn[k][i] * (in_pPrev[k] + (float)i * d[k]);
      out_p[i] = sum;
    }
    return;
  }
  V4F32 vG[kMaxMixTerms];
  for (ZuUInt32 k = 0; k < K; ++k) vG[k] = Set(g[k]);
  for (; i + 4 <= in_uFrames; i += 4) {
    V4F32 sum = Mul(Load(in_ppIn[0] + i), vG[0]);
    for (ZuUInt32 k = 1; k < K; ++k) sum = Add(sum, Mul(Load(in_ppIn[k] + i), vG[k]));
    Store(out_p + i, sum);
  }
  for (; i < in_uFrames; ++i) {
    float sum = in_ppIn[0][i] * g[0];
    for (ZuUInt32 k = 1; k < K; ++k) sum += in_ppIn[k][i] * g[k];
    out_p[i] = sum;
  }
}

template <int K>
using Terms = std::integral_constant<ZuUInt32, K>;

}  // namespace

void MixRampedTerms(const float* const* in_ppIn, float* out_p, const float* in_pPrev, const float* in_pCurr,
                    ZuUInt32 in_uTerms, ZuUInt32 in_uFrames) {
  // The kernel reads term 0 unconditionally and its local arrays hold kMaxMixTerms entries. A
  // count outside that range leaves the output untouched, not silenced.
  if (in_uTerms == 0 || in_uTerms > kMaxMixTerms) return;
  MixRamped(in_ppIn, out_p, in_pPrev, in_pCurr, in_uTerms, in_uFrames);
}

void Mix2(const float* in_p1, const float* in_p2, float* out_p, float in_g1, float in_g2, ZuUInt32 in_uFrames) {
  // Equal previous and current gains make every step 0, which selects the constant-gain loop.
  Mix2Interp(in_p1, in_p2, out_p, in_g1, in_g1, in_g2, in_g2, in_uFrames);
}
void Mix2(float* io_p, const float* in_p2, float in_g1, float in_g2, ZuUInt32 in_uFrames) {
  Mix2Interp(io_p, in_p2, io_p, in_g1, in_g1, in_g2, in_g2, in_uFrames);
}
void Mix2Interp(const float* in_p1, const float* in_p2, float* out_p, float in_fPrev1, float in_fCurr1, float in_fPrev2,
                float in_fCurr2, ZuUInt32 in_uFrames) {
  const float* in[2] = {in_p1, in_p2};
  const float prev[2] = {in_fPrev1, in_fPrev2}, curr[2] = {in_fCurr1, in_fCurr2};
  MixRamped(in, out_p, prev, curr, Terms<2>(), in_uFrames);
}
void Mix2Interp(float* io_p, const float* in_p2, float in_fPrev1, float in_fCurr1, float in_fPrev2, float in_fCurr2,
                ZuUInt32 in_uFrames) {
  // The repeated io_p selects the overload with a separate output.
  Mix2Interp(io_p, in_p2, io_p, in_fPrev1, in_fCurr1, in_fPrev2, in_fCurr2, in_uFrames);
}
void Mix2Interp(float* io_p, const float* in_p2, float in_g1, float in_g2, ZuUInt32 in_uFrames) {
  Mix2Interp(io_p, in_p2, io_p, in_g1, in_g1, in_g2, in_g2, in_uFrames);
}

void Mix3Interp(const float* in_p1, const float* in_p2, const float* in_p3, float* out_p, float in_fPrev1,
                float in_fCurr1, float in_fPrev2, float in_fCurr2, float in_fPrev3, float in_fCurr3, ZuUInt32 in_uFrames) {
  const float* in[3] = {in_p1, in_p2, in_p3};
  const float prev[3] = {in_fPrev1, in_fPrev2, in_fPrev3}, curr[3] = {in_fCurr1, in_fCurr2, in_fCurr3};
  MixRamped(in, out_p, prev, curr, Terms<3>(), in_uFrames);
}
void Mix3Interp(float* io_p, const float* in_p2, const float* in_p3, float in_fPrev1, float in_fCurr1, float in_fPrev2,
                float in_fCurr2, float in_fPrev3, float in_fCurr3, ZuUInt32 in_uFrames) {
  Mix3Interp(io_p, in_p2, in_p3, io_p, in_fPrev1, in_fCurr1, in_fPrev2, in_fCurr2, in_fPrev3, in_fCurr3, in_uFrames);
}

}  // namespace DSP
