// The node block of a bank item (SetNodeBaseParams) and the node's links to its parent and bus.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

#include "support/ZuTestSeamCalls.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "ZU/SoundEngine/Common/Zu3DAutomationParams.h"
#include "ZU/SoundEngine/Common/ZuActorMixer.h"
#include "ZU/SoundEngine/Common/ZuMetadataChunk.h"
#include "ZuNodeTestFixture.h"

using ZuTest::HircNodeBase;
using ZuTest::TestBus;
using ZuTest::TestNode;

namespace {

// FullBlock links to both IDs. A test that reads the whole block indexes a bus and a parent with
// them first, since an override bus that is not found ends the read with ZU_InitBankNotLoaded.
constexpr uint32_t kBusID = 0xB05;
constexpr uint32_t kParentID = 0xA11;

std::vector<uint8_t> Block(const HircNodeBase& in_n) {
  ZuTest::ByteWriter w;
  ZuTest::WriteNodeBase(w, in_n);
  return w.Data();
}

struct Parsed {
  ZURESULT result;
  ZuUInt32 uRead;
};

Parsed Parse(CZuParameterNodeBase& io_node, const std::vector<uint8_t>& in_bytes, bool in_bPartial = false) {
  const ZuUInt8* p = in_bytes.data();
  ZuUInt32 u = (ZuUInt32)in_bytes.size();
  const ZURESULT r = io_node.SetNodeBaseParams(p, u, in_bPartial);
  // Checked on failures too: what was read and what is left must add up to the block, so a read
  // that stops after 8 of 100 bytes has to leave 92.
  EXPECT_EQ(in_bytes.size(), (size_t)(p - in_bytes.data()) + u) << "pointer and size move together";
  return Parsed{r, (ZuUInt32)(p - in_bytes.data())};
}

ZuRTPCGraphPoint Pt(float in_from, float in_to) { return ZuRTPCGraphPoint{in_from, in_to, ZuCurveInterpolation_Linear}; }

// Every part of the block present.
HircNodeBase FullBlock() {
  HircNodeBase n;
  n.bOverrideFx = true;
  n.bBypassAll = true;
  // Each entry is slot, effect ID and bits, where 0x01 bypasses the slot and 0x04 marks it as
  // rendered. The ID of a rendered entry, here 200, is not kept by the node.
  n.effects = {{0, 100, 0x01}, {1, 200, 0x04}, {2, 0, 0x01}};
  n.bOverrideMetadata = true;
  // Index 1 is given before index 0, so the node has to place the entries by their index.
  n.metadata = {{1, 300, true}, {0, 0, false}};
  n.overrideBus = kBusID;
  n.parent = kParentID;
  n.flags = 0x3F;
  n.props = {{ZuPropID_Volume, ZuTest::FloatBits(-6.f)}, {ZuPropID_Pitch, ZuTest::FloatBits(120.f)}};
  n.ranges = {{ZuPropID_Volume, ZuTest::FloatBits(-1.f), ZuTest::FloatBits(1.f)}};
  // Bit 0x01 is the positioning override and 0x02 the listener-relative routing. Panner type 2
  // starts at bit 2 and position type 1 at bit 5, which makes 0x2B.
  n.posBits = 0x01 | 0x02 | (2 << 2) | (1 << 5);
  // Spatialization mode 2 in the low bits, then five switches for attenuation, holding the
  // emitter, holding the listener, looping and diffraction.
  n.pos3DBits = 0x02 | 0x08 | 0x10 | 0x20 | 0x40 | 0x80;
  n.pathMode = 3;
  n.pathTransitionMs = 250;
  n.vertices = {{1, 2, 3, 100}, {4, 5, 6, 200}, {7, 8, 9, 300}};
  // First vertex, number of vertices, range per axis. The items take vertices 0 to 1 and vertex 2,
  // which just fits the three above.
  n.pathItems = {{0, 2, {1.5f, 2.5f, 3.5f}}, {2, 1, {0.5f, 0, 0}}};
  n.auxBits = 0x1F;
  n.auxBus[0] = 11;
  n.auxBus[2] = 13;
  n.reflectionsBus = 77;
  n.advBits = 0x1F;
  n.virtualQueue = 2;
  n.maxInstances = 12;
  n.belowThreshold = 2;
  n.hdrBits = 0x0F;
  // Two state properties (the second with a two-byte ID 130), one group of one state.
  n.stateChunk = {2, 0x00, 2, 0, 0x81, 0x02, 3, 1,  // properties
                  1,                                  // groups
                  0x44, 0x33, 0x22, 0x11, 1, 1,       // group, sync type, one state
                  0x09, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x80, 0x3F};
  // Parameter 133 is given before 2, so the stored order shows the sorting. Unlike 2, it needs two
  // bytes and has no bit in the curve bit set.
  n.curves = {{50, ZuGameSyncType_GameParameter, ZuRtpcAccum_Additive, 133, 9, 0, {Pt(0, 0), Pt(1, 10)}},
              {51, ZuGameSyncType_Modulator, ZuRtpcAccum_Multiply, 2, 10, 0, {Pt(0, 1), Pt(100, 0)}}};
  return n;
}

// Reads node blocks into new nodes. Those from NewNode are released before NodeTest::TearDown
// runs, since they may hold references on the bus and parent they were linked to.
class NodeBlock : public NodeTest {
 protected:
  // The group of the full block exists already, so that the sweeps' counts do not see it made.
  void SetUp() override {
    // The base comes first, since the next line needs the state manager. The group's ID is the
    // little-endian 0x44, 0x33, 0x22, 0x11 of the full block's state chunk.
    NodeTest::SetUp();
    ASSERT_EQ(ZU_Success, g_pStateMgr->AddStateGroup(0x11223344));
  }
  // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value. The fixture owns the node; a test that measures its release makes one with
  // TestNode::Create instead.
  TestNode* NewNode(ZuUniqueID in_id = 0x1234) {
    TestNode* p = TestNode::Create(in_id);
    EXPECT_NE(nullptr, p);
    m_fresh.push_back(p);
    return p;
  }
  void TearDown() override {
    for (TestNode* p : m_fresh) p->Release();
    m_fresh.clear();
    NodeTest::TearDown();
  }
  TestBus* IndexBus() { return Keep(TestBus::Create(kBusID)); }
  CZuActorMixer* IndexParent() { return Keep(CZuActorMixer::Create(kParentID)); }

