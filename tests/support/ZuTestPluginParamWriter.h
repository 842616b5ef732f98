// Parameter blocks of the built-in plug-ins as banks store them (little-endian, packed, booleans one
// byte), with any number of trailing bytes cut off on demand.
#pragma once

#include <vector>

#include "ZuTestByteWriter.h"

namespace ZuTest {

struct GainBlock {
  float fFullbandDb = 0.0f;
  float fLFEDb = 0.0f;
  std::vector<uint8_t> Bytes(size_t in_uCut = 0) const {
    ByteWriter w;
    w.F32(fFullbandDb).F32(fLFEDb);
    return Cut(w, in_uCut);
  }
  static std::vector<uint8_t> Cut(const ByteWriter& in_w, size_t in_uCut) {
    std::vector<uint8_t> b = in_w.Bytes();
    b.resize(in_uCut < b.size() ? b.size() - in_uCut : 0);
    return b;
  }
};

struct DelayBlock {
  float fDelayTime = 0.5f;
  float fFeedbackPercent = 0.0f;
  float fWetDryPercent = 50.0f;
  float fOutputLevelDb = 0.0f;
  bool bFeedbackEnabled = false;
  bool bProcessLFE = true;
  std::vector<uint8_t> Bytes(size_t in_uCut = 0) const {
    ByteWriter w;
    w.F32(fDelayTime).F32(fFeedbackPercent).F32(fWetDryPercent).F32(fOutputLevelDb);
    w.U8(bFeedbackEnabled ? 1 : 0).U8(bProcessLFE ? 1 : 0);
    return GainBlock::Cut(w, in_uCut);
  }
};

}  // namespace ZuTest

namespace ZuTest {

// The compressor's and the expander's block.
struct RmsDynamicsBlock {
  float fThreshold = -12.0f;
  float fRatio = 4.0f;
  float fAttack = 0.01f;
  float fRelease = 0.1f;
  float fOutputLevelDb = 0.0f;
  bool bProcessLFE = true;
  bool bChannelLink = true;
  std::vector<uint8_t> Bytes(size_t in_uCut = 0) const {
    return Layout(fThreshold, fRatio, fAttack, fRelease, fOutputLevelDb, bProcessLFE, bChannelLink, in_uCut);
  }
  // Five floats and two flags: the peak limiter's block has the same layout.
  static std::vector<uint8_t> Layout(float in_f0, float in_f1, float in_f2, float in_f3, float in_f4, bool in_b0,
                                     bool in_b1, size_t in_uCut) {
    ByteWriter w;
    w.F32(in_f0).F32(in_f1).F32(in_f2).F32(in_f3).F32(in_f4);
    w.U8(in_b0 ? 1 : 0).U8(in_b1 ? 1 : 0);
    return GainBlock::Cut(w, in_uCut);
  }
};

}  // namespace ZuTest

namespace ZuTest {

// The peak limiter's block.
struct PeakLimiterBlock {
  float fThreshold = -12.0f;
  float fRatio = 10.0f;
  float fLookAhead = 0.01f;
  float fRelease = 0.2f;
  float fOutputLevelDb = 0.0f;
  bool bProcessLFE = true;
  bool bChannelLink = true;
  std::vector<uint8_t> Bytes(size_t in_uCut = 0) const {
    return RmsDynamicsBlock::Layout(fThreshold, fRatio, fLookAhead, fRelease, fOutputLevelDb, bProcessLFE,
                                    bChannelLink, in_uCut);
  }
};

}  // namespace ZuTest
