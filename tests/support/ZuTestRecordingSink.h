// A speaker sink that a test gives a device in place of the one it has: it keeps every Consume (the
// frames, channels, gain ramp and a copy of the planes) and can be made to report starvation.
#pragma once

#include <mutex>
#include <vector>

#include "ZU/SoundEngine/Common/IZuSinkPlugin.h"

class ZuDevice;

namespace ZuTest {

class RecordingSink : public IZuSinkPlugin {
 public:
  struct Push {
    ZuUInt32 uFrames;  // valid frames of the buffer pushed
    ZuUInt32 uChannels;
    ZuRamp gain;
    std::vector<ZuReal32> samples;  // planar, uFrames per channel
  };

  ~RecordingSink() override { Detach(); }

  // The device uses this sink until Detach, which gives it back the one it had.
  void Attach(ZuDevice& io_device);
  void Detach();

  ZURESULT Init(IZuPluginMemAlloc*, ZU::IZuSinkPluginContext*, IZuPluginParam*, ZuAudioFormat&) override {
    return ZU_Success;
  }
  ZURESULT Term(IZuPluginMemAlloc*) override { return ZU_Success; }
  ZURESULT Reset() override { return ZU_Success; }
  ZURESULT GetPluginInfo(ZuPluginInfo& out_info) override;
  ZURESULT IsDataNeeded(ZuUInt32& out_uNumFramesNeeded) override {
    out_uNumFramesNeeded = 1;
    return ZU_Success;
  }
  void OnFrameEnd() override { ++m_uFrameEnds; }
  bool IsStarved() override { return m_bStarved; }
  void ResetStarved() override {
    m_bStarved = false;
    ++m_uStarvedResets;
  }
  void Consume(ZuAudioBuffer* in_pBuffer, ZuRamp in_gain) override;

  std::vector<Push> Pushes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pushes;
  }

  bool m_bStarved = false;
  ZuUInt32 m_uStarvedResets = 0;
  ZuUInt32 m_uFrameEnds = 0;

 private:
  mutable std::mutex m_mutex;
  std::vector<Push> m_pushes;
  ZuDevice* m_pDevice = nullptr;
  IZuSinkPluginBase* m_pSaved = nullptr;
  bool m_bSaved3D = false;
};

}  // namespace ZuTest
