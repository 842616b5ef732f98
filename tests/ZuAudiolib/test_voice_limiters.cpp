// Voice limiters: their order, the kick decision at a new play, the per-frame enforcement and the
// renderer's table of limiters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "support/ZuTestLowerVoice.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestSeamCalls.h"
#include "support/ZuTestVoices.h"

namespace {

typedef ZuBelowThresholdBehavior Beh;
constexpr Beh kCont = ZuBelowThresholdBehavior_ContinueToPlay;
constexpr Beh kKill = ZuBelowThresholdBehavior_KillVoice;
constexpr Beh kVirt = ZuBelowThresholdBehavior_SetAsVirtualVoice;

// A row such as {50, 1, kKill} leaves bPassed false; only a fourth value of true makes a voice
// that counts as kicked before the decision under test.
struct VoiceSpec {
  float priority;
  ZuUniqueID seq;
  Beh behavior;
  bool bPassed = false;  // kicked: never counted
};

// A voice of the limiter tests; its sound node is a tag, never followed.
ZuTest::TagPBIPtr NewVoice(float in_priority, ZuUniqueID in_seq, Beh in_behavior) {
  // Each voice gets its own node address, 0x1000 + seq * 16, so seq 2 is tagged 0x1020. A test can
  // then tell from a returned node pointer alone which voice was picked, as long as the voices in
  // play have different sequence numbers.
  ZuTest::TagPBIPtr p(new CZuPBI);
  p->m_PriorityInfoCurrent.currentPriority.priority = in_priority;
  p->m_PriorityInfoCurrent.currentPriority.seqID = in_seq;
  p->m_PipelineID = in_seq;
  p->m_eBelowThresholdBehavior = in_behavior;
  p->m_bVirtualBehaviorCached = true;  // the node is a tag: nothing to resolve from it
  p->m_bIsExemptedFromLimiter = false;
  p->m_pParamNode = reinterpret_cast<CZuParameterNodeBase*>((uintptr_t)(0x1000 + in_seq * 16));
  return p;
}

// Shared ground for the limiter tests. Voices and limiters refer to each other by raw pointer, so
// the fixture owns both and settles the order in which they go away. The renderer's limiter table
// and global limiter are static state that outlives a test, which is why each test has to leave
// them empty.
class Limiters : public ::testing::Test {
 protected:
  // The live allocation count is taken once the memory manager is up and before any voice or
  // limiter exists, so the comparison in TearDown covers just what the test itself allocated.
  void SetUp() override {
    ASSERT_EQ(ZU_Success, ZuTest::MemHooks::InitMemoryMgr());
    ZuTest::MemHooks::Reset();
    m_baseline = ZuTest::MemHooks::LiveCount();
    ZuTestSeamCalls::Reset();
  }
  // The voices have to go before the limiters: a voice's m_LimiterArray holds raw pointers to its
  // limiters, and leaving them needs those objects alive. Only after both are gone can the table,
  // the global limiter's count and the live allocation count be compared with their starting
  // state.
  void TearDown() override {
    m_voices.clear();  // each voice leaves its limiters
    m_limiters.clear();
    EXPECT_TRUE(CZuURenderer::GetLimiters().IsEmpty());
    EXPECT_EQ(0u, CZuURenderer::GetGlobalLimiter().GetCurrentCount());
    EXPECT_EQ(m_baseline, ZuTest::MemHooks::LiveCount());
    ZuTest::MemHooks::TermMemoryMgr();
  }
  // The returned reference stays valid when later limiters are added, because the vector moves
  // only the owning pointers and not the limiters.
  CZuLimiter& NewLimiter(ZuUInt16 in_max, bool in_bKillNewest, bool in_bVirtual, ZuLimiterKey in_key = ZuLimiterKey(7, 1, ZuLimiterKey::LimiterType_Default)) {
    m_limiters.emplace_back(new CZuLimiter(in_max, in_bKillNewest, in_bVirtual));
    m_limiters.back()->m_limiterKey = in_key;
    return *m_limiters.back();
  }
  // Membership has two sides, and both are set here: the voice lists the limiter, so that it can
  // leave it when destroyed, and the limiter lists the voice. The kicked flag is set before Add,
  // so the limiter never holds the voice in another state. The checks are EXPECT because ASSERT
  // cannot be used in a function that returns a value.
  CZuPBI& AddVoice(CZuLimiter& io_limiter, const VoiceSpec& in_v) {
    m_voices.push_back(NewVoice(in_v.priority, in_v.seq, in_v.behavior));
    CZuPBI& v = *m_voices.back();
    v.m_bWasKicked = in_v.bPassed;
    EXPECT_NE(nullptr, v.m_LimiterArray.AddLast(&io_limiter));
    EXPECT_EQ(ZU_Success, io_limiter.Add(&v));
    return v;
  }
  // Lists the sequence numbers in the limiter's own order, front first. They are read from the
  // voices and not from the keys stored in the entries.
  static std::vector<ZuUniqueID> Order(const CZuLimiter& in_l) {
    std::vector<ZuUniqueID> v;
    for (const CZuLimiter::Entry& e : in_l.Voices()) v.push_back(e.pPBI->m_PriorityInfoCurrent.currentPriority.seqID);
    return v;
  }
  // Lists kicked voices in creation order, whatever their place in a limiter. Voices created with
  // bPassed set are included, so a test that uses them must expect them here too.
  std::vector<ZuUniqueID> Kicked() const {
    std::vector<ZuUniqueID> v;
    for (const auto& p : m_voices)
      if (p->m_bWasKicked) v.push_back(p->m_PriorityInfoCurrent.currentPriority.seqID);
    return v;
  }

