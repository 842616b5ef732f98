// Effect slots: the bank effect block and its bounds, the setter precedence, rendered slots, the
// merge of whole-list updates with the owner's notifications, bypass copies and effect look-ups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectSlots.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFxBase.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestFxSettings.h"

using ZuTest::MemHooks;

namespace {

// One effect as the tests describe it; Block writes it as six bytes: slot, four ID bytes, flags.
struct Entry {
  ZuUInt8 slot;
  ZuUInt32 id;
  ZuUInt8 flags;  // bit 0 bypass, bit 1 share set
};

// Builds a bank block: the count byte, the bypass-all byte, then six bytes per entry, so three
// entries give 2 + 3 * 6 = 20 bytes. An empty list stops after the count, with no bypass-all byte.
// The count is cast to one byte, so a list may hold at most 255 entries.
std::vector<ZuUInt8> Block(bool in_bBypassAll, const std::vector<Entry>& in_entries) {
  std::vector<ZuUInt8> b;
  b.push_back((ZuUInt8)in_entries.size());
  if (in_entries.empty()) return b;
  b.push_back(in_bBypassAll ? 1 : 0);
  for (const Entry& e : in_entries) {
    b.push_back(e.slot);
    // The ID goes out low byte first: 1000 (0x3E8) becomes E8 03 00 00.
    for (int i = 0; i < 4; ++i) b.push_back((ZuUInt8)(e.id >> (8 * i)));
    b.push_back(e.flags);
  }
  return b;
}

// Logs the notifications as text, "B " before an update and "U2 " for slot 2, so that one string
// comparison checks their number, order and slots.
class Owner : public IZuEffectSlotsOwner {
 public:
  void UpdateFX(ZuUInt32 in_uSlot, CZuRegisteredObj* in_pObj) override {
    EXPECT_EQ(nullptr, in_pObj);
    m_calls += "U" + std::to_string(in_uSlot) + " ";
  }
  void BeforeEffectsUpdate() override { m_calls += "B "; }
  std::string m_calls;
};

// Gives each test an empty slot list with a logging owner and a global index, and checks at the
// end that no counted allocation is left.
class EffectSlots : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    // Taken before the index is set up, so memory held by the index or the slots must be gone
    // again when TearDown compares the count.
    m_baseline = MemHooks::LiveCount();
    ASSERT_TRUE(m_index.Init());
    g_pIndex = &m_index;
    m_slots.SetOwner(&m_owner);
  }
  void TearDown() override {
    // The slots end while g_pIndex still points to a live index; the index ends after them, and
    // the count is compared last.
    m_slots.Term();
    g_pIndex = nullptr;
    m_index.Term();
    EXPECT_EQ(m_baseline, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }
  // SetInitialValues advances the pointer and lowers the size it is given, so it gets local copies
  // and the distance moved is the number of bytes consumed. in_uSize may be less than the vector
  // holds, which imitates a block that is cut off.
  ZURESULT Read(const std::vector<ZuUInt8>& in_block, size_t in_uSize, size_t& out_uConsumed) {
    const ZuUInt8* p = in_block.data();
    ZuUInt32 uSize = (ZuUInt32)in_uSize;
    const ZURESULT e = m_slots.SetInitialValues(p, uSize);
    out_uConsumed = (size_t)(p - in_block.data());
    EXPECT_EQ(in_uSize - out_uConsumed, uSize) << "pointer and size move together";
    return e;
  }
  CZuAudioLibIndex m_index;
  Owner m_owner;
  ZuOwnedEffectSlots m_slots;
  long m_baseline = 0;
};

