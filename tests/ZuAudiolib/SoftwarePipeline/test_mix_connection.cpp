// Mix connections and their connected objects: creation defaults, the listener rule, list and node
// wiring, object keys, the per-frame collection, swap removal, matrix storage and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuAudioObjectKeys.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuHdrBus.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixConnection.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPL.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPL3dMixable.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "support/ZuTestMemHooks.h"

using ZuTest::MemHooks;

namespace {

const ZuChannelConfig kStereo = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO);
const ZuChannelConfig k51 = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1);
// The two object IDs differ so that a test can tell whether a listener came from the owner or from
// the bus.
const ZuGameObjectID kOwnerObject = 99;
const ZuGameObjectID kBusObject = 77;

// Gives a non-null pointer that serves only as an identity; nothing may read through it. The
// static keeps the address the same on each call.
CZuBus* FakeBus() {
  static int s_bus;
  return reinterpret_cast<CZuBus*>(&s_bus);
}

class MixConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    // Taken after the reset and before a test creates anything, so TearDown can compare against it
    // to detect leaks.
    m_live = MemHooks::LiveCount();  // the memory manager's own blocks
    m_owner.m_gameObjectID = kOwnerObject;
    m_bus.m_cfg = k51;
    m_bus.m_BusContext = ZU::CZuBusCtx(FakeBus(), kBusObject);
    m_device.m_cfg = kStereo;
    m_device.m_BusContext = ZU::CZuBusCtx((ZuOutputDeviceID)5);
  }
  void TearDown() override {
    // Each connection is unlinked before it is destroyed, so the list never holds a freed item.
    // Tests may leave their connections here; one that destroys its own must unlink it first. The
    // loop must finish while the memory manager is still up.
    while (ZuMixConnection* p = m_owner.m_connections.First()) {
      m_owner.m_connections.Remove(p);
      CZuMixConnections::Destroy(p);
    }
    EXPECT_EQ(m_live, MemHooks::LiveCount()) << "every connection, object, matrix and filter state is freed";
    MemHooks::TermMemoryMgr();
  }

  // Connections made here belong to m_owner's list, and TearDown destroys those still in it. They
  // are not put into the output's input list.
  ZuMixConnection* Create(ZuVPL* in_pOutput, bool in_bStartSilent = false) {
    return CZuMixConnections::Create(&m_owner, in_pOutput, nullptr, ConnectionType_Direct, in_bStartSilent);
  }

  long m_live = 0;
  CZuVPL3dMixable m_owner;
  ZuVPL m_bus;
  ZuVPL m_device;  // a device's top mix: no bus in its context
};

