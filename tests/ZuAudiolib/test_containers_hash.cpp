/*
 * Exercises a chained hash table in two forms: one allocates an entry per key, the other links
 * objects that the caller owns. Bucket counts, chain order and lookups are compared with worked
 * numbers or with a std::map driven by the same operations. The fixture-based tests also count
 * outstanding allocations and live items. Where allocations are made to fail, the table must keep
 * its earlier entries, and the failure is switched off again before a later insertion is expected
 * to succeed.
 */
#include <map>
#include <random>
#include <set>
#include <vector>

#include "ZU/SoundEngine/Common/ZuHashList.h"
#include "ZuContainerTestItems.h"

using ZuTest::MemHooks;

typedef ZuHashList<ZuUInt32, int> IntHash;

namespace {

// Bucket of each entry, in iteration order.
template <class H>
std::vector<std::pair<ZuUInt32, ZuUInt64>> BucketsAndKeys(const H& h) {
  std::vector<std::pair<ZuUInt32, ZuUInt64>> v;
  for (auto it = h.Begin(); it != h.End(); ++it) v.push_back({it.it.uiTable, (ZuUInt64)(*it).key});
  return v;
}

}  // namespace

TEST(ZuHashPrimes, NextPrimeSteps) {
  const struct {
    ZuUInt32 expected, buckets;
  } cases[] = {{0, 29},       {28, 29},         {29, 53},         {52, 53},        {1542, 1543},
               {1543, 3079},  {805306456, 805306457}, {1610612740, 1610612741}, {1610612741, 0}, {0xFFFFFFFFu, 0}};
  // The result is the first listed prime strictly above the request: 28 gives 29, but 29 already
  // gives 53. From the last prime, 1610612741, onwards there is none and the result is 0.
  for (const auto& c : cases) EXPECT_EQ(c.buckets, ZuHashListNextPrime(c.expected)) << c.expected;
  for (ZuUInt32 i = 1; i < ZU_HASH_PRIME_COUNT; ++i) EXPECT_LT(g_aZuHashPrimes[i - 1], g_aZuHashPrimes[i]);
}

TEST_F(ContainerTest, HashResizeTakesTheNextPrime) {
  IntHash h;
  const struct {
    ZuUInt32 expected, buckets;
  } cases[] = {{28, 29}, {29, 53}, {1542, 1543}, {1543, 3079}, {0, 29}};
  for (const auto& c : cases) {
    // One table goes through all the cases, so the last one also takes it down from 3079 buckets
    // to 29.
    ASSERT_EQ(ZU_Success, h.Resize(c.expected));
    EXPECT_EQ(c.buckets, h.HashSize()) << c.expected;
  }
  // Past the last prime: refused, table unchanged (and nothing huge allocated).
  *h.Set(7) = 70;
  EXPECT_EQ(ZU_Fail, h.Resize(1610612741u));
  EXPECT_EQ(ZU_Fail, h.Resize(0xFFFFFFFFu));
  EXPECT_EQ(29u, h.HashSize());
  EXPECT_EQ(70, *h.Exists(7));
}

TEST_F(ContainerTest, HashGrowsBeforeInsertingPastNineTenthsPerBucket) {
  IntHash h;
  EXPECT_EQ(0u, h.HashSize());
  // (entry count reached when the bucket count changes, new bucket count): the check before the
  // n-th insertion sees n - 1 entries; 26/29 = 0.897 stays, 27/29 = 0.931 grows.
  const struct {
    ZuUInt32 entries, buckets;
  } steps[] = {{1, 29}, {28, 53}, {49, 97}, {89, 193}, {175, 389}};
  // The later steps follow from the same limit: 48/53 = 0.906 grows at the 49th insertion, 88/97 =
  // 0.907 at the 89th and 174/193 = 0.902 at the 175th. At the 200th, 199/389 = 0.51, so there is
  // no sixth step.
  size_t next = 0;
  for (ZuUInt32 n = 1; n <= 200; ++n) {
    const ZuUInt32 before = h.HashSize();
    // Distinct multiples of 7919, so each call adds an entry and n is also the entry count; 7918,
    // looked up at the end, is not among them.
    ASSERT_NE(nullptr, h.Set(n * 7919u));
    if (h.HashSize() != before) {
      ASSERT_LT(next, sizeof(steps) / sizeof(steps[0]));
      EXPECT_EQ(steps[next].entries, n);
      EXPECT_EQ(steps[next].buckets, h.HashSize());
      ++next;
    }
  }
  EXPECT_EQ(5u, next);
  for (ZuUInt32 n = 1; n <= 200; ++n) EXPECT_NE(nullptr, h.Exists(n * 7919u));
  EXPECT_EQ(nullptr, h.Exists(7918u));
}

