// The Time stretch effect's parameters. Values are stored as given except where noted; the effect
// limits the stretch and the shift when it uses them.
#pragma once

#include "ZU/SoundEngine/Common/IZuPlugin.h"

enum StereoProcType : ZuInt32 {
  Stereo = 0,
  CenterCut = 1,
};

struct ZuTimeStretchFXParams {
  ZuUInt32 uWindowSize;  // a power of two in 256..8192
  ZuReal32 fTimeStretch;
  ZuReal32 fTimeStretchRandom;
  ZuReal32 fPitchShift;
  ZuReal32 fPitchShiftRandom;
  ZuReal32 fOutputGain;  // linear
  ZuReal32 fTolerance;   // relative, in [0.0001, 1]
  bool bQualityModeEnabled;
  StereoProcType iStereoProc;
};

enum ZuTimeStretchParamID : ZuPluginParamID {
  ZUTIMESTRETCHPARAMID_WINDOWSIZE = 0,
  ZUTIMESTRETCHPARAMID_TIMESTRETCH = 1,
  ZUTIMESTRETCHPARAMID_OUTPUTGAIN = 2,
  ZUTIMESTRETCHPARAMID_TIMESTRETCHRANDOM = 3,
  ZUTIMESTRETCHPARAMID_PITCHSHIFT = 4,
  ZUTIMESTRETCHPARAMID_PITCHSHIFTRANDOM = 5,
  ZUTIMESTRETCHPARAMID_TOLERANCE = 6,
  ZUTIMESTRETCHPARAMID_STEREOPROC = 7,
  ZUTIMESTRETCHPARAMID_QUALITYMODE = 8,
};

class CZuTimeStretchFXParams : public IZuPluginParam {
 public:
  CZuTimeStretchFXParams();
  CZuTimeStretchFXParams(const CZuTimeStretchFXParams& in_rCopy) : IZuPluginParam(), m_Params(in_rCopy.m_Params) {}

  IZuPluginParam* Clone(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  // 32 bytes; a shorter block changes nothing (ZU_InvalidParameter).
  ZURESULT SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) override;

  // Tolerance setting v to the relative threshold: max(e^(-0.06 v) - 0.002478838, 0.0001), at most 1.
  static ZuReal32 Tolerance(ZuReal32 in_fSetting);

  ZuTimeStretchFXParams m_Params;
};