// The two bytes after the count belong to whatever follows in the bank. Reading a bypass-all byte
// here as well would consume 2 instead of 1 and shift all later reads.
TEST_F(EffectSlots, ABlockOfNoEffectsConsumesOneByteAndCreatesNothing) {
  const std::vector<ZuUInt8> b = {0, 0xAA, 0xBB};
  size_t consumed;
  EXPECT_EQ(ZU_Success, Read(b, b.size(), consumed));
  EXPECT_EQ(1u, consumed);
  EXPECT_EQ(nullptr, m_slots.GetSlots());
  EXPECT_EQ(ZU_BankReadError, Read(b, 0, consumed)) << "not even the count";
}

// The block has 20 bytes, so lengths 0 to 19 are tried on the same list. Even 19 bytes, which hold
// two complete entries, must apply none of them: the length has to be checked before the first
// entry is stored.
TEST_F(EffectSlots, EveryShortPrefixOfABlockChangesNothingAndMovesNothing) {
  const std::vector<ZuUInt8> b = Block(true, {{1, 100, 0x2}, {3, 0, 0x1}, {4, 200, 0x3}});
  for (size_t n = 0; n < b.size(); ++n) {
    size_t consumed = 99;
    EXPECT_EQ(ZU_BankReadError, Read(b, n, consumed)) << n;
    EXPECT_EQ(0u, consumed);
    EXPECT_EQ(nullptr, m_slots.GetSlots()) << n;
    EXPECT_EQ("", m_owner.m_calls);
  }
  // A byte beyond the block must stay unread, so 20 of the 21 bytes are consumed.
  std::vector<ZuUInt8> longer = b;
  longer.push_back(0x77);
  size_t consumed;
  ASSERT_EQ(ZU_Success, Read(longer, longer.size(), consumed));
  EXPECT_EQ(b.size(), consumed);
  EXPECT_EQ(100u, m_slots.GetFXID(1));
  EXPECT_FALSE(m_slots.GetBypassEffect(1));
  EXPECT_EQ(0u, m_slots.GetFXID(3));
  EXPECT_TRUE(m_slots.GetBypassEffect(3)) << "a bypassed slot without effect keeps its entry";
  EXPECT_EQ(200u, m_slots.GetFXID(4));
  EXPECT_TRUE(m_slots.GetBypassEffect(4));
  EXPECT_TRUE(m_slots.GetBypassAll());
  EXPECT_TRUE(m_slots.GetSlots()->Get(1)->bShareSet);
  EXPECT_FALSE(m_slots.GetSlots()->Get(3)->bShareSet);
  // Slot 3 has ID 0, so it stores a bypass but changes no effect, and the owner hears nothing
  // about it. The other two slots each get their own "B U" pair.
  EXPECT_EQ("B U1 B U4 ", m_owner.m_calls);
}

// 255 is the largest count one byte can hold. The slots cycle through 0, 1, 2, so each is written
// 85 times and its last entry must win: i = 252, 253 and 254 leave IDs 1252 to 1254, and the odd
// 253 leaves slot 1 bypassed.
TEST_F(EffectSlots, TheLargestBlockWithRepeatedSlotsIsReadInOrder) {
  std::vector<Entry> entries;
  for (ZuUInt32 i = 0; i < 255; ++i) entries.push_back({(ZuUInt8)(i % 3), 1000 + i, (ZuUInt8)(i & 1)});
  const std::vector<ZuUInt8> b = Block(false, entries);
  ASSERT_EQ(2u + 6u * 255u, b.size());
  size_t consumed;
  EXPECT_EQ(ZU_BankReadError, Read(b, b.size() - 1, consumed));
  ASSERT_EQ(ZU_Success, Read(b, b.size(), consumed));
  EXPECT_EQ(b.size(), consumed);
  EXPECT_EQ(3u, m_slots.GetSlots()->Length());
  EXPECT_EQ(1252u, m_slots.GetFXID(0));
  EXPECT_EQ(1253u, m_slots.GetFXID(1));
  EXPECT_EQ(1254u, m_slots.GetFXID(2));
  EXPECT_FALSE(m_slots.GetBypassEffect(0));
  EXPECT_TRUE(m_slots.GetBypassEffect(1));
  EXPECT_FALSE(m_slots.GetBypassAll());
}

