// Stand-in for the volume automation node of a voice: it follows the voice's instance and passes
// the buffer on unchanged until the automation itself is built.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLNode.h"

class CZuVPLVolAutmNode : public CZuVPLNode {
 public:
  CZuVPLVolAutmNode() : m_pPBI(nullptr) {}

  ZURESULT Init(CZuPBI* in_pPBI) {
    m_pPBI = in_pPBI;
    return ZU_Success;
  }
  void Term() { m_pPBI = nullptr; }
  void SetPBI(CZuPBI* in_pPBI) { m_pPBI = in_pPBI; }
  void ConsumeBuffer(ZuVPLState& io_state) { (void)io_state; }
  void ReleaseBuffer() override {
    if (m_pInput) m_pInput->ReleaseBuffer();
  }
  ZURESULT TimeSkip(ZuUInt32& io_uFrames) override { return m_pInput ? m_pInput->TimeSkip(io_uFrames) : ZU_Fail; }

  CZuPBI* m_pPBI;
};
