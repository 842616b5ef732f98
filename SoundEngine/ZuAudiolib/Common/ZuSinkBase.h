// Base of sinks that write interleaved frames into platform buffers: a derived sink says where the
// next frame goes and hands it (or silence) to the platform at the end of the frame.
#pragma once

#include "ZU/SoundEngine/Common/IZuSinkPlugin.h"

class CZuSinkBase : public IZuSinkPlugin {
 public:
  CZuSinkBase() : m_bDataReady(false), m_outputDataType(ZU_FLOAT) {}

  ZURESULT Init(IZuPluginMemAlloc*, ZU::IZuSinkPluginContext*, IZuPluginParam*, ZuAudioFormat&) override {
    return ZU_NotImplemented;
  }
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Reset() override { return ZU_Success; }
  ZURESULT GetPluginInfo(ZuPluginInfo& out_rPluginInfo) override;

  // Planar float in, interleaved (float or 16-bit) out; a buffer without valid frames is ignored.
  void Consume(ZuAudioBuffer* in_pInputBuffer, ZuRamp in_gain) override;
  void OnFrameEnd() override;

  ZuUInt32 GetDataUnitSize() const { return m_outputDataType == ZU_FLOAT ? 4 : 2; }

  // The interleaved buffer to fill next (no data: nothing is written).
  virtual ZuAudioBuffer& NextWriteBuffer() = 0;
  virtual void PassData() = 0;
  virtual void PassSilence() = 0;

  // Sink plug-in info shared with the dummy sink.
  static void FillSinkPluginInfo(ZuPluginInfo& out_rPluginInfo);

 protected:
  bool m_bDataReady;
  ZuUInt32 m_outputDataType;  // ZU_FLOAT or ZU_INT (16-bit)
};
