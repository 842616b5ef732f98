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

struct ParametricEQBand {
  uint32_t uType;
  float fGainDb;
  float fFrequency;
  float fQ;
  bool bOn;
};

struct ParametricEQBlock {
  ParametricEQBand band[3] = {{4, 0.0f, 120.0f, 5.0f, true}, {6, 0.0f, 2000.0f, 5.0f, true},
                              {5, 0.0f, 5000.0f, 5.0f, true}};
  float fOutputLevelDb = 0.0f;
  bool bProcessLFE = true;
  std::vector<uint8_t> Bytes(size_t in_uCut = 0) const {
    ByteWriter w;
    for (const ParametricEQBand& b : band) w.U32(b.uType).F32(b.fGainDb).F32(b.fFrequency).F32(b.fQ).U8(b.bOn ? 1 : 0);
    w.F32(fOutputLevelDb).U8(bProcessLFE ? 1 : 0);
    return GainBlock::Cut(w, in_uCut);
  }
};

struct TremoloBlock {
  float fDepthPercent = 100.0f;
  float fFrequency = 1.0f;
  uint32_t uWaveform = 0;
  float fSmoothPercent = 0.0f;
  float fPWMPercent = 50.0f;
  float fPhaseOffset = 0.0f;
  uint32_t uPhaseMode = 0;
  float fPhaseSpread = 0.0f;
  float fOutputGainDb = 0.0f;
  bool bProcessCenter = true;
  bool bProcessLFE = true;
  std::vector<uint8_t> Bytes(size_t in_uCut = 0) const {
    ByteWriter w;
    w.F32(fDepthPercent).F32(fFrequency).U32(uWaveform).F32(fSmoothPercent).F32(fPWMPercent).F32(fPhaseOffset);
    w.U32(uPhaseMode).F32(fPhaseSpread).F32(fOutputGainDb).U8(bProcessCenter ? 1 : 0).U8(bProcessLFE ? 1 : 0);
    return GainBlock::Cut(w, in_uCut);
  }
};

struct FlangerBlock {
  float fDelayMs = 3.0f;
  float fDryLevel = 0.0f;
  float fFfwdLevel = 0.0f;
  float fFbackLevel = 0.0f;
  float fDepthPercent = 50.0f;
  float fFrequency = 1.0f;
  uint32_t uWaveform = 0;
  float fSmoothPercent = 0.0f;
  float fPWMPercent = 50.0f;
  float fPhaseOffset = 0.0f;
  uint32_t uPhaseMode = 0;
  float fPhaseSpread = 0.0f;
  float fOutputLevelDb = 0.0f;
  float fWetDryPercent = 100.0f;
  bool bEnableLFO = true;
  bool bProcessCenter = false;
  bool bProcessLFE = false;
  std::vector<uint8_t> Bytes(size_t in_uCut = 0) const {
    ByteWriter w;
    w.F32(fDelayMs).F32(fDryLevel).F32(fFfwdLevel).F32(fFbackLevel).F32(fDepthPercent).F32(fFrequency);
    w.U32(uWaveform).F32(fSmoothPercent).F32(fPWMPercent).F32(fPhaseOffset).U32(uPhaseMode).F32(fPhaseSpread);
    w.F32(fOutputLevelDb).F32(fWetDryPercent);
    w.U8(bEnableLFO ? 1 : 0).U8(bProcessCenter ? 1 : 0).U8(bProcessLFE ? 1 : 0);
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

namespace ZuTest {

// The stereo delay's block: two sides (input type, time, feedback and crossfeed in dB), the filter,
// the levels in dB, the balance and the two switches.
struct StereoDelayBlock {
  struct Side {
    uint32_t uInputType = 0;
    float fDelayTime = 0.5f;
    float fFeedbackDb = -12.0f;
    float fCrossFeedDb = -12.0f;
  };
  Side side[2];
  uint32_t uFilterType = 0;
  float fFilterGainDb = 1.0f;
  float fFilterFrequency = 1000.0f;
  float fFilterQ = 1.0f;
  float fDryDb = 0.0f;
  float fWetDb = 0.0f;
  float fBalance = 0.0f;
  bool bFeedback = false;
  bool bCrossFeed = false;
  std::vector<uint8_t> Bytes(size_t in_uCut = 0) const {
    ByteWriter w;
    for (const Side& s : side) w.U32(s.uInputType).F32(s.fDelayTime).F32(s.fFeedbackDb).F32(s.fCrossFeedDb);
    w.U32(uFilterType).F32(fFilterGainDb).F32(fFilterFrequency).F32(fFilterQ).F32(fDryDb).F32(fWetDb).F32(fBalance);
    w.U8(bFeedback ? 1 : 0).U8(bCrossFeed ? 1 : 0);
    return GainBlock::Cut(w, in_uCut);
  }
};

// The meter's block.
struct MeterBlock {
  float fAttack = 0.0f;
  float fRelease = 0.1f;
  float fMin = -48.0f;
  float fMax = 6.0f;
  float fHold = 0.0f;
  uint8_t bInfiniteHold = 0;
  uint8_t uMode = 0;
  uint8_t uScope = 0;
  uint8_t bApplyDownstreamVolume = 0;
  uint32_t uGameParamID = 0;
  std::vector<uint8_t> Bytes(size_t in_uCut = 0) const {
    ByteWriter w;
    w.F32(fAttack).F32(fRelease).F32(fMin).F32(fMax).F32(fHold);
    w.U8(bInfiniteHold).U8(uMode).U8(uScope).U8(bApplyDownstreamVolume).U32(uGameParamID);
    return GainBlock::Cut(w, in_uCut);
  }
};

}  // namespace ZuTest

namespace ZuTest {

// The 3D audio bed mixer's block: the main mix's channel word, the passthrough and system-object
// policies (0 as the device, 1 always, 2 never) and the system audio object limit.
struct BedMixerBlock {
  uint32_t uMainMixConfig = 0;
  uint16_t uPassthroughPolicy = 0;
  uint16_t uSystemObjectPolicy = 0;
  uint16_t uSystemAudioObjectLimit = 20;
  std::vector<uint8_t> Bytes(size_t in_uCut = 0) const {
    ByteWriter w;
    w.U32(uMainMixConfig).U16(uPassthroughPolicy).U16(uSystemObjectPolicy).U16(uSystemAudioObjectLimit);
    return GainBlock::Cut(w, in_uCut);
  }
};

}  // namespace ZuTest