  long m_baseline = 0;
  std::vector<ZuTest::TagPBIPtr> m_voices;
  // Held through pointers because voices store the limiters' addresses, which must not change as
  // this vector grows.
  std::vector<std::unique_ptr<CZuLimiter>> m_limiters;
};

// One row for Kick: the limiter's settings, the voices in it, the priority of the new voice and
// the expected outcome. The kicked voices and the returned node are checked apart because they can
// differ: a set-as-virtual candidate has its node returned without being kicked.
struct KickCase {
  const char* name;
  ZuUInt16 max;
  bool bKillNewest;
  bool bVirtual;
  std::vector<VoiceSpec> voices;
  float newPriority;
  std::vector<ZuUniqueID> order;   // after insertion
  ZURESULT result;
  // Compared with everything Kicked() lists, so a voice that was already kicked when added appears
  // here although the decision did not touch it.
  std::vector<ZuUniqueID> kicked;  // voices kicked by the decision
  ZuUniqueID returnedNode;         // seq of the voice whose node is returned, 0 for none
};

// Follow the kill-voice row: maximum 2, voices at 60 and 40, new priority 50. Both places are
// taken, the lowest voice is under 50, so voice 2 is kicked, its node 0x1020 comes back and the
// result is ZU_Success. With a new priority of 40 against voices at 50 and 60 nobody yields, and
// the virtual flag decides between ZU_Fail and ZU_MustBeVirtualized.
TEST_F(Limiters, KickDecisionTable) {
  // The kill-newest flag decides ties through the list order. With three voices at 50 and kill
  // oldest the order is 3, 2, 1, which puts the oldest at the back, where the candidate is taken
  // from; with kill newest the order is 1, 2, 3 and the new voice itself is the one to lose.
  const KickCase cases[] = {
      {"equal priority, kill newest: the new voice loses", 3, true, false,
       {{50, 1, kKill}, {50, 2, kKill}, {50, 3, kKill}}, 50, {1, 2, 3}, ZU_Fail, {}, 0},
      {"equal priority, kill oldest: the oldest goes", 3, false, false,
       {{50, 1, kKill}, {50, 2, kKill}, {50, 3, kKill}}, 50, {3, 2, 1}, ZU_Success, {1}, 1},
      {"lower new priority, no virtual: refused", 2, true, false, {{50, 1, kKill}, {60, 2, kKill}}, 40, {2, 1},
       ZU_Fail, {}, 0},
      {"lower new priority, virtual: starts virtual", 2, true, true, {{50, 1, kKill}, {60, 2, kKill}}, 40, {2, 1},
       ZU_MustBeVirtualized, {}, 0},
      {"higher new priority kicks the lowest", 2, true, false, {{70, 1, kVirt}, {30, 2, kVirt}}, 50, {1, 2},
       ZU_Success, {2}, 2},
      {"virtual: a continue-to-play voice within the maximum makes room", 2, true, true,
       {{60, 1, kKill}, {40, 2, kCont}}, 50, {1, 2}, ZU_Success, {}, 0},
      {"virtual: a kill-voice candidate is kicked", 2, true, true, {{60, 1, kCont}, {40, 2, kKill}}, 50, {1, 2},
       ZU_Success, {2}, 2},
      {"virtual: a set-as-virtual candidate is left to the frame", 2, true, true, {{60, 1, kCont}, {40, 2, kVirt}},
       50, {1, 2}, ZU_Success, {}, 2},
      {"virtual: continue-to-play past the maximum gives no room", 1, true, true, {{60, 1, kKill}, {40, 2, kCont}},
       50, {1, 2}, ZU_MustBeVirtualized, {}, 0},
      {"kicked voices are not counted", 2, true, false, {{50, 1, kKill}, {50, 2, kKill, true}}, 50, {1, 2},
       ZU_Success, {2}, 0},
  };
  for (const KickCase& c : cases) {
    SCOPED_TRACE(c.name);
    CZuLimiter& l = NewLimiter(c.max, c.bKillNewest, c.bVirtual);
    for (const VoiceSpec& v : c.voices) AddVoice(l, v);
    EXPECT_EQ(c.order, Order(l));
    // Starts as a non-null dummy, so the rows that expect no node also prove that Kick writes null
    // to the output and does not just leave it alone.
    CZuParameterNodeBase* pKicked = reinterpret_cast<CZuParameterNodeBase*>(1);
    EXPECT_EQ(c.result, CZuURenderer::Kick(&l, c.max, c.newPriority, nullptr, c.bKillNewest, c.bVirtual, pKicked,
                                           KickFrom_OverNodeLimit));
    EXPECT_EQ(c.kicked, Kicked());
    // Rebuilds the tag with the same formula as NewVoice; the two must be changed together.
    const CZuParameterNodeBase* pExpected =
        c.returnedNode ? reinterpret_cast<CZuParameterNodeBase*>((uintptr_t)(0x1000 + c.returnedNode * 16)) : nullptr;
    EXPECT_EQ(pExpected, pKicked);
    // Ends the row: the voices leave while their limiter still exists, and Kicked() must not see
    // them in the next row.
    m_voices.clear();
    EXPECT_EQ(0u, l.GetCurrentCount());
    m_limiters.clear();
  }
}

// The new voice's priority, 10, is below both voices at 50, so it can never win a place by
// kicking. The result therefore shows the count directly: ZU_Success means fewer than 2 voices
// were counted, ZU_Fail means both were.
TEST_F(Limiters, KickCountsOnlyTheGameObjectsVoicesAndPassesVirtualAndExemptOnes) {
  CZuLimiter& l = NewLimiter(2, true, false);
  // Made-up addresses that serve only to tell two game objects apart.
  CZuRegisteredObj* pA = reinterpret_cast<CZuRegisteredObj*>(0xA0);
  CZuRegisteredObj* pB = reinterpret_cast<CZuRegisteredObj*>(0xB0);
  AddVoice(l, {50, 1, kKill}).m_rtpcKey.pGameObj = pA;
  AddVoice(l, {50, 2, kKill}).m_rtpcKey.pGameObj = pB;
  CZuParameterNodeBase* pKicked;
  // Asked for pA, only voice 1 counts, and 1 is below the maximum of 2. The next call passes no
  // game object, so both voices count and the new one is refused.
  EXPECT_EQ(ZU_Success, CZuURenderer::Kick(&l, 2, 10, pA, true, false, pKicked, KickFrom_OverNodeLimit));
  EXPECT_EQ(ZU_Fail, CZuURenderer::Kick(&l, 2, 10, nullptr, true, false, pKicked, KickFrom_OverNodeLimit));
  m_voices[0]->Virtualize();
  EXPECT_EQ(1u, l.GetCurrentVirtualCount());
  EXPECT_EQ(ZU_Success, CZuURenderer::Kick(&l, 2, 10, nullptr, true, false, pKicked, KickFrom_OverNodeLimit));
  // Made real again first, so that the next success can come only from the exemption of the other
  // voice.
  m_voices[0]->Devirtualize();
  m_voices[1]->m_bIsExemptedFromLimiter = true;
  EXPECT_EQ(ZU_Success, CZuURenderer::Kick(&l, 2, 10, nullptr, true, false, pKicked, KickFrom_OverNodeLimit));
  // Without a limiter there is nothing to enforce, and the play goes ahead.
  EXPECT_EQ(ZU_Success, CZuURenderer::Kick(nullptr, 2, 10, nullptr, true, false, pKicked, KickFrom_OverNodeLimit));
  EXPECT_TRUE(Kicked().empty());
}

// Two voices, max 1: which of them the frame handles, by audibility and behaviour.
struct FlagsCase {
  const char* name;
  bool bVirtual;
  bool bHighAudible;
  Beh highBehavior;
  bool bLowAudible;
  Beh lowBehavior;
  bool bLowKicked;
  bool bLowMarked;
};

// The limiter has one place, and the higher voice is looked at first. If it counts, the lower
// voice is over the limit and its behaviour and the virtual flag choose between a kick, a mark and
// nothing. A silent set-as-virtual voice does not count, so the lower one then fits; a silent
// continue-to-play voice still takes the place.
TEST_F(Limiters, UpdateFlagsTable) {
  const FlagsCase cases[] = {
      {"two audible, virtual: the lower goes virtual", true, true, kVirt, true, kVirt, false, true},
      {"two audible, virtual, lower kill-voice: kicked", true, true, kVirt, true, kKill, true, false},
      {"two audible, virtual, lower continue-to-play: left", true, true, kVirt, true, kCont, false, false},
      {"two audible, no virtual: the lower is kicked", false, true, kVirt, true, kVirt, true, false},
      {"silent higher set-as-virtual does not count: nothing", true, false, kVirt, true, kVirt, false, false},
      {"silent lower after an audible higher: handled", true, true, kVirt, false, kVirt, false, true},
      {"silent higher continue-to-play counts", true, false, kCont, true, kVirt, false, true},
  };
  // Two lower-engine voices are enough for the whole table, since a row only chooses which of them
  // each voice is attached to. The audible one also has a silent connection, and is heard through
  // its second one.
  ZuTest::LowerVoice audible, silent;
  audible.Connect(true, true);
  audible.Connect(false, true);
  silent.Connect(true, true);
  for (ZuTest::LowerVoice* p : {&audible, &silent}) p->SetFirstBufferProcessed(true);
  for (const FlagsCase& c : cases) {
    SCOPED_TRACE(c.name);
    CZuLimiter& l = NewLimiter(1, true, c.bVirtual);
    CZuPBI& hi = AddVoice(l, {60, 1, c.highBehavior});
    CZuPBI& lo = AddVoice(l, {40, 2, c.lowBehavior});
    (c.bHighAudible ? audible : silent).Attach(hi);
    (c.bLowAudible ? audible : silent).Attach(lo);
    l.UpdateFlags();
    // With a maximum of 1 the voice at 60 is within the limit in each row, so it must come out
    // neither kicked nor marked.
    EXPECT_FALSE(hi.m_bWasKicked || hi.m_bIsForcedToVirtualizeForLimiting);
    EXPECT_EQ(c.bLowKicked, (bool)lo.m_bWasKicked);
    EXPECT_EQ(c.bLowMarked, (bool)lo.m_bIsForcedToVirtualizeForLimiting);
    m_voices.clear();
    m_limiters.clear();
  }
}

// Connect takes the silence of the current buffer first and of the previous buffer second. The
// steps build on one another, so their order matters: the same connection (true, false) is silent
// before the first buffer has been processed and audible afterwards.
TEST_F(Limiters, AudibilityIsReadFromTheLowerEngineVoicesConnections) {
  ZuTest::TagPBIPtr v = NewVoice(50, 1, kVirt);
  EXPECT_FALSE(v->IsAudibleInLowerEngine());  // not connected
  ZuTest::LowerVoice s;
  s.Attach(*v);
  EXPECT_FALSE(v->IsAudibleInLowerEngine());  // no connection
  s.Connect(true, false);
  EXPECT_FALSE(v->IsAudibleInLowerEngine());  // before the first buffer: silent now is silent
  s.SetFirstBufferProcessed(true);
  EXPECT_TRUE(v->IsAudibleInLowerEngine());   // silent only when silent in both buffers
  // The earlier connection has to go, because one audible connection is enough and would hide the
  // result of the silent one added next.
  s.Clear();
  s.Connect(true, true);
  EXPECT_FALSE(v->IsAudibleInLowerEngine());
  s.Connect(false, false);
  EXPECT_TRUE(v->IsAudibleInLowerEngine());  // one connection heard is enough
  // The lower voice is declared after v and so is destroyed first; the link is cut while both
  // still exist.
  ZuTest::LowerVoice::Detach(*v);
}

// Two frames in a row. In the first, hi at 60 takes the only place and lo at 40 is marked; in the
// second, hi is no longer audible and does not count, so lo fits. Its mark must disappear because
// each frame decides afresh.
TEST_F(Limiters, ProcessLimitersClearsLastFramesMarksAndRunsInTableOrder) {
  CZuLimiter& l = NewLimiter(1, true, true);
  ZuTest::AudibleLowerVoice audible;
  CZuPBI& hi = AddVoice(l, {60, 1, kVirt});
  CZuPBI& lo = AddVoice(l, {40, 2, kVirt});
  // In no limiter: marked by the global limit when it started.
  m_voices.push_back(NewVoice(50, 3, kVirt));
  CZuPBI& exempt = *m_voices.back();
  exempt.m_bIsExemptedFromLimiter = true;
  CZuURenderer::MarkForcedToVirtualize(&exempt);
  // ProcessLimiters can reach the exempt voice only through the renderer's list of voices, as no
  // limiter holds it.
  for (CZuPBI* p : {&hi, &lo, &exempt}) CZuURenderer::EnqueueContext(p);
  audible.Attach(hi);
  audible.Attach(lo);
  CZuURenderer::ProcessLimiters();
  EXPECT_TRUE(lo.m_bIsForcedToVirtualizeForLimiting);
  EXPECT_FALSE(exempt.m_bIsForcedToVirtualizeForLimiting);
  ZuTest::LowerVoice::Detach(hi);  // the higher one fell silent: both now fit
  CZuURenderer::ProcessLimiters();
  EXPECT_FALSE(lo.m_bIsForcedToVirtualizeForLimiting);
  EXPECT_FALSE(hi.m_bIsForcedToVirtualizeForLimiting);
  // The renderer's list must let go of the voices before TearDown destroys them.
  for (CZuPBI* p : {&hi, &lo, &exempt}) CZuURenderer::DequeueContext(p);
}

// Frames with nothing to recollect and no mark skip the walk over the voices: a mark set between two
// frames (a play over the global limit) must still be cleared by the next one.
TEST_F(Limiters, AMarkSetBetweenFramesIsClearedWithoutARecollection) {
  m_voices.push_back(NewVoice(50, 3, kVirt));
  CZuPBI& v = *m_voices.back();
  v.m_bIsExemptedFromLimiter = true;
  CZuURenderer::EnqueueContext(&v);
  // Two frames are run so that the limiters are settled. The assertion below then guards the
  // premise of the test: with the limiters still dirty, the full walk could clear the mark and the
  // loop would prove nothing.
  CZuURenderer::ProcessLimiters();
  CZuURenderer::ProcessLimiters();
  ASSERT_FALSE(CZuURenderer::LimitersDirty());
  // The second round shows that a mark is noticed again after an earlier one has been cleared.
  for (int frame = 0; frame < 2; ++frame) {
    CZuURenderer::MarkForcedToVirtualize(&v);
    EXPECT_TRUE(v.IsForcedToVirtualize());
    CZuURenderer::ProcessLimiters();
    EXPECT_FALSE(v.m_bIsForcedToVirtualizeForLimiting) << "frame " << frame;
  }
  CZuURenderer::DequeueContext(&v);
}

// The voices are added out of order, so the order seen is the limiter's own. Priority comes first,
// which keeps voice 9 at 70 in front throughout; only the three voices tied at 50 turn round, from
// 1, 2, 3 to 3, 2, 1 and back.
TEST_F(Limiters, SwapOrderingTurnsTheTieOrder) {
  CZuLimiter& l = NewLimiter(3, true, false);
  for (ZuUniqueID s : {2u, 3u, 1u}) AddVoice(l, {50, s, kKill});
  AddVoice(l, {70, 9, kKill});
  EXPECT_EQ((std::vector<ZuUniqueID>{9, 1, 2, 3}), Order(l));
  l.SwapOrdering();
  EXPECT_FALSE(l.m_bDoesKillNewest);
  EXPECT_EQ((std::vector<ZuUniqueID>{9, 3, 2, 1}), Order(l));
  l.SwapOrdering();
  EXPECT_EQ((std::vector<ZuUniqueID>{9, 1, 2, 3}), Order(l));
}

TEST_F(Limiters, PriorityChangesKeepVoiceAndLimitersAgreeing) {
  CZuLimiter& a = NewLimiter(4, true, false);
  CZuLimiter& b = NewLimiter(4, false, false, ZuLimiterKey(8, 2, ZuLimiterKey::LimiterType_Default));
  m_voices.push_back(NewVoice(50, 1, kKill));
  CZuPBI& v = *m_voices.back();
  // AddVoice handles a single limiter, so this voice is given both by hand; AddToLimiters then
  // enters it in each limiter its array names.
  v.m_LimiterArray.AddLast(&a);
  v.m_LimiterArray.AddLast(&b);
  v.AddToLimiters();
  CZuPBI& w = AddVoice(a, {30, 2, kKill});
  // Dropping from 50 to 20 takes the voice behind the one at 30, hence the order 2, 1.
  v.UpdatePriority(20);
  EXPECT_EQ((std::vector<ZuUniqueID>{2, 1}), Order(a));
  // A non-finite priority is ignored and the last good value, 20, stays. A NaN in a key would
  // compare false with everything and make the sorted order meaningless.
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()}) {
    v.UpdatePriority(bad);
    EXPECT_EQ(20.f, v.m_PriorityInfoCurrent.currentPriority.priority);
    a.Update(bad, &v);  // a limiter asked directly does not move it either
    // Index 1 is v, since the order is still 2, 1. The key stored in the entry is checked here,
    // next to the voice's own copy above.
    EXPECT_EQ(20.f, a.Voices()[1].key.priority);
  }
  // Finite values are clamped to the range 0 to 100: 150 becomes 100, which puts the voice in
  // front again, and -5 becomes 0.
  v.UpdatePriority(150);
  EXPECT_EQ(100.f, v.m_PriorityInfoCurrent.currentPriority.priority);
  EXPECT_EQ((std::vector<ZuUniqueID>{1, 2}), Order(a));
  v.UpdatePriority(-5);
  EXPECT_EQ(0.f, v.m_PriorityInfoCurrent.currentPriority.priority);
  // A key changed behind the limiters' back: the voice is still found and leaves them.
  w.m_PriorityInfoCurrent.currentPriority.priority = 77;
  w.ClearLimiters();
  EXPECT_EQ((std::vector<ZuUniqueID>{1}), Order(a));
  // Destroying v must take it out of both limiters, and a limiter left without voices also leaves
  // the renderer's table.
  m_voices.clear();
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_TRUE(CZuURenderer::GetLimiters().IsEmpty());
}