TEST_F(ContainerTest, HashBucketIsKeyModuloCountAndNewEntriesGoFirst) {
  ZuHashList<ZuUInt64, int> h;
  // Same low 32 bits: same bucket; the newest entry heads the chain.
  const ZuUInt64 keys[] = {5, 0x100000005ull, 34, 0xFFFFFFFF00000005ull};
  // 34 joins the others because 34 % 29 = 5. The bucket comes from the low 32 bits alone:
  // 0x100000005 % 29 taken over all 64 bits would be 21.
  for (ZuUInt64 k : keys) ASSERT_NE(nullptr, h.Set(k, (int)(k & 0xFF)));
  EXPECT_EQ(4u, h.Length());
  const auto v = BucketsAndKeys(h);
  const std::vector<std::pair<ZuUInt32, ZuUInt64>> expected = {
      {5, 0xFFFFFFFF00000005ull}, {5, 34}, {5, 0x100000005ull}, {5, 5}};
  EXPECT_EQ(expected, v);
  for (ZuUInt64 k : keys) EXPECT_EQ((int)(k & 0xFF), *h.Exists(k));
  // This key falls into bucket 5 too, so only a comparison of the whole 64-bit key tells it from
  // the entries there.
  EXPECT_EQ(nullptr, h.Exists(0x200000005ull));
}

TEST_F(ContainerTest, HashSetUnsetEraseAgainstAMap) {
  std::mt19937 rng(3);
  ZuHashList<ZuUInt32, Tracked> h;
  std::map<ZuUInt32, int> ref;
  for (int i = 0; i < 3000; ++i) {
    const ZuUInt32 k = rng() % 700;
    if (rng() % 3) {
      bool exists;
      Tracked* p = h.Set(k, exists);
      ASSERT_NE(nullptr, p);
      EXPECT_EQ(ref.count(k) != 0, exists);
      p->value = i;
      ref[k] = i;
    } else {
      EXPECT_EQ(ref.erase(k) != 0, h.Unset(k));
    }
  }
  EXPECT_EQ(ref.size(), h.Length());
  // One live item per entry: an item left behind by Unset, or built again for an existing key,
  // would show here.
  EXPECT_EQ((int)ref.size(), Tracked::s_live);
  std::map<ZuUInt32, int> seen;
  for (auto it = h.Begin(); it != h.End(); ++it) seen[(*it).key] = it->item.Check();
  EXPECT_EQ(ref, seen);

  // Erase while iterating: every odd key goes.
  for (auto it = h.Begin(); it != h.End();) {
    // Erase returns the position after the removed entry, so the loop steps forward only when it
    // keeps one.
    if ((*it).key & 1)
      it = h.Erase(it);
    else
      ++it;
  }
  for (auto i = ref.begin(); i != ref.end();) i = (i->first & 1) ? ref.erase(i) : std::next(i);
  seen.clear();
  for (auto& a : h) seen[a.key] = a.item.value;
  EXPECT_EQ(ref, seen);
  EXPECT_EQ(ref.size(), h.Length());

  const ZuUInt32 buckets = h.HashSize();
  h.RemoveAll();
  EXPECT_EQ(0u, h.Length());
  EXPECT_EQ(buckets, h.HashSize());
  EXPECT_EQ(0, Tracked::s_live);
  EXPECT_EQ(1, Live());  // the bucket array
  h.Term();
  EXPECT_EQ(0, Live());
}

TEST_F(ContainerTest, HashReserveAvoidsGrowth) {
  IntHash h;
  ASSERT_EQ(ZU_Success, h.Reserve(100));
  const ZuUInt32 buckets = h.HashSize();
  // The check before the 100th insertion sees 99 entries, so staying within 0.9 takes at least 110
  // buckets (110 * 9 = 990); 97 would be too few.
  EXPECT_GE(buckets * 9, 99u * 10);
  for (ZuUInt32 k = 0; k < 100; ++k) ASSERT_NE(nullptr, h.Set(k));
  EXPECT_EQ(buckets, h.HashSize());
}

// ---------------------------------------------------------------------------------------------------
// Allocation failures

TEST_F(ContainerTest, HashWithoutBucketsFailsTheInsertion) {
  IntHash h;
  MemHooks::FailAt(1);
  EXPECT_EQ(nullptr, h.Set(1));
  MemHooks::FailAt(0);
  EXPECT_EQ(0u, h.Length());
  EXPECT_EQ(0u, h.HashSize());
}

TEST_F(ContainerTest, HashGrowthFailureInsertsInTheOldTable) {
  IntHash h;
  for (ZuUInt32 k = 0; k < 27; ++k) *h.Set(k) = (int)k;
  ASSERT_EQ(29u, h.HashSize());
  MemHooks::FailAt(1);  // the new bucket array; the entry itself is the second allocation
  // At 27/29 = 0.931 this insertion wants to grow first. When that fails, the entry still goes
  // into the 29 buckets and the load passes the limit.
  int* p = h.Set(1000);
  MemHooks::FailAt(0);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(29u, h.HashSize());
  EXPECT_EQ(28u, h.Length());
  for (ZuUInt32 k = 0; k < 27; ++k) EXPECT_EQ((int)k, *h.Exists(k));
  // The next insertion tries again.
  ASSERT_NE(nullptr, h.Set(1001));
  EXPECT_EQ(53u, h.HashSize());
}

