// Standard streams on devices with their own I/O thread: waiting readers, cancellation from another
// thread, and device destruction that waits for the owners of the last streams.
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "StreamManager/Common/ZuStmProbe.h"
#include "StreamManager/ZuStmTestFixture.h"
#include "support/ZuTestFakeIOHook.h"
#include "support/ZuTestPosixFileHook.h"

using ZuTest::FakeIOHook;
using ZuTest::WaitUntil;

namespace {

// Runs standard streams against devices that have their own I/O thread, while the test's threads
// read, cancel and destroy. One fixture works on real files; the other uses a fake hook that can
// hold each transfer until the test completes it. The tests with held transfers wait until the
// hook has seen the reads or cancels, check that the blocked call has not returned, then release
// the transfers and join. Flags and counters shared between threads are atomics, and their totals
// are compared after the joins.
typedef ZuTest::PosixDeviceTest<ZuTest::StreamMgrThreadTest> ThreadedPosixTest;

// Owns one device over the fake hook with a single file of 40000 bytes. Each test must destroy its
// streams before it ends, because TearDown expects DestroyDevice to succeed, and the device must
// go while m_hook is still alive.
class ThreadedFakeTest : public ZuTest::StreamMgrThreadTest {
 protected:
  void SetUp() override {
    StreamMgrThreadTest::SetUp();
    m_hook.AddFile("file.bin", 40000);
    ASSERT_EQ(ZU_Success, ZU::StreamMgr::CreateDevice(ZuTest::DefaultDeviceSettings(), &m_hook, m_deviceID));
  }
  void TearDown() override {
    EXPECT_EQ(ZU_Success, ZU::StreamMgr::DestroyDevice(m_deviceID));
    StreamMgrThreadTest::TearDown();
  }

  FakeIOHook m_hook;
  ZuDeviceID m_deviceID = ZU_INVALID_DEVICE_ID;
};

}  // namespace

// Four threads each open their own stream on the same file and read it whole with blocking calls.
// They only bump the shared counter, and the main thread judges it after the joins.
TEST_F(ThreadedPosixTest, ReadersOnSeveralThreadsGetTheirData) {
  const std::vector<ZuUInt8> bytes = ZuTest::PatternBytes(300000, 5);
  m_dir.WriteFile("music.fem", bytes);
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t]() {
      IZuStdStream* pStream = nullptr;
      if (OpenStd("music.fem", pStream, ZU_OpenModeRead, true) != ZU_Success) {
        ++failures;
        return;
      }
      std::vector<ZuUInt8> buf(bytes.size());
      // Different read sizes, so the threads' operations interleave differently.
      const ZuUInt32 chunk = 5000u + 7919u * (ZuUInt32)t;
      // The read size stays at chunk even near the end of the file, where the stream returns only
      // what is left. For t = 1, 23 reads of 12919 give 297137 bytes and the last gives 2863. A
      // successful read of zero bytes counts as a failure, or the loop would never end.
      ZuUInt32 done = 0;
      while (done < bytes.size()) {
        ZuUInt32 size = 0;
        if (pStream->Read(buf.data() + done, chunk, true, (ZuPriority)(20 * t), 10.f, size) != ZU_Success ||
            size == 0) {
          ++failures;
          break;
        }
        done += size;
      }
      if (buf != bytes) ++failures;
      bool bEof = false;
      if (pStream->GetPosition(&bEof) != bytes.size() || !bEof) ++failures;
      pStream->Destroy();
    });
  }
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(0, failures.load());
}

TEST_F(ThreadedFakeTest, CancelledWaitingReadReturnsCancelledAndNoBytes) {
  m_hook.SetCancelMode(FakeIOHook::Cancel_Ignore);
  IZuStdStream* pStream = nullptr;
  ASSERT_EQ(ZU_Success, OpenStd("file.bin", pStream, ZU_OpenModeRead, true));
  std::vector<ZuUInt8> buf(40000, 0xEE);
  // Both start values are ones the read is not expected to give, so the check further down can
  // tell that Read has not returned yet.
  std::atomic<ZURESULT> readResult{ZU_NotImplemented};
  std::atomic<ZuUInt32> readSize{12345};
  std::thread reader([&]() {
    ZuUInt32 size = 0;
    readResult = pStream->Read(buf.data(), 40000, true, 50, 0, size);
    readSize = size;
  });
  // 40000 bytes go out in blocks of 16384: two full ones and one of 7232, hence three transfers.
  // Cancelling before all three are pending would test a different case.
  ASSERT_TRUE(WaitUntil([&] { return m_hook.NumPendingTransfers() == 3; }));
  std::atomic<bool> cancelReturned{false};
  std::thread canceller([&]() {
    pStream->Cancel();
    cancelReturned = true;
  });
  // Three cancel requests at the hook prove that the canceller is inside Cancel. Without this
  // wait, cancelReturned could be false merely because the thread had not started.
  ASSERT_TRUE(WaitUntil([&] { return m_hook.m_nCancels.load() == 3; }));
  // The hook cannot cancel: the transfers still complete, successfully. Neither caller may return
  // before that, since the hook writes into the reader's buffer until then.
  EXPECT_FALSE(cancelReturned.load());
  EXPECT_EQ(ZU_NotImplemented, readResult.load());
  m_hook.CompleteAllTransfers(ZU_Success);
  canceller.join();
  reader.join();
  // The transfers came back with ZU_Success, yet the read reports the cancel and no bytes.
  EXPECT_EQ(ZU_Cancelled, readResult.load());
  EXPECT_EQ(0u, readSize.load());
  EXPECT_EQ(ZU_StmStatusCancelled, pStream->GetStatus());
  EXPECT_EQ(0u, pStream->GetPosition(nullptr));  // cancelled data is not accounted
  pStream->Destroy();
}