// Moves over many places in both directions, onto ties under both tie rules: the list stays in
// the limiter's order and holds every voice once.
TEST_F(Limiters, PriorityMovesKeepTheListSortedUnderBothTieRules) {
  for (bool bKillNewest : {true, false}) {
    CZuLimiter& l = NewLimiter(16, bKillNewest, false);
    std::vector<CZuPBI*> vs;
    // The priorities are 10 * (s % 6), so the twelve voices start as six tied pairs: voices 1 and
    // 7 at 10, voices 6 and 12 at 0.
    for (ZuUniqueID s = 1; s <= 12; ++s) vs.push_back(&AddVoice(l, {(float)(10 * (s % 6)), s, kKill}));
    const float targets[] = {100.f, 0.f, 30.f, 50.f, 30.f, 0.f, 100.f, 20.f, 40.f, 10.f};
    // 7 and 12 share no factor, so the steps visit all twelve voices in turn, five times each.
    // Step 1, for example, takes index 7, which is voice 8 at priority 20, and moves it to 0.
    for (ZuUInt32 step = 0; step < 60; ++step) {
      CZuPBI& v = *vs[(step * 7) % vs.size()];
      v.UpdatePriority(targets[step % 10]);
      const CZuLimiter::EntryArray& e = l.Voices();
      ASSERT_EQ(vs.size(), e.Length());
      for (ZuUInt32 i = 0; i < e.Length(); ++i) {
        // Each entry carries a copy of the voice's key for sorting. A copy that lagged behind the
        // voice would leave the list sorted by stale values.
        EXPECT_EQ(e[i].pPBI->GetPriorityKey().priority, e[i].key.priority) << "step " << step;
        if (i > 0) {
          // Uses the limiter's own comparison, ties included, so the same check holds for both tie
          // rules.
          EXPECT_TRUE(l.OrdersBefore(e[i - 1].key, e[i].key)) << "step " << step << " at " << i;
        }
      }
    }
    m_voices.clear();
  }
}

