/*
 * Drives the dynamic array and its sorted-key variant through growth, insertion, removal, moves
 * and failed allocations. Storage comes in three forms: heap blocks, a buffer inside the array
 * object that spills to the heap, and aligned blocks. The shared fixture's live block count shows
 * leaks, and Tracked items count their live objects, so a missed or doubled destruction shows as
 * well. Sorted arrays are compared with a std::vector kept in order by the standard algorithms.
 * The last tests make allocations fail and check that the earlier contents survive.
 */
#include <algorithm>
#include <random>
#include <vector>

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuSortedKeyArray.h"
#include "ZuContainerTestItems.h"

using ZuTest::MemHooks;

typedef ZuArray<int, int> IntArray;
// Capacity comes from Reserve alone; adding to a full array of this type fails.
typedef ZuArray<int, int, ZuArrayAllocatorDefault, ZuGrowByPolicy_NoGrow> FixedIntArray;
typedef ZuArray<Tracked> TrackedArray;
// Sixteen bytes at alignment 4 hold four ints inside the object before the heap is needed.
typedef ZuArray<int, int, ZuHybridAllocator<16, 4>> HybridIntArray;
typedef ZuArray<Tracked, const Tracked&, ZuHybridAllocator<4 * sizeof(Tracked), alignof(Tracked)>> HybridTrackedArray;

// Bytewise reallocation only where it is sound; an array whose items live inside it is never moved as
// bytes.
static_assert(std::is_base_of<ZuAssignmentMovePolicy<int>, ZuDefaultMovePolicy<int>>::value, "");
// is_base_of also holds when both classes are the same, so the default policy may either be the
// expected one or derive from it.
static_assert(std::is_base_of<ZuStdMovePolicy<Tracked>, ZuDefaultMovePolicy<Tracked>>::value, "");
static_assert(ZuIsTriviallyRelocatable<IntArray>::value, "");
static_assert(!ZuIsTriviallyRelocatable<HybridIntArray>::value, "");

namespace {

std::vector<int> Contents(const IntArray& a) { return std::vector<int>(a.begin(), a.end()); }

// Takes any array type of items with a value member, so heap and inline arrays share it.
template <class A>
std::vector<int> Values(const A& a) {
  std::vector<int> v;
  for (auto it = a.Begin(); it != a.End(); ++it) v.push_back(it->value);
  return v;
}

// Tells inline storage from a heap block by checking whether the address lies within the object's
// own bytes, end excluded.
bool InsideObject(const void* obj, size_t size, const void* p) {
  return p >= obj && static_cast<const char*>(p) < static_cast<const char*>(obj) + size;
}

}  // namespace

// Each capacity is 2.5 times the previous one, cut to a whole number: 5 gives 12 and 75 gives 187.
// Zero is a special case that gives 1, as it would otherwise stay at zero.
TEST(ZuArrayGrowth, ProportionalCapacities) {
  const ZuUInt32 expected[] = {1, 2, 5, 12, 30, 75, 187, 467, 1167};
  ZuUInt32 c = 0;
  for (ZuUInt32 e : expected) {
    c = ZuGrowByPolicy_Proportional::NextCapacity(c);
    EXPECT_EQ(e, c);
  }
  // No wrap near the top of the count range.
  EXPECT_EQ(0u, ZuGrowByPolicy_Proportional::NextCapacity(0xFFFFFFF0u));
  // Zero is the answer for "cannot grow", for this policy as for a capacity too large to multiply.
  EXPECT_EQ(0u, ZuGrowByPolicy_NoGrow::NextCapacity(10));
}

TEST_F(ContainerTest, ArrayFilledOneAtATimeHasTheGrowthCapacities) {
  IntArray a;
  std::vector<ZuUInt32> seen;
  for (int i = 0; i < 100; ++i) {
    ASSERT_NE(nullptr, a.AddLast(i));
    // Records a capacity only when it changes. A hundred items pass 75, so the list ends at 187.
    if (seen.empty() || seen.back() != a.Reserved()) seen.push_back(a.Reserved());
  }
  EXPECT_EQ((std::vector<ZuUInt32>{1, 2, 5, 12, 30, 75, 187}), seen);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(i, a[i]);
  // Seven capacities were used, but one block is live, so each growth gave up the block before it.
  EXPECT_EQ(1, Live());
  a.Term();
  EXPECT_EQ(0, Live());
  EXPECT_EQ(nullptr, a.Data());
}