  std::vector<TestNode*> m_fresh;
};

}  // namespace

// The optional parts are absent, so what is allocated on demand stays null, yet the reader must
// still pass their counts and flags to reach the end.
TEST_F(NodeBlock, MinimalBlockReadsToItsEnd) {
  const std::vector<uint8_t> bytes = Block(HircNodeBase());
  TestNode* n = NewNode();
  const Parsed r = Parse(*n, bytes);
  EXPECT_EQ(ZU_Success, r.result);
  EXPECT_EQ(bytes.size(), r.uRead);
  EXPECT_EQ(0u, n->OverriddenParams());
  EXPECT_EQ(nullptr, n->ParentNode());
  EXPECT_EQ(nullptr, n->ParentBus());
  EXPECT_EQ(0u, n->m_props.Count());
  EXPECT_EQ(nullptr, n->Aux());
  EXPECT_EQ(nullptr, n->Metadata());
  EXPECT_EQ(nullptr, n->AutomationParams());
  EXPECT_EQ(nullptr, n->GetFXs());
  EXPECT_EQ(0u, n->NumRtpcCurves());
  EXPECT_FALSE(n->m_bIsGlobalLimit) << "the block's bit 2 is clear";
  EXPECT_FALSE(n->HaveStateData());
}

TEST_F(NodeBlock, FullBlockStoresEveryPart) {
  TestBus* bus = IndexBus();
  CZuActorMixer* parent = IndexParent();
  const std::vector<uint8_t> bytes = Block(FullBlock());
  TestNode* n = NewNode();
  const Parsed r = Parse(*n, bytes);
  ASSERT_EQ(ZU_Success, r.result);
  EXPECT_EQ(bytes.size(), r.uRead);

  // Effects: slot 0 set and bypassed, slot 1 rendered only, slot 2 bypassed without effect.
  EXPECT_EQ(100u, n->m_effectSlots.GetFXID(0));
  EXPECT_TRUE(n->m_effectSlots.GetBypassEffect(0));
  EXPECT_EQ(ZU_RenderedFX, n->m_effectSlots.CheckForRendered(1));
  EXPECT_EQ(0u, n->m_effectSlots.GetFXID(1));
  EXPECT_TRUE(n->m_effectSlots.GetBypassEffect(2));
  EXPECT_TRUE(n->m_effectSlots.GetBypassAll());
  // Metadata.
  ASSERT_NE(nullptr, n->Metadata());
  ASSERT_EQ(2u, n->Metadata()->numMetadata);
  EXPECT_EQ(0u, n->Metadata()->aMetadata[0].id);
  EXPECT_EQ(300u, n->Metadata()->aMetadata[1].id);
  EXPECT_TRUE(n->Metadata()->aMetadata[1].bShareSet);
  // Links.
  EXPECT_EQ(bus, n->ParentBus());
  EXPECT_EQ(parent, n->ParentNode());
  EXPECT_EQ(1u, parent->Children());
  // One reference from Create and one held for the child.
  EXPECT_EQ(2, bus->GetRefCount());
  EXPECT_EQ(2, parent->GetRefCount());
  // Flags.
  EXPECT_TRUE(n->m_bPriorityApplyDistFactor && n->m_bOverrideMidiEventsBehavior && n->m_bOverrideMidiNoteTracking &&
              n->m_bEnableMidiNoteTracking && n->m_bMidiBreakLoopOnNoteOff);
  // Every override group the block names, and the bus's.
  const ZuUInt64 expected = CZuParameterNodeBase::kOverrideFX | CZuParameterNodeBase::kOverrideMetadata |
                            CZuParameterNodeBase::kOverrideBusOutput | CZuParameterNodeBase::kOverridePriority |
                            CZuParameterNodeBase::kOverridePositioning | CZuParameterNodeBase::kOverrideGameAux |
                            CZuParameterNodeBase::kOverrideUserAux | CZuParameterNodeBase::kOverrideReflections |
                            CZuParameterNodeBase::kOverrideHdrEnvelope;
  // Compared as a whole and not bit by bit, so an override the block does not name fails as well.
  EXPECT_EQ(expected, n->OverriddenParams());
  // Properties and ranges.
  ASSERT_NE(nullptr, n->m_props.FindProp(ZuPropID_Pitch));
  EXPECT_EQ(120.f, n->m_props.FindProp(ZuPropID_Pitch)->fValue);
  ASSERT_NE(nullptr, n->m_ranges.FindProp(ZuPropID_Volume));
  EXPECT_EQ(1.f, n->m_ranges.FindProp(ZuPropID_Volume)->m_max.fValue);
  // Positioning and the path.
  EXPECT_TRUE(n->m_bHasListenerRelativeRouting);
  EXPECT_EQ(2u, n->m_ePannerType);
  EXPECT_EQ(1u, n->m_posSettings.m_e3DPositionType);
  EXPECT_EQ(2u, n->m_posSettings.m_eSpatializationMode);
  EXPECT_TRUE(n->m_posSettings.m_bEnableAttenuation && n->m_posSettings.m_bHoldEmitterPosAndOrient &&
              n->m_posSettings.m_bHoldListenerOrient && n->m_posSettings.m_bEnableDiffraction);
  const CZu3DAutomationParamsEx* path = n->AutomationParams();
  ASSERT_NE(nullptr, path);
  EXPECT_EQ(n->ID(), path->m_nodeID);
  EXPECT_EQ(ZuPathMode_ContinuousRandom, path->m_ePathMode);
  EXPECT_EQ(250, path->m_transitionTime);
  EXPECT_TRUE(path->m_bIsLooping);
  ASSERT_EQ(3u, path->NumVertices());
  EXPECT_EQ(8.f, path->Vertex(2).Vertex.Y);
  EXPECT_EQ(250, path->Vertex(2).Duration) << "the last vertex of a path takes the transition time";
  ASSERT_EQ(2u, path->NumItems());
  // The second item starts at vertex 2: items point into the vertices the path itself stores.
  EXPECT_EQ(&path->Vertex(2), path->Item(1).pVertices);
  EXPECT_EQ(2.5f, path->Item(0).fRangeY);
  // Aux.
  ASSERT_NE(nullptr, n->Aux());
  EXPECT_EQ(11u, n->Aux()->aAux[0]);
  EXPECT_EQ(0u, n->Aux()->aAux[1]);
  EXPECT_EQ(13u, n->Aux()->aAux[2]);
  EXPECT_EQ(77u, n->m_reflectionsAuxBus);
  EXPECT_TRUE(n->m_bUseGameAuxSends);
  // Advanced settings.
  EXPECT_TRUE(n->m_bKillNewest && n->m_bUseVirtualBehavior && n->m_bIsGlobalLimit && n->m_bIgnoreParentMaxNumInst &&
              n->m_bIsVVoicesOptOverrideParent);
  EXPECT_EQ(12u, n->m_u16MaxNumInstance);
  EXPECT_EQ(2u, n->m_eCurVirtualQueueBehavior);
  EXPECT_EQ(2u, n->m_eVirtualQueueBehavior);
  EXPECT_EQ(2u, n->m_eBelowThresholdBehavior);
  EXPECT_TRUE(n->m_bOverrideAnalysis && n->m_bNormalizeLoudness && n->m_bEnableEnvelope);
  // States: the property list, and its bits (130 is past the bit set).
  ASSERT_TRUE(n->HaveStateData());
  ASSERT_EQ(2u, n->GetStateProperties()->Length());
  EXPECT_EQ(130u, (*n->GetStateProperties())[1].propertyId);
  EXPECT_TRUE((*n->GetStateProperties())[1].inDb);
  // Property 0 sets bit 0 and property 130 sets none, which leaves 1.
  EXPECT_EQ(1ull, n->StateBits());
  // Curves, sorted by parameter: the var-int 0x81 0x05 is parameter 133.
  ASSERT_EQ(2u, n->NumRtpcCurves());
  EXPECT_EQ(2u, n->RtpcCurves()->At(0)->paramID);
  EXPECT_EQ(133u, n->RtpcCurves()->At(1)->paramID);
  EXPECT_EQ(9u, n->RtpcCurves()->At(1)->curveID);
  EXPECT_EQ(1ull << 2, n->m_dynamicParams.RtpcBits()) << "133 is past the bit set";
  EXPECT_TRUE(n->m_dynamicParams.CheckModulator());
}

