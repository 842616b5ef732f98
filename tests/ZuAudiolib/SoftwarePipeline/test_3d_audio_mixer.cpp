// The 3D-audio mixer against an independent computation: objects panned into 5.1 and 7.1.4 main
// mixes sample by sample (the panner's matrix, the record's previous matrix and the gain ramp over
// three frames), the direct path without a matrix, the passthrough mix, and matrices that cannot be
// had.
#include <gtest/gtest.h>
#include <math.h>

#include <limits>
#include <memory>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPan.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/Zu3DAudioMixer.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "support/ZuTestMemHooks.h"

namespace {

using ZuTest::MemHooks;
using ZU::ChannelConfig::Deserialize;

// Both the length of every test buffer and the number of steps in a gain ramp, so one call to the
// mixer covers a whole ramp.
constexpr ZuUInt16 kFrames = 32;
// These are packed layouts that Deserialize unpacks. The low byte is the channel count: 0x06 gives
// six planes for 5.1 and 0x0C gives twelve for 7.1.4.
constexpr ZuUInt32 k51 = 0x60F106;
constexpr ZuUInt32 k714 = 0x2D63F10C;
constexpr ZuUInt32 kMono = 0x4101;
constexpr ZuUInt32 kStereo = 0x3102;

// A bus object over its own planes with a deterministic signal per channel and frame.
struct BusObject {
  BusObject(ZuAudioObjectID in_key, ZuUInt32 in_uConfig) {
    const ZuChannelConfig cfg = Deserialize(in_uConfig);
    EXPECT_EQ(ZU_Success, obj.Init(in_key, cfg, kFrames, 0));
    planes.assign((size_t)cfg.uNumChannels * kFrames, 0.f);
    obj.pMetadata->arCustomMetadata.SetAllocator(nullptr);
  }
  // The planes belong to the vector, not to the object. Members are destroyed in reverse order, so
  // planes goes before obj; clearing pData here keeps obj from being destroyed with a pointer to
  // freed samples.
  ~BusObject() { obj.buffer.pData = nullptr; }
  // Must run before each mix, since it also restores the valid frame count and the state. The
  // phase depends on frame, channel and key, so swapped channels or objects change the result:
  // frame 1, f 0, channel 1, key 100 gives 0.5 * sin(0.01 * (32 * 4 + 100)) = 0.5 * sin(2.28).
  void Fill(int in_frame) {
    const ZuUInt32 k = obj.buffer.NumChannels();
    for (ZuUInt32 c = 0; c < k; ++c)
      for (ZuUInt32 f = 0; f < kFrames; ++f)
        planes[c * kFrames + f] = 0.5f * sinf(0.01f * (ZuReal32)((in_frame * kFrames + f) * (c + 3) + obj.pMetadata->key));
    obj.buffer.pData = planes.data();
    obj.buffer.uValidFrames = kFrames;
    obj.buffer.eState = ZU_DataReady;
  }
  CZuBusFX::Object obj;
  std::vector<ZuReal32> planes;
};

// Each test fills bus objects, collects them in an array and hands it to a mixer that lives for
// one frame. What has to last from frame to frame, such as an object's previous matrix, sits in
// m_registry, which each test starts with Init.
class Mixer3D : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    ASSERT_EQ(ZU_Success, CZuSpeakerPan::Init());
    MemHooks::Reset();
    // Taken after the panner's Init and compared before its Term, so blocks the panner holds from
    // Init are in both counts and do not look like leaks.
    m_baseline = MemHooks::LiveCount();
  }
  void TearDown() override {
    // The device and the registry own counted blocks and must let go of them before the comparison
    // below.
    m_pDevice.reset();
    m_registry.Term();
    EXPECT_EQ(m_baseline, MemHooks::LiveCount());
    CZuSpeakerPan::Term();
    MemHooks::TermMemoryMgr();
  }
  // A device whose speakers the sink context pans onto.
  ZuDevice& Device(ZuUInt32 in_uConfig) {
    // This destroys the device of an earlier call, so a reference returned before is no longer
    // valid.
    m_pDevice.reset(new ZuDevice());
    m_pDevice->m_speakerConfig = Deserialize(in_uConfig);
    EXPECT_EQ(ZU_Success, m_pDevice->InitDefaultAngles());
    return *m_pDevice;
  }
  // The returned buffer points into io_data, which must outlive it and not be reallocated. Every
  // sample starts at 123 and the valid frame count at 0, so a mixer that adds without clearing, or
  // skips a channel, shows up in the comparison.
  ZuAudioBuffer Mix(std::vector<ZuReal32>& io_data, ZuUInt32 in_uConfig) {
    const ZuChannelConfig cfg = Deserialize(in_uConfig);
    io_data.assign((size_t)cfg.uNumChannels * kFrames, 123.f);
    ZuAudioBuffer b;
    b.AttachContiguousDeinterleavedData(io_data.data(), kFrames, 0, cfg);
    return b;
  }
  std::unique_ptr<ZuDevice> m_pDevice;
  ZuAudioObjectRegistry m_registry;
  long m_baseline = 0;
};

