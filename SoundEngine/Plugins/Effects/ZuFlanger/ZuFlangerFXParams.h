// The Flanger's parameters: levels and modulation, which follow game parameters, and the delay and
// channel choices, which rebuild the combs; one change flag per group.
#pragma once

#include "SoundEngine/Plugins/Effects/Common/LFOMultiChannel.h"
#include "ZU/SoundEngine/Common/IZuPlugin.h"

// Changes in this group reach existing combs and oscillators without a rebuild, so the sound is
// not interrupted.
struct ZuFlangerRTPCParams {
  ZuReal32 fDryLevel;    // 0 to 1
  ZuReal32 fFfwdLevel;   // -1 to 1
  ZuReal32 fFbackLevel;  // -1 to 1
  ZuReal32 fModDepth;    // 0 to 1
  // The oscillator half is applied at once; the phase half is used only when the oscillators are
  // set up.
  DSP::LFO::MultiChannel::AllParams modParams;
  ZuReal32 fOutputLevel;  // linear
  ZuReal32 fWetDryMix;    // 0 to 1
  bool bHasChanged;
};

// A raised flag here makes Execute compare with the previous values and rebuild where they differ.
struct ZuFlangerNonRTPCParams {
  ZuReal32 fDelayTime;  // milliseconds
  bool bEnableLFO;
  bool bProcessCenter;
  bool bProcessLFE;
  bool bHasChanged;
};

struct ZuFlangerFXParams {
  ZuFlangerRTPCParams RTPC;
  ZuFlangerNonRTPCParams NonRTPC;
};

// The numbers are what SetParam receives, so existing ones must stay put. An ID in a gap, such as
// 3, is accepted and has no effect.
enum ZuFlangerParamID : ZuPluginParamID {
  ZUFLANGERPARAMID_DELAYTIME = 0,
  ZUFLANGERPARAMID_WETDRYMIX = 1,
  ZUFLANGERPARAMID_PROCESSLFE = 2,
  ZUFLANGERPARAMID_DRYLEVEL = 5,
  ZUFLANGERPARAMID_FFWDLEVEL = 6,
  ZUFLANGERPARAMID_FBACKLEVEL = 7,
  ZUFLANGERPARAMID_MODWAVEFORM = 8,
  ZUFLANGERPARAMID_MODFREQUENCY = 9,
  ZUFLANGERPARAMID_MODDEPTH = 10,
  ZUFLANGERPARAMID_ENABLELFO = 14,
  ZUFLANGERPARAMID_OUTPUTLEVEL = 16,
  ZUFLANGERPARAMID_PROCESSCENTER = 17,
  ZUFLANGERPARAMID_MODSMOOTHING = 18,
  ZUFLANGERPARAMID_MODPWM = 19,
  ZUFLANGERPARAMID_MODPHASEOFFSET = 20,
  ZUFLANGERPARAMID_MODPHASEMODE = 21,
  ZUFLANGERPARAMID_MODPHASESPREAD = 22,
};

// In bytes; SetParamsBlock refuses a shorter block and keeps the current settings.
#define ZU_FLANGER_PARAMS_BLOCK_SIZE 59u
// Delay times are held within 0 to 60 s.
#define ZU_FLANGER_MAX_DELAY_MS 60000.0f

class CZuFlangerFXParams : public IZuPluginParam {
 public:
  CZuFlangerFXParams();
  CZuFlangerFXParams(const CZuFlangerFXParams& in_rCopy);

  IZuPluginParam* Clone(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) override;

  // Treats both groups alike: raised after a block load or a copy, lowered once the effect has
  // taken its own copy.
  void SetDirty(bool in_bDirty) {
    m_Params.RTPC.bHasChanged = in_bDirty;
    m_Params.NonRTPC.bHasChanged = in_bDirty;
  }

  // Open to the effect, which copies the whole structure at each buffer.
  ZuFlangerFXParams m_Params;
};
