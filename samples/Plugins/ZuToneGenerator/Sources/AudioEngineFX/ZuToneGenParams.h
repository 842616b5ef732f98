// The Tone generator's parameters: the live level and frequencies, and the part copied once at a
// source's Init (random offsets, sweep, generator, mode, durations, envelope and channel mask).
#pragma once

#include "ZU/SoundEngine/Common/IZuPlugin.h"

// Type() in the source file uses ZUTONEGENTYPE_PINKNOISE as the upper limit, so a generator added
// after it is unreachable until that limit moves.
enum ZuToneGenType : ZuUInt32 {
  ZUTONEGENTYPE_SINE = 0,
  ZUTONEGENTYPE_TRIANGLE = 1,
  ZUTONEGENTYPE_SQUARE = 2,
  ZUTONEGENTYPE_SAWTOOTH = 3,
  ZUTONEGENTYPE_WHITENOISE = 4,
  ZUTONEGENTYPE_PINKNOISE = 5,
};
// Blocks and SetParam carry this as a number, where anything but 0 means ZUTONEGENSWEEP_LOG.
enum ZuToneGenSweep : ZuUInt32 { ZUTONEGENSWEEP_LIN = 0, ZUTONEGENSWEEP_LOG = 1 };
enum ZuToneGenMode : ZuUInt32 { ZUTONEGENMODE_FIX = 0, ZUTONEGENMODE_ENV = 1 };

struct ZuToneGenStaticParams {
  ZuReal32 fStartFreqRandMin;
  ZuReal32 fStartFreqRandMax;
  bool bFreqSweep;
  ZuToneGenSweep eGenSweep;
  ZuReal32 fStopFreqRandMin;
  ZuReal32 fStopFreqRandMax;
  ZuToneGenType eGenType;
  ZuToneGenMode eGenMode;
  ZuReal32 fFixDur;  // seconds, like the four below: 0 .. 3600
  ZuReal32 fAttackDur;
  ZuReal32 fDecayDur;
  ZuReal32 fSustainDur;
  ZuReal32 fSustainVal;  // dB, -96.3 .. 0
  ZuReal32 fReleaseDur;
  ZuUInt32 uChannelMask;
};

// Not an image of the parameter block: the block packs bFreqSweep into one byte, while the
// compiler normally pads after it, giving 72 bytes here against 69 there. Fill it field by field,
// not with a memory copy.
struct ZuToneGenParams {
  ZuReal32 fGain;  // dB, -96.3 .. 0
  ZuReal32 fStartFreq;
  ZuReal32 fStopFreq;
  ZuToneGenStaticParams staticParams;
};

// SetParam tests the range from the first to the last ID, so keep the IDs contiguous and update
// that test when adding one at the end.
enum ZuToneGenParamID : ZuPluginParamID {
  ZUTONEGENPARAMID_GAIN = 0,
  ZUTONEGENPARAMID_STARTFREQ = 1,
  ZUTONEGENPARAMID_STARTFREQRANDMIN = 2,
  ZUTONEGENPARAMID_STARTFREQRANDMAX = 3,
  ZUTONEGENPARAMID_SWEEPFREQ = 4,
  ZUTONEGENPARAMID_SWEEPFREQTYPE = 5,
  ZUTONEGENPARAMID_STOPFREQ = 6,
  ZUTONEGENPARAMID_STOPFREQRANDMIN = 7,
  ZUTONEGENPARAMID_STOPFREQRANDMAX = 8,
  ZUTONEGENPARAMID_SIGNALTYPE = 9,
  ZUTONEGENPARAMID_DURATIONMODE = 10,
  ZUTONEGENPARAMID_FIXDURATION = 11,
  ZUTONEGENPARAMID_ATTACKTIME = 12,
  ZUTONEGENPARAMID_DECAYTIME = 13,
  ZUTONEGENPARAMID_SUSTAINTIME = 14,
  ZUTONEGENPARAMID_SUSTAINLEVEL = 15,
  ZUTONEGENPARAMID_RELEASETIME = 16,
  ZUTONEGENPARAMID_CHANNELMASK = 17,
};

class CZuToneGenParams : public IZuPluginParam {
 public:
  CZuToneGenParams();
  // Copies the settings only; the base is constructed afresh.
  CZuToneGenParams(const CZuToneGenParams& in_rCopy) : IZuPluginParam(), m_Params(in_rCopy.m_Params) {}

  IZuPluginParam* Clone(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) override;

  // Public, so code can read it directly. A direct write skips the limits that SetParamsBlock and
  // SetParam apply.
  ZuToneGenParams m_Params;
};
