// Standard streams on devices without their own I/O thread: the test runs every I/O pass itself,
// over the POSIX file hook or over the scriptable fake hook.
#include <math.h>

#include <algorithm>
#include <vector>

#include "StreamManager/Common/ZuDeviceBase.h"
#include "StreamManager/Common/ZuStreamMgr.h"
#include "StreamManager/ZuStmTestFixture.h"
#include "support/ZuTestFakeIOHook.h"
#include "support/ZuTestPosixFileHook.h"

using ZuTest::FakeIOHook;

namespace {

// Compares the first in_uCount bytes of the buffer with what the fake file holds from in_uFrom on.
// in_uFrom is a position in the file, not an index into the buffer: after a second read of 100
// bytes into the same buffer the check is (buf, 100, 100).
bool MatchesPattern(const std::vector<ZuUInt8>& in_buf, ZuUInt64 in_uFrom, size_t in_uCount) {
  return ZuTest::MatchesFakePattern(in_buf.data(), in_uFrom, in_uCount);
}

// Fixture over the fake hook. SetUp makes no device, so each test calls MakeDevice first, with
// settings of its own where needed. Transfers then stay pending in the hook until the test
// completes them, which lets a test look at every state in between.
class StdStreamFakeTest : public ZuTest::StreamMgrTest {
 protected:
  void SetUp() override {
    StreamMgrTest::SetUp();
    // 40000 is no multiple of the 16384-byte transfer, so a full read ends in a short one: 16384 +
    // 16384 + 7232.
    m_hook.AddFile("file.bin", 40000);
  }
  void TearDown() override {
    // A test that destroys its device itself must set m_deviceID back to the invalid id, or the
    // device would be destroyed a second time here.
    if (m_deviceID != ZU_INVALID_DEVICE_ID) {
      EXPECT_EQ(ZU_Success, ZU::StreamMgr::DestroyDevice(m_deviceID));
    }
    StreamMgrTest::TearDown();
  }

  // Returns nothing because ASSERT_EQ needs a void function. The id goes to m_deviceID, where
  // TearDown finds it.
  void MakeDevice(ZuDeviceSettings in_settings = ZuTest::DefaultDeviceSettings()) {
    ASSERT_EQ(ZU_Success, ZU::StreamMgr::CreateDevice(in_settings, &m_hook, m_deviceID));
  }

  // Opened, with its open completed by the hook inside the pass.
  IZuStdStream* OpenFile(const char* in_pszName = "file.bin", ZuOpenMode in_eMode = ZU_OpenModeRead) {
    IZuStdStream* pStream = nullptr;
    EXPECT_EQ(ZU_Success, OpenStd(in_pszName, pStream, in_eMode));
    // One pass is enough only while the hook completes opens inside the call. After
    // SetCompleteOpensInCall(false) the stream returned here would still be waiting for its open.
    RunIO(1);
    return pStream;
  }

  // The whole of file.bin asked for, its transfers handed to the hook.
  IZuStdStream* StartFullRead(std::vector<ZuUInt8>& out_buf) {
    IZuStdStream* pStream = OpenFile();
    // The transfers point straight into this buffer, so the caller must neither resize nor free it
    // until they have completed.
    out_buf.assign(40000, 0);
    ZuUInt32 size = 0;
    EXPECT_EQ(ZU_Success, pStream->Read(out_buf.data(), 40000, false, 50, 0, size));
    RunIO(1);
    EXPECT_EQ(3u, m_hook.NumPendingTransfers());
    return pStream;
  }

  // Operations the device counts in flight: back to 0 whenever nothing is in the hook's hands.
  ZuUInt32 InFlight() { return ZU::StreamMgr::CZuStreamMgr::GetDevice(m_deviceID)->GetNumConcurrentIO(); }

  // Destroy does not free the stream itself; the pass after it does. The pointer must not be used
  // once this returns.
  void DestroyStream(IZuStdStream* in_pStream) {
    in_pStream->Destroy();
    RunIO(1);
  }

  // The device is created with a pointer to this hook, so the hook has to outlive it; TearDown
  // destroys the device while the members still exist.
  FakeIOHook m_hook;
  ZuDeviceID m_deviceID = ZU_INVALID_DEVICE_ID;
};

}  // namespace

