// The stream cache shared by automatic streams of one file, and files pinned in it, on a device
// without its own I/O thread over the scriptable fake hook.
#include <vector>

#include "StreamManager/Common/ZuAutoStmBase.h"
#include "StreamManager/Common/ZuDeviceBase.h"
#include "StreamManager/Common/ZuStreamMgr.h"
#include "StreamManager/ZuStmTestFixture.h"
#include "support/ZuTestFakeIOHook.h"

using ZuTest::FakeIOHook;
using ZuTest::MemHooks;
using ZU::StreamMgr::CZuStreamMgr;

namespace {

// Checks that automatic streams of one file share cached blocks, and that files can be pinned in
// that cache by priority. A test creates its device with MakeDevice, opens streams or pins files,
// and then drives everything by hand: RunIO makes the passes that open, read and close, and the
// hook completes transfers when told. The hook's counters of reads, cancels and closes show what
// was shared. Pins go through the manager, which keeps one stream per pinned file.
const ZuFileID kFile = 7;

// Holds the hook, three files and at most one device at a time. A test that destroys its device
// itself must reset m_deviceID, or TearDown would destroy it a second time.
class StreamCacheTest : public ZuTest::StreamMgrTest {
 protected:
  void SetUp() override {
    StreamMgrTest::SetUp();
    m_hook.AddFile(kFile, 100000);
    m_hook.AddFile(kFile + 1, 100000);
    m_hook.AddFile(kFile + 2, 100);
  }
  void TearDown() override {
    if (m_deviceID != ZU_INVALID_DEVICE_ID) {
      // No I/O thread runs here, so transfers still pending are handed back before the device is
      // destroyed.
      m_hook.CompleteAllTransfers(ZU_Cancelled);
      EXPECT_EQ(ZU_Success, ZU::StreamMgr::DestroyDevice(m_deviceID));
    }
    StreamMgrTest::TearDown();
  }

  void MakeDevice(bool in_bCache = true, ZuUInt32 in_uPinnedBudget = 0xFFFFFFFFu) {
    ZuDeviceSettings settings = ZuTest::DefaultDeviceSettings();
    settings.bUseStreamCache = in_bCache;
    settings.uMaxCachePinnedBytes = in_uPinnedBudget;
    ASSERT_EQ(ZU_Success, ZU::StreamMgr::CreateDevice(settings, &m_hook, m_deviceID));
  }

  // A started stream of the file by ID, sharing data under in_cacheID; opened by the first pass.
  IZuAutoStream* Stream(ZuFileID in_fileID, ZuFileID in_cacheID) {
    ZuFileSystemFlags flags;
    flags.uCacheID = in_cacheID;
    IZuAutoStream* pStream = nullptr;
    EXPECT_EQ(ZU_Success, OpenAuto(nullptr, in_fileID, Heuristics(0), pStream, nullptr, &flags));
    EXPECT_EQ(ZU_Success, pStream->Start());
    // Two passes: one opens the file, which leaves the other to issue the first read. The tests
    // count on that read being at the hook when this returns.
    RunIO(2);
    return pStream;
  }

  ZuFileSystemFlags CacheFlags(ZuFileID in_fileID) {
    ZuFileSystemFlags flags;
    flags.uCodecID = 4;
    flags.uCacheID = in_fileID;
    return flags;
  }

  // The tests look into the pin records, which the interface m_pMgr points to does not offer, so
  // they go through the concrete class.
  CZuStreamMgr* Mgr() { return static_cast<CZuStreamMgr*>(m_pMgr); }
  // The priority the pinned file's stream reads with.
  ZuPriority PinnedPriority(ZuFileID in_fileID) {
    ZU::StreamMgr::CachedFileStreamData* pData = Mgr()->FindPinnedFile(in_fileID);
    if (!pData) return -1;
    ZuAutoStmHeuristics h;
    pData->pStream->GetHeuristics(h);
    return h.priority;
  }

  FakeIOHook m_hook;
  ZuDeviceID m_deviceID = ZU_INVALID_DEVICE_ID;
};

}  // namespace

