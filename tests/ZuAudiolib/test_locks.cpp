#include <gtest/gtest.h>

#include <thread>

#include "ZU/SoundEngine/Common/ZuLock.h"
#include "ZU/SoundEngine/Common/ZuReadWriteLock.h"

namespace {

int g_orderErrors = 0;

// The holder's own TryLock always succeeds on a recursive mutex: ask another thread.
bool FreeForOtherThreads(CZuLock& in_lock) {
  bool free = false;
  std::thread t([&] {
    free = in_lock.TryLock();
    if (free) in_lock.Unlock();
  });
  t.join();
  return free;
}

void CountOrderError(ZuReadWriteLock&) { ++g_orderErrors; }

class RWLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_orderErrors = 0;
    ZuReadWriteLock::SetOrderErrorHandler(CountOrderError);
  }
  void TearDown() override { ZuReadWriteLock::SetOrderErrorHandler(nullptr); }

  ZuInt32 State() const { return m_lock.m_lockState.load(); }
  ZuReadWriteLock m_lock;
};

}  // namespace

TEST(CZuLockTest, RecursiveOnItsThread) {
  CZuLock lock;
  lock.Lock();
  EXPECT_TRUE(lock.TryLock());
  lock.Lock();
  EXPECT_FALSE(FreeForOtherThreads(lock));
  lock.Unlock();
  lock.Unlock();
  EXPECT_FALSE(FreeForOtherThreads(lock));
  lock.Unlock();
  EXPECT_TRUE(FreeForOtherThreads(lock));
  {
    ZuAutoLock<CZuLock> guard(lock);
    EXPECT_FALSE(FreeForOtherThreads(lock));
  }
  EXPECT_TRUE(FreeForOtherThreads(lock));
}

TEST_F(RWLockTest, StateCountsReadersAndWriteDepth) {
  EXPECT_EQ(0, State());
  m_lock.ReadLock();
  m_lock.ReadLock();
  EXPECT_EQ(2, State());
  EXPECT_FALSE(m_lock.IsWriteLocked());
  m_lock.ReadUnlock();
  m_lock.ReadUnlock();
  EXPECT_EQ(0, State());

  m_lock.WriteLock();
  EXPECT_EQ(-1, State());
  EXPECT_TRUE(m_lock.IsWriteLocked());
  EXPECT_FALSE(FreeForOtherThreads(m_lock.m_lockMutex));
  EXPECT_EQ(ZUPLATFORM::CurrentThread(), m_lock.m_lockThread);
  m_lock.WriteLock();
  EXPECT_EQ(-2, State());
  m_lock.WriteUnlock();
  EXPECT_EQ(-1, State());
  m_lock.WriteUnlock();
  EXPECT_EQ(0, State());
  EXPECT_EQ((ZuThreadID)0, m_lock.m_lockThread);
  EXPECT_EQ(0, g_orderErrors);
}

TEST_F(RWLockTest, WriterTakesReadLocksWithoutBlocking) {
  {
    AutoWriteLock w(m_lock);
    {
      AutoReadLock r(m_lock);
      EXPECT_EQ(-1, State());  // the writer's read leaves the state alone
      AutoReadLock r2(m_lock);
      AutoWriteLock w2(m_lock);
      EXPECT_EQ(-2, State());
    }
    EXPECT_EQ(-1, State());
  }
  EXPECT_EQ(0, State());
  EXPECT_EQ(0, g_orderErrors);
  // Still usable by readers and writers afterwards (the mutex was released as often as taken).
  EXPECT_TRUE(FreeForOtherThreads(m_lock.m_lockMutex));
}

// A write released before the read nested in it: reported, and the read becomes a plain read instead
// of driving the state negative when it is released.
TEST_F(RWLockTest, WriteReleasedBeforeItsNestedReadIsReportedAndStaysConsistent) {
  m_lock.WriteLock();
  m_lock.ReadLock();
  m_lock.WriteUnlock();
  EXPECT_EQ(1, g_orderErrors);
  EXPECT_EQ(1, State());
  EXPECT_FALSE(m_lock.IsWriteLocked());
  m_lock.ReadUnlock();
  EXPECT_EQ(0, State());
  EXPECT_EQ(1, g_orderErrors);
  m_lock.WriteLock();
  EXPECT_EQ(-1, State());
  m_lock.WriteUnlock();
  EXPECT_EQ(0, State());
  EXPECT_TRUE(FreeForOtherThreads(m_lock.m_lockMutex));
}

TEST_F(RWLockTest, OutOfOrderReleasesTable) {
  enum Op { W, R, WU, RU };
  const struct {
    std::vector<Op> ops;
    int errors;
  } cases[] = {
      {{W, R, RU, WU}, 0},
      {{W, R, W, WU, RU, WU}, 0},
      {{W, W, R, WU, RU, WU}, 1},      // inner write released under a read
      {{W, R, W, RU, WU, WU}, 1},      // read released under a write
      {{W, R, R, WU, RU, RU}, 1},      // both reads become plain reads
      {{RU}, 1},                       // nothing held
      {{WU}, 1},
  };
  for (const auto& c : cases) {
    g_orderErrors = 0;
    for (Op op : c.ops) {
      switch (op) {
        case W: m_lock.WriteLock(); break;
        case R: m_lock.ReadLock(); break;
        case WU: m_lock.WriteUnlock(); break;
        case RU: m_lock.ReadUnlock(); break;
      }
    }
    EXPECT_EQ(c.errors, g_orderErrors);
    EXPECT_EQ(0, State());
    EXPECT_TRUE(FreeForOtherThreads(m_lock.m_lockMutex));
  }
}