// Uses non-default arguments (an HDR bus, a send type, a silent start) so that each one can be
// recognised in the result, next to the values Create fills in by itself.
TEST_F(MixConnectionTest, CreateSetsDefaultsAndWiresTheConnection) {
  ZuHdrBus hdr;
  ZuMixConnection* p = CZuMixConnections::Create(&m_owner, &m_bus, &hdr, ConnectionType_UserDefSend, true);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(0u, (ZuUIntPtr)p % 16);
  EXPECT_EQ(1, MemHooks::LiveCount(ZuMemID_Processing));
  EXPECT_EQ(0, MemHooks::LiveCount(ZuMemID_Object)) << "the first object lives inside the connection";
  EXPECT_EQ(1.f, p->mixVolume.fPrev);
  EXPECT_EQ(1.f, p->mixVolume.fNext);
  EXPECT_EQ(1.f, p->rayVolume.fPrev);
  EXPECT_EQ(1.f, p->rayVolume.fNext);
  EXPECT_EQ(1.f, p->m_fVolume);
  EXPECT_EQ(0.f, p->fBehavioralLPF + p->fBehavioralHPF + p->fPositionDependentLPF + p->fPositionDependentHPF);
  EXPECT_EQ(-4096.f, p->m_fCumulDownstreamVolumeDB);
  EXPECT_EQ(-4096.f, p->m_fWindowTopDB);
  EXPECT_EQ(ConnectionType_UserDefSend, p->m_eType);
  // A silent start sets both the previous and the next flag, so the connection begins without a
  // transition between them.
  EXPECT_EQ(1, p->m_bNextSilent);
  EXPECT_EQ(1, p->m_bPrevSilent);
  EXPECT_EQ(0, p->m_bFeedback);
  EXPECT_EQ(&m_owner, p->m_pOwner);
  EXPECT_EQ(&m_bus, p->GetOutputBus());
  EXPECT_EQ(&hdr, p->m_pHdrBus);
  EXPECT_EQ(nullptr, p->pNextInput);
  EXPECT_TRUE(ZU::ChannelConfig::IsEqual(k51, p->GetOutputConfig()));
  EXPECT_EQ(kBusObject, p->GetOutputBusCtx().GameObjectID());

  EXPECT_EQ(p, m_owner.m_connections.First());

  ASSERT_EQ(1u, p->m_objects.Length());
  ZuConnectedObject& obj = p->m_objects[0];
  EXPECT_EQ(0u, obj.inputKey);
  EXPECT_EQ(0u, obj.rayID);
  EXPECT_NE(0u, obj.outputKey);
  // The key is kept twice, on the object and in its metadata, and the two must agree.
  EXPECT_EQ(obj.outputKey, obj.metadata.key);
  EXPECT_TRUE(ZU::ChannelConfig::IsEqual(k51, obj.m_outputCfg));
  EXPECT_EQ(nullptr, obj.m_pMixableBuffer);
  EXPECT_EQ(nullptr, obj.mxDirect.pMemory);
  EXPECT_EQ(nullptr, obj.m_BQF.GetState());
  EXPECT_FALSE(obj.m_lastFrame);
  const ZuAudioObject& md = obj.metadata;
  // The default orientation is the identity: front along +Z and top along +Y.
  EXPECT_EQ(1.f, md.positioning.threeD.xform.orientationFront.Z);
  EXPECT_EQ(1.f, md.positioning.threeD.xform.orientationTop.Y);
  EXPECT_EQ(1.f, md.positioning.threeD.spread);
  EXPECT_EQ(1.f, md.positioning.threeD.focus);
  EXPECT_EQ(~(ZuChannelMask)0, md.positioning.threeD.uEmitterChannelMask);
  EXPECT_EQ(1.f, md.positioning.behavioral.center);
  EXPECT_EQ(1.f, md.positioning.behavioral.panSpatMix);
  EXPECT_TRUE(md.positioning.behavioral.enableHeightSpread);
  EXPECT_EQ(1.f, md.cumulativeGain.fPrev);
  EXPECT_EQ(1.f, md.cumulativeGain.fNext);
  EXPECT_EQ(50, md.priority);
  EXPECT_EQ(0u, md.arCustomMetadata.Length());

  m_owner.m_connections.Remove(p);
  CZuMixConnections::Destroy(p);
}

// The listener is the output bus context's game object when the output has a bus; a connection to a
// device's mix takes the source's own game object.
TEST_F(MixConnectionTest, ListenerRule) {
  struct Case {
    const char* name;
    ZuVPL* pOutput;
    ZuGameObjectID expected;
    // How often the owner is asked for its ID: the bus case must not ask at all, the device case
    // asks once.
    ZuUInt32 uOwnerQueries;
  };
  const Case cases[] = {
      {"bus", &m_bus, kBusObject, 0},
      {"device mix", &m_device, kOwnerObject, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The owner is shared by the cases, so its call counter restarts for each one.
    m_owner.m_uGetGameObjectIDCalls = 0;
    ZuMixConnection* p = Create(c.pOutput);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(c.expected, p->m_ListenerID);
    EXPECT_EQ(c.uOwnerQueries, m_owner.m_uGetGameObjectIDCalls);
  }
}

TEST_F(MixConnectionTest, NewConnectionsGoToTheHeadOfTheOwnersList) {
  ZuMixConnection* a = Create(&m_bus);
  ZuMixConnection* b = Create(&m_device, true);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b, m_owner.m_connections.First());
  // Creating a and then b gives the list b, a.
  EXPECT_EQ(a, b->pNextLightItem);
  EXPECT_EQ(nullptr, a->pNextLightItem);
  EXPECT_EQ(2u, m_owner.m_connections.Length());
}