// The expected mix is built separately in double from the same panner matrices, so the test covers
// the mixer's ramps and sums rather than the panning itself.
TEST_F(Mixer3D, ObjectsAreMixedAsTheMatrixProductWithTheirRampsAcrossFrames) {
  for (ZuUInt32 uMainConfig : {k51, k714}) {
    SCOPED_TRACE(uMainConfig);
    ZuDevice& dev = Device(uMainConfig);
    const ZuChannelConfig outCfg = Deserialize(uMainConfig);
    const ZuUInt32 uOut = outCfg.uNumChannels, uRow = CZuSpeakerPan::RowSize(outCfg);
    ASSERT_EQ(ZU_Success, m_registry.Init(0));
    std::vector<std::unique_ptr<BusObject>> objects;
    const ZuUInt32 configs[] = {kMono, kStereo, k51, kMono};
    for (ZuUInt32 i = 0; i < 4; ++i) objects.emplace_back(new BusObject(100 + i, configs[i]));
    std::vector<std::vector<ZuReal32>> prev(objects.size());
    std::vector<ZuReal32> mainData;
    for (int frame = 0; frame < 3; ++frame) {
      SCOPED_TRACE(frame);
      CZuBusFX::ArrayObjects array;
      for (ZuUInt32 i = 0; i < objects.size(); ++i) {
        BusObject& o = *objects[i];
        o.Fill(frame);
        ZuAudioObject& m = *o.obj.pMetadata;
        m.positioning.behavioral.spatMode = ZU_SpatializationMode_PositionOnly;
        m.positioning.behavioral.panType = ZU_DirectSpeakerAssignment;
        // Moving around the listener; the gain ramps differently every frame.
        const double a = 0.9 * frame + 1.3 * i;
        // A circle of radius 3 at a fixed height per object. Object 0 goes from (0, 0, 3) in frame
        // 0 to about (2.35, 0, 1.86) in frame 1, so its matrix changes and has to be ramped.
        m.positioning.threeD.xform.position = ZuVector64{3. * sin(a), 0.5 * i, 3. * cos(a)};
        m.positioning.threeD.spread = 0.25f * (ZuReal32)i;
        // For objects after the first, a frame does not start at the gain where the last one
        // ended: object 3 ramps 0.4 to 0.65, then 0.5 to 0.75. The start gain must therefore come
        // from the metadata, not from the previous frame.
        m.cumulativeGain = ZuRamp(0.4f + 0.1f * (ZuReal32)frame, 0.5f + 0.1f * (ZuReal32)frame + 0.05f * (ZuReal32)i);
        ASSERT_NE(nullptr, array.AddLast(&o.obj));
      }
      // The expected mix, in double, from the panner's matrices.
      std::vector<double> expected((size_t)uOut * kFrames, 0.);
      for (ZuUInt32 i = 0; i < objects.size(); ++i) {
        BusObject& o = *objects[i];
        const ZuChannelConfig inCfg = o.obj.buffer.channelConfig;
        std::vector<ZuReal32> next(CZuSpeakerPan::MatrixSize(inCfg, outCfg), 0.f);
        ASSERT_EQ(ZU_Success, CZuSpeakerPan::ComputePositioning(o.obj.pMetadata->positioning, inCfg, outCfg,
                                                                &dev.m_SpeakerInfo, next.data()));
        // A new object has no earlier matrix, so it starts from its current one and only the gain
        // ramps in its first frame.
        if (prev[i].empty()) prev[i] = next;
        const ZuRamp g = o.obj.pMetadata->cumulativeGain;
        for (ZuUInt32 c = 0; c < inCfg.uNumChannels; ++c)
          for (ZuUInt32 out = 0; out < uOut; ++out) {
            // Matrix rows are uRow apart, which need not equal the output channel count. The ramp
            // runs over the product of matrix entry and gain. With an entry of 0.5 in both frames
            // and a gain from 0.4 to 0.5, start is 0.2 and step 0.05 / 32; f + 1 makes the first
            // sample use 0.2015625 and the last exactly 0.25.
            const double start = (double)prev[i][c * uRow + out] * g.fPrev;
            const double step = ((double)next[c * uRow + out] * g.fNext - start) / kFrames;
            for (ZuUInt32 f = 0; f < kFrames; ++f)
              expected[out * kFrames + f] += (double)o.planes[c * kFrames + f] * (start + (f + 1) * step);
          }
        prev[i] = next;
      }
      ZuAudioBuffer main = Mix(mainData, uMainConfig);
      // A new mixer every frame: the previous matrices can reach it only through m_registry.
      Zu3DAudioMixer mixer(m_registry, &main, nullptr, nullptr, Zu3DAudioSinkCapabilities());
      mixer.TriageAndMix(array, &dev.m_sinkContext);
      ASSERT_EQ(kFrames, main.uValidFrames);
      for (ZuUInt32 s = 0; s < uOut * kFrames; ++s)
        ASSERT_NEAR(expected[s], mainData[s], 1e-6) << "channel " << s / kFrames << " frame " << s % kFrames;
      // Records of objects mixed in this frame have to survive the collection, because the next
      // frame's ramp starts from their matrices.
      m_registry.CollectGarbage();
    }
    // Spatialised objects qualify for system objects: their records are the system-eligible ones.
    EXPECT_EQ(4u, m_registry.SystemEligibleRecords().Length());
    for (const ZuAudioObjectRegistry::Record& r : m_registry.SystemEligibleRecords()) EXPECT_NE(nullptr, r.pMixVolumes);
    // The next layout uses the same keys, 100 to 103. Ending the registry here keeps 5.1 matrices
    // from becoming the previous ones of a 7.1.4 mix. TearDown calls Term once more.
    m_registry.Term();
  }
}

