/*
 * Checks how actions and events are loaded from bank bytes, how they behave afterwards, and how
 * continuation lists share their references. Tests build an item's bytes with the Hirc writers and
 * load them through the fixture, which keeps the resulting pointers and releases them in teardown.
 * Actions must be loaded before the event that names them, since the event looks them up by ID and
 * links them. Reference counts, empty index tables and the live allocation count show whether
 * everything was given back. Several tests also make chosen allocations fail.
 */
#include <gtest/gtest.h>

#include "SoundEngine/ZuAudiolib/Common/ZuCachePinnedFileSet.h"

#include <algorithm>
#include <vector>

#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "support/ZuTestSeamCalls.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSource.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuContinuationList.h"
#include "ZU/SoundEngine/Common/ZuEvent.h"
#include "ZU/SoundEngine/Common/ZuHircItemTypes.h"
#include "ZU/SoundEngine/Common/ZuRandom.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestMemHooks.h"
#include "ZuMultiPlayTestNode.h"

using ZuTest::HircAction;
using ZuTest::MemHooks;

namespace {

class Hirc : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    m_baseline = MemHooks::LiveCount();
    ASSERT_TRUE(m_index.Init());
    g_pIndex = &m_index;
    // Loading turns delays from milliseconds into samples with this rate, so it has to be set
    // before the first Load: 1000 ms becomes 48000.
    ZuAudioLibSettings::g_pipelineCoreFrequency = 48000;
  }
  void TearDown() override {
    // These are the references the loads handed out. An event drops its actions' list references
    // when it goes, so after this loop a table that still has an entry points to a leaked
    // reference.
    for (CZuIndexable* p : m_loaded) p->Release();
    m_loaded.clear();
    for (int k = 0; k < CZuIndexable::LAST_INDEX; ++k) EXPECT_EQ(0u, m_index.m_AllIndex[k].Length()) << k;
    m_index.Term();
    g_pIndex = nullptr;
    EXPECT_EQ(m_baseline, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }

  ZURESULT Load(uint8_t in_uType, const std::vector<uint8_t>& in_body, CZuIndexable** out_pp = nullptr) {
    CZuIndexable* p = nullptr;
    const ZURESULT res = ZuTest::LoadHircItem(m_index, in_uType, in_body, &p);
    // TearDown releases what is recorded here, so a test that releases an item itself must first
    // take it out of m_loaded.
    if (p) m_loaded.push_back(p);
    if (out_pp) *out_pp = p;
    return res;
  }
  template <class T>
  T* LoadAs(uint8_t in_uType, const std::vector<uint8_t>& in_body) {
    CZuIndexable* p = nullptr;
    EXPECT_EQ(ZU_Success, Load(in_uType, in_body, &p));
    return static_cast<T*>(p);
  }
  CZuAction* LoadAction(const HircAction& in_a) { return LoadAs<CZuAction>(HIRCType_Action, ZuTest::WriteActionBody(in_a)); }

  static HircAction PlayWithDelay(uint32_t in_id, int32_t in_ms, int32_t in_min, int32_t in_max) {
    HircAction a;
    a.id = in_id;
    a.type = ZuActionType_Play;
    a.target = 500;
    a.props = {{ZuPropID_DelayTime, (uint32_t)in_ms}, {ZuPropID_Probability, ZuTest::FloatBits(75.f)}};
    // With both ends 0 the body carries no range entry at all, which is not the same as a range of
    // (0, 0).
    if (in_min || in_max) a.ranges = {{ZuPropID_DelayTime, (uint32_t)in_min, (uint32_t)in_max}};
    a.params = {0x25, 0x11, 0, 0, 0, 30, 0, 0, 0};  // fade 0x25 keeps 5, bank 17, type Event
    return a;
  }

  CZuAudioLibIndex m_index;
  std::vector<CZuIndexable*> m_loaded;
  long m_baseline = 0;
};

TEST_F(Hirc, PlayActionDelayInSamplesAndBundles) {
  CZuActionPlay* p = static_cast<CZuActionPlay*>(LoadAction(PlayWithDelay(10, 1000, -100, 100)));
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(ObjCategory_Action, p->Category());
  EXPECT_EQ(500u, p->ElementID());
  EXPECT_EQ(ZuCurveInterpolation_SCurve, p->FadeCurve());
  EXPECT_EQ(17u, p->m_bankID);
  EXPECT_EQ((ZuUInt32)ZuBankType_Event, p->m_bankType);
  EXPECT_TRUE(p->WasLoadedFromBank());
  ASSERT_EQ(2u, p->m_props.Count());
  EXPECT_EQ(48000, p->m_props.FindProp(ZuPropID_DelayTime)->iValue);
  EXPECT_EQ(75.f, p->m_props.FindProp(ZuPropID_Probability)->fValue);
  const RANGED_MODIFIERS<ZuPropValue>* r = p->m_ranges.FindProp(ZuPropID_DelayTime);
  ASSERT_NE(nullptr, r);
  // -100 ms at 48 samples per millisecond; range ends are converted like the delay itself.
  EXPECT_EQ(-4800, r->m_min.iValue);
  EXPECT_EQ(4800, r->m_max.iValue);
  // In memory the values sit at byte 4 for one entry, byte 8 for four.
  EXPECT_EQ(1u, p->m_ranges.Count());
  // Where the values start depends on the number of entries, so they must be fetched through
  // Values() again after a property is added.
  EXPECT_EQ((const void*)(p->m_ranges.m_pProps + 4), (const void*)p->m_ranges.Values());
  // Adds the IDs 20 and 21 with values 1 and 2, which brings the two loaded properties to four and
  // moves the values to the next offset.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(ZU_Success, p->SetZuProp((ZuPropID)(20 + i), 1.f + i, 0.f, 0.f));
  EXPECT_EQ(4u, p->m_props.Count());
  EXPECT_EQ((const void*)(p->m_props.m_pProps + 8), (const void*)p->m_props.Values());
  EXPECT_EQ(48000, p->m_props.FindProp(ZuPropID_DelayTime)->iValue) << "values kept when the bundle grows";
  EXPECT_EQ(2.f, p->m_props.FindProp(21)->fValue);
  // The range is added to the base, so a draw may fall anywhere from 43200 to 52800, ends
  // included.
  for (int i = 0; i < 200; ++i) {
    const ZuInt32 d = p->GetDelayTime();
    EXPECT_GE(d, 48000 - 4800);
    EXPECT_LE(d, 48000 + 4800);
  }
}