TEST_F(StdStreamFakeTest, ReadOfFortyThousandBytesIsThreeTransfersThenEndOfFile) {
  MakeDevice();
  IZuStdStream* pStream = OpenFile();
  ASSERT_EQ(ZU_StmStatusIdle, pStream->GetStatus());

  std::vector<ZuUInt8> buf(40000);
  ZuUInt32 size = 0;
  ASSERT_EQ(ZU_Success, pStream->Read(buf.data(), 40000, false, 50, 0, size));
  EXPECT_EQ(40000u, size);
  EXPECT_EQ(ZU_StmStatusPending, pStream->GetStatus());

  RunIO(1);
  ASSERT_EQ(3u, m_hook.NumPendingTransfers());
  const ZuUInt64 positions[3] = {0, 16384, 32768};
  // Two full transfers cover 32768 bytes, which leaves 40000 - 32768 = 7232 for the last.
  const ZuUInt32 sizes[3] = {16384, 16384, 7232};
  for (size_t i = 0; i < 3; ++i) {
    const FakeIOHook::PendingTransfer t = m_hook.GetPendingTransfer(i);
    EXPECT_EQ(positions[i], t.pInfo->uFilePosition);
    EXPECT_EQ(sizes[i], t.pInfo->uRequestedSize);
    // The buffer size equals the requested size even for the short last transfer: nothing is
    // rounded up, so the hook can't write past the caller's 40000 bytes.
    EXPECT_EQ(sizes[i], t.pInfo->uBufferSize);
    // No intermediate copy: each transfer's buffer is the caller's own, offset by the file
    // position because the read began at 0.
    EXPECT_EQ(buf.data() + positions[i], t.pInfo->pBuffer);
  }
  EXPECT_EQ(3u, InFlight());
  m_hook.CompleteAllTransfers();
  EXPECT_EQ(0u, InFlight());

  EXPECT_EQ(ZU_StmStatusCompleted, pStream->GetStatus());
  EXPECT_TRUE(MatchesPattern(buf, 0, 40000));
  bool bEof = false;
  EXPECT_EQ(40000u, pStream->GetPosition(&bEof));
  EXPECT_TRUE(bEof);

  // At the end: completes at once, without the hook.
  const int reads = m_hook.m_nReads;
  ASSERT_EQ(ZU_Success, pStream->Read(buf.data(), 40000, false, 50, 0, size));
  // The size is already known when Read returns, and the status is completed before any pass has
  // run. The two passes that follow only show that no read reaches the hook later.
  EXPECT_EQ(0u, size);
  EXPECT_EQ(ZU_StmStatusCompleted, pStream->GetStatus());
  RunIO(2);
  EXPECT_EQ(reads, m_hook.m_nReads.load());
  EXPECT_EQ(0, m_hook.m_nBlockSizeQueries.load());  // standard streams never ask
  DestroyStream(pStream);
}

TEST_F(StdStreamFakeTest, CompletionsOutOfOrderAreAccountedInRequestOrder) {
  MakeDevice();
  // Orders in which the three transfers complete (by their index in the request).
  const std::vector<std::vector<int>> orders = {{0, 1, 2}, {2, 1, 0}, {2, 0, 1}, {1, 2, 0}};
  for (const std::vector<int>& order : orders) {
    std::vector<ZuUInt8> buf;
    IZuStdStream* pStream = StartFullRead(buf);
    for (size_t step = 0; step < order.size(); ++step) {
      // Checked before every completion, the last one included, so the operation may not report
      // its end while one transfer is out, even if the end of the file has already arrived.
      EXPECT_EQ(ZU_StmStatusPending, pStream->GetStatus()) << "step " << step;
      // Looked up by file position, since an index into the hook's pending list shifts as
      // transfers leave it. Request index 2 is position 32768.
      m_hook.CompleteTransfer((size_t)m_hook.FindPendingTransfer((ZuUInt64)order[step] * 16384));
    }
    EXPECT_EQ(ZU_StmStatusCompleted, pStream->GetStatus());
    EXPECT_EQ(40000u, pStream->GetPosition(nullptr));
    EXPECT_TRUE(MatchesPattern(buf, 0, 40000));
    DestroyStream(pStream);
  }
}

