// Layer containers: active ranges, the bank item (bad input and memory failures included), plays
// with and without continuous validation over recording children, and game-parameter changes
// that start and stop children across several layers.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPBIParams.h"
#include "ZU/SoundEngine/Common/ZuContinuationList.h"
#include "ZU/SoundEngine/Common/ZuDecibel.h"
#include "ZU/SoundEngine/Common/ZuHircItemTypes.h"
#include "ZU/SoundEngine/Common/ZuLayerCntr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuModulatorMgr.h"
#include "ZU/SoundEngine/Common/ZuModulator.h"
#include "ZU/SoundEngine/Common/ZuModulatorCtx.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameSyncs.h"
#include "ZuEventTestFixture.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestMemHooks.h"

namespace {

using ZuTest::HircLayer;
using ZuTest::HircLayerCntr;
using ZuTest::RecordingNode;

// Game parameter IDs. kBlend crossfades the first layer of a test container; kOther drives the
// second layer in tests that need two independent game syncs on the same children.
constexpr ZuUInt32 kBlend = 80, kOther = 81;
constexpr ZuUInt32 kLinear = ZuCurveInterpolation_Linear, kConstant = ZuCurveInterpolation_Constant;

// Runs UpdateActiveRange on the points alone and copies the ranges out, because the association is
// a local that is gone when the function returns.
std::vector<ZuLayerRange> RangesOf(const std::vector<ZuRTPCGraphPoint>& in_points) {
  CZuLayerChildAssociation a(1);
  a.UpdateActiveRange(in_points.data(), (ZuUInt32)in_points.size());
  return std::vector<ZuLayerRange>(a.Ranges().begin(), a.Ranges().end());
}

}  // namespace

class LayerCntrRanges : public EventTest {};

