// Automatic streams on a device with its own I/O thread: waiting readers, streams stopped, moved and
// destroyed from other threads while the hook completes transfers on a thread of its own, and
// pinned-file queries from a game thread.
#include <atomic>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "StreamManager/ZuStmTestFixture.h"
#include "support/ZuTestFakeIOHook.h"

using ZuTest::FakeIOHook;

namespace {

const ZuFileID kFile = 11;
const ZuInt64 kFileSize = 4000000;  // larger than the I/O pool: the cache must give blocks back

using ZuTest::WaitUntil;

class AutoStreamThreadTest : public ZuTest::StreamMgrThreadTest {
 protected:
  void SetUp() override {
    StreamMgrThreadTest::SetUp();
    m_hook.AddFile(kFile, kFileSize);
    ZuDeviceSettings settings = ZuTest::DefaultDeviceSettings();
    settings.bUseStreamCache = true;
    ASSERT_EQ(ZU_Success, ZU::StreamMgr::CreateDevice(settings, &m_hook, m_deviceID));
  }
  void TearDown() override {
    StopHookThread();
    m_hook.CompleteAllTransfers(ZU_Cancelled);
    EXPECT_EQ(ZU_Success, ZU::StreamMgr::DestroyDevice(m_deviceID));
    StreamMgrThreadTest::TearDown();
  }

  // Completes transfers in random order; every 37th one fails without ending the stream.
  void StartHookThread() {
    m_hookThread = std::thread([this]() {
      std::minstd_rand rng(5);
      unsigned n = 0;
      while (!m_bStopHook.load()) {
        const size_t pending = m_hook.NumPendingTransfers();
        if (pending == 0) {
          std::this_thread::yield();
          continue;
        }
        m_hook.CompleteTransfer(rng() % pending, ++n % 37 == 0 ? ZU_DeviceNotReady : ZU_Success);
      }
    });
  }
  void StopHookThread() {
    m_bStopHook = true;
    if (m_hookThread.joinable()) m_hookThread.join();
  }

  IZuAutoStream* Stream(ZuReal32 in_fThroughput) {
    ZuFileSystemFlags flags;
    flags.uCacheID = kFile;
    IZuAutoStream* pStream = nullptr;
    EXPECT_EQ(ZU_Success, OpenAuto(nullptr, kFile, Heuristics(in_fThroughput), pStream, nullptr, &flags));
    return pStream;
  }

  FakeIOHook m_hook;
  ZuDeviceID m_deviceID = ZU_INVALID_DEVICE_ID;
  std::thread m_hookThread;
  std::atomic<bool> m_bStopHook{false};
};

}  // namespace