TEST_F(ContainerTest, NoGrowArrayRefusesPastItsCapacity) {
  FixedIntArray a;
  // An array that cannot grow has no room at all until Reserve is called.
  EXPECT_EQ(nullptr, a.AddLast(1));
  ASSERT_EQ(ZU_Success, a.Reserve(3));
  for (int i = 0; i < 3; ++i) ASSERT_NE(nullptr, a.AddLast(i));
  EXPECT_EQ(nullptr, a.AddLast(3));
  // A refused insertion must be detected before items are shifted, which the checks of the first
  // and last item confirm.
  EXPECT_EQ(nullptr, a.Insert(0));
  EXPECT_EQ(3u, a.Length());
  EXPECT_EQ(3u, a.Reserved());
  EXPECT_EQ(0, a[0]);
  EXPECT_EQ(2, a[2]);
}

TEST_F(ContainerTest, ResizeAndReserve) {
  TrackedArray a;
  ASSERT_EQ(ZU_Success, a.Reserve(4));
  EXPECT_EQ(4u, a.Reserved());
  EXPECT_EQ(0u, a.Length());
  ASSERT_EQ(ZU_Success, a.Reserve(2));  // never shrinks
  EXPECT_EQ(4u, a.Reserved());

  ASSERT_TRUE(a.Resize(3));
  // Resize constructs real items, while Reserve above provided memory alone and left the length at
  // 0.
  EXPECT_EQ(3, Tracked::s_live);
  for (int i = 0; i < 3; ++i) a[i].value = i + 1;
  ASSERT_TRUE(a.Resize(10));  // beyond capacity: exactly 10
  EXPECT_EQ(10u, a.Reserved());
  EXPECT_EQ(10, Tracked::s_live);
  EXPECT_EQ((std::vector<int>{1, 2, 3, 0, 0, 0, 0, 0, 0, 0}), Values(a));
  // Shrinking destroys eight items but keeps the room for ten.
  ASSERT_TRUE(a.Resize(2));
  EXPECT_EQ(2, Tracked::s_live);
  EXPECT_EQ(10u, a.Reserved());

  ASSERT_EQ(ZU_Success, a.ReserveExtra(20));
  // 2 items plus 20 extra makes exactly 22; the growth factor is not applied.
  EXPECT_EQ(22u, a.Reserved());
  EXPECT_EQ((std::vector<int>{1, 2}), Values(a));
  a.Term();
  EXPECT_EQ(0, Tracked::s_live);
}