TEST_F(MixConnectionTest, MissingOwnerOrOutputGivesNull) {
  EXPECT_EQ(nullptr, CZuMixConnections::Create(nullptr, &m_bus, nullptr, ConnectionType_Direct, false));
  EXPECT_EQ(nullptr, CZuMixConnections::Create(&m_owner, nullptr, nullptr, ConnectionType_Direct, false));
  EXPECT_TRUE(m_owner.m_connections.IsEmpty());
  // An unchanged block count shows that the refused calls left nothing allocated.
  EXPECT_EQ(m_live, MemHooks::LiveCount());
}

TEST_F(MixConnectionTest, KeysAreFreshAndBelow2To56) {
  // The counter is raised first and then cut to 56 bits. From a low part ending in FD, the object
  // made inside Create gets ...FE, the next ...FF, and the third wraps to 0. Zero is thus a
  // possible key and cannot be used to mean "none".
  ZU::SetAudioObjectKeyCounter(0xABFFFFFFFFFFFFFDull);  // the high byte must not reach the keys
  ZuMixConnection* p = Create(&m_bus);
  ASSERT_NE(nullptr, p);
  ASSERT_NE(nullptr, p->CreateObject(5, 1));
  ASSERT_NE(nullptr, p->CreateObject(6, 2));
  const ZuUInt64 kLimit = 1ull << 56;
  EXPECT_EQ(0x00FFFFFFFFFFFFFEull, p->m_objects[0].outputKey);
  EXPECT_EQ(0x00FFFFFFFFFFFFFFull, p->m_objects[1].outputKey);
  EXPECT_EQ(0u, p->m_objects[2].outputKey) << "the counter wraps within 56 bits";
  for (const ZuConnectedObject& o : p->m_objects) EXPECT_LT(o.outputKey, kLimit);
  // Starting from 0, the first key is 1, because the increment comes before the value is handed
  // out.
  ZU::SetAudioObjectKeyCounter(0);
  EXPECT_EQ(1u, ZU::NewAudioObjectKey());
  EXPECT_EQ(2u, ZU::NewAudioObjectKey());
  EXPECT_EQ(6u, p->m_objects[2].inputKey);
  EXPECT_EQ(2u, p->m_objects[2].rayID);
}

TEST_F(MixConnectionTest, ObjectsBeyondTheFirstGoToTheHeap) {
  ZuMixConnection* p = Create(&m_bus);
  ASSERT_NE(nullptr, p);
  // Kept for comparing addresses only. Growth moves the objects out of the connection, so a
  // pointer to an object must not be used after a later CreateObject.
  const ZuConnectedObject* pInline = &p->m_objects[0];
  for (int i = 1; i < 6; ++i) ASSERT_NE(nullptr, p->CreateObject(i, 0));
  EXPECT_EQ(6u, p->m_objects.Length());
  EXPECT_NE(pInline, &p->m_objects[0]);
  EXPECT_EQ(0u, (ZuUIntPtr)&p->m_objects[0] % 8);
  // One block remains after growing to six objects, so storage outgrown on the way has been
  // released.
  EXPECT_EQ(1, MemHooks::LiveCount(ZuMemID_Object));
  for (ZuUInt32 i = 0; i < 6; ++i) EXPECT_EQ(i, p->m_objects[i].inputKey);
}

