#include <gtest/gtest.h>

#include <random>
#include <unordered_map>
#include <vector>

#include "ZU/SoundEngine/Common/IZuPluginServices.h"
#include "ZU/SoundEngine/Common/ZuHashTable.h"
#include "support/ZuTestPluginAlloc.h"

namespace {

using ZU::ZuHashTable32;
using ZU::ZuHashTable64;
namespace HT = ZU::HashTable;

template <typename K>
void ExpectRobinHoodInvariant(const ZU::ZuHashTableBase<K>& t) {
  // Along a cluster a resident is never more than one slot further from home than its predecessor,
  // and no resident sits after an empty slot at a distance > 0. Empty slots hold key 0, which the
  // look-ups rely on.
  const ZuUInt32 mask = t.uNumReservedEntries - 1;
  ZuUInt32 used = 0;
  for (ZuUInt32 i = 0; i < t.uNumReservedEntries; ++i) {
    if (!t.pbSlotOccupied[i]) {
      ASSERT_EQ(t.pKeys[i], 0u) << "empty slot " << i;
      continue;
    }
    ++used;
    const ZuUInt32 d = HT::Detail::Distance(t, i);
    const ZuUInt32 prev = (i - 1) & mask;
    if (d > 0) {
      ASSERT_TRUE(t.pbSlotOccupied[prev]) << "slot " << i;
      ASSERT_LE(d, HT::Detail::Distance(t, prev) + 1) << "slot " << i;
    }
  }
  ASSERT_EQ(used, t.uNumUsedEntries);
}

// Look-ups around the home slot: key 0 against the zeroed keys of empty slots, a key one slot past
// its home, a key whose home is taken by another, the first of two copies, and keys after a gap.
TEST(PluginHashTable, FindNearTheHomeSlot) {
  ZuTest::PluginAlloc alloc;
  ZuHashTable32 t;
  ASSERT_EQ(HT::InitBase(&t, &alloc, 16, 4, 4), ZU_Success);
  EXPECT_EQ(HT::Find(&t, 0u), nullptr) << "empty slots hold key 0";
  EXPECT_EQ(HT::Find(&t, 16u), nullptr);
  for (ZuUInt32 k : {16u, 32u, 48u, 5u}) *static_cast<ZuUInt32*>(HT::AddKey(&t, &alloc, k)) = k + 100;
  // Slots 0-2 hold 16, 32, 48 (home 0); slot 5 holds 5; slot 3 is empty.
  const struct {
    ZuUInt32 key;
    ZuUInt32 slot;  // 16 = absent
  } cases[] = {{16, 0}, {32, 1}, {48, 2}, {5, 5}, {0, 16}, {64, 16}, {1, 16}, {21, 16}, {4, 16}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.slot, HT::Detail::FindSlot(t, c.key)) << c.key;
    void* v = HT::Find(&t, c.key);
    EXPECT_EQ(c.slot == 16, v == nullptr) << c.key;
    if (v) {
      EXPECT_EQ(c.key + 100, *static_cast<ZuUInt32*>(v));
    }
  }
  *static_cast<ZuUInt32*>(HT::AddKey(&t, &alloc, 0u)) = 7;
  ASSERT_NE(HT::Find(&t, 0u), nullptr);
  EXPECT_EQ(7u, *static_cast<ZuUInt32*>(HT::Find(&t, 0u)));
  *static_cast<ZuUInt32*>(HT::AddKey(&t, &alloc, 32u)) = 999;  // a second copy goes behind the first
  EXPECT_EQ(132u, *static_cast<ZuUInt32*>(HT::Find(&t, 32u))) << "the first copy";
  HT::RemoveKey(&t, 16u);
  EXPECT_EQ(0u, HT::Detail::FindSlot(t, 32u)) << "shifted back onto its home";
  EXPECT_EQ(132u, *static_cast<ZuUInt32*>(HT::Find(&t, 32u)));
  HT::Term(&t, &alloc);
  EXPECT_EQ(alloc.m_live, 0);
}