// A segment counts as active when the curve is above zero somewhere along it, so its zero end
// still belongs to the range: the hat is 0 at both 0 and 1 and gives 0..1. A constant segment
// holds its left value, so the one from 0 to 0.3 is silent and the range begins at 0.3, where the
// ramp starts. One point makes no segment and therefore no range.
TEST_F(LayerCntrRanges, FollowWhereTheCurveIsAboveZero) {
  struct Case {
    const char* what;
    std::vector<ZuRTPCGraphPoint> points;
    std::vector<std::pair<float, float>> ranges;
  } cases[] = {
      {"a hat", {{0, 0, kLinear}, {0.5f, 1, kLinear}, {1, 0, kLinear}}, {{0, 1}}},
      {"a constant start", {{0, 0, kConstant}, {0.3f, 0, kLinear}, {0.6f, 1, kLinear}, {1, 0, kLinear}}, {{0.3f, 1}}},
      {"one point", {{0, 1, kLinear}}, {}},
      {"two ranges and a gap",
       {{0, 1, kLinear}, {10, 0, kConstant}, {20, 0, kConstant}, {30, 1, kLinear}, {40, 1, kLinear}},
       {{0, 10}, {30, 40}}},
      {"silent throughout", {{0, 0, kConstant}, {100, 0, kConstant}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<ZuLayerRange> r = RangesOf(c.points);
    // The loop below indexes both vectors with the same i, so a different number of ranges has to
    // end the test here.
    ASSERT_EQ(c.ranges.size(), r.size());
    for (size_t i = 0; i < r.size(); ++i) {
      EXPECT_FLOAT_EQ(c.ranges[i].first, r[i].m_fActiveRangeStart);
      EXPECT_FLOAT_EQ(c.ranges[i].second, r[i].m_fActiveRangeEnd);
    }
  }
  // Bounds are inside; no ranges is never outside.
  CZuLayerChildAssociation a(1);
  // Picked by position: the entry with ranges 0..10 and 30..40. A case inserted before it would
  // change which curve the checks below use.
  const std::vector<ZuRTPCGraphPoint> gap = cases[3].points;
  a.UpdateActiveRange(gap.data(), (ZuUInt32)gap.size());
  for (float v : {0.f, 10.f, 30.f, 40.f, 5.f}) EXPECT_FALSE(a.IsOutsideOfActiveRange(v)) << v;
  // 10.01 and 20 lie in the gap between the two ranges, so they are outside although the curve has
  // points on both sides of them.
  for (float v : {-0.1f, 10.01f, 20.f, 40.5f}) EXPECT_TRUE(a.IsOutsideOfActiveRange(v)) << v;
  // Passing a count of 1 over the same points replaces the two ranges with none, which also shows
  // that an update does not add to the ranges of an earlier one.
  a.UpdateActiveRange(gap.data(), 1);
  EXPECT_FALSE(a.IsOutsideOfActiveRange(-100.f));
}

// Fixture for the container tests: three recording children that note the plays and actions they
// get, and one game object on which both the plays and the parameter changes happen. Tests load a
// container, move a game sync with SetBlend and compare Plays() and Stops() with the expected
// counts per child.
class LayerCntr : public EventTest {
 protected:
  void SetUp() override {
    EventTest::SetUp();
    // The array is indexed by node ID, so slot 0 stays null and the loops over it run from 1 to 3.
    for (ZuUniqueID id = 1; id <= 3; ++id) m_nodes[id] = Node(id);
    // Object 500 is the one SetBlend sets values on; a play on another object would not see those
    // changes.
    m_pObj = Object(500);
  }
  // Two children crossfading on Blend (1: 0..50, 2: 50..100); child 3 without a curve.
  static HircLayerCntr Item(bool in_bContinuous) {
    HircLayerCntr c;
    c.id = 200;
    c.children = {1, 2, 3};
    HircLayer l;
    l.id = 300;
    l.crossfadeID = kBlend;
    // The ramp from 1 at 50 down to 0 at 60 is still above zero, so the active range of child 1
    // reaches 60, while child 2 becomes active at 50. Between 50 and 60 both are inside, which
    // several tests use by setting 55.
    l.assocs = {{1, {{0, 1, kLinear}, {50, 1, kLinear}, {60, 0, kConstant}, {100, 0, kConstant}}},
                {2, {{0, 0, kConstant}, {50, 0, kLinear}, {100, 1, kLinear}}},
                {3, {}}};
    c.layers = {l};
    c.continuous = in_bContinuous ? 1 : 0;
    return c;
  }
  // Writes the item as bank bytes and loads it through the index, as a real bank record would be.
  // out_pp is set to null when no object comes back, so callers check the result before using it.
  ZURESULT Load(const HircLayerCntr& in_c, CZuLayerCntr** out_pp = nullptr) {
    CZuIndexable* p = nullptr;
    const ZURESULT r = ZuTest::LoadHircItem(*g_pIndex, ZuBank::HIRCType_LayerCntr, ZuTest::WriteLayerCntrBody(in_c), &p);
    // m_kept takes the reference that the load returned. A test that releases the container itself
    // must first take it out of m_kept, or the same reference would be dropped twice.
    if (p) m_kept.push_back(p);
    if (out_pp) *out_pp = static_cast<CZuLayerCntr*>(p);
    return r;
  }
  // Sets the value on object 500 and runs one engine step, so the container has already started or
  // stopped children when this returns. The ASSERT leaves only this helper, not the calling test.
  void SetBlend(ZuReal32 in_f, ZuUInt32 in_id = kBlend) {
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::SetRTPCValue(in_id, in_f, 500));
    m_engine.Step();
  }
  ZURESULT Play(CZuLayerCntr* in_p, ZuPlayingID in_playingID = 9) {
    ZuPBIParams params;
    return Play(in_p, params, in_playingID);
  }
  // Fills in who plays, on what object and under which playing ID, and leaves the other fields as
  // the caller set them. That lets a test preset bIsFirst or a continuous request before calling.
  // The lock is held because the node is called directly here.
  ZURESULT Play(CZuLayerCntr* in_p, ZuPBIParams& params, ZuPlayingID in_playingID) {
    CZuFunctionCritical lock;
    params.pInstigator = in_p;
    params.pGameObj = m_pObj;
    params.userParams.Init(ZuCustomParamType{}, in_playingID);
    params.bPlayDirectly = true;
    return in_p->Play(params);
  }
  // Number of play requests per child, in the order 1, 2, 3. The counts add up over a test unless
  // m_plays is cleared.
  std::vector<size_t> Plays() const {
    std::vector<size_t> out;
    for (ZuUniqueID id = 1; id <= 3; ++id) out.push_back(m_nodes[id]->m_plays.size());
    return out;
  }
  std::vector<size_t> Stops() const {
    std::vector<size_t> out;
    for (ZuUniqueID id = 1; id <= 3; ++id) {
      size_t n = 0;
      // The comparison adds 1 for a stop and 0 for another action, so a pause sent to the child
      // would not be counted.
      for (const RecordingNode::ActionRequest& a : m_nodes[id]->m_actions) n += a.params.eType == ActionParamType_Stop;
      out.push_back(n);
    }
    return out;
  }
  static bool Indexed(CZuIndexable::ZuIndexableType in_eKind, ZuUniqueID in_id) {
    CZuIndexable* p = g_pIndex->GetPtrAndAddRef(in_eKind, in_id);
    // The lookup added a reference, so it is given back at once. After that the pointer is
    // compared with null but not dereferenced.
    if (p) p->Release();
    return p != nullptr;
  }
  RecordingNode* m_nodes[4] = {};
  CZuRegisteredObj* m_pObj = nullptr;
};

TEST_F(LayerCntr, TheItemGivesChildrenLayersAndAssociations) {
  CZuLayerCntr* p = nullptr;
  ASSERT_EQ(ZU_Success, Load(Item(true), &p));
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(3u, p->Children());
  EXPECT_TRUE(p->IsContinuousPlayback());
  ASSERT_EQ(1u, p->LayerCount());
  CZuLayer* pLayer = p->Layer(0);
  EXPECT_EQ(300u, pLayer->ID());
  EXPECT_EQ(p, pLayer->Owner());
  EXPECT_EQ(kBlend, pLayer->CrossfadeGameSync().id);
  EXPECT_TRUE(Indexed(CZuIndexable::Layers, 300));
  ASSERT_EQ(3u, pLayer->Assocs().Length());
  EXPECT_EQ(m_nodes[1], pLayer->FindAssoc(1)->m_pChild) << "resolved once the child is attached";
  EXPECT_FALSE(pLayer->FindAssoc(3)->HasFadeCurve());
  // Child 1 has four points but one range: the constant zero from 60 to 100 adds none.
  EXPECT_EQ(1u, pLayer->FindAssoc(1)->Ranges().Length());
}

TEST_F(LayerCntr, ChildrenNotLoadedYetAndReusedLayersDoNotStopTheItem) {
  HircLayerCntr c = Item(false);
  // Child 7 is not loaded either and has no association, so of the three IDs just child 1 attaches
  // and Children() is 1.
  c.children = {1, 7, 8};  // 8, the last, is not loaded: the layers are still read
  c.layers[0].assocs.push_back({8, {{0, 1, kLinear}}});
  CZuLayerCntr* p = nullptr;
  ASSERT_EQ(ZU_Success, Load(c, &p));
  EXPECT_EQ(1u, p->Children());
  ASSERT_EQ(1u, p->LayerCount());
  // The association exists with its curve while its child pointer is still null; attaching the
  // child fills the pointer in later.
  EXPECT_EQ(nullptr, p->Layer(0)->FindAssoc(8)->m_pChild);
  // Child 8 loads later and attaches itself: its association resolves.
  RecordingNode* pLate = Node(8);
  EXPECT_EQ(ZU_Success, p->AddChild(FenvoObjectIDext{8, false}));
  EXPECT_EQ(pLate, p->Layer(0)->FindAssoc(8)->m_pChild);
  p->RemoveChild(pLate);
  EXPECT_EQ(nullptr, p->Layer(0)->FindAssoc(8)->m_pChild) << "a removed child leaves the association";
  EXPECT_TRUE(p->Layer(0)->FindAssoc(8)->HasFadeCurve()) << "which keeps its curve";

  // A second container naming the same layer reuses it as it is, and reads on past its record.
  HircLayerCntr d;
  d.id = 201;
  // Same layer ID 300 as in the first container, which is what makes the loader find the existing
  // layer.
  d.layers = {c.layers[0]};
  d.layers[0].assocs.clear();  // a different record: not applied
  HircLayer extra;
  extra.id = 301;
  extra.crossfadeID = kOther;
  d.layers.push_back(extra);
  d.continuous = 1;
  CZuLayerCntr* q = nullptr;
  ASSERT_EQ(ZU_Success, Load(d, &q));
  ASSERT_EQ(2u, q->LayerCount());
  EXPECT_EQ(p->Layer(0), q->Layer(0));
  EXPECT_EQ(q, q->Layer(0)->Owner()) << "the new container owns it";
  // The three associations of Item() plus the one added for child 8. The record just read had
  // none, so applying it would have given 0.
  EXPECT_EQ(4u, q->Layer(0)->Assocs().Length()) << "unchanged";
  EXPECT_EQ(kOther, q->Layer(1)->CrossfadeGameSync().id) << "the record after it is read in place";
  // The validation flag follows the layer records in the body, so it comes out right only if both
  // records were consumed at their exact length.
  EXPECT_TRUE(q->IsContinuousPlayback());
  // The first container going leaves the layer with the second, its children resolved.
  HircLayerCntr e = Item(false);
  e.id = 202;
  // Child 2 has no parent yet, as the first container listed 1, 7 and 8. This container can
  // therefore attach it, and the shared layer's association for 2 resolves through the new owner.
  e.children = {2};
  e.layers = {c.layers[0]};
  CZuLayerCntr* r = nullptr;
  ASSERT_EQ(ZU_Success, Load(e, &r));
  ASSERT_EQ(r, r->Layer(0)->Owner());
  EXPECT_EQ(m_nodes[2], r->Layer(0)->FindAssoc(2)->m_pChild);
  m_kept.erase(std::find(m_kept.begin(), m_kept.end(), static_cast<CZuIndexable*>(p)));
  // The attached child holds the container, so it has to leave before the release for the
  // container to go away.
  p->RemoveChild(FenvoObjectIDext{1, false});
  p->Release();
  // The layer had already passed to another owner, so the first container's end must neither clear
  // that owner nor unresolve child 2.
  EXPECT_EQ(r, r->Layer(0)->Owner());
  EXPECT_EQ(m_nodes[2], r->Layer(0)->FindAssoc(2)->m_pChild);
}

// Each case damages one thing in an otherwise valid item and expects the load to fail with nothing
// left in the index. The count cases write a count larger than the data that follows, so the
// reader has to notice the end of the bytes.
TEST_F(LayerCntr, ABadItemIsRefusedAndLeavesNothing) {
  struct Case {
    const char* what;
    void (*edit)(HircLayerCntr&);
    ZURESULT result;
    ZuUInt32 cut;
  } cases[] = {
      {"a child count past the bytes", [](HircLayerCntr& c) { c.childCountOverride = 0x40000000; }, ZU_BankReadError, 0},
      {"a layer count past the bytes", [](HircLayerCntr& c) { c.layerCountOverride = 9; }, ZU_BankReadError, 0},
      {"an association count past the bytes", [](HircLayerCntr& c) { c.layers[0].assocCountOverride = 0x7FFFFFFF; },
       ZU_BankReadError, 0},
      {"a point count past the bytes", [](HircLayerCntr& c) { c.layers[0].assocs[1].pointCountOverride = 0x20000000; },
       ZU_BankReadError, 0},
      {"a curve count past the bytes", [](HircLayerCntr& c) { c.layers[0].curveCountOverride = 3; }, ZU_BankReadError, 0},
      {"a crossfade type above the modulator", [](HircLayerCntr& c) { c.layers[0].crossfadeType = 5; },
       ZU_BankReadError, 0},
      {"a curve type above the modulator",
       [](HircLayerCntr& c) { c.layers[0].curves = {{kBlend, 6, 0, 0, 9, 0, {{0, 0, kLinear}, {1, 1, kLinear}}}}; },
       ZU_BankReadError, 0},
      {"no validation byte", [](HircLayerCntr&) {}, ZU_BankReadError, 1},
      {"a layer of ID 0", [](HircLayerCntr& c) { c.layers[0].id = 0; }, ZU_InsufficientMemory, 0},
  };
  ZuUniqueID id = 400;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HircLayerCntr item = Item(true);
    item.id = id++;
    // Gives each case a layer ID of its own, so that an earlier layer cannot be found and reused.
    // id was already advanced, so the first case has item 400 and layer 600 + 401 = 1001. Index 8
    // is the case of layer ID 0 and depends on the order of the table.
    item.layers[0].id = c.edit == cases[8].edit ? 0 : 600 + id;
    c.edit(item);
    std::vector<uint8_t> body = ZuTest::WriteLayerCntrBody(item);
    // A cut of 1 drops the last byte of the body, which is the validation flag; the other cases
    // cut nothing.
    body.resize(body.size() - c.cut);
    EXPECT_EQ(c.result, ZuTest::LoadHircItem(*g_pIndex, ZuBank::HIRCType_LayerCntr, body));
    EXPECT_FALSE(Indexed(CZuIndexable::AudioNode, item.id));
    EXPECT_FALSE(Indexed(CZuIndexable::Layers, item.layers[0].id)) << "the layer it made went with it";
    // The children are shared by the cases. One still attached to a failed item would be refused
    // by the next container and would hide that case's own error.
    EXPECT_EQ(nullptr, m_nodes[1]->ParentNode()) << "no child holds the failed item";
  }
  // An associated child under another parent.
  HircLayerCntr other = Item(false);
  other.id = 450;
  other.layers.clear();
  ASSERT_EQ(ZU_Success, Load(other));
  HircLayerCntr item = Item(false);
  item.id = 451;
  // The item lists no children, so the failure comes from the layer's associations: children 1 to
  // 3 already belong to container 450.
  item.children.clear();
  item.layers[0].id = 651;
  EXPECT_EQ(ZU_Fail, ZuTest::LoadHircItem(*g_pIndex, ZuBank::HIRCType_LayerCntr, ZuTest::WriteLayerCntrBody(item)));
  EXPECT_FALSE(Indexed(CZuIndexable::Layers, 651));
}