// Equal layouts, no spatialisation and equal gains at both ends of the ramp together allow the
// direct path; the null pMixVolumes below is the sign that it was taken.
TEST_F(Mixer3D, TheMainMixLayoutUnspatialisedWithAConstantGainIsAddedWithoutAMatrix) {
  ZuDevice& dev = Device(k51);
  ASSERT_EQ(ZU_Success, m_registry.Init(0));
  BusObject o(5, k51);
  o.Fill(0);
  o.obj.pMetadata->cumulativeGain = ZuRamp(0.7f, 0.7f);
  o.obj.buffer.uValidFrames = kFrames - 10;  // padded before it is mixed
  CZuBusFX::ArrayObjects array;
  ASSERT_NE(nullptr, array.AddLast(&o.obj));
  std::vector<ZuReal32> data;
  ZuAudioBuffer main = Mix(data, k51);
  // Counted after AddLast, so storage of the array is already included and only what the mixer
  // allocates is left to see.
  const long before = MemHooks::LiveCount();
  Zu3DAudioMixer(m_registry, &main, nullptr, nullptr, Zu3DAudioSinkCapabilities()).TriageAndMix(array, &dev.m_sinkContext);
  // Frames 22 to 31 of each of the six channels must come out silent, although Fill wrote a signal
  // there.
  for (ZuUInt32 s = 0; s < 6u * kFrames; ++s)
    EXPECT_EQ(s % kFrames < kFrames - 10 ? o.planes[s] * 0.7f : 0.f, data[s]) << s;
  ASSERT_EQ(1u, m_registry.MixingRecords().Length());
  EXPECT_EQ(nullptr, m_registry.MixingRecords()[0].pMixVolumes);
  EXPECT_EQ(before + 1, MemHooks::LiveCount()) << "only the record array grew";
}

