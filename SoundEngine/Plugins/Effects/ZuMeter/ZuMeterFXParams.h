// The meter's parameters: ballistics read at every buffer, and how the reading drives a game parameter.
#pragma once

#include "ZU/SoundEngine/Common/IZuPlugin.h"

// Peak meters of a group combine by maximum, RMS meters by adding powers.
enum ZuMeterMode : ZuUInt32 { ZuMeterMode_Peak = 0, ZuMeterMode_RMS = 1 };
enum ZuMeterScope : ZuUInt32 { ZuMeterScope_Global = 0, ZuMeterScope_GameObject = 1 };

struct ZuMeterRTPCParams {
  // Time per 10 dB of rise, not for the whole rise; 0 jumps at once.
  ZuReal32 fAttack;   // s
  // Time per 10 dB of fall; 0 drops at once.
  ZuReal32 fRelease;  // s
  // Floor of the reading, and the value a terminated meter reports once more.
  ZuReal32 fMin;      // dB
  ZuReal32 fMax;      // dB
  ZuReal32 fHold;     // s
  // The reading never falls while this is set; Reset still brings it down.
  bool bInfiniteHold;
};

struct ZuMeterNonRTPCParams {
  ZuMeterMode eMode;
  ZuMeterScope eScope;
  // Weights the measurement only; the audio passing through keeps its level.
  bool bApplyDownstreamVolume;
  ZuUInt32 uGameParamID;  // 0: drives nothing
};

struct ZuMeterFXParams {
  ZuMeterRTPCParams RTPC;
  ZuMeterNonRTPCParams NonRTPC;
};

// SetParam refuses numbers not listed here, such as 3.
enum ZuMeterParamID : ZuPluginParamID {
  ZUMETERPARAMID_ATTACK = 0,
  ZUMETERPARAMID_RELEASE = 1,
  ZUMETERPARAMID_MODE = 2,
  ZUMETERPARAMID_MIN = 4,
  ZUMETERPARAMID_MAX = 5,
  ZUMETERPARAMID_HOLD = 6,
  ZUMETERPARAMID_APPLYDOWNSTREAMVOLUME = 7,
  ZUMETERPARAMID_SCOPE = 8,
  ZUMETERPARAMID_INFINITEHOLD = 9,
  ZUMETERPARAMID_GAMEPARAMID = 32767,
};

// The values are a plain base struct, so the copy constructor can copy them in one step.
class CZuMeterFXParams : public IZuPluginParam, public ZuMeterFXParams {
 public:
  CZuMeterFXParams();
  CZuMeterFXParams(const CZuMeterFXParams& in_rCopy);

  IZuPluginParam* Clone(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) override;

 private:
  void SetDefaults();
};
