// The Harmonizer's parameters: two voices (enable, pitch, gain, filter), which channels feed them, dry
// and wet levels, the vocoders' window size, the LFE and sync-dry switches; one change bit per ID.
#pragma once

#include "SoundEngine/Plugins/Effects/Common/ZuFXParameterChangeHandler.h"
#include "ZU/SoundEngine/Common/IZuPlugin.h"

namespace ZuHarmonizer {

// These numbers arrive directly in parameter blocks, so they must not be renumbered. Left only
// must stay last, because the effect derives the number of types from it.
enum ZuInputType : ZuUInt32 {
  ZUINPUTTYPE_ASINPUT = 0,
  ZUINPUTTYPE_CENTER = 1,
  ZUINPUTTYPE_STEREO = 2,
  ZUINPUTCHANNELTYPE_3POINT0 = 3,
  ZUINPUTTYPE_4POINT0 = 4,
  ZUINPUTTYPE_5POINT0 = 5,
  ZUINPUTTYPE_LEFTONLY = 6,
};

// None must stay 0 and the rest in the order of DSP::FilterType, which is reached by subtracting
// one. Notch must stay last, as larger values are reduced to it.
enum ZuFilterType : ZuUInt32 {
  ZUFILTERTYPE_NONE = 0,
  ZUFILTERTYPE_LOWSHELF = 1,
  ZUFILTERTYPE_PEAKINGEQ = 2,
  ZUFILTERTYPE_HIGHSHELF = 3,
  ZUFILTERTYPE_LOWPASS = 4,
  ZUFILTERTYPE_HIGHPASS = 5,
  ZUFILTERTYPE_BANDPASS = 6,
  ZUFILTERTYPE_NOTCH = 7,
};

struct ZuVoiceFilterParams {
  ZuUInt32 eFilterType;  // ZuFilterType
  ZuReal32 fFilterGain;  // dB
  ZuReal32 fFilterFrequency;
  ZuReal32 fFilterQFactor;
};

struct ZuPitchVoiceParams {
  ZuVoiceFilterParams Filter;
  ZuReal32 fPitchFactor;  // 0.25 to 4
  ZuReal32 fGain;         // linear
  // Off means that no vocoder is built for the voice, so a change here causes a rebuild and not
  // just a mute.
  bool bEnable;
};

}  // namespace ZuHarmonizer

// Plain values copied whole: the effect keeps one copy as the current set and one as the start of
// its level ramps.
struct ZuHarmonizerFXParams {
  ZuHarmonizer::ZuPitchVoiceParams Voice[2];
  ZuUInt32 eInputType;  // ZuHarmonizer::ZuInputType; other values keep the channels last chosen
  ZuReal32 fDryLevel;   // linear
  ZuReal32 fWetLevel;   // linear
  ZuUInt32 uWindowSize;  // a power of two, 256 to 8192
  bool bProcessLFE;
  bool bSyncDry;
};

// The order carries meaning: voice 2 repeats voice 1's seven IDs in the same sequence, and each
// voice's four filter IDs are adjacent. SetParam subtracts 7 and FilterChanged scans four IDs on
// that basis, so filter type 16 maps to 9.
enum ZuHarmonizerID : ZuPluginParamID {
  ZUHARMONIZERPARAMID_INPUT = 0,
  ZUHARMONIZERPARAMID_PROCESSLFE = 1,
  ZUHARMONIZERPARAMID_SYNCDRY = 2,
  ZUHARMONIZERPARAMID_DRYLEVEL = 3,
  ZUHARMONIZERPARAMID_WETLEVEL = 4,
  ZUHARMONIZERPARAMID_WINDOWSIZE = 5,
  ZUHARMONIZERPARAMID_VOICE1ENABLE = 6,
  ZUHARMONIZERPARAMID_VOICE1PITCH = 7,
  ZUHARMONIZERPARAMID_VOICE1GAIN = 8,
  ZUHARMONIZERPARAMID_VOICE1FILTERTYPE = 9,
  ZUHARMONIZERPARAMID_VOICE1FILTERGAIN = 10,
  ZUHARMONIZERPARAMID_VOICE1FILTERFREQUENCY = 11,
  ZUHARMONIZERPARAMID_VOICE1FILTERQFACTOR = 12,
  ZUHARMONIZERPARAMID_VOICE2ENABLE = 13,
  ZUHARMONIZERPARAMID_VOICE2PITCH = 14,
  ZUHARMONIZERPARAMID_VOICE2GAIN = 15,
  ZUHARMONIZERPARAMID_VOICE2FILTERTYPE = 16,
  ZUHARMONIZERPARAMID_VOICE2FILTERGAIN = 17,
  ZUHARMONIZERPARAMID_VOICE2FILTERFREQUENCY = 18,
  ZUHARMONIZERPARAMID_VOICE2FILTERQFACTOR = 19,
  // Sizes the set of change bits and bounds the IDs that SetParam stores, 0 to 19.
  ZUHARMONIZERPARAMID_NUM_PARAMS = 20,
};

// Packed bytes: each voice takes 1 + 6 * 4 = 25, the shared numbers 4 * 4 = 16 and the two
// switches 2, so 50 + 16 + 2 = 68.
#define ZU_HARMONIZER_PARAMS_BLOCK_SIZE 68u

class CZuHarmonizerFXParams : public IZuPluginParam {
 public:
  CZuHarmonizerFXParams();
  CZuHarmonizerFXParams(const CZuHarmonizerFXParams& in_rCopy);

  IZuPluginParam* Clone(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) override;

  // Copies the whole set, so the effect works through a buffer on one snapshot.
  void GetParams(ZuHarmonizerFXParams* out_pParams) const { *out_pParams = m_Params; }

  // Set by the setters here and cleared by the effect once it has acted on the changes.
  ZU::ZuFXParameterChangeHandler<ZUHARMONIZERPARAMID_NUM_PARAMS> m_ParamChangeHandler;
  ZuHarmonizerFXParams m_Params;
};