// The object's output configuration is its own, unless that is of type objects: then its filter's.
TEST_F(MixConnectionTest, ObjectOutputConfig) {
  ZuConnectedObject obj;
  obj.m_outputCfg = kStereo;
  EXPECT_TRUE(ZU::ChannelConfig::IsEqual(kStereo, obj.GetOutputConfig()));
  obj.m_outputCfg = ZU::ChannelConfig::Make(0, ZU_ChannelConfigType_Objects, 0);
  // The filter must be initialised first, as its configuration is what the object reports in this
  // case.
  ASSERT_EQ(ZU_Success, obj.m_BQF.Init(k51));
  EXPECT_TRUE(ZU::ChannelConfig::IsEqual(k51, obj.GetOutputConfig()));
}

// ---- collection

TEST_F(MixConnectionTest, ObjectSurvivesExactlyOneCollectionAfterItsInputStops) {
  ZuMixConnection* p = Create(&m_bus);
  ASSERT_NE(nullptr, p);
  ZuConnectedObject* pFed = p->CreateObject(1, 0);
  ASSERT_NE(nullptr, pFed);
  // The key is copied because pFed goes stale: when the unfed object at index 0 is removed, the
  // fed one is swapped from index 1 into its place.
  const ZuUInt64 fedKey = pFed->outputKey;
  const ZuChannelConfig kNone = ZuChannelConfig();
  // While its input flows, the mix sets the desired configuration every frame.
  for (int frame = 0; frame < 5; ++frame) {
    for (ZuConnectedObject& o : p->m_objects)
      if (o.inputKey == 1) o.m_desiredInputCfg = kStereo;
    // A collection removes an object whose desired configuration is invalid and whose m_lastFrame
    // is already set. A survivor gets m_lastFrame set and its desired configuration replaced by
    // the argument. So the unfed object is marked at frame 0, leaving 2 objects, and removed at
    // frame 1, leaving 1.
    p->CollectObjects(kNone);
    ASSERT_EQ(frame == 0 ? 2u : 1u, p->m_objects.Length()) << "frame " << frame;
  }
  // The first object, never fed, went at its second collection. The fed one survived the collection
  // after its last input, with its last frame to come...
  EXPECT_EQ(fedKey, p->m_objects[0].outputKey);
  // The flag is set although the object was fed in the last loop pass. It does not condemn the
  // object by itself; the desired configuration must also be invalid at the next collection.
  EXPECT_TRUE(p->m_objects[0].m_lastFrame);
  EXPECT_TRUE(ZU::ChannelConfig::IsEqual(kNone, p->m_objects[0].m_desiredInputCfg));
  // ...and goes at the next one.
  p->CollectObjects(kNone);
  // A connection can end up with no objects, so index 0 must not be taken for granted after a
  // collection.
  EXPECT_EQ(0u, p->m_objects.Length());
}