TEST_F(StreamCacheTest, TwoStreamsOfOneFileCostOneHookRead) {
  MakeDevice();
  IZuAutoStream* pA = Stream(kFile, kFile);
  ASSERT_EQ(1, m_hook.m_nReads.load());
  // The second stream's range is being read for the first: it waits on the same transfer.
  IZuAutoStream* pB = Stream(kFile, kFile);
  EXPECT_EQ(1, m_hook.m_nReads.load());
  m_hook.CompleteAllTransfers();
  void* pDataA = nullptr;
  void* pDataB = nullptr;
  ZuUInt32 sizeA = 0, sizeB = 0;
  ASSERT_EQ(ZU_DataReady, pA->GetBuffer(pDataA, sizeA, false));
  ASSERT_EQ(ZU_DataReady, pB->GetBuffer(pDataB, sizeB, false));
  EXPECT_EQ(pDataA, pDataB) << "one block, two buffers";
  EXPECT_EQ(16384u, sizeB);
  EXPECT_TRUE(ZuTest::MatchesFakePattern(static_cast<ZuUInt8*>(pDataB), 0, sizeB));
  // A goes while it still holds the buffer, and B's view of the same block must survive that. B
  // then hands its buffer back the regular way, so both ways of letting go are covered before the
  // cached size is checked.
  pA->Destroy();
  EXPECT_EQ(ZU_Success, pB->ReleaseBuffer());
  pB->Destroy();
  RunIO(4);
  const ZU::StreamMgr::CZuIOMemMgr& mem = CZuStreamMgr::GetDevice(m_deviceID)->GetIOMemMgr();
  EXPECT_EQ(16384u, mem.TotalCachedMem()) << "the released data stays cached";

  // A later stream finds the data released by the others: no read at all for that range.
  const int reads = m_hook.m_nReads.load();
  IZuAutoStream* pC = Stream(kFile, kFile);
  void* pDataC = nullptr;
  ZuUInt32 sizeC = 0;
  EXPECT_EQ(ZU_DataReady, pC->GetBuffer(pDataC, sizeC, false));
  EXPECT_EQ(pDataA, pDataC);
  EXPECT_EQ(16384u, sizeC);
  EXPECT_EQ(reads, m_hook.m_nReads.load());
  pC->Destroy();
  RunIO(4);

  // Once the caches are flushed the data must be read again.
  ZU::StreamMgr::FlushAllCaches();
  // No block may keep its tag after the flush, or the next stream would find the old data instead
  // of reading.
  EXPECT_EQ(0u, mem.NumTaggedBlocks());
  IZuAutoStream* pD = Stream(kFile, kFile);
  // The same range that cost stream C nothing now costs one read.
  EXPECT_EQ(reads + 1, m_hook.m_nReads.load());
  pD->Destroy();
  RunIO(4);
}

// Each case changes one reason for sharing: the device's cache is off, the second stream has
// another file and cache ID, or it has the same file but the invalid ID as its cache ID. Two reads
// at the hook mean that nothing was shared.
TEST_F(StreamCacheTest, NoSharingWithoutTheCacheOrAcrossCacheIDs) {
  struct Case {
    const char* what;
    bool cache;
    ZuFileID secondFile, secondCacheID;
  } cases[] = {
      {"cache off", false, kFile, kFile},
      {"other cache ID", true, kFile + 1, kFile + 1},
      {"not cacheable", true, kFile, ZU_INVALID_FILE_ID},
  };
  for (const Case& c : cases) {
    MakeDevice(c.cache);
    // The hook outlives the device of each case, so its counter has to start again.
    m_hook.m_nReads = 0;
    IZuAutoStream* pA = Stream(kFile, kFile);
    IZuAutoStream* pB = Stream(c.secondFile, c.secondCacheID);
    EXPECT_EQ(2, m_hook.m_nReads.load()) << c.what;
    m_hook.CompleteAllTransfers();
    pA->Destroy();
    pB->Destroy();
    RunIO(4);
    EXPECT_EQ(ZU_Success, ZU::StreamMgr::DestroyDevice(m_deviceID));
    // Marks the device as gone, both for the next case and for TearDown.
    m_deviceID = ZU_INVALID_DEVICE_ID;
  }
}