TEST_F(ThreadedFakeTest, DestroyWaitsForTransfersTheHookStillHolds) {
  IZuStdStream* pStream = nullptr;
  ASSERT_EQ(ZU_Success, OpenStd("file.bin", pStream, ZU_OpenModeRead, true));
  std::vector<ZuUInt8> buf(40000);
  ZuUInt32 size;
  // A read that does not wait, so this thread is free to follow the transfers while another one
  // destroys the stream. The buffer has to outlive them, which the join below ensures.
  ASSERT_EQ(ZU_Success, pStream->Read(buf.data(), 40000, false, 50, 0, size));
  ASSERT_TRUE(WaitUntil([&] { return m_hook.NumPendingTransfers() == 3; }));
  std::atomic<bool> destroyed{false};
  std::thread owner([&]() {
    pStream->Destroy();
    destroyed = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return m_hook.m_nCancels.load() == 3; }));
  EXPECT_FALSE(destroyed.load());
  // Out of order, one failing: the stream is freed all the same once the last one is back.
  m_hook.CompleteTransfer(2, ZU_Success);
  m_hook.CompleteTransfer(0, ZU_Fail);
  EXPECT_FALSE(destroyed.load());
  // Indexes refer to the transfers still pending. After 2 and then 0 have been completed, the one
  // left, first numbered 1, is at index 0.
  m_hook.CompleteTransfer(0, ZU_Cancelled);
  owner.join();
  // The close is polled for, since it may come after Destroy has returned to the owner.
  EXPECT_TRUE(WaitUntil([&] { return m_hook.m_nCloses.load() == 1; }));
}

// The probe callback receives nothing but the event, so it has to count in a global. The I/O
// thread may write while the test reads, hence the atomic, and the test resets it before
// installing the probe.
std::atomic<int> g_ioThreadPolls{0};
void CountPolls(ZuStmProbe::Event in_eEvent) {
  if (in_eEvent == ZuStmProbe::Event_IOThreadPoll) ++g_ioThreadPolls;
}

TEST_F(ThreadedFakeTest, IOThreadLooksAgainBeforeSleepingOnlyWhileItsTransferIsInFlight) {
  g_ioThreadPolls = 0;
  ZuStmProbe::Set(CountPolls);
  m_hook.SetCompleteOpensInCall(true);
  m_hook.SetCompleteReadsInCall(true);
  IZuStdStream* pStream = nullptr;
  ASSERT_EQ(ZU_Success, OpenStd("file.bin", pStream, ZU_OpenModeRead, true));
  std::vector<ZuUInt8> buf(40000);
  // Every transfer completes inside the hook's call: after each pass nothing is in flight.
  for (int i = 0; i < 8; ++i) {
    ZuUInt32 size = 0;
    ASSERT_EQ(ZU_Success, pStream->Read(buf.data() + i * 2000, 2000, true, 50, 0, size));
    ASSERT_EQ(2000u, size);
  }
  EXPECT_EQ(0, g_ioThreadPolls.load()) << "the thread woke for each read and should have slept at once after it";

  // A transfer the hook holds: the thread looks again for its completion before it sleeps.
  m_hook.SetCompleteReadsInCall(false);
  ZuUInt32 size = 0;
  // Not waiting here lets the test watch the poll counter while the transfer is pending. The read
  // continues at 16000, after eight reads of 2000, so the final check covers 18000 bytes.
  ASSERT_EQ(ZU_Success, pStream->Read(buf.data() + 16000, 2000, false, 50, 0, size));
  ASSERT_TRUE(WaitUntil([&] { return m_hook.NumPendingTransfers() == 1; }));
  EXPECT_TRUE(WaitUntil([&] { return g_ioThreadPolls.load() > 0; }));
  m_hook.CompleteAllTransfers(ZU_Success);
  EXPECT_TRUE(WaitUntil([&] { return pStream->GetStatus() == ZU_StmStatusCompleted; }));
  EXPECT_TRUE(ZuTest::MatchesFakePattern(buf.data(), 0, 18000));
  // The probe is set through a static call and would outlast this fixture, so it is removed here.
  ZuStmProbe::Set(nullptr);
  pStream->Destroy();
}