// Erase closes the gap and keeps the order, so removing index 1 would shift three items. EraseSwap
// moves the last item into the hole instead: {0, 1, 2, 3, 4} becomes {0, 4, 2, 3}. Out-of-range
// positions leave the array unchanged.
TEST_F(ContainerTest, InsertEraseAndEraseSwapOrder) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because none of the lambdas captures anything.
    void (*op)(IntArray&);
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"insert front", [](IntArray& a) { *a.Insert(0) = 9; }, {9, 0, 1, 2, 3, 4}},
      {"insert middle", [](IntArray& a) { *a.Insert(2) = 9; }, {0, 1, 9, 2, 3, 4}},
      {"insert at end", [](IntArray& a) { *a.Insert(5) = 9; }, {0, 1, 2, 3, 4, 9}},
      {"insert past end refused", [](IntArray& a) { EXPECT_EQ(nullptr, a.Insert(6)); }, {0, 1, 2, 3, 4}},
      {"erase front", [](IntArray& a) { a.Erase(0); }, {1, 2, 3, 4}},
      {"erase middle", [](IntArray& a) { a.Erase(2); }, {0, 1, 3, 4}},
      {"erase last", [](IntArray& a) { a.Erase(4); }, {0, 1, 2, 3}},
      {"erase out of range", [](IntArray& a) { a.Erase(5); }, {0, 1, 2, 3, 4}},
      {"erase swap front", [](IntArray& a) { a.EraseSwap(0); }, {4, 1, 2, 3}},
      {"erase swap middle", [](IntArray& a) { a.EraseSwap(1); }, {0, 4, 2, 3}},
      {"erase swap last", [](IntArray& a) { a.EraseSwap(4); }, {0, 1, 2, 3}},
      {"remove by value", [](IntArray& a) { EXPECT_EQ(ZU_Success, a.Remove(3)); }, {0, 1, 2, 4}},
      {"remove absent", [](IntArray& a) { EXPECT_EQ(ZU_Fail, a.Remove(7)); }, {0, 1, 2, 3, 4}},
      {"remove swap by value", [](IntArray& a) { EXPECT_EQ(ZU_Success, a.RemoveSwap(1)); }, {0, 4, 2, 3}},
      {"remove last", [](IntArray& a) { a.RemoveLast(); }, {0, 1, 2, 3}},
      {"erase by iterator", [](IntArray& a) { a.Erase(a.FindEx(2)); }, {0, 1, 3, 4}},
  };
  for (const Case& c : cases) {
    IntArray a;
    // Five items exactly fill the capacity of 5, so every accepted insertion also goes through
    // reallocation.
    for (int i = 0; i < 5; ++i) a.AddLast(i);
    c.op(a);
    EXPECT_EQ(c.expected, Contents(a)) << c.name;
  }
}

TEST_F(ContainerTest, SearchesAndAccessors) {
  IntArray a;
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_EQ(nullptr, a.Last());
  // Added in ascending order, which BinarySearch relies on. The absent keys 1 and 100 fall between
  // two items and past the last one, and both give End.
  for (int i = 0; i < 20; ++i) a.AddLast(i * 3);
  EXPECT_EQ(57, *a.Last());
  EXPECT_EQ(a.Data() + 4, a.Exists(12));
  EXPECT_EQ(nullptr, a.Exists(13));
  EXPECT_TRUE(a.FindEx(13) == a.End());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(a.Data() + i, a.BinarySearch(i * 3).pItem) << i;
  EXPECT_TRUE(a.BinarySearch(1) == a.End());
  EXPECT_TRUE(a.BinarySearch(100) == a.End());
  // RemoveAll empties the array and keeps its memory, in contrast to Term.
  a.RemoveAll();
  EXPECT_EQ(0u, a.Length());
  EXPECT_NE(nullptr, a.Data());  // buffer kept
}

TEST_F(ContainerTest, AddLastOfOwnItemWhileGrowing) {
  TrackedArray a;
  for (int i = 0; i < 5; ++i) a.AddLast(Tracked(i + 10));
  // The case needs a full array, because only then does the next AddLast replace the buffer. The
  // value has to be taken from the old buffer before that buffer is released.
  ASSERT_EQ(a.Length(), a.Reserved());
  ASSERT_NE(nullptr, a.AddLast(a[0]));  // the argument lives in the buffer that growth replaces
  EXPECT_EQ(10, a[5].value);
}

// Non-trivial items go through construction, move and destruction, never through byte copies.
TEST_F(ContainerTest, NonTrivialItemsThroughEveryOperation) {
  {
    TrackedArray a;
    for (int i = 0; i < 40; ++i) ASSERT_NE(nullptr, a.EmplaceLast(i));
    a.Insert(0)->value = 100;
    a.Insert(20)->value = 200;
    a.Erase(1);
    a.EraseSwap(5);
    EXPECT_EQ(ZU_Success, a.Remove(Tracked(30)));
    // 40 items, plus two inserted, minus three removed, leaves 39.
    EXPECT_EQ(39, Tracked::s_live);
    std::vector<int> v = Values(a);
    EXPECT_EQ(100, v[0]);
    // After the insertion at the front and the erased item 0, index 5 holds item 5, and EraseSwap
    // replaces it with 39.
    EXPECT_EQ(39, v[5]);  // the last item filled the hole

    TrackedArray b;
    ASSERT_EQ(ZU_Success, b.Copy(a));
    EXPECT_EQ(Values(a), Values(b));
    // The move takes the items from b, so a and c hold 39 each and the total is 78, not 117.
    TrackedArray c(std::move(b));
    EXPECT_EQ(Values(a), Values(c));
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(78, Tracked::s_live);
  }
  // The arrays have left their scope, so their destructors must have destroyed the remaining
  // items.
  EXPECT_EQ(0, Tracked::s_live);
}