// Tries all nine pairs of setter levels. An ignored set still returns ZU_Success, so the ID and
// the level are what show it: SDK then Bank keeps 10 and SDK, Bank then SDK gives 20 and SDK.
TEST_F(EffectSlots, ALowerSetterThanTheLastOneIsIgnoredInEveryOrder) {
  const SharedSetOverride levels[] = {SharedSetOverride_Bank, SharedSetOverride_Proxy, SharedSetOverride_SDK};
  for (SharedSetOverride first : levels) {
    for (SharedSetOverride second : levels) {
      // A new list per pair, because the level reached by one pair would block the lower setters
      // of the next. It has no owner, so sets must work without one.
      ZuOwnedEffectSlots s;
      ASSERT_EQ(ZU_Success, s.SetFX(1, 10, false, first));
      ASSERT_EQ(ZU_Success, s.SetFX(1, 20, true, second));
      EXPECT_EQ(second >= first ? 20u : 10u, s.GetFXID(1)) << first << " then " << second;
      EXPECT_EQ(second >= first ? second : first, s.GetSetterLevel());
      ZuEffectUpdate u = {30, 1, false};
      // The level is now the higher of the two, so an update at the first level gets through when
      // first >= second and gives 30. With Bank then SDK it is ignored and 20 stays.
      ASSERT_EQ(ZU_Success, s.UpdateEffects(1, &u, first, false));
      EXPECT_EQ(first >= s.GetSetterLevel() ? 30u : (second >= first ? 20u : 10u), s.GetFXID(1));
    }
  }
}

TEST_F(EffectSlots, ARefusedSetOnARenderedSlotLeavesTheSetterLevel) {
  ASSERT_EQ(ZU_Success, m_slots.SetFX(2, 10, false, SharedSetOverride_Bank));
  ASSERT_EQ(ZU_Success, m_slots.SetAsRendered(2, true));
  EXPECT_EQ(0u, m_slots.GetFXID(2)) << "rendering drops the effect";
  EXPECT_EQ("B U2 B U2 ", m_owner.m_calls);
  EXPECT_EQ(ZU_RenderedFX, m_slots.CheckForRendered(2));
  EXPECT_EQ(ZU_RenderedFX, m_slots.CheckForRendered(1)) << "the next entry from slot 1 is slot 2";
  // No entry exists at slot 3 or after it, so nothing rendered is found.
  EXPECT_EQ(ZU_Success, m_slots.CheckForRendered(3));
  EXPECT_TRUE(m_slots.IsAnyEffectRendered());
  m_owner.m_calls.clear();

  // The rendered check has to come before the level is raised. Had the refused call stored SDK,
  // the Bank set on slot 5 below would be ignored and its ID would stay 0.
  EXPECT_EQ(ZU_RenderedFX, m_slots.SetFX(2, 11, false, SharedSetOverride_SDK));
  EXPECT_EQ(SharedSetOverride_Bank, m_slots.GetSetterLevel()) << "a refusal changes nothing";
  EXPECT_EQ(ZU_Success, m_slots.SetFX(5, 12, false, SharedSetOverride_Bank)) << "the bank may still set effects";
  EXPECT_EQ(12u, m_slots.GetFXID(5));
  EXPECT_EQ(ZU_RenderedFX, m_slots.SetBypass(2, true));
  EXPECT_FALSE(m_slots.GetBypassEffect(2));
  ASSERT_EQ(ZU_Success, m_slots.SetAsRendered(2, false));
  EXPECT_EQ(ZU_Success, m_slots.SetFX(2, 11, false, SharedSetOverride_SDK));
  EXPECT_EQ(11u, m_slots.GetFXID(2));
}

