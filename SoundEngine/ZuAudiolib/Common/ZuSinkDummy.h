// The sink that throws frames away. It negotiates formats as a real sink would, from its parameters,
// so a device on it keeps the configuration the real sink would have had.
#pragma once

#include "ZU/SoundEngine/Common/IZuSinkPlugin.h"

class CZuSinkDummy : public IZu3DAudioSinkPlugin {
 public:
  static constexpr ZuUInt32 kPluginKey = 0xB50007;  // company 0, plug-in 181, sink

  CZuSinkDummy() : m_Capabilities() {}

  // Allocator and context may be null; the parameters must be a DummySinkParams (or null: defaults).
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuSinkPluginContext* in_pContext, IZuPluginParam* in_pParams,
                ZuAudioFormat& io_rFormat) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Reset() override { return ZU_Success; }
  ZURESULT GetPluginInfo(ZuPluginInfo& out_rPluginInfo) override;

  ZURESULT IsDataNeeded(ZuUInt32& out_uNumFramesNeeded) override {
    out_uNumFramesNeeded = 1;
    return ZU_Success;
  }
  void OnFrameEnd() override {}
  bool IsStarved() override { return false; }
  void ResetStarved() override {}

  ZURESULT Get3DAudioCapabilities(Zu3DAudioSinkCapabilities& out_rCapabilities) override {
    out_rCapabilities = m_Capabilities;
    return ZU_Success;
  }
  void Consume(ZuAudioBuffer*, ZuAudioBuffer*, const ZuAudioObjects&, ZuRamp) override {}

  Zu3DAudioSinkCapabilities m_Capabilities;
};

IZuPlugin* ZuCreateDummySink(IZuPluginMemAlloc* in_pAllocator);
// The platform's default sink (plug-in 174); null until a platform provides one.
IZuPlugin* ZuCreateDefaultSink(IZuPluginMemAlloc* in_pAllocator);
