// The bed mixer's parameters: the main mix's channel word, the passthrough and system-object
// policies and the number of system audio objects it may keep.
#pragma once

#include "SoundEngine/Plugins/Effects/Common/ZuFXParameterChangeHandler.h"
#include "ZU/SoundEngine/Common/IZuPlugin.h"

struct Zu3DAudioBedMixerRTPCParams {
  ZuChannelConfig cfgMainMix;
  ZuUInt16 uPassthroughPolicy;
  ZuUInt16 uSystemObjectPolicy;
  // Counts only when the system-object policy resolves to yes; otherwise Reset uses 0.
  ZuUInt16 uSystemAudioObjectLimit;
};

struct Zu3DAudioBedMixerNonRTPCParams {};

// The ids run from 0 without gaps, because SetParam checks only the first and last and uses the id
// as a change index. A new one must also fit the size given to m_paramChangeHandler.
enum Zu3DAudioBedMixerParamID : ZuPluginParamID {
  ZU3DAUDIOBEDMIXERPARAMID_MAINMIXCONFIG = 0,
  ZU3DAUDIOBEDMIXERPARAMID_PASSTHROUGHPOLICY = 1,
  ZU3DAUDIOBEDMIXERPARAMID_SYSTEMOBJECTPOLICY = 2,
  ZU3DAUDIOBEDMIXERPARAMID_SYSTEMAUDIOOBJECTLIMIT = 3,
};

class Zu3DAudioBedMixerFXParams : public IZuPluginParam {
 public:
  enum Policy : ZuUInt16 {
    // Resolved in the effect's Reset against the sink's capabilities.
    POL_SAME_AS_AUDIO_DEVICE = 0,
    POL_ALWAYS = 1,
    // Must stay the largest value, since BoundPolicy cuts everything above it down to this one.
    POL_NEVER = 2,
  };
  static constexpr ZuUInt16 kDefaultSystemAudioObjectLimit = 20;

  Zu3DAudioBedMixerFXParams();
  Zu3DAudioBedMixerFXParams(const Zu3DAudioBedMixerFXParams& in_rCopy);

  IZuPluginParam* Clone(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) override;

  // One slot for each of the four parameter ids.
  ZU::ZuFXParameterChangeHandler<4> m_paramChangeHandler;
  Zu3DAudioBedMixerRTPCParams RTPC;
  Zu3DAudioBedMixerNonRTPCParams NonRTPC;

 private:
  void SetDefaults();
};
