// The matrix reverb's parameters: reverb time, HF ratio and the two levels follow game parameters;
// the line count, pre-delay, LFE switch and line times rebuild the network (bDirty).
#pragma once

#include "ZU/SoundEngine/Common/IZuPlugin.h"

#define ZU_FDNREVERB_MAX_DELAYS 16u

enum ZuDelayLengthsMode : ZuUInt32 {
  ZUDELAYLENGTHSMODE_DEFAULT = 0,  // lengths from g_fDefaultDelayLengths
  ZUDELAYLENGTHSMODE_CUSTOM = 1,   // lengths from fDelayTime
};

struct ZuFDNReverbRTPCParams {
  ZuReal32 fReverbTime;  // seconds, 0.001 to 100
  ZuReal32 fHFRatio;     // 0.01 to 100
  ZuReal32 fDryLevel;    // linear
  ZuReal32 fWetLevel;    // linear
};

struct ZuFDNReverbNonRTPCParams {
  ZuUInt32 uNumberOfDelays;  // 0 to 16; only 4, 8, 12 and 16 process
  ZuReal32 fPreDelay;        // seconds, 0 to 60
  ZuUInt32 uProcessLFE;      // 0 or 1
  ZuDelayLengthsMode uDelayLengthsMode;
  ZuReal32 fDelayTime[ZU_FDNREVERB_MAX_DELAYS];  // milliseconds, 0 to 60000
  bool bDirty;
};

struct ZuFDNReverbFXParams {
  ZuFDNReverbRTPCParams RTPC;
  ZuFDNReverbNonRTPCParams NonRTPC;
};

enum ZuFDNReverbParamID : ZuPluginParamID {
  ZUFDNREVERBPARAMID_REVERBTIME = 0,
  ZUFDNREVERBPARAMID_HFRATIO = 1,
  ZUFDNREVERBPARAMID_NUMBEROFDELAYS = 2,
  ZUFDNREVERBPARAMID_DRYLEVEL = 3,
  ZUFDNREVERBPARAMID_WETLEVEL = 4,
  ZUFDNREVERBPARAMID_PREDELAY = 5,
  ZUFDNREVERBPARAMID_PROCESSLFE = 6,
  ZUFDNREVERBPARAMID_DELAYLENGTHSMODE = 7,
  ZUFDNREVERBPARAMID_FIRSTDELAYTIME = 8,
  ZUFDNREVERBPARAMID_LASTDELAYTIME = 23,
};

// The fixed part of the bank block; N line times of 4 bytes follow in custom mode.
#define ZU_FDNREVERB_PARAMS_BLOCK_SIZE 29u

extern const ZuReal32 g_fDefaultDelayLengths[ZU_FDNREVERB_MAX_DELAYS];

namespace ZuFDNReverbBounds {
// NaN takes the lower bound of times and the neutral ratio 1.
ZuReal32 ReverbTime(ZuReal32 in_f);
ZuReal32 HFRatio(ZuReal32 in_f);
ZuReal32 PreDelay(ZuReal32 in_f);
ZuReal32 DelayTimeMs(ZuReal32 in_f);
}  // namespace ZuFDNReverbBounds

class CZuFDNReverbFXParams : public IZuPluginParam {
 public:
  CZuFDNReverbFXParams();
  CZuFDNReverbFXParams(const CZuFDNReverbFXParams& in_rCopy);

  IZuPluginParam* Clone(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) override;

  ZuFDNReverbFXParams m_Params;
};