TEST_F(AutoStreamThreadTest, ReadersGetTheirDataInOrderWhileOtherThreadsCancel) {
  StartHookThread();
  IZuAutoStream* pShared = Stream(200.f);  // stopped and restarted by the canceller
  IZuAutoStream* pOwn = Stream(50.f);      // shares the file's transfers through the cache
  ASSERT_EQ(ZU_Success, pShared->Start());
  ASSERT_EQ(ZU_Success, pOwn->Start());
  std::atomic<int> bad{0};
  std::atomic<bool> readersDone{false};

  // Each reader keeps its own position and checks every byte it is given against it.
  auto readLoop = [&](IZuAutoStream* in_pStream, int in_nBuffers) {
    ZuUInt64 pos = 0;
    int got = 0;
    for (int tries = 0; got < in_nBuffers && tries < 200000; ++tries) {
      void* pData = nullptr;
      ZuUInt32 size = 0;
      const ZURESULT r = in_pStream->GetBuffer(pData, size, true);
      if (r == ZU_InvalidState || (r == ZU_NoDataReady && !pData)) {
        std::this_thread::yield();  // stopped, or started again without data yet
        continue;
      }
      if ((r != ZU_DataReady && r != ZU_NoMoreData) || (r == ZU_DataReady && !pData)) {
        ++bad;
        ADD_FAILURE() << "result " << r;
        break;
      }
      if (pData) {
        if (!ZuTest::MatchesFakePattern(static_cast<ZuUInt8*>(pData), pos, size)) {
          ++bad;
          ADD_FAILURE() << "wrong bytes at " << pos;
          break;
        }
        pos += size;
        ++got;
        if (in_pStream->ReleaseBuffer() != ZU_Success) ++bad;
      }
      if (r == ZU_NoMoreData) {
        if (pos != (ZuUInt64)kFileSize) {
          ++bad;
          ADD_FAILURE() << "end of data at " << pos;
        }
        in_pStream->SetPosition(0, ZU_MoveBegin);
        pos = 0;
      }
    }
    if (got < in_nBuffers) {
      ++bad;
      ADD_FAILURE() << "only " << got << " buffers";
    }
  };

  std::thread readerA([&]() { readLoop(pShared, 400); });
  std::thread readerB([&]() { readLoop(pOwn, 400); });
  std::thread canceller([&]() {
    std::minstd_rand rng(9);
    while (!readersDone.load()) {
      pShared->Stop();
      std::this_thread::yield();
      pShared->Start();
      for (unsigned i = rng() % 50; i > 0; --i) std::this_thread::yield();
    }
  });
  // Short-lived streams of the same file, destroyed with their transfers in the hook's hands.
  std::thread churner([&]() {
    std::minstd_rand rng(3);
    while (!readersDone.load()) {
      IZuAutoStream* pStream = Stream(1000.f);
      if (!pStream) break;
      pStream->Start();
      for (unsigned i = rng() % 100; i > 0; --i) std::this_thread::yield();
      void* pData = nullptr;
      ZuUInt32 size = 0;
      if (pStream->GetBuffer(pData, size, false) == ZU_DataReady && pData)
        if (!ZuTest::MatchesFakePattern(static_cast<ZuUInt8*>(pData), 0, size)) ++bad;
      pStream->SetPosition((ZuInt64)(rng() % (ZuUInt32)kFileSize), ZU_MoveBegin);
      pStream->Destroy();
    }
  });
  readerA.join();
  readerB.join();
  readersDone = true;
  canceller.join();
  churner.join();
  pShared->Destroy();
  pOwn->Destroy();
  EXPECT_EQ(0, bad.load());
}

TEST_F(AutoStreamThreadTest, DestroyReturnsAtOnceAndTheStreamGoesOnceTheHookCompletes) {
  IZuAutoStream* pStream = Stream(100.f);
  ASSERT_EQ(ZU_Success, pStream->Start());
  ASSERT_TRUE(WaitUntil([&] { return m_hook.NumPendingTransfers() == 3; }));
  std::atomic<bool> destroyed{false};
  std::thread owner([&]() {
    pStream->Destroy();
    destroyed = true;
  });
  // The audio thread destroys its streams: it must not wait for the hook.
  EXPECT_TRUE(WaitUntil([&] { return destroyed.load(); }));
  owner.join();
  EXPECT_EQ(3u, m_hook.NumPendingTransfers());
  usleep(10000);
  EXPECT_EQ(0, m_hook.m_nCloses.load()) << "freed while the hook still holds its transfers";
  m_hook.CompleteTransfer(2, ZU_Success);
  m_hook.CompleteTransfer(0, ZU_Cancelled);
  m_hook.CompleteTransfer(0, ZU_Success);
  EXPECT_TRUE(WaitUntil([&] { return m_hook.m_nCloses.load() == 1; }));
}

TEST_F(AutoStreamThreadTest, WaitingReaderIsReleasedWhenItsStreamStops) {
  // Nothing completes: the reader waits until another thread stops the stream.
  IZuAutoStream* pStream = Stream(100.f);
  ASSERT_EQ(ZU_Success, pStream->Start());
  ASSERT_TRUE(WaitUntil([&] { return m_hook.NumPendingTransfers() == 3; }));
  std::atomic<ZURESULT> result{ZU_NotImplemented};
  std::thread reader([&]() {
    void* pData = nullptr;
    ZuUInt32 size = 0;
    result = pStream->GetBuffer(pData, size, true);
  });
  usleep(10000);
  EXPECT_EQ(ZU_NotImplemented, result.load());
  pStream->Stop();
  m_hook.CompleteAllTransfers(ZU_Cancelled);
  reader.join();
  EXPECT_EQ(ZU_NoDataReady, result.load());
  pStream->Destroy();
}