// The unspatialised stereo object belongs in the passthrough mix and the positioned mono one among
// the system objects, which leaves the 5.1 main mix with no input.
TEST_F(Mixer3D, PassthroughAndSystemObjectsAreKeptApartFromTheMainMix) {
  ZuDevice& dev = Device(k51);
  ASSERT_EQ(ZU_Success, m_registry.Init(4));
  BusObject music(1, kStereo), voice(2, kMono);
  music.Fill(0);
  voice.Fill(0);
  voice.obj.pMetadata->positioning.behavioral.spatMode = ZU_SpatializationMode_PositionOnly;
  CZuBusFX::ArrayObjects array;
  ASSERT_NE(nullptr, array.AddLast(&music.obj));
  ASSERT_NE(nullptr, array.AddLast(&voice.obj));
  std::vector<ZuReal32> mainData, passData;
  ZuAudioBuffer main = Mix(mainData, k51), pass = Mix(passData, kStereo);
  // Four slots, matching the object count given to the registry and to the capabilities. The mixer
  // fills the two arrays and the count in system.
  ZuAudioBuffer* buffers[4];
  ZuAudioObject* metas[4];
  ZuAudioObjects system = {0, buffers, metas};
  const Zu3DAudioSinkCapabilities caps = {Deserialize(k51), 4, 4, true, false};
  Zu3DAudioMixer mixer(m_registry, &main, &pass, &system, caps);
  mixer.EnableObjectLimitReporting(55, 66);
  EXPECT_TRUE(mixer.IsReportingEnabled());
  EXPECT_EQ(55u, mixer.ReportedGameObject());
  mixer.TriageAndMix(array, &dev.m_sinkContext);
  ASSERT_EQ(1u, system.uNumObjects);
  EXPECT_EQ(2u, metas[0]->key);
  for (ZuUInt32 s = 0; s < 2u * kFrames; ++s) EXPECT_EQ(music.planes[s], passData[s]);
  // Mix left 123 in every sample, so zeros show that the main mix was cleared and made valid
  // although no object went into it.
  for (ZuReal32 v : mainData) EXPECT_EQ(0.f, v);
  EXPECT_EQ(kFrames, main.uValidFrames);

  // Nothing to mix: both mixes are left without valid frames, untouched.
  m_registry.CollectGarbage();
  voice.Fill(1);
  CZuBusFX::ArrayObjects only;
  ASSERT_NE(nullptr, only.AddLast(&voice.obj));
  // The size is unchanged, so the vector keeps its storage and main still points to it. The 9
  // marks samples that the next call must not write.
  mainData.assign(mainData.size(), 9.f);
  Zu3DAudioMixer(m_registry, &main, &pass, &system, caps).TriageAndMix(only, &dev.m_sinkContext);
  EXPECT_EQ(0u, main.uValidFrames);
  EXPECT_EQ(0u, pass.uValidFrames);
  EXPECT_EQ(9.f, mainData[0]);
  // The count was already 1 from the first call; it would be 2 if the mixer appended instead of
  // starting over.
  EXPECT_EQ(1u, system.uNumObjects);
}

// A matrix that cannot be had leaves its record out of that frame only: later frames mix it, and
// nothing leaks.
TEST_F(Mixer3D, AllocationFailuresSkipObjectsForTheirFrame) {
  ZuDevice& dev = Device(k714);
  std::vector<std::unique_ptr<BusObject>> objects;
  // Mono and 5.1 alternate. Neither matches the 7.1.4 main mix, so each object needs a matrix and
  // with it an allocation that can fail.
  for (ZuUInt32 i = 0; i < 6; ++i) objects.emplace_back(new BusObject(10 + i, i % 2 ? k51 : kMono));
  std::vector<ZuReal32> data;
  // The unspatialised 5.1 objects go to the mixing records.
  for (auto& o : objects) o->obj.pMetadata->positioning.behavioral.spatMode = ZU_SpatializationMode_None;
  // True only if both frames gave every object a record with a matrix, which tells the sweep
  // whether this run was hit by a failure. The registry is local, so each run starts without
  // earlier records.
  const auto run = [&]() {
    ZuAudioObjectRegistry registry;
    if (registry.Init(0) != ZU_Success) return false;
    bool bAll = true;
    for (int frame = 0; frame < 2; ++frame) {
      CZuBusFX::ArrayObjects array;
      // Room for eight is reserved for six objects, so the AddLast calls below need no growth and
      // their results can go unchecked.
      if (array.Reserve(8) != ZU_Success) {
        registry.Term();
        return false;
      }
      for (auto& o : objects) {
        o->Fill(frame);
        o->obj.pMetadata->positioning.threeD.xform.position = ZuVector64{1. + frame, 0., 1.};
        array.AddLast(&o->obj);
      }
      ZuAudioBuffer main = Mix(data, k714);
      Zu3DAudioMixer(registry, &main, nullptr, nullptr, Zu3DAudioSinkCapabilities()).TriageAndMix(array, &dev.m_sinkContext);
      // Unwritten samples would still be 123 and break the bound, so the mix must be written even
      // when matrices are lacking.
      for (ZuReal32 v : data) EXPECT_TRUE(std::isfinite(v) && fabsf(v) < 10.f);
      ZuUInt32 n = 0;
      for (auto* pArray : {&registry.MixingRecords(), &registry.SystemEligibleRecords()})
        for (const ZuAudioObjectRegistry::Record& r : *pArray) {
          ++n;
          if (!r.pMixVolumes) bAll = false;
        }
      // Also catches an object that got no record at all.
      if (n != objects.size()) bAll = false;
      registry.CollectGarbage();
    }
    registry.Term();
    return bAll;
  };
  ASSERT_TRUE(run()) << "the panner's caches are made once, before the sweep counts blocks";
  const long runs = ZuTest::SweepAllocationFailures(run);
  EXPECT_GT(runs, 0);
}

