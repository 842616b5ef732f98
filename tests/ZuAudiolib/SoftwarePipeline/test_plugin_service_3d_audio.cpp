// The private 3D-audio service: a mixer with its object registry made and freed under allocation
// failures, plug-in objects triaged to system objects or mixed into the main mix, and the
// registry's end of frame once per frame.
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
  const long objects = MemHooks::LiveCount(ZuMemID_Object);
  ZU::IZuPluginService3DAudio::Mixer* p = Service()->CreateMixer(8);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(1, MemHooks::LiveCount(ZuMemID_ProcessingPlugin));
  EXPECT_EQ(objects + 2, MemHooks::LiveCount(ZuMemID_Object)) << "the registry's two record arrays";
  p->CollectGarbage();
  p->CollectGarbage();
  Service()->DestroyMixer(p);
  EXPECT_EQ(objects, MemHooks::LiveCount(ZuMemID_Object));
  Service()->DestroyMixer(nullptr);
}

TEST_F(PluginService3DAudio, ObjectsAreMixedIntoTheMainMix) {
  ZU::IZuPluginService3DAudio::Mixer* p = Service()->CreateMixer(4);
  ASSERT_NE(nullptr, p);
  Planes main(9.f, 0), passthrough(5.f, 0), a(0.5f, kFrames), b(0.25f, kFrames - 6);
  ZuAudioObject objA, objB;
  objA.key = 1;
  objB.key = 2;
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
  p->CollectGarbage();
  p->TriageAndMix(&main.buffer, nullptr, system, caps, none, &bus);
  EXPECT_EQ(0u, main.buffer.uValidFrames) << "nothing mixed";
  p->TriageAndMix(nullptr, nullptr, system, caps, in, &bus);
  Service()->DestroyMixer(p);
}

// As a mixer plug-in runs it: its spatialised mono object becomes a system object, its
// unspatialised stereo one goes to the passthrough mix, and the slot is free again the frame after
// the object stopped.
TEST_F(PluginService3DAudio, AMixerPluginGetsSystemObjectsAndItsSlotsBack) {
  ZU::IZuPluginService3DAudio::Mixer* p = Service()->CreateMixer(1);
  ASSERT_NE(nullptr, p);
  Planes main(9.f, 0), passthrough(5.f, 0), stereo(0.25f, kFrames), mono(0.5f, kFrames);
  mono.buffer.channelConfig = {1, 1, 0x4};
  ZuAudioObject voice, music, late;
  voice.key = 7;
  voice.positioning.behavioral.spatMode = ZU_SpatializationMode_PositionOnly;
  music.key = 8;
  late.key = 9;
  late.positioning.behavioral.spatMode = ZU_SpatializationMode_PositionOnly;
  ZuAudioBuffer* sysBuffers[1] = {nullptr};
  ZuAudioObject* sysObjects[1] = {nullptr};
  ZuAudioObjects system = {0, sysBuffers, sysObjects};
  const Zu3DAudioSinkCapabilities caps = {kStereo, 1, 1, true, false};
  CZuBusFX bus;
  {
    ZuAudioBuffer* buffers[] = {&mono.buffer, &stereo.buffer};
    ZuAudioObject* objects[] = {&voice, &music};
    p->TriageAndMix(&main.buffer, &passthrough.buffer, system, caps, {2, buffers, objects}, &bus);
  }
  ASSERT_EQ(1u, system.uNumObjects);
  EXPECT_EQ(7u, sysObjects[0]->key);
  EXPECT_EQ(mono.data.data(), sysBuffers[0]->pData);
  for (ZuUInt32 i = 0; i < 2u * kFrames; ++i) {
    EXPECT_EQ(0.25f, passthrough.data[i]);
    EXPECT_EQ(0.f, main.data[i]);
  }
  p->CollectGarbage();
  {
    // The voice stopped; the new object cannot have its slot in this frame, and keeps the main mix.
    ZuAudioBuffer* buffers[] = {&mono.buffer};
    ZuAudioObject* objects[] = {&late};
    p->TriageAndMix(&main.buffer, &passthrough.buffer, system, caps, {1, buffers, objects}, &bus);
    EXPECT_EQ(0u, system.uNumObjects) << "a stopped object hands the sink nothing";
  }
  p->CollectGarbage();
  {
    ZuAudioObject later;
    later.key = 10;
    later.positioning.behavioral.spatMode = ZU_SpatializationMode_PositionOnly;
    ZuAudioBuffer* buffers[] = {&mono.buffer, &mono.buffer};
    ZuAudioObject* objects[] = {&late, &later};
    p->TriageAndMix(&main.buffer, &passthrough.buffer, system, caps, {2, buffers, objects}, &bus);
    ASSERT_EQ(1u, system.uNumObjects);
    EXPECT_EQ(10u, sysObjects[0]->key) << "the freed slot goes to the next new object";
  }
  Service()->DestroyMixer(p);
}

}  // namespace
