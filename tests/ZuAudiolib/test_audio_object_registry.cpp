// Audio-object triage and the registry's records: where each kind of object goes for a sink's
// capabilities, the split of multichannel system objects into mono ones (all or nothing), sticky
// decisions, the end of frame and the records' ownership of metadata and names.
#include <gtest/gtest.h>
#include <math.h>

#include <limits>
#include <string>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuAudioObjectRegistry.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSinkParams.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPan.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestPluginAlloc.h"

namespace {

using ZuTest::MemHooks;
using Registry = ZuAudioObjectRegistry;
using ZU::ChannelConfig::Deserialize;
using ZU::ChannelConfig::Serialize;

// Frames per channel plane. TestObject also uses it as the distance between planes, so channel c
// starts at sample c * 8.
constexpr ZuUInt16 kFrames = 8;
// The low byte is the channel count, here 6. A split leaves out the LFE, so this layout needs five
// system objects, a number many expectations below rest on.
constexpr ZuUInt32 k51 = 0x60F106;  // FL FR FC LFE SL SR
constexpr ZuUInt32 kMono = 0x4101;
constexpr ZuUInt32 kStereo = 0x3102;

// Capabilities of a sink with a 5.1 main mix. The maximum and the available count are separate
// limits: Caps(4, 200) still turns a 5.1 object away, because five mono objects exceed the maximum
// of 4. Passthrough and multichannel objects are off unless a test asks for them.
Zu3DAudioSinkCapabilities Caps(ZuUInt32 in_uMax, ZuUInt32 in_uAvailable, bool in_bPassthrough = false,
                               bool in_bMulti = false) {
  Zu3DAudioSinkCapabilities c = {};
  c.channelConfig = Deserialize(k51);
  c.uMaxSystemAudioObjects = in_uMax;
  c.uAvailableSystemAudioObjects = in_uAvailable;
  c.bPassthrough = in_bPassthrough;
  c.bMultiChannelObjects = in_bMulti;
  return c;
}

// An object over its own planes: channel c's samples are c + 1, frame f adds f / 100.
struct TestObject {
  // The defaults describe an object that qualifies as a system object: spatialised by position,
  // with a full spatialisation mix. Tests change one argument to take that away, for instance a
  // panSpatMix of 0.99.
  TestObject(ZuAudioObjectID in_key, ZuUInt32 in_uConfig, Zu3DSpatializationMode in_eSpat = ZU_SpatializationMode_PositionOnly,
             ZuReal32 in_fSpatMix = 1.f, ZuUInt16 in_uValid = kFrames) {
    const ZuChannelConfig cfg = Deserialize(in_uConfig);
    // The extra sample keeps the vector non-empty for configurations without channels, such as
    // 0x300, so that data() still points at real storage.
    planes.resize((size_t)cfg.uNumChannels * kFrames + 1);
    // Distinct values identify both plane and frame: channel 1, frame 3 holds 2.03.
    for (ZuUInt32 c = 0; c < cfg.uNumChannels; ++c)
      for (ZuUInt32 f = 0; f < kFrames; ++f) planes[c * kFrames + f] = (ZuReal32)(c + 1) + (ZuReal32)f / 100.f;
    // The buffer points into planes, so planes must not be resized after this, and a copied
    // TestObject would still refer to the first one's samples. Tests therefore pass these objects
    // by reference or pointer.
    buffer.AttachContiguousDeinterleavedData(planes.data(), kFrames, in_uValid, cfg);
    // A test that hands the same object in again for a later frame sets this state again first.
    buffer.eState = ZU_DataReady;
    object.key = in_key;
    object.positioning.behavioral.spatMode = in_eSpat;
    object.positioning.behavioral.panSpatMix = in_fSpatMix;
    object.positioning.threeD.xform.position = ZuVector64{2., 0., 5.};
    // The two ends of the ramp differ so that the split test can tell whether both the previous
    // and the next gain were scaled.
    object.cumulativeGain = ZuRamp(0.5f, 0.8f);
    object.priority = 70;
  }
  std::vector<ZuReal32> planes;
  ZuAudioBuffer buffer;
  ZuAudioObject object;
};

// Each test gets a fresh memory manager and an uninitialised registry, which it must Init itself
// with the number of system objects it wants. TearDown then compares the live allocations with
// those counted before the test body ran.
class AudioObjectRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    // Counted after the manager is up, so its own allocations belong to the baseline and are not
    // taken for leaks of the registry.
    m_baseline = MemHooks::LiveCount();
  }
  void TearDown() override {
    // Term has to come before the count and before the memory manager goes, as the registry member
    // is destroyed later than both. Tests that already called Term reach it a second time here, so
    // repeated calls must be harmless.
    m_registry.Term();
    EXPECT_EQ(m_baseline, MemHooks::LiveCount()) << "the registry after Term holds nothing";
    MemHooks::TermMemoryMgr();
  }
  // Triage and record of one object, as the mixer runs them.
  Registry::TriageResult Frame(TestObject& io_obj, const Zu3DAudioSinkCapabilities& in_caps,
                               Registry::Record** out_ppRecord = nullptr) {
    // The order matters: Triage only decides, and CreateOrUpdateRecord stores that decision, which
    // later frames then find. Both must see the same capabilities. The returned value is the
    // triage result, while the record, which is null if none could be made, goes to out_ppRecord.
    const Registry::TriageResult r = m_registry.Triage(io_obj.buffer, io_obj.object, in_caps);
    Registry::Record* p = m_registry.CreateOrUpdateRecord(r, io_obj.buffer, io_obj.object, in_caps);
    if (out_ppRecord) *out_ppRecord = p;
    return r;
  }
  // Every system count matches the records that say so.
  void ExpectCountsAgree() {
    // Recounts from the records instead of relying on the registry's own counter. The
    // system-eligible array may also hold objects bound for the main mix, hence the test of the
    // destination. The mixing array must hold no system object at all.
    ZuUInt32 n = 0;
    for (const Registry::Record& r : m_registry.SystemEligibleRecords()) n += r.eDestination == eSystemAudioObject;
    for (const Registry::Record& r : m_registry.MixingRecords()) EXPECT_NE(eSystemAudioObject, r.eDestination);
    EXPECT_EQ(n, m_registry.NumSystemAudioObjects());
  }
  // Its Term must run in TearDown, while the memory manager still exists.
  Registry m_registry;
  long m_baseline = 0;
};