// Key 0 is told from the zeroed keys of empty slots by its occupancy byte alone: present at home or
// pushed along by colliding keys, absent behind a full run, and every way a slot is vacated
// (removal with and without a backward shift, Reset, growth) leaves key 0 behind.
TEST(PluginHashTable, EmptySlotsHoldKeyZero) {
  ZuTest::PluginAlloc alloc;
  ZuHashTable64 t;
  ASSERT_EQ(HT::InitBase(&t, &alloc, 16, 8, 8), ZU_Success);
  auto add = [&](ZuUInt64 k) {
    ZuUInt64* v = static_cast<ZuUInt64*>(HT::AddKey(&t, &alloc, k));
    ASSERT_NE(v, nullptr);
    *v = k + 1;
  };
  auto valueOf = [&](ZuUInt64 k) -> ZuUInt64 {
    const ZuUInt64* v = static_cast<const ZuUInt64*>(HT::Find(&t, k));
    return v ? *v : ~0ull;
  };
  // Home slot 0 taken by other keys: 0 is absent however far the run goes.
  add(16);
  add(32);
  add(1ull << 32);  // low bits 0 too
  EXPECT_EQ(valueOf(0), ~0ull);
  EXPECT_EQ(HT::Detail::FindSlot(t, 0u), 16u);
  ExpectRobinHoodInvariant(t);
  // Key 0 behind them, then before a key it outranks.
  add(0);
  EXPECT_EQ(HT::Detail::FindSlot(t, 0u), 3u);
  EXPECT_EQ(valueOf(0), 1u);
  add(3);  // home 3 is taken by key 0 at distance 3: 3 goes behind it
  EXPECT_EQ(HT::Detail::FindSlot(t, 3u), 4u);
  EXPECT_EQ(valueOf(3), 4u);
  ExpectRobinHoodInvariant(t);

  // A removal that shifts the run back, one at the run's end, and removing key 0 itself.
  HT::RemoveKey(&t, 16u);
  ExpectRobinHoodInvariant(t);
  EXPECT_EQ(HT::Detail::FindSlot(t, 0u), 2u);
  EXPECT_EQ(valueOf(0), 1u);
  EXPECT_EQ(valueOf(16), ~0ull);
  HT::RemoveKey(&t, 3u);
  ExpectRobinHoodInvariant(t);
  HT::RemoveKey(&t, 0u);
  ExpectRobinHoodInvariant(t);
  EXPECT_EQ(valueOf(0), ~0ull);
  EXPECT_EQ(valueOf(3), ~0ull) << "a vacated slot keeps no key that a look-up could match";
  EXPECT_EQ(valueOf(32), 33u);
  EXPECT_EQ(valueOf(1ull << 32), (1ull << 32) + 1);

  // Key 0 alone at home, and 0 against an empty table after Reset.
  HT::Reset(&t);
  ExpectRobinHoodInvariant(t);
  EXPECT_EQ(valueOf(32), ~0ull);
  add(0);
  EXPECT_EQ(HT::Detail::FindSlot(t, 0u), 0u);
  for (ZuUInt64 k = 1; k < 14; ++k) add(k * 5);  // grows to 32 slots on the way
  EXPECT_EQ(t.uNumReservedEntries, 32u);
  ExpectRobinHoodInvariant(t);
  EXPECT_EQ(valueOf(0), 1u);
  for (ZuUInt64 k = 1; k < 14; ++k) EXPECT_EQ(valueOf(k * 5), k * 5 + 1) << k * 5;
  HT::Reset(&t);
  ExpectRobinHoodInvariant(t);
  EXPECT_EQ(valueOf(0), ~0ull);
  EXPECT_EQ(valueOf(5), ~0ull);
  HT::Term(&t, &alloc);
  EXPECT_EQ(alloc.m_live, 0);
}