TEST_F(StreamCacheTest, CancellingOneSharerLeavesTheTransferToTheOther) {
  MakeDevice();
  IZuAutoStream* pA = Stream(kFile, kFile);
  IZuAutoStream* pB = Stream(kFile, kFile);
  // Two streams, one transfer: A issued it and B was attached to it.
  ASSERT_EQ(1u, m_hook.NumPendingTransfers());
  // The issuer goes: the hook is not asked to cancel what the other stream still waits for.
  pA->Destroy();
  EXPECT_EQ(0, m_hook.m_nCancels.load());
  m_hook.CompleteAllTransfers();
  void* pData = nullptr;
  ZuUInt32 size = 0;
  ASSERT_EQ(ZU_DataReady, pB->GetBuffer(pData, size, false));
  EXPECT_TRUE(ZuTest::MatchesFakePattern(static_cast<ZuUInt8*>(pData), 0, size));
  pB->Destroy();
  RunIO(4);
  // Only the data is shared. Each stream opened the file for itself, so there are two closes.
  EXPECT_EQ(2, m_hook.m_nCloses.load());
}

TEST_F(StreamCacheTest, PinningTwiceOpensOneStreamAndTheLastUnpinClosesIt) {
  MakeDevice();
  ZuFileSystemFlags flags = CacheFlags(kFile);
  ASSERT_EQ(ZU_Success, m_pMgr->PinFileInCache(kFile, &flags, 50));
  RunIO(2);
  ASSERT_EQ(1u, m_hook.OpenRecords().size());
  EXPECT_EQ(kFile, m_hook.OpenRecords()[0].fileID);
  EXPECT_EQ(1, m_hook.m_nReads.load()) << "started at once, with the smallest buffering";
  // Another priority for the same file joins the existing stream; the count of opens below stays
  // at one.
  ASSERT_EQ(ZU_Success, m_pMgr->PinFileInCache(kFile, &flags, 80));
  RunIO(2);
  EXPECT_EQ(1u, m_hook.OpenRecords().size());
  ZuStreamInfo info;
  Mgr()->FindPinnedFile(kFile)->pStream->GetInfo(info);
  // The file was pinned by ID without a name, so the stream reports the ID 7 as text.
  EXPECT_STREQ("7", info.pszName);

  // A remaining pin is no failure: the first unpin succeeds and keeps the stream.
  EXPECT_EQ(ZU_Success, m_pMgr->UnpinFileInCache(kFile, 50));
  m_hook.CompleteAllTransfers();
  RunIO(2);
  EXPECT_EQ(0, m_hook.m_nCloses.load());
  EXPECT_EQ(ZU_Fail, m_pMgr->UnpinFileInCache(kFile, 50)) << "no pin of that priority is left";
  EXPECT_EQ(ZU_Success, m_pMgr->UnpinFileInCache(kFile, 80));
  // The last unpin lets go of the stream; the passes give the device the chance to close its file.
  RunIO(2);
  EXPECT_EQ(1, m_hook.m_nCloses.load());
  EXPECT_EQ(nullptr, Mgr()->FindPinnedFile(kFile));
  EXPECT_EQ(ZU_Fail, m_pMgr->UnpinFileInCache(kFile, 80));
}

