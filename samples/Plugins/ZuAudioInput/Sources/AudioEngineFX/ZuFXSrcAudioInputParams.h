// The Audio input source's one parameter: a gain in decibels.
#pragma once

#include "ZU/SoundEngine/Common/IZuPlugin.h"

struct ZuFXSrcAudioInputParams {
  ZuReal32 fGain;  // dB, -96.3 .. 0
};

enum ZuAudioInputParamID : ZuPluginParamID {
  // SetParam accepts this ID and refuses others.
  ZUAUDIOINPUTPARAMID_GAIN = 1,
};

class CZuFxSrcAudioInputParams : public IZuPluginParam {
 public:
  // 0 dB is a linear factor of 1, so a source without a parameter block plays at the host's level.
  CZuFxSrcAudioInputParams() { m_Params.fGain = 0.0f; }
  CZuFxSrcAudioInputParams(const CZuFxSrcAudioInputParams& in_rCopy) : IZuPluginParam(), m_Params(in_rCopy.m_Params) {}

  IZuPluginParam* Clone(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) override;

  // The source reads fGain from here whenever it computes its target, so a change takes effect at
  // its next Execute.
  ZuFXSrcAudioInputParams m_Params;
};