// A metadata entry asking for a destination.
struct DestinationMeta {
  // Entry hands out a pointer to this object's own meta, so the DestinationMeta has to outlive the
  // use of the entry.
  explicit DestinationMeta(ZuAudioObjectDestination in_e) { meta.NonRTPC.eDestination = in_e; }
  ZuAudioObject::CustomMetadata Entry() { return {Registry::kSystemOutputMetaID, 0, &meta}; }
  ZuSystemOutputMeta meta;
};

// Each row is one object's first frame in a registry of its own, so no earlier decision can
// influence it. Rows that differ in a single input sit close together to show which input tips the
// decision.
TEST_F(AudioObjectRegistry, TriageFollowsTheObjectAndTheSinkCapabilities) {
  const ZuReal32 kNaN = std::numeric_limits<ZuReal32>::quiet_NaN();
  // Stands for "no metadata entry": the loop adds an entry only when eMeta differs from eDefault.
  const ZuAudioObjectDestination kNone = eDefault;
  struct Case {
    const char* what;
    ZuUInt32 uConfig;
    Zu3DSpatializationMode eSpat;
    ZuReal32 fSpatMix;
    Zu3DAudioSinkCapabilities caps;
    ZuAudioObjectDestination eMeta;
    ZuAudioObjectDestination eExpected;
    bool bRejected;
    // Number of system objects the row should occupy: 5 for a split 5.1, 7 for a split 7.1, but 1
    // when the sink takes multichannel objects whole.
    ZuUInt32 uSystemObjects;
  };
  // One free object apart, at the exact boundary for 5.1: four are too few for its five channels
  // and the whole object is rejected, five are just enough.
  const Zu3DAudioSinkCapabilities kNoRoom = Caps(8, 4), kRoom = Caps(8, 5);
  const Case cases[] = {
      {"5.1 with 4 free", k51, ZU_SpatializationMode_PositionOnly, 1.f, kNoRoom, kNone, eMainMix, true, 0},
      {"5.1 with 5 free", k51, ZU_SpatializationMode_PositionOnly, 1.f, kRoom, kNone, eSystemAudioObject, false, 5},
      {"5.1, multichannel objects", k51, ZU_SpatializationMode_PositionAndOrientation, 1.f, Caps(8, 5, false, true),
       kNone, eSystemAudioObject, false, 1},
      {"stereo unspatialised, passthrough", kStereo, ZU_SpatializationMode_None, 1.f, Caps(8, 8, true), kNone,
       ePassthrough, false, 0},
      {"stereo unspatialised, no passthrough", kStereo, ZU_SpatializationMode_None, 1.f, Caps(8, 8), kNone, eMainMix,
       false, 0},
      {"metadata passthrough, none offered", kMono, ZU_SpatializationMode_PositionOnly, 1.f, Caps(8, 8), ePassthrough,
       eMainMix, false, 0},
      {"metadata passthrough, offered", k51, ZU_SpatializationMode_PositionOnly, 1.f, Caps(8, 8, true), ePassthrough,
       ePassthrough, false, 0},
      {"metadata main mix", kMono, ZU_SpatializationMode_PositionOnly, 1.f, Caps(8, 8), eMainMix, eMainMix, false, 0},
      {"metadata system, no room", kMono, ZU_SpatializationMode_None, 0.f, Caps(0, 0), eSystemAudioObject, eMainMix,
       false, 0},
      {"metadata system, unspatialised mono", kMono, ZU_SpatializationMode_None, 0.f, Caps(8, 0), eSystemAudioObject,
       eSystemAudioObject, false, 1},
      {"panSpatMix 0.99", kMono, ZU_SpatializationMode_PositionOnly, 0.99f, Caps(8, 8, true), kNone, eMainMix, false, 0},
      {"panSpatMix 1.5", kMono, ZU_SpatializationMode_PositionOnly, 1.5f, Caps(8, 8), kNone, eSystemAudioObject, false, 1},
      {"panSpatMix -1", kMono, ZU_SpatializationMode_PositionOnly, -1.f, Caps(8, 8), kNone, eMainMix, false, 0},
      {"panSpatMix NaN", kMono, ZU_SpatializationMode_PositionOnly, kNaN, Caps(8, 8), kNone, eMainMix, false, 0},
      {"LFE-only mono", 0x8101, ZU_SpatializationMode_PositionOnly, 1.f, Caps(8, 8), kNone, eMainMix, false, 0},
      {"7.1 plain", 0x63F108, ZU_SpatializationMode_PositionOnly, 1.f, Caps(8, 7), kNone, eSystemAudioObject, false, 7},
      {"7.1 with height bits", 0x563F10A, ZU_SpatializationMode_PositionOnly, 1.f, Caps(16, 16), kNone, eMainMix, false,
       0},
      {"ambisonic first order", 0x204, ZU_SpatializationMode_PositionOnly, 1.f, Caps(8, 8, true), kNone, eMainMix, false,
       0},
      {"objects configuration", 0x300, ZU_SpatializationMode_PositionOnly, 1.f, Caps(8, 8), kNone, eMainMix, false, 0},
      {"no channels, unspatialised", 0x100, ZU_SpatializationMode_None, 1.f, Caps(8, 8, true), kNone, ePassthrough,
       false, 0},
      {"255 anonymous channels", 0xFF, ZU_SpatializationMode_PositionOnly, 1.f, Caps(8, 8), kNone, eMainMix, false, 0},
      {"available above the maximum", k51, ZU_SpatializationMode_PositionOnly, 1.f, Caps(4, 200), kNone, eMainMix, true,
       0},
      {"nothing available", kMono, ZU_SpatializationMode_PositionOnly, 1.f, Caps(4, 0), kNone, eMainMix, true, 0},
      {"no system objects at all", kMono, ZU_SpatializationMode_PositionOnly, 1.f, Caps(0, 0), kNone, eMainMix, false, 0},
      {"metadata system, 5.1 with room for one", k51, ZU_SpatializationMode_None, 1.f, Caps(1, 1), eSystemAudioObject,
       eMainMix, true, 0},
      {"metadata system, no channels", 0x300, ZU_SpatializationMode_None, 1.f, Caps(8, 8), eSystemAudioObject, eMainMix,
       false, 0},
      {"metadata system, 5.1 split", k51, ZU_SpatializationMode_None, 1.f, Caps(8, 0), eSystemAudioObject,
       eSystemAudioObject, false, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The registry is made for the sink's maximum, as a device makes it.
    ASSERT_EQ(ZU_Success, m_registry.Init(c.caps.uMaxSystemAudioObjects));
    TestObject o(0x1234, c.uConfig, c.eSpat, c.fSpatMix);
    DestinationMeta meta(c.eMeta);
    ZuTest::PluginAlloc alloc;
    o.object.arCustomMetadata.SetAllocator(&alloc);
    // A metadata request for a system object is held to the maximum but not to the available
    // count: Caps(8, 0) accepts such a mono object, whereas Caps(1, 1) rejects such a 5.1 object.
    if (c.eMeta != eDefault) o.object.arCustomMetadata.AddLast(meta.Entry());
    const Registry::TriageResult r = Frame(o, c.caps);
    EXPECT_EQ(c.eExpected, r.eDestination);
    // Rejection is reported only when the object would have gone to a system object but did not
    // fit. With a maximum of 0 the main mix is the plain answer and the flag stays false.
    EXPECT_EQ(c.bRejected, r.bIsRejectedByObjectLimit);
    EXPECT_EQ(c.uSystemObjects, m_registry.NumSystemAudioObjects());
    ExpectCountsAgree();
    // Sixteen entries are enough for the largest row, which writes 7.
    std::vector<ZuAudioBuffer*> buffers(16);
    std::vector<ZuAudioObject*> objects(16);
    // The count starts at 99, which no row expects, so a call that failed to write uNumObjects
    // would show, also in rows that expect 0.
    ZuAudioObjects out = {99, buffers.data(), objects.data()};
    EXPECT_EQ(c.uSystemObjects, m_registry.WriteSystemAudioObjectPointers(out));
    EXPECT_EQ(c.uSystemObjects, out.uNumObjects);
    m_registry.Term();
    // The object's metadata array uses alloc, which is declared later and so destroyed first. The
    // array must give its memory back here, before the iteration ends.
    o.object.Term();
    EXPECT_EQ(0, alloc.m_live);
  }
}

TEST_F(AudioObjectRegistry, ASplitObjectBecomesMonoObjectsOnItsChannelPlanes) {
  ASSERT_EQ(ZU_Success, m_registry.Init(8));
  // The low bits of the key are set and the top byte is free, which a split needs for the channel
  // index: channel 2 gets the key 0x02000000AB0000CD.
  TestObject o(0x00AB0000CDull, k51);
  o.object.positioning.threeD.spread = 0.5f;
  o.object.instigatorID = 77;
  Registry::Record* p = nullptr;
  Frame(o, Caps(8, 5), &p);
  ASSERT_NE(nullptr, p);
  ZuAudioBuffer* buffers[8];
  ZuAudioObject* objects[8];
  ZuAudioObjects out = {0, buffers, objects};
  ASSERT_EQ(5u, m_registry.WriteSystemAudioObjectPointers(out));
  EXPECT_EQ(&p->metadata, objects[0]) << "the result is channel 0's record";

  // Four floats per channel, of which X is at 4 * i and Z at 4 * i + 2, and one spread per
  // channel.
  ZuReal32 positions[4 * 5], spreads[5];
  // The expected positions are computed for the 5.1 layout without its LFE, five channels, because
  // the split places just those.
  CZuSpeakerPan::ComputeMultiChannelObjectPositions(o.object.positioning.threeD.xform, ZU_SpatializationMode_PositionOnly,
                                                    Deserialize(0x607105), 0.5f, positions, spreads);
  // Dividing the gain by the root of the channel count keeps the summed power: five channels at
  // 1/sqrt(5), about 0.447, add up to 1. The ramp 0.5 to 0.8 becomes about 0.224 to 0.358. The
  // comparisons are exact, so the same float operations must be used on both sides.
  const ZuReal32 fScale = 1.f / sqrtf(5.f);
  for (ZuUInt32 i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(0x00AB0000CDull | ((ZuUInt64)i << 56), objects[i]->key);
    EXPECT_EQ(kMono, Serialize(buffers[i]->channelConfig));
    EXPECT_EQ(o.buffer.GetChannel(i), buffers[i]->GetChannel(0)) << "the object's plane, not a copy";
    EXPECT_EQ(kFrames, buffers[i]->uValidFrames);
    EXPECT_EQ(0.5f * fScale, objects[i]->cumulativeGain.fPrev) << "exactly 1/sqrt(5)";
    EXPECT_EQ(0.8f * fScale, objects[i]->cumulativeGain.fNext);
    EXPECT_EQ((ZuReal64)positions[4 * i], objects[i]->positioning.threeD.xform.position.X);
    EXPECT_EQ((ZuReal64)positions[4 * i + 2], objects[i]->positioning.threeD.xform.position.Z);
    EXPECT_EQ(spreads[i], objects[i]->positioning.threeD.spread);
    EXPECT_EQ(70, objects[i]->priority);
  }
  // The LFE plane goes nowhere; an object whose key has its top byte taken is never split.
  TestObject high(0x0100000000000001ull, k51);
  EXPECT_EQ(eMainMix, Frame(high, Caps(8, 8)).eDestination);
  EXPECT_EQ(5u, m_registry.NumSystemAudioObjects());
  TestObject highMono(0xFF00000000000002ull, kMono);
  EXPECT_EQ(eSystemAudioObject, Frame(highMono, Caps(8, 8)).eDestination) << "a mono object needs no channel index";
}

// Runs three frames with different metadata and names in each, so that a value left over from the
// frame before would be noticed in any of the five records.
TEST_F(AudioObjectRegistry, SplitChannelsShareMetadataAndNamesOnLaterFrames) {
  ASSERT_EQ(ZU_Success, m_registry.Init(8));
  ZuTest::PluginAlloc alloc;
  DestinationMeta dest(eDefault);
  int dummyParam = 0;
  TestObject o(0x42, k51);
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    o.buffer.eState = ZU_DataReady;
    // The array is filled anew each frame because the records took its contents in the previous
    // one.
    o.object.arCustomMetadata.SetAllocator(&alloc);
    ASSERT_EQ(ZU_Success, o.object.arCustomMetadata.Reserve(2));  // the test allocator does not grow blocks
    o.object.arCustomMetadata.AddLast({0x1000 + (ZuPluginID)frame, 1, reinterpret_cast<IZuPluginParam*>(&dummyParam)});
    // An entry asking for eDefault is carried along like the other one but does not steer the
    // object: it is still split into five.
    o.object.arCustomMetadata.AddLast(dest.Entry());
    ASSERT_EQ(ZU_Success, o.object.objectName.SetCopy(("voice " + std::to_string(frame)).c_str()));
    Registry::Record* p = nullptr;
    Frame(o, Caps(8, 8), &p);
    ASSERT_NE(nullptr, p);
    EXPECT_TRUE(o.object.arCustomMetadata.IsEmpty()) << "the records took the object's metadata";
    EXPECT_EQ(nullptr, o.object.objectName.Get());
    ASSERT_EQ(5u, m_registry.NumSystemAudioObjects());
    for (ZuUInt32 i = 0; i < 5; ++i) {
      const Registry::Record* r = m_registry.FindSystemEligible(0x42, i);
      ASSERT_NE(nullptr, r);
      ASSERT_EQ(2u, r->metadata.arCustomMetadata.Length()) << i;
      EXPECT_EQ(0x1000u + (ZuUInt32)frame, r->metadata.arCustomMetadata[0].pluginID);
      EXPECT_STREQ(("voice " + std::to_string(frame)).c_str(), r->metadata.objectName.Get());
      EXPECT_EQ(i == 0, r->metadata.objectName.IsOwned()) << "channel 0 owns the name, the others borrow it";
    }
    // Ends the frame. A record refreshed since the last call survives, one that was not is
    // removed, so this has to run once after all objects of a frame.
    m_registry.CollectGarbage();
    ExpectCountsAgree();
    EXPECT_EQ(5u, m_registry.SystemEligibleRecords().Length()) << "refreshed records stay";
  }
  // Gone for one frame: every channel is removed, the slots are free.
  m_registry.CollectGarbage();
  EXPECT_EQ(0u, m_registry.SystemEligibleRecords().Length());
  EXPECT_EQ(0u, m_registry.NumSystemAudioObjects());
  o.object.Term();
  // Checked before the registry's Term, which proves that removing the records freed their
  // metadata.
  EXPECT_EQ(0, alloc.m_live) << "every copy of the metadata was freed";
}