// Slot 1 loses its entry along with its effect. Slot 2 keeps one with ID 0, because the entry is
// where its bypass flag is stored.
TEST_F(EffectSlots, RemovingAnEffectKeepsOnlyABypassedEntry) {
  ASSERT_EQ(ZU_Success, m_slots.SetFX(1, 10, false, SharedSetOverride_SDK));
  ASSERT_EQ(ZU_Success, m_slots.SetFX(2, 20, false, SharedSetOverride_SDK));
  ASSERT_EQ(ZU_Success, m_slots.SetBypass(2, true));
  ASSERT_EQ(ZU_Success, m_slots.SetFX(1, 0, false, SharedSetOverride_SDK));
  ASSERT_EQ(ZU_Success, m_slots.SetFX(2, 0, false, SharedSetOverride_SDK));
  EXPECT_EQ(nullptr, m_slots.GetSlots()->Get(1));
  ASSERT_NE(nullptr, m_slots.GetSlots()->Get(2));
  EXPECT_TRUE(m_slots.GetBypassEffect(2));
  EXPECT_FALSE(m_slots.HasAnyEffect());
  EXPECT_EQ(ZU_Success, m_slots.SetFX(9, 0, false, SharedSetOverride_SDK)) << "no entry to clear";
  m_owner.m_calls.clear();
  EXPECT_EQ(ZU_Success, m_slots.SetFX(2, 0, false, SharedSetOverride_SDK));
  EXPECT_EQ("", m_owner.m_calls) << "the same effect again tells nobody";
}

// The slot list is created on first need. Clearing a flag that already reads as false needs no
// storage, whereas setting bypass-all does, so the list then exists with length 0.
TEST_F(EffectSlots, ClearingABypassThatIsNotThereCreatesNothing) {
  EXPECT_EQ(ZU_Success, m_slots.SetBypass(4, false));
  EXPECT_EQ(ZU_Success, m_slots.SetBypassAll(false));
  EXPECT_EQ(nullptr, m_slots.GetSlots());
  ASSERT_EQ(ZU_Success, m_slots.SetBypassAll(true));
  EXPECT_EQ(ZU_Success, m_slots.SetBypass(4, false));
  EXPECT_EQ(0u, m_slots.GetSlots()->Length());
  EXPECT_EQ(ZU_Success, m_slots.SetFX(4, 0, false, SharedSetOverride_Bank));
  EXPECT_EQ(0u, m_slots.GetSlots()->Length());
}

// Slots must strictly increase: 2 then 1 is refused, and so is 2 twice. The first item of each
// list is valid on its own, yet neither it nor the SDK level may be stored, so the order is
// checked before anything changes.
TEST_F(EffectSlots, UpdatesMustComeInIncreasingSlotOrder) {
  ASSERT_EQ(ZU_Success, m_slots.SetFX(1, 10, false, SharedSetOverride_Bank));
  m_owner.m_calls.clear();
  for (std::vector<ZuEffectUpdate> u : {std::vector<ZuEffectUpdate>{{5, 2, false}, {6, 1, false}},
                                        std::vector<ZuEffectUpdate>{{5, 2, false}, {6, 2, false}}}) {
    EXPECT_EQ(ZU_InvalidParameter, m_slots.UpdateEffects((ZuUInt32)u.size(), u.data(), SharedSetOverride_SDK, true));
    EXPECT_EQ(SharedSetOverride_Bank, m_slots.GetSetterLevel());
    EXPECT_EQ(10u, m_slots.GetFXID(1));
    EXPECT_EQ("", m_owner.m_calls);
  }
}

