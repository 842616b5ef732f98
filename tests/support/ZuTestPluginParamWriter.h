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

struct GuitarDistortionBlock {
  struct Band {
    uint32_t uType = 0;
    float fGainDb = 0.0f;
    float fFrequency = 1000.0f;
    float fQ = 1.0f;
    bool bOn = false;
  };
  Band pre[3], post[3];
  uint32_t uDistortionType = 0;
  float fDrive = 50.0f;
  float fTone = 50.0f;
  float fRectification = 0.0f;
  float fOutputLevelDb = 0.0f;
  float fWetDryPercent = 100.0f;
  std::vector<uint8_t> Bytes(size_t in_uCut = 0) const {
    ByteWriter w;
    for (int n = 0; n < 6; ++n) {
      const Band& b = n < 3 ? pre[n] : post[n - 3];
      w.U32(b.uType).F32(b.fGainDb).F32(b.fFrequency).F32(b.fQ).U8(b.bOn ? 1 : 0);
    }
    w.U32(uDistortionType).F32(fDrive).F32(fTone).F32(fRectification).F32(fOutputLevelDb).F32(fWetDryPercent);
    return GainBlock::Cut(w, in_uCut);
  }
};

}  // namespace ZuTest