// The stranger has the same priority and sequence number as the member, so Remove must compare the
// voice itself and not only the key.
TEST_F(Limiters, RemoveOfAVoiceNotInTheLimiterChangesNothing) {
  CZuLimiter& l = NewLimiter(2, true, false);
  AddVoice(l, {50, 1, kKill});
  ZuTest::TagPBIPtr stranger = NewVoice(50, 1, kKill);  // same key, another voice
  l.Remove(stranger.get());
  EXPECT_EQ(1u, l.GetCurrentCount());
  EXPECT_EQ(1u, CZuURenderer::GetLimiters().Length());
}

// The keys are given as short ID, depth and type. Type outweighs depth: the bus at depth 3 comes
// after the node limiters at depth 2. At equal depth the larger ID goes first, 6 before 5. A voice
// is added to each limiter because the table holds only limiters that have one.
TEST_F(Limiters, TableOrdersNodeLimitersDeepestFirstThenBusesThenGlobal) {
  typedef ZuLimiterKey K;
  CZuLimiter& d2 = NewLimiter(1, true, false, K(5, 2, K::LimiterType_Default));
  CZuLimiter& bus3 = NewLimiter(1, true, false, K(9, 3, K::LimiterType_Bus));
  CZuLimiter& d4 = NewLimiter(1, true, false, K(3, 4, K::LimiterType_Default));
  CZuLimiter& d2hi = NewLimiter(1, true, false, K(6, 2, K::LimiterType_Default));
  CZuLimiter& d2same = NewLimiter(1, true, false, K(5, 2, K::LimiterType_Default));
  for (CZuLimiter* p : {&d2, &bus3, &d4, &d2hi, &d2same}) AddVoice(*p, {50, 1, kKill});
  m_voices.push_back(NewVoice(50, 2, kKill));
  m_voices.back()->m_LimiterArray.AddLast(&CZuURenderer::GetGlobalLimiter());
  m_voices.back()->AddToLimiters();
  const CZuURenderer::ZuSortedLimiters& t = CZuURenderer::GetLimiters();
  ASSERT_EQ(6u, t.Length());
  EXPECT_EQ(&d4, t[0]);
  EXPECT_EQ(&d2hi, t[1]);
  // These two have identical keys, so either order is right; what matters is that both are present
  // as separate entries.
  EXPECT_TRUE((t[2] == &d2 && t[3] == &d2same) || (t[2] == &d2same && t[3] == &d2));
  EXPECT_EQ(&bus3, t[4]);
  EXPECT_EQ(&CZuURenderer::GetGlobalLimiter(), t[5]);
  EXPECT_EQ(4u, K(3, 4, K::LimiterType_Default).Depth());
  EXPECT_EQ(K::LimiterType_Bus, K(9, 3, K::LimiterType_Bus).Type());
  EXPECT_EQ(9u, K(9, 3, K::LimiterType_Bus).ShortID());
}