TEST_F(NodeBlock, VarIntOfParameter133IsTwoBytes) {
  HircNodeBase n;
  n.curves = {{50, 0, 0, 133, 9, 0, {Pt(0, 0)}}};
  const std::vector<uint8_t> bytes = Block(n);
  // count, rtpc ID, type, accumulation, then the var-int.
  const size_t at = bytes.size() - (2 + 4 + 1 + 1 + 2 + 4 + 1 + 2 + 12) + 2 + 4 + 1 + 1;
  EXPECT_EQ(0x81, bytes[at]);
  EXPECT_EQ(0x05, bytes[at + 1]);
}

// One field changed from the minimal block: its result and how far the reader went.
struct Variant {
  const char* what;
  std::function<void(HircNodeBase&)> edit;
  ZURESULT result;
  // Any other negative number, -2 below, leaves the distance unchecked, which suits errors found
  // somewhere inside the block.
  int iRead;  // -1: the whole block
  std::function<void(const TestNode&)> check;
};

// Each case edits a minimal block and reads it into a new node, so nothing stored by one case can
// pass for the result of another.
TEST_F(NodeBlock, Variants) {
  const Variant cases[] = {
      {"unknown override bus", [](HircNodeBase& n) { n.overrideBus = 999; }, ZU_InitBankNotLoaded, 8,
       [](const TestNode& t) { EXPECT_EQ(nullptr, t.ParentBus()); }},
      {"unknown parent", [](HircNodeBase& n) { n.parent = 999; }, ZU_Success, -1,
       [](const TestNode& t) { EXPECT_EQ(nullptr, t.ParentNode()); }},
      {"positioning byte 0x02 is one byte", [](HircNodeBase& n) { n.posBits = 0x02 | 0x60 | 0x0C; }, ZU_Success, -1,
       [](const TestNode& t) {
         // The byte is 0x6E. Panner bits 0x0C and position bits 0x60 are set, but without the
         // override bit 0x01 they are ignored; the routing bit 0x02 still counts, and no 3D byte
         // follows.
         EXPECT_TRUE(t.m_bHasListenerRelativeRouting);
         EXPECT_FALSE(t.IsOverridden(CZuParameterNodeBase::kOverridePositioning));
         EXPECT_EQ(0u, t.m_ePannerType) << "not read without the override";
       }},
      {"positioning override without 3D is one byte", [](HircNodeBase& n) { n.posBits = 0x01 | 0x20; }, ZU_Success, -1,
       [](const TestNode& t) {
         // The byte is 0x21: the override and a position type, but without 0x02 there is no 3D
         // byte and so no path.
         EXPECT_TRUE(t.IsOverridden(CZuParameterNodeBase::kOverridePositioning));
         EXPECT_EQ(nullptr, t.AutomationParams());
       }},
      {"3D emitter position reads no path", [](HircNodeBase& n) { n.posBits = 0x03; n.pos3DBits = 0x01; }, ZU_Success, -1,
       [](const TestNode& t) {
         // Position type 0 still has the 3D byte, read here as mode 1, but no path after it.
         EXPECT_EQ(1u, t.m_posSettings.m_eSpatializationMode);
         EXPECT_EQ(nullptr, t.AutomationParams());
       }},
      {"below-threshold 3 forces FromElapsedTime",
       [](HircNodeBase& n) {
         n.belowThreshold = 3;
         n.virtualQueue = 2;
       },
       ZU_Success, -1,
       [](const TestNode& t) {
         // The block asks for 2. The stored behavior is forced, while the current one keeps the
         // block's value; in the full block, with below-threshold 2, both are 2.
         EXPECT_EQ(ZuVirtualQueueBehavior_FromElapsedTime, t.m_eVirtualQueueBehavior);
         EXPECT_EQ(ZuVirtualQueueBehavior_Resume, t.m_eCurVirtualQueueBehavior);
       }},
      {"1024 instances are 1023, not unlimited", [](HircNodeBase& n) { n.maxInstances = 1024; }, ZU_Success, -1,
       [](const TestNode& t) { EXPECT_EQ(1023u, t.m_u16MaxNumInstance); }},
      {"0xFFFF instances are 1023", [](HircNodeBase& n) { n.maxInstances = 0xFFFF; }, ZU_Success, -1,
       [](const TestNode& t) { EXPECT_EQ(1023u, t.m_u16MaxNumInstance); }},
      {"1023 instances stay", [](HircNodeBase& n) { n.maxInstances = 1023; }, ZU_Success, -1,
       [](const TestNode& t) { EXPECT_EQ(1023u, t.m_u16MaxNumInstance); }},
      {"metadata index not below the count", [](HircNodeBase& n) { n.metadata = {{0, 5, false}, {2, 6, false}}; },
       ZU_BankReadError, -2, nullptr},
      {"play-list item past the vertices",
       [](HircNodeBase& n) {
         // Start 1 plus length 2 is 3, past the two vertices. The path object exists by then but
         // must be left without vertices.
         n.posBits = 0x03 | (1 << 5);
         n.vertices = {{}, {}};
         n.pathItems = {{1, 2, {}}};
       },
       ZU_BankReadError, -2, [](const TestNode& t) { EXPECT_EQ(0u, t.AutomationParams()->NumVertices()); }},
      {"play-list item of negative length",
       [](HircNodeBase& n) {
         // 0 + -1 lies below the vertex count, so an upper bound alone would let this item in.
         n.posBits = 0x03 | (2 << 5);
         n.vertices = {{}, {}};
         n.pathItems = {{0, -1, {}}};
       },
       ZU_BankReadError, -2, nullptr},
      {"play-list offset that wraps",
       [](HircNodeBase& n) {
         // 0xFFFFFFFF + 2 wraps to 1 in 32 bits, below the two vertices, so a test of the sum
         // alone would accept it.
         n.posBits = 0x03 | (1 << 5);
         n.vertices = {{}, {}};
         n.pathItems = {{0xFFFFFFFFu, 2, {}}};
       },
       ZU_BankReadError, -2, nullptr},
      {"state groups out of order",
       [](HircNodeBase& n) { n.stateChunk = {0, 2, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0}; }, ZU_BankReadError, -2,
       [](const TestNode&) {
         // A group that was not made is passed over; one that was must have no members left from
         // the failed read.
         for (ZuStateGroupID g : {1u, 2u})
           if (const ZuStateGroupInfo* p = g_pStateMgr->GetGroup(g)) {
             EXPECT_EQ(nullptr, p->members) << "no chunk left";
           }
       }},
      {"curve with a point that is not finite",
       [](HircNodeBase& n) { n.curves = {{1, 0, 0, 0, 1, 0, {Pt(0, 0), Pt(1, std::numeric_limits<float>::quiet_NaN())}}}; },
       ZU_BankReadError, -2, [](const TestNode& t) { EXPECT_EQ(0u, t.NumRtpcCurves()); }},
  };
  for (const Variant& c : cases) {
    SCOPED_TRACE(c.what);
    HircNodeBase block;
    c.edit(block);
    const std::vector<uint8_t> bytes = Block(block);
    TestNode* n = NewNode();
    const Parsed r = Parse(*n, bytes);
    EXPECT_EQ(c.result, r.result);
    if (c.iRead == -1) {
      EXPECT_EQ(bytes.size(), r.uRead);
    } else if (c.iRead >= 0) {
      EXPECT_EQ((ZuUInt32)c.iRead, r.uRead);
    }
    if (c.check) c.check(*n);
  }
}