// The remaining pins used to leave the stream at the removed pin's priority.
TEST_F(StreamCacheTest, PinnedStreamReadsAtTheHighestPriorityOfItsPins) {
  MakeDevice();
  // One call and the priority the stream must have after it. Only Update uses old, the priority of
  // the pin it replaces; a step that fails must leave the expected priority as it was.
  struct Step {
    enum Kind { Pin, Unpin, Update } kind;
    ZuPriority priority, old;
    ZURESULT result;
    ZuPriority expected;
  };
  // In the last case the pins 80 and 20 become 80 and 90 after the first update, so the stream
  // reads at 90. The next turns 90 into 10, and 80 is the highest again. Updating 33 matches no
  // pin and 101 is out of range, so both change nothing. Unpinning 80 leaves 10.
  const std::vector<std::vector<Step>> cases = {
      {{Step::Pin, 80, 0, ZU_Success, 80}, {Step::Pin, 20, 0, ZU_Success, 80}, {Step::Unpin, 20, 0, ZU_Success, 80}},
      {{Step::Pin, 80, 0, ZU_Success, 80}, {Step::Pin, 20, 0, ZU_Success, 80}, {Step::Unpin, 80, 0, ZU_Success, 20}},
      {{Step::Pin, 20, 0, ZU_Success, 20}, {Step::Pin, 80, 0, ZU_Success, 80}},
      {{Step::Pin, 50, 0, ZU_Success, 50}, {Step::Pin, 50, 0, ZU_Success, 50}, {Step::Pin, 10, 0, ZU_Success, 50},
       {Step::Unpin, 50, 0, ZU_Success, 50}, {Step::Unpin, 50, 0, ZU_Success, 10}},
      {{Step::Pin, 80, 0, ZU_Success, 80}, {Step::Pin, 20, 0, ZU_Success, 80}, {Step::Update, 90, 20, ZU_Success, 90},
       {Step::Update, 10, 90, ZU_Success, 80}, {Step::Update, 60, 33, ZU_Fail, 80},
       {Step::Update, (ZuPriority)101, 80, ZU_InvalidParameter, 80}, {Step::Unpin, 80, 0, ZU_Success, 10}},
  };
  ZuFileSystemFlags flags = CacheFlags(kFile);
  for (size_t i = 0; i < cases.size(); ++i) {
    int pins = 0;
    for (const Step& step : cases[i]) {
      ZURESULT r = ZU_NotImplemented;
      if (step.kind == Step::Pin) {
        r = m_pMgr->PinFileInCache(kFile, &flags, step.priority);
        ++pins;
      } else if (step.kind == Step::Unpin) {
        r = m_pMgr->UnpinFileInCache(kFile, step.priority);
        --pins;
      } else {
        r = m_pMgr->UpdateCachingPriority(kFile, step.priority, step.old);
      }
      EXPECT_EQ(step.result, r) << "case " << i;
      EXPECT_EQ(step.expected, PinnedPriority(kFile)) << "case " << i;
    }
    ZU::StreamMgr::CachedFileStreamData* pData = Mgr()->FindPinnedFile(kFile);
    // The record disappears with the last unpin, so the loop counts the pins it made instead of
    // looking at the record to know when to stop. While a pin is left, entry 0 is one of the
    // remaining priorities.
    while (pData && pins-- > 0) {
      EXPECT_EQ(ZU_Success, m_pMgr->UnpinFileInCache(kFile, pData->m_Priorities[0]));
    }
    EXPECT_EQ(nullptr, Mgr()->FindPinnedFile(kFile)) << "case " << i;
    // Returns what the closed stream still had in flight and lets the device finish with it before
    // the next case pins the same file.
    m_hook.CompleteAllTransfers();
    RunIO(2);
  }
  EXPECT_EQ(ZU_Fail, m_pMgr->UpdateCachingPriority(kFile + 1, 10, 20)) << "a file not pinned";
}

TEST_F(StreamCacheTest, BufferStatusOfPinnedFiles) {
  MakeDevice();
  // Start values that differ from the expected ones, to show that the call sets both outputs even
  // when it fails.
  ZuReal32 percent = 5;
  bool bFull = true;
  EXPECT_EQ(ZU_Fail, m_pMgr->GetBufferStatusForPinnedFile(kFile, percent, bFull)) << "not pinned";
  EXPECT_EQ(0.f, percent);
  EXPECT_FALSE(bFull);

  // Before the open completes: nothing yet, which is not a failure.
  m_hook.SetCompleteOpensInCall(false);
  ZuFileSystemFlags flags = CacheFlags(kFile);
  ASSERT_EQ(ZU_Success, m_pMgr->PinFileInCache(kFile, &flags, 50));
  RunIO(2);
  EXPECT_EQ(ZU_NoDataReady, m_pMgr->GetBufferStatusForPinnedFile(kFile, percent, bFull));
  EXPECT_EQ(0.f, percent);
  // The open is now complete, but the read that follows it is still at the hook, so the answer
  // stays at no data.
  m_hook.CompleteOpen(0);
  RunIO(2);
  EXPECT_EQ(ZU_NoDataReady, m_pMgr->GetBufferStatusForPinnedFile(kFile, percent, bFull));
  EXPECT_EQ(0.f, percent);
  EXPECT_FALSE(bFull);
  m_hook.CompleteAllTransfers();
  // 16384 bytes against a nominal buffering of 380: fully buffered, not more.
  EXPECT_EQ(ZU_DataReady, m_pMgr->GetBufferStatusForPinnedFile(kFile, percent, bFull));
  // 16384 of 380 bytes would be over 4000 percent, so the value is capped at 100.
  EXPECT_EQ(100.f, percent);
  EXPECT_FALSE(bFull);

  // A file smaller than the nominal buffering is the target itself.
  m_hook.SetCompleteOpensInCall(true);
  flags = CacheFlags(kFile + 2);
  ASSERT_EQ(ZU_Success, m_pMgr->PinFileInCache(kFile + 2, &flags, 50));
  RunIO(2);
  m_hook.CompleteAllTransfers();
  // The file has 100 bytes, less than 380, so those 100 bytes are the whole target. ZU_NoMoreData
  // instead of ZU_DataReady tells that the end of the file is buffered as well.
  EXPECT_EQ(ZU_NoMoreData, m_pMgr->GetBufferStatusForPinnedFile(kFile + 2, percent, bFull));
  EXPECT_EQ(100.f, percent);

  // A file that cannot be opened fails.
  flags = CacheFlags(99);
  // The pin succeeds because the file is only opened in a later pass. The failure then shows in
  // the buffer status, and the pin must still be removed like any other.
  ASSERT_EQ(ZU_Success, m_pMgr->PinFileInCache(99, &flags, 50));
  RunIO(2);
  EXPECT_EQ(ZU_Fail, m_pMgr->GetBufferStatusForPinnedFile(99, percent, bFull));
  EXPECT_EQ(ZU_Success, m_pMgr->UnpinFileInCache(99, 50));
  EXPECT_EQ(ZU_Success, m_pMgr->UnpinFileInCache(kFile, 50));
  EXPECT_EQ(ZU_Success, m_pMgr->UnpinFileInCache(kFile + 2, 50));
  RunIO(2);
}