TEST_F(Limiters, GlobalLimitKeepsAnEqualOldVoiceAndKicksALowerKillVoice) {
  CZuLimiter& g = CZuURenderer::GetGlobalLimiter();
  // The global limiter lives on after the test, so its maximum is kept here and put back at the
  // end.
  const ZuUInt16 uSaved = g.GetMaxInstances();
  // Zero is refused and leaves the maximum as it was.
  EXPECT_EQ(ZU_InvalidParameter, CZuURenderer::SetMaxNumVoicesLimit(0));
  EXPECT_EQ(uSaved, g.GetMaxInstances());
  ASSERT_EQ(ZU_Success, CZuURenderer::SetMaxNumVoicesLimit(1));
  EXPECT_EQ(ZU_Success, CZuURenderer::ValidateMaximumNumberVoiceLimit(50));  // empty
  // The limit is 1 and the old voice takes the place. A new play at 50 ties and must start
  // virtual, leaving the old voice alone; one at 60 outranks it and kicks it, with the global
  // limit recorded as the reason.
  CZuPBI& old = AddVoice(g, {50, 1, kKill});
  CZuURenderer::EnqueueContext(&old);
  EXPECT_EQ(ZU_MustBeVirtualized, CZuURenderer::ValidateMaximumNumberVoiceLimit(50));
  EXPECT_FALSE(old.m_bWasKicked);
  ZuTestSeamCalls::Reset();
  EXPECT_EQ(ZU_Success, CZuURenderer::ValidateMaximumNumberVoiceLimit(60));
  EXPECT_TRUE(old.m_bWasKicked);
  EXPECT_EQ((ZuUInt32)KickFrom_OverGlobalLimit, (ZuUInt32)old.m_eWasKickedForMemory);
  EXPECT_TRUE(old.m_bWasStopped) << "a voice that never started stops at once";
  CZuURenderer::DequeueContext(&old);
  m_voices.clear();

  // A set-as-virtual old voice is left alone at the play and goes virtual at the next frame.
  ZuTest::AudibleLowerVoice audible;
  CZuPBI& old2 = AddVoice(g, {50, 1, kVirt});
  CZuURenderer::EnqueueContext(&old2);
  // The play is allowed although the old voice keeps its place, so for a moment two voices stand
  // against a limit of 1. The next ProcessLimiters settles it by marking the voice at 50.
  EXPECT_EQ(ZU_Success, CZuURenderer::ValidateMaximumNumberVoiceLimit(60));
  EXPECT_FALSE(old2.m_bWasKicked || old2.m_bIsForcedToVirtualizeForLimiting);
  CZuPBI& fresh = AddVoice(g, {60, 2, kVirt});
  // Both have to be audible: a silent set-as-virtual voice is not counted, and if fresh were
  // silent, old2 would fit and get no mark.
  audible.Attach(old2);
  audible.Attach(fresh);
  CZuURenderer::ProcessLimiters();
  EXPECT_TRUE(old2.m_bIsForcedToVirtualizeForLimiting);
  EXPECT_FALSE(fresh.m_bIsForcedToVirtualizeForLimiting);
  CZuURenderer::DequeueContext(&old2);
  m_voices.clear();
  ASSERT_EQ(ZU_Success, CZuURenderer::SetMaxNumVoicesLimit(uSaved));
}

