// Automatic streams on devices without their own I/O thread, over the scriptable fake hook: the test
// runs every I/O pass itself and completes the hook's transfers in the order it chooses.
#include <math.h>

#include <vector>

#include "StreamManager/Common/ZuDeviceBase.h"
#include "StreamManager/Common/ZuStreamMgr.h"
#include "StreamManager/ZuStmTestFixture.h"
#include "support/ZuTestFakeIOHook.h"

using ZuTest::FakeIOHook;
using ZuTest::MemHooks;

namespace {

// Six full buffers of 16384 bytes and a short tail: 6 * 16384 = 98304, which leaves 1696 bytes.
// The positions and read counts expected below follow from this size.
const ZuInt64 kFileSize = 100000;

// Holds one hook and one device with no thread of its own. The device works only while a test
// calls RunIO or waits in GetBuffer, so a test decides exactly what has happened before each
// check.
class AutoStreamTest : public ZuTest::StreamMgrTest {
 protected:
  void SetUp() override {
    StreamMgrTest::SetUp();
    m_hook.AddFile("file.bin", kFileSize);
    m_hook.AddFile("empty.bin", 0);
  }
  void TearDown() override {
    if (m_deviceID != ZU_INVALID_DEVICE_ID) {
      // Whatever a test left in the hook's hands completes, so that the device can go.
      m_hook.CompleteAllTransfers(ZU_Cancelled);
      // Destroying the device must succeed, so a test has to call Destroy on its streams first.
      // Transfers still pending at that point are completed just above.
      EXPECT_EQ(ZU_Success, ZU::StreamMgr::DestroyDevice(m_deviceID));
    }
    StreamMgrTest::TearDown();
  }

  // A failed ASSERT returns only from this helper, not from the calling test, which would go on
  // without a valid device.
  void MakeDevice(ZuDeviceSettings in_settings = ZuTest::DefaultDeviceSettings()) {
    ASSERT_EQ(ZU_Success, ZU::StreamMgr::CreateDevice(in_settings, &m_hook, m_deviceID));
  }
  // Looked up by ID on each call instead of being kept, since a test may destroy its device and
  // create another.
  ZU::StreamMgr::CZuDeviceBase* Device() { return ZU::StreamMgr::CZuStreamMgr::GetDevice(m_deviceID); }

  // Opened (the hook completes the open inside the pass), not started.
  IZuAutoStream* Open(const char* in_pszName, const ZuAutoStmHeuristics& in_h,
                      ZuAutoStmBufSettings* in_pBufSettings = nullptr) {
    // Stays null if the open is refused. The function returns a value, so it can only use EXPECT;
    // callers that dereference the result rely on the creation having succeeded.
    IZuAutoStream* pStream = nullptr;
    EXPECT_EQ(ZU_Success, OpenAuto(in_pszName, ZU_INVALID_FILE_ID, in_h, pStream, in_pBufSettings));
    // Creation only hands the open to the device; one pass carries it out. A file that cannot be
    // opened therefore still gives a stream here, and the error shows up later through Start or
    // GetBuffer.
    RunIO(1);
    return pStream;
  }
  IZuAutoStream* Started(ZuReal32 in_fThroughput, ZuUInt32 in_uLoopStart = 0, ZuUInt32 in_uLoopEnd = 0) {
    IZuAutoStream* pStream = Open("file.bin", Heuristics(in_fThroughput, in_uLoopStart, in_uLoopEnd));
    EXPECT_EQ(ZU_Success, pStream->Start());
    // Enough passes to launch the reads the throughput asks for. They stay pending in the hook
    // unless it was told to complete reads inside the call.
    RunIO(4);
    return pStream;
  }

  // File positions of the transfers in the hook's hands, in arrival order.
  std::vector<ZuUInt64> PendingPositions() {
    // Cancelled transfers are listed too until they are completed, because the hook goes on
    // holding them after a cancel.
    std::vector<ZuUInt64> positions;
    for (size_t i = 0; i < m_hook.NumPendingTransfers(); ++i)
      positions.push_back(m_hook.GetPendingTransfer(i).pInfo->uFilePosition);
    return positions;
  }
  // Picks the transfer by position because indices shift: a completed transfer leaves the pending
  // list, so the next one takes its index.
  void CompleteAt(ZuUInt64 in_uPosition, ZURESULT in_eResult = ZU_Success) {
    const int index = m_hook.FindPendingTransfer(in_uPosition);
    ASSERT_GE(index, 0) << "no transfer at " << in_uPosition;
    m_hook.CompleteTransfer((size_t)index, in_eResult);
  }

  // A buffer that must hold the file's bytes from in_uPosition on, in_uSize of them.
  void ExpectBuffer(IZuAutoStream* in_pStream, ZuUInt64 in_uPosition, ZuUInt32 in_uSize,
                    ZURESULT in_eExpected = ZU_DataReady) {
    // The buffer is granted and not released here. Calling this several times makes the reader
    // hold several buffers, and their memory stays taken until ReleaseBuffer or the stream's
    // destruction.
    void* pData = nullptr;
    ZuUInt32 size = 0;
    EXPECT_EQ(in_eExpected, in_pStream->GetBuffer(pData, size, false)) << "at " << in_uPosition;
    ASSERT_NE(nullptr, pData) << "at " << in_uPosition;
    EXPECT_EQ(in_uSize, size) << "at " << in_uPosition;
    // The expected bytes depend on the file position, so right-sized data taken from a wrong place
    // in the file fails here.
    EXPECT_TRUE(ZuTest::MatchesFakePattern(static_cast<ZuUInt8*>(pData), in_uPosition, size)) << "at " << in_uPosition;
  }
  void ExpectNoBuffer(IZuAutoStream* in_pStream, ZURESULT in_eExpected = ZU_NoDataReady) {
    // Both outputs start with values that are not zero, so the checks prove that the call clears
    // them and does not merely leave them alone.
    void* pData = reinterpret_cast<void*>(1);
    ZuUInt32 size = 7;
    EXPECT_EQ(in_eExpected, in_pStream->GetBuffer(pData, size, false));
    EXPECT_EQ(nullptr, pData);
    EXPECT_EQ(0u, size);
  }
  // Counts only data that is ready to be granted in order: neither granted buffers nor data that
  // arrived behind a gap is included.
  ZuUInt32 Available(IZuAutoStream* in_pStream, ZURESULT* out_pResult = nullptr) {
    ZuUInt32 bytes = 0;
    const ZURESULT r = in_pStream->QueryBufferingStatus(bytes);
    if (out_pResult) *out_pResult = r;
    return bytes;
  }
  // Adds up over all streams that use the hook and is not reset between them, so tests with
  // several streams compare against a count taken earlier.
  int Reads() const { return m_hook.m_nReads.load(); }
  // Destroyed by its owner, then freed by the device's next passes.
  void DestroyStream(IZuAutoStream* in_pStream) {
    // With transfers still in flight the two passes do not free the stream. It then stays with the
    // device until the hook has completed them.
    in_pStream->Destroy();
    RunIO(2);
  }

  // The device does its I/O through this object, so the hook has to live until TearDown has
  // destroyed the device.
  FakeIOHook m_hook;
  // The invalid ID tells TearDown that there is nothing to destroy. A test that destroys the
  // device itself must set it back.
  ZuDeviceID m_deviceID = ZU_INVALID_DEVICE_ID;
};

}  // namespace

