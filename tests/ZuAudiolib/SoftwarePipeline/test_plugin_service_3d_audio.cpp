// The private 3D-audio service: a mixer with its object registry made and freed under allocation
// failures, plug-in objects mixed into the main mix (every object there while the mixer has no
// triage towards system objects), and the registry's end of frame once per frame.
#include <gtest/gtest.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuBusFX.h"
#include "ZU/SoundEngine/Common/IZuPluginServices.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestSeamCalls.h"

namespace {

using ZuTest::MemHooks;

const ZuChannelConfig kStereo = {2, 1, 0x3};
constexpr ZuUInt16 kFrames = 16;

// A stereo buffer over its own planes, every sample in_f, in_uValid frames valid.
struct Planes {
  Planes(ZuReal32 in_f, ZuUInt16 in_uValid) : data(2 * kFrames, in_f) {
    buffer.pData = data.data();
    buffer.channelConfig = kStereo;
    buffer.uMaxFrames = kFrames;
    buffer.uValidFrames = in_uValid;
    buffer.eState = ZU_DataReady;
  }
  std::vector<ZuReal32> data;
  ZuAudioBuffer buffer;
};

class PluginService3DAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    m_baseline = MemHooks::LiveCount();
    ZuTestSeamCalls::Reset();
  }
  void TearDown() override {
    EXPECT_EQ(m_baseline, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }
  ZU::IZuPluginService3DAudio* Service() { return ZU::GetPluginService3DAudio(); }
  long m_baseline = 0;
};

TEST_F(PluginService3DAudio, AMixerIsMadeWithItsRegistryAndFreedWithIt) {
  const long failing = ZuTest::SweepAllocationFailures([&]() {
    ZU::IZuPluginService3DAudio::Mixer* p = Service()->CreateMixer(8);
    if (!p) return false;
    Service()->DestroyMixer(p);
    return true;
  });
  EXPECT_GT(failing, 0);
  ZuTestSeamCalls::Reset();
  ZU::IZuPluginService3DAudio::Mixer* p = Service()->CreateMixer(8);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(1, MemHooks::LiveCount(ZuMemID_ProcessingPlugin));
  ASSERT_EQ(1u, ZuTestSeamCalls::Count("ZuAudioObjectRegistry::Init"));
  EXPECT_EQ(8u, ZuTestSeamCalls::At(ZuTestSeamCalls::Find("ZuAudioObjectRegistry::Init")).uArg);
  p->CollectGarbage();
  p->CollectGarbage();
  EXPECT_EQ(2u, ZuTestSeamCalls::Count("ZuAudioObjectRegistry::EndOfFrame"));
  Service()->DestroyMixer(p);
  EXPECT_EQ(1u, ZuTestSeamCalls::Count("ZuAudioObjectRegistry::Term"));
  Service()->DestroyMixer(nullptr);
}

TEST_F(PluginService3DAudio, ObjectsAreMixedIntoTheMainMix) {
  ZU::IZuPluginService3DAudio::Mixer* p = Service()->CreateMixer(4);
  ASSERT_NE(nullptr, p);
  Planes main(9.f, 0), passthrough(5.f, 0), a(0.5f, kFrames), b(0.25f, kFrames - 6);
  ZuAudioObject objA, objB;
  objB.cumulativeGain = ZuRamp(2.f, 2.f);
  ZuAudioBuffer* buffers[] = {&a.buffer, nullptr, &b.buffer};
  ZuAudioObject* objects[] = {&objA, &objA, &objB};
  const ZuAudioObjects in = {3, buffers, objects};
  ZuAudioObjects system = {7, nullptr, nullptr};
  Zu3DAudioSinkCapabilities caps = {};
  CZuBusFX bus;  // no device: panning is not needed for objects in the main mix's configuration
  p->TriageAndMix(&main.buffer, &passthrough.buffer, system, caps, in, &bus);
  EXPECT_EQ(0u, system.uNumObjects) << "no object went to a system object";
  EXPECT_EQ(kFrames, main.buffer.uValidFrames);
  for (ZuUInt32 i = 0; i < 2u * kFrames; ++i) {
    const ZuUInt32 k = i % kFrames;
    EXPECT_EQ(k < kFrames - 6 ? 1.f : 0.5f, main.data[i]) << "a, then b (x2) over its valid frames: " << i;
    EXPECT_EQ(5.f, passthrough.data[i]);
  }
  EXPECT_EQ(0.f, b.data[kFrames - 1]) << "the short object is zero-padded";

  const ZuAudioObjects none = {2, nullptr, nullptr};
  p->TriageAndMix(&main.buffer, nullptr, system, caps, none, &bus);
  for (ZuReal32 v : main.data) EXPECT_EQ(0.f, v) << "cleared, nothing mixed";
  p->TriageAndMix(nullptr, nullptr, system, caps, in, &bus);
  Service()->DestroyMixer(p);
}

}  // namespace