// Runs of keys sharing a home, so that the look-up meets them at every distance: home, the next
// slot, the eight after those, the next eight, and the same where the run wraps over the end of
// the table. A second copy of a key inside the run must not win over the first.
TEST(PluginHashTable, FindAlongALongRun) {
  for (const ZuUInt32 home : {2u, 27u}) {
    ZuTest::PluginAlloc alloc;
    ZuHashTable64 t;
    ASSERT_EQ(HT::InitBase(&t, &alloc, 32, 8, 8), ZU_Success);
    std::vector<ZuUInt64> keys;
    for (ZuUInt64 i = 0; i < 12; ++i) keys.push_back(home + 32 * i + (i << 40));
    for (size_t i = 0; i < keys.size(); ++i) {
      *static_cast<ZuUInt64*>(HT::AddKey(&t, &alloc, keys[i])) = i;
      if (i == 3) *static_cast<ZuUInt64*>(HT::AddKey(&t, &alloc, keys[2])) = 100;  // behind the run so far
    }
    ASSERT_EQ(t.uNumReservedEntries, 32u);
    ExpectRobinHoodInvariant(t);
    EXPECT_EQ(HT::Detail::FindSlot(t, keys[2]), (home + 2) & 31) << home;
    EXPECT_EQ(*static_cast<ZuUInt64*>(HT::Find(&t, keys[2])), 2u) << home;
    for (size_t i = 0; i < keys.size(); ++i) {
      const ZuUInt32 expected = (ZuUInt32)(home + i + (i > 3)) & 31;  // the copy sits after the fourth
      EXPECT_EQ(HT::Detail::FindSlot(t, keys[i]), expected) << home << " " << i;
      const ZuUInt64* v = static_cast<const ZuUInt64*>(HT::Find(&t, keys[i]));
      ASSERT_NE(v, nullptr) << home << " " << i;
      EXPECT_EQ(*v, i) << home << " " << i;
    }
    // Absent keys of the same home and of homes inside the run.
    for (ZuUInt64 k : {(ZuUInt64)home + 32 * 20, (ZuUInt64)home + 5, (ZuUInt64)home + 3 + ((ZuUInt64)1 << 33)})
      EXPECT_EQ(HT::Find(&t, k), nullptr) << home << " " << k;
    HT::RemoveKey(&t, keys[2]);  // the first copy: the second now answers
    EXPECT_EQ(*static_cast<ZuUInt64*>(HT::Find(&t, keys[2])), 100u) << home;
    ExpectRobinHoodInvariant(t);
    HT::Term(&t, &alloc);
  }
  // A short run at home 2 and a key at home 11: a miss of home 2 meets that key at the end of the
  // slots it compares at once.
  ZuTest::PluginAlloc alloc;
  ZuHashTable64 t;
  ASSERT_EQ(HT::InitBase(&t, &alloc, 32, 8, 8), ZU_Success);
  for (ZuUInt64 k : {2u, 34u, 66u, 11u}) *static_cast<ZuUInt64*>(HT::AddKey(&t, &alloc, k)) = k;
  EXPECT_EQ(HT::Find(&t, (ZuUInt64)98), nullptr);
  EXPECT_EQ(HT::Find(&t, (ZuUInt64)43), nullptr);
  EXPECT_EQ(*static_cast<ZuUInt64*>(HT::Find(&t, (ZuUInt64)11)), 11u);
  EXPECT_EQ(*static_cast<ZuUInt64*>(HT::Find(&t, (ZuUInt64)66)), 66u);
  HT::Term(&t, &alloc);
}