// Throughput 0 is taken as 1 byte per millisecond. The buffering target is 380 ms of throughput,
// so 380 bytes, and a single 16384-byte buffer is more than enough.
TEST_F(AutoStreamTest, ThroughputZeroReadsOneBufferOnlyOnceStarted) {
  MakeDevice();
  IZuAutoStream* pStream = Open("file.bin", Heuristics(0));
  EXPECT_EQ(1, m_hook.m_nBlockSizeQueries.load());  // once per successful open
  EXPECT_EQ(380u, pStream->GetNominalBuffering());   // 1 byte per millisecond
  RunIO(4);
  EXPECT_EQ(0, Reads()) << "a stream reads only once started";
  ExpectNoBuffer(pStream);

  ASSERT_EQ(ZU_Success, pStream->Start());
  RunIO(4);
  ASSERT_EQ(1, Reads());
  // Copied because completing the transfer removes it from the pending list, while the address it
  // read into is still needed below for the comparison with the granted buffer.
  const FakeIOHook::PendingTransfer t = m_hook.GetPendingTransfer(0);
  EXPECT_EQ(0u, t.pInfo->uFilePosition);
  EXPECT_EQ(16384u, t.pInfo->uRequestedSize);
  m_hook.CompleteTransfer(0);
  RunIO(4);
  EXPECT_EQ(1, Reads()) << "16384 bytes cover the nominal 380";

  // Zero copy: the reader gets the very memory the hook read into.
  void* pData = nullptr;
  ZuUInt32 size = 0;
  ASSERT_EQ(ZU_DataReady, pStream->GetBuffer(pData, size, false));
  EXPECT_EQ(t.pInfo->pBuffer, pData);
  EXPECT_EQ(16384u, size);
  // Granted data no longer counts as buffered: the next buffer is read.
  RunIO(4);
  EXPECT_EQ(2, Reads());
  EXPECT_EQ(std::vector<ZuUInt64>({16384}), PendingPositions());
  EXPECT_EQ(ZU_Success, pStream->ReleaseBuffer());
  // One grant allows one release. The second buffer is only being read at this point, so it cannot
  // be released in place of a granted one.
  EXPECT_EQ(ZU_Fail, pStream->ReleaseBuffer()) << "no buffer left to release";
  DestroyStream(pStream);
}

TEST_F(AutoStreamTest, ThroughputSetsTheNominalBufferingAndTheReadsAhead) {
  MakeDevice();
  // 380 ms at 100 bytes per millisecond is 38000 bytes. Reads in flight count towards it: two make
  // 32768, which is too little, and the third makes 49152, so reading stops there.
  IZuAutoStream* pStream = Started(100.f);
  EXPECT_EQ(38000u, pStream->GetNominalBuffering());
  EXPECT_EQ(std::vector<ZuUInt64>({0, 16384, 32768}), PendingPositions());
  m_hook.CompleteAllTransfers();
  RunIO(4);
  EXPECT_EQ(3, Reads());
  EXPECT_EQ(49152u, Available(pStream));
  ExpectBuffer(pStream, 0, 16384);
  RunIO(4);
  EXPECT_EQ(4, Reads()) << "32768 buffered after one grant, below 38000";
  EXPECT_EQ(std::vector<ZuUInt64>({49152}), PendingPositions());

  // A higher throughput asks for more at once.
  ZuAutoStmHeuristics h = Heuristics(200.f);
  ASSERT_EQ(ZU_Success, pStream->SetHeuristics(h));
  EXPECT_EQ(76000u, pStream->GetNominalBuffering());
  RunIO(4);
  // The target is now 76000, with 32768 bytes buffered and 16384 in flight, 49152 together. One
  // more read gives 65536, still short; the second gives 81920, so the count goes from 4 to 6.
  EXPECT_EQ(6, Reads());
  DestroyStream(pStream);
}

TEST_F(AutoStreamTest, EmptyFileIsAtItsEndAtOnce) {
  MakeDevice();
  IZuAutoStream* pStream = Open("empty.bin", Heuristics(100.f));
  // Starting succeeds although there is nothing to read: an empty file is an ended stream, not a
  // failed one.
  ASSERT_EQ(ZU_Success, pStream->Start());
  RunIO(4);
  EXPECT_EQ(0, Reads());
  ExpectNoBuffer(pStream, ZU_NoMoreData);
  bool bEnd = false;
  EXPECT_EQ(0u, pStream->GetPosition(&bEnd));
  EXPECT_TRUE(bEnd);
  ZURESULT r;
  EXPECT_EQ(0u, Available(pStream, &r));
  EXPECT_EQ(ZU_NoMoreData, r);
  // Waiting changes nothing: nothing will come.
  void* pData = nullptr;
  ZuUInt32 size = 0;
  // Asking to wait must return at once here. No transfer will ever be launched for this stream, so
  // a blocking call would not come back.
  EXPECT_EQ(ZU_NoMoreData, pStream->GetBuffer(pData, size, true));
  EXPECT_EQ(nullptr, pData);
  DestroyStream(pStream);
}

TEST_F(AutoStreamTest, ReachingTheEndGivesTheLastBufferWithNoMoreData) {
  MakeDevice();
  // The target exceeds the file, so the end of the file limits the reads. Seven transfers also
  // stay under the default device's limit of eight at a time.
  IZuAutoStream* pStream = Started(1000.f);  // everything at once: nominal 380000
  EXPECT_EQ(std::vector<ZuUInt64>({0, 16384, 32768, 49152, 65536, 81920, 98304}), PendingPositions());
  // The last request is cut to the 1696 bytes left in the file rather than asking for a full
  // buffer.
  EXPECT_EQ(100000u - 98304u, m_hook.GetPendingTransfer(6).pInfo->uRequestedSize);
  m_hook.CompleteAllTransfers();
  ZURESULT r;
  EXPECT_EQ(100000u, Available(pStream, &r));
  EXPECT_EQ(ZU_NoMoreData, r) << "everything is buffered";
  for (ZuUInt64 pos = 0; pos < 98304; pos += 16384) ExpectBuffer(pStream, pos, 16384);
  // ZU_NoMoreData comes with valid data here: it marks the last buffer. A reader that took it to
  // mean an empty result would lose the final 1696 bytes; only a null pointer means that nothing
  // was granted.
  ExpectBuffer(pStream, 98304, 100000 - 98304, ZU_NoMoreData);
  ExpectNoBuffer(pStream, ZU_NoMoreData);
  EXPECT_EQ(7, Reads());
  // Back to the start: the file is read again.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(ZU_Success, pStream->ReleaseBuffer());
  // All seven buffers were granted, so none is left in the stream to reuse and the whole file is
  // read a second time: 7 + 7 = 14 reads.
  ASSERT_EQ(ZU_Success, pStream->SetPosition(0, ZU_MoveBegin));
  RunIO(2);
  EXPECT_EQ(14, Reads());
  DestroyStream(pStream);
}