TEST_F(MixConnectionTest, CollectionRemovesOnlyInvalidDesiredConfigsAfterTheirLastFrame) {
  struct Case {
    const char* name;
    ZuUInt32 uConfig;
    bool bValid;
  };
  // The low byte is the channel count, the next four bits the type, and the rest the channel mask:
  // 0x3102 is 2 channels, type 1, mask 0x3. Anonymous and standard configurations need at least
  // one channel, while objects are valid with none.
  const Case cases[] = {
      {"stereo", 0x3102, true},
      {"anonymous 2", 0x002, true},
      {"ambisonic 4", 0x204, true},
      {"objects without channels", 0x300, true},
      {"objects with channels", 0x302, true},
      {"empty", 0x000, false},
      {"standard without channels", 0x3100, false},
      {"type 4", 0x402, false},
      {"device main", 0xE02, false},
      {"device passthrough", 0xF02, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZuMixConnection* p = Create(&m_bus);
    ASSERT_NE(nullptr, p);
    p->m_objects[0].m_desiredInputCfg = ZU::ChannelConfig::Deserialize(c.uConfig);
    // Setting the flag by hand lets a single collection decide on the configuration alone.
    p->m_objects[0].m_lastFrame = true;
    p->CollectObjects(kStereo);
    EXPECT_EQ(c.bValid ? 1u : 0u, p->m_objects.Length());
    if (c.bValid) {
      EXPECT_TRUE(ZU::ChannelConfig::IsEqual(kStereo, p->m_objects[0].m_desiredInputCfg));
      EXPECT_TRUE(p->m_objects[0].m_lastFrame);
    }
    // Without its last frame, an invalid one gets one.
    p->CreateObject(9, 0)->m_desiredInputCfg = ZU::ChannelConfig::Deserialize(c.uConfig);
    // In the valid cases the first object still holds the stereo set by the previous collection,
    // so it stays and the count is 2. In the invalid cases only the new object is left.
    p->CollectObjects(ZuChannelConfig());
    EXPECT_EQ(c.bValid ? 2u : 1u, p->m_objects.Length());
  }
}

// Removing objects swaps the last one into the hole: the others keep their keys and matrices, the
// moved one keeps its own (the same memory, not a copy), and the removed one's memory is freed.
TEST_F(MixConnectionTest, SwapRemovalKeepsKeysAndMatrices) {
  ZuMixConnection* p = Create(&m_bus);
  ASSERT_NE(nullptr, p);
  for (int i = 1; i < 5; ++i) ASSERT_NE(nullptr, p->CreateObject(100 + i, i));
  // Holds addresses as well as values, so that a moved object can be told from a copied one.
  struct Snapshot {
    ZuUInt64 inputKey, outputKey;
    ZuReal32* pNext;
    ZU::ZuInternalBQFState* pState;
    ZuReal32 fValue;
  };
  std::vector<Snapshot> before;
  for (ZuUInt32 i = 0; i < p->m_objects.Length(); ++i) {
    ZuConnectedObject& o = p->m_objects[i];
    // Matrix rows and filter channels grow with the index (1 to 5), so an object paired with
    // another's memory would show.
    ASSERT_EQ(ZU_Success, o.mxDirect.Allocate(1 + i, 2));
    ASSERT_EQ(ZU_Success, o.m_BQF.Init(ZU::ChannelConfig::Anonymous(1 + i)));
    o.mxDirect.pNext[0] = 10.f + i;
    o.mxDirect.pPrevious[0] = 20.f + i;
    o.m_bMultiRaySource = (i & 1) != 0;
    before.push_back({o.inputKey, o.outputKey, o.mxDirect.pNext, o.m_BQF.GetState(), 10.f + i});
  }
  ZuAudioObject::CustomMetadata entry = {7, 0, nullptr};
  // The entry goes on the last object, because that is the one the first removal moves.
  ASSERT_NE(nullptr, p->m_objects[4].metadata.arCustomMetadata.AddLast(entry));
  const ZuAudioObject::CustomMetadata* pEntries = p->m_objects[4].metadata.arCustomMetadata.Data();
  // Counted after the setup allocations, so the removal accounts for the whole difference of two
  // blocks.
  const long live = MemHooks::LiveCount();

  p->RemoveObject(1);  // the last (4) takes its place
  ASSERT_EQ(4u, p->m_objects.Length());
  EXPECT_EQ(live - 2, MemHooks::LiveCount()) << "the removed object's matrix and filter state are freed";
  // Original indexes by new position: 4 fills the hole at 1. Its values are then 10 + 4 = 14 in
  // pNext and 20 + 4 = 24 in pPrevious.
  const int expectedOrder[] = {0, 4, 2, 3};
  for (ZuUInt32 i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const Snapshot& s = before[expectedOrder[i]];
    ZuConnectedObject& o = p->m_objects[i];
    EXPECT_EQ(s.inputKey, o.inputKey);
    EXPECT_EQ(s.outputKey, o.outputKey);
    EXPECT_EQ(s.pNext, o.mxDirect.pNext);
    EXPECT_EQ(s.fValue, o.mxDirect.pNext[0]);
    EXPECT_EQ(s.fValue + 10.f, o.mxDirect.pPrevious[0]);
    EXPECT_EQ(s.pState, o.m_BQF.GetState());
    EXPECT_EQ(1u + expectedOrder[i], o.m_BQF.GetChannelConfig().uNumChannels);
    EXPECT_EQ((expectedOrder[i] & 1) != 0, o.m_bMultiRaySource);
  }
  ASSERT_EQ(1u, p->m_objects[1].metadata.arCustomMetadata.Length());
  EXPECT_EQ(pEntries, p->m_objects[1].metadata.arCustomMetadata.Data()) << "custom metadata moves, not copies";
  EXPECT_EQ(7u, p->m_objects[1].metadata.arCustomMetadata[0].pluginID);

  p->RemoveObject(3);  // the last one: nothing moves
  ASSERT_EQ(3u, p->m_objects.Length());
  // Index 2 still holds the original object 2, as cutting off the end leaves the others in place.
  EXPECT_EQ(before[2].outputKey, p->m_objects[2].outputKey);
  p->RemoveObject(7);  // out of range: nothing
  EXPECT_EQ(3u, p->m_objects.Length());
}

// ---- matrices

TEST(AudioMix, PairSizes) {
  struct Case {
    ZuUInt32 in, out, bytes;
  };
  // A row is padded to a multiple of 4 floats, and a pair is two matrices. For 6 x 2 the row is 4
  // floats or 16 bytes, giving 16 * 6 * 2 = 192; for 8 x 12 it is 48 bytes, giving 48 * 8 * 2 =
  // 768.
  const Case cases[] = {
      {1, 5, 64},  // two matrices of one 32-byte row
      {1, 1, 32}, {2, 2, 64}, {6, 2, 192}, {2, 6, 128}, {1, 4, 32}, {8, 12, 768},
      {255, 255, 1024 * 255 * 2}, {0, 4, 0}, {4, 0, 0},
  };
  ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in << " x " << c.out);
    ZuAudioMix mx;
    ASSERT_EQ(ZU_Success, mx.Allocate(c.in, c.out));
    EXPECT_EQ(c.bytes, mx.uAllocdMemSize);
    // A zero count on either side succeeds without memory, so callers must check pNext and not
    // just the result.
    if (c.bytes == 0) {
      EXPECT_EQ(nullptr, mx.pMemory);
      EXPECT_EQ(nullptr, mx.pNext);
      continue;
    }
    EXPECT_EQ(0u, (ZuUIntPtr)mx.pMemory % 16);
    EXPECT_EQ(mx.pMemory, (void*)mx.pNext);
    // Both matrices share one block, with the previous one in the second half.
    EXPECT_EQ((ZuUInt8*)mx.pMemory + c.bytes / 2, (ZuUInt8*)mx.pPrevious);
    // The count covers the whole block, so running on from pNext checks pPrevious as well.
    for (ZuUInt32 i = 0; i < c.bytes / 4; ++i) ASSERT_EQ(0.f, mx.pNext[i]) << "zeroed";
    EXPECT_EQ(c.bytes / 2 / 4 / (c.in ? c.in : 1), ZuAudioMix::RowStride(c.out));
  }
  MemHooks::TermMemoryMgr();
}