// The body loads one item and tells the sweep whether the load succeeded. Each run checks for
// itself that a failure left no layer indexed and no child attached, wherever in the load the
// memory ran out.
TEST_F(LayerCntr, MemoryFailuresWhileReadingLeaveNothing) {
  // Each run uses three new IDs, for the item and its two layers, so a leftover from one run
  // cannot be mistaken for an object of the next.
  ZuUniqueID next = 700;
  const long failing = ZuTest::SweepAllocationFailures([&] {
    HircLayerCntr item = Item(true);
    item.id = next++;
    item.layers[0].id = next++;
    // A copy, so the second layer has the same three associations and one child is tied to two
    // layers; it also gets a curve of its own, which adds more allocations to the load.
    HircLayer second = item.layers[0];
    second.id = next++;
    second.crossfadeID = kOther;
    second.curves = {{kBlend, 0, 0, 0, 9, 0, {{0, 0, kLinear}, {100, -6, kLinear}}}};
    item.layers.push_back(second);
    CZuIndexable* p = nullptr;
    const ZURESULT r =
        ZuTest::LoadHircItem(*g_pIndex, ZuBank::HIRCType_LayerCntr, ZuTest::WriteLayerCntrBody(item), &p);
    // The container is released inside the run, and its children are freed for the next one.
    if (p) {
      // The children hold the container: they leave first.
      for (ZuUniqueID k = 1; k <= 3; ++k) static_cast<CZuLayerCntr*>(p)->RemoveChild(FenvoObjectIDext{k, false});
      p->Release();
    }
    if (r != ZU_Success) {
      EXPECT_TRUE(r == ZU_InsufficientMemory || r == ZU_Fail) << r;
      EXPECT_FALSE(Indexed(CZuIndexable::Layers, item.layers[0].id));
      EXPECT_FALSE(Indexed(CZuIndexable::Layers, second.id));
      EXPECT_EQ(nullptr, m_nodes[1]->ParentNode());
    }
    return r == ZU_Success;
  });
  // A lower bound on the failing runs. Without it the test would also pass if the sweep had met no
  // allocation at all.
  EXPECT_GE(failing, 5);
}

