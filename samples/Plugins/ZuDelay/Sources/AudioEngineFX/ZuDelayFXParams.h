// The Delay effect's parameters: levels that follow game parameters, and the settings that rebuild the
// delay lines, each group with its own change flag.
#pragma once

#include "ZU/SoundEngine/Common/IZuPlugin.h"

struct ZuDelayRTPCParams {
  ZuReal32 fFeedback;     // 0 to 1
  ZuReal32 fWetDryMix;    // 0 to 1 of wet signal
  ZuReal32 fOutputLevel;  // linear
  bool bFeedbackEnabled;
  bool bHasChanged;
};

struct ZuDelayNonRTPCParams {
  ZuReal32 fDelayTime;  // seconds
  bool bProcessLFE;
  bool bHasChanged;
};

struct ZuDelayFXParams {
  ZuDelayRTPCParams RTPC;
  ZuDelayNonRTPCParams NonRTPC;
};

enum ZuDelayParamID : ZuPluginParamID {
  ZUDELAYPARAMID_DELAYTIME = 0,
  ZUDELAYPARAMID_FEEDBACK = 1,
  ZUDELAYPARAMID_WETDRYMIX = 2,
  ZUDELAYPARAMID_OUTPUTLEVEL = 3,
  ZUDELAYPARAMID_FEEDBACKENABLED = 4,
  ZUDELAYPARAMID_PROCESSLFE = 5,
};

// The bank block's size: five fields of 4 bytes less one, and two bytes of switches.
#define ZU_DELAY_PARAMS_BLOCK_SIZE 18u

class CZuDelayFXParams : public IZuPluginParam, public ZuDelayFXParams {
 public:
  CZuDelayFXParams();
  CZuDelayFXParams(const CZuDelayFXParams& in_rCopy);

  IZuPluginParam* Clone(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) override;

 private:
  void SetDefaults();
};