// Four reads into one node: the first stores a path of two vertices and one item, and the later
// three must leave its vertices in place.
TEST_F(NodeBlock, PathWithoutItemsOrWithoutVerticesKeepsTheStoredPath) {
  HircNodeBase first;
  first.posBits = 0x03 | (1 << 5);
  first.vertices = {{1, 1, 1, 10}, {2, 2, 2, 20}};
  first.pathItems = {{0, 2, {5, 6, 7}}};
  TestNode* n = NewNode();
  ASSERT_EQ(ZU_Success, Parse(*n, Block(first)).result);

  // V > 0, P = 0: the vertices are stepped over, no range record follows.
  HircNodeBase noItems = first;
  noItems.vertices = {{9, 9, 9, 90}};
  noItems.pathItems.clear();
  const std::vector<uint8_t> b1 = Block(noItems);
  Parsed r = Parse(*n, b1);
  EXPECT_EQ(ZU_Success, r.result);
  EXPECT_EQ(b1.size(), r.uRead);
  ASSERT_EQ(2u, n->AutomationParams()->NumVertices());
  EXPECT_EQ(2.f, n->AutomationParams()->Vertex(1).Vertex.X);

  // V = 0, P > 0: the items are stepped over, their ranges go to the stored path's items.
  HircNodeBase noVertices = first;
  noVertices.vertices.clear();
  // The first item's start 7 and length 99 would fit no path here but are not checked; its range
  // 8, 9, 10 goes to stored item 0. The second range has no stored item to go to.
  noVertices.pathItems = {{7, 99, {8, 9, 10}}, {0, 0, {1, 1, 1}}};
  const std::vector<uint8_t> b2 = Block(noVertices);
  r = Parse(*n, b2);
  EXPECT_EQ(ZU_Success, r.result);
  EXPECT_EQ(b2.size(), r.uRead);
  ASSERT_EQ(1u, n->AutomationParams()->NumItems());
  EXPECT_EQ(2, n->AutomationParams()->Item(0).iNumVertices);
  EXPECT_EQ(9.f, n->AutomationParams()->Item(0).fRangeY);

  // A bad item leaves the stored path as it was.
  HircNodeBase bad = first;
  bad.vertices = {{3, 3, 3, 30}};
  // Start 0 plus length 2 is past the single vertex.
  bad.pathItems = {{0, 2, {}}};
  EXPECT_EQ(ZU_BankReadError, Parse(*n, Block(bad)).result);
  EXPECT_EQ(2u, n->AutomationParams()->NumVertices());
}

