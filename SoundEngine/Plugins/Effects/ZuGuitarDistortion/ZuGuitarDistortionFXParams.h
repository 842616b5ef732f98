// The Guitar distortion effect's parameters: six equaliser bands, the distortion group, the output
// level and the wet/dry mix. Each band and the distortion group carry a change flag.
#pragma once

#include "ZU/SoundEngine/Common/IZuPlugin.h"

namespace ZuGuitarDistortion {

// The numbers of DSP::FilterType; a band's value goes to the biquad design unchanged.
enum ZuFilterType : ZuUInt32 {
  ZUFILTERTYPE_LOWSHELF = 0,
  ZUFILTERTYPE_PEAKINGEQ = 1,
  ZUFILTERTYPE_HIGHSHELF = 2,
  ZUFILTERTYPE_LOWPASS = 3,
  ZUFILTERTYPE_HIGHPASS = 4,
  ZUFILTERTYPE_BANDPASS = 5,
  ZUFILTERTYPE_NOTCH = 6,
};

enum ZuDistortionType : ZuUInt32 {
  ZUDISTORTIONTYPE_NONE = 0,
  ZUDISTORTIONTYPE_OVERDRIVE = 1,
  ZUDISTORTIONTYPE_HEAVY = 2,
  ZUDISTORTIONTYPE_FUZZ = 3,
  ZUDISTORTIONTYPE_CLIP = 4,
};

}  // namespace ZuGuitarDistortion

struct ZuFilterBand {
  ZuUInt32 eFilterType;
  ZuReal32 fGain;  // dB
  ZuReal32 fFrequency;
  ZuReal32 fQFactor;
  bool bOnOff;
  bool bHasChanged;
};

struct ZuDistortionParams {
  ZuUInt32 eDistortionType;
  ZuReal32 fDrive;
  ZuReal32 fTone;
  ZuReal32 fRectification;
  bool bHasChanged;
};

struct ZuGuitarDistortionFXParams {
  ZuFilterBand PreEQ[3];
  ZuFilterBand PostEQ[3];
  ZuDistortionParams Distortion;
  ZuReal32 fOutputLevel;  // linear
  ZuReal32 fWetDryMix;    // percent wet
};

// Bands: 10b + field for the pre-equaliser, 30 + 10b + field for the post-equaliser.
enum ZuGuitarDistortionParamID : ZuPluginParamID {
  ZUGUITARDISTORTIONPARAMID_FILTERTYPE = 0,
  ZUGUITARDISTORTIONPARAMID_GAIN = 1,
  ZUGUITARDISTORTIONPARAMID_FREQUENCY = 2,
  ZUGUITARDISTORTIONPARAMID_QFACTOR = 3,
  ZUGUITARDISTORTIONPARAMID_ONOFF = 4,
  ZUGUITARDISTORTIONPARAMID_POSTEQ = 30,
  ZUGUITARDISTORTIONPARAMID_DISTORTIONTYPE = 60,
  ZUGUITARDISTORTIONPARAMID_DRIVE = 61,
  ZUGUITARDISTORTIONPARAMID_TONE = 62,
  ZUGUITARDISTORTIONPARAMID_RECTIFICATION = 63,
  ZUGUITARDISTORTIONPARAMID_OUTPUTLEVEL = 64,
  ZUGUITARDISTORTIONPARAMID_WETDRYMIX = 65,
};

#define ZU_GUITARDISTORTION_PARAMS_BLOCK_SIZE 126u

class CZuGuitarDistortionFXParams : public IZuPluginParam {
 public:
  CZuGuitarDistortionFXParams();
  CZuGuitarDistortionFXParams(const CZuGuitarDistortionFXParams& in_rCopy);

  IZuPluginParam* Clone(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) override;

  // Copies the record and clears the seven change flags here.
  void GetParams(ZuGuitarDistortionFXParams* out_pParams);

  ZuGuitarDistortionFXParams m_Params;

 private:
  void SetDefaults();
  void SetAllChanged();
};
