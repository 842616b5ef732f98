// The Stereo delay effect's parameters: two sides of delay time, feedback and crossfeed, their input
// types, the filter in the recirculation path, dry and wet levels and the front/rear balance.
#pragma once

#include "SoundEngine/Plugins/Effects/Common/ZuFXParameterChangeHandler.h"
#include "ZU/SoundEngine/Common/IZuPlugin.h"

namespace ZuStereoDelay {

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

enum ZuInputChannelType : ZuUInt32 {
  ZUINPUTCHANNELTYPE_LEFT_OR_RIGHT = 0,
  ZUINPUTCHANNELTYPE_CENTER = 1,
  ZUINPUTCHANNELTYPE_DOWNMIX = 2,
  ZUINPUTCHANNELTYPE_NONE = 3,
};

}  // namespace ZuStereoDelay

// One side of the delay. The parameter set holds two of these, so the sides can differ in time and
// in both gains.
struct ZuStereoDelayChannelParams {
  ZuReal32 fDelayTime;  // seconds
  ZuReal32 fFeedback;   // linear
  ZuReal32 fCrossFeed;  // linear, into the other side's line
};

struct ZuStereoDelayFilterParams {
  // Holds a ZuFilterType value as a plain integer, so the type itself does not stop a value
  // outside 0 to 7.
  ZuUInt32 eFilterType;
  ZuReal32 fFilterGain;  // dB
  ZuReal32 fFilterFrequency;
  ZuReal32 fFilterQFactor;
};

// A side is spread over two parallel arrays, StereoDelayParams and eInputType, although the
// parameter IDs list its input type together with its other three values.
struct ZuStereoDelayFXParams {
  ZuStereoDelayChannelParams StereoDelayParams[2];
  ZuUInt32 eInputType[2];
  ZuStereoDelayFilterParams FilterParams;
  ZuReal32 fDryLevel;  // linear
  ZuReal32 fWetLevel;  // linear
  ZuReal32 fFrontRearBalance;
  bool bEnableFeedback;
  bool bEnableCrossFeed;
};

// Both sides list their four IDs in the same order, so a right ID is its left counterpart plus 4:
// LEFTFEEDBACK is 11 and RIGHTFEEDBACK is 15. COUNT must stay one past the highest ID, because it
// is the size argument of the change handler.
enum ZuStereoDelayParamID : ZuPluginParamID {
  ZUSTEREODELAYPARAMID_ENABLECROSSFEED = 0,
  ZUSTEREODELAYPARAMID_ENABLEFEEDBACK = 1,
  ZUSTEREODELAYPARAMID_DRYLEVEL = 2,
  ZUSTEREODELAYPARAMID_WETLEVEL = 3,
  ZUSTEREODELAYPARAMID_FRONTREARBALANCE = 4,
  ZUSTEREODELAYPARAMID_FILTERTYPE = 5,
  ZUSTEREODELAYPARAMID_FILTERGAIN = 6,
  ZUSTEREODELAYPARAMID_FILTERFREQUENCY = 7,
  ZUSTEREODELAYPARAMID_FILTERQFACTOR = 8,
  ZUSTEREODELAYPARAMID_LEFTINPUTTYPE = 9,
  ZUSTEREODELAYPARAMID_LEFTDELAYTIME = 10,
  ZUSTEREODELAYPARAMID_LEFTFEEDBACK = 11,
  ZUSTEREODELAYPARAMID_LEFTCROSSFEED = 12,
  ZUSTEREODELAYPARAMID_RIGHTINPUTTYPE = 13,
  ZUSTEREODELAYPARAMID_RIGHTDELAYTIME = 14,
  ZUSTEREODELAYPARAMID_RIGHTFEEDBACK = 15,
  ZUSTEREODELAYPARAMID_RIGHTCROSSFEED = 16,
  ZUSTEREODELAYPARAMID_COUNT = 17,
};

// The size of the fields packed without padding: fifteen of 4 bytes and two one-byte flags, 15 * 4
// + 2 = 62. The struct in memory is padded for alignment, so sizeof must not be used in its place.
#define ZU_STEREODELAY_PARAMS_BLOCK_SIZE 62u

class CZuStereoDelayFXParams : public IZuPluginParam {
 public:
  CZuStereoDelayFXParams();
  CZuStereoDelayFXParams(const CZuStereoDelayFXParams& in_rCopy);

  IZuPluginParam* Clone(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) override;

  // Copies the whole set, so later changes to m_Params do not reach the caller's copy.
  void GetParams(ZuStereoDelayFXParams* out_pParams) const { *out_pParams = m_Params; }

  ZU::ZuFXParameterChangeHandler<ZUSTEREODELAYPARAMID_COUNT> m_ParamChangeHandler;
  ZuStereoDelayFXParams m_Params;
};