TEST_F(Hirc, DelayAndTransitionRanges) {
  // min = max draws nothing.
  CZuAction* a = LoadAction(PlayWithDelay(11, 10, 5, 5));
  ZURANDOM::g_ZuRng.Seed(1234);
  // 10 ms gives 480 samples and the range 5 to 5 ms gives a fixed 240. The seed read next is still
  // 1234, which proves that no random number was used up.
  EXPECT_EQ(480 + 240, a->GetDelayTime());
  EXPECT_EQ(1234u, ZURANDOM::g_ZuRng.GetSeed());
  // No delay: the default 0, no range.
  HircAction none = PlayWithDelay(12, 0, 0, 0);
  none.props.clear();
  CZuAction* b = LoadAction(none);
  EXPECT_EQ(0, b->GetDelayTime());
  EXPECT_EQ(0, b->GetTransitionTime());
  // Transition 500 with (0, 1000) ms stays in milliseconds and reaches both ends.
  ASSERT_EQ(ZU_Success, b->SetZuProp(ZuPropID_TransitionTime, (ZuInt32)500, 0, 1000));
  // Both start outside the reachable span of 500 to 1500, so the first draw replaces them.
  ZuInt32 lo = 1 << 30, hi = -1;
  // The span has 1001 values, so about 20 hits are expected at each end. With far fewer draws the
  // exact checks on lo and hi could fail by chance.
  for (int i = 0; i < 20000; ++i) {
    const ZuInt32 t = b->GetTransitionTime();
    lo = t < lo ? t : lo;
    hi = t > hi ? t : hi;
  }
  EXPECT_EQ(500, lo);
  EXPECT_EQ(1500, hi);
  // Saturation: 2^31-1 ms at 48 kHz does not wrap.
  CZuAction* c = LoadAction(PlayWithDelay(13, INT32_MAX, INT32_MIN, 0));
  EXPECT_EQ(INT32_MAX, c->m_props.FindProp(ZuPropID_DelayTime)->iValue);
  // The lower end of a range is clamped too: INT32_MIN ms times 48 lies far below what 32 bits
  // hold.
  EXPECT_EQ(INT32_MIN, c->m_ranges.FindProp(ZuPropID_DelayTime)->m_min.iValue);
  // A saturated delay with a range stays the largest delay, never wraps below 0.
  CZuAction* sat = LoadAction(PlayWithDelay(15, INT32_MAX, 0, 10));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(INT32_MAX, sat->GetDelayTime());
  // The rate in force when the item loads.
  ZuAudioLibSettings::g_pipelineCoreFrequency = 44100;
  // The sample count is stored at load time, so 1000 ms now gives 44100, and a later change of the
  // rate would not alter the stored value.
  CZuAction* d = LoadAction(PlayWithDelay(14, 1000, 0, 0));
  EXPECT_EQ(44100, d->m_props.FindProp(ZuPropID_DelayTime)->iValue);
}

// A property takes space only once it differs from its default, and a range only once it is not
// (0, 0). After that, new values overwrite what is stored, even with zeros.
TEST_F(Hirc, SetZuPropStoresOnlyChangesAndRangesWhenAsked) {
  CZuAction* a = CZuAction::Create(ZuActionType_SetVolume_M);
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(ZU_Success, a->SetZuProp(ZuPropID_Probability, 100.f, 0.f, 0.f)) << "the default";
  EXPECT_EQ(0u, a->m_props.Count());
  EXPECT_EQ(0u, a->m_ranges.Count());
  // Leaves the default of 100, so an entry is made; the range (-1, 1) is not empty, so a range
  // entry is made as well.
  EXPECT_EQ(ZU_Success, a->SetZuProp(ZuPropID_Probability, 50.f, -1.f, 1.f));
  EXPECT_EQ(ZU_Success, a->SetZuProp(ZuPropID_Probability, 60.f, 0.f, 0.f));
  EXPECT_EQ(1u, a->m_props.Count());
  EXPECT_EQ(60.f, a->m_props.FindProp(ZuPropID_Probability)->fValue);
  EXPECT_EQ(0.f, a->m_ranges.FindProp(ZuPropID_Probability)->m_max.fValue) << "an existing range is overwritten";
  MemHooks::FailAt(1);
  // A new ID has to enlarge the bundle, and the armed failure hits that allocation. The result is
  // ZU_Fail, not ZU_InsufficientMemory, so callers must be ready for both.
  EXPECT_EQ(ZU_Fail, a->SetZuProp(ZuPropID_DelayTime, (ZuInt32)5, 0, 0));
  MemHooks::FailAt(0);
  // Made by Create and not by Load, so it is in neither the index nor m_loaded and the test must
  // release it.
  a->Release();
}

