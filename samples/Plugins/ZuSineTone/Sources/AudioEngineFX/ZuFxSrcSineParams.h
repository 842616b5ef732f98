// The Sine source's parameters: frequency, linear gain, duration and channel mask.
#pragma once

#include "SoundEngine/Plugins/Effects/Common/ZuFXParameterChangeHandler.h"
#include "ZU/SoundEngine/Common/IZuPlugin.h"

struct ZuSineFXParams {
  ZuReal32 fFrequency;  // Hz, limited to 0 .. half the sample rate where it is used
  ZuReal32 fGain;       // linear
  ZuReal32 fDuration;   // seconds, 0 .. 3600
  ZuUInt32 uChannelMask;
};

enum ZuSineParamID : ZuPluginParamID {
  ZUSINEPARAMID_FREQUENCY = 0,
  ZUSINEPARAMID_GAIN = 1,
  ZUSINEPARAMID_DURATION = 2,
  ZUSINEPARAMID_CHANNELMASK = 3,
};

class CZuFxSrcSineParams : public IZuPluginParam, public ZuSineFXParams {
 public:
  CZuFxSrcSineParams();
  CZuFxSrcSineParams(const CZuFxSrcSineParams& in_rCopy);

  IZuPluginParam* Clone(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) override;

  ZU::ZuFXParameterChangeHandler<4> m_ParamChangeHandler;
};