// Child 1 is active on 0..60 and child 2 on 50..100, while child 3 has no curve and plays at each
// value. At 20 that gives 1 and 3, at 80 it gives 2 and 3. The values 50 and 100 sit on bounds,
// which count as inside.
TEST_F(LayerCntr, ContinuousPlaysStartOnlyChildrenInsideTheirRanges) {
  struct Case {
    ZuReal32 blend;
    std::vector<size_t> plays;
  } cases[] = {{20, {1, 0, 1}}, {55, {1, 1, 1}}, {80, {0, 1, 1}}, {50, {1, 1, 1}}, {100, {0, 1, 1}}};
  ZuUniqueID id = 210;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blend);
    // The recording nodes outlive each case's container, so their counts start again from zero
    // here.
    for (RecordingNode* n : {m_nodes[1], m_nodes[2], m_nodes[3]}) n->m_plays.clear();
    SetBlend(c.blend);
    HircLayerCntr item = Item(true);
    item.id = id;
    item.layers[0].id = 500 + id++;
    // The item loads with its associations but without children; they are attached afterwards
    // through AddChild, so this also covers ranges whose child is resolved after the load.
    item.children.clear();
    CZuLayerCntr* p = nullptr;
    ASSERT_EQ(ZU_Success, Load(item, &p));
    for (ZuUniqueID k = 1; k <= 3; ++k) ASSERT_EQ(ZU_Success, p->AddChild(FenvoObjectIDext{k, false}));
    EXPECT_EQ(ZU_Success, Play(p));
    EXPECT_EQ(c.plays, Plays());
    EXPECT_EQ(1u, p->PlaybackCount());
    // Taken out so that the next case's container can adopt them, since a child that has a parent
    // is refused. The playback record is still there after this and goes with the stop below.
    for (ZuUniqueID k = 1; k <= 3; ++k) p->RemoveChild(FenvoObjectIDext{k, false});
    ActionParams stop{};
    stop.eType = ActionParamType_Stop;
    p->ExecuteAction(stop);
    EXPECT_EQ(0u, p->PlaybackCount());
  }
}

// Follows one play over several values. Child 1 is active on 0..60 and child 2 on 50..100, so 20,
// 80 and 55 are inside the first, the second and both.
TEST_F(LayerCntr, LeavingARangeStopsAtOnceAndEnteringStartsWithAFadeIn) {
  SetBlend(20);
  CZuLayerCntr* p = nullptr;
  ASSERT_EQ(ZU_Success, Load(Item(true), &p));
  ASSERT_EQ(ZU_Success, Play(p));
  EXPECT_EQ((std::vector<size_t>{1, 0, 1}), Plays());
  SetBlend(80);  // 1 leaves, 2 enters
  EXPECT_EQ((std::vector<size_t>{1, 1, 1}), Plays());
  EXPECT_EQ((std::vector<size_t>{1, 0, 0}), Stops());
  // A reference into the recording vector: it must be read before the next change, which may
  // append to that vector and move its storage.
  const RecordingNode::ActionRequest& stop = m_nodes[1]->m_actions.back();
  EXPECT_EQ(0, stop.params.transParams.TransitionTime);
  EXPECT_EQ(m_pObj, stop.params.pGameObj);
  EXPECT_EQ(9u, stop.params.playingID);
  // The late start belongs to the play already running: same playing ID 9, with the container as
  // instigator.
  const RecordingNode::PlayRequest& start = m_nodes[2]->m_plays.back();
  EXPECT_EQ(p, start.pInstigator);
  EXPECT_TRUE(start.bIsFirst);
  EXPECT_TRUE(start.bMidiCheckParent);
  EXPECT_EQ(9u, start.playingID);
  // Child 2 was already playing and must not start again, so just the count of child 1 goes from 1
  // to 2.
  SetBlend(55);  // inside both: 1 comes back
  EXPECT_EQ((std::vector<size_t>{2, 1, 1}), Plays());
  SetBlend(56);  // no crossing: nothing starts or stops
  EXPECT_EQ((std::vector<size_t>{2, 1, 1}), Plays());
  EXPECT_EQ((std::vector<size_t>{1, 0, 0}), Stops());
  // Another object's value does not reach this play.
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterGameObj(501));
  // The value 0 lies outside child 2's range of 50..100, so child 2 would be stopped here if the
  // change reached the play on object 500.
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::SetRTPCValue(kBlend, 0, 501));
  m_engine.Step();
  EXPECT_EQ((std::vector<size_t>{1, 0, 0}), Stops());
}

// A child tied to two layers is stopped when the first of them leaves its range and started again
// when the last one has come back. Leaving the second range while already stopped must not send
// another stop.
TEST_F(LayerCntr, TwoLayersOnOneChildPlayItOnlyInsideBoth) {
  HircLayerCntr item = Item(true);
  item.children = {1};
  item.layers[0].assocs = {{1, {{0, 0, kConstant}, {50, 1, kLinear}, {100, 1, kLinear}}}};  // inside 50..100
  HircLayer second;
  second.id = 301;
  second.crossfadeID = kOther;
  second.assocs = {{1, {{0, 1, kLinear}, {50, 1, kLinear}, {60, 0, kConstant}, {100, 0, kConstant}}}};  // 0..50
  item.layers.push_back(second);
  CZuLayerCntr* p = nullptr;
  ASSERT_EQ(ZU_Success, Load(item, &p));
  // Start inside both; then every order of leaving and coming back through the two game syncs.
  struct Step {
    ZuUInt32 rtpc;
    ZuReal32 value;
    size_t plays, stops;
  };
  // Each step holds the game sync, its new value and the running totals of plays and stops after
  // it. In the first order Blend 10 stops the child, Other 90 changes nothing more, Blend 70 is
  // not enough while Other is still 90, and Other 20 starts it a second time. In the last order
  // the two absences do not overlap, so there are two stops and three plays.
  const std::vector<std::vector<Step>> orders = {
      {{kBlend, 10, 1, 1}, {kOther, 90, 1, 1}, {kBlend, 70, 1, 1}, {kOther, 20, 2, 1}},
      {{kBlend, 10, 1, 1}, {kOther, 90, 1, 1}, {kOther, 20, 1, 1}, {kBlend, 70, 2, 1}},
      {{kOther, 90, 1, 1}, {kBlend, 10, 1, 1}, {kBlend, 70, 1, 1}, {kOther, 20, 2, 1}},
      {{kOther, 90, 1, 1}, {kOther, 20, 2, 1}, {kBlend, 10, 2, 2}, {kBlend, 70, 3, 2}},
  };
  ZuPlayingID playingID = 20;
  for (const std::vector<Step>& order : orders) {
    // 70 is inside the first layer's range and 20 inside the second's, so the play below starts
    // the child at once. The counts are cleared after these changes and before the play.
    SetBlend(70, kBlend);
    SetBlend(20, kOther);
    m_nodes[1]->m_plays.clear();
    m_nodes[1]->m_actions.clear();
    ASSERT_EQ(ZU_Success, Play(p, playingID));
    ASSERT_EQ(1u, m_nodes[1]->m_plays.size());
    for (const Step& s : order) {
      SetBlend(s.value, s.rtpc);
      EXPECT_EQ(s.plays, m_nodes[1]->m_plays.size()) << s.rtpc << "=" << s.value;
      EXPECT_EQ(s.stops, Stops()[0]) << s.rtpc << "=" << s.value;
    }
    ActionParams stop{};
    stop.eType = ActionParamType_Stop;
    // Ends the play of this order by its ID, then moves on to a new ID for the next. A record left
    // over would answer the next order's changes too and double its counts.
    stop.playingID = playingID++;
    p->ExecuteActionNoPropagate(stop);
    EXPECT_EQ(0u, p->PlaybackCount());
  }
}