TEST_F(StdStreamFakeTest, FailedTransferFailsTheOperationOnceNothingIsInFlight) {
  MakeDevice();
  std::vector<ZuUInt8> buf;
  IZuStdStream* pStream = StartFullRead(buf);
  ZuUInt32 size = 0;
  m_hook.CompleteTransfer((size_t)m_hook.FindPendingTransfer(32768));
  // The middle transfer fails after the last has succeeded. The stream must wait for the first all
  // the same, because the hook may still be writing into the buffer.
  m_hook.CompleteTransfer((size_t)m_hook.FindPendingTransfer(16384), ZU_UnknownFileError);
  EXPECT_EQ(ZU_StmStatusPending, pStream->GetStatus());  // the first is still in the hook's hands
  // Index 0 is the only transfer left, the one at position 0.
  m_hook.CompleteTransfer(0);
  EXPECT_EQ(ZU_StmStatusError, pStream->GetStatus());
  EXPECT_EQ(0u, InFlight());
  // The transfers at 0 and 32768 did succeed, yet a failed operation moves the position by
  // nothing.
  EXPECT_EQ(0u, pStream->GetPosition(nullptr));
  // The stream stays failed with that result, and issues nothing more.
  EXPECT_EQ(ZU_UnknownFileError, pStream->Read(buf.data(), 100, false, 50, 0, size));
  EXPECT_EQ(0u, size);
  RunIO(1);
  EXPECT_EQ(0u, m_hook.NumPendingTransfers());
  DestroyStream(pStream);
}

TEST_F(StdStreamFakeTest, SecondOperationWhileOnePendsIsRefused) {
  MakeDevice();
  IZuStdStream* pStream = OpenFile();
  std::vector<ZuUInt8> buf(100);
  ZuUInt32 size = 0;
  ASSERT_EQ(ZU_Success, pStream->Read(buf.data(), 100, false, 50, 0, size));
  EXPECT_EQ(ZU_TooManyConcurrentOperations, pStream->Read(buf.data(), 100, false, 50, 0, size));
  // The stream was opened for reading, but the pending operation is what decides the result here.
  // The refusal holds before the request has reached the hook.
  EXPECT_EQ(ZU_TooManyConcurrentOperations, pStream->Write(buf.data(), 100, false, 50, 0, size));
  EXPECT_EQ(ZU_Fail, pStream->SetPosition(0, ZU_MoveBegin));
  RunIO(1);
  EXPECT_EQ(ZU_Fail, pStream->SetPosition(0, ZU_MoveBegin));  // in the hook's hands
  m_hook.CompleteAllTransfers();
  EXPECT_EQ(ZU_Success, pStream->Read(buf.data(), 100, false, 50, 0, size));
  RunIO(1);
  m_hook.CompleteAllTransfers();
  // Only the two accepted reads count, 100 bytes each. The refused calls left the position alone,
  // and the buffer now holds bytes 100 to 199 of the file.
  EXPECT_EQ(200u, pStream->GetPosition(nullptr));
  EXPECT_TRUE(MatchesPattern(buf, 100, 100));
  DestroyStream(pStream);
}

TEST_F(StdStreamFakeTest, BadOperationArgumentsAreRefusedWithoutAllocating) {
  MakeDevice();
  IZuStdStream* pStream = OpenFile();
  std::vector<ZuUInt8> buf(100);
  // One bad argument per case. Priorities run from 0 to 100, so 101 and -1 fall outside whether
  // the type is signed or not. NAN needs a case of its own: it compares false with everything, so
  // a plain "less than zero" check would let it through.
  struct Case {
    void* pBuffer;
    ZuPriority priority;
    ZuReal32 deadline;
  } cases[] = {
      {nullptr, 50, 0}, {buf.data(), 101, 0}, {buf.data(), (ZuPriority)-1, 0}, {buf.data(), 50, NAN},
      {buf.data(), 50, -1.f},
  };
  const long live = ZuTest::MemHooks::LiveCount();
  for (const Case& c : cases) {
    // Starts at a value that is not 0, so the check after Read proves that a refused call still
    // writes the size.
    ZuUInt32 size = 123;
    EXPECT_EQ(ZU_InvalidParameter, pStream->Read(c.pBuffer, 100, false, c.priority, c.deadline, size));
    EXPECT_EQ(0u, size);
    EXPECT_EQ(ZU_InvalidParameter, pStream->Write(c.pBuffer, 100, false, c.priority, c.deadline, size));
  }
  EXPECT_EQ(live, ZuTest::MemHooks::LiveCount());
  EXPECT_EQ(ZU_StmStatusIdle, pStream->GetStatus());
  RunIO(1);
  EXPECT_EQ(0, m_hook.m_nReads.load());
  DestroyStream(pStream);
}