TEST_F(ContainerTest, HashResizeFailureKeepsTheTable) {
  IntHash h;
  for (ZuUInt32 k = 0; k < 20; ++k) *h.Set(k) = (int)k + 1;
  // Holds the bucket and key of each entry in order, so a half-finished move to a new array would
  // show, not just a lost key.
  const auto before = BucketsAndKeys(h);
  MemHooks::FailAt(1);
  EXPECT_EQ(ZU_Fail, h.Resize(100));
  MemHooks::FailAt(0);
  EXPECT_EQ(before, BucketsAndKeys(h));
}

TEST_F(ContainerTest, HashKeepsItsEntriesWhenInsertionsFail) {
  EXPECT_GT(ZuTest::SweepAllocationFailures([] {
              ZuHashList<ZuUInt32, Tracked> h;
              for (ZuUInt32 k = 0; k < 120; ++k) {
                Tracked* p = h.Set(k * 13);
                // A failed growth does not lead here, as the entry then goes into the old buckets;
                // null means that the entry itself or the first bucket array could not be
                // allocated.
                if (!p) {
                  EXPECT_EQ(nullptr, h.Exists(k * 13));
                  EXPECT_EQ(k, h.Length());
                  for (ZuUInt32 j = 0; j < k; ++j) EXPECT_EQ((int)j, h.Exists(j * 13)->Check());
                  return false;
                }
                p->value = (int)k;
              }
              return true;
            }),
            0);
  EXPECT_EQ(0, Tracked::s_live);
}

// ---------------------------------------------------------------------------------------------------
// The bare form over caller objects

namespace {

// The table chains the objects through pNextItem and finds them by key, so key must not change
// while an object is linked.
struct Emitter {
  Emitter* pNextItem = nullptr;
  ZuUInt32 key = 0;
};

// Supplies both the key and the hash: the key is the object's self pointer, and its bits are mixed
// before they choose a bucket.
struct MixedAddressPolicy {
  template <class T>
  static const auto& Key(const T* in_p) {
    return in_p->self;
  }
  static ZuUInt32 Hash(const void* in_p) { return ZuHashMurmurFinalize32(ZuHashKey(in_p)); }
};

struct ByAddress {
  ByAddress* pNextItem = nullptr;
  // Holds the object's own address from construction; a copy would carry the address of its
  // source, so the objects must stay where they were built.
  const void* self = this;
};

}  // namespace

TEST_F(ContainerTest, BareHashListLinksCallerObjects) {
  Emitter items[60];
  ZuHashListBare<ZuUInt32, Emitter> h;
  for (ZuUInt32 i = 0; i < 60; ++i) {
    items[i].key = i * 3;
    ASSERT_EQ(&items[i], h.Set(&items[i]));
  }
  EXPECT_EQ(60u, h.Length());
  EXPECT_EQ(97u, h.HashSize());
  EXPECT_EQ(1, Live());  // only the bucket array: the objects are the caller's
  Emitter dup;
  dup.key = 9;
  bool exists;
  // 9 is already the key of items[3], so the linked object comes back and dup stays out.
  EXPECT_EQ(&items[3], h.Set(&dup, exists));
  EXPECT_TRUE(exists);
  EXPECT_FALSE(h.ExistsInList(&dup));
  EXPECT_TRUE(h.ExistsInList(&items[3]));
  EXPECT_EQ(&items[4], h.Unset(12));
  EXPECT_EQ(nullptr, h.Unset(12));
  EXPECT_TRUE(h.RemoveItem(&items[5]));
  EXPECT_FALSE(h.RemoveItem(&items[5]));
  std::set<ZuUInt32> seen;
  for (auto it = h.BeginEx(); it != h.End();) {
    seen.insert(it->key);
    // Of the 30 odd keys, 15 went with items[5]; of the 30 even ones, 12 went with items[4]. The
    // loop therefore visits 58 objects and erases 29, which leaves 29.
    it = (it->key % 2) ? h.Erase(it) : (++it, it);
  }
  EXPECT_EQ(58u, seen.size());
  for (Emitter* e : h) EXPECT_EQ(0u, e->key % 2);
  EXPECT_EQ(29u, h.Length());
  h.Term();
}

TEST_F(ContainerTest, BareHashListWithMixedAddresses) {
  std::vector<ByAddress> objs(200);
  ZuHashListBare<const void*, ByAddress, ZuArrayAllocatorDefault, MixedAddressPolicy> h;
  for (ByAddress& o : objs) ASSERT_NE(nullptr, h.Set(&o));
  for (ByAddress& o : objs) EXPECT_EQ(&o, h.Exists(&o));
  std::vector<ZuUInt32> perBucket(h.HashSize());
  for (auto it = h.Begin(); it != h.End(); ++it) ++perBucket[it.uiTable];
  ZuUInt32 longest = 0;
  for (ZuUInt32 c : perBucket) longest = c > longest ? c : longest;
  // Addresses differ from run to run, so the test bounds the longest chain instead of expecting
  // exact buckets.
  EXPECT_LT(longest, 8u);  // spread, although the addresses share their low bits
  h.Term();
}