TEST_F(ContainerTest, TransferMovePolicyMovesNestedArrays) {
  typedef ZuArray<int, int> Inner;
  ZuArray<Inner, const Inner&, ZuArrayAllocatorDefault, ZuGrowByPolicy_Proportional, ZuTransferMovePolicy<Inner>> outer;
  // Thirteen items exceed the capacity of 12, so the outer buffer grows while the inner arrays
  // already own memory. Inner array i holds i + 1 items, which makes each one recognisable after
  // being moved.
  for (int i = 0; i < 13; ++i) {
    Inner* p = outer.AddLast();
    ASSERT_NE(nullptr, p);
    for (int j = 0; j <= i; ++j) p->AddLast(i * 100 + j);
  }
  // After the erasure, index 3 holds inner array 4. Inserting an empty one there pushes it to
  // index 4, so that index has 5 items and its third is 402.
  outer.Erase(0);
  outer.Insert(3);
  ASSERT_EQ(13u, outer.Length());
  EXPECT_TRUE(outer[3].IsEmpty());
  EXPECT_EQ(5u, outer[4].Length());  // erased the first, inserted before the fourth
  EXPECT_EQ(402, outer[4][2]);
  EXPECT_EQ(13u, outer[12].Length());
  EXPECT_EQ(1200, outer[12][0]);
  outer.Term();
}

TEST_F(ContainerTest, HybridArrayStaysInlineThenMovesToTheHeap) {
  HybridIntArray a;
  for (int i = 0; i < 4; ++i) {
    ASSERT_NE(nullptr, a.AddLast(i));
    EXPECT_TRUE(InsideObject(&a, sizeof(a), a.Data()));
    EXPECT_EQ(4u, a.Reserved());
  }
  EXPECT_EQ(0, Live());
  ASSERT_NE(nullptr, a.AddLast(4));
  EXPECT_FALSE(InsideObject(&a, sizeof(a), a.Data()));
  // Leaving the inline buffer applies the usual factor to its capacity: 4 * 2.5 = 10.
  EXPECT_EQ(10u, a.Reserved());
  EXPECT_EQ(1, Live());
  // The heap block has to suit 8-byte items even though the inline buffer asks for an alignment of
  // 4.
  EXPECT_EQ(0u, (ZuUIntPtr)a.Data() % alignof(ZuUInt64));
  for (int i = 5; i < 50; ++i) ASSERT_NE(nullptr, a.AddLast(i));  // heap block reallocated
  for (int i = 0; i < 50; ++i) EXPECT_EQ(i, a[i]);
  a.Term();
  EXPECT_EQ(0, Live());
}

TEST_F(ContainerTest, MovingAnInlineHybridArrayMovesItsItems) {
  HybridTrackedArray a;
  for (int i = 0; i < 3; ++i) a.EmplaceLast(i + 1);
  ASSERT_TRUE(InsideObject(&a, sizeof(a), a.Data()));
  // An inline buffer cannot be handed over by pointer, so each item is moved into b's own storage.
  // Three live items afterwards show that those in a were destroyed.
  HybridTrackedArray b(std::move(a));
  EXPECT_TRUE(InsideObject(&b, sizeof(b), b.Data()));
  EXPECT_EQ((std::vector<int>{1, 2, 3}), Values(b));
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_EQ(3, Tracked::s_live);
  // Growth out of the inline buffer moves the items one by one.
  for (int i = 4; i <= 9; ++i) b.EmplaceLast(i);
  EXPECT_FALSE(InsideObject(&b, sizeof(b), b.Data()));
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}), Values(b));
  HybridTrackedArray c;
  c.Transfer(b);  // a heap buffer just changes owner
  EXPECT_EQ(9u, c.Length());
  // Terminated before c, so if b still held the buffer it would destroy items that c now owns.
  b.Term();
  c.Term();
  EXPECT_EQ(0, Tracked::s_live);
}