// Follows a registry with two slots over four frames, each closed by CollectGarbage. The same
// Caps(2, 1) turns b away while the slot of a still counts and accepts c once that slot is free.
TEST_F(AudioObjectRegistry, DecisionsStickAndSlotsFreeAFrameAfterTheirObjectStops) {
  ASSERT_EQ(ZU_Success, m_registry.Init(2));
  TestObject a(1, kMono), b(2, kMono), c(3, kMono);
  EXPECT_EQ(eSystemAudioObject, Frame(a, Caps(2, 1)).eDestination);
  m_registry.CollectGarbage();
  // Fewer free now: a keeps its object; a new one does not fit.
  a.buffer.eState = b.buffer.eState = ZU_DataReady;
  EXPECT_EQ(eSystemAudioObject, Frame(a, Caps(2, 0)).eDestination);
  EXPECT_EQ(eSystemAudioObject, Frame(a, Caps(2, 0)).eDestination);
  EXPECT_EQ(1u, m_registry.SystemEligibleRecords().Length()) << "a duplicate key updates the same record";
  m_registry.CollectGarbage();
  // a stops: during this frame its slot is still taken, so b (new) is turned away and stays so.
  const Registry::TriageResult rb = Frame(b, Caps(2, 1));
  EXPECT_EQ(eMainMix, rb.eDestination);
  EXPECT_TRUE(rb.bIsRejectedByObjectLimit);
  m_registry.CollectGarbage();
  EXPECT_EQ(0u, m_registry.NumSystemAudioObjects()) << "freed at the end of the first frame without a";
  b.buffer.eState = c.buffer.eState = ZU_DataReady;
  EXPECT_EQ(eMainMix, Frame(b, Caps(2, 1)).eDestination) << "b's decision stands";
  EXPECT_EQ(eSystemAudioObject, Frame(c, Caps(2, 1)).eDestination) << "a new object takes the slot";
  m_registry.CollectGarbage();
  ExpectCountsAgree();
}

