// The node of a voice's low-pass/high-pass filter. It processes nothing in the pull: the filter runs
// in the lower engine's batch after all voices. The chain addresses the nodes before it through this
// one (release, time skip, virtual on and off, seek, markers).
#pragma once

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuSrcLpHpFilter.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLNode.h"

class CZuVPLBQFNode : public CZuVPLNode {
 public:
  void ProcessDone(ZuVPLState&) override {}
  void ReleaseBuffer() override {
    if (m_pInput) m_pInput->ReleaseBuffer();
  }
  ZURESULT TimeSkip(ZuUInt32& io_uFrames) override {
    return m_pInput ? m_pInput->TimeSkip(io_uFrames) : ZU_Fail;
  }
  // A voice coming back must not ramp from the values it had before.
  void VirtualOn(ZuVirtualQueueBehavior in_eBehavior) override {
    m_LpHpFilter.ResetRamp();
    CZuVPLNode::VirtualOn(in_eBehavior);
  }

  CZuSrcLpHpFilter m_LpHpFilter;
};