TEST_F(ContainerTest, AlignedSimdBufferIsSixteenByteAligned) {
  ZuArray<float, float, ZuArrayAllocatorAlignedSimd<ZuMemID_Processing>> a;
  for (int i = 0; i < 100; ++i) {
    ASSERT_NE(nullptr, a.AddLast((float)i));
    // Checked after each addition, because every growth produces a new address.
    ASSERT_EQ(0u, (ZuUIntPtr)a.Data() % 16);
  }
  EXPECT_EQ(1, MemHooks::LiveCount(ZuMemID_Processing));
  EXPECT_EQ(99.0f, a[99]);
}

// ---------------------------------------------------------------------------------------------------
// Sorted-key arrays

namespace {

// Item of the sorted array, ordered by key. Set stores the key, and the payload is left for the
// caller to fill in.
struct KeyItem {
  int key;
  int payload;
};
typedef ZuSortedKeyArray<int, KeyItem> SortedArray;

std::vector<int> Keys(const SortedArray& a) {
  std::vector<int> v;
  for (const KeyItem& it : a) v.push_back(it.key);
  return v;
}

}  // namespace

TEST_F(ContainerTest, SortedSetInsertsAtItsPlaceOrFindsTheExisting) {
  SortedArray a;
  bool exists = true;
  for (int k : {10, 20, 30}) {
    // The payload marks the original item, so the later Set(20) can prove that it returned the
    // existing one and did not overwrite it.
    a.Set(k, exists)->payload = k;
    EXPECT_FALSE(exists);
  }
  KeyItem* p = a.Set(25, exists);
  ASSERT_NE(nullptr, p);
  EXPECT_FALSE(exists);
  // 25 belongs between 20 and 30, so it lands at index 2 and 30 moves up.
  EXPECT_EQ(a.Data() + 2, p);
  EXPECT_EQ(25, p->key);
  p = a.Set(20, exists);
  EXPECT_TRUE(exists);
  EXPECT_EQ(a.Data() + 1, p);
  EXPECT_EQ(20, p->payload);
  EXPECT_EQ((std::vector<int>{10, 20, 25, 30}), Keys(a));
}

TEST_F(ContainerTest, SortedArrayAgainstTheStandardOrder) {
  std::mt19937 rng(7);
  SortedArray a;
  std::vector<int> ref;
  for (int i = 0; i < 500; ++i) {
    // 500 draws from 1000 values, with a fixed generator seed, so repeated keys can occur and the
    // run is repeatable.
    const int k = (int)(rng() % 1000);
    bool exists;
    // Alternates between the two ways of adding. After AddNoSetKey the array is not in a valid
    // order until the key is stored, so that must happen before the next search.
    KeyItem* p = (i % 2) ? a.Set(k, exists) : a.AddNoSetKey(k, exists);
    ASSERT_NE(nullptr, p);
    const bool refExists = std::binary_search(ref.begin(), ref.end(), k);
    EXPECT_EQ(refExists, exists);
    if (!exists) {
      if (!(i % 2)) p->key = k;  // AddNoSetKey: the caller stores the key
      ref.insert(std::lower_bound(ref.begin(), ref.end(), k), k);
    }
  }
  EXPECT_EQ(ref, Keys(a));
  // Goes below the smallest and above the largest possible key, so both ends of the search are
  // covered.
  for (int k = -1; k <= 1001; ++k) {
    const auto lb = std::lower_bound(ref.begin(), ref.end(), k);
    EXPECT_EQ((ZuUInt32)(lb - ref.begin()), a.LowerBounds(k)) << k;
    const bool present = lb != ref.end() && *lb == k;
    EXPECT_EQ(present, a.Exists(k) != nullptr) << k;
    bool found;
    KeyItem* p = a.BinarySearch(k, found);
    EXPECT_EQ(present, found);
    // For an absent key the search returns the place where it would be inserted, one past the last
    // item if it is larger than all others. ZuArray's own BinarySearch returns End instead.
    EXPECT_EQ(a.Data() + a.LowerBounds(k), p);
  }
  // Unset keeps order; absent keys give false.
  for (int k = 0; k < 1000; k += 3) {
    const bool present = std::binary_search(ref.begin(), ref.end(), k);
    EXPECT_EQ(present, a.Unset(k));
    if (present) ref.erase(std::lower_bound(ref.begin(), ref.end(), k));
  }
  EXPECT_EQ(ref, Keys(a));
}

