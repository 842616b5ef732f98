// The Silence source's parameters: a duration and the bounds of a random offset drawn per instance.
#pragma once

#include "ZU/SoundEngine/Common/IZuPlugin.h"

struct ZuFXSrcSilenceParams {
  ZuReal32 fDuration;               // seconds, 0 .. 3600
  ZuReal32 fRandomizedLengthMinus;  // seconds, -3600 .. 3600
  ZuReal32 fRandomizedLengthPlus;   // seconds, -3600 .. 3600
};

// SetParam tests against the first and last entries and treats the last as its fallback, so a new
// ID needs changes there too.
enum ZuSilenceParamID : ZuPluginParamID {
  ZUSILENCEPARAMID_DURATION = 0,
  ZUSILENCEPARAMID_RANDOMMINUS = 1,
  ZUSILENCEPARAMID_RANDOMPLUS = 2,
};

class CZuFxSrcSilenceParams : public IZuPluginParam {
 public:
  CZuFxSrcSilenceParams();
  CZuFxSrcSilenceParams(const CZuFxSrcSilenceParams& in_rCopy) : IZuPluginParam(), m_Params(in_rCopy.m_Params) {}

  IZuPluginParam* Clone(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) override;

  // The source reads this directly whenever it works out its length, so a new duration also
  // reaches a sound already playing.
  ZuFXSrcSilenceParams m_Params;
};
