// Parameter blocks of the built-in plug-ins as banks store them (little-endian, packed, booleans one
// byte), with any number of trailing bytes cut off on demand.
#pragma once

#include <stdio.h>

#include <string>
#include <utility>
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

// The recorder's block: the path sits in the middle, NUL-terminated, with three fields after it.
struct RecorderBlock {
  float fCenter = -3.0f;
  float fFront = 0.0f;
  float fSurround = -3.0f;
  float fRear = -3.0f;
  float fLFE = -96.3f;
  int16_t iFormat = 0;
  std::string path;
  bool bDownmixToStereo = true;
  bool bApplyDownstreamVolume = false;
  int16_t iAmbisonicChannelOrdering = 1;
  std::vector<uint8_t> Bytes(size_t in_uCut = 0) const {
    ByteWriter w;
    w.F32(fCenter).F32(fFront).F32(fSurround).F32(fRear).F32(fLFE);
    w.U16((uint16_t)iFormat).CStr(path);
    w.U8(bDownmixToStereo ? 1 : 0).U8(bApplyDownstreamVolume ? 1 : 0).U16((uint16_t)iAmbisonicChannelOrdering);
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

// The RiriDeve reverb's block (186 bytes), defaults as the engine's.
struct RiriDeveBlock {
  float fDecayTime = 1.2f;
  float fHFDamping = 2.25f;
  float fDiffusion = 100.0f;
  float fStereoWidth = 180.0f;
  float fFilterGain[3] = {0.0f, 0.0f, 0.0f};
  float fFilterFreq[3] = {100.0f, 1000.0f, 10000.0f};
  float fFilterQ[3] = {1.0f, 1.0f, 1.0f};
  float fFrontDb = 0.0f, fRearDb = 0.0f, fCenterDb = 0.0f, fLFEDb = -96.0f;
  float fDryDb = 0.0f, fERDb = -20.0f, fReverbDb = -20.0f;
  bool bEnableEarlyReflections = true;
  uint32_t uERPattern = 23;
  float fReverbDelay = 25.0f;
  float fRoomSize = 0.0f;
  float fERFrontBackDelay = 40.0f;
  float fDensity = 80.0f;
  float fRoomShape = 100.0f;
  uint32_t uNumReverbUnits = 8;
  bool bEnableToneControls = false;
  uint32_t uFilterPos[3] = {3, 3, 3};
  uint32_t uFilterCurve[3] = {0, 1, 2};
  float fInputCenterDb = 0.0f, fInputLFEDb = -96.0f;
  float fTunings[11] = {8.0f, 50.0f, 2.0f, 0.1f, 0.8f, 66.0f, 15.0f, 5.0f, 40.0f, 0.5f, 50.0f};
  std::vector<uint8_t> Bytes(size_t in_uCut = 0) const {
    ByteWriter w;
    w.F32(fDecayTime).F32(fHFDamping).F32(fDiffusion).F32(fStereoWidth);
    for (int n = 0; n < 3; ++n) w.F32(fFilterGain[n]).F32(fFilterFreq[n]).F32(fFilterQ[n]);
    w.F32(fFrontDb).F32(fRearDb).F32(fCenterDb).F32(fLFEDb).F32(fDryDb).F32(fERDb).F32(fReverbDb);
    w.U8(bEnableEarlyReflections ? 1 : 0).U32(uERPattern).F32(fReverbDelay).F32(fRoomSize).F32(fERFrontBackDelay);
    w.F32(fDensity).F32(fRoomShape).U32(uNumReverbUnits).U8(bEnableToneControls ? 1 : 0);
    for (int n = 0; n < 3; ++n) w.U32(uFilterPos[n]).U32(uFilterCurve[n]);
    w.F32(fInputCenterDb).F32(fInputLFEDb);
    for (float t : fTunings) w.F32(t);
    return GainBlock::Cut(w, in_uCut);
  }
};

}  // namespace ZuTest

namespace ZuTest {

// The matrix reverb's block: the line times follow only in custom mode (uMode 1), as many as the
// count says, at most 16.
struct FDNReverbBlock {
  float fReverbTime = 4.0f;
  float fHFRatio = 2.0f;
  uint32_t uNumberOfDelays = 8;
  float fDryDb = -3.0f;
  float fWetDb = -10.0f;
  float fPreDelay = 0.0f;
  uint8_t uProcessLFE = 1;
  uint32_t uMode = 0;
  float fDelayTime[16] = {};
  std::vector<uint8_t> Bytes(size_t in_uCut = 0) const {
    ByteWriter w;
    w.F32(fReverbTime).F32(fHFRatio).U32(uNumberOfDelays).F32(fDryDb).F32(fWetDb).F32(fPreDelay);
    w.U8(uProcessLFE).U32(uMode);
    if (uMode == 1)
      for (uint32_t k = 0; k < uNumberOfDelays && k < 16; ++k) w.F32(fDelayTime[k]);
    return GainBlock::Cut(w, in_uCut);
  }
};

// The sine source's block: frequency, gain in dB, duration, channel mask.
struct SineBlock {
  float fFrequency = 440.0f;
  float fGainDb = -12.0f;
  float fDuration = 1.0f;
  uint32_t uChannelMask = 0x4;
  std::vector<uint8_t> Bytes(size_t in_uCut = 0) const {
    ByteWriter w;
    w.F32(fFrequency).F32(fGainDb).F32(fDuration).U32(uChannelMask);
    return GainBlock::Cut(w, in_uCut);
  }
};

// The silence source's block: duration and the random offset's bounds, in seconds.
struct SilenceBlock {
  float fDuration = 1.0f;
  float fRandomMinus = 0.0f;
  float fRandomPlus = 0.0f;
  std::vector<uint8_t> Bytes(size_t in_uCut = 0) const {
    ByteWriter w;
    w.F32(fDuration).F32(fRandomMinus).F32(fRandomPlus);
    return GainBlock::Cut(w, in_uCut);
  }
};

// The audio input source's block: its gain in dB.
struct AudioInputBlock {
  float fGainDb = 0.0f;
  std::vector<uint8_t> Bytes(size_t in_uCut = 0) const {
    ByteWriter w;
    w.F32(fGainDb);
    return GainBlock::Cut(w, in_uCut);
  }
};

// The tone generator's 69-byte block.
struct ToneGenBlock {
  float fGainDb = 0.0f;
  float fStartFreq = 440.0f;
  float fStopFreq = 0.0f;
  float fStartRandMin = 0.0f;
  float fStartRandMax = 0.0f;
  bool bSweep = false;
  uint32_t uSweepKind = 0;  // 0 linear, 1 logarithmic
  float fStopRandMin = 0.0f;
  float fStopRandMax = 0.0f;
  uint32_t uType = 0;  // sine, triangle, square, sawtooth, white, pink
  uint32_t uMode = 0;  // 0 fixed, 1 envelope
  float fFixDur = 1.0f;
  float fAttack = 0.0f;
  float fDecay = 0.0f;
  float fSustainDur = 0.0f;
  float fSustainDb = 0.0f;
  float fRelease = 0.0f;
  uint32_t uChannelMask = 0x4;
  std::vector<uint8_t> Bytes(size_t in_uCut = 0) const {
    ByteWriter w;
    w.F32(fGainDb).F32(fStartFreq).F32(fStopFreq).F32(fStartRandMin).F32(fStartRandMax).U8(bSweep ? 1 : 0);
    w.U32(uSweepKind).F32(fStopRandMin).F32(fStopRandMax).U32(uType).U32(uMode).F32(fFixDur).F32(fAttack);
    w.F32(fDecay).F32(fSustainDur).F32(fSustainDb).F32(fRelease).U32(uChannelMask);
    return GainBlock::Cut(w, in_uCut);
  }
};

// The ZevedUvu synthesizer's 48-byte block (enumerations are signed bytes).
struct ZevedUvuBlock {
  int32_t iFreqMode = 0;  // 0 specified, 1 MIDI note
  float fBaseFreq = 0.0f;
  int32_t iOpMode = 0;  // 0 mix, 1 ring
  float fOutputDb = 0.0f;
  int32_t iNoiseType = 0;  // white, pink, red, purple
  float fNoiseDb = 0.0f;
  float fFmAmount = 0.0f;
  bool bOverSampling = true;
  int32_t iWave[2] = {0, 0};  // sine, triangle, square, sawtooth
  bool bInvert[2] = {false, false};
  int32_t iTranspose[2] = {0, 0};
  float fLevelDb[2] = {0.0f, 0.0f};
  float fPwm[2] = {50.0f, 50.0f};
  std::vector<uint8_t> Bytes(size_t in_uCut = 0) const {
    ByteWriter w;
    w.U8((uint8_t)iFreqMode).F32(fBaseFreq).U8((uint8_t)iOpMode).F32(fOutputDb).U8((uint8_t)iNoiseType).F32(fNoiseDb);
    w.F32(fFmAmount).U8(bOverSampling ? 1 : 0);
    for (int k = 0; k < 2; ++k)
      w.U8((uint8_t)iWave[k]).U8(bInvert[k] ? 1 : 0).I32(iTranspose[k]).F32(fLevelDb[k]).F32(fPwm[k]);
    return GainBlock::Cut(w, in_uCut);
  }
};

}  // namespace ZuTest

namespace ZuTest {

// The time stretch's block: window, stretch and shift with their random deviations, the output gain
// in dB, the tolerance setting, the stereo processing (16 bits) and the quality mode (16 bits, 1 on).
struct TimeStretchBlock {
  uint32_t uWindowSize = 2048;
  float fTimeStretch = 100.0f;
  float fTimeStretchRandom = 0.0f;
  float fPitchShift = 0.0f;
  float fPitchShiftRandom = 0.0f;
  float fOutputGainDb = 0.0f;
  float fTolerance = 50.0f;
  int16_t iStereoProc = 0;
  uint16_t uQualityMode = 0;
  std::vector<uint8_t> Bytes(size_t in_uCut = 0) const {
    ByteWriter w;
    w.U32(uWindowSize).F32(fTimeStretch).F32(fTimeStretchRandom).F32(fPitchShift).F32(fPitchShiftRandom);
    w.F32(fOutputGainDb).F32(fTolerance).U16((uint16_t)iStereoProc).U16(uQualityMode);
    return GainBlock::Cut(w, in_uCut);
  }
};

}  // namespace ZuTest

namespace ZuTest {

// The pitch shifter's block: input type, levels in dB, window in ms, the two switches, pitch in cents
// and the filter.
struct PitchShifterBlock {
  uint32_t uInputType = 0;
  float fDryDb = 0.0f;
  float fWetDb = 0.0f;
  float fDelayTimeMs = 50.0f;
  bool bProcessLFE = false;
  bool bSyncDry = false;
  float fPitchCents = 0.0f;
  uint32_t uFilterType = 0;
  float fFilterGainDb = 1.0f;
  float fFilterFrequency = 1000.0f;
  float fFilterQ = 1.0f;
  std::vector<uint8_t> Bytes(size_t in_uCut = 0) const {
    ByteWriter w;
    w.U32(uInputType).F32(fDryDb).F32(fWetDb).F32(fDelayTimeMs).U8(bProcessLFE ? 1 : 0).U8(bSyncDry ? 1 : 0);
    w.F32(fPitchCents).U32(uFilterType).F32(fFilterGainDb).F32(fFilterFrequency).F32(fFilterQ);
    return GainBlock::Cut(w, in_uCut);
  }
};

}  // namespace ZuTest

namespace ZuTest {

// The harmonizer's block: two voices (enable, pitch in cents, gain in dB, filter), then input type,
// levels in dB, window size and the two switches.
struct HarmonizerBlock {
  struct Voice {
    bool bEnable = false;
    float fPitchCents = 0.0f;
    float fGainDb = 0.0f;
    uint32_t uFilterType = 0;
    float fFilterGainDb = 1.0f;
    float fFilterFrequency = 1000.0f;
    float fFilterQ = 1.0f;
  };
  Voice voice[2];
  uint32_t uInputType = 0;
  float fDryDb = 0.0f;
  float fWetDb = 0.0f;
  uint32_t uWindowSize = 1024;
  bool bProcessLFE = false;
  bool bSyncDry = false;
  std::vector<uint8_t> Bytes(size_t in_uCut = 0) const {
    ByteWriter w;
    for (const Voice& v : voice) {
      w.U8(v.bEnable ? 1 : 0).F32(v.fPitchCents).F32(v.fGainDb).U32(v.uFilterType);
      w.F32(v.fFilterGainDb).F32(v.fFilterFrequency).F32(v.fFilterQ);
    }
    w.U32(uInputType).F32(fDryDb).F32(fWetDb).U32(uWindowSize).U8(bProcessLFE ? 1 : 0).U8(bSyncDry ? 1 : 0);
    return GainBlock::Cut(w, in_uCut);
  }
};

// Byte 0 of a fuzz_plugin_params input: the plug-in's index in the target's table (low nibble, plus
// 16 with the top bit) and the layout pick (0 to 7, bits 4-6).
inline uint8_t FuzzPluginPick(unsigned in_uIndex, unsigned in_uPick) {
  return (uint8_t)((in_uIndex & 15u) | ((in_uIndex & 16u) << 3) | ((in_uPick & 7u) << 4));
}

// Seeds of fuzz_plugin_params for one effect: byte 0 from its index in the target's table and each of
// three layouts, the block's length, the block, then live changes of a 2-byte ID and a
// 4-byte float; written as <dir>/<name>_<n>. False when a file cannot be written.
inline bool WriteFuzzSeeds(const char* in_pszDir, const char* in_pszName, uint8_t in_uIndex,
                           const std::vector<std::vector<uint8_t>>& in_blocks,
                           const std::vector<std::pair<int16_t, float>>& in_changes) {
  int n = 0;
  for (const std::vector<uint8_t>& block : in_blocks) {
    for (uint8_t layout = 0; layout < 3; ++layout) {
      ByteWriter w;
      w.U8(FuzzPluginPick(in_uIndex, layout)).U8((uint32_t)block.size());
      for (uint8_t x : block) w.U8(x);
      for (const auto& c : in_changes) w.U16((uint16_t)c.first).F32(c.second);
      const std::vector<uint8_t> bytes = w.Bytes();
      const std::string path = std::string(in_pszDir) + "/" + in_pszName + "_" + std::to_string(n++);
      FILE* f = fopen(path.c_str(), "wb");
      if (!f) return false;
      fwrite(bytes.data(), 1, bytes.size(), f);
      fclose(f);
    }
  }
  return true;
}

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