TEST_F(LayerCntr, PlaysWithoutValidationStartEveryChildAndKeepNoRecordWithoutVoices) {
  // At 90 child 1 is outside its range of 0..60, so with validation it would not start; here it
  // does.
  SetBlend(90);
  CZuLayerCntr* p = nullptr;
  ASSERT_EQ(ZU_Success, Load(Item(false), &p));
  EXPECT_EQ(ZU_Success, Play(p));
  EXPECT_EQ((std::vector<size_t>{1, 1, 1}), Plays());
  EXPECT_EQ(0u, p->PlaybackCount()) << "no voice started: no record kept";
  // A move to 10 crosses the ranges of both curves: it enters child 1's and leaves child 2's.
  SetBlend(10);
  EXPECT_EQ((std::vector<size_t>{1, 1, 1}), Plays()) << "changes start nothing";
  EXPECT_EQ((std::vector<size_t>{0, 0, 0}), Stops());
}

// Two plays on the same object differ only by playing ID. A pause or stop naming an ID must touch
// that record alone, and a stop naming just the object takes what is left.
TEST_F(LayerCntr, ActionsReachOnlyMatchingPlaybacks) {
  SetBlend(20);
  CZuLayerCntr* p = nullptr;
  ASSERT_EQ(ZU_Success, Load(Item(true), &p));
  ASSERT_EQ(ZU_Success, Play(p, 31));
  ASSERT_EQ(ZU_Success, Play(p, 32));
  EXPECT_EQ(2u, p->PlaybackCount());
  ActionParams pause{};
  pause.eType = ActionParamType_Pause;
  pause.playingID = 32;
  p->ExecuteActionNoPropagate(pause);
  // Walks the container's own list of records: the one of play 32 must be paused and the other
  // still playing.
  for (CZuLayerCntrPlayback* r = p->FirstPlayback(); r; r = r->pNextLightItem)
    EXPECT_EQ(r->rtpcKey.playingID == 32 ? ZuPlaybackState_Paused : ZuPlaybackState_Playing, r->ePlaybackState);
  ActionParams stop{};
  stop.eType = ActionParamType_Stop;
  stop.playingID = 31;
  p->ExecuteActionNoPropagate(stop);
  ASSERT_EQ(1u, p->PlaybackCount());
  EXPECT_EQ(32u, p->FirstPlayback()->rtpcKey.playingID);
  // With a playing ID of 0 the ID no longer narrows the match, so the object decides and the
  // paused play 32 is stopped as well.
  stop.playingID = 0;
  stop.pGameObj = m_pObj;
  p->ExecuteActionNoPropagate(stop);
  EXPECT_EQ(0u, p->PlaybackCount());
}

TEST_F(LayerCntr, AcceptsOnlyContainersAndSoundsAsChildren) {
  CZuLayerCntr* p = nullptr;
  HircLayerCntr item = Item(false);
  item.children.clear();
  ASSERT_EQ(ZU_Success, Load(item, &p));
  struct Case {
    ZuNodeCategory category;
    ZURESULT result;
  } cases[] = {{ZuNodeCategory_Sound, ZU_Success},       {ZuNodeCategory_RanSeqCntr, ZU_Success},
               {ZuNodeCategory_SwitchCntr, ZU_Success},  {ZuNodeCategory_LayerCntr, ZU_Success},
               {ZuNodeCategory_ActorMixer, ZU_NotCompatible}};
  // Each category gets a new node, because a node accepted once has a parent and would then be
  // refused for that reason instead.
  ZuUniqueID id = 40;
  for (const Case& c : cases) {
    RecordingNode* n = Node(id++);
    n->m_eCategory = c.category;
    EXPECT_EQ(c.result, p->AddChildInternal(n)) << c.category;
  }
  // Node 40 is the sound from the first case, now a child of p. The lookup adds a reference, which
  // is released below.
  CZuParameterNodeBase* pFirst = static_cast<CZuParameterNodeBase*>(g_pIndex->GetPtrAndAddRef(CZuIndexable::AudioNode, 40));
  ASSERT_NE(nullptr, pFirst);
  EXPECT_EQ(ZU_ChildAlreadyHasAParent, p->AddChildInternal(pFirst));
  pFirst->Release();
  // A layer container is an accepted category, so adding p to itself has to be refused by a check
  // of its own.
  EXPECT_EQ(ZU_CannotAddItselfAsAChild, p->AddChildInternal(p));
}

// Sweeps a whole life of a play: start, a crossing that stops child 1 and starts child 2, the
// crossing back, and the stop. Failures may cost a child its start but must leave no record.
TEST_F(LayerCntr, MemoryFailuresWhilePlayingAndCrossingLeaveNothing) {
  HircLayerCntr item = Item(true);
  HircLayer second;
  second.id = 301;
  second.crossfadeID = kOther;
  second.curves = {{kOther, 0, 0, 0, 9, 0, {{0, 0, kLinear}, {100, -6, kLinear}}}};
  // Child 3 is active from 50, so the value 60 set for kOther keeps it inside. Child 1 has one
  // point, which gives no range and so no limit from this layer. The starts and stops of children
  // 1 and 2 therefore depend on kBlend alone.
  second.assocs = {{3, {{0, 0, kConstant}, {50, 1, kLinear}, {100, 1, kLinear}}}, {1, {{0, 1, kLinear}}}};
  item.layers.push_back(second);
  CZuLayerCntr* p = nullptr;
  ASSERT_EQ(ZU_Success, Load(item, &p));
  SetBlend(20);
  SetBlend(60, kOther);
  SetBlend(80);
  SetBlend(20);
  ZuPlayingID playingID = 100;
  auto body = [&] {
    for (RecordingNode* n : {m_nodes[1], m_nodes[2], m_nodes[3]}) n->m_plays.clear();
    const ZURESULT r = Play(p, ++playingID);
    SetBlend(80);  // 1 leaves, 2 enters
    SetBlend(20);
    ActionParams stop{};
    stop.eType = ActionParamType_Stop;
    p->ExecuteActionNoPropagate(stop);
    EXPECT_EQ(0u, p->PlaybackCount());
    if (r != ZU_Success) return false;
    // A start that fails during a crossing does not show in the result of Play, so the counts
    // decide. A complete run plays child 2 once, at 80, and child 1 twice, at the start and on the
    // return to 20.
    return m_nodes[2]->m_plays.size() == 1 && m_nodes[1]->m_plays.size() == 2;
  };
  // Once through first: what the engine keeps for the game syncs and their targets is made.
  EXPECT_TRUE(body());
  const long failing = ZuTest::SweepAllocationFailures(body);
  EXPECT_GE(failing, 3);
  // With the last record gone, the pool shared by the containers must have given back its chunks
  // too.
  EXPECT_EQ(0u, CZuLayerCntr::PoolChunkCount());
}