// The streamed file source's protocol: it reads until the loop end, cuts the buffer there and moves
// the stream to the loop start; the stream has already read from the loop start by then.
TEST_F(AutoStreamTest, LoopRegionReadsAgainFromTheLoopStartAndStopsUntilABufferIsGranted) {
  MakeDevice();
  // The sum against 76000 runs 16384, 32768, 40000 at the loop end, then 56384 after the read at
  // 8192. The read at 24576 runs to 40960, so only 15424 bytes count, giving 71808. One more read
  // from 8192 reaches 88192 and stops it.
  IZuAutoStream* pStream = Started(200.f, 8192, 40000);  // nominal 76000
  // Only the bytes before the loop end count: 16384 + 16384 + 7232, then the loop from 8192 on.
  EXPECT_EQ(std::vector<ZuUInt64>({0, 16384, 32768, 8192, 24576, 8192}), PendingPositions());
  m_hook.CompleteAllTransfers();
  RunIO(4);
  EXPECT_EQ(6, Reads()) << "the buffering target is reached";

  ExpectBuffer(pStream, 0, 16384);
  // The grant takes 16384 from 88192 and leaves 71808, below 76000, so exactly one more read
  // follows. It continues the second lap at 24576.
  RunIO(4);
  EXPECT_EQ(7, Reads()) << "a grant makes room";
  EXPECT_EQ(std::vector<ZuUInt64>({24576}), PendingPositions());
  ExpectBuffer(pStream, 16384, 16384);
  ExpectBuffer(pStream, 32768, 16384);  // the reader uses 7232 bytes of it
  // The next ungranted buffer already starts at 8192, so the move matches what was read ahead and
  // drops nothing. The same holds for the second jump below.
  EXPECT_EQ(ZU_Success, pStream->SetPosition(8192, ZU_MoveBegin));
  ExpectBuffer(pStream, 8192, 16384);
  ExpectBuffer(pStream, 24576, 16384);
  EXPECT_EQ(ZU_Success, pStream->SetPosition(8192, ZU_MoveBegin));
  ExpectBuffer(pStream, 8192, 16384);
  // The read at 24576 launched after the first grant is still pending. Until it completes, the
  // second lap has no second buffer to hand out.
  m_hook.CompleteAllTransfers();
  ExpectBuffer(pStream, 24576, 16384);

  // The source stops looping: the loop end goes, and the stream reads on past the old loop end.
  ZuAutoStmHeuristics h = Heuristics(200.f);
  ASSERT_EQ(ZU_Success, pStream->SetHeuristics(h));
  RunIO(4);
  const std::vector<ZuUInt64> next = PendingPositions();
  ASSERT_FALSE(next.empty());
  // The last buffer read covers 24576 to 40960, so plain reading continues there. With the loop
  // still in place the next read would go back to 8192.
  EXPECT_EQ(40960u, next.front());
  DestroyStream(pStream);
}

TEST_F(AutoStreamTest, LoopEndBeyondTheFileIsCutToTheFileSize) {
  MakeDevice();
  IZuAutoStream* pStream = Started(1000.f, 0, 200000);
  ZuAutoStmHeuristics h;
  // The heuristics come back with the loop end actually in use, not with the 200000 that was
  // passed in.
  pStream->GetHeuristics(h);
  EXPECT_EQ(100000u, h.uLoopEnd);
  const std::vector<ZuUInt64> positions = PendingPositions();
  // The target of 380000 is far from reached: the file and the first buffer of the next lap make
  // only 116384 bytes. Only the limit of eight concurrent transfers ends the reading here.
  ASSERT_EQ(8u, positions.size());  // the pass is limited by the device's concurrent transfers
  EXPECT_EQ(98304u, positions[6]);
  EXPECT_EQ(0u, positions[7]) << "after the end comes the loop start";
  DestroyStream(pStream);
}

TEST_F(AutoStreamTest, TransfersCompletingThreeOneTwoAreGrantedInOrder) {
  MakeDevice();
  IZuAutoStream* pStream = Started(100.f);
  ASSERT_EQ(std::vector<ZuUInt64>({0, 16384, 32768}), PendingPositions());
  // The last range arrives first. Its data is kept but stays invisible, since handing it out would
  // skip the 32768 bytes before it.
  CompleteAt(32768);
  EXPECT_EQ(0u, Available(pStream));
  ExpectNoBuffer(pStream);
  CompleteAt(0);
  EXPECT_EQ(16384u, Available(pStream));
  // Filling the gap makes this buffer and the one that waited behind it ready at once, so the
  // amount jumps from 16384 to 49152.
  CompleteAt(16384);
  EXPECT_EQ(49152u, Available(pStream)) << "buffers 2 and 3 are added together";
  ExpectBuffer(pStream, 0, 16384);
  ExpectBuffer(pStream, 16384, 16384);
  ExpectBuffer(pStream, 32768, 16384);
  // No pass ran since the transfers completed: a completion lowers the device's count directly.
  EXPECT_EQ(0u, Device()->GetNumConcurrentIO());
  DestroyStream(pStream);
}

TEST_F(AutoStreamTest, PositionInsideTheNextBufferKeepsTheBuffersAndSkipsTheBytesBefore) {
  // The stream can only read from multiples of the block size, so a position in between has to be
  // rounded down for the read and the extra bytes skipped when the buffer is granted.
  m_hook.SetBlockSize(2048);
  MakeDevice();
  IZuAutoStream* pStream = Started(100.f);
  m_hook.CompleteAllTransfers();
  ASSERT_EQ(ZU_Success, pStream->SetPosition(100, ZU_MoveBegin));  // block-rounded to 0
  RunIO(2);
  EXPECT_EQ(3, Reads()) << "nothing is read again";
  // The kept buffer covers 0 to 16384. The reader gets it from byte 100 on, with the size reduced
  // by the same 100, to 16284.
  ExpectBuffer(pStream, 100, 16384 - 100);
  ExpectBuffer(pStream, 16384, 16384);
  // Starts as true so that the check below proves GetPosition writes the flag.
  bool bEnd = true;
  // The position is where the next ungranted buffer starts, right after the two granted ones, even
  // though neither has been released.
  EXPECT_EQ(32768u, pStream->GetPosition(&bEnd));
  EXPECT_FALSE(bEnd);
  DestroyStream(pStream);
}

TEST_F(AutoStreamTest, PositionOutsideTheBufferedRangeFlushesAndReadsFromThere) {
  m_hook.SetBlockSize(2048);
  MakeDevice();
  // Buffers held: the ones not starting at the new position go, and reading starts there.
  IZuAutoStream* pStream = Started(100.f);
  m_hook.CompleteAllTransfers();
  // 20000 rounds down to 9 * 2048 = 18432. The buffer held from 16384 does contain byte 20000 but
  // does not start at 18432, so it goes with the others.
  ASSERT_EQ(ZU_Success, pStream->SetPosition(20000, ZU_MoveBegin));
  // The flush takes effect inside SetPosition, before any pass runs, so the reader cannot be
  // granted data from the old position.
  EXPECT_EQ(0u, Available(pStream));
  RunIO(2);
  ASSERT_FALSE(PendingPositions().empty());
  EXPECT_EQ(18432u, PendingPositions().front()) << "rounded down to the block size";
  m_hook.CompleteAllTransfers();
  // The new buffer covers 18432 to 34816. Skipping the 1568 bytes before 20000 leaves 14816.
  ExpectBuffer(pStream, 20000, 18432 + 16384 - 20000);
  DestroyStream(pStream);
}

