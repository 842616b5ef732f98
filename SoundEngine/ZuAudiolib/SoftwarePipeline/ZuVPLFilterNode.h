// Stand-in for the insert-effect nodes of a voice's chain: one effect plug-in each, in place. The
// out-of-place and object-processing nodes refuse to initialise until they are built, so the voice
// plays without them.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuEffectContext.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectSlots.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLNode.h"
#include "ZU/SoundEngine/Common/IZuPlugin.h"

class CZuVPLSrcCbxNode;

class CZuVPLFilterNodeBase : public CZuVPLNode {
 public:
  CZuVPLFilterNodeBase() : m_bLast(false), m_iBypassed(0), m_bLastBypassed(false), m_bMediaReady(false) {}

  void VirtualOn(ZuVirtualQueueBehavior in_eBehavior) override;
  ZURESULT VirtualOff(ZuVirtualQueueBehavior in_eBehavior, bool in_bUseSourceOffset) override {
    return m_bLast ? ZU_Success : CZuVPLNode::VirtualOff(in_eBehavior, in_bUseSourceOffset);
  }

  virtual ZURESULT Init(IZuPlugin* in_pPlugin, const ZuFXDesc& in_fxDesc, ZuUInt32 in_uSlot, CZuVPLSrcCbxNode* in_pCbx,
                        ZuAudioFormat& io_format);
  virtual void Term() {}
  virtual void ReleaseMemory() {}
  virtual bool ReleaseInputBuffer() { return false; }
  virtual void GetBuffer(ZuVPLState& io_state) = 0;
  virtual void ConsumeBuffer(ZuVPLState& io_state) = 0;
  virtual IZuPlugin* GetPlugin() = 0;
  virtual ZuChannelConfig GetOutputConfig() = 0;

  CZuInsertFXContext m_fxContext;
  ZuPluginID m_fxID;
  bool m_bLast;
  ZuInt16 m_iBypassed;
  bool m_bLastBypassed;
  bool m_bMediaReady;

 protected:
  // True when the effect does not run for this buffer; resets the plug-in on the first such buffer.
  bool IsBypassed();
  CZuVPLSrcCbxNode* m_pCbx = nullptr;
};

class CZuVPLFilterNode : public CZuVPLFilterNodeBase {
 public:
  CZuVPLFilterNode() : m_pEffect(nullptr), m_pAllocatedBuffer(nullptr) {}
  ~CZuVPLFilterNode() override { ReleaseMemory(); }

  void ReleaseBuffer() override;
  ZURESULT TimeSkip(ZuUInt32& io_uFrames) override;
  void VirtualOn(ZuVirtualQueueBehavior in_eBehavior) override;
  ZURESULT Seek() override;
  ZURESULT Init(IZuPlugin* in_pPlugin, const ZuFXDesc& in_fxDesc, ZuUInt32 in_uSlot, CZuVPLSrcCbxNode* in_pCbx,
                ZuAudioFormat& io_format) override;
  void Term() override { ReleaseMemory(); }
  void ReleaseMemory() override;
  void GetBuffer(ZuVPLState& io_state) override;
  void ConsumeBuffer(ZuVPLState& io_state) override;
  IZuPlugin* GetPlugin() override { return m_pEffect; }
  ZuChannelConfig GetOutputConfig() override { return m_channelConfig; }

  IZuInPlaceEffectPlugin* m_pEffect;
  void* m_pAllocatedBuffer;
  ZuChannelConfig m_channelConfig;
};

class CZuVPLFilterNodeObjectProc : public CZuVPLFilterNode {
 public:
  ZURESULT Init(IZuPlugin* in_pPlugin, const ZuFXDesc&, ZuUInt32, CZuVPLSrcCbxNode*, ZuAudioFormat&) override {
    m_pEffect = nullptr;
    (void)in_pPlugin;
    return ZU_NotImplemented;
  }
};

class CZuVPLFilterNodeOutOfPlace : public CZuVPLFilterNode {
 public:
  ZURESULT Init(IZuPlugin* in_pPlugin, const ZuFXDesc&, ZuUInt32, CZuVPLSrcCbxNode*, ZuAudioFormat&) override {
    (void)in_pPlugin;
    return ZU_NotImplemented;
  }
};
