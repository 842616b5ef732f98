// The peak limiter's parameters: the values read at every buffer, and those that rebuild the line.
#pragma once

#include "ZU/SoundEngine/Common/IZuPlugin.h"

struct ZuPeakLimiterRTPCParams {
  ZuReal32 fThreshold;    // dB of the sample peak
  ZuReal32 fRatio;        // 1 .. 1000
  ZuReal32 fRelease;      // s, at least 0
  ZuReal32 fOutputLevel;  // linear
  // Raised on each stored change to this group, even if the new value equals the old one.
  bool bDirty;
};

struct ZuPeakLimiterNonRTPCParams {
  ZuReal32 fLookAhead;  // s
  bool bProcessLFE;
  bool bChannelLink;
  // Kept apart from the RTPC flag so that a threshold or release change does not look like one
  // that needs the delay line rebuilt.
  bool bDirty;
};

struct ZuPeakLimiterFXParams {
  ZuPeakLimiterRTPCParams RTPC;
  ZuPeakLimiterNonRTPCParams NonRTPC;
};

// SetParam tests the range by the first and last values, so an ID added past 6 is refused until
// that test is widened, and it would then need its own case.
enum ZuPeakLimiterParamID : ZuPluginParamID {
  ZUPEAKLIMITERPARAMID_THRESHOLD = 0,
  ZUPEAKLIMITERPARAMID_RATIO = 1,
  ZUPEAKLIMITERPARAMID_LOOKAHEAD = 2,
  ZUPEAKLIMITERPARAMID_RELEASE = 3,
  ZUPEAKLIMITERPARAMID_OUTPUTLEVEL = 4,
  ZUPEAKLIMITERPARAMID_PROCESSLFE = 5,
  ZUPEAKLIMITERPARAMID_CHANNELLINK = 6,
};

class CZuPeakLimiterFXParams : public IZuPluginParam, public ZuPeakLimiterFXParams {
 public:
  CZuPeakLimiterFXParams();
  CZuPeakLimiterFXParams(const CZuPeakLimiterFXParams& in_rCopy);

  IZuPluginParam* Clone(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) override;

 private:
  void SetDefaults();
};