// A table over three quarters full, where look-ups compare many slots from home at once: a run of
// 21 keys of one home (key 0 among them, at the end of the first window) is found at every distance
// 0-20, also once the run wraps over the end of the table; absent keys of the run's home and of
// homes inside it end on an empty slot or on a resident nearer its home. The same answers once
// removals bring the load back under three quarters.
template <typename K>
void FindAtEveryDistanceWhenFull(ZuUInt32 in_uRunHome) {
  ZuTest::PluginAlloc alloc;
  ZU::ZuHashTableBase<K> t;
  ASSERT_EQ(HT::InitBase(&t, &alloc, 64, 8, 8), ZU_Success);
  const auto key = [](ZuUInt32 in_uHome, ZuUInt64 in_i) {
    return (K)(in_uHome + 64 * in_i + (sizeof(K) == 8 ? in_i << 40 : 0));
  };
  std::vector<K> run;
  for (ZuUInt64 i = 1; i <= 20; ++i) {
    run.push_back(in_uRunHome == 0 && i == 16 ? (K)0 : key(in_uRunHome, i));
  }
  if (in_uRunHome == 0) run.push_back(key(0, 16));
  for (size_t i = 0; i < run.size(); ++i) *static_cast<ZuUInt64*>(HT::AddKey(&t, &alloc, run[i])) = i;
  std::vector<K> singles;  // one key each at the 30 homes from 24 slots past the run's home
  for (ZuUInt32 h = 0; h < 30; ++h) singles.push_back(key((in_uRunHome + 24 + h) & 63, 30));
  for (K k : singles) *static_cast<ZuUInt64*>(HT::AddKey(&t, &alloc, k)) = 1000 + k;
  ASSERT_EQ(t.uNumReservedEntries, 64u);
  ASSERT_GT(t.uNumUsedEntries, 48u);
  ExpectRobinHoodInvariant(t);
  for (const bool bFull : {true, false}) {
    for (size_t i = 0; i < run.size(); ++i) {
      EXPECT_EQ(HT::Detail::FindSlot(t, run[i]), (in_uRunHome + i) & 63) << in_uRunHome << " " << i << " " << bFull;
      const ZuUInt64* v = static_cast<const ZuUInt64*>(HT::Find(&t, run[i]));
      ASSERT_NE(v, nullptr) << in_uRunHome << " " << i;
      EXPECT_EQ(*v, i) << in_uRunHome << " " << i;
    }
    for (K k : singles) {
      const ZuUInt64* v = static_cast<const ZuUInt64*>(HT::Find(&t, k));
      ASSERT_NE(v, nullptr) << k;
      EXPECT_EQ(*v, 1000u + k);
    }
    for (K k : {key(in_uRunHome, 40), key(in_uRunHome, 20) + (K)1, key((in_uRunHome + 9) & 63, 33),
                key((in_uRunHome + 30) & 63, 7)})
      EXPECT_EQ(HT::Find(&t, k), nullptr) << in_uRunHome << " " << k << " " << bFull;
    if (bFull) {
      for (size_t i = 0; i < 12; ++i) HT::RemoveKey(&t, singles[singles.size() - 1 - i]);
      singles.resize(singles.size() - 12);
      ASSERT_LE(t.uNumUsedEntries, 48u);
      ExpectRobinHoodInvariant(t);
    }
  }
  HT::Term(&t, &alloc);
}

TEST(PluginHashTable, FindAtEveryDistanceWhenFull) {
  for (const ZuUInt32 home : {0u, 5u, 56u}) {
    FindAtEveryDistanceWhenFull<ZuUInt64>(home);
    FindAtEveryDistanceWhenFull<ZuUInt32>(home);
  }
}

TEST(PluginHashTable, GrowsFromEmptyAtTheLoadLimit) {
  ZuTest::PluginAlloc alloc;
  ZuHashTable64 t;
  ASSERT_EQ(HT::InitBase(&t, &alloc, 0, 4, 4), ZU_Success);
  EXPECT_EQ(t.uNumReservedEntries, 0u);
  EXPECT_EQ(t.uValueElementAlign, 8u);
  EXPECT_EQ(t.uMaxLoadFactor, 28u);
  EXPECT_EQ(alloc.m_live, 0);
  // No block yet: look-ups and removal answer without touching the keys.
  EXPECT_EQ(HT::Find(&t, (ZuUInt64)0), nullptr);
  EXPECT_EQ(HT::Find(&t, (ZuUInt64)1), nullptr);
  HT::RemoveKey(&t, (ZuUInt64)1);
  EXPECT_EQ(t.uNumUsedEntries, 0u);
  const ZuUInt32 expected[] = {2, 4, 8, 8, 8, 8, 16, 16};
  for (ZuUInt32 k = 0; k < 8; ++k) {
    ZuUInt32* v = static_cast<ZuUInt32*>(HT::AddKey(&t, &alloc, (ZuUInt64)k * 7 + 1));
    ASSERT_NE(v, nullptr);
    *v = k;
    EXPECT_EQ(t.uNumReservedEntries, expected[k]) << "key " << k + 1;
    EXPECT_EQ(alloc.m_live, 1);
  }
  for (ZuUInt32 k = 0; k < 8; ++k) {
    ZuUInt32* v = static_cast<ZuUInt32*>(HT::Find(&t, (ZuUInt64)k * 7 + 1));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(*v, k);
  }
  HT::Term(&t, &alloc);
  EXPECT_EQ(alloc.m_live, 0);
  EXPECT_EQ(t.pKeys, nullptr);
  EXPECT_EQ(t.uNumReservedEntries, 0u);
  EXPECT_EQ(HT::Find(&t, (ZuUInt64)1), nullptr);
}