TEST_F(StdStreamFakeTest, ReadsAreClampedToTheEndOfTheFile) {
  MakeDevice();
  IZuStdStream* pStream = OpenFile();
  std::vector<ZuUInt8> buf(1000);
  ZuUInt32 size = 0;

  // Crossing the end: the clamped size, and the end-of-file flag once done.
  ASSERT_EQ(ZU_Success, pStream->SetPosition(-10, ZU_MoveEnd));
  // Starts as true so that the EXPECT_FALSE below shows the flag was written, not merely left
  // alone.
  bool bEof = true;
  EXPECT_EQ(39990u, pStream->GetPosition(&bEof));
  EXPECT_FALSE(bEof);
  ASSERT_EQ(ZU_Success, pStream->Read(buf.data(), 1000, false, 50, 0, size));
  EXPECT_EQ(10u, size);
  RunIO(1);
  ASSERT_EQ(1u, m_hook.NumPendingTransfers());
  EXPECT_EQ(10u, m_hook.GetPendingTransfer(0).pInfo->uRequestedSize);
  m_hook.CompleteAllTransfers();
  EXPECT_EQ(40000u, pStream->GetPosition(&bEof));
  EXPECT_TRUE(bEof);

  // Past the end: nothing to read, and no unsigned wrap into a huge read.
  const int reads = m_hook.m_nReads;
  ASSERT_EQ(ZU_Success, pStream->SetPosition(50000, ZU_MoveBegin));
  EXPECT_EQ(50000u, pStream->GetPosition(&bEof));
  // A position beyond the end is accepted and kept as it is, not clamped to 40000, and it counts
  // as end of file.
  EXPECT_TRUE(bEof);
  ASSERT_EQ(ZU_Success, pStream->Read(buf.data(), 1000, false, 50, 0, size));
  EXPECT_EQ(0u, size);
  EXPECT_EQ(ZU_StmStatusCompleted, pStream->GetStatus());
  RunIO(1);
  EXPECT_EQ(reads, m_hook.m_nReads.load());
  DestroyStream(pStream);
}

TEST_F(StdStreamFakeTest, SetPositionRules) {
  MakeDevice();
  // Must come before the pass that issues the open, or the hook would complete it at once and
  // there would be no time to set a position before it.
  m_hook.SetCompleteOpensInCall(false);
  IZuStdStream* pStream = nullptr;
  ASSERT_EQ(ZU_Success, OpenStd("file.bin", pStream));
  // Before the open completes the position is only remembered.
  EXPECT_EQ(ZU_Success, pStream->SetPosition(1000, ZU_MoveBegin));
  EXPECT_EQ(ZU_Success, pStream->SetPosition(500, ZU_MoveCurrent));
  EXPECT_EQ(0u, pStream->GetPosition(nullptr));
  RunIO(1);
  ASSERT_EQ(1u, m_hook.NumPendingOpens());
  m_hook.CompleteOpen(0);
  // The two moves add up, 1000 + 500 = 1500, and take effect only now.
  EXPECT_EQ(1500u, pStream->GetPosition(nullptr));

  // The cases run in order, each starting where the one before left the position: 10, then 10 - 10
  // = 0. A refused move leaves it at 0. From the end, -40000 lands exactly on 0 and -40001 on -1,
  // which is refused. INT64_MAX from the end would overflow a signed sum, and INT64_MIN would land
  // far below 0. The method is an int so that the invalid value 3 fits in the table.
  struct Case {
    ZuInt64 offset;
    int method;
    ZURESULT result;
    ZuUInt64 position;
  } cases[] = {
      {10, ZU_MoveBegin, ZU_Success, 10},          {-10, ZU_MoveCurrent, ZU_Success, 0},
      {-1, ZU_MoveCurrent, ZU_InvalidParameter, 0}, {-40000, ZU_MoveEnd, ZU_Success, 0},
      {-40001, ZU_MoveEnd, ZU_InvalidParameter, 0}, {5, 3, ZU_InvalidParameter, 0},
      {INT64_MIN, ZU_MoveEnd, ZU_InvalidParameter, 0}, {INT64_MAX, ZU_MoveEnd, ZU_InvalidParameter, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, pStream->SetPosition(c.offset, (ZuMoveMethod)c.method)) << c.offset << "/" << c.method;
    EXPECT_EQ(c.position, pStream->GetPosition(nullptr));
  }
  DestroyStream(pStream);
}

