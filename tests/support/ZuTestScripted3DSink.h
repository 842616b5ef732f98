// A 3D-audio sink a test scripts: the capabilities it reports (changeable between frames) and, for
// every frame it consumes, a copy of what it was given: the main and passthrough mixes and each
// system object's key, samples, metadata and the gain ramp.
#pragma once

#include <mutex>
#include <vector>

#include "ZU/SoundEngine/Common/IZuSinkPlugin.h"

namespace ZuTest {

class Scripted3DSink : public IZu3DAudioSinkPlugin {
 public:
  static constexpr ZuUInt32 kCompanyID = 0x40;
  static constexpr ZuUInt32 kPluginID = 0x5E;
  static constexpr ZuUInt32 kPluginKey = (kPluginID << 16) | (kCompanyID << 4) | ZuPluginTypeSink;

  struct SystemObject {
    ZuAudioObjectID key;
    ZuUInt32 uConfig;  // serialised
    std::vector<float> samples;  // planar, valid frames only
    ZuVector64 position;
    ZuReal32 fSpread;
    ZuRamp gain;
    ZuPriority priority;
    ZuUInt32 uNumCustomMetadata;
    const char* pszName;
  };
  struct Frame {
    std::vector<float> main;         // planar, valid frames
    ZuUInt32 uMainFrames = 0;
    std::vector<float> passthrough;  // planar, valid frames (none without a passthrough mix)
    ZuUInt32 uPassthroughFrames = 0;
    std::vector<SystemObject> objects;
    ZuRamp gain;
  };

  // Registers the sink with the plug-in registry (the effects manager must run).
  static ZURESULT Register(const Zu3DAudioSinkCapabilities& in_caps);
  // What Get3DAudioCapabilities answers from now on.
  static void SetCapabilities(const Zu3DAudioSinkCapabilities& in_caps);
  static Scripted3DSink* Current();  // the last sink made and not yet terminated, or null
  static IZuPlugin* Create(IZuPluginMemAlloc* in_pAllocator);

  ~Scripted3DSink() override;

  ZURESULT Init(IZuPluginMemAlloc*, ZU::IZuSinkPluginContext*, IZuPluginParam*, ZuAudioFormat& io_rFormat) override;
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
  ZURESULT Get3DAudioCapabilities(Zu3DAudioSinkCapabilities& out_rCapabilities) override;
  void Consume(ZuAudioBuffer* in_pMainMix, ZuAudioBuffer* in_pPassthroughMix, const ZuAudioObjects& in_objects,
               ZuRamp in_gain) override;

  std::vector<Frame> Frames() const;

 private:
  mutable std::mutex m_lock;
  std::vector<Frame> m_frames;
};

}  // namespace ZuTest