TEST_F(Hirc, CreateByTypeCode) {
  // Pairs each type code with whether a class exists for it. Codes without one must give null
  // rather than some general action.
  struct Case {
    ZuActionType type;
    bool made;
  } cases[] = {{0x0000, false}, {0x00FF, false}, {0x0102, true},  {0x0105, true},  {0x0403, true},
               {0x0503, false}, {0x0602, true},  {0x0B05, true},  {0x1204, true},  {0x1502, false},
               {0x1820, false}, {0x1901, true},  {0x1C02, false}, {0x1D02, false}, {0x2103, true},
               {0x2302, false}, {0x2F02, false}, {0x3002, true},  {0x3705, true},  {0x3800, false},
               {0x4000, false}, {0xFFFF, false}};
  for (const Case& c : cases) {
    CZuAction* p = CZuAction::Create(c.type);
    EXPECT_EQ(c.made, p != nullptr) << std::hex << c.type;
    if (!p) continue;
    EXPECT_EQ(c.type, p->ActionType());
    // The caller owns this single reference, so the Release below destroys the action.
    EXPECT_EQ(1, p->GetRefCount());
    EXPECT_EQ(0u, p->ID());
    EXPECT_EQ(ZuCurveInterpolation_Linear, p->FadeCurve());
    p->Release();
  }
  // The type code alone fixes which property is set and how the value is meant; both are in place
  // before any item data is read.
  CZuActionSetZuProp* hpf = static_cast<CZuActionSetZuProp*>(CZuAction::Create(0x3004));
  EXPECT_EQ(ZuPropID_HPF, hpf->m_ePropID);
  EXPECT_EQ(ZuValueMeaning_Offset, hpf->m_eValueMeaning);
  hpf->Release();
  CZuActionPause* pause = static_cast<CZuActionPause*>(CZuAction::Create(0x0202));
  EXPECT_TRUE(pause->m_bPausePendingResume);
  pause->Release();
  // Through the item table: the ID 0 and a code without a class are out of memory, as the loader says.
  HircAction noClass = PlayWithDelay(20, 0, 0, 0);
  noClass.type = 0x1820;
  EXPECT_EQ(ZU_InsufficientMemory, Load(HIRCType_Action, ZuTest::WriteActionBody(noClass)));
  HircAction idZero = PlayWithDelay(0, 0, 0, 0);
  EXPECT_EQ(ZU_InsufficientMemory, Load(HIRCType_Action, ZuTest::WriteActionBody(idZero)));
  // Five bytes hold the 4-byte ID but just half of the 16-bit type code.
  EXPECT_EQ(ZU_BankReadError, Load(HIRCType_Action, {1, 0, 0, 0, 3}));
}

// Loads one item of several kinds to pin down the byte layout of the parameters that follow the
// common part. Wrong order or width in a reader would shift the fields after it and show up in
// these checks.
TEST_F(Hirc, KindParametersAndExceptionLists) {
  std::vector<ZuTest::HircExcept> ex;
  // 200 entries are enough to need a count of two bytes; odd positions are marked as buses.
  for (uint32_t i = 0; i < 200; ++i) ex.push_back({1000 + i, (i & 1) != 0});
  HircAction stop;
  stop.id = 30;
  stop.type = 0x0104;
  stop.params = {0x02, 0x07};
  std::vector<uint8_t> list = ZuTest::WriteExceptions(ex);
  // The count is stored in groups of 7 bits, highest first, with the top bit set while more
  // follow: 0x81 gives 1 and 0x48 gives 72, so 1 * 128 + 72 = 200.
  ASSERT_EQ(0x81, list[0]);
  ASSERT_EQ(0x48, list[1]);
  stop.params.insert(stop.params.end(), list.begin(), list.end());
  CZuActionStop* s = static_cast<CZuActionStop*>(LoadAction(stop));
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(ZuCurveInterpolation_Log1, s->FadeCurve());
  EXPECT_TRUE(s->m_bApplyToStateTransitions);
  EXPECT_TRUE(s->m_bApplyToDynamicSequence);
  ASSERT_EQ(200u, s->m_listElementException.Length());
  // The last entry has i = 199: ID 1000 + 199, and a bus because 199 is odd. Reading it correctly
  // means that the 199 before it had the right size.
  EXPECT_EQ(1199u, s->m_listElementException[199].id);
  EXPECT_TRUE(s->m_listElementException[199].bIsBus);

  HircAction gp;
  gp.id = 31;
  gp.type = 0x1303;
  ZuTest::ByteWriter w;
  // In order: the fade curve, the bypass flag, the value's meaning, then base, minimum and
  // maximum, and an empty exception list.
  w.U8(4).U8(1).U8(ZuValueMeaning_Independent).F32(0.5f).F32(-1.f).F32(1.f).VarU32(0);
  gp.params = w.Data();
  CZuActionSetGameParameter* g = static_cast<CZuActionSetGameParameter*>(LoadAction(gp));
  EXPECT_TRUE(g->m_bBypassGameParameterInternalTransition);
  EXPECT_EQ(ZuValueMeaning_Independent, g->m_eValueMeaning);
  EXPECT_EQ(-1.f, g->m_value.fMin);
  ZuRandomisedFloat fixed{2.f, 1.f, 1.f};
  ZURANDOM::g_ZuRng.Seed(9);
  // Base 2 plus an offset fixed at 1, as both ends are equal. As with delays, nothing is drawn and
  // the seed stays 9.
  EXPECT_EQ(3.f, fixed.Draw());
  EXPECT_EQ(9u, ZURANDOM::g_ZuRng.GetSeed());

  HircAction fx;
  fx.id = 32;
  fx.type = 0x3102;
  ZuTest::ByteWriter f;
  // This kind has no leading fade byte: audio device flag, slot 3, effect ID, shared flag, then a
  // count of 1 with the exception's ID 7 and its bus byte.
  f.U8(1).U8(3).U32(0xABCDEF).U8(1).VarU32(1).U32(7).U8(0);
  fx.params = f.Data();
  CZuActionSetFX* x = static_cast<CZuActionSetFX*>(LoadAction(fx));
  EXPECT_TRUE(x->m_bIsAudioDeviceElement);
  EXPECT_EQ(3, x->m_uSlotIndex);
  EXPECT_EQ(0xABCDEFu, x->m_FXID);
  EXPECT_TRUE(x->m_bIsShared);
  EXPECT_EQ(1u, x->m_listElementException.Length());

  HircAction seek;
  seek.id = 33;
  seek.type = 0x1E02;
  ZuTest::ByteWriter sk;
  // The relative flag comes first, then position, minimum and maximum, and the marker flag stands
  // after the floats, just before the exception count.
  sk.U8(1).F32(0.25f).F32(0).F32(0).U8(1).VarU32(0);
  seek.params = sk.Data();
  CZuActionSeek* k = static_cast<CZuActionSeek*>(LoadAction(seek));
  EXPECT_TRUE(k->m_bIsSeekRelativeToDuration);
  EXPECT_TRUE(k->m_bSnapToNearestMarker);
  EXPECT_EQ(0.25f, k->m_position.fValue);

  HircAction state;
  state.id = 34;
  state.type = ZuActionType_SetState;
  // Two little-endian 32-bit IDs, the state group first and then the target state.
  state.params = {1, 0, 0, 0, 2, 0, 0, 0};
  CZuActionSetState* st = static_cast<CZuActionSetState*>(LoadAction(state));
  EXPECT_EQ(1u, st->m_ulStateGroupID);
  EXPECT_EQ(2u, st->m_ulTargetStateID);

  HircAction rel;
  rel.id = 35;
  rel.type = 0x1F02;  // reads nothing, trailing bytes ignored
  rel.params = {9, 9, 9};
  EXPECT_NE(nullptr, LoadAction(rel));
}