TEST_F(ThreadedPosixTest, DestroyDeviceReturnsOnlyAfterTheLastStreamGoes) {
  m_dir.WriteFile("a.bnk", ZuTest::PatternBytes(1000));
  IZuStdStream* pStream = nullptr;
  ASSERT_EQ(ZU_Success, OpenStd("a.bnk", pStream, ZU_OpenModeRead, true));
  std::atomic<bool> streamDestroyed{false};
  std::atomic<bool> deviceDestroyed{false};
  std::atomic<bool> returnedEarly{false};
  std::thread host([&]() {
    EXPECT_EQ(ZU_Success, m_hook.Term());  // destroys the device
    // Sampled right after Term returns. The main thread sets streamDestroyed before it calls
    // Destroy; set afterwards, a correct Term could return in between and be reported as early.
    returnedEarly = !streamDestroyed.load();
    deviceDestroyed = true;
  });
  // The device kills the stream while it waits for its owner: its operations fail from then on.
  ZuUInt32 size = 0;
  std::vector<ZuUInt8> buf(10);
  // Reads may still succeed until the host thread has reached the stream, so the read is repeated
  // until it fails. From then on the device is known to be waiting.
  EXPECT_TRUE(WaitUntil([&] { return pStream->Read(buf.data(), 10, true, 50, 0, size) == ZU_Fail; }));
  usleep(20000);  // a chance to return too early, if it would
  EXPECT_FALSE(deviceDestroyed.load());
  streamDestroyed = true;
  pStream->Destroy();
  host.join();
  EXPECT_FALSE(returnedEarly.load());
  EXPECT_EQ(1, m_hook.m_nCloses.load());
}

TEST_F(ThreadedFakeTest, ReadersCancellersAndAHookCompletingOnItsOwnThread) {
  m_hook.SetCancelMode(FakeIOHook::Cancel_Ignore);
  std::atomic<bool> stop{false};
  std::thread hookThread([&]() {
    std::minstd_rand rng(7);
    while (!stop.load()) {
      // Cancels are ignored by the hook, so transfers leave the pending list only through this
      // thread, and an index below n stays valid until it is used.
      const size_t n = m_hook.NumPendingTransfers();
      if (n == 0) {
        std::this_thread::yield();
        continue;
      }
      const size_t pick = rng() % n;
      m_hook.CompleteTransfer(pick, rng() % 16 == 0 ? ZU_Cancelled : ZU_Success);
    }
  });

  IZuStdStream* pShared = nullptr;
  ASSERT_EQ(ZU_Success, OpenStd("file.bin", pShared, ZU_OpenModeRead, true));
  std::atomic<int> bad{0};
  std::atomic<bool> readersDone{false};
  auto readLoop = [&](IZuStdStream* in_pStream, unsigned in_seed) {
    std::minstd_rand rng(in_seed);
    std::vector<ZuUInt8> buf(40000);
    for (int i = 0; i < 150; ++i) {
      // Positions stop at 38999, so at least 1001 bytes remain, while lengths reach 40000 and
      // often run past the end. At 30000 with a length of 20000, the read must give 10000.
      const ZuUInt32 pos = rng() % 39000;
      const ZuUInt32 len = 1 + rng() % 40000;
      if (in_pStream->SetPosition(pos, ZU_MoveBegin) != ZU_Success) continue;  // a cancel still waiting
      ZuUInt32 size = 0;
      const ZURESULT r = in_pStream->Read(buf.data(), len, true, (ZuPriority)(rng() % 101), 0, size);
      if (r == ZU_Success) {
        const ZuUInt32 expected = len < 40000 - pos ? len : 40000 - pos;
        if (size != expected || !ZuTest::MatchesFakePattern(buf.data(), pos, size)) {
          ++bad;
          ADD_FAILURE() << "seed " << in_seed << ": read of " << len << " at " << pos << " gave " << size;
        }
      } else if (r == ZU_Cancelled || r == ZU_TooManyConcurrentOperations) {
        if (size != 0) ++bad;
      } else {
        ++bad;
        ADD_FAILURE() << "seed " << in_seed << ": result " << r << ", status " << in_pStream->GetStatus();
      }
    }
  };
  auto ownStreamLoop = [&](unsigned in_seed) {
    IZuStdStream* pOwn = nullptr;
    if (OpenStd("file.bin", pOwn, ZU_OpenModeRead, true) != ZU_Success) {
      ++bad;
      return;
    }
    readLoop(pOwn, in_seed);
    pOwn->Destroy();
  };
  // One reader shares its stream with the canceller; the others read their own.
  std::thread readerA([&]() { readLoop(pShared, 1); });
  std::thread readerB([&]() { ownStreamLoop(2); });
  std::thread readerC([&]() { ownStreamLoop(3); });
  std::thread canceller([&]() {
    while (!readersDone.load()) {
      pShared->Cancel();
      std::this_thread::yield();
    }
  });
  readerA.join();
  readerB.join();
  readerC.join();
  // The shutdown order matters: the canceller uses the shared stream, so it must be joined before
  // that stream is destroyed. The hook thread stops last, because reads, cancels and Destroy may
  // all be waiting for transfers that it alone completes.
  readersDone = true;
  canceller.join();
  pShared->Destroy();
  stop = true;
  hookThread.join();
  EXPECT_EQ(0, bad.load());
}
