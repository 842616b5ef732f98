// The last node of a voice's chain: multiplies the voice's buffer by the modulators that drive its
// volume or make-up gain, sample by sample for audio-rate ones and by a ramp for control-rate ones.
// Other volume changes reach the voice later as mix gains.
#pragma once

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLNode.h"
#include "ZU/SoundEngine/Common/ZuModulatorTypes.h"

class CZuPBI;

// The multiply loops, in the native 4-lane form and in the scalar form of the same arithmetic (which
// gives the same bits), so that each build can check one against the other.
struct ZuVolAutmKernels {
  // Every channel's frames [0, max(in_uBufFrames, in_uGainFrames)) are multiplied by the product of
  // the buffers' gains (in_ppBuffers[k][s] x scale + offset) over [0, in_uBufFrames) and of the
  // ramps (start + s x (end - start) / in_uGainFrames) over [0, in_uGainFrames).
  void (*Apply)(ZuAudioBuffer& io_buffer, const ZuModulatorXfrm* in_pXfrms, const ZuModulatorGain* in_pGains,
                ZuReal32* const* in_ppBuffers, ZuUInt32 in_uNumBuffers, ZuUInt32 in_uNumGains,
                ZuUInt32 in_uBufFrames, ZuUInt32 in_uGainFrames);

  static const ZuVolAutmKernels& Native();
  static const ZuVolAutmKernels& Scalar();
};

class CZuVPLVolAutmNode : public CZuVPLNode {
 public:
  // Up to this many modulators of each kind are listed on the stack; more come from the frame's
  // scratch memory.
  static constexpr ZuUInt32 kStackModulators = 32;

  CZuVPLVolAutmNode() : m_pPBI(nullptr) {}

  void ProcessDone(ZuVPLState&) override {}
  void ReleaseBuffer() override {
    if (m_pInput) m_pInput->ReleaseBuffer();
  }
  ZURESULT TimeSkip(ZuUInt32& io_uFrames) override {
    return m_pInput ? m_pInput->TimeSkip(io_uFrames) : ZU_Fail;
  }

  ZURESULT Init(CZuPBI* in_pPBI) {
    m_pPBI = in_pPBI;
    return ZU_Success;
  }
  // The instance whose modulators apply; changed by a sample-accurate source switch.
  void SetPBI(CZuPBI* in_pPBI) { m_pPBI = in_pPBI; }
  // Acts only on a buffer with data, for an instance with modulator data.
  void ConsumeBuffer(ZuVPLState& io_state);
  void Execute(ZuVPLState& io_state);
  // Audio-rate buffers over the buffer's maximum length, gain ramps over its valid frames.
  static void ApplyModsToVolume(ZuVPLState& io_state, const ZuModulatorXfrm* in_pXfrms,
                                const ZuModulatorGain* in_pGains, ZuReal32* const* in_ppBuffers,
                                ZuUInt32 in_uNumBuffers, ZuUInt32 in_uNumGains,
                                const ZuVolAutmKernels& in_kernels = ZuVolAutmKernels::Native());

  CZuPBI* m_pPBI;
};