TEST_F(Hirc, ActionBadInput) {
  // An item of another code changes nothing and succeeds.
  CZuAction* a = CZuAction::Create(ZuActionType_SetVolume_O);
  HircAction other = PlayWithDelay(40, 1000, 0, 0);
  other.type = ZuActionType_SetVolume_M;
  other.params = {4, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<uint8_t> body = ZuTest::WriteActionBody(other);
  // The mismatch is noticed before anything is stored, so target and properties stay as Create
  // left them although the body holds a target and a delay.
  EXPECT_EQ(ZU_Success, a->SetInitialValues(body.data(), (ZuUInt32)body.size()));
  EXPECT_EQ(0u, a->ElementID());
  EXPECT_EQ(0u, a->m_props.Count());
  a->Release();

  // Counts the bytes left cannot hold.
  HircAction exc;
  exc.id = 41;
  exc.type = 0x0602;
  // An exception takes 5 bytes, a 4-byte ID and a bus byte, so 200 need 1000 while 5 remain after
  // the count. A count has to be weighed against the bytes left before it is used.
  exc.params = {4, 0x81, 0x48, 1, 2, 3, 4, 0};  // 200 exceptions, one written
  EXPECT_EQ(ZU_BankReadError, Load(HIRCType_Action, ZuTest::WriteActionBody(exc)));
  // Five groups of 7 set bits make 35 bits, more than a 32-bit count can take.
  exc.params = {4, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};  // over 32 bits
  EXPECT_EQ(ZU_BankReadError, Load(HIRCType_Action, ZuTest::WriteActionBody(exc)));
  std::vector<uint8_t> manyProps = ZuTest::WriteActionBody(PlayWithDelay(42, 5, 0, 0));
  // Overwrites the property count, which follows the 4-byte ID, the 2-byte type, the 4-byte target
  // and one more byte. The body still holds the two entries it was written with.
  manyProps[11] = 200;
  EXPECT_EQ(ZU_BankReadError, Load(HIRCType_Action, manyProps));
  // Every truncation of each kind's item fails without reading past it.
  std::vector<HircAction> kinds = {PlayWithDelay(43, 5, 1, 2)};
  HircAction sv;
  sv.id = 44;
  sv.type = 0x0A02;
  sv.props = {{ZuPropID_DelayTime, 3}};
  ZuTest::ByteWriter w;
  // Ends with two exceptions, so the cuts below also fall inside the list, between an ID and its
  // bus byte.
  w.U8(4).U8(2).F32(1).F32(0).F32(0).VarU32(2).U32(1).U8(0).U32(2).U8(1);
  sv.params = w.Data();
  kinds.push_back(sv);
  for (const HircAction& k : kinds) {
    const std::vector<uint8_t> full = ZuTest::WriteActionBody(k);
    // Starts at 6, where the ID and type code are complete: the action gets created, and the error
    // must come from its own reading of the rest.
    for (size_t n = 6; n < full.size(); ++n) {
      std::vector<uint8_t> cut(full.begin(), full.begin() + n);
      // Asks for storage no longer than the cut, so that reading past the end would leave the
      // allocation, where a memory checker can notice it.
      cut.shrink_to_fit();
      EXPECT_EQ(ZU_BankReadError, Load(HIRCType_Action, cut)) << k.type << " cut at " << n;
    }
    // The same bytes uncut must load, which shows that the cuts failed for their length alone.
    EXPECT_EQ(ZU_Success, Load(HIRCType_Action, full));
  }
}

TEST_F(Hirc, EventsLinkTheirActionsInOrder) {
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < 127; ++i) {
    LoadAction(PlayWithDelay(100 + i, (int32_t)i, 0, 0));
    ids.push_back(100 + i);
  }
  // 127 is the largest count that fits in a single byte, since the top bit says that another byte
  // follows.
  const std::vector<uint8_t> raw = {0x7F};
  CZuEvent* e = LoadAs<CZuEvent>(HIRCType_Event, ZuTest::WriteEventBody(9, ids, &raw));
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(127u, e->ActionCount());
  ZuUInt32 i = 0;
  // The list runs through a link inside the actions themselves, so the event needs no separate
  // nodes. The IDs must come out as 100, 101 and so on, the order in the body.
  for (CZuAction* p = e->Actions(); p; p = p->pNextLightItem) EXPECT_EQ(100 + i++, p->ID());
  EXPECT_EQ(2, e->Actions()->GetRefCount()) << "the bank's and the list's";
  e->SetPlayDirectly(true);
  EXPECT_TRUE(e->Actions()->PlayDirectly());
  // Removing the first action moves the head to 101. The list's reference must be given back here
  // as well, or action 100 would still be in the index at teardown.
  e->Remove(100);
  EXPECT_EQ(101u, e->Actions()->ID());
  // An ID that is not in the list changes nothing, so the count drops by one in total, from 127 to
  // 126.
  e->Remove(777);
  EXPECT_EQ(126u, e->ActionCount());

  // 0x81 0x00 is 128: the bytes left hold only 127 IDs.
  const std::vector<uint8_t> raw128 = {0x81, 0x00};
  EXPECT_EQ(ZU_BankReadError, Load(HIRCType_Event, ZuTest::WriteEventBody(10, ids, &raw128)));
  // A missing action fails the item; an ID 0.
  EXPECT_EQ(ZU_IDNotFound, Load(HIRCType_Event, ZuTest::WriteEventBody(11, {999})));
  EXPECT_EQ(ZU_InvalidID, Load(HIRCType_Event, ZuTest::WriteEventBody(12, {0})));
}