// Inside a continuous sequence: one child takes the chain's list; several continue it once, after
// the last.
TEST_F(LayerCntr, AContinuousRequestGivesEachChildTheSharedContinuation) {
  // The enclosing list is given two items so that the outcomes can be told apart: a child that
  // sees 2 got that list itself, one that sees 1 got a list made for the multi-play.
  struct Case {
    const char* what;
    std::vector<ZuUniqueID> ids;
    ZuUInt32 childItems;  // items of each child's list: its multi-play item, or the enclosing list's
  } cases[] = {{"three children get a multi-play item each", {1, 2, 3}, 1}, {"one child takes the list", {1}, 2}};
  ZuUniqueID id = 260;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (RecordingNode* n : {m_nodes[1], m_nodes[2], m_nodes[3]}) n->m_plays.clear();
    HircLayerCntr item = Item(false);
    item.id = id;
    item.layers[0].id = 500 + id++;
    // With one child listed, the layer still has associations for 2 and 3; those stay unresolved
    // and do not count as children to play.
    item.children = c.ids;
    CZuLayerCntr* p = nullptr;
    ASSERT_EQ(ZU_Success, Load(item, &p));
    CZuContinuationList* pList = CZuContinuationList::Create();
    ASSERT_NE(nullptr, pList);
    pList->m_listItems.AddLast();
    pList->m_listItems.AddLast();
    ZuContParams cont{nullptr, nullptr, pList, 0, nullptr};
    ZuPBIParams params;
    params.ePBIType = ZuPBIParams::ContinuousPBI;
    params.pContinuousParams = &cont;
    ASSERT_EQ(ZU_Success, Play(p, params, 9));
    for (ZuUniqueID k : c.ids) {
      ASSERT_EQ(1u, m_nodes[k]->m_plays.size());
      EXPECT_EQ(c.childItems, m_nodes[k]->m_plays[0].uContListItems);
    }
    EXPECT_EQ(0u, p->ContListCount());
    // Back to the test's own reference: once Play has returned, neither the container nor the
    // children's requests hold the list. The release below then drops the last one.
    EXPECT_EQ(1, pList->m_iRefCount);
    pList->Release();
    // Child 1 is used again by the second case, whose container could not attach it while it still
    // had this parent.
    for (ZuUniqueID k : c.ids) p->RemoveChild(FenvoObjectIDext{k, false});
  }
}

// Each voice of a child gets the layer's ratio from its fade curve as the game sync moves; a child
// without a fade curve stays at full level, as it starts.
TEST_F(LayerCntr, ChangesScaleTheVoicesOfChildrenWithAFadeCurveOnly) {
  SetBlend(55);  // inside both ranges: nothing starts or stops below
  CZuLayerCntr* p = nullptr;
  ASSERT_EQ(ZU_Success, Load(Item(true), &p));
  ASSERT_EQ(ZU_Success, Play(p));
  CZuLayerCntrPlayback* pRecord = p->FirstPlayback();
  ASSERT_NE(nullptr, pRecord);
  // The record keeps one entry per layer, and Item() has one layer.
  ASSERT_EQ(1u, pRecord->m_children.Length());
  CZuLayerPlayback* lp = pRecord->m_children[0];
  // The recording children start no voices, so the test makes its own and registers them with the
  // layer's playback by hand. Slot 0 is unused.
  std::unique_ptr<CZuPBI> voices[4];
  for (ZuUniqueID k = 1; k <= 3; ++k) {
    voices[k].reset(new CZuPBI);
    ASSERT_TRUE(lp->AddPBI(voices[k].get(), m_nodes[k]));
  }
  // Child 1 falls from 1 to 0 over 50..60, so at 56 its ratio is 1 - 6/10 = 0.4. Child 2 rises
  // from 0 to 1 over 50..100, so there it has 6/50 = 0.12. The step back to 52 gives 0.8 and 0.04,
  // which shows that ratios are replaced and not multiplied together.
  struct Case {
    ZuReal32 blend;
    ZuReal32 ratio1, ratio2;
  } cases[] = {{56, 0.4f, 0.12f}, {58, 0.2f, 0.16f}, {52, 0.8f, 0.04f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blend);
    SetBlend(c.blend);
    ZuMutedMapItem item;
    // The ratio is stored per layer: the layer's address is the key, so several layers can scale
    // the same voice side by side.
    item.m_Identifier = p->Layer(0);
    item.m_bIsGlobal = 0;
    const ZuMutedMapEntry* e1 = voices[1]->m_mapMutedNodes.Find(item);
    const ZuMutedMapEntry* e2 = voices[2]->m_mapMutedNodes.Find(item);
    ASSERT_NE(nullptr, e1);
    ASSERT_NE(nullptr, e2);
    EXPECT_NEAR(c.ratio1, e1->fRatio, 1e-5);
    EXPECT_NEAR(c.ratio2, e2->fRatio, 1e-5);
    EXPECT_EQ(0u, voices[3]->m_mapMutedNodes.Length()) << "no fade curve: full level";
  }
  // The voices are deleted when the test ends, so the layer's playback must forget them first or
  // it would keep pointers to freed voices.
  for (ZuUniqueID k = 1; k <= 3; ++k) lp->RemovePBI(voices[k].get(), m_nodes[k]);
  EXPECT_EQ((std::vector<size_t>{1, 1, 1}), Plays());
}

// ---------------------------------------------------------------------------------------------------
// Layers driven by modulators.