TEST_F(StreamCacheTest, CacheCountsAsFullWhenThePinnedBudgetCannotHoldTheRest) {
  // A pinned budget of 100 bytes, below the nominal buffering of 380. The first read is issued all
  // the same.
  MakeDevice(true, 100);
  ZuFileSystemFlags flags = CacheFlags(kFile);
  ASSERT_EQ(ZU_Success, m_pMgr->PinFileInCache(kFile, &flags, 50));
  RunIO(2);
  ZuReal32 percent = 5;
  bool bFull = false;
  EXPECT_EQ(ZU_NoDataReady, m_pMgr->GetBufferStatusForPinnedFile(kFile, percent, bFull));
  EXPECT_TRUE(bFull) << "380 bytes to go, 100 allowed";
  m_hook.CompleteAllTransfers();
  EXPECT_EQ(ZU_DataReady, m_pMgr->GetBufferStatusForPinnedFile(kFile, percent, bFull));
  EXPECT_FALSE(bFull) << "nothing left to hold";
  EXPECT_EQ(ZU_Success, m_pMgr->UnpinFileInCache(kFile, 50));
  RunIO(2);
}

TEST_F(StreamCacheTest, PinsThatCannotBeMadeAreRefusedAndLeaveNothing) {
  MakeDevice();
  ZuFileSystemFlags flags = CacheFlags(kFile);
  // The map keeps its storage once it has grown: grow it first.
  ASSERT_EQ(ZU_Success, m_pMgr->PinFileInCache(kFile, &flags, 50));
  ASSERT_EQ(ZU_Success, m_pMgr->UnpinFileInCache(kFile, 50));
  RunIO(2);

  // Bad arguments have to be refused before anything is allocated, so the count of attempts must
  // not move.
  const long attempts = MemHooks::AllocationCount();
  EXPECT_EQ(ZU_InvalidParameter, m_pMgr->PinFileInCache(kFile, &flags, (ZuPriority)101));
  EXPECT_EQ(ZU_InvalidParameter, m_pMgr->PinFileInCache(ZU_INVALID_FILE_ID, &flags, 50));
  EXPECT_EQ(attempts, MemHooks::AllocationCount());

  // The lambda returns true only when both pins were made. Whatever happens, it leaves the file
  // unpinned, so each run starts from the same state.
  const long failing = ZuTest::SweepAllocationFailures([&]() {
    const ZURESULT r = m_pMgr->PinFileInCache(kFile, &flags, 50);
    if (r != ZU_Success) {
      EXPECT_EQ(ZU_Fail, r);
      EXPECT_EQ(nullptr, Mgr()->FindPinnedFile(kFile));
      RunIO(2);
      return false;
    }
    // A second pin needs room for its priority beyond the record's inline one.
    const ZURESULT r2 = m_pMgr->PinFileInCache(kFile, &flags, 60);
    // If the second pin fails, the first must be untouched: the unpin of 50 below has to succeed
    // in either case.
    if (r2 == ZU_Success) {
      EXPECT_EQ(ZU_Success, m_pMgr->UnpinFileInCache(kFile, 60));
    }
    EXPECT_EQ(ZU_Success, m_pMgr->UnpinFileInCache(kFile, 50));
    RunIO(2);
    EXPECT_TRUE(r2 == ZU_Success || r2 == ZU_Fail) << r2;
    return r2 == ZU_Success;
  });
  EXPECT_GT(failing, 0);
}