TEST(AudioMix, SizeChangesAndFailures) {
  ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
  MemHooks::Reset();
  ZuAudioMix mx;
  ASSERT_EQ(ZU_Success, mx.Allocate(2, 2));
  void* pFirst = mx.pMemory;
  const long allocs = MemHooks::AllocationCount();
  // 2 x 2 takes 16 * 2 * 2 = 64 bytes and 1 x 6 takes 32 * 1 * 2 = 64, so the block is kept though
  // the shape differs.
  EXPECT_EQ(ZU_Success, mx.Allocate(1, 6)) << "the same size";
  EXPECT_EQ(pFirst, mx.pMemory);
  EXPECT_EQ(allocs, MemHooks::AllocationCount());

  // A failed reallocation frees the old pair and leaves nothing pointing at it.
  MemHooks::FailFrom(1);
  EXPECT_EQ(ZU_Fail, mx.Allocate(6, 2));
  EXPECT_EQ(nullptr, mx.pMemory);
  EXPECT_EQ(nullptr, mx.pNext);
  EXPECT_EQ(nullptr, mx.pPrevious);
  EXPECT_EQ(0u, mx.uAllocdMemSize);
  EXPECT_EQ(0, MemHooks::LiveCount(ZuMemID_Processing));
  // Allocations are still set to fail here, so success proves that none was requested.
  EXPECT_EQ(ZU_Success, mx.Allocate(0, 2)) << "size 0 needs no memory";
  MemHooks::FailAt(0);
  mx.Free();  // no double free
  ASSERT_EQ(ZU_Success, mx.Allocate(6, 2));
  EXPECT_EQ(192u, mx.uAllocdMemSize);

  // Channel counts beyond a configuration's 8 bits are refused, with the same clearing.
  EXPECT_EQ(ZU_Fail, mx.Allocate(256, 2));
  // 256 is one above the largest count. The 192 bytes held before the call are given up as well,
  // so a refused call does not keep the old matrices.
  EXPECT_EQ(nullptr, mx.pMemory);
  EXPECT_EQ(0u, mx.uAllocdMemSize);
  // A product of these counts would overflow 32 bits, so the limit on each count has to catch
  // them.
  EXPECT_EQ(ZU_Fail, mx.Allocate(0xFFFFFFFFu, 0xFFFFFFFFu));

  ZuAudioMix other;
  ASSERT_EQ(ZU_Success, mx.Allocate(1, 5));
  void* p = mx.pMemory;
  // Ownership moves with the pointers: the source is cleared, leaving one owner to free the block.
  other.Transfer(mx);
  EXPECT_EQ(p, other.pMemory);
  EXPECT_EQ(64u, other.uAllocdMemSize);
  EXPECT_EQ(nullptr, mx.pMemory);
  EXPECT_EQ(nullptr, mx.pNext);
  // Freed by hand because the memory manager is shut down before the local variables are
  // destroyed.
  other.Free();
  EXPECT_EQ(0, MemHooks::LiveCount(ZuMemID_Processing));
  MemHooks::TermMemoryMgr();
}

