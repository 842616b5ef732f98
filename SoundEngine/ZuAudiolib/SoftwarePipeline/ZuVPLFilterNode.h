// The in-place insert-effect node: the plug-in processes the buffer where it is. After the source has
// ended it keeps pulling the plug-in's tail into a buffer of its own. A plug-in whose media are still
// loading is initialised when they arrive; until then it never runs and the voice waits.
// CZuVPLFilterNodeObjectProc hosts a plug-in that processes audio objects in place: the voice's
// buffer goes to it as one object.
#pragma once

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLFilterNodeBase.h"

class CZuVPLFilterNode : public CZuVPLFilterNodeBase {
 public:
  CZuVPLFilterNode() : m_pEffect(nullptr), m_pAllocatedBuffer(nullptr), m_channelConfig(), m_bEffectReady(false) {}
  ~CZuVPLFilterNode() override {}

  void ReleaseBuffer() override;
  ZURESULT TimeSkip(ZuUInt32& io_uFrames) override;
  ZURESULT Seek() override;
  void VirtualOn(ZuVirtualQueueBehavior in_eBehavior) override;

  ZURESULT Init(IZuPlugin* in_pPlugin, const ZuFXDesc& in_fxDesc, ZuUInt32 in_uSlot, CZuVPLSrcCbxNode* in_pCbx,
                ZuAudioFormat& io_format) override;
  void Term() override;
  void ReleaseMemory() override;
  bool ReleaseInputBuffer() override { return false; }
  void GetBuffer(ZuVPLState& io_state) override;
  void ConsumeBuffer(ZuVPLState& io_state) override;
  IZuPlugin* GetPlugin() override { return m_pEffect; }
  ZuChannelConfig GetOutputConfig() override { return m_channelConfig; }

  // Initialises the plug-in with the context and the parameter clone for the format, then resets it.
  ZURESULT InitEffect(CZuVPLSrcCbxNode* in_pCbx, ZuAudioFormat& io_format);

  IZuEffectPlugin* m_pEffect;
  void* m_pAllocatedBuffer;
  ZuChannelConfig m_channelConfig;

 protected:
  // The steps before the plug-in runs: bypass, end of input, a buffer for the tail and a late
  // initialisation. False when the plug-in does not run; io_state then holds the result.
  bool PrepareProcessing(ZuVPLState& io_state);
  void ResetEffect() {
    if (m_pEffect && m_bEffectReady) m_pEffect->Reset();
  }

  bool m_bEffectReady;  // Init of the plug-in succeeded
};

class CZuVPLFilterNodeObjectProc : public CZuVPLFilterNode {
 public:
  void ConsumeBuffer(ZuVPLState& io_state) override;
  ZURESULT TimeSkip(ZuUInt32& io_uFrames) override;
};
