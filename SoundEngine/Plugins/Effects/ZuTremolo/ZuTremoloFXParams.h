// The Tremolo's parameters: the modulation, which follows game parameters, and the choice of the
// centre and LFE channels, which sets the oscillators up again; one change flag per group.
#pragma once

#include "SoundEngine/Plugins/Effects/Common/LFOMultiChannel.h"
#include "ZU/SoundEngine/Common/IZuPlugin.h"

// Values are stored already converted; SetParam and SetParamsBlock do the conversion from percent
// and decibels.
struct ZuTremoloRTPCParams {
  ZuReal32 fModDepth;  // 0 to 1
  DSP::LFO::MultiChannel::AllParams modParams;
  ZuReal32 fOutputGain;  // linear
  bool bHasChanged;
};

// Apart from the flag, the group holds only the two channel choices, so changing one through
// SetParam leaves the modulation's flag alone.
struct ZuTremoloNonRTPCParams {
  bool bProcessCenter;
  bool bProcessLFE;
  bool bHasChanged;
};

struct ZuTremoloFXParams {
  ZuTremoloRTPCParams RTPC;
  ZuTremoloNonRTPCParams NonRTPC;
};

// These numbers are what callers pass to SetParam, so renumbering an entry redirects existing
// values to another parameter.
enum ZuTremoloParamID : ZuPluginParamID {
  ZUTREMOLOPARAMID_MODDEPTH = 1,
  ZUTREMOLOPARAMID_MODFREQUENCY = 2,
  ZUTREMOLOPARAMID_MODWAVEFORM = 3,
  ZUTREMOLOPARAMID_MODSMOOTHING = 4,
  ZUTREMOLOPARAMID_MODPWM = 5,
  ZUTREMOLOPARAMID_MODPHASEOFFSET = 6,
  ZUTREMOLOPARAMID_MODPHASEMODE = 7,
  ZUTREMOLOPARAMID_MODPHASESPREAD = 8,
  ZUTREMOLOPARAMID_OUTPUTGAIN = 9,
  ZUTREMOLOPARAMID_PROCESSCENTER = 10,
  ZUTREMOLOPARAMID_PROCESSLFE = 11,
};

// The least number of bytes SetParamsBlock accepts. It must match the sum of the reads there,
// since they rely on this one test.
#define ZU_TREMOLO_PARAMS_BLOCK_SIZE 38u

class CZuTremoloFXParams : public IZuPluginParam {
 public:
  CZuTremoloFXParams();
  CZuTremoloFXParams(const CZuTremoloFXParams& in_rCopy);

  IZuPluginParam* Clone(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) override;

  // Writes both flags together, for changes that touch everything, such as a new block or a copy;
  // SetParam raises the flag of one group at most.
  void SetDirty(bool in_bDirty) {
    m_Params.RTPC.bHasChanged = in_bDirty;
    m_Params.NonRTPC.bHasChanged = in_bDirty;
  }

  ZuTremoloFXParams m_Params;
};