TEST_F(ContainerTest, SortedArrayReorderAfterKeysChange) {
  SortedArray a;
  for (int k : {10, 20, 30, 40, 50}) a.Set(k);
  // Writing a key through the index breaks the order, and Reorder repairs it by moving that one
  // item. 45 passes 20, 30 and 40 and ends at index 3, which is returned.
  a[0].key = 45;
  EXPECT_EQ(3u, a.Reorder(0));
  EXPECT_EQ((std::vector<int>{20, 30, 40, 45, 50}), Keys(a));
  a[4].key = 5;
  EXPECT_EQ(0u, a.Reorder(4));
  EXPECT_EQ((std::vector<int>{5, 20, 30, 40, 45}), Keys(a));
  EXPECT_EQ(2u, a.Reorder(2));  // already in place

  // Several keys change at once here, so the whole array is sorted again rather than one item
  // moved.
  const int scrambled[] = {9, 3, 7, 1, 5};
  for (int i = 0; i < 5; ++i) a[i].key = scrambled[i];
  a.ReSortArray();
  EXPECT_EQ((std::vector<int>{1, 3, 5, 7, 9}), Keys(a));
}

TEST_F(ContainerTest, SetOfKeysAndNonTrivialItems) {
  ZuSet<int> s;
  // In a set the item is its own key. The second 1 finds the first and still returns a pointer, so
  // five calls leave four items.
  for (int k : {5, 1, 4, 1, 3}) ASSERT_NE(nullptr, s.Set(k));
  EXPECT_EQ((std::vector<int>{1, 3, 4, 5}), std::vector<int>(s.begin(), s.end()));
  EXPECT_NE(nullptr, s.Exists(4));
  EXPECT_TRUE(s.Unset(4));
  EXPECT_FALSE(s.Unset(4));

  // Tells the array where an item keeps its key. The non-const form gives writable access to the
  // key, the const form serves reading.
  struct TrackedKey {
    static int& Get(Tracked& t) { return t.value; }
    static const int& Get(const Tracked& t) { return t.value; }
  };
  ZuSortedKeyArray<int, Tracked, ZuArrayAllocatorDefault, TrackedKey> t;
  for (int k : {50, 10, 40, 20, 30, 60, 0}) ASSERT_NE(nullptr, t.Set(k));
  ASSERT_NE(nullptr, t.Add(Tracked(35)));
  EXPECT_TRUE(t.Unset(10));
  // The smallest item, 0, becomes 55 and has to move between 50 and 60. Seven keys plus 35 minus
  // 10 leaves seven live items.
  t[0].value = 55;
  t.ReSortArray();
  std::vector<int> v;
  for (const Tracked& x : t) v.push_back(x.Check());
  EXPECT_EQ((std::vector<int>{20, 30, 35, 40, 50, 55, 60}), v);
  EXPECT_EQ(7, Tracked::s_live);
  t.Term();
  EXPECT_EQ(0, Tracked::s_live);
}

// ---------------------------------------------------------------------------------------------------
// Allocation failures: every growth path reports the failure and keeps what the array held.

