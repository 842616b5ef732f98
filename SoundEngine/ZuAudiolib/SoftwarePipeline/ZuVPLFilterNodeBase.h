// The base of a voice's insert-effect nodes: one effect plug-in in one effect slot, with its context,
// its parameter clone, its bypass and whether its media are loaded. The effect runs for a buffer only
// while neither its slot nor the voice bypasses effects; the first bypassed buffer resets it.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuEffectContext.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectSlots.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPluginRTPCSub.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLNode.h"

struct PluginParams : public PluginRTPCSub {
  PluginParams() : fxID(0xFFFFFFFFu) {}
  ZuPluginID fxID;
};

class CZuVPLFilterNodeBase : public CZuVPLNode {
 public:
  CZuVPLFilterNodeBase() : m_bLast(false), m_iBypassed(0), m_bLastBypassed(false), m_bMediaReady(false) {}
  ~CZuVPLFilterNodeBase() override {}

  void VirtualOn(ZuVirtualQueueBehavior in_eBehavior) override;
  ZURESULT VirtualOff(ZuVirtualQueueBehavior in_eBehavior, bool in_bUseSourceOffset) override;

  // The context, the parameter clone and the media. ZU_FormatNotReady while the media are loading.
  virtual ZURESULT Init(IZuPlugin* in_pPlugin, const ZuFXDesc& in_fxDesc, ZuUInt32 in_uSlot, CZuVPLSrcCbxNode* in_pCbx,
                        ZuAudioFormat& io_format);
  virtual void Term() { m_pluginParams.Term(); }
  virtual void ReleaseMemory() = 0;
  // Gives a held input buffer back to the input node; true when this node holds inputs at all.
  virtual bool ReleaseInputBuffer() = 0;
  virtual void GetBuffer(ZuVPLState& io_state) = 0;
  virtual void ConsumeBuffer(ZuVPLState& io_state) = 0;
  virtual IZuPlugin* GetPlugin() = 0;
  virtual ZuChannelConfig GetOutputConfig() = 0;

  ZURESULT FetchMedia();
  // Without the reset: whether this buffer bypasses the effect.
  bool IsBypassed() const;

  CZuInsertFXContext m_fxContext;
  PluginParams m_pluginParams;
  bool m_bLast;
  ZuInt16 m_iBypassed;
  bool m_bLastBypassed;
  bool m_bMediaReady;

 protected:
  // Whether this buffer bypasses the effect; the first bypassed one after processed ones resets it.
  bool UpdateBypass(IZuPlugin* in_pPlugin);
  // The instance of the voice's current source, or null.
  CZuPBI* VoiceInstance() const;
};