TEST_F(StdStreamFakeTest, NeverMoreTransfersInFlightThanTheDeviceAllows) {
  ZuDeviceSettings settings = ZuTest::DefaultDeviceSettings();
  // At most two transfers at once, of 4096 bytes each: the 40960 bytes take ten transfers, so the
  // limit is met many times over.
  settings.uMaxConcurrentIO = 2;
  settings.uGranularity = 4096;
  MakeDevice(settings);
  m_hook.AddFile("big.bin", 40960);
  IZuStdStream* pStream = OpenFile("big.bin");
  std::vector<ZuUInt8> buf(40960);
  ZuUInt32 size = 0;
  ASSERT_EQ(ZU_Success, pStream->Read(buf.data(), 40960, false, 50, 0, size));
  ZuUInt32 step = 0;
  // The step limit turns a read that never finishes into a failed test instead of a hang.
  while (pStream->GetStatus() == ZU_StmStatusPending && step < 100) {
    // Several passes before anything completes give the device the chance to exceed its limit if
    // it only counted within one pass.
    RunIO(3);
    ASSERT_LE(m_hook.NumPendingTransfers(), 2u);
    // Complete the newest first, so that the accounting must hold data back.
    if (m_hook.NumPendingTransfers()) m_hook.CompleteTransfer(m_hook.NumPendingTransfers() - 1);
    ++step;
  }
  EXPECT_EQ(ZU_StmStatusCompleted, pStream->GetStatus());
  // Exactly 2: the limit is reached as well as kept. The ten reads below show that no part was
  // requested twice.
  EXPECT_EQ(2, m_hook.m_nMaxTransfersInFlight.load());
  EXPECT_EQ(0u, InFlight());
  EXPECT_EQ(10, m_hook.m_nReads.load());
  EXPECT_TRUE(MatchesPattern(buf, 0, 40960));
  DestroyStream(pStream);
}

TEST_F(StdStreamFakeTest, CancelSurvivesTheHookCompletingInsideTheCancelCall) {
  MakeDevice();
  // Asked transfer by transfer, or all at once through the flag.
  const FakeIOHook::CancelMode modes[] = {FakeIOHook::Cancel_CompleteInCall, FakeIOHook::Cancel_CompleteFileInCall};
  // Completing one transfer per call takes three calls. When the first call completes the whole
  // file's transfers, nothing is left to ask for, so one is enough.
  const int expectedCancelCalls[] = {3, 1};
  for (int m = 0; m < 2; ++m) {
    m_hook.SetCancelMode(modes[m]);
    // The hook's counter runs on across both modes, so only the difference belongs to this round.
    const int cancelsBefore = m_hook.m_nCancels;
    std::vector<ZuUInt8> buf;
    IZuStdStream* pStream = StartFullRead(buf);
    ZuUInt32 size = 0;
    // The hook reports the completions before this call returns, so the stream's list of transfers
    // shrinks while Cancel is still working through it.
    pStream->Cancel();
    EXPECT_EQ(expectedCancelCalls[m], m_hook.m_nCancels - cancelsBefore);
    EXPECT_EQ(0u, m_hook.NumPendingTransfers());
    EXPECT_EQ(0u, InFlight());
    EXPECT_EQ(ZU_StmStatusCancelled, pStream->GetStatus());
    // The cancelled read did not move the position, which is why the next read is compared with
    // the file from 0.
    EXPECT_EQ(0u, pStream->GetPosition(nullptr));
    for (bool flag : m_hook.CancelFlagsSeen()) EXPECT_TRUE(flag);  // standard streams drop everything

    // The stream works again after a cancel.
    ASSERT_EQ(ZU_Success, pStream->Read(buf.data(), 100, false, 50, 0, size));
    RunIO(1);
    m_hook.CompleteAllTransfers();
    EXPECT_EQ(ZU_StmStatusCompleted, pStream->GetStatus());
    EXPECT_TRUE(MatchesPattern(buf, 0, 100));
    DestroyStream(pStream);
  }
}