// An action has room for one list link (pNextLightItem), so linking it into a second list would
// break the first. The load therefore has to refuse an action that is already linked.
TEST_F(Hirc, AnActionIsInOneEventAtATime) {
  LoadAction(PlayWithDelay(1, 0, 0, 0));
  LoadAction(PlayWithDelay(2, 0, 0, 0));
  // The third entry repeats action 1. The failed load must also unlink 1 and 2 again, or event 21
  // below could not take them.
  EXPECT_EQ(ZU_ElementAlreadyInList, Load(HIRCType_Event, ZuTest::WriteEventBody(20, {1, 2, 1})));
  CZuEvent* first = LoadAs<CZuEvent>(HIRCType_Event, ZuTest::WriteEventBody(21, {1, 2}));
  EXPECT_EQ(ZU_ElementAlreadyInList, Load(HIRCType_Event, ZuTest::WriteEventBody(22, {2})));
  EXPECT_EQ(2u, first->ActionCount()) << "the second event cut nothing";
  // Once the first event is gone its actions are free for another.
  m_loaded.erase(std::find(m_loaded.begin(), m_loaded.end(), first));
  first->Release();
  CZuEvent* second = LoadAs<CZuEvent>(HIRCType_Event, ZuTest::WriteEventBody(23, {2, 1}));
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(2u, second->Actions()->ID());
  // One reference from the bank and one from event 23; the list of event 21 has given its own
  // back.
  EXPECT_EQ(2, second->Actions()->GetRefCount());
}

// A small node with a chosen number of children that records what GatherSounds is asked, so the
// tests can see which targets an event reaches and with which arguments.
class TestNode : public CZuParameterNodeBase {
 public:
  static TestNode* Create(ZuUniqueID in_id, ZuUniqueID in_parent, ZuUInt32 in_uChildren) {
    // Memory comes from the memory manager, so that nodes count in the fixture's comparison of
    // live allocations.
    TestNode* p = static_cast<TestNode*>(ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(TestNode)));
    ::new (p) TestNode(in_id);
    // The parent only gives its ID: a node of its own, in no table.
    if (in_parent) p->m_pParentNode = Create(in_parent, 0, 0);
    p->m_uChildren = in_uChildren;
    return p;
  }
  explicit TestNode(ZuUniqueID in_id) : CZuParameterNodeBase(in_id, false) {}
  // The parent was created for this node alone, so it is destroyed along with it. The member is
  // cleared first because the base destructor runs next and must not find a parent that is gone.
  ~TestNode() override {
    CZuParameterNodeBase* pParent = m_pParentNode;
    m_pParentNode = nullptr;
    if (pParent) pParent->Destroy();
  }
  ZuNodeCategory NodeCategory() override { return ZuNodeCategory_Sound; }
  // A count of 0 on entry means counting: nothing is written, but the index still advances.
  // Otherwise the count is the capacity, and filling stops once it is reached. Child IDs derive
  // from the node's own, so node 500 reports 5000 and 5001.
  void GetChildren(ZuUInt32& io_uCount, ZuObjectInfo* out_pInfos, ZuUInt32& io_uIndex, ZuInt32 in_iDepth) override {
    for (ZuUInt32 i = 0; i < m_uChildren; ++i) {
      if (io_uCount && io_uIndex >= io_uCount) return;
      if (io_uCount) out_pInfos[io_uIndex] = ZuObjectInfo{ID() * 10 + i, ID(), in_iDepth};
      ++io_uIndex;
    }
  }
  void GatherSounds(ZuGatherSoundsParams& io_params) override {
    s_gathered.push_back({ID(), io_params.bIsActive, io_params.uUpdateGameSync, io_params.uNewGameSyncValue});
    io_params.pActiveSources->AddLast(&m_source);
  }
  ZuUInt32 m_uChildren = 0;
  CZuSource m_source;
  struct Gathered {
    ZuUniqueID id;
    bool bActive;
    ZuUInt32 updateGameSync;
    ZuUInt32 newValue;
    bool operator==(const Gathered& o) const {
      return id == o.id && bActive == o.bActive && updateGameSync == o.updateGameSync && newValue == o.newValue;
    }
  };
  // Shared by all nodes and kept from test to test, so a test must clear it before it compares the
  // contents.
  static inline std::vector<Gathered> s_gathered;
};

