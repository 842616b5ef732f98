// The Gain effect's parameters, held in decibels.
#pragma once

#include "ZU/SoundEngine/Common/IZuPlugin.h"

// 0 dB leaves a channel unchanged; negative values make it quieter.
struct ZuGainFXParams {
  ZuReal32 fFullbandGain;
  ZuReal32 fLFEGain;
};

// Numbers passed to SetParam, which rejects any other.
enum ZuGainParamID : ZuPluginParamID {
  ZUGAINPARAMID_FULLBANDGAIN = 0,
  ZUGAINPARAMID_LFEGAIN = 1,
};

class CZuGainFXParams : public IZuPluginParam {
 public:
  // Sets no gains: Init has to run before the getters are used.
  CZuGainFXParams() {}
  // Used by Clone, so a cloned set starts with the source's gains.
  CZuGainFXParams(const CZuGainFXParams& in_rCopy) : IZuPluginParam(), m_Params(in_rCopy.m_Params) {}

  IZuPluginParam* Clone(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) override;

  // Read by the effect at every buffer, so a new value is heard from the next one on.
  ZuReal32 GetFullbandGain() const { return m_Params.fFullbandGain; }
  ZuReal32 GetLFEGain() const { return m_Params.fLFEGain; }

  ZuGainFXParams m_Params;
};