// ---- allocation failures

TEST_F(MixConnectionTest, CreateFailureLeavesNothingListed) {
  MemHooks::FailFrom(1);
  EXPECT_EQ(nullptr, Create(&m_bus));
  EXPECT_TRUE(m_owner.m_connections.IsEmpty());
  // Turns the forced failures off again, so they do not reach the code that follows.
  MemHooks::FailAt(0);
}

TEST_F(MixConnectionTest, ObjectStorageFailureKeepsTheObjects) {
  ZuMixConnection* p = Create(&m_bus);
  ASSERT_NE(nullptr, p);
  // Done before failures are switched on, so the object has a matrix that the failed growth could
  // lose.
  ASSERT_EQ(ZU_Success, p->m_objects[0].mxDirect.Allocate(2, 6));
  const ZuUInt64 key = p->m_objects[0].outputKey;
  MemHooks::FailFrom(1);
  // The first object lives inside the connection, so the second needs heap storage, and that
  // request fails.
  EXPECT_EQ(nullptr, p->CreateObject(1, 0));
  MemHooks::FailAt(0);
  ASSERT_EQ(1u, p->m_objects.Length());
  EXPECT_EQ(key, p->m_objects[0].outputKey);
  EXPECT_EQ(128u, p->m_objects[0].mxDirect.uAllocdMemSize);
}

