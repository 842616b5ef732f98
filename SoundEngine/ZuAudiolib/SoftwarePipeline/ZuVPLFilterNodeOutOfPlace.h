// The out-of-place insert-effect node: the plug-in reads the input buffer from an offset and writes
// an output buffer of its own, at its own pace (a time-stretch consumes more or fewer frames than it
// writes) and possibly in another channel configuration. Bypassed, the input is mixed into the
// output through the centre-pan matrix of the two configurations.
#pragma once

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLFilterNodeBase.h"

class CZuVPLFilterNodeOutOfPlace : public CZuVPLFilterNodeBase {
 public:
  CZuVPLFilterNodeOutOfPlace()
      : m_pEffect(nullptr),
        m_usRequestedFrames(0),
        m_uInOffset(0),
        m_InputFramesBeforeExec(0),
        m_fAveragedInput(1.f),
        m_fAveragedOutput(1.f),
        m_uConsumedSinceLastOutput(0) {}
  ~CZuVPLFilterNodeOutOfPlace() override {}

  void ProcessDone(ZuVPLState& io_state) override;
  void ReleaseBuffer() override;
  ZURESULT TimeSkip(ZuUInt32& io_uFrames) override;
  ZURESULT Seek() override;
  void VirtualOn(ZuVirtualQueueBehavior in_eBehavior) override;
  void PopMarkers(ZuUInt32 in_uCount) override;

  // Any failure of the base, media still loading included, is returned: the effect is left out.
  ZURESULT Init(IZuPlugin* in_pPlugin, const ZuFXDesc& in_fxDesc, ZuUInt32 in_uSlot, CZuVPLSrcCbxNode* in_pCbx,
                ZuAudioFormat& io_format) override;
  void Term() override;
  void ReleaseMemory() override;
  bool ReleaseInputBuffer() override;
  void GetBuffer(ZuVPLState& io_state) override;
  void ConsumeBuffer(ZuVPLState& io_state) override;
  IZuPlugin* GetPlugin() override { return m_pEffect; }
  ZuChannelConfig GetOutputConfig() override { return m_BufferOut.channelConfig; }

  void InitInputBuffer(ZuVPLState& io_state);

  IZuOutOfPlaceEffectPlugin* m_pEffect;
  ZuUInt16 m_usRequestedFrames;
  ZuVPLState m_BufferIn;
  ZuVPLState m_BufferOut;
  ZuUInt32 m_uInOffset;
  ZuUInt32 m_InputFramesBeforeExec;
  ZuReal32 m_fAveragedInput;
  ZuReal32 m_fAveragedOutput;
  ZuUInt32 m_uConsumedSinceLastOutput;

 private:
  // The input mixed into the output's free frames through the centre-pan matrix.
  void MixBypassed();
  void DropInput();
  void FreeOutput();
};