TEST(PluginHashTable, ReserveRoundsUpAndLaysOutTheBlock) {
  ZuTest::PluginAlloc alloc;
  ZuHashTable32 t;
  ASSERT_EQ(HT::InitBase(&t, &alloc, 5, 12, 16), ZU_Success);
  EXPECT_EQ(t.uNumReservedEntries, 8u);
  EXPECT_EQ(t.uValueElementAlign, 16u);
  const ZuUInt8* base = reinterpret_cast<const ZuUInt8*>(t.pKeys);
  EXPECT_EQ(reinterpret_cast<const ZuUInt8*>(t.pbSlotOccupied) - base, 32);  // 8 x 4 bytes, a multiple of 8
  EXPECT_EQ(reinterpret_cast<const ZuUInt8*>(t.pValues) - base, 48);         // 32 + 8, up to 16
  HT::Term(&t, &alloc);

  // After a growth the occupancy bytes follow the keys directly.
  ZuHashTable32 g;
  ASSERT_EQ(HT::InitBase(&g, &alloc, 0, 8, 8), ZU_Success);
  ASSERT_NE(HT::AddKey(&g, &alloc, 3u), nullptr);  // 2 slots
  EXPECT_EQ(reinterpret_cast<const ZuUInt8*>(g.pbSlotOccupied) - reinterpret_cast<const ZuUInt8*>(g.pKeys), 8);
  HT::Term(&g, &alloc);
  EXPECT_EQ(alloc.m_live, 0);
}

TEST(PluginHashTable, RefusedAllocationLeavesTheTableUnchanged) {
  ZuTest::PluginAlloc alloc;
  ZuHashTable64 t;
  alloc.m_bFail = true;
  EXPECT_EQ(HT::InitBase(&t, &alloc, 4, 8, 8), ZU_InsufficientMemory);
  alloc.m_bFail = false;
  ASSERT_EQ(HT::InitBase(&t, &alloc, 2, 8, 8), ZU_Success);
  ASSERT_NE(HT::AddKey(&t, &alloc, 10u), nullptr);  // 1 + 1 >= 2 x 28 / 32: grows to 4
  ASSERT_EQ(t.uNumReservedEntries, 4u);
  ASSERT_NE(HT::AddKey(&t, &alloc, 11u), nullptr);
  const ZuHashTable64 before = t;
  alloc.m_bFail = true;
  EXPECT_EQ(HT::AddKey(&t, &alloc, 12u), nullptr);
  EXPECT_EQ(t.pKeys, before.pKeys);
  EXPECT_EQ(t.uNumReservedEntries, 4u);
  EXPECT_EQ(t.uNumUsedEntries, 2u);
  alloc.m_bFail = false;
  EXPECT_NE(HT::Find(&t, (ZuUInt64)10), nullptr);
  EXPECT_NE(HT::Find(&t, (ZuUInt64)11), nullptr);
  HT::Term(&t, &alloc);
  EXPECT_EQ(alloc.m_live, 0);
}

