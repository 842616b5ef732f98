// The low-pass then high-pass filter of one voice or connected object, per channel: the records, their
// life cycle, the values, the coefficient designs and the batch operations that run many filters at once.
#pragma once

#include "ZU/SoundEngine/Common/ZuAudioBuffer.h"
#include "ZU/SoundEngine/Common/ZuBiquad.h"
#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuJobMgr.h"
#include "ZU/SoundEngine/Common/ZuRamp.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

struct ZuBQFParams {
  ZuReal32 fCurrentPar;  // in force at the start of the next buffer
  ZuReal32 fTargetPar;   // requested, within [0, 100]
  ZuInt8 iNextBypass;    // buffers before the stage switches to bypass; 0 = none pending
  ZuUInt8 bTargetDirty : 1;
  ZuUInt8 bFirstSet : 1;
  ZuUInt8 bBypass : 1;
  ZuUInt8 bDcRemoved : 1;

  // Both values 0, no bypass pending, every flag set: bypassed, clean, the next target taken at once.
  void Reset() {
    fCurrentPar = 0.f;
    fTargetPar = 0.f;
    iNextBypass = 0;
    bTargetDirty = 1;
    bFirstSet = 1;
    bBypass = 1;
    bDcRemoved = 1;
  }
};

// Second-order Butterworth designs by the bilinear transform from a value of 0 to 100.
struct ZuLpfParamEval {
  // Cutoff of the value.
  static void ComputeCoefs(ZuReal32 in_fValue, ZuReal32 in_fSampleRate, ZU::ZuBiquadCoefficients& out_coefs);
};
struct ZuHpfParamEval {
  // Cutoff of 100 minus the value.
  static void ComputeCoefs(ZuReal32 in_fValue, ZuReal32 in_fSampleRate, ZU::ZuBiquadCoefficients& out_coefs);
};

namespace ZU {

// One block: these fields, then the low-pass memories of every channel, then the high-pass ones.
struct ZuInternalBQFState {
  ZuBiquadCoefficients m_LPFCoefs;
  ZuBiquadCoefficients m_HPFCoefs;
  ZuBiquadMemories* m_pLPFMems;
  ZuBiquadMemories* m_pHPFMems;

  // Zero-filled, 16-byte aligned, with both memory pointers set; null when it cannot be had.
  static ZuInternalBQFState* AllocateBqfState(ZuUInt32 in_uNumChannels);
  static void FreeBqfState(ZuInternalBQFState* in_pState);

  // The memories where the two pointers lead, found from the block itself: a walk that only moves
  // the memories touches their line and not this one. in_uNumChannels is the count the block was
  // allocated for (its filter's channel count).
  ZuBiquadMemories* LPFMems();
  ZuBiquadMemories* HPFMems(ZuUInt32 in_uNumChannels) { return LPFMems() + in_uNumChannels; }
};

// The memories follow the fields at a multiple of 16 bytes, so each channel's four floats stay aligned.
constexpr size_t kZuBqfMemsOffset = (sizeof(ZuInternalBQFState) + 15) & ~(size_t)15;

inline ZuBiquadMemories* ZuInternalBQFState::LPFMems() {
  return reinterpret_cast<ZuBiquadMemories*>(reinterpret_cast<ZuUInt8*>(this) + kZuBqfMemsOffset);
}

class CZuSrcLpHpFilterInternal;

}  // namespace ZU

class CZuSrcLpHpFilter {
 public:
  CZuSrcLpHpFilter();
  ~CZuSrcLpHpFilter() {}  // the owner calls Term

  // ZU_Fail, with no state, when the state cannot be allocated. The parameters stay as they are.
  ZURESULT Init(ZuChannelConfig in_channelConfig);
  void Term();
  // Takes over the other filter's state (which is left without one), configuration and parameters.
  void Transfer(CZuSrcLpHpFilter& io_from);
  // A new state for another configuration, with both records reset; results as Init.
  ZURESULT ChangeChannelConfig(ZuChannelConfig in_channelConfig);
  // The next change of target is taken at once; the memories become 0.
  void ResetRamp();

  // Clamped to [0, 100]: above 100 gives 100, NaN and values of 0 or less give 0.
  void SetLPFPar(ZuReal32 in_fValue) { SetTargetParam(m_LPFParams, in_fValue); }
  void SetHPFPar(ZuReal32 in_fValue) { SetTargetParam(m_HPFParams, in_fValue); }
  ZuReal32 GetLPFPar() const { return m_LPFParams.fTargetPar; }
  ZuReal32 GetHPFPar() const { return m_HPFParams.fTargetPar; }
  const ZuBQFParams& GetLPFParams() const { return m_LPFParams; }
  const ZuBQFParams& GetHPFParams() const { return m_HPFParams; }

  ZuChannelConfig GetChannelConfig() const { return m_channelConfig; }
  ZU::ZuInternalBQFState* GetState() const { return m_pInternalBQFState; }

  // Filters buffer i into buffer i with filter i, in one batch; null sources mean in place. The frame
  // count is the first source's uMaxFrames. A filter without state, or whose buffers are missing or
  // shorter than the batch, is left out.
  static void ExecuteSrcLpHpFilters(ZuUInt32 in_uNumInputs, CZuSrcLpHpFilter** io_ppSrcFilters,
                                    ZuAudioBuffer** in_ppSrcBuffers, ZuAudioBuffer** io_ppDestBuffers);
  // Filters each source and mixes it into the destination through its gain ramp and its two speaker
  // matrices (one row per input channel, rows padded to 4 floats); the sources stay unchanged. The
  // work is done within the call: the job returned is always empty.
  static ZU::JobMgr::Job ExecuteSrcLpHpFiltersAndMixAsync(ZuUInt32 in_uNumInputs, CZuSrcLpHpFilter** io_ppSrcFilters,
                                                          ZuAudioBuffer** in_ppSrcBuffers, ZuAudioBuffer* io_pDestBuffer,
                                                          ZuRamp* in_pAttenuations, const ZuReal32** in_pMxPrevVolumes,
                                                          const ZuReal32** in_pMxNextVolumes, bool in_bPermitJob);

  // The batch's steps change the records directly.
  friend class ZU::CZuSrcLpHpFilterInternal;

 private:
  // The state and the channel count side by side: the walks that move a bypassed filter's memories
  // read only these two.
  ZU::ZuInternalBQFState* m_pInternalBQFState;
  ZuChannelConfig m_channelConfig;
  ZuBQFParams m_LPFParams;
  ZuBQFParams m_HPFParams;

  static void SetTargetParam(ZuBQFParams& io_params, ZuReal32 in_fValue);

  CZuSrcLpHpFilter(const CZuSrcLpHpFilter&) = delete;
  CZuSrcLpHpFilter& operator=(const CZuSrcLpHpFilter&) = delete;
};