// Event 9: a stop of node 500, a play of a node nobody loaded, plays of nodes 500 (parent 7, two
// children) and 600.
class HircEvent : public Hirc {
 protected:
  // Both nodes are registered in the index but not in m_loaded. A test that calls this must
  // release n1 and n2 itself, or TearDown finds the node table not empty.
  CZuEvent* LoadEventOverTwoNodes() {
    n1 = TestNode::Create(500, 7, 2);
    n2 = TestNode::Create(600, 0, 0);
    EXPECT_EQ(ZU_Success, m_index.SetIDToPtr(CZuIndexable::AudioNode, n1));
    EXPECT_EQ(ZU_Success, m_index.SetIDToPtr(CZuIndexable::AudioNode, n2));
    LoadAction(PlayWithDelay(1, 0, 0, 0));
    HircAction p2 = PlayWithDelay(2, 0, 0, 0);
    p2.target = 600;
    LoadAction(p2);
    HircAction stop;
    stop.id = 3;
    stop.type = 0x0102;
    stop.target = 500;
    stop.params = {4, 0, 0};
    LoadAction(stop);
    HircAction gone = PlayWithDelay(4, 0, 0, 0);
    gone.target = 999;
    LoadAction(gone);
    // The stop and the play without a loaded target come first, so a walk that ended at either of
    // them would miss both valid plays.
    return LoadAs<CZuEvent>(HIRCType_Event, ZuTest::WriteEventBody(9, {3, 4, 1, 2}));
  }
  TestNode* n1 = nullptr;
  TestNode* n2 = nullptr;
};

TEST_F(HircEvent, QueryAudioObjectIDs) {
  CZuEvent* e = LoadEventOverTwoNodes();
  ASSERT_NE(nullptr, e);

  ZuUInt32 count = 0;
  // With a count of 0 the call reports the size needed: node 500, its two children and node 600
  // make 4. ZU_PartialSuccess marks that no entries were delivered.
  EXPECT_EQ(ZU_PartialSuccess, e->QueryAudioObjectIDs(count, nullptr));
  EXPECT_EQ(4u, count);
  ZuObjectInfo infos[8];
  count = 1;
  // A buffer that is too small still counts as success: it is filled up to its capacity, here with
  // the first target alone.
  EXPECT_EQ(ZU_Success, e->QueryAudioObjectIDs(count, infos));
  EXPECT_EQ(1u, count);
  EXPECT_EQ(500u, infos[0].objID);
  EXPECT_EQ(7u, infos[0].parentID);
  count = 8;
  EXPECT_EQ(ZU_Success, e->QueryAudioObjectIDs(count, infos));
  ASSERT_EQ(4u, count);
  // A target's children follow it directly, one level deeper: 500 at index 0, 5000 and 5001 at 1
  // and 2, which puts 600 at index 3.
  EXPECT_EQ(5000u, infos[1].objID);
  EXPECT_EQ(1, infos[1].iDepth);
  EXPECT_EQ(600u, infos[3].objID);
  EXPECT_EQ(1, n1->GetRefCount()) << "targets released";
  n1->Release();
  n2->Release();
}

TEST_F(HircEvent, GatherSoundsAsksEachPlayTargetAndEventsUnpinBeforeTheirActionsGo) {
  CZuEvent* e = LoadEventOverTwoNodes();
  ASSERT_NE(nullptr, e);

  TestNode::s_gathered.clear();
  ZuSourceInfoArray active, inactive;
  ZuGameSyncArray syncs;
  EXPECT_EQ(ZU_Success, e->GatherSounds(active, inactive, syncs, nullptr, 77, 5));
  const std::vector<TestNode::Gathered> want = {{500, true, 77, 5}, {600, true, 77, 5}};
  EXPECT_EQ(want, TestNode::s_gathered) << "play targets only, in the event's order, as active";
  EXPECT_EQ(2u, active.Length());
  EXPECT_EQ(0u, inactive.Length());
  EXPECT_EQ(1, n1->GetRefCount()) << "targets released";
  EXPECT_EQ(1, n2->GetRefCount());
  active.Term();

  // The event's last reference: its pinned file sets go first, then its actions' references.
  PinFilesInStreamCache(e, nullptr, 50, 40);
  ASSERT_EQ(1u, NumCachePinnedFileSets());
  // This extra reference keeps the action readable after the event is gone. The count is then 3,
  // for the bank, the event's list and this look-up, and must fall by exactly one.
  CZuAction* a1 = m_index.GetPtrAndAddRef<CZuAction>(1);
  ASSERT_NE(nullptr, a1);
  const ZuInt32 refs = a1->GetRefCount();
  m_loaded.erase(std::find(m_loaded.begin(), m_loaded.end(), e));
  e->Release();
  EXPECT_EQ(0u, NumCachePinnedFileSets());
  EXPECT_EQ(refs - 1, a1->GetRefCount());
  a1->Release();
  n1->Release();
  n2->Release();
}