TEST_F(NodeBlock, PartialLoadReadsOnlyTheRenderedMarks) {
  HircNodeBase block = FullBlock();
  block.effects = {{0, 100, 0x01}, {1, 200, 0x04}};
  const std::vector<uint8_t> bytes = Block(block);
  TestNode* n = NewNode();
  const Parsed r = Parse(*n, bytes, true);
  EXPECT_EQ(ZU_Success, r.result);
  // 2 bytes of header, 1 for bypass-all and 6 for each of the two entries (slot, four-byte ID,
  // bits): 15.
  EXPECT_EQ(2u + 1u + 2u * 6u, r.uRead) << "returns right after the effect block";
  EXPECT_EQ(ZU_RenderedFX, n->m_effectSlots.CheckForRendered(1));
  EXPECT_EQ(0u, n->m_effectSlots.GetFXID(0));
  // The bypass-all byte is read past but not applied, and neither are effect 100 and the override.
  EXPECT_FALSE(n->m_effectSlots.GetBypassAll());
  EXPECT_FALSE(n->IsOverridden(CZuParameterNodeBase::kOverrideFX));
  // No bus is indexed in this test, and the read still succeeds because it ends before the bus ID.
  EXPECT_EQ(nullptr, n->ParentBus());
}

TEST_F(NodeBlock, EffectBlock) {
  TestNode* n = NewNode();
  // A count of 0 leaves bypass-all alone.
  ASSERT_EQ(ZU_Success, n->m_effectSlots.SetBypassAll(true));
  EXPECT_EQ(ZU_Success, Parse(*n, Block(HircNodeBase())).result);
  EXPECT_TRUE(n->m_effectSlots.GetBypassAll());

  // A refused SetFX ends the entries (the next is not read) and still applies bypass-all.
  HircNodeBase refused;
  refused.bBypassAll = false;
  // Slot 1 is marked as rendered, and effect 100 is then refused for slot 0. That ends the read
  // after 15 bytes, with the 6 bytes of slot 3 still unread.
  refused.effects = {{1, 0, 0x04}, {0, 100, 0}, {3, 300, 0}};
  TestNode* m = NewNode();
  const Parsed r = Parse(*m, Block(refused));
  EXPECT_EQ(ZU_RenderedFX, r.result);
  EXPECT_EQ(2u + 1u + 2u * 6u, r.uRead);
  EXPECT_EQ(0u, m->m_effectSlots.GetFXID(3));
  EXPECT_FALSE(m->m_effectSlots.GetBypassAll());
}