TEST_F(AutoStreamTest, PositionChangeKeepsOnlyTheTransfersThatContinueFromIt) {
  MakeDevice();
  // Transfers start out at 0, 16384 and 32768. Moving to 16384 cancels only the first and adds one
  // at 49152. No transfer starts at 20000, so all three go and reading starts over from there.
  // Moving to 0 changes nothing.
  struct Case {
    ZuInt64 position;
    int cancels;
    std::vector<ZuUInt64> pendingAfter;  // transfers in flight that are not cancelled, then new ones
  } cases[] = {
      {16384, 1, {16384, 32768, 49152}},
      {20000, 3, {20000, 36384, 52768}},
      {0, 0, {0, 16384, 32768}},
  };
  for (const Case& c : cases) {
    IZuAutoStream* pStream = Started(100.f);
    // The hook's counter would otherwise carry the cancels of the previous case into this one.
    m_hook.m_nCancels = 0;
    ASSERT_EQ(ZU_Success, pStream->SetPosition(c.position, ZU_MoveBegin));
    EXPECT_EQ(c.cancels, m_hook.m_nCancels.load()) << c.position;
    // The hook cannot cancel: cancelled transfers complete and their data is dropped.
    const std::vector<ZuUInt64> before = PendingPositions();
    // Goes over a copy, because CompleteAt removes entries from the hook's list while the loop
    // runs.
    for (ZuUInt64 pos : before) {
      bool bKept = false;
      for (ZuUInt64 kept : c.pendingAfter) bKept = bKept || kept == pos;
      if (!bKept) CompleteAt(pos);
    }
    // The passes launch what is still needed after the move. Kept transfers stand first in the
    // pending list and new ones are appended, which is the order the table expects.
    RunIO(4);
    EXPECT_EQ(c.pendingAfter, PendingPositions()) << c.position;
    m_hook.CompleteAllTransfers();
    ExpectBuffer(pStream, (ZuUInt64)c.position, 16384);
    DestroyStream(pStream);
  }
}

TEST_F(AutoStreamTest, SetPositionRefusesBadMovesAndRemembersOneMadeBeforeTheOpen) {
  // Holds the open back in the hook, so that the stream can be used while it is still neither open
  // nor failed.
  m_hook.SetCompleteOpensInCall(false);
  MakeDevice();
  IZuAutoStream* pStream = nullptr;
  ASSERT_EQ(ZU_Success, OpenAuto("file.bin", ZU_INVALID_FILE_ID, Heuristics(100.f), pStream));
  EXPECT_EQ(ZU_InvalidParameter, pStream->SetPosition(-1, ZU_MoveBegin));
  EXPECT_EQ(ZU_InvalidParameter, pStream->SetPosition(0, (ZuMoveMethod)3));
  EXPECT_EQ(ZU_Success, pStream->SetPosition(50000, ZU_MoveBegin));
  EXPECT_EQ(ZU_Success, pStream->SetPosition(-10000, ZU_MoveCurrent));
  // The remembered position is 50000 - 10000 = 40000, so this move would end at -1. It is refused
  // and the position stays where it was.
  EXPECT_EQ(ZU_InvalidParameter, pStream->SetPosition(-40001, ZU_MoveCurrent));
  EXPECT_EQ(40000u, pStream->GetPosition(nullptr));
  ASSERT_EQ(ZU_Success, pStream->Start());
  // A started stream whose open is not finished launches no reads. Its reader sees ZU_NoDataReady,
  // not an error, since data may still come.
  RunIO(2);
  ExpectNoBuffer(pStream);  // not open yet
  ZURESULT r;
  Available(pStream, &r);
  EXPECT_EQ(ZU_NoDataReady, r);
  m_hook.CompleteOpen(0);
  RunIO(2);
  ASSERT_FALSE(PendingPositions().empty());
  EXPECT_EQ(40000u, PendingPositions().front());
  // Measured from the file size, which is known now that the file is open: 100000 - 100 = 99900.
  EXPECT_EQ(ZU_Success, pStream->SetPosition(-100, ZU_MoveEnd));
  EXPECT_EQ(99900u, pStream->GetPosition(nullptr));
  DestroyStream(pStream);
}

TEST_F(AutoStreamTest, FailedTransferIsAFinalErrorAndOtherFailuresReadTheRangeAgain) {
  MakeDevice();
  {
    IZuAutoStream* pStream = Started(100.f);
    // The second range arrives intact before the first one fails. The failure still wins: the
    // reader gets the error and not the buffer behind it.
    CompleteAt(16384);
    CompleteAt(0, ZU_Fail);
    ExpectNoBuffer(pStream, ZU_Fail);
    EXPECT_EQ(ZU_Fail, pStream->Start());
    ZURESULT r;
    Available(pStream, &r);
    EXPECT_EQ(ZU_Fail, r);
    // One transfer, at 32768, is still in flight. Its completion must neither revive the stream
    // nor lead to new reads.
    const int reads = Reads();
    m_hook.CompleteAllTransfers();
    RunIO(4);
    EXPECT_EQ(reads, Reads()) << "a failed stream reads no more";
    EXPECT_EQ(0u, Device()->GetNumRunningAutoStms());
    DestroyStream(pStream);
  }
  {
    // The first range's data is lost; what came after it is not handed out of order.
    IZuAutoStream* pStream = Started(100.f);
    const int reads = Reads();
    CompleteAt(16384);
    // Any failure other than ZU_Fail lets the stream try again, so the reader is told that no data
    // is ready yet instead of getting an error.
    CompleteAt(0, ZU_DeviceNotReady);
    ExpectNoBuffer(pStream);
    m_hook.CompleteAllTransfers();
    RunIO(4);
    // All three ranges are read again, including the one at 16384 that had already arrived and the
    // one at 32768 that was in flight when the first failed.
    EXPECT_EQ(reads + 3, Reads());
    EXPECT_EQ(std::vector<ZuUInt64>({0, 16384, 32768}), PendingPositions());
    m_hook.CompleteAllTransfers();
    ExpectBuffer(pStream, 0, 16384);
    ExpectBuffer(pStream, 16384, 16384);
    DestroyStream(pStream);
  }
  {
    // A range that keeps failing stops the stream instead of being read forever.
    IZuAutoStream* pStream = Started(0.f);
    // At throughput 0 there is one read at a time, so each round fails the same range. The first
    // failure and two failed repeats use up the attempts; after the third, nothing is launched and
    // the reader gets ZU_Fail.
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(1u, m_hook.NumPendingTransfers()) << i;
      m_hook.CompleteTransfer(0, ZU_DeviceNotReady);
      RunIO(2);
    }
    EXPECT_EQ(0u, m_hook.NumPendingTransfers());
    ExpectNoBuffer(pStream, ZU_Fail);
    DestroyStream(pStream);
  }
}

TEST_F(AutoStreamTest, FailedOpenFailsTheStream) {
  MakeDevice();
  IZuAutoStream* pStream = Open("missing.bin", Heuristics(100.f));
  ExpectNoBuffer(pStream, ZU_Fail);
  EXPECT_EQ(ZU_Fail, pStream->Start());
  ZuStreamInfo info;
  // Information can still be asked of a stream whose open failed; it simply reports that it is not
  // open.
  pStream->GetInfo(info);
  EXPECT_FALSE(info.bIsOpen);
  DestroyStream(pStream);
}

