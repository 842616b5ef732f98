#include "SoundEngine/Plugins/Effects/ZuRiriDeve/FDN4.h"

#include <math.h>

namespace DSP {

ZURESULT FDN4::Init(IZuPluginMemAlloc* in_pAllocator, const ZuUInt32* in_uDelayLineLength, float in_fDecayTime,
                    float in_fHFDecayRatio, ZuUInt32 in_uSampleRate) {
  for (int i = 0; i < 4; ++i) {
    const ZURESULT res = FDNDelayLine[i].Init(in_pAllocator, in_uDelayLineLength[i]);
    if (res != ZU_Success) return res;
  }
  ChangeDecay(in_fDecayTime, in_fHFDecayRatio, in_uSampleRate);
  return ZU_Success;
}

float FDN4::ComputeMaxStableHFRatio(ZuUInt32 in_uDelayLineLength, float in_fDecayTime, float in_fHFDecayRatio,
                                    ZuUInt32 in_uSampleRate) {
  const double a = -1.7269388197455346 * (double)in_uDelayLineLength / ((double)in_uSampleRate * in_fDecayTime);
  const double r = in_fHFDecayRatio;
  double q = 1.0 - r * r;
  if (a * q > 1.0) q = 1.0 / a;
  return (float)sqrt(1.0 - q);
}

void FDN4::ChangeDecay(float in_fDecayTime, float in_fHFDecayRatio, ZuUInt32 in_uSampleRate) {
  const double FT = (double)in_uSampleRate * in_fDecayTime;
  // No sensible decay: the network stays silent rather than unstable.
  if (!(FT > 0.0) || !(in_fHFDecayRatio >= 0.0f) || isinf(in_fHFDecayRatio)) {
    for (int i = 0; i < 4; ++i) delayLowPassFilter[i].fB0 = delayLowPassFilter[i].fA1 = 0.0f;
    return;
  }
  const double e = ComputeMaxStableHFRatio(FDNDelayLine[3].uDelayLineLength, in_fDecayTime, in_fHFDecayRatio,
                                           in_uSampleRate);
  const double k = 0.5756462732485116 * (1.0 - e * e);
  for (int i = 0; i < 4; ++i) {
    const double x = -3.0 * (double)FDNDelayLine[i].uDelayLineLength / FT;
    const double g = exp2(x * 3.321928094887362);
    double p = k * x;
    if (p > 0.999) p = 0.999;
    delayLowPassFilter[i].fB0 = (float)((1.0 - p) * g);
    delayLowPassFilter[i].fA1 = (float)-p;
  }
}

void FDN4::Term(IZuPluginMemAlloc* in_pAllocator) {
  for (int i = 0; i < 4; ++i) FDNDelayLine[i].Term(in_pAllocator);
}

void FDN4::Reset() {
  for (int i = 0; i < 4; ++i) {
    FDNDelayLine[i].Reset();
    delayLowPassFilter[i].fFFbk1 = 0.0f;
  }
}

void FDN4::Process(const float* in_pIn, float* io_p1, float* io_p2, float* io_p3, ZuUInt32 in_uFrames) {
  for (int i = 0; i < 4; ++i)
    if (!FDNDelayLine[i].pfDelay) return;
  const float b0 = delayLowPassFilter[0].fB0, b1 = delayLowPassFilter[1].fB0, b2 = delayLowPassFilter[2].fB0,
              b3 = delayLowPassFilter[3].fB0;
  const float a0 = delayLowPassFilter[0].fA1, a1 = delayLowPassFilter[1].fA1, a2 = delayLowPassFilter[2].fA1,
              a3 = delayLowPassFilter[3].fA1;
  float s0 = delayLowPassFilter[0].fFFbk1, s1 = delayLowPassFilter[1].fFFbk1, s2 = delayLowPassFilter[2].fFFbk1,
        s3 = delayLowPassFilter[3].fFFbk1;
  ZuUInt32 uDone = 0;
  while (uDone < in_uFrames) {
    ZuUInt32 uChunk = in_uFrames - uDone;
    for (int i = 0; i < 4; ++i) {
      const ZuUInt32 uLeft = FDNDelayLine[i].uDelayLineLength - FDNDelayLine[i].uCurOffset;
      if (uLeft < uChunk) uChunk = uLeft;
    }
    float* d0 = FDNDelayLine[0].pfDelay + FDNDelayLine[0].uCurOffset;
    float* d1 = FDNDelayLine[1].pfDelay + FDNDelayLine[1].uCurOffset;
    float* d2 = FDNDelayLine[2].pfDelay + FDNDelayLine[2].uCurOffset;
    float* d3 = FDNDelayLine[3].pfDelay + FDNDelayLine[3].uCurOffset;
    const float* pIn = in_pIn + uDone;
    for (ZuUInt32 j = 0; j < uChunk; ++j) {
      const float y0 = b0 * d0[j] - a0 * s0;
      const float y1 = b1 * d1[j] - a1 * s1;
      const float y2 = b2 * d2[j] - a2 * s2;
      const float y3 = b3 * d3[j] - a3 * s3;
      s0 = y0;
      s1 = y1;
      s2 = y2;
      s3 = y3;
      io_p1[uDone + j] += y0 - y1 + y2 - y3;
      if (io_p2) io_p2[uDone + j] += y0 + y1 - y2 - y3;
      if (io_p3) io_p3[uDone + j] += y0 - y1 - y2 + y3;
      const float half = (y0 + y1 + y2 + y3) * 0.5f;
      const float x = pIn[j];
      d0[j] = x + y1 - half;
      d1[j] = x + y2 - half;
      d2[j] = x + y3 - half;
      d3[j] = x + y0 - half;
    }
    uDone += uChunk;
    for (int i = 0; i < 4; ++i) {
      FDNDelayLine[i].uCurOffset += uChunk;
      if (FDNDelayLine[i].uCurOffset == FDNDelayLine[i].uDelayLineLength) FDNDelayLine[i].uCurOffset = 0;
    }
  }
  delayLowPassFilter[0].fFFbk1 = s0;
  delayLowPassFilter[1].fFFbk1 = s1;
  delayLowPassFilter[2].fFFbk1 = s2;
  delayLowPassFilter[3].fFFbk1 = s3;
}

}  // namespace DSP