namespace {

constexpr ZuUniqueID kTimeMod = 700, kLfo = 701;

// Adds two modulators to the container fixture and builds its own items, in which modulators take
// the place of game parameters for the crossfade and the curves. Item() and SetUp() here hide or
// extend those of the base.
class LayerCntrModulators : public LayerCntr {
 protected:
  // Both modulators have the note-or-event scope, so a context belongs to one play and can be
  // looked up by its playing ID. Float properties travel as their bit patterns.
  void SetUp() override {
    LayerCntr::SetUp();
    // One second from 0 to 1, once, per play.
    m_pTime = Modulator(ZuBank::HIRCType_TimeMod, kTimeMod,
                        {{ZuModulatorPropID_Scope, 1}, {ZuModulatorPropID_Time_Duration, ZuTest::FloatBits(1.f)},
                         {ZuModulatorPropID_Time_Loops, 1}});
    m_pLfo = Modulator(ZuBank::HIRCType_Lfo, kLfo,
                       {{ZuModulatorPropID_Scope, 1}, {ZuModulatorPropID_Lfo_Frequency, ZuTest::FloatBits(2.f)}});
  }
  CZuModulator* Modulator(ZuUInt8 in_type, ZuUniqueID in_id, std::vector<ZuTest::HircProp> in_props) {
    ZuTest::HircModulator m;
    m.id = in_id;
    m.props = in_props;
    CZuIndexable* p = nullptr;
    EXPECT_EQ(ZU_Success, ZuTest::LoadHircItem(*g_pIndex, in_type, ZuTest::WriteModulatorBody(m), &p));
    // Kept like a container, so the modulators stay loaded while the layers of a test refer to
    // them.
    if (p) m_kept.push_back(p);
    return static_cast<CZuModulator*>(p);
  }
  // Child 1 fades in with the time modulator (ratio = its value); the layer's volume and make-up
  // gain follow the LFO. Child 2 has no association.
  static HircLayerCntr Item(ZuUniqueID in_id, bool in_bContinuous) {
    HircLayerCntr c;
    c.id = in_id;
    c.children = {1, 2};
    HircLayer l;
    // The layer's ID follows from the container's, for example 320 for container 220, so tests
    // that use different containers get different layers.
    l.id = in_id + 100;
    l.crossfadeID = kTimeMod;
    l.crossfadeType = ZuGameSyncType_Modulator;
    // Two curves on the same LFO, so that a test can tell whether the modulator is triggered once
    // for both or once per curve.
    l.curves = {{kLfo, ZuGameSyncType_Modulator, 0, ZuPropID_Volume, 1, 0, {{0, -12, kLinear}, {1, 0, kLinear}}},
                {kLfo, ZuGameSyncType_Modulator, 0, ZuPropID_MakeUpGain, 2, 0, {{0, -6, kLinear}, {1, 0, kLinear}}}};
    l.assocs = {{1, {{0, 0, kLinear}, {1, 1, kLinear}}}};
    c.layers = {l};
    c.continuous = in_bContinuous ? 1 : 0;
    return c;
  }
  // The data's source of that modulator, or null.
  static const CZuModulatorPBIData::ZuModCtxParams* SourceOf(const CZuModulatorData& in_data, ZuUniqueID in_id) {
    for (const CZuModulatorPBIData::ZuModCtxParams* p = in_data.m_pData ? in_data.m_pData->First() : nullptr; p;
         p = p->pNextItem)
      if (p->pCtx && p->pCtx->Modulator()->ID() == in_id) return p;
    return nullptr;
  }
  CZuModulator* m_pTime = nullptr;
  CZuModulator* m_pLfo = nullptr;
};

}  // namespace

// The play starts the crossfade's modulator and its record keeps it running: every buffer the
// child's voices get the fade curve's ratio at the modulator's new value, until the stop lets it go.
TEST_F(LayerCntrModulators, ACrossfadeModulatorScalesTheChildsVoicesAsItMoves) {
  CZuLayerCntr* p = nullptr;
  ASSERT_EQ(ZU_Success, Load(Item(220, true), &p));
  ZuPBIParams params;
  // Event-scoped modulators start with the first play of a chain. Without this flag the record
  // would have no modulator source and the checks below would fail.
  params.bIsFirst = true;
  ASSERT_EQ(ZU_Success, Play(p, params, 9));
  CZuLayerCntrPlayback* pRecord = p->FirstPlayback();
  ASSERT_NE(nullptr, pRecord);
  const CZuModulatorPBIData::ZuModCtxParams* pSource = SourceOf(pRecord->modulatorData, kTimeMod);
  ASSERT_NE(nullptr, pSource) << "the play triggered the crossfade's modulator";
  CZuModulatorCtx* pCtx = pSource->pCtx;
  EXPECT_EQ(ZuModulatorScope_NoteOrEvent, pCtx->Scope());
  EXPECT_EQ(9u, pCtx->m_rtpcKey.playingID);
  EXPECT_NE(nullptr, SourceOf(pRecord->modulatorData, kLfo)) << "and the modulator of its curves";
  // The time modulator starts at 0, the lower bound of 0..1, which counts as inside, so the child
  // starts with the play. Node 3 is not in this container.
  EXPECT_EQ((std::vector<size_t>{1, 1, 0}), Plays()) << "value 0 is inside child 1's range";
  CZuLayerPlayback* lp = pRecord->m_children[0];
  std::unique_ptr<CZuPBI> voice(new CZuPBI);
  ASSERT_TRUE(lp->AddPBI(voice.get(), m_nodes[1]));
  ZuMutedMapItem item;
  item.m_Identifier = p->Layer(0);
  item.m_bIsGlobal = 0;
  item.m_eReason = ZuDelta_RTPC;
  // Below any ratio the curve can give, so that a first value of 0 still passes the strictly
  // rising check.
  ZuReal32 fLast = -1.f;
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    m_engine.Step();
    const ZuMutedMapEntry* e = voice->m_mapMutedNodes.Find(item);
    ASSERT_NE(nullptr, e);
    EXPECT_FLOAT_EQ(pCtx->m_fReportedOutput, e->fRatio) << "the curve is the identity";
    EXPECT_GT(e->fRatio, fLast) << "it rises with the modulator";
    fLast = e->fRatio;
  }
  // The modulator needs a second to reach 1, so these wide limits confirm its pace over eight
  // buffers without depending on the exact buffer length.
  EXPECT_GT(fLast, 0.05f);
  EXPECT_LT(fLast, 0.5f);
  // Removed before the stop ends the layer's playback, which lp points into, and before the voice
  // itself is deleted.
  lp->RemovePBI(voice.get(), m_nodes[1]);
  // Copied while the context still exists; after the stop pCtx may point to freed memory, and the
  // key is needed to look for it.
  const ZuRTPCKey key = pCtx->m_rtpcKey;
  ActionParams stop{};
  stop.eType = ActionParamType_Stop;
  {
    CZuFunctionCritical lock;
    p->ExecuteActionNoPropagate(stop);
  }
  // The stop drops the record's hold on the modulators; the contexts are looked for after another
  // step has let the engine finish them.
  m_engine.Step();
  EXPECT_EQ(nullptr, m_pTime->FindCtx(key)) << "the record let it go";
  EXPECT_EQ(nullptr, m_pLfo->FindCtx(key));
}

