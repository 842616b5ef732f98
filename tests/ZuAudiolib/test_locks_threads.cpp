#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ZU/SoundEngine/Common/ZuLock.h"
#include "ZU/SoundEngine/Common/ZuReadWriteLock.h"

TEST(LockThreads, RecursiveLockExcludesOtherThreads) {
  CZuLock lock;
  long counter = 0;  // plain: the lock alone orders the accesses
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        ZuAutoLock<CZuLock> outer(lock);
        ZuAutoLock<CZuLock> inner(lock);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(4 * 5000, counter);
}

// Readers see the writers' two fields always equal; a writer is never inside with a reader or another
// writer; writers take nested read and write locks on their own thread.
TEST(LockThreads, ReadersAndWritersStress) {
  ZuReadWriteLock lock;
  long a = 0, b = 0;
  std::atomic<int> readersInside{0}, writersInside{0};
  std::atomic<int> badReads{0}, badWrites{0};
  std::atomic<long> reads{0};

  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < 5000; ++i) {
        AutoWriteLock guard(lock);
        if (++writersInside != 1 || readersInside.load() != 0) ++badWrites;
        ++a;
        if ((i + w) % 3 == 0) {
          AutoReadLock nested(lock);
          if (a != b + 1) ++badWrites;
        }
        if (i % 5 == 0) {
          AutoWriteLock again(lock);
          if (lock.m_lockState.load() != -2) ++badWrites;
        }
        ++b;
        --writersInside;
      }
    });
  }
  for (int r = 0; r < 4; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        AutoReadLock guard(lock);
        ++readersInside;
        if (writersInside.load() != 0 || a != b) ++badReads;
        ++reads;
        --readersInside;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, badReads.load());
  EXPECT_EQ(0, badWrites.load());
  EXPECT_EQ(10000, a);
  EXPECT_EQ(10000, b);
  EXPECT_EQ(80000, reads.load());
  EXPECT_EQ(0, lock.m_lockState.load());
}

// A writer that arrives while a reader holds the lock waits for it (through the spin, the polling and
// the event), then gets in.
TEST(LockThreads, WriterWaitsForReaders) {
  ZuReadWriteLock lock;
  std::atomic<bool> writerIn{false};
  lock.ReadLock();
  std::thread writer([&] {
    lock.WriteLock();
    writerIn = true;
    lock.WriteUnlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(writerIn.load());
  lock.ReadLock();  // readers still enter while the writer waits for the count to drop
  lock.ReadUnlock();
  EXPECT_FALSE(writerIn.load());
  lock.ReadUnlock();
  writer.join();
  EXPECT_TRUE(writerIn.load());
  EXPECT_EQ(0, lock.m_lockState.load());
}

// Readers arriving while a writer holds the lock wait for it, then all get in.
TEST(LockThreads, ReadersWaitForTheWriter) {
  ZuReadWriteLock lock;
  int shared = 0;
  std::atomic<int> sawWrite{0};
  lock.WriteLock();
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      AutoReadLock guard(lock);
      if (shared == 42) ++sawWrite;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  shared = 42;
  lock.WriteUnlock();
  for (auto& t : readers) t.join();
  EXPECT_EQ(3, sawWrite.load());
}