// The quick check counts the renderer's voices less its virtual ones, not the global limiter's
// members: a voice that plays directly (in no limiter) takes a place, a virtual one does not, and a
// member that is no longer listed frees its place.
TEST_F(Limiters, GlobalLimitCountsTheListedVoicesLessTheVirtualOnes) {
  CZuLimiter& g = CZuURenderer::GetGlobalLimiter();
  const ZuUInt16 uSaved = g.GetMaxInstances();
  ASSERT_EQ(ZU_Success, CZuURenderer::SetMaxNumVoicesLimit(1));
  // The virtual count is shared by the whole renderer, so the test checks the change and not an
  // absolute value.
  const ZuUInt32 uVirtualBefore = CZuURenderer::m_uNumVirtualizedSounds.load();

  // Not listed (going away): its place is free, and it is not kicked for the new voice.
  CZuPBI& leaving = AddVoice(g, {40, 1, kKill});
  EXPECT_EQ(ZU_Success, CZuURenderer::ValidateMaximumNumberVoiceLimit(60));
  EXPECT_FALSE(leaving.m_bWasKicked);

  // Listed, in no limiter, playing directly: the limit is reached.
  m_voices.push_back(NewVoice(50, 2, kKill));
  CZuPBI& direct = *m_voices.back();
  CZuURenderer::EnqueueContext(&direct);
  // Now two voices are listed against a limit of 1, so the global limiter is consulted. The voice
  // at 40 is its only member and lies below the new priority of 60, so it is kicked.
  CZuURenderer::EnqueueContext(&leaving);
  EXPECT_EQ(ZU_Success, CZuURenderer::ValidateMaximumNumberVoiceLimit(60));
  EXPECT_TRUE(leaving.m_bWasKicked) << "over the limit: the lower limited voice made room";

  // A virtual listed voice leaves its place.
  CZuURenderer::DequeueContext(&leaving);
  // One listed voice less one virtual voice leaves 0, which is under the limit, so the voice at 40
  // is not even considered.
  direct.Virtualize();
  EXPECT_EQ(uVirtualBefore + 1, CZuURenderer::m_uNumVirtualizedSounds.load());
  CZuPBI& other = AddVoice(g, {40, 3, kKill});
  EXPECT_EQ(ZU_Success, CZuURenderer::ValidateMaximumNumberVoiceLimit(60));
  EXPECT_FALSE(other.m_bWasKicked);
  // Undone before the voice goes away, so that the shared count returns to its earlier value.
  direct.Devirtualize();

  CZuURenderer::DequeueContext(&direct);
  m_voices.clear();
  ASSERT_EQ(ZU_Success, CZuURenderer::SetMaxNumVoicesLimit(uSaved));
}

