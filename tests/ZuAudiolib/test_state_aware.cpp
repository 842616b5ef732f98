// State-aware objects: the bank's state chunk, evaluation, state changes through transitions and
// what the owner hears.
#include <gtest/gtest.h>

#include <string.h>

#include <array>
#include <memory>
#include <ostream>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuTransitionManager.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuStateAware.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestStateChunk.h"
#include "support/ZuTestStateOwner.h"

using ZuTest::MemHooks;

namespace {

// One recorded call of PushStateParamUpdate, with its arguments in their order.
struct Push {
  ZuStatePropertyId prop;
  ZuUInt8 accum;
  ZuStateGroupID group;
  ZuReal32 fOld, fNew;
  bool bDone;
};

// A state-aware object that counts what it is told and keeps the pushed values in order. Its
// property list and chunks count as absent until EnsureStateData has set bData, as for an object
// that uses no states.
struct Owner final : public CZuStateAware {
  // Done here and not left to the base class: props and chunks are members of Owner and are
  // destroyed before the base destructor runs.
  ~Owner() override { TermStateAware(); }
  bool StateTransitionAdded() override {
    // Counted before the answer, so a refused transition shows up in added as well.
    ++added;
    return !bRefuse;
  }
  void StateTransitionRemoved() override { ++removed; }
  void UpdateStateParamTargets() override { ++updated; }
  void PushStateParamUpdate(ZuStatePropertyId in_prop, ZuUInt8 in_accum, ZuStateGroupID in_group, ZuReal32 in_fOld,
                            ZuReal32 in_fNew, bool in_bDone) override {
    pushes.push_back({in_prop, in_accum, in_group, in_fOld, in_fNew, in_bDone});
  }
  void NotifyStateParamTargets() override { ++notified; }
  StatePropertyArray* GetStateProperties() override { return bData ? &props : nullptr; }
  StateGroupChunkList* GetStateChunks() override { return bData ? &chunks : nullptr; }
  bool EnsureStateData() override { return bData = true; }
  bool HaveStateData() const override { return bData; }

  // Tests give a default that differs from the value they expect, so a missing chunk or value
  // cannot pass for the right one.
  ZuReal32 Value(ZuStateGroupID in_group, ZuStatePropertyId in_prop, ZuReal32 in_fDefault) {
    ZuStateGroupChunk* p = GetGroupChunk(in_group);
    return p ? p->GroupValue(in_prop, in_fDefault) : in_fDefault;
  }

  StatePropertyArray props;
  StateGroupChunkList chunks;
  bool bData = false;
  bool bRefuse = false;
  int added = 0, removed = 0, updated = 0, notified = 0;
  std::vector<Push> pushes;
};

using ZuTest::ByteWriter;
using ZuTest::StateChunk;

// The bank lists groups in decreasing order, so 7 comes before 3 there, while the loaded list is
// in increasing order. The property IDs likewise rise from kVolume to kMul, the order in which
// changes are told.
constexpr ZuStateGroupID kGroup = 7, kOther = 3;
constexpr ZuStateID kA = 100, kB = 200, kC = 300;
constexpr ZuStatePropertyId kVolume = 0, kLpf = 2, kBool = 9, kMul = 12;

// Puts a state manager and a transition manager behind the engine's globals and holds one owner.
// Read fills the owner from chunk bytes, SetStateInternal changes a group's state, and Frames runs
// the transitions that this started.
class StateAware : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    m_live = MemHooks::LiveCount();
    ASSERT_EQ(ZU_Success, m_states.Init());
    g_pStateMgr = &m_states;
    g_pTransitionManager = &m_transitions;
    m_savedTick = ZuAudioLibSettings::g_msPerBufferTick;
    // A tick of 10 ms makes the 500 ms used in the tests 50 ticks.
    ZuAudioLibSettings::g_msPerBufferTick = 10;
  }
  void TearDown() override {
    // The owner goes first, because its end takes its chunks out of the groups and so still needs
    // the managers.
    m_owner.reset();
    m_transitions.Term();
    g_pTransitionManager = nullptr;
    g_pStateMgr = nullptr;
    m_states.Term();
    ZuAudioLibSettings::g_msPerBufferTick = m_savedTick;
    EXPECT_EQ(m_live, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }

  // Volume (additive, dB), LPF (additive), a Boolean and a multiplying property; group 7 gives
  // Volume -12 in B, LPF 40 in A; the other group gives the multiplying property 0.5 in its state 1.
  static std::vector<ZuUInt8> StandardChunk() {
    return StateChunk({{kVolume, ZuRtpcAccum_Additive, 1},
                       {kLpf, ZuRtpcAccum_Additive, 0},
                       {kBool, ZuRtpcAccum_Boolean, 0},
                       {kMul, ZuRtpcAccum_Multiply, 0}},
                      {{kGroup, SyncTypeNextBar, {{kA, {{kLpf, 40.f}}}, {kB, {{kVolume, -12.f}, {kBool, 1.f}}},
                                                  {kC, {{kVolume, -6.f}, {kMul, 0.25f}}}}},
                       {kOther, SyncTypeImmediate, {{1, {{kMul, 0.5f}}}}}});
  }
  ZURESULT Read(const std::vector<ZuUInt8>& in_bytes) {
    // The new owner stays in m_owner even when reading fails, so a test can look at what the
    // failed read left behind.
    m_owner.reset(new Owner);
    ZuReadCursor cur(in_bytes.data(), (ZuUInt32)in_bytes.size());
    return m_owner->ReadStateChunk(cur);
  }
  void Frames(ZuUInt32 in_uFrom, ZuUInt32 in_uTo) {
    // Both ends are included, so a following call starts one later: 1 to 25, then 26.
    for (ZuUInt32 t = in_uFrom; t <= in_uTo; ++t) m_transitions.ProcessTransitionsList(t);
  }
  ZuUInt32 Members(ZuStateGroupID in_group) const {
    // An unknown group counts as having no members, so a count of 0 does not show that the group
    // exists.
    const ZuStateGroupInfo* p = m_states.GetGroup(in_group);
    ZuUInt32 n = 0;
    for (IZuStateMgrAware* m = p ? p->members : nullptr; m; m = m->m_pNextMgrAware) ++n;
    return n;
  }

  CZuStateMgr m_states;
  CZuTransitionManager m_transitions;
  std::unique_ptr<Owner> m_owner;
  ZuTimeMs m_savedTick = 0;
  long m_live = 0;
};

}  // namespace