// Removing b from [a, b, c] moves c to index 1. A loop that then went on to index 2 would skip c,
// and two records would remain instead of one.
TEST_F(AudioObjectRegistry, GarbageCollectionExaminesTheRecordMovedIntoAHole) {
  ASSERT_EQ(ZU_Success, m_registry.Init(4));
  TestObject a(1, kMono), b(2, kMono), c(3, kMono);
  for (TestObject* o : {&a, &b, &c}) Frame(*o, Caps(4, 4));
  m_registry.CollectGarbage();
  // Only a comes back; c, moved into b's place, must go as well.
  a.buffer.eState = ZU_DataReady;
  Frame(a, Caps(4, 4));
  m_registry.CollectGarbage();
  ASSERT_EQ(1u, m_registry.SystemEligibleRecords().Length());
  EXPECT_EQ(1u, m_registry.SystemEligibleRecords()[0].metadata.key);
  EXPECT_EQ(1u, m_registry.NumSystemAudioObjects());
  // A kept record holds no data until its next frame.
  const Registry::Record& r = m_registry.SystemEligibleRecords()[0];
  EXPECT_EQ(nullptr, r.buffer.pData);
  EXPECT_EQ(ZU_NoMoreData, r.buffer.eState);
  EXPECT_EQ(0u, r.buffer.uValidFrames);
}

