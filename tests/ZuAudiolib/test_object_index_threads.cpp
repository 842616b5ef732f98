/*
 * Runs the object index under real concurrency: reader threads look objects up and release them
 * while the main thread inserts objects or drops its reference. Both tests work on the fixture's
 * m_index, which g_pIndex also points to while a test runs. The first checks that a last release
 * racing look-ups destroys the object exactly once, the second that look-ups still succeed while
 * the table grows. Two atomic counters, reset for each test, track live and destroyed objects.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "support/ZuTestMemHooks.h"

using ZuTest::MemHooks;

namespace {

#if defined(FENVO_TSAN) || defined(__arm__)
const int kRounds = 2000;
#else
const int kRounds = 5000;
#endif
const int kReaders = 4;

std::atomic<int> g_live{0};
std::atomic<int> g_destroyed{0};

class SharedObj : public CZuIndexableObj<CZuIndexable::Events> {
 public:
  explicit SharedObj(ZuUniqueID in_id) : m_payload(in_id) {
    m_key = in_id;
    ++g_live;
  }
  ~SharedObj() override {
    // The IDs used here start at 1 or 1000, so a cleared payload can never match one, and a reader
    // that touches a destroyed object notices.
    m_payload = 0;
    --g_live;
    ++g_destroyed;
  }
  // Readers touch the object between look-up and release; a freed object trips ASan and TSan.
  ZuUInt32 Touch() const { return m_payload; }
  ZuUInt32 m_payload;
};

class ObjectIndexThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    g_live = 0;
    g_destroyed = 0;
    ASSERT_TRUE(m_index.Init());
    g_pIndex = &m_index;
  }
  void TearDown() override {
    m_index.Term();
    g_pIndex = nullptr;
    EXPECT_EQ(0, g_live.load());
    MemHooks::TermMemoryMgr();
  }
  CZuAudioLibIndex m_index;
};

TEST_F(ObjectIndexThreads, LookUpsRacingTheLastReleaseNeverReviveAFreedObject) {
  // Each round: a new object, readers that look it up and release it until it is gone, and the
  // creator's release racing them. Whichever release reaches 0 removes it, exactly once.
  std::atomic<int> roundNo{-1};
  std::atomic<int> finished{0};
  std::atomic<bool> bBadPayload{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        while (roundNo.load() < round) std::this_thread::yield();
        const ZuUniqueID id = 1000 + round;
        for (;;) {
          SharedObj* p = m_index.GetPtrAndAddRef<SharedObj>(id);
          if (!p) break;
          if (p->Touch() != id) bBadPayload = true;
          p->Release();
        }
        ++finished;
      }
    });
  }
  for (int round = 0; round < kRounds; ++round) {
    SharedObj* pObj = ZuNewIndexable<SharedObj>(1000 + round);
    ASSERT_EQ(ZU_Success, m_index.SetIDToPtr(CZuIndexable::Events, pObj));
    // Cleared before roundNo is published. In the other order a fast reader could count itself
    // first, the reset would lose that count and the wait below would never end.
    finished = 0;
    roundNo = round;
    pObj->Release();  // the creator's (the bank's) reference
    while (finished.load() < kReaders) std::this_thread::yield();
    // A reader counts itself only after a look-up found nothing, so every release has returned by
    // now and the destruction is complete.
    ASSERT_EQ(round + 1, g_destroyed.load()) << "destroyed exactly once";
    ASSERT_EQ(0u, m_index.Table(CZuIndexable::Events).Length());
  }
  for (std::thread& t : readers) t.join();
  EXPECT_FALSE(bBadPayload.load());
}

TEST_F(ObjectIndexThreads, InsertionsWithGrowthRaceLookUpsOfOtherKeys) {
  const ZuUInt32 kObjects = 2000;
  std::atomic<bool> bDone{false};
  std::atomic<ZuUInt32> inserted{0};
  std::atomic<bool> bMissing{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      while (!bDone.load()) {
        // inserted is raised only after SetIDToPtr succeeded, so IDs 1 to n must all be found and
        // a miss is a real failure.
        const ZuUInt32 n = inserted.load();
        for (ZuUInt32 id = 1; id <= n; id += 7) {
          SharedObj* p = m_index.GetPtrAndAddRef<SharedObj>(id);
          if (!p || p->Touch() != id) {
            bMissing = true;
            if (p) p->Release();
            continue;
          }
          p->Release();
        }
      }
    });
  }
  std::vector<SharedObj*> objs;
  for (ZuUInt32 id = 1; id <= kObjects; ++id) {
    SharedObj* p = ZuNewIndexable<SharedObj>(id);
    ASSERT_EQ(ZU_Success, m_index.SetIDToPtr(CZuIndexable::Events, p));
    objs.push_back(p);
    inserted = id;
  }
  bDone = true;
  // The readers end before the objects are released, so a removal cannot pass for a missing
  // object.
  for (std::thread& t : readers) t.join();
  EXPECT_FALSE(bMissing.load()) << "an inserted object was not found during a rehash";
  EXPECT_GT(m_index.Table(CZuIndexable::Events).HashSize(), kObjects);
  for (SharedObj* p : objs) p->Release();
}

}  // namespace