TEST_F(StdStreamFakeTest, DestroyWithTransfersInFlightFreesTheStreamOnceTheyComplete) {
  MakeDevice();
  m_hook.SetCancelMode(FakeIOHook::Cancel_CompleteInCall);
  std::vector<ZuUInt8> buf;
  IZuStdStream* pStream = StartFullRead(buf);
  const long live = ZuTest::MemHooks::LiveCount(ZuMemID_Streaming);
  pStream->Destroy();
  EXPECT_EQ(0u, m_hook.NumPendingTransfers());
  EXPECT_EQ(0, m_hook.m_nCloses.load());  // freed by the next pass, not inside Destroy
  RunIO(1);
  EXPECT_EQ(1, m_hook.m_nCloses.load());
  // Only a drop is asked for, not a number of blocks, so the test does not depend on how many
  // allocations a stream is made of.
  EXPECT_LT(ZuTest::MemHooks::LiveCount(ZuMemID_Streaming), live);
}

TEST_F(StdStreamFakeTest, DestroyWhileTheOpenIsInTheHooksHands) {
  MakeDevice();
  m_hook.SetCompleteOpensInCall(false);
  IZuStdStream* pStream = nullptr;
  ASSERT_EQ(ZU_Success, OpenStd("file.bin", pStream));
  RunIO(1);
  ASSERT_EQ(1u, m_hook.NumPendingOpens());
  pStream->Destroy();
  // The hook still holds the open and will report back to the stream, so this pass must not free
  // it although Destroy has been called.
  RunIO(1);
  // The late open's file is closed, and only then is the stream freed.
  m_hook.CompleteOpen(0);
  EXPECT_EQ(1, m_hook.m_nCloses.load());
  RunIO(1);
}

TEST_F(StdStreamFakeTest, WrittenTransferBeyondTheEndGrowsTheFile) {
  MakeDevice();
  // out.bin was never added to the hook: opening it for writing creates it, so its size starts
  // from nothing.
  IZuStdStream* pStream = OpenFile("out.bin", ZU_OpenModeWrite);
  std::vector<ZuUInt8> data = ZuTest::PatternBytes(20000);
  ZuUInt32 size = 0;
  ASSERT_EQ(ZU_Success, pStream->Write(data.data(), 20000, false, 50, 0, size));
  EXPECT_EQ(20000u, size);
  RunIO(1);
  // 20000 = 16384 + 3616, hence two transfers.
  ASSERT_EQ(2u, m_hook.NumPendingTransfers());
  EXPECT_TRUE(m_hook.GetPendingTransfer(0).bWrite);
  m_hook.CompleteAllTransfers();
  EXPECT_EQ(ZU_StmStatusCompleted, pStream->GetStatus());
  EXPECT_EQ(20000, pStream->GetFileDescriptor()->iFileSize);
  ZuStreamInfo info;
  pStream->GetInfo(info);
  EXPECT_EQ(20000u, info.uSize);
  EXPECT_EQ(data, m_hook.WrittenBytes("out.bin"));
  DestroyStream(pStream);
}

TEST_F(StdStreamFakeTest, AnOpenThatFailsFailsTheStream) {
  MakeDevice();
  IZuStdStream* pStream = nullptr;
  // Without waiting, the creation succeeds even for a missing file. The failure shows in the
  // status after the pass, and a later Read returns the open's own result.
  ASSERT_EQ(ZU_Success, OpenStd("missing.bin", pStream));
  RunIO(1);
  EXPECT_EQ(ZU_StmStatusError, pStream->GetStatus());
  std::vector<ZuUInt8> buf(10);
  ZuUInt32 size = 0;
  EXPECT_EQ(ZU_FileNotFound, pStream->Read(buf.data(), 10, false, 50, 0, size));
  ZuStreamInfo info;
  pStream->GetInfo(info);
  EXPECT_FALSE(info.bIsOpen);
  EXPECT_EQ(m_deviceID, info.deviceID);
  DestroyStream(pStream);

  // Synchronous: the failure comes back from the creation, with no stream.
  pStream = reinterpret_cast<IZuStdStream*>(1);
  EXPECT_EQ(ZU_FileNotFound, OpenStd("missing.bin", pStream, ZU_OpenModeRead, true));
  EXPECT_EQ(nullptr, pStream);
  RunIO(1);
}