// Bad objects are mixed without reading or writing past any buffer: 255 channels into a 36-channel
// main mix (a matrix too large for the stack), no channels, non-finite positions and gains.
TEST_F(Mixer3D, BadObjectsStayWithinTheirBuffers) {
  constexpr ZuUInt32 kAmbi5 = 0x224;  // fifth-order ambisonics, 36 channels
  ZuDevice& dev = Device(k51);
  ASSERT_EQ(ZU_Success, m_registry.Init(4));
  const ZuReal32 kInf = std::numeric_limits<ZuReal32>::infinity();
  const ZuReal32 kNaN = std::numeric_limits<ZuReal32>::quiet_NaN();
  BusObject wide(1, 0xFF), none(2, 0x100), lost(3, kMono), loud(4, k51);
  for (BusObject* o : {&wide, &lost, &loud}) o->Fill(0);
  // Set by hand because this object's planes are empty. A pointer that is not null keeps a plain
  // null check from dropping the object before its channel count matters.
  none.obj.buffer.pData = &none;  // no channels: nothing to read
  none.obj.buffer.uValidFrames = kFrames;
  none.obj.buffer.eState = ZU_DataReady;
  lost.obj.pMetadata->positioning.behavioral.spatMode = ZU_SpatializationMode_PositionOnly;
  lost.obj.pMetadata->positioning.threeD.xform.position = ZuVector64{(double)kNaN, (double)kInf, 1.};
  loud.obj.pMetadata->positioning.behavioral.spatMode = ZU_SpatializationMode_PositionOnly;
  loud.obj.pMetadata->cumulativeGain = ZuRamp(kInf, kNaN);
  wide.obj.pMetadata->positioning.behavioral.panSpatMix = -3.f;
  CZuBusFX::ArrayObjects array;
  for (BusObject* o : {&wide, &none, &lost, &loud}) ASSERT_NE(nullptr, array.AddLast(&o->obj));
  // The registry runs on between the two layouts, so records last used for 36 outputs meet a main
  // mix of 12.
  for (ZuUInt32 uMain : {kAmbi5, k714}) {
    SCOPED_TRACE(uMain);
    std::vector<ZuReal32> data;
    ZuAudioBuffer main = Mix(data, uMain);
    // Growing the vector may move it, hence the new pData below. For 36 channels the mix takes
    // samples 0 to 1151 and the guard 1152 to 1155.
    data.resize(data.size() + 4, 77.f);  // a guard after the mix
    main.pData = data.data();
    Zu3DAudioMixer(m_registry, &main, nullptr, nullptr, Zu3DAudioSinkCapabilities())
        .TriageAndMix(array, &dev.m_sinkContext);
    EXPECT_EQ(kFrames, main.uValidFrames);
    for (size_t k = data.size() - 4; k < data.size(); ++k) EXPECT_EQ(77.f, data[k]);
    m_registry.CollectGarbage();
    for (BusObject* o : {&wide, &lost, &loud}) o->Fill(1);
    // Fill is not called for this object, so its state is set again by hand.
    none.obj.buffer.eState = ZU_DataReady;
  }
}

}  // namespace