// A voice built through an associated child lists the layer's modulators (the LFO of two curves
// once, the crossfade's); triggering through the child gives one source per modulator, with the
// layer's straight-line transforms for the LFO's volume and make-up gain only.
TEST_F(LayerCntrModulators, VoicesOfAssociatedChildrenTriggerTheLayersModulators) {
  CZuLayerCntr* p = nullptr;
  ASSERT_EQ(ZU_Success, Load(Item(230, false), &p));
  CZuLayer* pLayer = p->Layer(0);
  ZuModulatorParamXfrmArray xfrms;
  pLayer->GetModulatorParamXfrms(xfrms, kLfo, nullptr);
  ASSERT_EQ(2u, xfrms.Length());
  EXPECT_EQ((ZuUInt32)ZuPropID_Volume, xfrms[0].m_rtpcParamID);
  // The straight line runs in linear gain, not in dB: -12 dB is about 0.251, so the offset is
  // 0.251 and the scale 0.749. A modulator value of 0 then gives -12 dB, and 1 gives 0.251 + 0.749
  // = 1, which is 0 dB.
  EXPECT_NEAR(ZU::dBToLin(-12.f), xfrms[0].m_fOffset, 1e-6);
  EXPECT_NEAR(1.f - ZU::dBToLin(-12.f), xfrms[0].m_fScale, 1e-6);
  EXPECT_EQ((ZuUInt32)ZuPropID_MakeUpGain, xfrms[1].m_rtpcParamID);
  // The same array is filled by the next call, so it is emptied first for its length to count that
  // call's entries alone.
  xfrms.Term();
  pLayer->GetModulatorParamXfrms(xfrms, kTimeMod, nullptr);
  EXPECT_EQ(0u, xfrms.Length()) << "a time modulator is not applied at audio rate";
  xfrms.Term();
  ZuRTPCKey key;
  key.pGameObj = m_pObj;
  // The key and the trigger parameters below must name the same object and playing ID, since the
  // key is used at the end to look for the context that the trigger made.
  key.playingID = 12;
  ZuModulatorTriggerParams t;
  t.pGameObj = m_pObj;
  t.playingID = 12;
  // Child 2 has no association: nothing of the layer.
  for (ZuUniqueID child : {1u, 2u}) {
    SCOPED_TRACE(child);
    ZuSoundParams sp;
    ZuMutedMap muted;
    ZuModulatorToTriggerArray mods;
    CZuModulatorData data;
    {
      CZuFunctionCritical lock;
      // The last argument is the child through which the voice is built; it decides whether the
      // layer's modulators are added to the list.
      ASSERT_EQ(ZU_Success, p->GetAudioParameters(sp, muted, key, nullptr, &mods, true, nullptr, m_nodes[child]));
      p->TriggerModulators(t, &data, m_nodes[child], false);
    }
    if (child == 2) {
      EXPECT_EQ(0u, mods.Length());
      EXPECT_EQ(nullptr, data.m_pData);
      continue;
    }
    // One entry for the container, naming the layer as the one to ask for the transforms. The
    // modulators of the curves come before the crossfade's.
    ASSERT_EQ(1u, mods.Length());
    EXPECT_EQ(p, mods[0].pTargetNode);
    EXPECT_EQ(pLayer, mods[0].pXfrmProvider);
    ASSERT_EQ(2u, mods[0].modulators.Length());
    EXPECT_EQ(kLfo, mods[0].modulators[0]->ID());
    EXPECT_EQ(kTimeMod, mods[0].modulators[1]->ID());
    const CZuModulatorPBIData::ZuModCtxParams* pLfo = SourceOf(data, kLfo);
    ASSERT_NE(nullptr, pLfo);
    EXPECT_EQ(2u, pLfo->paramXfrms.Length()) << "one trigger for both curves";
    EXPECT_TRUE(pLfo->bUseBuffer);
    const CZuModulatorPBIData::ZuModCtxParams* pTime = SourceOf(data, kTimeMod);
    ASSERT_NE(nullptr, pTime);
    EXPECT_EQ(0u, pTime->paramXfrms.Length());
    // The crossfade's source is the end of the list, so no source follows it.
    EXPECT_EQ(nullptr, pTime->pNextItem) << "two sources, each once";
    // Releases the sources that the trigger made for child 1. Child 2 leaves the loop earlier
    // because its data stayed empty and there is nothing to release.
    data.ReleaseData(nullptr);
  }
  m_engine.Step();
  EXPECT_EQ(nullptr, m_pLfo->FindCtx(key));
}

// Allocation failures over a play that triggers the layer's modulators, a buffer and the stop:
// nothing stays behind (the engine checks its blocks at the end).
TEST_F(LayerCntrModulators, MemoryFailuresWhileTriggeringLeaveNothing) {
  CZuLayerCntr* p = nullptr;
  ASSERT_EQ(ZU_Success, Load(Item(240, true), &p));
  ZuPlayingID playingID = 100;
  // False for the first run alone, which is made before the sweep. The check of that branch can
  // therefore dereference the record, as no allocation is made to fail there.
  bool bFirst = false;
  auto body = [&] {
    ZuPBIParams params;
    params.bIsFirst = bFirst;
    const ZURESULT r = Play(p, params, ++playingID);
    if (!bFirst) {
      // A later play of a chain starts no event-scoped modulator: the layer's target waits with the
      // modulator, whose list keeps its storage.
      EXPECT_EQ(nullptr, p->FirstPlayback()->modulatorData.m_pData);
    }
    const CZuLayerCntrPlayback* pRecord = p->FirstPlayback();
    // Read before the stop removes the record. The record may be null when Play failed, and a play
    // that succeeded without one of its modulators also counts as an incomplete run.
    const bool bBoth = pRecord && SourceOf(pRecord->modulatorData, kTimeMod) && SourceOf(pRecord->modulatorData, kLfo);
    // The modulators' buffers without the rest of the frame, whose job blocks are kept for reuse.
    CZuFunctionCritical lock;
    // Called directly in place of a full engine step, so the lock has to be held around it and the
    // stop.
    g_pModulatorMgr->ProcessModulators();
    ActionParams stop{};
    stop.eType = ActionParamType_Stop;
    p->ExecuteActionNoPropagate(stop);
    // A second pass after the stop, so that contexts the record has let go of are finished within
    // the same run and do not add up over the sweep.
    g_pModulatorMgr->ProcessModulators();
    EXPECT_EQ(0u, p->PlaybackCount());
    return r == ZU_Success && bBoth;
  };
  // A play that is not the first starts neither modulator, so the body reports false, but it
  // leaves behind the storage that would otherwise be counted during the sweep.
  EXPECT_FALSE(body());
  bFirst = true;
  EXPECT_TRUE(body());
  const long failing = ZuTest::SweepAllocationFailures(body);
  EXPECT_GE(failing, 3);
  // After a last full step no context may remain in either modulator, whether its run succeeded or
  // failed.
  m_engine.Step();
  EXPECT_TRUE(m_pTime->m_ctxTree.IsEmpty());
  EXPECT_TRUE(m_pLfo->m_ctxTree.IsEmpty());
  EXPECT_EQ(0u, CZuLayerCntr::PoolChunkCount());
}