// Calls Triage without making a record, so nothing is remembered between the two calls and each
// reflects just the metadata present.
TEST_F(AudioObjectRegistry, SeveralDestinationEntriesTheLastWinsAndEntriesWithoutParameterAreIgnored) {
  ASSERT_EQ(ZU_Success, m_registry.Init(4));
  ZuTest::PluginAlloc alloc;
  DestinationMeta main(eMainMix), pass(ePassthrough);
  TestObject o(5, kMono);
  o.object.arCustomMetadata.SetAllocator(&alloc);
  ASSERT_EQ(ZU_Success, o.object.arCustomMetadata.Reserve(3));
  o.object.arCustomMetadata.AddLast(main.Entry());
  o.object.arCustomMetadata.AddLast(pass.Entry());
  // Last in the array on purpose: if a null parameter counted as an entry, it would displace the
  // passthrough request before it.
  o.object.arCustomMetadata.AddLast({Registry::kSystemOutputMetaID, 0, nullptr});
  EXPECT_EQ(ePassthrough, m_registry.Triage(o.buffer, o.object, Caps(4, 4, true)).eDestination);
  o.object.arCustomMetadata.RemoveAll();
  // With nothing but a null entry the object is judged as if it had no metadata, and a positioned
  // mono object becomes a system object.
  o.object.arCustomMetadata.AddLast({Registry::kSystemOutputMetaID, 0, nullptr});
  EXPECT_EQ(eSystemAudioObject, m_registry.Triage(o.buffer, o.object, Caps(4, 4, true)).eDestination);
  o.object.Term();
}