TEST_F(AutoStreamThreadTest, PinnedFileQueriesFromAGameThread) {
  StartHookThread();
  // The engine serialises pinning and its queries under one lock of its own.
  std::mutex pinLock;
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  ZuFileSystemFlags flags;
  flags.uCacheID = kFile;
  std::thread pinner([&]() {
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard<std::mutex> lock(pinLock);
        if (m_pMgr->PinFileInCache(kFile, &flags, (ZuPriority)(i % 101)) != ZU_Success) ++bad;
      }
      std::this_thread::yield();
      std::lock_guard<std::mutex> lock(pinLock);
      if (m_pMgr->UnpinFileInCache(kFile, (ZuPriority)(i % 101)) != ZU_Success) ++bad;
    }
    stop = true;
  });
  std::thread game([&]() {
    while (!stop.load()) {
      ZuReal32 percent = 0;
      bool bFull = false;
      ZURESULT r;
      {
        std::lock_guard<std::mutex> lock(pinLock);
        r = m_pMgr->GetBufferStatusForPinnedFile(kFile, percent, bFull);
      }
      if (r != ZU_Fail && (percent < 0 || percent > 100)) ++bad;
      std::this_thread::yield();
    }
  });
  pinner.join();
  game.join();
  EXPECT_EQ(0, bad.load());
}

// Opens with the synchronous flag from several game threads while the hook completes the opens later
// on a thread of its own, every second one failing: each call returns at once, and each stream's
// waiting reader meets its own open's result, data or the failure.
TEST_F(AutoStreamThreadTest, SynchronousFlagOpensFromSeveralThreadsAreMetByTheirOwnReaders) {
  m_hook.SetCompleteOpensInCall(false);
  StartHookThread();
  const int kThreads = 4;
  const int kOpens = 6;
  std::atomic<bool> stop{false};
  std::thread completer([&]() {
    unsigned n = 0;
    while (!stop.load()) {
      if (m_hook.NumPendingOpens() == 0) {
        std::this_thread::yield();
        continue;
      }
      m_hook.CompleteOpen(0, ++n % 2 ? ZU_Success : ZU_FilePermissionError);
    }
  });
  std::atomic<int> opened{0}, failed{0}, wrong{0};
  std::vector<std::thread> openers;
  for (int t = 0; t < kThreads; ++t) {
    openers.emplace_back([&]() {
      for (int i = 0; i < kOpens; ++i) {
        ZuFileSystemFlags flags;
        IZuAutoStream* pStream = nullptr;
        if (OpenAuto(nullptr, kFile, Heuristics(100.f), pStream, nullptr, &flags, true) != ZU_Success || !pStream) {
          ++wrong;
          continue;
        }
        void* pData = nullptr;
        ZuUInt32 size = 0;
        const ZURESULT r = pStream->Start() == ZU_Success ? pStream->GetBuffer(pData, size, true) : ZU_Fail;
        if (r == ZU_DataReady && pData && ZuTest::MatchesFakePattern(static_cast<ZuUInt8*>(pData), 0, size) &&
            pStream->GetFileDescriptor()) {
          ++opened;
          pStream->ReleaseBuffer();
        } else if (r == ZU_Fail && !pData && !pStream->GetFileDescriptor()) {
          ++failed;
        } else {
          ++wrong;
        }
        pStream->Destroy();
      }
    });
  }
  for (std::thread& t : openers) t.join();
  stop = true;
  completer.join();
  EXPECT_EQ(0, wrong.load());
  EXPECT_EQ(kThreads * kOpens, opened.load() + failed.load());
  EXPECT_GT(opened.load(), 0);
  EXPECT_GT(failed.load(), 0);
}