TEST_F(StdStreamFakeTest, StreamsOnOneDeviceAreServedByPriorityAndDeadline) {
  ZuDeviceSettings settings = ZuTest::DefaultDeviceSettings();
  // With a single transfer allowed at a time, each pass shows exactly one choice of the scheduler.
  settings.uMaxConcurrentIO = 1;
  MakeDevice(settings);
  IZuStdStream* pRelaxed = OpenFile();
  IZuStdStream* pLate = OpenFile();
  std::vector<ZuUInt8> a(100), b(100);
  ZuUInt32 size;
  // Highest priority but 5000 to spare, against lowest priority and deadline 0. Deadline 0 means
  // late, and late wins over any positive deadline, so the stream added second goes first.
  ASSERT_EQ(ZU_Success, pRelaxed->Read(a.data(), 100, false, 100, 5000.f, size));
  ASSERT_EQ(ZU_Success, pLate->Read(b.data(), 100, false, 0, 0.f, size));
  RunIO(1);
  ASSERT_EQ(1u, m_hook.NumPendingTransfers());
  // Both streams read the same file, so they are told apart by descriptor, which each has for
  // itself.
  EXPECT_EQ(pLate->GetFileDescriptor(), m_hook.GetPendingTransfer(0).pFileDesc);
  EXPECT_EQ(0.f, m_hook.GetPendingTransfer(0).heuristics.fDeadline);
  m_hook.CompleteAllTransfers();
  RunIO(1);
  ASSERT_EQ(1u, m_hook.NumPendingTransfers());
  EXPECT_EQ(pRelaxed->GetFileDescriptor(), m_hook.GetPendingTransfer(0).pFileDesc);
  EXPECT_EQ(100, m_hook.GetPendingTransfer(0).heuristics.priority);
  m_hook.CompleteAllTransfers();
  DestroyStream(pRelaxed);
  DestroyStream(pLate);
}

TEST_F(StdStreamFakeTest, AllocationFailuresWhileCreatingADeviceOpeningAndReading) {
  // The device array keeps its slot: make it first. Each run then builds a device of its own, whose
  // recycled records go with it.
  MakeDevice();
  ASSERT_EQ(ZU_Success, ZU::StreamMgr::DestroyDevice(m_deviceID));
  m_deviceID = ZU_INVALID_DEVICE_ID;
  // The lambda returns true only if the whole round trip worked. Before each return it destroys
  // what it created, so one run leaves nothing that could change the next.
  const long failing = ZuTest::SweepAllocationFailures([&]() {
    ZuDeviceID id;
    const ZURESULT rd = ZU::StreamMgr::CreateDevice(ZuTest::DefaultDeviceSettings(), &m_hook, id);
    if (rd != ZU_Success) {
      EXPECT_TRUE(rd == ZU_InsufficientMemory || rd == ZU_Fail) << rd;
      return false;
    }
    IZuStdStream* pStream = nullptr;
    const ZURESULT r = OpenStd("file.bin", pStream);
    if (r != ZU_Success) {
      EXPECT_EQ(ZU_InsufficientMemory, r);
      EXPECT_EQ(nullptr, pStream);
      EXPECT_EQ(ZU_Success, ZU::StreamMgr::DestroyDevice(id));
      return false;
    }
    RunIO(1);
    std::vector<ZuUInt8> buf(40000);
    ZuUInt32 size = 0;
    ZURESULT readResult = pStream->Read(buf.data(), 40000, false, 50, 0, size);
    RunIO(2);
    m_hook.CompleteAllTransfers();
    // A second round, so that a transfer not issued in the first can still be issued and completed
    // before the status is judged.
    RunIO(2);
    m_hook.CompleteAllTransfers();
    const ZuStmStatus status = pStream->GetStatus();
    bool ok = readResult == ZU_Success && status == ZU_StmStatusCompleted && MatchesPattern(buf, 0, 40000);
    if (!ok) {
      // The open's descriptor or a transfer's records could not be had: a failure, not a hang.
      EXPECT_TRUE(status == ZU_StmStatusError || status == ZU_StmStatusCancelled) << status;
      // Checked for the error state only: a failed stream keeps returning its result, while a
      // cancelled one accepts new reads.
      if (status == ZU_StmStatusError) {
        ZuUInt32 n;
        EXPECT_EQ(ZU_InsufficientMemory, pStream->Read(buf.data(), 1, false, 50, 0, n));
      }
    }
    pStream->Destroy();
    RunIO(1);
    EXPECT_EQ(ZU_Success, ZU::StreamMgr::DestroyDevice(id));
    return ok;
  });
  // Guards against a sweep that tests nothing: at least nine runs must have failed before one got
  // through.
  EXPECT_GT(failing, 8);
}