TEST_F(Limiters, AddThatCannotGrowFailsAndLeavesNothing) {
  CZuLimiter& l = NewLimiter(2, true, false);
  // Created before the failure is armed, so the allocation that fails is the limiter's and not the
  // voice's.
  ZuTest::TagPBIPtr v = NewVoice(50, 1, kKill);
  ZuTest::MemHooks::FailAt(1);
  EXPECT_EQ(ZU_Fail, l.Add(v.get()));
  ZuTest::MemHooks::FailAt(0);
  EXPECT_EQ(0u, l.GetCurrentCount());
  EXPECT_TRUE(CZuURenderer::GetLimiters().IsEmpty());
}

// The list keeps room at both ends: entries come in and leave at the front, the back and in the
// middle, across its growth, and the order stays the limiter's (ties by age, oldest first here).
TEST_F(Limiters, EntriesAddedAndRemovedAnywhereKeepTheOrder) {
  const ZuUInt32 n = 40;
  std::vector<ZuUniqueID> ascending, descending, alternating, scattered;
  for (ZuUniqueID s = 1; s <= n; ++s) {
    // Each sequence holds every number from 1 to 40 once. Alternating runs 1, 40, 2, 39 and so on;
    // scattered begins 18, 35, 12.
    ascending.push_back(s);
    descending.push_back(n + 1 - s);
    alternating.push_back(s % 2 ? (s + 1) / 2 : n + 1 - s / 2);  // front, back, front, ...
    scattered.push_back(1 + (s * 17) % n);                       // 17 and 40 are coprime
  }
  const struct {
    const char* name;
    const std::vector<ZuUniqueID>& adds;
    const std::vector<ZuUniqueID>& removes;
  } cases[] = {
      {"appended, oldest leaving first", ascending, ascending},
      {"prepended, newest leaving first", descending, descending},
      {"at both ends, leaving from the back", alternating, descending},
      {"in the middle, leaving from the middle", scattered, alternating},
      {"at both ends, leaving scattered", alternating, scattered},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The maximum is 0, yet Add accepts all 40 voices: the maximum is a matter for the kick and
    // frame decisions and not for membership.
    CZuLimiter& l = NewLimiter(0, true, false);
    std::vector<CZuPBI*> bySeq(n + 1);
    std::vector<ZuUniqueID> model;
    for (ZuUniqueID s : c.adds) {
      bySeq[s] = &AddVoice(l, {50, s, kKill});
      // All voices share priority 50 and the oldest goes first, so the expected list is simply the
      // numbers in rising order.
      model.insert(std::upper_bound(model.begin(), model.end(), s), s);
      ASSERT_EQ(model, Order(l)) << "after adding " << s;
    }
    for (ZuUniqueID s : c.removes) {
      // Removes only the limiter's side; the voice still names the limiter. When the voices are
      // destroyed below they leave it a second time, which relies on Remove ignoring a voice it
      // does not hold, and on the limiter still being alive.
      l.Remove(bySeq[s]);
      model.erase(std::find(model.begin(), model.end(), s));
      ASSERT_EQ(model, Order(l)) << "after removing " << s;
    }
    EXPECT_TRUE(l.IsEmpty());
    m_voices.clear();
  }
}

