// Device-effect plug-ins of the tests' own, made through the registry: gains that log the slot order
// they ran in, count their resets and answer Init as the test says, and an effect that is not a
// device effect.
#pragma once

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "ZU/SoundEngine/Common/IZuSinkPlugin.h"
#include "support/ZuTestEffectPlugin.h"

namespace ZuTestDeviceFx {

enum TestPluginID : ZuUInt32 { kGainA = 21, kGainB = 22, kNotDevice = 23 };
inline ZuUInt32 Key(ZuUInt32 in_id) { return CZuEffectsMgr::GetMergedID(ZuPluginTypeEffect, 0, in_id); }

struct Log {
  std::vector<ZuUInt32> order;  // the plug-in ID of each Execute
  int nResets = 0;
  int nInits = 0;
  ZURESULT initResult = ZU_Success;
  float fGain = 0.5f;
  ZuAudioFormat lastFormat{};
};
inline Log g_log;

template <ZuUInt32 ID>
class Gain : public ZuTest::EffectPluginBase<IZuAudioDeviceEffectPlugin> {
 public:
  void Describe(ZuPluginInfo& io_info) override { io_info.bIsDeviceEffect = true; }
  ZURESULT Reset() override {
    ++g_log.nResets;
    return ZU_Success;
  }
  ZURESULT Init(IZuPluginMemAlloc*, ZU::IZuAudioDeviceEffectPluginContext*, IZuPluginParam*, ZuAudioFormat& in_format,
                const Zu3DAudioSinkCapabilities&) override {
    ++g_log.nInits;
    g_log.lastFormat = in_format;
    return g_log.initResult;
  }
  void Execute(ZuAudioBuffer* io_pMain, ZuAudioBuffer*, ZuAudioObjects&, ZuRamp&) override {
    g_log.order.push_back(ID);
    for (ZuUInt32 c = 0; c < io_pMain->NumChannels(); ++c)
      for (ZuUInt32 i = 0; i < io_pMain->uValidFrames; ++i) io_pMain->GetChannel(c)[i] *= g_log.fGain;
  }
};

class NotDevice : public ZuTest::EffectPluginBase<IZuInPlaceEffectPlugin> {
 public:
  ZURESULT Init(IZuPluginMemAlloc*, ZU::IZuEffectPluginContext*, IZuPluginParam*, ZuAudioFormat&) override {
    return ZU_Success;
  }
  void Execute(ZuAudioBuffer*) override {}
  ZURESULT TimeSkip(ZuUInt32) override { return ZU_DataReady; }
};

// Registers the three plug-ins (an existing registration stays).
inline ZURESULT RegisterAll() {
  using ZuTest::CreateEffectPlugin;
  ZURESULT e = CZuEffectsMgr::RegisterPlugin(ZuPluginTypeEffect, 0, kGainA, CreateEffectPlugin<Gain<kGainA>>, nullptr);
  if (e == ZU_Success)
    e = CZuEffectsMgr::RegisterPlugin(ZuPluginTypeEffect, 0, kGainB, CreateEffectPlugin<Gain<kGainB>>, nullptr);
  if (e == ZU_Success)
    e = CZuEffectsMgr::RegisterPlugin(ZuPluginTypeEffect, 0, kNotDevice, CreateEffectPlugin<NotDevice>, nullptr);
  return e;
}

}  // namespace ZuTestDeviceFx