// The lambda returns true only when every step succeeded. Whatever the outcome, it has to undo
// what it made, since it is run again with the failure elsewhere.
TEST_F(MixConnectionTest, SweepOverConnectionObjectsMatricesAndFilters) {
  const long runs = ZuTest::SweepAllocationFailures([this] {
    ZuMixConnection* p = Create(&m_bus);
    if (!p) {
      EXPECT_TRUE(m_owner.m_connections.IsEmpty());
      return false;
    }
    bool ok = true;
    for (int i = 1; i < 4 && ok; ++i) ok = p->CreateObject(i, 0) != nullptr;
    for (ZuUInt32 i = 0; i < p->m_objects.Length() && ok; ++i) {
      ZuConnectedObject& o = p->m_objects[i];
      if (o.mxDirect.Allocate(2, 6) != ZU_Success) {
        EXPECT_EQ(nullptr, o.mxDirect.pNext);
        ok = false;
      } else if (o.m_BQF.Init(kStereo) != ZU_Success) {
        EXPECT_EQ(nullptr, o.m_BQF.GetState());
        ok = false;
      }
    }
    // No object here was given a desired configuration, so the first collection marks them all and
    // the second removes them. This also releases objects whose matrix or filter was never
    // allocated.
    p->CollectObjects(ZuChannelConfig());
    p->CollectObjects(ZuChannelConfig());
    EXPECT_EQ(0u, p->m_objects.Length());
    m_owner.m_connections.Remove(p);
    CZuMixConnections::Destroy(p);
    return ok;
  });
  EXPECT_GE(runs, 5);
}

}  // namespace

// A bus's input list unlinks through each connection's back link: the order of the rest, the last
// item for the next append and the refusal of a connection that is not in the list must all hold.
TEST_F(MixConnectionTest, InputListRemovalsKeepTheOrderAndTheLinks) {
  struct Case {
    const char* name;
    std::vector<int> removals;  // indexes of the four inputs, in removal order
  };
  const Case cases[] = {
      {"first", {0}}, {"middle", {1}}, {"last", {3}}, {"last then new last", {3, 2}},
      {"every one from the back", {3, 2, 1, 0}}, {"every one from the front", {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This list is separate from m_bus's own. It links through pNextInput, while the owner's list
    // uses pNextLightItem, so a connection can be in both at once.
    ZuVPL::InputConnections inputs;
    std::vector<ZuMixConnection*> conns;
    for (int i = 0; i < 4; ++i) {
      conns.push_back(Create(&m_bus));
      ASSERT_NE(nullptr, conns.back());
      inputs.AddLast(conns.back());
    }
    // A plain vector mirrors the list and gets the same removals, giving an independent record of
    // the right order.
    std::vector<ZuMixConnection*> expected = conns;
    for (int r : c.removals) {
      EXPECT_EQ(ZU_Success, inputs.Remove(conns[r]));
      // The failed second removal must leave the links alone; the walk below would show any
      // damage.
      EXPECT_EQ(ZU_Fail, inputs.Remove(conns[r])) << "already out";
      expected.erase(std::find(expected.begin(), expected.end(), conns[r]));
    }
    // A connection that was never in the list changes nothing.
    ZuMixConnection* pStranger = Create(&m_bus);
    ASSERT_NE(nullptr, pStranger);
    EXPECT_EQ(ZU_Fail, inputs.Remove(pStranger));
    // Appending after the removals tests the stored last item. If it still pointed at a removed
    // connection, the new one would not be reached from the front. In the cases that empty the
    // list, the new one becomes both first and last.
    inputs.AddLast(pStranger);
    expected.push_back(pStranger);

    std::vector<ZuMixConnection*> walked;
    for (ZuMixConnection* p : inputs) walked.push_back(p);
    EXPECT_EQ(expected, walked);
    EXPECT_EQ(expected.back(), inputs.Last());
    EXPECT_EQ(expected.size(), inputs.Length());
    // Back to front through the removals: each back link is right.
    while (!inputs.IsEmpty()) {
      // Draining from the end uses each item's link to its predecessor, which the forward walk
      // above does not test. The connections stay in the owner's list, and TearDown destroys them.
      ZuMixConnection* pLast = inputs.Last();
      EXPECT_EQ(expected.back(), pLast);
      EXPECT_EQ(ZU_Success, inputs.Remove(pLast));
      expected.pop_back();
    }
    EXPECT_TRUE(expected.empty());
    EXPECT_EQ(nullptr, inputs.First());
    EXPECT_EQ(nullptr, inputs.Last());
  }
}