TEST_F(StateAware, TheBankChunkLoadsGroupsInDecreasingOrder) {
  ASSERT_EQ(ZU_Success, m_states.AddStateGroup(kGroup));
  // The group is put into B before the owner exists, so the -12 found after reading must come from
  // the chunk taking over the group's current state.
  m_states.SetStateInternal(kGroup, kB, true, true);
  ASSERT_EQ(ZU_Success, Read(StandardChunk()));
  Owner& o = *m_owner;
  ASSERT_NE(nullptr, o.chunks.pFirst);
  EXPECT_EQ(kOther, o.chunks.pFirst->m_ulStateGroup) << "kept in increasing order";
  EXPECT_EQ(kGroup, o.chunks.pFirst->m_pNextStateAware->m_ulStateGroup);
  EXPECT_EQ(1u, Members(kGroup));
  EXPECT_EQ(1u, Members(kOther)) << "an unknown group is made";
  EXPECT_EQ(0x2CA33BDBu, o.GetGroupChunk(kOther)->m_ulActualState);
  EXPECT_EQ(kB, o.GetGroupChunk(kGroup)->m_ulActualState) << "chunks start at the group's current state";
  EXPECT_EQ(-12.f, o.Value(kGroup, kVolume, 0.f)) << "evaluated after reading";
  EXPECT_EQ(1.f, o.Value(kGroup, kBool, 0.f));
  EXPECT_EQ(nullptr, o.GetGroupChunk(kOther)->GetGroupValue(kMul)) << "no value made for a default";
  EXPECT_TRUE(o.HasState(kVolume));
  EXPECT_FALSE(o.HasState(5));
  EXPECT_EQ(1, o.notified);
  EXPECT_TRUE(o.pushes.empty()) << "reading tells nothing per value";
  // Sync types for music.
  CZuStateSyncArray sync;
  EXPECT_FALSE(o.CheckSyncTypes(kGroup, &sync));
  ASSERT_EQ(1u, sync.Length());
  EXPECT_EQ(SyncTypeNextBar, sync[0]);
  EXPECT_FALSE(o.CheckSyncTypes(kGroup, &sync));
  EXPECT_EQ(1u, sync.Length()) << "held once";
  // A group that switches at once makes waiting pointless: the answer is true, and the sync type
  // gathered before is replaced by SyncTypeImmediate alone. A group the owner does not have, such
  // as 99, gives false.
  EXPECT_TRUE(o.CheckSyncTypes(kOther, &sync));
  ASSERT_EQ(1u, sync.Length());
  EXPECT_EQ(SyncTypeImmediate, sync[0]);
  EXPECT_FALSE(o.CheckSyncTypes(99, &sync));
  sync.Term();
  // A state without values gives a multiplying property 1, the others 0.
  m_states.SetStateInternal(kOther, 1, false, false);
  ASSERT_EQ(1u, o.pushes.size());
  EXPECT_EQ(0.5f, o.pushes[0].fNew);
  // The chunk lists no state 2 for this group, so the multiplying property goes from 0.5 back to
  // its neutral 1.
  m_states.SetStateInternal(kOther, 2, false, false);
  ASSERT_EQ(2u, o.pushes.size());
  EXPECT_EQ(0.5f, o.pushes[1].fOld);
  EXPECT_EQ(1.f, o.pushes[1].fNew);
  m_states.SetStateInternal(kGroup, 5, false, false);
  EXPECT_EQ(0.f, o.Value(kGroup, kVolume, 1.f));
  EXPECT_EQ(0.f, o.Value(kGroup, kBool, 1.f));
  m_owner.reset();
  EXPECT_EQ(0u, Members(kGroup)) << "the owner's end takes its chunks out of their groups";
}