namespace {

// Adds n items whose values equal their indices, so the contents can be checked without a copy. On
// the first refusal it checks that length and items are unchanged and returns false; true means
// every addition succeeded.
template <class A>
bool FillAndCheck(A& a, int n) {
  for (int i = 0; i < n; ++i) {
    const ZuUInt32 before = a.Length();
    if (!a.AddLast(i)) {
      EXPECT_EQ(before, a.Length());
      for (ZuUInt32 j = 0; j < a.Length(); ++j) EXPECT_EQ((int)j, a[j]);
      return false;
    }
  }
  return true;
}

}  // namespace

TEST_F(ContainerTest, ArraysKeepTheirContentsWhenGrowthFails) {
  EXPECT_GT(ZuTest::SweepAllocationFailures([] {
              IntArray a;
              return FillAndCheck(a, 200);
            }),
            0);
  // The first four additions need no memory, so the earliest failure hits the move from the inline
  // buffer to the heap.
  EXPECT_GT(ZuTest::SweepAllocationFailures([] {
              HybridIntArray a;
              return FillAndCheck(a, 200);
            }),
            0);
  EXPECT_GT(ZuTest::SweepAllocationFailures([] {
              ZuArray<int, int, ZuArrayAllocatorAlignedSimd<ZuMemID_Object>> a;
              return FillAndCheck(a, 200);
            }),
            0);
  EXPECT_GT(ZuTest::SweepAllocationFailures([] {
              ZuArray<Tracked, const Tracked&> a;
              for (int i = 0; i < 100; ++i) {
                if (!a.AddLast(Tracked(i))) {
                  for (ZuUInt32 j = 0; j < a.Length(); ++j) EXPECT_EQ((int)j, a[j].Check());
                  return false;
                }
              }
              return true;
            }),
            0);
  // Zero shows that no failed growth leaked items or destroyed one twice.
  EXPECT_EQ(0, Tracked::s_live);
}

TEST_F(ContainerTest, ResizeReserveCopyInsertKeepContentsOnFailure) {
  IntArray a;
  for (int i = 0; i < 5; ++i) a.AddLast(i);
  const std::vector<int> before = Contents(a);
  IntArray big;
  // Filled before any failure is armed. Its 50 items exceed the capacity of 5 in a, so Copy has to
  // allocate.
  ASSERT_TRUE(big.Resize(50));

  // Armed again before each call, since one armed failure serves a single allocation.
  MemHooks::FailAt(1);
  EXPECT_FALSE(a.Resize(100));
  MemHooks::FailAt(1);
  EXPECT_EQ(ZU_InsufficientMemory, a.Reserve(100));
  MemHooks::FailAt(1);
  EXPECT_EQ(ZU_InsufficientMemory, a.ReserveExtra(100));
  MemHooks::FailAt(1);
  EXPECT_EQ(ZU_InsufficientMemory, a.Copy(big));
  // Insert allocates only when the array is full, so this must hold for the failure to be reached.
  ASSERT_EQ(a.Length(), a.Reserved());
  MemHooks::FailAt(1);
  EXPECT_EQ(nullptr, a.Insert(0));
  MemHooks::FailAt(0);
  EXPECT_EQ(before, Contents(a));

  EXPECT_EQ(ZU_Success, a.Copy(big));
  EXPECT_EQ(50u, a.Length());
}

TEST_F(ContainerTest, SortedArrayKeepsItsContentsWhenInsertionFails) {
  EXPECT_GT(ZuTest::SweepAllocationFailures([] {
              SortedArray a;
              for (int i = 0; i < 100; ++i) {
                // 37 and 101 share no factor, so the 100 keys are distinct and arrive out of
                // order: 0, 37, 74, 10. With no duplicates, the length before step i is exactly i.
                const int k = (i * 37) % 101;
                bool exists;
                if (!a.Set(k, exists)) {
                  EXPECT_EQ((ZuUInt32)i, a.Length());
                  for (int j = 0; j < i; ++j) EXPECT_NE(nullptr, a.Exists((j * 37) % 101));
                  return false;
                }
              }
              return true;
            }),
            0);
}
