// The node that holds a voice's low-pass/high-pass filter. It does nothing in the pull: the lower
// engine runs every voice's filter in one batch after all voices. The voice addresses its whole
// chain through it.
#pragma once

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuSrcLpHpFilter.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLNode.h"

class CZuVPLBQFNode : public CZuVPLNode {
 public:
  void ProcessDone(ZuVPLState&) override {}
  void ReleaseBuffer() override {
    if (m_pInput) m_pInput->ReleaseBuffer();
  }
  ZURESULT TimeSkip(ZuUInt32& io_uFrames) override { return m_pInput ? m_pInput->TimeSkip(io_uFrames) : ZU_Fail; }
  void VirtualOn(ZuVirtualQueueBehavior in_eBehavior) override {
    m_LpHpFilter.ResetRamp();
    CZuVPLNode::VirtualOn(in_eBehavior);
  }

  CZuSrcLpHpFilter m_LpHpFilter;
};