// A chunk that is refused must leave nothing behind, even when its first group was fine and the
// fault is in the second. By then the first group's chunk may already be a member of its group,
// hence the member counts for both groups.
TEST_F(StateAware, MalformedChunksFailWholeAndLeaveNoMember) {
  struct Case {
    const char* what;
    std::vector<ZuUInt8> bytes;
    ZURESULT expected;
  };
  const std::vector<ZuTest::StatePropertySpec> props = {{kVolume, ZuRtpcAccum_Additive, 1},
                                                        {kLpf, ZuRtpcAccum_Additive, 0}};
  // Props, then what follows the group count, written raw.
  auto raw = [&](ZuUInt32 in_uGroups, ByteWriter in_rest) {
    ByteWriter w;
    w.Raw(StateChunk(props, {}));
    // StateChunk ends a list without groups with a count of 0, which is one byte. It is removed so
    // that the case can write a count and group bytes of its own.
    w.Data().pop_back();
    w.VarU32(in_uGroups).Raw(in_rest.Data());
    return w.Data();
  };
  // Counts are checked against the bytes that remain. The bundle case claims 50 values, which need
  // 50 * 6 = 300 bytes, and has 6; the group case claims 1000 groups and has the bytes of one. In
  // the varint cases the high bit announces a further byte, so 0x81 alone is cut short. The
  // unsorted bundle is the case that gives ZU_InvalidParameter.
  const std::vector<Case> cases = {
      {"groups in increasing order", StateChunk(props, {{kOther, 0, {}}, {kGroup, 0, {}}}), ZU_BankReadError},
      {"a repeated group", StateChunk(props, {{kGroup, 0, {}}, {kGroup, 0, {}}}), ZU_BankReadError},
      {"a repeated state", StateChunk(props, {{kGroup, 0, {{kA, {}}, {kA, {}}}}}), ZU_BankReadError},
      {"states out of order", StateChunk(props, {{kGroup, 0, {{kB, {}}, {kA, {}}}}}), ZU_BankReadError},
      {"an unsorted bundle in the second group",
       StateChunk(props, {{kGroup, 0, {{kA, {{kVolume, 1.f}}}}}, {kOther, 0, {{kA, {{kLpf, 1.f}, {kVolume, 2.f}}}}}}),
       ZU_InvalidParameter},
      {"an unsorted property list", StateChunk({{kLpf, ZuRtpcAccum_Additive, 0}, {kVolume, ZuRtpcAccum_Additive, 1}}, {}),
       ZU_BankReadError},
      {"a repeated property", StateChunk({{kVolume, ZuRtpcAccum_Additive, 0}, {kVolume, ZuRtpcAccum_Additive, 1}}, {}),
       ZU_BankReadError},
      {"a property ID above 16 bits", StateChunk({{0x10000, ZuRtpcAccum_Additive, 0}}, {}), ZU_BankReadError},
      {"a varint that does not end", ByteWriter().U8(1).U8(0x80).U8(0x80).U8(0x80).U8(0x80).U8(0x80).U8(0x80).Data(),
       ZU_BankReadError},
      {"a truncated varint", ByteWriter().U8(0x81).Data(), ZU_BankReadError},
      {"a bundle count that does not fit", raw(1, ByteWriter().U32(kGroup).U8(0).U8(1).U32(kA).U16(50).U16(1).F32(1.f)),
       ZU_BankReadError},
      {"a group count that does not fit", raw(1000, ByteWriter().U32(kGroup).U8(0).U8(0)), ZU_BankReadError},
      {"a state count that does not fit", raw(1, ByteWriter().U32(kGroup).U8(0).U8(9).U32(kA).U16(0)), ZU_BankReadError},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, Read(c.bytes)) << c.what;
    // Looked at while the failed owner is still alive, as its destruction would take leftover
    // members out and hide them.
    EXPECT_EQ(nullptr, m_owner->chunks.pFirst) << c.what;
    EXPECT_EQ(0u, Members(kGroup)) << c.what;
    EXPECT_EQ(0u, Members(kOther)) << c.what;
    m_owner.reset();
  }
}

TEST_F(StateAware, AllocationFailuresLeaveNoMemberPointingAtAFreedChunk) {
  // Both groups are made before the sweep, so they outlive the failed reads and a member left
  // behind would stay linked in them.
  ASSERT_EQ(ZU_Success, m_states.AddStateGroup(kGroup));
  ASSERT_EQ(ZU_Success, m_states.AddStateGroup(kOther));
  const std::vector<ZuUInt8> bytes = StandardChunk();
  // The read is repeated with a different allocation failing, until a run succeeds and returns
  // true, with 100 as the limit. Success and ZU_InsufficientMemory are the accepted results.
  const long runs = ZuTest::SweepAllocationFailures([&]() {
    const ZURESULT r = Read(bytes);
    EXPECT_TRUE(r == ZU_Success || r == ZU_InsufficientMemory) << r;
    if (r != ZU_Success) {
      EXPECT_EQ(0u, Members(kGroup));
      EXPECT_EQ(0u, Members(kOther));
    }
    m_owner.reset();
    // A member left behind would be told here, through freed memory.
    m_states.SetStateInternal(kGroup, r == ZU_Success ? kA : kB, true, true);
    return r == ZU_Success;
  }, 100);
  // Makes sure that the sweep went through several failures and did not succeed straight away.
  EXPECT_GT(runs, 5);
}