TEST_F(StreamCacheTest, DestroyingTheManagerClosesThePinnedFiles) {
  MakeDevice();
  ZuFileSystemFlags flags = CacheFlags(kFile);
  ASSERT_EQ(ZU_Success, m_pMgr->PinFileInCache(kFile, &flags, 50));
  // Two pins of equal priority are two entries on one stream. Neither is removed, so the manager
  // has to drop both and close the file once.
  ASSERT_EQ(ZU_Success, m_pMgr->PinFileInCache(kFile, &flags, 50));
  RunIO(2);
  m_hook.CompleteAllTransfers();
  m_pMgr->Destroy();
  m_deviceID = ZU_INVALID_DEVICE_ID;  // destroyed with the manager
  EXPECT_EQ(1, m_hook.m_nCloses.load());
}

TEST_F(StreamCacheTest, CachingStreamIsServedAfterTheOthersUpToItsCachingSize) {
  MakeDevice();
  ZuFileOpenData open;
  open.fileID = kFile + 1;
  IZuAutoStream* pCaching = nullptr;
  // The last argument makes this a caching stream. With a throughput of 50 and the device's target
  // length of 380, its size is 50 * 380 = 19000 bytes; the regular stream below gets 100 * 380 =
  // 38000.
  ASSERT_EQ(ZU_Success, m_pMgr->CreateAuto(open, Heuristics(50.f), nullptr, pCaching, false, true));
  IZuAutoStream* pRegular = nullptr;
  ASSERT_EQ(ZU_Success, OpenAuto(nullptr, kFile, Heuristics(100.f), pRegular));
  // The caching stream starts first on purpose, so the order found below comes from its kind and
  // not from the order of the starts.
  ASSERT_EQ(ZU_Success, pCaching->Start());
  ASSERT_EQ(ZU_Success, pRegular->Start());
  RunIO(4);
  std::vector<const ZuFileDesc*> order;
  // The pending list keeps the order of issue. The regular stream needs three blocks, as two make
  // 32768 and fall short of 38000. The caching one takes a full block and then the 2616 bytes that
  // are left of 19000.
  for (size_t i = 0; i < m_hook.NumPendingTransfers(); ++i) order.push_back(m_hook.GetPendingTransfer(i).pFileDesc);
  const std::vector<const ZuFileDesc*> expected = {
      pRegular->GetFileDescriptor(), pRegular->GetFileDescriptor(), pRegular->GetFileDescriptor(),
      pCaching->GetFileDescriptor(), pCaching->GetFileDescriptor()};
  EXPECT_EQ(expected, order) << "38000 bytes for the reader first, then 19000 to cache";
  ASSERT_EQ(5u, m_hook.NumPendingTransfers());
  EXPECT_EQ(19000u - 16384u, m_hook.GetPendingTransfer(4).pInfo->uRequestedSize) << "cut at the caching size";
  ZuAutoStmHeuristics h;
  pCaching->GetHeuristics(h);
  EXPECT_EQ(19000.f, h.fThroughput) << "a caching stream reports its caching size";
  EXPECT_EQ(19000u, pCaching->GetNominalBuffering());
  pCaching->Destroy();
  pRegular->Destroy();
  RunIO(2);
}

TEST_F(StreamCacheTest, RangeThatKeepsFailingStopsTheStreamAlsoWhileTheReaderPolls) {
  MakeDevice();
  IZuAutoStream* pStream = Stream(kFile, kFile);
  void* pData = nullptr;
  ZuUInt32 size = 0;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(1u, m_hook.NumPendingTransfers()) << i;
    // Each poll also looks in the cache, which finds nothing; that is no sign of a working file.
    EXPECT_EQ(ZU_NoDataReady, pStream->GetBuffer(pData, size, false));
    m_hook.CompleteTransfer(0, ZU_DeviceNotReady);
    // The first two failures of the range still leave the stream waiting for another try; the
    // third in a row stops it. The passes that follow then issue no transfer, which the check
    // after the loop confirms.
    EXPECT_EQ(i < 2 ? ZU_NoDataReady : ZU_Fail, pStream->GetBuffer(pData, size, false)) << i;
    RunIO(2);
  }
  EXPECT_EQ(0u, m_hook.NumPendingTransfers());
  pStream->Destroy();
  RunIO(2);
}