TEST_F(Hirc, ActiveActionsSetTheirRequestFlags) {
  // In the flags byte 0x02 stands for state transitions and 0x04 for dynamic sequences. 0x01 means
  // master resume for a resume but sets none of the three for a stop, so 0x05 on a resume gives
  // master and dynamic sequence.
  struct Case {
    ZuUInt16 type;
    ZuUInt8 flags;
    bool master, states, dynSeq;
  } cases[] = {
      {ZuActionType_Stop_E, 0x07, false, true, true},   {ZuActionType_Stop_E, 0x01, false, false, false},
      {ZuActionType_Pause_E, 0x02, false, true, false}, {ZuActionType_Resume_E, 0x05, true, false, true},
      {ZuActionType_Resume_E, 0x02, false, true, false}, {0x2202, 0, false, false, false},
  };
  uint32_t id = 100;
  for (const Case& c : cases) {
    HircAction a;
    a.id = ++id;
    a.type = c.type;
    // Type 0x2202 has no flags byte. Writing one would make the reader take it for the exception
    // count.
    a.params = c.type == 0x2202 ? std::vector<uint8_t>{4} : std::vector<uint8_t>{4, c.flags};
    a.params.push_back(0);  // no exceptions
    CZuActionActive* p = static_cast<CZuActionActive*>(LoadAction(a));
    ASSERT_NE(nullptr, p) << c.type;
    // Zeroed first, so a request flag found true can come from nowhere but the call under test.
    ActionParams params{};
    params.bIsFromBus = true;
    p->SetActionActiveParams(params);
    EXPECT_EQ(c.master, params.bIsMasterResume) << c.type << " " << (int)c.flags;
    EXPECT_EQ(c.states, params.bApplyToStateTransitions) << c.type << " " << (int)c.flags;
    EXPECT_EQ(c.dynSeq, params.bApplyToDynamicSequence) << c.type << " " << (int)c.flags;
    EXPECT_TRUE(params.bIsFromBus) << "other fields are the caller's";
  }
}

TEST_F(Hirc, PlayHistoryOfPlaysAndContinuations) {
  CZuActionPlay* play = static_cast<CZuActionPlay*>(LoadAction(PlayWithDelay(1, 0, 0, 0)));
  ZuCntrHistArray hist;
  // Filled with leftovers on purpose: the call has to clear them and not merely leave the array
  // alone.
  hist.uiArraySize = 3;
  hist.aCntrHist[0] = 9;
  play->GetHistArray(hist);
  EXPECT_EQ(0u, hist.uiArraySize) << "a play from an event starts from no history";
  EXPECT_EQ(0u, hist.aCntrHist[0]);

  CZuContinuationList* pList = CZuContinuationList::Create();
  ASSERT_NE(nullptr, pList);
  CZuActionPlayAndContinue* pc = CZuActionPlayAndContinue::Create(ZuActionType_PlayAndContinue, pList);
  ASSERT_NE(nullptr, pc);
  PlayHistory h;
  h.HistArray.uiArraySize = 2;
  h.HistArray.aCntrHist[0] = 4;
  h.HistArray.aCntrHist[1] = 7;
  h.arrayIsContinuous = 0x2;
  pc->SetHistory(h);
  // Called through the base type to show that the continuing version is chosen. The plain play's
  // version would have emptied the history instead of returning 4 and 7.
  CZuActionPlay* asPlay = pc;
  asPlay->GetHistArray(hist);
  EXPECT_EQ(2u, hist.uiArraySize);
  EXPECT_EQ(7u, hist.aCntrHist[1]);
  EXPECT_EQ(0x2u, pc->History().arrayIsContinuous);
  // The action and the test hold separate references to the list, so both have to be released.
  pc->Release();
  pList->Release();
}

TEST_F(Hirc, AllocationFailuresWhileLoadingActionsAndEvents) {
  HircAction stop;
  stop.id = 3;
  stop.type = 0x0104;
  stop.props = {{ZuPropID_DelayTime, 10}, {ZuPropID_TransitionTime, 20}};
  stop.ranges = {{ZuPropID_DelayTime, 0, 5}};
  stop.params = {4, 0};
  std::vector<uint8_t> list = ZuTest::WriteExceptions({{1, false}, {2, true}});
  stop.params.insert(stop.params.end(), list.begin(), list.end());
  const std::vector<uint8_t> actions[] = {ZuTest::WriteActionBody(PlayWithDelay(1, 100, -5, 5)),
                                          ZuTest::WriteActionBody(stop)};
  const std::vector<uint8_t> event = ZuTest::WriteEventBody(50, {1, 3});
  const long failingRuns = ZuTest::SweepAllocationFailures([&]() {
    std::vector<CZuIndexable*> got;
    ZURESULT res = ZU_Success;
    // Stops at the first failure. The event comes last because it can link actions 1 and 3 only
    // after they have been loaded.
    for (int i = 0; i < 3 && res == ZU_Success; ++i) {
      CZuIndexable* p = nullptr;
      res = ZuTest::LoadHircItem(m_index, i < 2 ? HIRCType_Action : HIRCType_Event, i < 2 ? actions[i] : event, &p);
      if (p) got.push_back(p);
    }
    // ZU_Fail is allowed because a property bundle that cannot grow reports that code, while other
    // failed allocations report lack of memory.
    EXPECT_TRUE(res == ZU_Success || res == ZU_InsufficientMemory || res == ZU_Fail) << res;
    // The load's undo.
    for (auto it = got.rbegin(); it != got.rend(); ++it) (*it)->Release();
    for (int k = 0; k < CZuIndexable::LAST_INDEX; ++k) EXPECT_EQ(0u, m_index.m_AllIndex[k].Length());
    return res == ZU_Success;
  });
  EXPECT_GE(failingRuns, 5);
}

}  // namespace