// Follows one 500 ms change from start to end: the additive Volume gets a transition, the Boolean
// jumps, a second change half way bends the running transition, and at the end no value still
// refers to one.
TEST_F(StateAware, AChangeStartsOneStateTransition) {
  ASSERT_EQ(ZU_Success, m_states.AddStateGroup(kGroup));
  ASSERT_EQ(ZU_Success, m_states.SetdefaultTransitionTime(kGroup, 500));
  ASSERT_EQ(ZU_Success, Read(StandardChunk()));
  Owner& o = *m_owner;
  m_states.SetStateInternal(kGroup, kB, false, false);
  // B lists Volume and the Boolean. LPF is not in B and already stands at its default, so it needs
  // no transition.
  ASSERT_EQ(1u, m_transitions.m_ActiveTransitionsList_State.Length()) << "Volume moves; the Boolean jumps";
  const CZuTransition* t = m_transitions.m_ActiveTransitionsList_State[0];
  // The target holds the property ID in the low bits, the accumulation type from bit 16 and, at
  // bit 24, the flag that Volume has set in its property spec.
  EXPECT_EQ((ZuIntPtr)(kVolume | ZuRtpcAccum_Additive << 16 | 1 << 24), t->m_eTarget);
  EXPECT_EQ(ZuDelta_State, t->m_eChangeReason);
  EXPECT_EQ(50u, t->m_uDurationInBufferTick);
  EXPECT_EQ(1, o.added);
  ASSERT_EQ(1u, o.pushes.size());
  EXPECT_EQ(kBool, o.pushes[0].prop) << "a Boolean property changes at once";
  EXPECT_EQ(1.f, o.pushes[0].fNew);
  EXPECT_EQ(ZuRtpcAccum_Boolean, o.pushes[0].accum);
  EXPECT_EQ(1.f, o.Value(kGroup, kBool, 0.f));
  o.pushes.clear();
  Frames(1, 25);
  // One push for a tick, as a single transition is running.
  ASSERT_EQ(25u, o.pushes.size());
  const ZuReal32 mid = o.Value(kGroup, kVolume, 0.f);
  // After 25 of 50 ticks the value lies somewhere between 0 and -12. The wide bounds keep the test
  // independent of the curve's shape.
  EXPECT_LT(mid, -0.5f);
  EXPECT_GT(mid, -11.5f);
  EXPECT_EQ(kGroup, o.pushes.back().group);
  EXPECT_EQ(ZuRtpcAccum_Additive, o.pushes.back().accum);
  EXPECT_FALSE(o.pushes.back().bDone);
  // Mid-way to C: Volume is retargeted from where it is; the multiplying property starts its own.
  m_states.SetStateInternal(kGroup, kC, false, false);
  EXPECT_EQ(2u, m_transitions.m_ActiveTransitionsList_State.Length());
  // The retargeted Volume keeps its transition and is not announced again, so the count rises by
  // the multiplying property's alone.
  EXPECT_EQ(2, o.added);
  o.pushes.clear();
  Frames(26, 26);
  ASSERT_EQ(2u, o.pushes.size());
  EXPECT_EQ(kVolume, o.pushes[0].prop);
  EXPECT_NEAR(mid, o.pushes[0].fOld, 1e-5f) << "continues from where it was";
  EXPECT_LT(o.pushes[0].fNew, mid) << "towards -6 from above -6";
  // The second change came after tick 25 and takes 50 ticks, so it is over by tick 76; running to
  // 120 leaves room.
  Frames(27, 120);
  EXPECT_EQ(-6.f, o.Value(kGroup, kVolume, 0.f));
  EXPECT_TRUE(o.pushes.back().bDone);
  EXPECT_EQ(o.added, o.removed) << "every transition's end is told";
  EXPECT_EQ(nullptr, o.GetGroupChunk(kGroup)->GetGroupValue(kVolume)->pTransition);
}

TEST_F(StateAware, WithoutUseStateValuesMoveUntold) {
  ASSERT_EQ(ZU_Success, m_states.AddStateGroup(kGroup));
  ASSERT_EQ(ZU_Success, Read(StandardChunk()));
  Owner& o = *m_owner;
  // Turning the use of states off is itself announced, which makes the second notification after
  // the one from reading.
  o.UseState(false);
  EXPECT_EQ(2, o.notified);
  m_states.SetStateInternal(kGroup, kB, false, false);
  // The values follow the group even while the owner is not told, so nothing has to be caught up
  // when UseState(true) asks it to read everything again.
  EXPECT_EQ(-12.f, o.Value(kGroup, kVolume, 0.f)) << "no transition time: at once";
  EXPECT_TRUE(o.pushes.empty());
  o.UseState(true);
  EXPECT_EQ(3, o.notified) << "told to re-read everything";
  m_states.SetStateInternal(kGroup, kB, false, false);
  EXPECT_TRUE(o.pushes.empty()) << "the same state changes nothing";
  m_states.SetStateInternal(kGroup, kA, false, false);
  ASSERT_EQ(3u, o.pushes.size()) << "volume back to 0, LPF to 40, Boolean back to 0";
  EXPECT_EQ(kVolume, o.pushes[0].prop);
  EXPECT_EQ(-12.f, o.pushes[0].fOld);
  EXPECT_EQ(0.f, o.pushes[0].fNew);
  EXPECT_EQ(kLpf, o.pushes[1].prop);
  EXPECT_EQ(40.f, o.pushes[1].fNew);
}