// A window of voices sliding through the list, entering at one end while the oldest leave at the
// other (a steady stream of plays): the room moved back to the entering end keeps the order and,
// once the list has grown for the window, it never allocates again.
TEST_F(Limiters, AWindowSlidingThroughTheListKeepsTheOrderWithoutGrowing) {
  const ZuUInt32 kWindow = 24, kVoices = 400;
  for (const bool bKillNewest : {true, false}) {
    SCOPED_TRACE(bKillNewest ? "entering at the back" : "entering at the front");
    CZuLimiter& l = NewLimiter(0, bKillNewest, false);
    std::vector<CZuPBI*> bySeq(kVoices + 1);
    std::deque<ZuUniqueID> model;  // newest at the back
    long lateAllocations = 0;
    for (ZuUniqueID s = 1; s <= kVoices; ++s) {
      m_voices.push_back(NewVoice(50, s, kKill));
      bySeq[s] = m_voices.back().get();
      // Done by hand and not through AddVoice, so that any memory the voice's own array takes is
      // spent before the allocation count is read.
      ASSERT_NE(nullptr, bySeq[s]->m_LimiterArray.AddLast(&l));
      const long before = ZuTest::MemHooks::AllocationCount();
      ASSERT_EQ(ZU_Success, l.Add(bySeq[s]));
      model.push_back(s);
      // The 25th voice pushes out the oldest, so the list briefly holds one more than the window
      // and then returns to 24.
      if (model.size() > kWindow) {
        l.Remove(bySeq[model.front()]);
        model.pop_front();
      }
      // Counting starts at voice 97, after the window has moved on several times its own length;
      // growth before that is allowed.
      if (s > 4 * kWindow) lateAllocations += ZuTest::MemHooks::AllocationCount() - before;
      std::vector<ZuUniqueID> expected(model.begin(), model.end());
      // With kill oldest the newest tied voice stands at the front, so the expected list is the
      // model turned round.
      if (!bKillNewest) std::reverse(expected.begin(), expected.end());
      ASSERT_EQ(expected, Order(l)) << "after adding " << s;
    }
    EXPECT_EQ(0, lateAllocations);
    while (!model.empty()) {
      l.Remove(bySeq[model.back()]);
      model.pop_back();
    }
    EXPECT_TRUE(l.IsEmpty());
    m_voices.clear();
  }
}

// Voices come in at scattered places while no allocation may succeed: each that finds no room
// is refused and the entries stay, then it is let in once memory is back.
TEST_F(Limiters, AListThatCannotGrowRefusesTheVoiceAndKeepsItsEntries) {
  CZuLimiter& l = NewLimiter(0, true, false);
  std::vector<ZuUniqueID> model;
  int refused = 0;
  for (ZuUniqueID s = 1; s <= 64; ++s) {
    const ZuUniqueID seq = 1 + (s * 37) % 64;  // every value once: 37 and 64 are coprime
    m_voices.push_back(NewVoice(50, seq, kKill));
    CZuPBI& v = *m_voices.back();
    // The failure covers only this Add. Voices that find room need no memory and succeed even now,
    // so the number refused is the number of times the list had to grow.
    ZuTest::MemHooks::FailAt(1);
    const ZURESULT e = l.Add(&v);
    ZuTest::MemHooks::FailAt(0);
    if (e != ZU_Success) {
      ++refused;
      EXPECT_EQ(ZU_Fail, e);
      EXPECT_EQ(model, Order(l)) << seq;
      EXPECT_EQ(model.size(), l.GetCurrentCount());
      // The same voice is let in at the second try, which shows that the refused Add left no
      // half-made state behind.
      ASSERT_EQ(ZU_Success, l.Add(&v));
    }
    // Linked only after the limiter has taken the voice and allocations work again, since this
    // array may need memory too.
    ASSERT_NE(nullptr, v.m_LimiterArray.AddLast(&l));
    model.insert(std::upper_bound(model.begin(), model.end(), seq), seq);
    ASSERT_EQ(model, Order(l)) << seq;
  }
  EXPECT_GE(refused, 3) << "the list grew at 0, 8 and 16 entries at least";
}

// The fraction is cut off and the result held within 0 to 65535: 3.7 gives 3, 0.5 gives 0, 70000
// gives 65535, and NaN gives 0. A plain cast would be undefined behaviour in C++ for NaN and for
// values that do not fit the integer type.
TEST(LimiterMaximum, FromFloat) {
  const struct {
    float in;
    ZuUInt16 out;
  } cases[] = {{3.7f, 3},      {0.5f, 0},       {-1.f, 0},      {std::nanf(""), 0}, {65535.f, 65535},
               {65535.9f, 65535}, {70000.f, 65535}, {std::numeric_limits<float>::infinity(), 65535},
               {-std::numeric_limits<float>::infinity(), 0}, {1.f, 1}};
  for (const auto& c : cases) EXPECT_EQ(c.out, ZuMaxInstancesFromFloat(c.in)) << c.in;
}

}  // namespace