TEST(PluginHashTable, BlockSizeThatWrapsThirtyTwoBitsIsAnAllocationFailure) {
  // 2^30 slots of 8-byte keys and 8-byte values: 17 GiB, which wraps in 32 bits.
  HT::Detail::Layout layout;
  const bool fits = HT::Detail::ComputeLayout<ZuUInt64>(1u << 30, 8, 8, true, layout);
  if (sizeof(size_t) == 4) {
    EXPECT_FALSE(fits);
  } else {
    ASSERT_TRUE(fits);
    EXPECT_EQ((ZuUInt64)layout.uBlockSize, (17ull << 30));
  }
  ZuTest::PluginAlloc alloc;
  alloc.m_bFail = sizeof(size_t) != 4;  // where it fits in size_t, the allocator is what refuses it
  ZuHashTable64 t;
  EXPECT_EQ(HT::InitBase(&t, &alloc, 1u << 30, 8, 8), ZU_InsufficientMemory);
  EXPECT_EQ(HT::InitBase(&t, &alloc, 0x80000001u, 8, 8), ZU_InsufficientMemory);
  EXPECT_EQ(alloc.m_live, 0);
}

TEST(PluginHashTable, RemovalFromAFullWrappingClusterKeepsFollowersReachable) {
  ZuTest::PluginAlloc alloc;
  ZuHashTable32 t;
  ASSERT_EQ(HT::InitBase(&t, &alloc, 16, 4, 4), ZU_Success);
  // Six keys whose home is slot 14 and one of home 15: the cluster wraps from 14 over 15 to 4.
  const ZuUInt32 keys[] = {14, 30, 46, 15, 62, 78, 94};
  for (ZuUInt32 k : keys) {
    ZuUInt32* v = static_cast<ZuUInt32*>(HT::AddKey(&t, &alloc, k));
    ASSERT_NE(v, nullptr);
    *v = k * 10;
  }
  ASSERT_EQ(t.uNumReservedEntries, 16u);
  ExpectRobinHoodInvariant(t);
  ZuUInt32 total = 0, maxDist = 0;
  HT::GetStats(&t, total, maxDist);
  EXPECT_GT(maxDist, 2u);

  // Removing the cluster's head shifts the wrapped entries back over the end of the table.
  ZuUInt32 head = HT::Detail::FindSlot(t, 14u);
  ASSERT_EQ(head, 14u);
  EXPECT_TRUE(HT::RemoveSlot(&t, head));
  ExpectRobinHoodInvariant(t);
  EXPECT_EQ(HT::Find(&t, 14u), nullptr);
  for (ZuUInt32 k : {30u, 46u, 15u, 62u, 78u, 94u}) {
    ZuUInt32* v = static_cast<ZuUInt32*>(HT::Find(&t, k));
    ASSERT_NE(v, nullptr) << k;
    EXPECT_EQ(*v, k * 10);
  }
  // A removal that does not reach slot 0 answers false.
  const ZuUInt32 last = HT::Detail::FindSlot(t, 94u);
  EXPECT_FALSE(HT::RemoveSlot(&t, last));
  HT::RemoveKey(&t, 15u);
  HT::RemoveKey(&t, 999u);  // absent: nothing changes
  EXPECT_EQ(t.uNumUsedEntries, 4u);
  ExpectRobinHoodInvariant(t);
  for (ZuUInt32 k : {30u, 46u, 62u, 78u}) EXPECT_NE(HT::Find(&t, k), nullptr) << k;

  // Out of range, empty.
  EXPECT_FALSE(HT::RemoveSlot(&t, 16u));
  EXPECT_FALSE(HT::RemoveSlot(&t, 0xFFFFFFFFu));
  EXPECT_FALSE(HT::RemoveSlot(&t, 8u));
  EXPECT_EQ(t.uNumUsedEntries, 4u);

  HT::Reset(&t);
  EXPECT_EQ(t.uNumUsedEntries, 0u);
  EXPECT_EQ(t.uNumReservedEntries, 16u);
  EXPECT_EQ(HT::Find(&t, 30u), nullptr);
  HT::Term(&t, &alloc);
  EXPECT_EQ(alloc.m_live, 0);
}