// What an owner hears, in one sequence: each told value and each transition start.
struct Heard {
  char what;  // 'v' value, 't' transition added
  ZuStatePropertyId prop;
  ZuReal32 fOld, fNew;
  // Exact comparison is fine here: the values at the ends of a change come straight from the chunk
  // or are defaults, without interpolation.
  bool operator==(const Heard& o) const { return what == o.what && prop == o.prop && fOld == o.fOld && fNew == o.fNew; }
};
std::ostream& operator<<(std::ostream& os, const Heard& h) {
  return os << h.what << " " << h.prop << " " << h.fOld << "->" << h.fNew;
}

// Writes values and transition starts into one list, so that their order relative to each other
// can be checked. A push of several values is unpacked into single entries, and batches tells how
// many such pushes there were.
struct SequenceOwner final : public ZuTest::StateStorageOwner {
  bool StateTransitionAdded() override {
    // The call does not say which property is meant, so a transition start has no property or
    // values; its place in the list is what counts.
    heard.push_back({'t', 0, 0.f, 0.f});
    return true;
  }
  void PushStateParamUpdate(ZuStatePropertyId in_prop, ZuUInt8, ZuStateGroupID, ZuReal32 in_fOld, ZuReal32 in_fNew,
                            bool) override {
    heard.push_back({'v', in_prop, in_fOld, in_fNew});
  }
  void PushStateParamUpdates(ZuStateGroupID in_group, const ZuStateMovedValue* in_pValues, ZuUInt32 in_uCount) override {
    ++batches;
    EXPECT_EQ(kGroup, in_group);
    for (ZuUInt32 i = 0; i < in_uCount; ++i)
      heard.push_back({'v', in_pValues[i].propertyID, in_pValues[i].fOld, in_pValues[i].fNew});
  }
  std::vector<Heard> heard;
  int batches = 0;
};