// The synchronous-open flag changes nothing: the call returns before the device ran the open (it has
// no thread and nobody ran its pass), and the open's result is the stream's, met by its reader: the
// stream is open, or a failed open (or a file the stream cannot use) is its final error.
TEST_F(AutoStreamTest, SynchronousOpenFlagLeavesTheOpenToTheDevice) {
  // The hook's failure code matters only for the missing file. In the last row the hook opens the
  // file, but 3000 does not divide the 16384-byte granularity, so the stream fails all the same.
  const struct {
    const char* what;
    const char* name;
    ZURESULT hookFailure;
    ZuUInt32 blockSize;
    bool works;
  } cases[] = {
      {"open", "file.bin", ZU_FileNotFound, 1, true},
      {"empty file", "empty.bin", ZU_FileNotFound, 1, true},
      {"missing file", "missing.bin", ZU_FileNotFound, 1, false},
      {"hook's own failure", "missing.bin", ZU_FilePermissionError, 1, false},
      {"block size the device cannot use", "file.bin", ZU_FileNotFound, 3000, false},
  };
  MakeDevice();
  for (const auto& c : cases) {
    m_hook.SetOpenFailure(c.hookFailure);
    m_hook.SetBlockSize(c.blockSize);
    const ZuAutoStmBufSettings none = {0, 0, 0};
    IZuAutoStream* pStream = nullptr;
    EXPECT_EQ(ZU_Success, OpenAuto(c.name, ZU_INVALID_FILE_ID, Heuristics(100.f), pStream, &none, nullptr, true))
        << c.what;
    ASSERT_NE(nullptr, pStream) << c.what;
    ZuStreamInfo info;
    pStream->GetInfo(info);
    EXPECT_FALSE(info.bIsOpen) << c.what << ": not waited for";
    // Until a pass runs, good and bad files look alike: no data yet, and no error.
    ExpectNoBuffer(pStream, ZU_NoDataReady);
    RunIO(1);
    if (c.works) {
      pStream->GetInfo(info);
      EXPECT_TRUE(info.bIsOpen) << c.what;
      EXPECT_NE(nullptr, pStream->GetFileDescriptor()) << c.what;
    } else {
      // The reader sees ZU_Fail whatever code the hook gave, so a missing file and a permission
      // error cannot be told apart here.
      ExpectNoBuffer(pStream, ZU_Fail);
      EXPECT_EQ(ZU_Fail, pStream->Start()) << c.what;
    }
    DestroyStream(pStream);
  }
}

// A reader that waits for a stream whose open the device holds back while it waits for memory (the
// memory its own thread may hold) starves instead of waiting; once memory comes back the open and
// the reads go on.
TEST_F(AutoStreamTest, WaitingReaderOfAStreamNotYetOpenStarvesWhileTheDeviceWaitsForMemory) {
  m_hook.SetCompleteReadsInCall(true);
  ZuDeviceSettings settings = ZuTest::DefaultDeviceSettings();
  // Room for two buffers only. The first stream wants 380000 bytes, takes both and leaves the
  // device waiting for memory before the second stream is created.
  settings.uIOMemorySize = 2 * 16384;
  MakeDevice(settings);
  IZuAutoStream* pFull = Started(1000.f);
  ASSERT_TRUE(Device()->IsWaitingForMemory());
  IZuAutoStream* pLate = nullptr;
  ASSERT_EQ(ZU_Success, OpenAuto("file.bin", ZU_INVALID_FILE_ID, Heuristics(100.f), pLate, nullptr, nullptr, true));
  ASSERT_EQ(ZU_Success, pLate->Start());
  void* pData = reinterpret_cast<void*>(1);
  ZuUInt32 size = 7;
  // The call asks to wait, yet it has to return: this thread is the only one that could free
  // memory or run a pass, so blocking would never end.
  EXPECT_EQ(ZU_NoDataReady, pLate->GetBuffer(pData, size, true));
  EXPECT_EQ(nullptr, pData);
  EXPECT_EQ(0u, size);
  ZuStreamInfo info;
  pLate->GetInfo(info);
  EXPECT_FALSE(info.bIsOpen);
  // Destroying the first stream returns its two buffers to the pool, which lets the device go on
  // with the held-back open.
  DestroyStream(pFull);
  EXPECT_EQ(ZU_DataReady, pLate->GetBuffer(pData, size, true));
  ASSERT_NE(nullptr, pData);
  EXPECT_EQ(16384u, size);
  EXPECT_TRUE(ZuTest::MatchesFakePattern(static_cast<ZuUInt8*>(pData), 0, size));
  ASSERT_EQ(ZU_Success, pLate->ReleaseBuffer());
  DestroyStream(pLate);
}

// Settings that no buffer can satisfy used to stay with the stream, which then waited or retried
// forever; now the stream fails at its open and the device stays idle.
TEST_F(AutoStreamTest, UnmetBufferSettingsFailTheStreamInsteadOfStallingTheDevice) {
  // The settings are buffer size, minimum size and alignment, with 0 for no demand. The least
  // common multiple of 2048 and 3000 is 768000, far above 16384. 1000 is not a multiple of 512,
  // while 4096 is. A minimum of 5000 rounds up to 6144 at block size 2048 and still fits.
  struct Case {
    const char* what;
    ZuUInt32 poolSize;
    ZuUInt32 hookBlockSize;
    ZuAutoStmBufSettings buffers;
    bool works;
  } cases[] = {
      {"no I/O pool", 0, 1, {0, 0, 0}, false},
      {"alignment beyond the granularity", 2097152, 1, {0, 0, 32768}, false},
      {"alignments whose multiple exceeds the granularity", 2097152, 2048, {0, 0, 3000}, false},
      {"minimum above the buffer size", 2097152, 1, {0, 20000, 0}, false},
      {"buffer size above the granularity", 2097152, 1, {20000, 0, 0}, false},
      {"buffer size not a multiple of the block size", 2097152, 512, {1000, 0, 0}, false},
      {"block size 0", 2097152, 0, {0, 0, 0}, false},
      {"block size that does not divide the granularity", 2097152, 3000, {0, 0, 0}, false},
      {"buffer size of 4096", 2097152, 512, {4096, 0, 0}, true},
      {"minimum rounded up to the block size", 2097152, 2048, {0, 5000, 0}, true},
  };
  for (const Case& c : cases) {
    ZuDeviceSettings settings = ZuTest::DefaultDeviceSettings();
    settings.uIOMemorySize = c.poolSize;
    // The pool size belongs to the device, so each case needs a device of its own.
    MakeDevice(settings);
    // Must come before the open, which is when the block size is asked for.
    m_hook.SetBlockSize(c.hookBlockSize);
    ZuAutoStmBufSettings buffers = c.buffers;
    IZuAutoStream* pStream = Open("file.bin", Heuristics(100.f), &buffers);
    const int reads = Reads();
    EXPECT_EQ(c.works ? ZU_Success : ZU_Fail, pStream->Start()) << c.what;
    RunIO(8);
    if (c.works) {
      // Also guards the lookup below, which needs at least one pending transfer.
      ASSERT_LT(reads, Reads()) << c.what;
      if (c.buffers.uBufferSize) {
        EXPECT_EQ(c.buffers.uBufferSize, m_hook.GetPendingTransfer(0).pInfo->uRequestedSize);
      }
      m_hook.CompleteAllTransfers();
    } else {
      EXPECT_EQ(reads, Reads()) << c.what;
      ExpectNoBuffer(pStream, ZU_Fail);
      EXPECT_EQ(0u, Device()->GetNumRunningAutoStms()) << c.what;
      // A failed stream must not leave the device with work it would retry in every pass.
      EXPECT_FALSE(Device()->HasPendingWork()) << c.what;
    }
    DestroyStream(pStream);
    EXPECT_EQ(ZU_Success, ZU::StreamMgr::DestroyDevice(m_deviceID));
    // Without this, TearDown would try to destroy the last case's device a second time.
    m_deviceID = ZU_INVALID_DEVICE_ID;
  }
}

TEST_F(AutoStreamTest, MinimalBufferSizeThatCannotBeMetFailsTheStream) {
  MakeDevice();
  IZuAutoStream* pStream = Started(100.f);
  m_hook.CompleteAllTransfers();
  EXPECT_EQ(ZU_Success, pStream->SetMinimalBufferSize(8192));
  EXPECT_EQ(49152u, Available(pStream)) << "every buffer held is large enough";
  // No buffer can exceed 16384 bytes, so 20000 can never be met. The call does not just refuse the
  // value: it fails the stream, and the data already buffered is no longer handed out.
  EXPECT_EQ(ZU_Fail, pStream->SetMinimalBufferSize(20000));
  ExpectNoBuffer(pStream, ZU_Fail);
  EXPECT_EQ(ZU_Fail, pStream->SetMinimalBufferSize(8192)) << "the failure is final";
  DestroyStream(pStream);
}