// A whole-list update replaces the list: a slot that the update does not name loses its effect, as
// slots 4 and 6 do here.
TEST_F(EffectSlots, AWholeListUpdateMergesAndTellsTheOwnerOnceThenPerChangedSlot) {
  ASSERT_EQ(ZU_Success, m_slots.SetFX(1, 10, false, SharedSetOverride_Bank));
  ASSERT_EQ(ZU_Success, m_slots.SetFX(3, 30, false, SharedSetOverride_Bank));
  ASSERT_EQ(ZU_Success, m_slots.SetFX(4, 40, false, SharedSetOverride_Bank));
  ASSERT_EQ(ZU_Success, m_slots.SetBypass(4, true));
  ASSERT_EQ(ZU_Success, m_slots.SetFX(6, 60, false, SharedSetOverride_Bank));
  ASSERT_EQ(ZU_Success, m_slots.SetAsRendered(7, true));
  m_owner.m_calls.clear();
  // Each item is effect ID, slot, share set. Slot 1 repeats its effect, 2 is new, 3 changes, 5 is
  // empty and 7 is rendered; the rendered slot is passed over without failing the call.
  const ZuEffectUpdate u[] = {{10, 1, false}, {20, 2, true}, {31, 3, false}, {0, 5, false}, {70, 7, false}};
  ASSERT_EQ(ZU_Success, m_slots.UpdateEffects(5, u, SharedSetOverride_Proxy, false));
  // One "B" covers the entire call, unlike SetFX, which sends one for each change. Slots 1, 5 and
  // 7 did not change and are not named.
  EXPECT_EQ("B U2 U3 U4 U6 ", m_owner.m_calls);
  const ZuEffectSlots& s = *m_slots.GetSlots();
  EXPECT_EQ(10u, m_slots.GetFXID(1));
  EXPECT_EQ(20u, m_slots.GetFXID(2));
  EXPECT_TRUE(s.Get(2)->bShareSet);
  EXPECT_EQ(31u, m_slots.GetFXID(3));
  EXPECT_EQ(0u, m_slots.GetFXID(4));
  EXPECT_NE(nullptr, s.Get(4)) << "bypassed: kept";
  EXPECT_EQ(nullptr, s.Get(5)) << "an empty update creates nothing";
  EXPECT_EQ(nullptr, s.Get(6)) << "lost its effect: removed";
  EXPECT_EQ(0u, m_slots.GetFXID(7)) << "a rendered slot keeps what it has";
  // bUpdate must be clear again on each remaining entry when the call returns.
  for (const ZuEffectSlot& e : s) EXPECT_FALSE(e.bUpdate);

  m_owner.m_calls.clear();
  ASSERT_EQ(ZU_Success, m_slots.UpdateEffects(5, u, SharedSetOverride_Proxy, false));
  EXPECT_EQ("", m_owner.m_calls) << "nothing changed";
  ASSERT_EQ(ZU_Success, m_slots.UpdateEffects(5, u, SharedSetOverride_Proxy, true));
  EXPECT_EQ("B ", m_owner.m_calls) << "update-all tells the owner even without a change";
  m_owner.m_calls.clear();
  // At an accepted level this empty list would remove the effect of slot 2; the level is Proxy by
  // now, so Bank changes nothing.
  ASSERT_EQ(ZU_Success, m_slots.UpdateEffects(0, nullptr, SharedSetOverride_Bank, true));
  EXPECT_EQ("", m_owner.m_calls) << "a lower setter is ignored";
  EXPECT_EQ(20u, m_slots.GetFXID(2));
}

// Covers a bypass set only here (1), set only there (2 and 4), set on both sides (3) and clear
// there without an entry here (5). The return value tells whether anything changed, so a second
// copy must return false.
TEST_F(EffectSlots, CopyBypassTakesTheOthersBypassValues) {
  ZuEffectSlots mine, theirs;
  mine.Set(1)->bBypass = true;
  mine.Set(2)->bBypass = false;
  mine.Set(3)->bBypass = true;
  theirs.Set(2)->bBypass = true;
  theirs.Set(3)->bBypass = true;
  theirs.Set(4)->bBypass = true;
  theirs.Set(5)->bBypass = false;
  theirs.bBypassAll = true;
  EXPECT_TRUE(mine.CopyBypass(theirs));
  EXPECT_FALSE(mine.GetBypassEffect(1)) << "only here: loses its bypass";
  EXPECT_TRUE(mine.GetBypassEffect(2));
  EXPECT_TRUE(mine.GetBypassEffect(4)) << "bypassed only there: created";
  EXPECT_EQ(nullptr, mine.Get(5)) << "not bypassed there: not created";
  EXPECT_TRUE(mine.GetBypassAll());
  EXPECT_FALSE(mine.CopyBypass(theirs)) << "nothing left to change";

  ZuEffectSlots copy;
  ASSERT_TRUE(copy.Copy(theirs));
  EXPECT_EQ(theirs.Length(), copy.Length());
  EXPECT_TRUE(copy.GetBypassAll());
  EXPECT_EQ(nullptr, copy.At(copy.Length()));
  // These lists are locals that TearDown does not know, so they are ended here, before it compares
  // the live count.
  mine.Term();
  theirs.Term();
  copy.Term();
}