namespace {

// Follows the references of one step through copying, a failed copy and the end of its list. The
// step holds counted references to the container and the node, owns its random state, and merely
// points to the alternate list, whose count is kept by the node.
TEST_F(Hirc, ContinuationListsGiveAlternateListsBackBeforeTheirStepsGo) {
  CZuRanSeqCntr* pCntr = CZuRanSeqCntr::Create(ContainerMode_Random, 70);
  for (ZuUniqueID id = 100; pCntr && id < 105; ++id) ASSERT_EQ(ZU_Success, pCntr->AddPlaylistItem(id, 50000));
  ZuTestMultiPlayNode* pMulti = ZuTestMultiPlayNode::Create(71);
  CZuContinuationList* pAlt = CZuContinuationList::Create();
  CZuContinuationList* pList = CZuContinuationList::Create();
  ASSERT_TRUE(pCntr && pMulti && pAlt && pList);
  EXPECT_EQ(1, pList->m_iRefCount);

  CZuContinueListItem* pItem = pList->m_listItems.AddLast();
  ASSERT_NE(nullptr, pItem);
  EXPECT_EQ(0, pItem->m_LoopingInfo.lLoopCount);
  pItem->m_pContainer = pCntr;
  // The length 5 matches the five playlist items added above; the clone made by a copy must have
  // that length too.
  CZuRandomInfo* pState = CZuRandomInfo::Create(5);
  ASSERT_NE(nullptr, pState);
  ASSERT_EQ(ZU_Success, pState->Init(0));
  // Differs from the value after Init, so finding 3 in the copy proves that the state was copied
  // and not started afresh.
  pState->m_wCounter = 3;
  pItem->m_pContainerInfo = pState;
  pItem->m_LoopingInfo.lLoopCount = 3;
  pItem->m_LoopingInfo.bIsEnabled = 1;
  pItem->m_pMultiPlayNode = pMulti;
  pItem->m_pAlternateContList = pAlt;

  // A step copied into another list: references taken, its own state cloned for the playlist.
  ZuTestSeamCalls::Reset();
  CZuContinuationList* pCopy = CZuContinuationList::Create();
  CZuContinueListItem* pCopied = pCopy->m_listItems.AddLast();
  *pCopied = pList->m_listItems[0];
  ASSERT_NE(nullptr, pCopied->m_pContainerInfo);
  EXPECT_NE(pItem->m_pContainerInfo, pCopied->m_pContainerInfo);
  ASSERT_EQ(ContainerMode_Random, pCopied->m_pContainerInfo->Type());
  EXPECT_EQ(5u, static_cast<CZuRandomInfo*>(pCopied->m_pContainerInfo)->Length());
  EXPECT_EQ(3u, static_cast<CZuRandomInfo*>(pCopied->m_pContainerInfo)->m_wCounter);
  EXPECT_EQ(3, pCopied->m_LoopingInfo.lLoopCount);
  EXPECT_EQ(pAlt, pCopied->m_pAlternateContList);
  // One reference each for the test, the original step and the copied step. Releasing the copied
  // list takes its own back and leaves 2.
  EXPECT_EQ(3, pCntr->GetRefCount());
  pCopy->Release();
  EXPECT_EQ(2, pCntr->GetRefCount());

  // A clone that fails leaves the copy without state.
  CZuContinueListItem failed;
  MemHooks::FailAt(1);
  // The first allocation in this assignment is the clone of the state. Its failure leaves that
  // pointer null, while the reference to the container is still taken.
  failed = pList->m_listItems[0];
  MemHooks::FailAt(0);
  EXPECT_EQ(nullptr, failed.m_pContainerInfo);
  EXPECT_EQ(pCntr, failed.m_pContainer.Get());
  // This step lives until the end of the test, so its references are dropped by hand; otherwise
  // the container and the node would still show 2 where 1 is expected below.
  failed.m_pContainer.Reset();
  failed.m_pMultiPlayNode.Reset();

  // Registers one holder of the alternate list with the node. This is the count that the step must
  // give back when it is destroyed.
  ASSERT_EQ(ZU_Success, pMulti->ContRefList(pAlt));
  // A reference taken and returned must not disturb the steps: the hand-back belongs to the last
  // Release alone, so the alternate list still counts 2 here.
  pList->AddRef();
  pList->Release();
  EXPECT_EQ(2, pAlt->m_iRefCount) << "the node holds the alternate list";
  // The last reference goes and the step is destroyed with it. The node loses its holder and drops
  // the alternate list from 2 to 1, and the step's references to container and node end too.
  pList->Release();
  EXPECT_EQ(0u, pMulti->ContListHolders(pAlt)) << "the step gave its count back";
  EXPECT_EQ(1, pAlt->m_iRefCount);
  EXPECT_EQ(1, pCntr->GetRefCount());
  EXPECT_EQ(1, pMulti->GetRefCount());
  pAlt->Release();
  pMulti->Release();
  pCntr->Release();

  // The engine's play-and-continue holds the list it continues.
  CZuContinuationList* pChain = CZuContinuationList::Create();
  CZuActionPlayAndContinue* pPlay = CZuActionPlayAndContinue::Create(ZuActionType_PlayAndContinue, pChain);
  ASSERT_NE(nullptr, pPlay);
  EXPECT_EQ(2, pChain->m_iRefCount);
  // Drops the creator's reference, so from here the action alone keeps the list alive, and
  // releasing the action frees both.
  pChain->Release();
  EXPECT_EQ(pChain, pPlay->ContinuationList());
  pPlay->Release();

  // Out of memory: no list.
  MemHooks::FailAt(1);
  EXPECT_EQ(nullptr, CZuContinuationList::Create());
  MemHooks::FailAt(0);
}

}  // namespace