// Owners hear moved values in increasing property ID: a value that moves at once before a later
// property's transition starts and after an earlier one's. An object's values that all move at once
// come in one push.
TEST_F(StateAware, OwnersHearValuesInPropertyOrder) {
  constexpr ZuStatePropertyId kSwitch = 1, kGain = 5, kPitch = 8;
  constexpr ZuStateID kD = 400;
  const std::vector<ZuUInt8> chunk =
      StateChunk({{kSwitch, ZuRtpcAccum_Boolean, 0}, {kGain, ZuRtpcAccum_Additive, 1}, {kPitch, ZuRtpcAccum_Additive, 0}},
                 {{kGroup, SyncTypeImmediate,
                   {{kA, {{kSwitch, 1.f}, {kGain, -6.f}, {kPitch, 100.f}}},
                    {kB, {{kSwitch, 0.f}, {kGain, -12.f}, {kPitch, 100.f}}},
                    {kC, {{kGain, -3.f}}},
                    // As many values as properties, the last not one of them.
                    {kD, {{kSwitch, 0.f}, {kGain, -1.f}, {kPitch + 1, 7.f}}}}}});
  struct Case {
    const char* name;
    ZuTimeMs time;
    ZuStateID from, to;
    std::vector<Heard> expected;
  };
  // The pitch is 100 in both A and B, so it is not told between them. C and D do not list it, so
  // it falls to 0. D has three values like the property list, but the third belongs to kPitch + 1;
  // matching by slot and not by ID would give the pitch 7.
  const Case cases[] = {
      {"at once, the unchanged pitch untold", 0, kA, kB, {{'v', kSwitch, 1.f, 0.f}, {'v', kGain, -6.f, -12.f}}},
      {"to a state listing one property: the others to their defaults", 0, kA, kC,
       {{'v', kSwitch, 1.f, 0.f}, {'v', kGain, -6.f, -3.f}, {'v', kPitch, 100.f, 0.f}}},
      {"to a state listing another property in the pitch's place", 0, kA, kD,
       {{'v', kSwitch, 1.f, 0.f}, {'v', kGain, -6.f, -1.f}, {'v', kPitch, 100.f, 0.f}}},
      {"the Boolean at once before the gain's transition", 500, kA, kB, {{'v', kSwitch, 1.f, 0.f}, {'t', 0, 0.f, 0.f}}},
      {"from C, transitions for gain and pitch after the Boolean", 500, kC, kA,
       {{'v', kSwitch, 0.f, 1.f}, {'t', 0, 0.f, 0.f}, {'t', 0, 0.f, 0.f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(ZU_Success, m_states.AddStateGroup(kGroup));
    {
      SequenceOwner o;
      ZuReadCursor cur(chunk.data(), (ZuUInt32)chunk.size());
      ASSERT_EQ(ZU_Success, o.ReadStateChunk(cur));
      // Through A and B every property gets its group value; then to where the case starts.
      m_states.SetStateInternal(kGroup, kA, true, false);
      m_states.SetStateInternal(kGroup, kB, true, false);
      // Set last and with the transition skipped, so the case begins with settled values; what was
      // heard on the way is then cleared.
      m_states.SetStateInternal(kGroup, c.from, true, false);
      o.heard.clear();
      o.batches = 0;
      ASSERT_EQ(ZU_Success, m_states.SetdefaultTransitionTime(kGroup, c.time));
      m_states.SetStateInternal(kGroup, c.to, false, false);
      EXPECT_EQ(c.expected, o.heard);
      if (c.time == 0) {
        EXPECT_EQ(1, o.batches) << "one push for what moves at once";
        const ZuStateValues* pTo = o.GetGroupChunk(kGroup)->GetStateValues(c.to);
        ASSERT_NE(nullptr, pTo);
        for (const ZuStatePropertyId k : {kSwitch, kGain, kPitch}) {
          const ZuReal32* pListed = pTo->m_values.Find(k);
          // A property the state does not list ends at 0, the default for the additive and Boolean
          // ones used here. The 99 would show a missing group value.
          EXPECT_EQ(pListed ? *pListed : 0.f, o.GetGroupChunk(kGroup)->GroupValue(k, 99.f)) << k;
        }
      }
      // The 500 ms cases leave transitions running, which are let go before the owner ends with
      // this block. The group is removed after that, so the next case starts with a fresh one.
      o.FlushStateTransitions();
    }
    ASSERT_EQ(ZU_Success, m_states.RemoveAllStateGroups(false));
  }
}

// More properties than one push carries still all move, each told once and in order.
TEST_F(StateAware, ManyPropertiesAllMove) {
  constexpr ZuUInt32 kCount = 40;
  std::vector<ZuTest::StatePropertySpec> props;
  ZuTest::StateSpec a{kA, {}}, b{kB, {}};
  for (ZuUInt32 i = 0; i < kCount; ++i) {
    // Odd IDs from 1 to 79 keep an ID from being equal to its index, so a mix-up of the two would
    // show.
    props.push_back({2 * i + 1, ZuRtpcAccum_Additive, 0});
    a.values.push_back({(uint16_t)(2 * i + 1), (float)i});
    // For index i the states hold i and -i - 1, which differ even at 0, so no value is left out as
    // unchanged.
    b.values.push_back({(uint16_t)(2 * i + 1), -(float)i - 1.f});
  }
  const std::vector<ZuUInt8> chunk = StateChunk(props, {{kGroup, SyncTypeImmediate, {a, b}}});
  ASSERT_EQ(ZU_Success, m_states.AddStateGroup(kGroup));
  SequenceOwner o;
  ZuReadCursor cur(chunk.data(), (ZuUInt32)chunk.size());
  ASSERT_EQ(ZU_Success, o.ReadStateChunk(cur));
  m_states.SetStateInternal(kGroup, kA, false, false);
  // Going through A and B first gives the properties their group values; the change back to A is
  // the one that is measured.
  m_states.SetStateInternal(kGroup, kB, false, false);
  o.heard.clear();
  m_states.SetStateInternal(kGroup, kA, false, false);
  ASSERT_EQ(kCount, o.heard.size());
  for (ZuUInt32 i = 0; i < kCount; ++i) {
    EXPECT_EQ(2 * i + 1, o.heard[i].prop);
    EXPECT_EQ(-(float)i - 1.f, o.heard[i].fOld);
    EXPECT_EQ((float)i, o.heard[i].fNew);
    EXPECT_EQ((float)i, o.GetGroupChunk(kGroup)->GroupValue((ZuStatePropertyId)(2 * i + 1), 99.f));
  }
}

// An owner with nobody to pass at-once moves to: the values still move, and a value mid-transition
// after one already moved still takes the general walk, which retargets it.
TEST_F(StateAware, AnOwnerNotWantingMovedValuesStillMovesThemAndRetargets) {
  const std::vector<ZuUInt8> chunk =
      StateChunk({{kBool, ZuRtpcAccum_Boolean, 0}, {kMul, ZuRtpcAccum_Multiply, 0}},
                 {{kGroup, SyncTypeImmediate, {{kA, {{kBool, 0.f}, {kMul, 1.f}}}, {kB, {{kBool, 1.f}, {kMul, 0.25f}}}}}});
  ASSERT_EQ(ZU_Success, m_states.AddStateGroup(kGroup));
  ASSERT_EQ(ZU_Success, m_states.SetdefaultTransitionTime(kGroup, 500));
  SequenceOwner o;
  o.SetWantsMovedValues(false);
  ZuReadCursor cur(chunk.data(), (ZuUInt32)chunk.size());
  ASSERT_EQ(ZU_Success, o.ReadStateChunk(cur));
  m_states.SetStateInternal(kGroup, kB, false, false);
  ASSERT_EQ(1u, m_transitions.m_ActiveTransitionsList_State.Length()) << "the multiplying value moves";
  Frames(1, 10);
  ZuStateGroupChunk* pChunk = o.GetGroupChunk(kGroup);
  EXPECT_EQ(1.f, pChunk->GroupValue(kBool, 0.f));
  // Ten of 50 ticks have passed, so the value is still on its way from 1 to 0.25 and its
  // transition is running when the next change comes.
  EXPECT_GT(pChunk->GroupValue(kMul, 0.f), 0.25f);
  o.heard.clear();
  // The Boolean comes first and can move in place, but the multiplying property is held by a
  // transition. The change has to go on from there in the general walk without moving the Boolean
  // twice or telling it.
  m_states.SetStateInternal(kGroup, kA, true, false);
  EXPECT_EQ(0.f, pChunk->GroupValue(kBool, 1.f)) << "at once, untold";
  EXPECT_EQ(0, o.batches);
  EXPECT_TRUE(o.heard.empty());
  Frames(11, 20);
  EXPECT_EQ(1.f, pChunk->GroupValue(kMul, 0.f)) << "retargeted to A's value with no time";
  EXPECT_EQ(0u, m_transitions.m_ActiveTransitionsList_State.Length());
  ASSERT_FALSE(o.heard.empty());
  EXPECT_EQ(kMul, o.heard.back().prop) << "a transition's steps are told as before";
  EXPECT_EQ(1.f, o.heard.back().fNew);
}

// The quiet change at once moves values in place only while the group values and the state's
// bundle line up with the property list: a state listing another property in a slot, and a list
// replaced under existing chunks by the same number of other properties, take the general walk.
TEST_F(StateAware, AQuietChangeInPlaceKeepsToThePropertyList) {
  constexpr ZuStateID kD = 400;
  const std::vector<ZuUInt8> chunk =
      StateChunk({{kVolume, ZuRtpcAccum_Additive, 1}, {kLpf, ZuRtpcAccum_Additive, 0}},
                 {{kGroup, SyncTypeImmediate,
                   {{kA, {{kVolume, -1.f}, {kLpf, 2.f}}},
                    {kB, {{kVolume, -6.f}, {kLpf, 8.f}}},
                    {kC, {{kVolume, -3.f}, {kMul, 0.5f}}},
                    {kD, {{kVolume, -9.f}, {kLpf, 5.f}}}}}});
  ASSERT_EQ(ZU_Success, m_states.AddStateGroup(kGroup));
  SequenceOwner o;
  o.SetWantsMovedValues(false);
  ZuReadCursor cur(chunk.data(), (ZuUInt32)chunk.size());
  ASSERT_EQ(ZU_Success, o.ReadStateChunk(cur));
  ZuStateGroupChunk* pChunk = o.GetGroupChunk(kGroup);
  struct Step {
    ZuStateID state;
    ZuReal32 fVolume, fLpf;
  };
  // C has two values like the property list, but its second is kMul, which the list does not name.
  // LPF therefore goes to 0 and not to 0.5, and no group value appears for kMul. The return to A
  // shows that LPF is picked up again.
  for (const Step& c : {Step{kA, -1.f, 2.f}, Step{kB, -6.f, 8.f}, Step{kC, -3.f, 0.f}, Step{kA, -1.f, 2.f}}) {
    m_states.SetStateInternal(kGroup, c.state, false, false);
    EXPECT_EQ(c.state, pChunk->m_ulActualState);
    EXPECT_EQ(c.fVolume, pChunk->GroupValue(kVolume, 99.f)) << c.state;
    EXPECT_EQ(c.fLpf, pChunk->GroupValue(kLpf, 99.f)) << c.state << ": not C's other property";
    EXPECT_EQ(nullptr, pChunk->GetGroupValue(kMul));
  }
  // B, not the current state, edited to list the other property in LPF's place.
  ZuUInt8 data[14];
  // The layout is a 16-bit count, the IDs and then the values: 2 + 2 * 2 + 2 * 4 = 14 bytes. The
  // floats start at offset 6, which is not a multiple of 4, so they are copied with memcpy.
  const ZuUInt16 ids[3] = {2, kVolume, kMul};
  const ZuReal32 values[2] = {-4.f, 0.5f};
  memcpy(data, ids, 6);
  memcpy(data + 6, values, 8);
  o.ReplaceStateValues(kGroup, kB, sizeof data, data);
  m_states.SetStateInternal(kGroup, kB, false, false);
  EXPECT_EQ(-4.f, pChunk->GroupValue(kVolume, 99.f));
  EXPECT_EQ(0.f, pChunk->GroupValue(kLpf, 99.f)) << "B no longer lists it";
  m_states.SetStateInternal(kGroup, kA, false, false);
  EXPECT_EQ(2.f, pChunk->GroupValue(kLpf, 99.f));
  // The same number of properties, LPF's place taken by another: LPF is no longer driven.
  const std::vector<ZuUInt8> relisted = StateChunk({{kVolume, ZuRtpcAccum_Additive, 1}, {kMul, ZuRtpcAccum_Multiply, 0}}, {});
  ZuReadCursor cur2(relisted.data(), (ZuUInt32)relisted.size());
  // The second chunk has no groups and just replaces the property list; the chunks already there
  // keep their states and values.
  ASSERT_EQ(ZU_Success, o.ReadStateChunk(cur2));
  // LPF was 2 in A and stays there. B does not list it and D gives it 5, but neither may move a
  // property that has left the list, although the number of properties still matches.
  for (const Step& c : {Step{kB, -4.f, 2.f}, Step{kD, -9.f, 2.f}}) {
    m_states.SetStateInternal(kGroup, c.state, false, false);
    EXPECT_EQ(c.fVolume, pChunk->GroupValue(kVolume, 99.f)) << c.state;
    EXPECT_EQ(c.fLpf, pChunk->GroupValue(kLpf, 99.f)) << c.state << ": left where it was";
  }
}

TEST_F(StateAware, AnOwnerRefusingATransitionGetsTheValueAtOnce) {
  ASSERT_EQ(ZU_Success, m_states.AddStateGroup(kGroup));
  ASSERT_EQ(ZU_Success, m_states.SetdefaultTransitionTime(kGroup, 500));
  ASSERT_EQ(ZU_Success, Read(StandardChunk()));
  Owner& o = *m_owner;
  // The refusal comes after the transition has been made. The value then jumps to its target with
  // one final push, the owner is told of a removal to match the added call, and the transition is
  // left without users to run out by itself.
  o.bRefuse = true;
  m_states.SetStateInternal(kGroup, kA, false, false);
  EXPECT_EQ(40.f, o.Value(kGroup, kLpf, 0.f));
  EXPECT_EQ(1, o.added);
  EXPECT_EQ(1, o.removed);
  ASSERT_EQ(1u, o.pushes.size());
  EXPECT_TRUE(o.pushes[0].bDone);
  EXPECT_EQ(0u, m_transitions.m_ActiveTransitionsList_State[0]->NumUsers()) << "left to end";
  o.pushes.clear();
  Frames(1, 60);
  EXPECT_TRUE(o.pushes.empty());
}

TEST_F(StateAware, FlushPauseAndEditing) {
  ASSERT_EQ(ZU_Success, m_states.AddStateGroup(kGroup));
  ASSERT_EQ(ZU_Success, m_states.SetdefaultTransitionTime(kGroup, 500));
  ASSERT_EQ(ZU_Success, Read(StandardChunk()));
  Owner& o = *m_owner;
  m_states.SetStateInternal(kGroup, kA, false, false);
  // Pausing stops the value where it is. The later ticks 11 to 20 must not move it, and after
  // resuming it goes on from the same place.
  o.PauseTransitions(true);
  Frames(1, 10);
  const ZuReal32 paused = o.Value(kGroup, kLpf, 0.f);
  Frames(11, 20);
  EXPECT_EQ(paused, o.Value(kGroup, kLpf, 0.f));
  o.PauseTransitions(false);
  Frames(21, 30);
  EXPECT_GT(o.Value(kGroup, kLpf, 0.f), paused);
  const ZuReal32 flushed = o.Value(kGroup, kLpf, 0.f);
  // Flushing lets go of the transition without finishing it, so the value neither jumps to 40 nor
  // moves in later ticks.
  o.FlushStateTransitions();
  EXPECT_EQ(1, o.removed);
  Frames(31, 100);
  EXPECT_EQ(flushed, o.Value(kGroup, kLpf, 0.f)) << "the value stays where the transition left it";

  // Editing the current state re-evaluates; bad sizes and unsorted lists change nothing.
  const int before = o.notified;
  // One value needs 2 + 2 + 4 = 8 bytes, so a size of 7 does not match the count. The next bundle
  // has the right 14 bytes for two values, but lists kLpf before kVolume.
  ZuUInt8 bad[8] = {1, 0, 2, 0, 0, 0, 0};
  o.ReplaceStateValues(kGroup, kA, 7, bad);
  ZuUInt8 unsortedIDs[14] = {2, 0, kLpf, 0, kVolume, 0};
  o.ReplaceStateValues(kGroup, kA, sizeof unsortedIDs, unsortedIDs);
  EXPECT_EQ(before, o.notified);
  ZuUInt8 good[8] = {1, 0, kLpf, 0};
  const ZuReal32 f = 10.f;
  memcpy(good + 4, &f, 4);
  o.ReplaceStateValues(kGroup, kA, sizeof good, good);
  EXPECT_EQ(before + 1, o.notified);
  EXPECT_EQ(10.f, o.Value(kGroup, kLpf, 0.f));
  o.ReplaceStateValues(kGroup, kA, sizeof good, good);
  EXPECT_EQ(before + 1, o.notified) << "the same values";
  o.SetStateValue(kGroup, kA, kVolume, -3.f, 0.f);
  EXPECT_EQ(-3.f, o.Value(kGroup, kVolume, 0.f));
  // Group updates must come in increasing order. 7 before 3 is refused as a whole, so the chunks
  // stay and the owner is not told.
  const ZuStateGroupUpdate unsorted[] = {{kGroup, 0, 0}, {kOther, 0, 0}};
  const int updates = o.updated;
  o.UpdateStateGroups(2, unsorted, 0, nullptr);
  EXPECT_EQ(updates, o.updated);
  EXPECT_NE(nullptr, o.GetGroupChunk(kGroup));
  // Lists kGroup with one state, which is taken from the states array. What is not listed is
  // removed: the chunk of kOther with its membership, and state A, which is the current one, so
  // LPF falls back to 0.
  const ZuStateGroupUpdate one[] = {{kGroup, 1, 0}};
  const ZuStateUpdate states[] = {{kB}};
  o.UpdateStateGroups(1, one, 1, states);
  EXPECT_EQ(nullptr, o.GetGroupChunk(kOther)) << "a group no longer listed goes";
  EXPECT_EQ(nullptr, o.GetGroupChunk(kGroup)->GetStateValues(kA));
  EXPECT_NE(nullptr, o.GetGroupChunk(kGroup)->GetStateValues(kB));
  EXPECT_EQ(0.f, o.Value(kGroup, kLpf, 0.f)) << "the current state lost its values";
  EXPECT_EQ(0u, Members(kOther));
  // The property list is sorted, the first of duplicates kept.
  const ZuStatePropertyUpdate list[] = {{kLpf, ZuRtpcAccum_Additive, false},
                                        {kVolume, ZuRtpcAccum_Additive, true},
                                        {kLpf, ZuRtpcAccum_Multiply, false}};
  o.SetStateProperties(3, list);
  ASSERT_EQ(2u, o.props.Length());
  EXPECT_EQ(kVolume, o.props[0].propertyId);
  EXPECT_EQ(kLpf, o.props[1].propertyId);
  EXPECT_EQ(ZuRtpcAccum_Additive, o.props[1].accumType);
}