TEST_F(AutoStreamTest, StopCancelsAndFlushesStartReadsAgainFromTheReader) {
  MakeDevice();
  IZuAutoStream* pStream = Started(100.f);
  // Sets up one buffer in each state before the stop: 0 is granted, 16384 is ready but not
  // granted, and 32768 is still in flight.
  CompleteAt(0);
  ExpectBuffer(pStream, 0, 16384);
  CompleteAt(16384);
  ASSERT_EQ(ZU_Success, pStream->Stop());
  EXPECT_EQ(0u, Available(pStream));
  EXPECT_EQ(1, m_hook.m_nCancels.load()) << "the transfer still in flight";
  void* pData = nullptr;
  ZuUInt32 size = 0;
  EXPECT_EQ(ZU_InvalidState, pStream->GetBuffer(pData, size, true)) << "waiting on a stopped stream";
  // The cancelled transfer still has to complete in the hook. Its data is dropped, and no new read
  // follows while the stream is stopped.
  m_hook.CompleteAllTransfers();
  const int reads = Reads();
  RunIO(4);
  EXPECT_EQ(reads, Reads());
  ASSERT_EQ(ZU_Success, pStream->Start());
  RunIO(4);
  // Reading resumes after the last granted buffer. The one at 16384 was flushed by the stop, so it
  // has to be read again, while the granted one at 0 is not.
  EXPECT_EQ(16384u, PendingPositions().front());
  EXPECT_EQ(ZU_Success, pStream->ReleaseBuffer()) << "a granted buffer survives a stop";
  DestroyStream(pStream);
}

TEST_F(AutoStreamTest, DestroyDoesNotWaitTheStreamGoesOnceTheHookIsDone) {
  MakeDevice();
  // Taken after the device exists and before the stream does, so the comparison at the end covers
  // what the stream's whole life added.
  const long deviceBlocks = MemHooks::LiveCount();
  IZuAutoStream* pStream = Started(100.f);
  CompleteAt(0);
  ExpectBuffer(pStream, 0, 16384);
  pStream->Destroy();  // with a buffer still granted and two transfers in the hook's hands
  RunIO(4);
  // The hook still writes into buffers the stream owns, so neither they nor the file may go before
  // the last transfer has completed.
  EXPECT_EQ(0, m_hook.m_nCloses.load()) << "freed while the hook still holds its transfers";
  EXPECT_EQ(2u, m_hook.NumPendingTransfers());
  CompleteAt(32768);
  RunIO(4);
  EXPECT_EQ(0, m_hook.m_nCloses.load());
  CompleteAt(16384);
  RunIO(4);
  EXPECT_EQ(1, m_hook.m_nCloses.load());
  EXPECT_EQ(0u, Device()->GetNumConcurrentIO());
  // The granted buffer was never released by the reader; the stream's destruction returns it
  // together with the others.
  EXPECT_EQ(0u, Device()->GetIOMemMgr().TotalAllocedMem()) << "every buffer went back to the pool";
  EXPECT_EQ(deviceBlocks, MemHooks::LiveCount()) << "the device kept records of a stream that is gone";
}

TEST_F(AutoStreamTest, LessBufferedTimeIsServedFirst) {
  ZuDeviceSettings settings = ZuTest::DefaultDeviceSettings();
  // With a single transfer at a time, each pass has to choose one stream, which makes the order of
  // service visible.
  settings.uMaxConcurrentIO = 1;
  MakeDevice(settings);
  m_hook.AddFile("slow.bin", kFileSize);
  IZuAutoStream* pFast = Open("file.bin", Heuristics(1000.f));
  IZuAutoStream* pSlow = Open("slow.bin", Heuristics(100.f));
  ASSERT_EQ(ZU_Success, pFast->Start());
  ASSERT_EQ(ZU_Success, pSlow->Start());
  // One transfer each; then 16384 bytes are 16 ms for the fast reader and 164 ms for the slow one.
  RunIO(1);
  m_hook.CompleteAllTransfers();
  RunIO(1);
  m_hook.CompleteAllTransfers();
  // After its third extra read the fast stream holds 65536 bytes, about 66 ms, still less than the
  // slow one's 164 ms. The slow one has only 16384 of its 38000 bytes, so it wants data too and
  // loses the choice each time.
  for (int i = 0; i < 3; ++i) {
    RunIO(1);
    ASSERT_EQ(1u, m_hook.NumPendingTransfers());
    const ZuFileDesc* pDesc = m_hook.GetPendingTransfer(0).pFileDesc;
    EXPECT_EQ(pFast->GetFileDescriptor(), pDesc) << "transfer " << i << " should go to the stream with less time buffered";
    m_hook.CompleteAllTransfers();
  }
  pFast->Destroy();
  pSlow->Destroy();
  RunIO(2);
}

TEST_F(AutoStreamTest, ExhaustedPoolMakesTheDeviceWaitUntilABufferIsReleased) {
  ZuDeviceSettings settings = ZuTest::DefaultDeviceSettings();
  // Two buffers use up the whole pool while the stream wants 380000 bytes, so the third read finds
  // no memory.
  settings.uIOMemorySize = 2 * 16384;
  MakeDevice(settings);
  IZuAutoStream* pStream = Started(1000.f);
  EXPECT_EQ(2, Reads());
  EXPECT_TRUE(Device()->IsWaitingForMemory());
  m_hook.CompleteAllTransfers();
  RunIO(4);
  EXPECT_EQ(2, Reads());
  ExpectBuffer(pStream, 0, 16384);
  RunIO(2);
  EXPECT_EQ(2, Reads()) << "a granted buffer still holds its memory";
  // A waiting reader that holds the memory itself returns instead of waiting forever.
  ExpectBuffer(pStream, 16384, 16384);
  void* pData = nullptr;
  ZuUInt32 size = 0;
  // This reader holds both buffers, so no amount of waiting could bring memory back.
  EXPECT_EQ(ZU_NoDataReady, pStream->GetBuffer(pData, size, true));
  ASSERT_EQ(ZU_Success, pStream->ReleaseBuffer());
  // Releasing a buffer ends the device's wait directly, without a pass; the read it makes possible
  // is launched by the passes that follow.
  EXPECT_FALSE(Device()->IsWaitingForMemory());
  RunIO(2);
  EXPECT_EQ(3, Reads());
  EXPECT_EQ(std::vector<ZuUInt64>({32768}), PendingPositions());
  DestroyStream(pStream);
}

TEST_F(AutoStreamTest, WaitingReaderDrivesAThreadlessDevice) {
  // Reads complete inside the call, so a pass run by the waiting GetBuffer yields data right away
  // and the test needs no RunIO in the loop.
  m_hook.SetCompleteReadsInCall(true);
  MakeDevice();
  IZuAutoStream* pStream = Started(100.f);
  ZuUInt64 pos = 0;
  for (;;) {
    void* pData = nullptr;
    ZuUInt32 size = 0;
    const ZURESULT r = pStream->GetBuffer(pData, size, true);
    ASSERT_TRUE(r == ZU_DataReady || r == ZU_NoMoreData) << r;
    ASSERT_NE(nullptr, pData);
    ASSERT_TRUE(ZuTest::MatchesFakePattern(static_cast<ZuUInt8*>(pData), pos, size));
    pos += size;
    ASSERT_EQ(ZU_Success, pStream->ReleaseBuffer());
    // Checked only after the buffer was counted and released, since the last buffer arrives
    // together with ZU_NoMoreData. Leaving the loop earlier would miss the final 1696 bytes.
    if (r == ZU_NoMoreData) break;
  }
  EXPECT_EQ((ZuUInt64)kFileSize, pos);
  DestroyStream(pStream);
}