TEST_F(NodeBlock, PropertyCountZeroFreesTheBundle) {
  HircNodeBase block;
  block.props = {{ZuPropID_Volume, ZuTest::FloatBits(-3.f)}};
  TestNode* n = NewNode();
  ASSERT_EQ(ZU_Success, Parse(*n, Block(block)).result);
  ASSERT_EQ(1u, n->m_props.Count());
  EXPECT_EQ(ZU_Success, Parse(*n, Block(HircNodeBase())).result);
  EXPECT_EQ(0u, n->m_props.Count());
  EXPECT_EQ(nullptr, n->m_props.m_pProps);
}

TEST_F(NodeBlock, OddAddressReadsTheSame) {
  IndexBus();
  IndexParent();
  const std::vector<uint8_t> bytes = Block(FullBlock());
  // The block starts one byte into the buffer, so its multi-byte values fall on other alignments
  // than in the tests above and must be read without assuming one.
  std::vector<uint8_t> shifted(bytes.size() + 1);
  std::copy(bytes.begin(), bytes.end(), shifted.begin() + 1);
  TestNode* n = NewNode();
  ZuReadCursor cur(shifted.data() + 1, (ZuUInt32)bytes.size());
  ASSERT_EQ(ZU_Success, n->SetNodeBaseParams(cur, false));
  EXPECT_TRUE(cur.AtEnd());
  EXPECT_EQ(120.f, n->m_props.FindProp(ZuPropID_Pitch)->fValue);
  EXPECT_EQ(9.f, n->AutomationParams()->Vertex(2).Vertex.Z);
  EXPECT_EQ(133u, n->RtpcCurves()->At(1)->paramID);
}

