// The pending lists' container: ascending keys with equal keys in insertion order, under random
// inserts and erasures, and its entry reuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ZU/SoundEngine/Common/ZuMultiKeyList.h"
#include "ZuContainerTestItems.h"
#include "support/ZuTestMemHooks.h"
#include <random>

namespace {

typedef CZuMultiKeyList<ZuUInt32, ZuUInt32, ZuMemID_Object> List;

class MultiKeyList : public ContainerTest {};

struct Ref {
  ZuUInt32 key;
  ZuUInt32 value;
};

// A failed ASSERT_EQ in a void helper returns from the helper alone, so the caller runs on after a
// mismatch. The length is compared first, then order and values entry by entry.
void ExpectSame(const List& in_list, const std::vector<Ref>& in_ref) {
  ASSERT_EQ(in_ref.size(), in_list.Length());
  size_t i = 0;
  for (List::Iterator it = in_list.Begin(); it != in_list.End(); ++it, ++i) {
    ASSERT_EQ(in_ref[i].key, it->key) << i;
    ASSERT_EQ(in_ref[i].value, it->item) << i;
  }
}

TEST_F(MultiKeyList, OrderUnderRandomInsertsAndErasures) {
  // Key spreads: all equal, within the slot count, and wide enough that keys share slots.
  for (ZuUInt32 spread : {1u, 40u, 1000u}) {
    SCOPED_TRACE(spread);
    List list;
    ASSERT_EQ(ZU_Success, list.Init());
    std::vector<Ref> ref;
    // Seeding with the spread gives the same sequence on each run, so a failing step can be
    // reproduced.
    std::mt19937 gen(spread);
    auto below = [&gen](ZuUInt32 n) { return (ZuUInt32)(gen() % n); };
    // Each insert gets a value of its own, so two entries with equal keys that swapped places
    // would show.
    ZuUInt32 next = 1;
    for (int step = 0; step < 3000; ++step) {
      // An empty reference forces an insert, which also keeps below(0), a modulo by zero, from
      // being reached. Otherwise two steps in three insert, so the list grows to about 1000
      // entries in 3000 steps.
      if (ref.empty() || below(3) != 0) {
        const ZuUInt32 key = (ZuUInt32)below(spread);
        ASSERT_NE(nullptr, list.Insert(key, next));
        // Finds the place behind all equal keys: with keys 2, 5, 5, 9 a new 5 goes to index 3,
        // before the 9.
        auto pos = std::upper_bound(ref.begin(), ref.end(), key, [](ZuUInt32 k, const Ref& r) { return k < r.key; });
        ref.insert(pos, Ref{key, next});
        ++next;
      } else {
        const size_t at = (size_t)below((ZuUInt32)ref.size());
        List::Iterator it = list.Begin();
        for (size_t i = 0; i < at; ++i) ++it;
        list.Erase(it);
        ref.erase(ref.begin() + at);
      }
      if (step % 97 == 0) ExpectSame(list, ref);
    }
    ExpectSame(list, ref);
    list.Term();
  }
}

TEST_F(MultiKeyList, PreallocatedEntriesAndReuse) {
  List list;
  ASSERT_EQ(ZU_Success, list.Init());
  const long base = ZuTest::MemHooks::AllocationCount();
  for (ZuUInt32 i = 0; i < 32; ++i) list.Insert(i, i);
  EXPECT_EQ(base, ZuTest::MemHooks::AllocationCount()) << "the first 32 come from the block";
  list.Insert(5, 99);
  EXPECT_EQ(base + 1, ZuTest::MemHooks::AllocationCount());
  list.RemoveAll();
  for (ZuUInt32 i = 0; i < 33; ++i) list.Insert(i, i);
  EXPECT_EQ(base + 1, ZuTest::MemHooks::AllocationCount()) << "freed entries are reused";
  list.RemoveAll();
  ZuTest::MemHooks::FailAt(1);
  EXPECT_NE(nullptr, list.Insert(1, 1)) << "a free entry needs no allocation";
  ZuTest::MemHooks::FailAt(0);
  list.RemoveAll();
  list.Term();
  // Starts over with the block alone: the entry allocated above for the 33rd insert would
  // otherwise still be free, and key 40 would need no allocation that could fail.
  ASSERT_EQ(ZU_Success, list.Init());
  for (ZuUInt32 i = 0; i < 32; ++i) list.Insert(i, i);
  ZuTest::MemHooks::FailAt(1);
  EXPECT_EQ(nullptr, list.Insert(40, 40));
  EXPECT_EQ(32u, list.Length());
  ZuTest::MemHooks::FailAt(0);
  list.Term();
}

}  // namespace