TEST_F(AutoStreamTest, HeuristicsAndOpensThatNoStreamCanTakeAreRefusedWithoutAllocating) {
  MakeDevice();
  const long attempts = MemHooks::AllocationCount();
  // Not null to start with, so the checks prove that a refused creation clears the output.
  IZuAutoStream* pStream = reinterpret_cast<IZuAutoStream*>(1);
  ZuFileOpenData both;
  both.pszFileName = "file.bin";
  both.fileID = 3;
  ZuFileOpenData neither;
  // A file must be named in exactly one way: giving both a name and an ID is refused, and so is
  // giving neither.
  for (const ZuFileOpenData* open : {&both, &neither}) {
    EXPECT_EQ(ZU_InvalidParameter, m_pMgr->CreateAuto(*open, Heuristics(1.f), nullptr, pStream, false));
    EXPECT_EQ(nullptr, pStream);
  }
  // A loop must hold at least one byte, so a start equal to its end is refused just like one
  // beyond it.
  EXPECT_EQ(ZU_InvalidParameter, OpenAuto("file.bin", ZU_INVALID_FILE_ID, Heuristics(1.f, 5000, 5000), pStream));
  EXPECT_EQ(ZU_InvalidParameter, OpenAuto("file.bin", ZU_INVALID_FILE_ID, Heuristics(1.f, 6000, 5000), pStream));
  EXPECT_EQ(attempts, MemHooks::AllocationCount());

  // Lenient where a stream can still work: throughput and priority fall back to usable values.
  ZuAutoStmHeuristics odd = {NAN, 0, 0, 0, (ZuPriority)120};
  ASSERT_EQ(ZU_Success, OpenAuto("file.bin", ZU_INVALID_FILE_ID, odd, pStream));
  ZuAutoStmHeuristics h;
  pStream->GetHeuristics(h);
  EXPECT_EQ(1.f, h.fThroughput);
  EXPECT_EQ(50, h.priority);
  EXPECT_EQ(1, h.uMinNumBuffers);
  ZuAutoStmHeuristics bad = Heuristics(10.f, 0, 0, (ZuPriority)101);
  EXPECT_EQ(ZU_InvalidParameter, pStream->SetHeuristics(bad));
  bad = Heuristics(10.f, 9000, 100);
  EXPECT_EQ(ZU_InvalidParameter, pStream->SetHeuristics(bad));
  pStream->GetHeuristics(h);
  EXPECT_EQ(1.f, h.fThroughput) << "a refused change changes nothing";
  EXPECT_EQ(50, h.priority);
  DestroyStream(pStream);
}

TEST_F(AutoStreamTest, InfoAndCurrentBufferPosition) {
  m_hook.SetBlockSize(512);
  MakeDevice();
  IZuAutoStream* pStream = Started(100.f);
  ASSERT_EQ(ZU_Success, pStream->SetStreamName("music"));
  ZuStreamInfo info;
  pStream->GetInfo(info);
  EXPECT_EQ(m_deviceID, info.deviceID);
  EXPECT_STREQ("music", info.pszName);
  EXPECT_EQ((ZuUInt64)kFileSize, info.uSize);
  EXPECT_TRUE(info.bIsOpen);
  EXPECT_EQ(512u, pStream->GetBlockSize());
  EXPECT_EQ(0u, ZU::StreamMgr::GetCurBufferPositionFromAutoStm(pStream));
  m_hook.CompleteAllTransfers();
  ExpectBuffer(pStream, 0, 16384);
  ExpectBuffer(pStream, 16384, 16384);
  EXPECT_EQ(ZU_Success, pStream->ReleaseBuffer());
  EXPECT_EQ(16384u, ZU::StreamMgr::GetCurBufferPositionFromAutoStm(pStream)) << "the oldest buffer held";
  EXPECT_EQ(ZU_Success, pStream->ReleaseBuffer());
  // No buffer is held any more, so the position is that of the next one to be granted, 32768.
  EXPECT_EQ(32768u, ZU::StreamMgr::GetCurBufferPositionFromAutoStm(pStream)) << "the next ungranted one";
  DestroyStream(pStream);
}

TEST_F(AutoStreamTest, AllocationFailuresLeaveNothingBehind) {
  const long failing = SweepWithFreshDevice(&m_hook, [&](ZuDeviceID) {
    IZuAutoStream* pStream = nullptr;
    const ZURESULT r = OpenAuto("file.bin", ZU_INVALID_FILE_ID, Heuristics(100.f), pStream);
    if (r != ZU_Success) {
      EXPECT_EQ(ZU_InsufficientMemory, r);
      EXPECT_EQ(nullptr, pStream);
      return false;
    }
    // The result is ignored on purpose: when an allocation failed during the open, Start reports
    // an error that GetBuffer will show as well.
    pStream->Start();
    RunIO(4);
    m_hook.CompleteAllTransfers();
    void* pData = nullptr;
    ZuUInt32 size = 0;
    const ZURESULT rb = pStream->GetBuffer(pData, size, false);
    // A failed allocation fails the open or the stream, never the data.
    const bool ok = rb == ZU_DataReady && size == 16384 &&
                    ZuTest::MatchesFakePattern(static_cast<ZuUInt8*>(pData), 0, size);
    if (!ok) {
      EXPECT_EQ(ZU_Fail, rb);
    }
    pStream->Destroy();
    RunIO(4);
    // Completes what the stream still had in flight, since it cannot be freed before that; the
    // passes after this then free it.
    m_hook.CompleteAllTransfers();
    RunIO(4);
    return ok;
  });
  EXPECT_GT(failing, 3);
}

// ---------------------------------------------------------------------------------------------------
// Streams over memory

class MemoryStreamTest : public ZuTest::StreamMgrTest {
 protected:
  void SetUp() override {
    StreamMgrTest::SetUp();
    m_data = ZuTest::PatternBytes(1000, 3);
  }
  // The stream hands out pointers into this vector, so it must not be resized or destroyed while a
  // stream uses it.
  std::vector<ZuUInt8> m_data;
};