TEST_F(NodeBlock, EveryTruncationFailsWithoutLeaking) {
  TestBus* bus = IndexBus();
  CZuActorMixer* parent = IndexParent();
  const std::vector<uint8_t> bytes = Block(FullBlock());
  for (size_t len = 0; len < bytes.size(); ++len) {
    SCOPED_TRACE(len);
    const long live = ZuTest::MemHooks::LiveCount();
    // Made and released inside the loop, not with NewNode, so that the live count can be compared
    // for each length.
    TestNode* n = TestNode::Create(0x1234);
    ASSERT_NE(nullptr, n);
    const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + len);
    const Parsed r = Parse(*n, cut);
    // No shorter prefix passes as a whole block, not even one that ends between two parts.
    EXPECT_EQ(ZU_BankReadError, r.result);
    EXPECT_LE(r.uRead, len);
    n->Release();
    EXPECT_EQ(live, ZuTest::MemHooks::LiveCount());
    EXPECT_EQ(0u, parent->Children());
    EXPECT_TRUE(bus->m_children.empty());
    // Ends at the first length that fails, which the trace names.
    if (HasFailure()) break;
  }
  EXPECT_EQ(1, bus->GetRefCount());
  EXPECT_EQ(1, parent->GetRefCount());
}

TEST_F(NodeBlock, AllocationFailuresGiveTheStepsCode) {
  IndexBus();
  IndexParent();
  const std::vector<uint8_t> bytes = Block(FullBlock());
  const long runs = ZuTest::SweepAllocationFailures([&]() {
    TestNode* n = TestNode::Create(0x1234);
    // A node that cannot be made counts as a failed run, not as an error of the test.
    if (!n) return false;
    const ZURESULT r = Parse(*n, bytes).result;
    // Which of the two errors comes back depends on the step that failed. A read error here would
    // mean that a failed allocation was taken for bad data.
    EXPECT_TRUE(r == ZU_Success || r == ZU_InsufficientMemory || r == ZU_Fail) << r;
    n->Release();
    return r == ZU_Success;
  });
  EXPECT_GT(runs, 10);
}

