// The Pitch shifter's parameters: the voice (pitch and an optional filter), which channels are
// transposed, dry and wet levels, the window and the sync-dry switch; one change bit per ID.
#pragma once

#include "SoundEngine/Plugins/Effects/Common/ZuFXParameterChangeHandler.h"
#include "ZU/SoundEngine/Common/IZuPlugin.h"

namespace ZuPitchShifter {

// The fixed 32-bit type matches eInputType, a plain ZuUInt32 that can also carry numbers outside
// this list, so code that switches on it needs a default.
enum ZuInputType : ZuUInt32 {
  ZUINPUTTYPE_ASINPUT = 0,
  ZUINPUTTYPE_CENTER = 1,
  ZUINPUTTYPE_STEREO = 2,
  ZUINPUTCHANNELTYPE_3POINT0 = 3,
  ZUINPUTTYPE_4POINT0 = 4,
  ZUINPUTTYPE_5POINT0 = 5,
};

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
  ZuUInt32 eFilterType;  // ZuPitchShifter::ZuFilterType
  ZuReal32 fFilterGain;  // dB
  ZuReal32 fFilterFrequency;
  ZuReal32 fFilterQFactor;
};

struct ZuPitchVoiceParams {
  ZuVoiceFilterParams Filter;
  ZuReal32 fPitchFactor;
};

}  // namespace ZuPitchShifter

struct ZuPitchShifterFXParams {
  ZuPitchShifter::ZuPitchVoiceParams Voice;
  ZuUInt32 eInputType;  // ZuPitchShifter::ZuInputType; other values keep the channels last chosen
  ZuReal32 fDryLevel;   // linear
  ZuReal32 fWetLevel;   // linear
  ZuReal32 fDelayTime;  // milliseconds, 0 to 60000
  bool bProcessLFE;
  bool bSyncDry;
};

// There is one ID for each field of ZuPitchShifterFXParams, nested ones included, but not in the
// order the fields are laid out. ZUPITCHSHIFTERPARAMID_NUM_PARAMS sizes the change handler, so a
// new ID goes before it and raises it.
enum ZuPitchShifterParamID : ZuPluginParamID {
  ZUPITCHSHIFTERPARAMID_INPUT = 0,
  ZUPITCHSHIFTERPARAMID_PROCESSLFE = 1,
  ZUPITCHSHIFTERPARAMID_SYNCDRY = 2,
  ZUPITCHSHIFTERPARAMID_DRYLEVEL = 3,
  ZUPITCHSHIFTERPARAMID_WETLEVEL = 4,
  ZUPITCHSHIFTERPARAMID_DELAYTIME = 5,
  ZUPITCHSHIFTERPARAMID_PITCH = 6,
  ZUPITCHSHIFTERPARAMID_FILTERTYPE = 7,
  ZUPITCHSHIFTERPARAMID_FILTERGAIN = 8,
  ZUPITCHSHIFTERPARAMID_FILTERFREQUENCY = 9,
  ZUPITCHSHIFTERPARAMID_FILTERQFACTOR = 10,
  ZUPITCHSHIFTERPARAMID_NUM_PARAMS = 11,
};

// Equals the fields of ZuPitchShifterFXParams without padding: nine 4-byte values and two 1-byte
// flags, 9 x 4 + 2 = 38. With 4-byte alignment sizeof gives 40, so the two sizes are not
// interchangeable.
#define ZU_PITCHSHIFTER_PARAMS_BLOCK_SIZE 38u

class CZuPitchShifterFXParams : public IZuPluginParam {
 public:
  CZuPitchShifterFXParams();
  CZuPitchShifterFXParams(const CZuPitchShifterFXParams& in_rCopy);

  IZuPluginParam* Clone(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) override;

  // Copies the whole structure, so the caller works on a snapshot that a later SetParam does not
  // alter. The pointer must not be null.
  void GetParams(ZuPitchShifterFXParams* out_pParams) const { *out_pParams = m_Params; }

  ZU::ZuFXParameterChangeHandler<ZUPITCHSHIFTERPARAMID_NUM_PARAMS> m_ParamChangeHandler;
  ZuPitchShifterFXParams m_Params;
};
