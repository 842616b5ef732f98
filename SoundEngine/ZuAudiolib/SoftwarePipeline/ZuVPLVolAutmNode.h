// The last node of a voice's chain, which applies the audio-rate modulation of the voice's volume.
// For now it passes the buffer on unchanged: volume and make-up gain reach the voice as mix gains.
#pragma once

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLNode.h"

class CZuPBI;

class CZuVPLVolAutmNode : public CZuVPLNode {
 public:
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
  void ConsumeBuffer(ZuVPLState& io_state) { (void)io_state; }

  CZuPBI* m_pPBI;
};
