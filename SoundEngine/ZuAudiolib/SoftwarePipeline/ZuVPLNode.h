// The common base of the nodes of a voice's chain. Each node pulls from its input, the node toward
// the source (null at the source end); what a node does not handle itself it forwards there.
#pragma once

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuChannelMapping.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuPipelineBuffer.h"
#include "ZU/SoundEngine/Common/ZuVirtualBehavior.h"

class CZuVPLNode {
 public:
  CZuVPLNode() : m_pInput(nullptr) {}
  virtual ~CZuVPLNode() {}

  virtual void ProcessDone(ZuVPLState& io_state) { (void)io_state; }
  virtual void ReleaseBuffer() = 0;
  virtual ZURESULT TimeSkip(ZuUInt32& io_uFrames) = 0;
  virtual void VirtualOn(ZuVirtualQueueBehavior in_eBehavior) {
    if (m_pInput) m_pInput->VirtualOn(in_eBehavior);
  }
  virtual ZURESULT VirtualOff(ZuVirtualQueueBehavior in_eBehavior, bool in_bUseSourceOffset) {
    return m_pInput ? m_pInput->VirtualOff(in_eBehavior, in_bUseSourceOffset) : ZU_Success;
  }
  virtual ZURESULT Seek() { return m_pInput ? m_pInput->Seek() : ZU_Fail; }
  virtual ZuReal32 GetPitch() { return m_pInput ? m_pInput->GetPitch() : 0.f; }
  virtual void PopMarkers(ZuUInt32 in_uCount) {
    if (m_pInput) m_pInput->PopMarkers(in_uCount);
  }
  virtual ZuChannelMappingFunc GetChannelMappingFunc() {
    return m_pInput ? m_pInput->GetChannelMappingFunc() : nullptr;
  }
  virtual void Connect(CZuVPLNode* in_pInput) { m_pInput = in_pInput; }
  void Disconnect() { m_pInput = nullptr; }

  CZuVPLNode* m_pInput;
};