TEST_F(NodeBlock, AuxChunkThatCannotBeHadTakesNoReflectionsBus) {
  HircNodeBase block;
  block.auxBits = 0x08;
  block.auxBus[1] = 22;
  block.reflectionsBus = 77;
  const std::vector<uint8_t> bytes = Block(block);
  bool sawFailure = false;
  ZuTest::SweepAllocationFailures([&]() {
    TestNode* n = TestNode::Create(0x1234);
    if (!n) return false;
    const ZURESULT r = Parse(*n, bytes).result;
    // Picks out the runs that ended without the aux chunk; bus 77 must not have been stored in
    // them.
    if (r == ZU_InsufficientMemory && !n->Aux()) {
      sawFailure = true;
      EXPECT_EQ(0u, n->m_reflectionsAuxBus);
    }
    n->Release();
    return r == ZU_Success;
  });
  // Without a run of that kind the check above would not have been made at all.
  EXPECT_TRUE(sawFailure);
}

TEST_F(NodeBlock, DestructionUnlinksParentBusAndCurves) {
  TestBus* bus = IndexBus();
  CZuActorMixer* parent = IndexParent();
  // Made with TestNode::Create because the test itself drops the last reference.
  TestNode* n = TestNode::Create(0x1234);
  ASSERT_NE(nullptr, n);
  ASSERT_EQ(ZU_Success, Parse(*n, Block(FullBlock())).result);
  ASSERT_EQ(2, parent->GetRefCount());
  ZuTestSeamCalls::Reset();
  n->Release();
  EXPECT_EQ(1, parent->GetRefCount());
  EXPECT_EQ(1, bus->GetRefCount());
  EXPECT_EQ(0u, parent->Children());
  EXPECT_TRUE(bus->m_children.empty());
  EXPECT_TRUE(CZuURenderer::IsBusInvalid()) << "limiter lists wait for the bus graph";
  // The flag belongs to the renderer and would outlive this test.
  CZuURenderer::SetBusInvalid(false);
}

TEST_F(NodeBlock, ParentBusSetsAndClearsTheBusOverride) {
  TestBus* bus = IndexBus();
  TestNode* n = NewNode();
  ASSERT_EQ(ZU_Success, bus->AddChildInternal(n));
  EXPECT_TRUE(n->IsOverridden(CZuParameterNodeBase::kOverrideBusOutput));
  // m_iNumRecalcs goes up by one per real change of the bus: 1 after adding, still 1 after setting
  // the same bus, 2 after removing.
  EXPECT_EQ(1, n->m_iNumRecalcs);
  n->ParentBus(bus);  // unchanged: nothing
  EXPECT_EQ(1, n->m_iNumRecalcs);
  bus->RemoveChild(n);
  EXPECT_FALSE(n->IsOverridden(CZuParameterNodeBase::kOverrideBusOutput));
  EXPECT_EQ(2, n->m_iNumRecalcs);
}

