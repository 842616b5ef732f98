/*
 * Applies gains, mixes and filters one sample at a time in plain loops. The gain loops share one
 * ramp rule: frame k uses the start plus k + 1 steps, so the first frame has already moved and the
 * last lands on the end value. Gain and the interleaving loops overwrite their output, while the
 * mixing loops add to it, so the caller must prepare the destination.
 */
#include "ZuMixScalarLoops.h"

namespace ZuBenchRef {

void Gain(const float* in_p, float* out_p, ZuUInt32 in_uCh, ZuUInt32 in_n, float in_fPrev, float in_fNext) {
  // From 0 to 1 over four frames the step is 0.25 and the gains are 0.25, 0.5, 0.75 and 1. Planes
  // lie end to end, in_n samples apart.
  const float step = (in_fNext - in_fPrev) / in_n;
  for (ZuUInt32 c = 0; c < in_uCh; ++c)
    for (ZuUInt32 k = 0; k < in_n; ++k) out_p[c * in_n + k] = in_p[c * in_n + k] * (in_fPrev + (k + 1) * step);
}

void Interleave(const float* in_p, float* out_p, const ZuUInt32* in_pOrder, ZuUInt32 in_uCh, ZuUInt32 in_n,
                float in_fPrev, float in_fNext) {
  const float step = (in_fNext - in_fPrev) / in_n;
  for (ZuUInt32 k = 0; k < in_n; ++k) {
    const float g = in_fPrev + (k + 1) * step;
    // in_pOrder names the source plane for each output slot: with order 1, 0 and four frames per
    // plane, the first output frame takes samples 4 and 0.
    for (ZuUInt32 c = 0; c < in_uCh; ++c) *out_p++ = in_p[in_pOrder[c] * in_n + k] * g;
  }
}

void InterleaveInt16(const float* in_p, ZuInt16* out_p, const ZuUInt32* in_pOrder, ZuUInt32 in_uCh, ZuUInt32 in_n,
                     float in_fPrev, float in_fNext) {
  const float step = (in_fNext - in_fPrev) / in_n;
  for (ZuUInt32 k = 0; k < in_n; ++k) {
    const float g = in_fPrev + (k + 1) * step;
    for (ZuUInt32 c = 0; c < in_uCh; ++c) {
      float v = in_p[in_pOrder[c] * in_n + k] * g * 32767.f;
      // Clamped before the cast, since converting a float outside the integer's range is
      // undefined. The cast drops the fraction: 0.5 becomes 16383, and 1.5 is held at 32767.
      v = v < -32768.f ? -32768.f : (v > 32767.f ? 32767.f : v);
      *out_p++ = (ZuInt16)v;
    }
  }
}

// The caller supplies the step, so a ramp can be continued by passing the volume reached so far.
void MixChannel(const float* in_pSrc, float* io_pDst, float in_fVolume, float in_fStep, ZuUInt32 in_n) {
  for (ZuUInt32 k = 0; k < in_n; ++k) io_pDst[k] += in_pSrc[k] * (in_fVolume + (k + 1) * in_fStep);
}

void Mix(const float* const* in_ppIn, float* const* io_ppOut, const float* in_pAtt, const float* const* in_ppPrev,
         const float* const* in_ppNext, ZuUInt32 in_n, ZuUInt32 in_uIn, ZuUInt32 in_uOut) {
  for (ZuUInt32 i = 0; i < in_uIn; ++i)
    for (ZuUInt32 o = 0; o < in_uOut; ++o) {
      // in_pAtt holds a start and an end factor per input. The ramp joins the two products rather
      // than ramping each factor: volumes 1 to 0.5 with factors 1 to 0.5 over four frames go from
      // 1 to 0.25 in steps of -0.1875.
      const float a = in_ppPrev[i][o] * in_pAtt[2 * i];
      const float d = (in_ppNext[i][o] * in_pAtt[2 * i + 1] - a) / in_n;
      const float* in = in_ppIn[i];
      float* out = io_ppOut[o];
      for (ZuUInt32 k = 0; k < in_n; ++k) out[k] += in[k] * (a + (k + 1) * d);
    }
}

namespace {
void Section(const float* in_p, float* out_p, ZuUInt32 in_n, const ZU::ZuBiquadCoefficients& c,
             ZU::ZuBiquadMemories& m) {
  float x1 = m.fX1, x2 = m.fX2, y1 = m.fY1, y2 = m.fY2;
  for (ZuUInt32 k = 0; k < in_n; ++k) {
    const float x = in_p[k];
    const float y = c.fB0 * x + c.fB1 * x1 + c.fB2 * x2 - c.fA1 * y1 - c.fA2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    out_p[k] = y;
  }
  m = {y2, y1, x2, x1};
}
}  // namespace

void PairedBiquad(const float* const* in_ppIn, float* const* out_ppOut, const ZU::ZuBiquadCoefficients* in_pC1,
                  ZU::ZuBiquadMemories* io_pM1, const ZU::ZuBiquadCoefficients* in_pC2, ZU::ZuBiquadMemories* io_pM2,
                  const ZuUInt32* in_pStages, ZuUInt32 in_uStages, ZuUInt32 in_uCh) {
  for (ZuUInt32 c = 0; c < in_uCh; ++c) {
    ZuUInt32 at = 0;
    for (ZuUInt32 s = 0; s < in_uStages; ++s) {
      // Coefficients are stored stage by stage, with one entry per channel: for two channels,
      // stage 1 of channel 0 is entry 2. Memories are per channel only, shared by its stages.
      Section(in_ppIn[c] + at, out_ppOut[c] + at, in_pStages[s], in_pC1[s * in_uCh + c], io_pM1[c]);
      // Runs in place over the first section's output, which Section allows by reading each sample
      // before writing it.
      Section(out_ppOut[c] + at, out_ppOut[c] + at, in_pStages[s], in_pC2[s * in_uCh + c], io_pM2[c]);
      // Stages may differ in length, so the offset is a running sum.
      at += in_pStages[s];
    }
  }
}

}  // namespace ZuBenchRef
