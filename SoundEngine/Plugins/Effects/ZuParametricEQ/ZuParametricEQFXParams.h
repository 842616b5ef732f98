// The Parametric EQ's parameters: three bands of type, gain, frequency, Q and switch, an output level
// and the LFE choice. A band's dirty flag asks for its coefficients to be computed again.
#pragma once

#include "ZU/SoundEngine/Common/IZuPlugin.h"

// Its own scope: the pitch shifter's and the guitar distortion's filter enumerations share the name.
namespace ZuParametricEQ {

enum ZuFilterType : ZuUInt32 {
  ZUFILTERTYPE_LOWPASS = 0,
  ZUFILTERTYPE_HIPASS = 1,
  ZUFILTERTYPE_BANDPASS = 2,
  ZUFILTERTYPE_NOTCH = 3,
  ZUFILTERTYPE_LOWSHELF = 4,
  ZUFILTERTYPE_HISHELF = 5,
  ZUFILTERTYPE_PEAKINGEQ = 6,
};

enum ZuBandNumber : ZuUInt32 { BAND1 = 0, BAND2 = 1, BAND3 = 2 };

}  // namespace ZuParametricEQ

struct EQModuleParams {
  ZuParametricEQ::ZuFilterType eFilterType;
  ZuReal32 fGain;  // dB
  ZuReal32 fFrequency;
  ZuReal32 fQFactor;
  bool bOnOff;
};

struct ZuParametricEQFXParams {
  EQModuleParams Band[3];
  ZuReal32 fOutputLevel;  // dB
  bool bProcessLFE;
};

#define ZU_PARAMETRICEQ_NUM_BANDS 3u
#define ZU_PARAMETRICEQ_PARAMS_BLOCK_SIZE 56u
// IDs 0 to 14 are band ID / 5, field ID mod 5.
#define ZU_PARAMETRICEQ_PARAMID_OUTPUTLEVEL 15u
#define ZU_PARAMETRICEQ_PARAMID_PROCESSLFE 16u

class CZuParameterEQFXParams : public IZuPluginParam {
 public:
  CZuParameterEQFXParams();
  CZuParameterEQFXParams(const CZuParameterEQFXParams& in_rCopy);

  IZuPluginParam* Clone(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) override;

  void SetAllDirty() { m_bBandDirty[0] = m_bBandDirty[1] = m_bBandDirty[2] = true; }

  ZuParametricEQFXParams m_Params;
  bool m_bBandDirty[3];
};