// The callback returns true when the run got all its memory. Each run uses a new registry, so a
// failed Init cannot affect the next one.
TEST_F(AudioObjectRegistry, InitReservesRoomOrFailsCleanly) {
  const long runs = ZuTest::SweepAllocationFailures([&]() {
    Registry r;
    const ZURESULT e = r.Init(16);
    EXPECT_TRUE(e == ZU_Success || e == ZU_InsufficientMemory);
    if (e != ZU_Success) {
      // No Term follows a failed Init, so Init itself must have released whichever array it had
      // already reserved.
      EXPECT_EQ(0u, r.SystemEligibleRecords().Reserved());
      EXPECT_EQ(0u, r.MixingRecords().Reserved());
      return false;
    }
    EXPECT_LE(16u, r.SystemEligibleRecords().Reserved());
    EXPECT_LE(100u, r.MixingRecords().Reserved());
    r.Term();
    return true;
  });
  EXPECT_GT(runs, 0);
  Registry none;
  EXPECT_EQ(ZU_Success, none.Init(0));
  EXPECT_EQ(0u, none.MixingRecords().Reserved()) << "nothing reserved for a device without objects";
}

// Growth failing part-way through a frame: every object is kept whole or not at all, and the
// system count matches the records.
TEST_F(AudioObjectRegistry, ASplitIsAllOrNothingWhenRecordsCannotBeMade) {
  std::vector<TestObject*> objects;
  ZuTest::PluginAlloc alloc;
  DestinationMeta main(eMainMix);
  ZuAudioObjectID key = 1;
  // Objects that qualify but are sent to the main mix fill the system-eligible array past its room,
  // so that the splits after them must grow it.
  for (int i = 0; i < 20; ++i) {
    TestObject* o = new TestObject(key++, kMono);
    o->object.arCustomMetadata.SetAllocator(&alloc);
    o->object.arCustomMetadata.Reserve(1);
    o->object.arCustomMetadata.AddLast(main.Entry());
    objects.push_back(o);
  }
  // Keys 21 and 22, remembered so that the loop below can look up the channels of both splits.
  const ZuAudioObjectID k51Key = key++, k71Key = key++;
  objects.push_back(new TestObject(k51Key, k51));
  // Unspatialised stereo objects go to the mixing array; 110 of them exceed the room for 100 that
  // Init guarantees at least. The 7.1 object comes after them, so its split is tried late in the
  // frame.
  for (int i = 0; i < 110; ++i) objects.push_back(new TestObject(key++, kStereo, ZU_SpatializationMode_None));
  objects.push_back(new TestObject(k71Key, 0x63F108));
  const Zu3DAudioSinkCapabilities caps = Caps(16, 16);
  const long runs = ZuTest::SweepAllocationFailures([&]() {
    Registry r;
    if (r.Init(16) != ZU_Success) return false;
    bool bAll = true;
    // The second frame passes the same objects again, which updates existing records and retries
    // those that could not be made.
    for (int frame = 0; frame < 2; ++frame) {
      for (TestObject* o : objects) {
        o->buffer.eState = ZU_DataReady;
        const Registry::TriageResult t = r.Triage(o->buffer, o->object, caps);
        if (!r.CreateOrUpdateRecord(t, o->buffer, o->object, caps)) bAll = false;
      }
      ZuUInt32 n = 0;
      for (const Registry::Record& rec : r.SystemEligibleRecords()) n += rec.eDestination == eSystemAudioObject;
      EXPECT_EQ(n, r.NumSystemAudioObjects());
      for (ZuAudioObjectID k : {k51Key, k71Key}) {
        // Channel 0 sets the expectation for the others: either all 5 or 7 channels are found, or
        // none is.
        const bool bFirst = r.FindSystemEligible(k, 0) != nullptr;
        for (ZuUInt32 ch = 1; ch < (k == k51Key ? 5u : 7u); ++ch)
          EXPECT_EQ(bFirst, r.FindSystemEligible(k, ch) != nullptr) << k << " channel " << ch;
      }
      r.CollectGarbage();
    }
    if (bAll) {
      // Checked only when no record was refused, since a failed split legitimately leaves fewer
      // system objects. Twelve fit within the 16 available.
      EXPECT_EQ(12u, r.NumSystemAudioObjects()) << "5 + 7 mono objects";
    }
    r.Term();
    return bAll;
  });
  EXPECT_GT(runs, 0);
  for (TestObject* o : objects) delete o;
  EXPECT_EQ(0, alloc.m_live);
}

}  // namespace