TEST_F(MemoryStreamTest, HandsOutTheRestOfTheMemoryFromThePosition) {
  IZuAutoStream* pStream = nullptr;
  ASSERT_EQ(ZU_Success, m_pMgr->CreateAuto(m_data.data(), m_data.size(), Heuristics(5.f, 0, 0, 70), pStream));
  EXPECT_EQ(ZU_AutoStmKindMemory, pStream->GetStreamKind());
  void* pData = nullptr;
  ZuUInt32 size = 0;
  // Everything from the position on comes in one buffer, so the first grant is also the last and
  // carries ZU_NoMoreData.
  EXPECT_EQ(ZU_NoMoreData, pStream->GetBuffer(pData, size, false));
  EXPECT_EQ(m_data.data(), pData);
  EXPECT_EQ(1000u, size);
  ASSERT_EQ(ZU_Success, pStream->SetPosition(300, ZU_MoveBegin));
  EXPECT_EQ(ZU_NoMoreData, pStream->GetBuffer(pData, size, false));
  EXPECT_EQ(m_data.data() + 300, pData);
  EXPECT_EQ(700u, size);
  // Grants are only counted: the two above can be released in any state of the position, and a
  // third release fails.
  EXPECT_EQ(ZU_Success, pStream->ReleaseBuffer());
  EXPECT_EQ(ZU_Success, pStream->ReleaseBuffer());
  EXPECT_EQ(ZU_Fail, pStream->ReleaseBuffer());
  ZuUInt32 bytes = 0;
  EXPECT_EQ(ZU_NoMoreData, pStream->QueryBufferingStatus(bytes));
  // Unlike a file stream, a memory stream goes on reporting granted data as available: 1000 - 300
  // = 700 bytes, and the nominal buffering is the same rest.
  EXPECT_EQ(700u, bytes);
  EXPECT_EQ(700u, pStream->GetNominalBuffering());
  EXPECT_EQ(300u, ZU::StreamMgr::GetCurBufferPositionFromAutoStm(pStream));
  ZuStreamInfo info;
  pStream->GetInfo(info);
  EXPECT_EQ(ZU_INVALID_DEVICE_ID, info.deviceID);
  EXPECT_EQ(1000u, info.uSize);
  EXPECT_TRUE(info.bIsOpen);
  EXPECT_EQ(nullptr, pStream->GetFileDescriptor());
  EXPECT_EQ(1u, pStream->GetBlockSize());
  ZuAutoStmHeuristics h;
  pStream->GetHeuristics(h);
  EXPECT_EQ(5.f, h.fThroughput);
  EXPECT_EQ(70, h.priority);
  pStream->Destroy();
}

// Moves past the end used to leave the position there, and the next buffer pointed beyond the data.
TEST_F(MemoryStreamTest, PositionIsClampedToTheEnd) {
  IZuAutoStream* pStream = nullptr;
  ASSERT_EQ(ZU_Success, m_pMgr->CreateAuto(m_data.data(), m_data.size(), Heuristics(1.f), pStream));
  // Each row starts from the position the previous one left. For example, 990 + 20 = 1010 is cut
  // to 1000. A move to below 0 is refused instead of being cut, and the position stays.
  struct Case {
    ZuInt64 offset;
    ZuMoveMethod method;
    ZURESULT result;
    ZuUInt64 position;
  } cases[] = {
      {5000, ZU_MoveBegin, ZU_Success, 1000},   {-10, ZU_MoveEnd, ZU_Success, 990},
      {20, ZU_MoveCurrent, ZU_Success, 1000},   {10, ZU_MoveEnd, ZU_Success, 1000},
      {-1, ZU_MoveBegin, ZU_InvalidParameter, 1000}, {-1001, ZU_MoveCurrent, ZU_InvalidParameter, 1000},
      {-400, ZU_MoveCurrent, ZU_Success, 600},  {0, (ZuMoveMethod)3, ZU_InvalidParameter, 600},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, pStream->SetPosition(c.offset, c.method)) << c.offset << "/" << c.method;
    EXPECT_EQ(c.position, pStream->GetPosition(nullptr)) << c.offset << "/" << c.method;
  }
  ASSERT_EQ(ZU_Success, pStream->SetPosition(1 << 20, ZU_MoveBegin));
  bool bEnd = false;
  EXPECT_EQ(1000u, pStream->GetPosition(&bEnd));
  EXPECT_TRUE(bEnd);
  void* pData = reinterpret_cast<void*>(1);
  ZuUInt32 size = 5;
  EXPECT_EQ(ZU_NoMoreData, pStream->GetBuffer(pData, size, false));
  EXPECT_EQ(nullptr, pData);
  EXPECT_EQ(0u, size);
  // The call at the end returned no memory and so did not count as a grant.
  EXPECT_EQ(ZU_Fail, pStream->ReleaseBuffer()) << "no buffer was handed out at the end";
  pStream->Destroy();
}

TEST_F(MemoryStreamTest, CreationRefusesBadArgumentsWithoutAllocating) {
  const long attempts = MemHooks::AllocationCount();
  struct Case {
    const char* what;
    void* buffer;
    ZuUInt64 size;
    ZuAutoStmHeuristics h;
  } cases[] = {
      {"negative throughput", m_data.data(), 1000, {-1.f, 0, 0, 1, 50}},
      {"throughput not a number", m_data.data(), 1000, {NAN, 0, 0, 1, 50}},
      {"priority above 100", m_data.data(), 1000, {1.f, 0, 0, 1, (ZuPriority)101}},
      {"no memory for a size", nullptr, 10, {1.f, 0, 0, 1, 50}},
  };
  for (const Case& c : cases) {
    IZuAutoStream* pStream = reinterpret_cast<IZuAutoStream*>(1);
    EXPECT_EQ(ZU_InvalidParameter, m_pMgr->CreateAuto(c.buffer, c.size, c.h, pStream)) << c.what;
    EXPECT_EQ(nullptr, pStream) << c.what;
  }
  EXPECT_EQ(attempts, MemHooks::AllocationCount());
  // Makes the next allocation fail, so that the creation reports the shortage and returns no
  // stream. It is switched off again at the end so that later allocations are not affected.
  MemHooks::FailAt(1);
  IZuAutoStream* pStream = reinterpret_cast<IZuAutoStream*>(1);
  EXPECT_EQ(ZU_InsufficientMemory, m_pMgr->CreateAuto(m_data.data(), 1000, Heuristics(1.f), pStream));
  EXPECT_EQ(nullptr, pStream);
  MemHooks::FailAt(0);
}

TEST_F(MemoryStreamTest, RelocationMovesAMemoryStreamAndRefusesAnyOtherStream) {
  IZuAutoStream* pStream = nullptr;
  ASSERT_EQ(ZU_Success, m_pMgr->CreateAuto(m_data.data(), m_data.size(), Heuristics(1.f), pStream));
  // A position other than 0 shows that relocation changes only the base address: the next buffer
  // starts at byte 100 of the new copy.
  ASSERT_EQ(ZU_Success, pStream->SetPosition(100, ZU_MoveBegin));
  std::vector<ZuUInt8> moved(m_data);
  ASSERT_EQ(ZU_Success, m_pMgr->RelocateMemoryStream(pStream, moved.data()));
  void* pData = nullptr;
  ZuUInt32 size = 0;
  pStream->GetBuffer(pData, size, false);
  EXPECT_EQ(moved.data() + 100, pData);
  EXPECT_EQ(ZU_InvalidParameter, m_pMgr->RelocateMemoryStream(pStream, nullptr));
  EXPECT_EQ(ZU_InvalidParameter, m_pMgr->RelocateMemoryStream(nullptr, moved.data()));
  pStream->Destroy();

  // A file stream's buffers belong to its device: relocating it would point it at foreign memory.
  FakeIOHook hook;
  hook.AddFile("file.bin", 1000);
  // This fixture manages no device, so the test has to destroy its own before the local hook goes
  // out of scope.
  ZuDeviceID id;
  ASSERT_EQ(ZU_Success, ZU::StreamMgr::CreateDevice(ZuTest::DefaultDeviceSettings(), &hook, id));
  IZuAutoStream* pFile = nullptr;
  ASSERT_EQ(ZU_Success, OpenAuto("file.bin", ZU_INVALID_FILE_ID, Heuristics(1.f), pFile));
  // The kind is known before any pass has opened the file, so the refusal below does not depend on
  // the open.
  EXPECT_EQ(ZU_AutoStmKindFile, pFile->GetStreamKind());
  EXPECT_EQ(ZU_InvalidParameter, m_pMgr->RelocateMemoryStream(pFile, moved.data()));
  pFile->Destroy();
  RunIO(2);
  EXPECT_EQ(ZU_Success, ZU::StreamMgr::DestroyDevice(id));
}