// Both effects have ID 100, so the share set flag of the slot alone decides which table is
// searched.
TEST_F(EffectSlots, EffectsAreLookedUpInTheShareSetOrTheCustomEffectTable) {
  CZuFxBase* pShare = ZuTest::MakeEffect(100, true);
  CZuFxBase* pCustom = ZuTest::MakeEffect(100, false);
  ASSERT_NE(nullptr, pShare);
  ASSERT_NE(nullptr, pCustom);
  ASSERT_EQ(ZU_Success, m_slots.SetFX(0, 100, true, SharedSetOverride_Bank));
  ASSERT_EQ(ZU_Success, m_slots.SetFX(1, 100, false, SharedSetOverride_Bank));
  ASSERT_EQ(ZU_Success, m_slots.SetFX(2, 101, false, SharedSetOverride_Bank));
  CZuFxBase* p0 = m_slots.GetFX(0);
  CZuFxBase* p1 = m_slots.GetFX(1);
  EXPECT_EQ(pShare, p0);
  EXPECT_EQ(pCustom, p1);
  EXPECT_EQ(nullptr, m_slots.GetFX(2)) << "not loaded";
  EXPECT_EQ(nullptr, m_slots.GetFX(3));
  // One reference belongs to the test and one was added by GetFX, so each effect that GetFX
  // returns must be released once.
  EXPECT_EQ(2, pShare->GetRefCount());
  {
    ZuFXDesc desc;
    // The descriptor takes over the reference held by p0 and releases it in its destructor, so p0
    // gets no Release of its own, unlike p1.
    desc.pFx = p0;
    desc.iBypassed = 1;
  }
  EXPECT_EQ(1, pShare->GetRefCount()) << "the descriptor gave its reference back";
  p1->Release();
  // Null starts the walk at the first entry; passing an entry gives the one after it.
  const ZuEffectSlot* pFirst = m_slots.GetNextSlot(nullptr);
  ASSERT_NE(nullptr, pFirst);
  EXPECT_EQ(0u, pFirst->slot);
  EXPECT_EQ(1u, m_slots.GetNextSlot(pFirst)->slot);
  pShare->Release();
  pCustom->Release();
}

TEST_F(EffectSlots, AllocationFailuresWhileReadingLeakNothing) {
  const std::vector<ZuUInt8> b = Block(true, {{1, 100, 0}, {2, 0, 1}, {3, 300, 3}, {9, 900, 0}});
  // Each run uses a new list, so that no entry from an earlier run saves it an allocation. The
  // result tells the sweep whether the read got through.
  ZuTest::SweepAllocationFailures([&] {
    ZuOwnedEffectSlots s;
    const ZuUInt8* p = b.data();
    ZuUInt32 uSize = (ZuUInt32)b.size();
    const ZURESULT e = s.SetInitialValues(p, uSize);
    if (e != ZU_Success) {
      EXPECT_EQ(ZU_InsufficientMemory, e);
    }
    // Runs after a failed read too, so that entries stored before the failure are also given back.
    s.Term();
    return e == ZU_Success;
  });
}

}  // namespace