// ---------------------------------------------------------------------------------------------------
// Over the POSIX file hook

typedef ZuTest::PosixDeviceTest<ZuTest::StreamMgrTest> StdStreamPosixTest;

// No RunIO stands between the open and the results: the synchronous open, the waiting reads and
// WaitForPendingOperation each have to run the passes they need on the calling thread.
TEST_F(StdStreamPosixTest, WaitingReadDrivesTheDeviceItselfWithoutAnIOThread) {
  const std::vector<ZuUInt8> bytes = ZuTest::PatternBytes(40000);
  m_dir.WriteFile("bank.bnk", bytes);
  IZuStdStream* pStream = nullptr;
  ASSERT_EQ(ZU_Success, OpenStd("bank.bnk", pStream, ZU_OpenModeRead, true));
  std::vector<ZuUInt8> buf(40000);
  ZuUInt32 size = 0;
  ASSERT_EQ(ZU_Success, pStream->Read(buf.data(), 40000, true, 50, 0, size));
  EXPECT_EQ(40000u, size);
  EXPECT_EQ(bytes, buf);
  EXPECT_EQ(3, m_hook.m_nReads.load());
  ASSERT_EQ(ZU_Success, pStream->Read(buf.data(), 40000, true, 50, 0, size));
  EXPECT_EQ(0u, size);
  EXPECT_EQ(3, m_hook.m_nReads.load());
  // Started without waiting, then waited for.
  ASSERT_EQ(ZU_Success, pStream->SetPosition(100, ZU_MoveBegin));
  ASSERT_EQ(ZU_Success, pStream->Read(buf.data(), 500, false, 50, 0, size));
  EXPECT_EQ(ZU_StmStatusCompleted, pStream->WaitForPendingOperation());
  // 100 + 500: the read started at the position set before it.
  EXPECT_EQ(600u, pStream->GetPosition(nullptr));
  EXPECT_TRUE(std::equal(bytes.begin() + 100, bytes.begin() + 600, buf.begin()));
  pStream->Destroy();
  RunIO(1);
  EXPECT_EQ(1, m_hook.m_nCloses.load());
}

TEST_F(StdStreamPosixTest, WriteThenReadBack) {
  const std::vector<ZuUInt8> data = ZuTest::PatternBytes(50000, 7);
  IZuStdStream* pWriter = nullptr;
  ASSERT_EQ(ZU_Success, OpenStd("capture.wav", pWriter, ZU_OpenModeWrite, true));
  ZuUInt32 size = 0;
  // Several writes: each must succeed, not only the first.
  ASSERT_EQ(ZU_Success, pWriter->Write((void*)data.data(), 30000, true, 50, 0, size));
  EXPECT_EQ(30000u, size);
  ASSERT_EQ(ZU_Success, pWriter->Write((void*)(data.data() + 30000), 20000, true, 50, 0, size));
  EXPECT_EQ(20000u, size);
  // The second write continues at 30000, where the first ended, so the file holds the 50000 bytes
  // in order.
  EXPECT_EQ(50000u, pWriter->GetPosition(nullptr));
  ZuStreamInfo info;
  pWriter->GetInfo(info);
  EXPECT_EQ(50000u, info.uSize);
  pWriter->Destroy();
  // The stream is freed and its file closed in this pass, not in Destroy, so it has to run before
  // the file is read back.
  RunIO(1);
  EXPECT_EQ(data, m_dir.ReadFile("capture.wav"));

  IZuStdStream* pReader = nullptr;
  ASSERT_EQ(ZU_Success, OpenStd("capture.wav", pReader, ZU_OpenModeRead, true));
  // Larger than the file, so the size must come back clamped to 50000.
  std::vector<ZuUInt8> buf(60000);
  ASSERT_EQ(ZU_Success, pReader->Read(buf.data(), 60000, true, 50, 0, size));
  EXPECT_EQ(50000u, size);
  // Cut to the bytes read so that the vectors can be compared whole. Shrinking a vector does not
  // reallocate it, so buf.data() is still the address given to Read, which GetData is expected to
  // return.
  buf.resize(size);
  EXPECT_EQ(data, buf);
  ZuUInt32 dataSize = 0;
  EXPECT_EQ(buf.data(), pReader->GetData(dataSize));
  EXPECT_EQ(50000u, dataSize);
  pReader->Destroy();
  RunIO(1);
}