TEST(PluginHashTable, InsertionShiftsARunAcrossTheEndOfTheTable) {
  ZuTest::PluginAlloc alloc;
  ZuHashTable32 t;
  ASSERT_EQ(HT::InitBase(&t, &alloc, 16, 4, 4), ZU_Success);
  // 15 and 31 (home 15) take slots 15 and 0, 14 takes 14; 30 (home 14) displaces 15 at slot 15, so
  // 15 and 31 move forward over the end to slots 0 and 1.
  for (ZuUInt32 k : {15u, 31u, 14u, 30u}) {
    ZuUInt32* v = static_cast<ZuUInt32*>(HT::AddKey(&t, &alloc, k));
    ASSERT_NE(v, nullptr);
    *v = k + 1000;
  }
  const struct {
    ZuUInt32 key, slot;
  } expected[] = {{14, 14}, {30, 15}, {15, 0}, {31, 1}};
  for (const auto& e : expected) {
    EXPECT_EQ(HT::Detail::FindSlot(t, e.key), e.slot) << e.key;
    EXPECT_EQ(*static_cast<ZuUInt32*>(HT::Find(&t, e.key)), e.key + 1000) << e.key;
  }
  ExpectRobinHoodInvariant(t);
  HT::Term(&t, &alloc);
}

TEST(PluginHashTable, DuplicateKeysAreInsertedAgain) {
  ZuTest::PluginAlloc alloc;
  ZuHashTable64 t;
  ASSERT_EQ(HT::InitBase(&t, &alloc, 8, 8, 8), ZU_Success);
  ASSERT_NE(HT::AddKey(&t, &alloc, 5u), nullptr);
  ASSERT_NE(HT::AddKey(&t, &alloc, 5u), nullptr);
  EXPECT_EQ(t.uNumUsedEntries, 2u);
  HT::RemoveKey(&t, 5u);
  EXPECT_NE(HT::Find(&t, (ZuUInt64)5), nullptr);
  HT::RemoveKey(&t, 5u);
  EXPECT_EQ(HT::Find(&t, (ZuUInt64)5), nullptr);
  HT::Term(&t, &alloc);
}

// Random adds, finds, removals and resets against std::unordered_map, with 64-bit keys that share
// their low bits, so that they collide and the upper half must tell them apart.
TEST(PluginHashTable, RandomisedAgainstUnorderedMap) {
  ZuTest::PluginAlloc alloc;
  ZU::IZuPluginServiceHashTable* svc = ZU::GetPluginServiceHashTable();
  ZuHashTable64 t;
  ASSERT_EQ(svc->InitBase(&t, &alloc, 0, sizeof(ZuUInt64), 8), ZU_Success);
  std::unordered_map<ZuUInt64, ZuUInt64> ref;
  std::mt19937_64 rng(1234);
  auto randomKey = [&] { return ((rng() % 64) << 32) | (rng() % 24) << 4; };
  for (int op = 0; op < 100000; ++op) {
    const ZuUInt32 kind = (ZuUInt32)(rng() % 100);
    const ZuUInt64 key = randomKey();
    if (kind < 45) {
      if (ref.count(key)) continue;
      ZuUInt64* v = static_cast<ZuUInt64*>(svc->AddKey(&t, &alloc, key));
      ASSERT_NE(v, nullptr);
      *v = key ^ 0xABCDu;
      ref[key] = key ^ 0xABCDu;
    } else if (kind < 75) {
      ZuUInt64* v = static_cast<ZuUInt64*>(HT::Find(&t, key));
      auto it = ref.find(key);
      ASSERT_EQ(v != nullptr, it != ref.end()) << "op " << op;
      if (v) {
        ASSERT_EQ(*v, it->second);
      }
    } else if (kind < 99) {
      svc->RemoveKey(&t, key);
      ref.erase(key);
    } else if (kind == 99 && rng() % 50 == 0) {
      svc->Reset(&t);
      ref.clear();
    }
    ASSERT_EQ(t.uNumUsedEntries, ref.size());
    if (op % 997 == 0) {
      ExpectRobinHoodInvariant(t);
    }
  }
  for (const auto& kv : ref) {
    ZuUInt64* v = static_cast<ZuUInt64*>(HT::Find(&t, kv.first));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(*v, kv.second);
  }
  svc->Term(&t, &alloc);
  EXPECT_EQ(alloc.m_live, 0);
}

}  // namespace
