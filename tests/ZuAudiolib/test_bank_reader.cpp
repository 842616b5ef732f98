// The bank reader: in place and copied pieces over memory and over a file read in two halves,
// skips that seek, block sizes of 1, 512 and 4096, read failures of each transfer and allocation
// failures.
#include <math.h>

#include <vector>

#include "ZuAudiolib/ZuBankTestFixture.h"

using ZuTest::MemHooks;

namespace {

// The size the tests take for one half of the reader's buffer; the offsets and skips below are
// chosen around it.
const ZuUInt32 kHalf = 32768;

// The position runs 10, 510, 610 and 1000, which is the end: two pieces in place, a skip and a
// copy use up the bank exactly, so the next byte asked for is missing.
TEST(BankReaderMemory, PiecesInPlaceAndNothingPastTheEnd) {
  ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
  const std::vector<ZuUInt8> bank = ZuTest::PatternBytes(1000);
  CZuBankReader reader;
  ASSERT_EQ(ZU_Success, reader.Init());
  EXPECT_EQ(ZU_PartialSuccess, reader.Init());
  ASSERT_EQ(ZU_Success, reader.SetFile(bank.data(), (ZuUInt32)bank.size()));
  EXPECT_TRUE(reader.IsReadingFromMemory());
  const long allocs = MemHooks::AllocationCount();
  // The piece is the bank's own memory, so it stays valid only as long as the bank does.
  EXPECT_EQ(bank.data(), reader.GetData(10));
  EXPECT_EQ(990u, reader.BytesLeft());
  ZuUInt32 n = 0;
  EXPECT_EQ(ZU_Success, reader.Skip(500, n));
  EXPECT_EQ(500u, n);
  ZuUInt8 buf[100];
  EXPECT_EQ(ZU_Success, reader.FillData(buf, 100, n));
  EXPECT_EQ(100u, n);
  EXPECT_EQ(0, memcmp(buf, bank.data() + 510, 100));
  EXPECT_EQ(bank.data() + 610, reader.GetData(390));
  EXPECT_EQ(nullptr, reader.GetData(1));
  EXPECT_EQ(ZU_BankReadError, reader.GetDataFailure());
  EXPECT_EQ(ZU_BankReadError, reader.FillDataEx(buf, 1));
  // A skip at the end succeeds with a count of 0, unlike a read. Callers have to look at the
  // count.
  EXPECT_EQ(ZU_Success, reader.Skip(5, n));
  EXPECT_EQ(0u, n);
  EXPECT_EQ(allocs, MemHooks::AllocationCount()) << "a bank in memory is read without copies";
  reader.Term();
  MemHooks::TermMemoryMgr();
}

TEST(BankReaderSettings, ThroughputAndPriorityChecks) {
  CZuBankReader reader;
  reader.Init();
  EXPECT_EQ(ZU_InvalidParameter, reader.SetBankLoadIOSettings(-1.0f, 50));
  EXPECT_EQ(ZU_InvalidParameter, reader.SetBankLoadIOSettings(NAN, 50));
  EXPECT_EQ(ZU_InvalidParameter, reader.SetBankLoadIOSettings(10.0f, 101));
  // Whether ZuPriority is signed or not, this value falls outside 0 to 100.
  EXPECT_EQ(ZU_InvalidParameter, reader.SetBankLoadIOSettings(10.0f, (ZuPriority)-1));
  EXPECT_EQ(ZU_Success, reader.SetBankLoadIOSettings(0.0f, 100));
  EXPECT_EQ(0.0f, reader.GetThroughput());
  EXPECT_EQ(100, reader.GetPriority());
  reader.Term();
}

// Runs each test over one file with the device's block size as the parameter. The file has 4 *
// 32768 + 777 = 131849 bytes, no multiple of 512 or 4096, so for those sizes it ends inside a
// block.
class BankReaderFile : public ZuTest::BankFileTest, public ::testing::WithParamInterface<ZuUInt32> {
 protected:
  void SetUp() override {
    ZuTest::BankFileTest::SetUp();
    m_hook.SetBlockSize(GetParam());
    m_bytes = ZuTest::PatternBytes(4 * kHalf + 777, 5);
    m_dir.WriteFile("file.bin", m_bytes);
  }
  bool Matches(const ZuUInt8* in_p, size_t in_uFrom, size_t in_uSize) const {
    // A null piece counts as a mismatch, so a failed read fails the expectation instead of
    // crashing the comparison.
    return in_p && memcmp(in_p, m_bytes.data() + in_uFrom, in_uSize) == 0;
  }
  std::vector<ZuUInt8> m_bytes;
};

// pos follows the position the reader should have reached, and each piece is compared with the
// file's bytes from there: a piece from the wrong place fails even if its size is right.
TEST_P(BankReaderFile, PiecesInsideAndAcrossHalves) {
  CZuBankReader reader;
  ASSERT_EQ(ZU_Success, reader.Init());
  ASSERT_EQ(ZU_Success, reader.SetFile("file.bin", 0));
  // In effect this only asks that the buffer be no smaller than one block.
  EXPECT_EQ(kHalf, reader.GetStreamBufferSize() >= GetParam() ? kHalf : 0u);
  EXPECT_EQ(m_bytes.size(), reader.BytesLeft());

  size_t pos = 0;
  // The first piece fills a half; the next ones inside it are handed out in place.
  const ZuUInt8* p = reader.GetData(10);
  ASSERT_TRUE(Matches(p, pos, 10));
  pos += 10;
  const long allocs = MemHooks::AllocationCount();
  p = reader.GetData(10);
  EXPECT_TRUE(Matches(p, pos, 10));
  pos += 10;
  EXPECT_EQ(allocs, MemHooks::AllocationCount()) << "a piece inside a half is not copied";

  // Up to 5 bytes before the end of what the first half holds, then a piece across it.
  ZuUInt32 n = 0;
  // All three block sizes divide 32768, so this is 32768 - 20 - 5 = 32743 and the position becomes
  // 32763. The next 10 bytes then lie 5 on each side of the edge.
  const ZuUInt32 toEdge = (ZuUInt32)(kHalf - (kHalf % GetParam()) - pos - 5);
  ASSERT_EQ(ZU_Success, reader.Skip(toEdge, n));
  ASSERT_EQ(toEdge, n);
  pos += toEdge;
  p = reader.GetData(10);
  EXPECT_TRUE(Matches(p, pos, 10));
  EXPECT_GT(MemHooks::AllocationCount(), allocs) << "a piece across halves is copied";
  pos += 10;
  // Gives back the piece that was copied together; p must not be used after this.
  reader.ReleaseData();
  EXPECT_EQ(m_bytes.size() - pos, reader.BytesLeft());

  // A large piece goes straight into the destination.
  std::vector<ZuUInt8> big(kHalf + 1234);
  ASSERT_EQ(ZU_Success, reader.FillData(big.data(), (ZuUInt32)big.size(), n));
  ASSERT_EQ(big.size(), n);
  EXPECT_TRUE(Matches(big.data(), pos, big.size()));
  pos += big.size();

  // A skip past both halves seeks; what follows is read from the new place.
  const ZuUInt32 skip = kHalf + 101;
  ASSERT_EQ(ZU_Success, reader.Skip(skip, n));
  ASSERT_EQ(skip, n);
  pos += skip;
  EXPECT_EQ(m_bytes.size() - pos, reader.BytesLeft());
  // The position is now 32773 + 34002 + 32869 = 99644, which leaves 32205 bytes; the read asks for
  // 50 more than that.
  const size_t rest = m_bytes.size() - pos;
  std::vector<ZuUInt8> tail(rest + 50);
  ASSERT_EQ(ZU_Success, reader.FillData(tail.data(), (ZuUInt32)tail.size(), n));
  EXPECT_EQ(rest, n) << "a short file is not an error; the count tells";
  EXPECT_TRUE(Matches(tail.data(), pos, rest));
  EXPECT_EQ(0u, reader.BytesLeft());
  EXPECT_EQ(nullptr, reader.GetData(1));
  EXPECT_EQ(ZU_Success, reader.Skip(100, n));
  EXPECT_EQ(0u, n) << "no skip past the end of the file";
  reader.CloseFile();
  reader.Term();
}

TEST_P(BankReaderFile, SkipBeyondBothHalvesReadsLessThanTheFile) {
  CZuBankReader reader;
  reader.Init();
  ASSERT_EQ(ZU_Success, reader.SetFile("file.bin", 0));
  ASSERT_NE(nullptr, reader.GetData(4));
  // Counted after the first piece, so the opening read is left out. The bound below comes to 2 + 1
  // + 3 = 6 transfers.
  const long transfers = m_hook.Transfers();
  ZuUInt32 n = 0;
  ASSERT_EQ(ZU_Success, reader.Skip(2 * kHalf + 500, n));
  EXPECT_EQ(2 * kHalf + 500, n);
  const ZuUInt8* p = reader.GetData(8);
  EXPECT_TRUE(Matches(p, 2 * kHalf + 504, 8));
  // At most the two read-aheads in flight and the read after the seek.
  EXPECT_LE(m_hook.Transfers() - transfers, 2 + (long)(3 * kHalf / 65536 + 3));
  reader.Term();
}

// Offset 1001 lies inside a block for sizes 512 and 4096, so the reader has to start earlier and
// drop the bytes in front. The 70000 given to FillData counts from the start of the file, not from
// that offset.
TEST_P(BankReaderFile, FileOffsetAndRepositioning) {
  CZuBankReader reader;
  reader.Init();
  ASSERT_EQ(ZU_Success, reader.SetFile("file.bin", 1001));
  EXPECT_EQ(m_bytes.size() - 1001, reader.BytesLeft());
  EXPECT_TRUE(Matches(reader.GetData(16), 1001, 16));
  ZuUInt8 buf[64];
  ZuUInt32 n = 0;
  ASSERT_EQ(ZU_Success, reader.FillData(buf, sizeof(buf), n, 70000));
  EXPECT_EQ(sizeof(buf), n);
  EXPECT_TRUE(Matches(buf, 70000, sizeof(buf)));
  reader.Term();
}

// Fails the first transfer, then the second and so on, until a run ends without reaching the
// chosen one. Round 0 injects nothing and only warms up the device, which is why it is left out of
// the leak check.
TEST_P(BankReaderFile, EachFailingTransferIsABankReadErrorWithoutLeak) {
  long runs = 0;
  for (long nth = 0; nth < 200; ++nth) {
    const long live = MemHooks::LiveCount();
    m_hook.FailTransferAt(nth);
    CZuBankReader reader;
    reader.Init();
    bool ok = reader.SetFile("file.bin", 0) == ZU_Success;
    std::vector<ZuUInt8> big(kHalf + 99);
    ZuUInt32 n = 0;
    ok = ok && reader.GetData(100) != nullptr;
    // The count is compared too, because a skip that stops short still returns success.
    ok = ok && reader.Skip(kHalf, n) == ZU_Success && n == kHalf;
    ok = ok && reader.GetData(kHalf / 2 + 3) != nullptr;
    ok = ok && reader.FillDataEx(big.data(), (ZuUInt32)big.size()) == ZU_Success;
    ok = ok && reader.GetData(200) != nullptr;
    reader.Term();
    if (nth) {
      EXPECT_EQ(live, MemHooks::LiveCount()) << "transfer " << nth;
    }
    if (!m_hook.FailureHappened()) {
      EXPECT_TRUE(ok);
      if (nth) break;
      continue;  // the first run, without failure, lets the device keep its spare records
    }
    EXPECT_FALSE(ok) << "transfer " << nth << " failed, yet every read succeeded";
    ++runs;
  }
  m_hook.FailTransferAt(0);
  EXPECT_GT(runs, 2);
}

TEST_P(BankReaderFile, AllocationFailures) {
  // Each run on a device of its own, since a device keeps spare records between streams.
  ASSERT_EQ(ZU_Success, m_hook.Term());
  const long runs = SweepWithFreshDevice(&m_hook, [&](ZuDeviceID) {
    CZuBankReader reader;
    reader.Init();
    bool ok = reader.SetFile("file.bin", 0) == ZU_Success;
    ZuUInt32 n = 0;
    // Leaves the position 3 bytes before the edge of the first half, so the piece of 10 has to be
    // joined from both halves. That brings the copy's allocation into the sweep.
    ok = ok && reader.Skip(kHalf - 3, n) == ZU_Success;
    const ZuUInt8* p = ok ? reader.GetData(10) : nullptr;
    ok = ok && Matches(p, kHalf - 3, 10);
    reader.Term();
    return ok;
  });
  EXPECT_GT(runs, 0);
  ASSERT_EQ(ZU_Success, m_hook.Init(ZuTest::DefaultDeviceSettings()));
}

// Size 1 puts no alignment on the reads, while 512 and 4096 make the reader cope with positions
// inside a block.
INSTANTIATE_TEST_SUITE_P(BlockSizes, BankReaderFile, ::testing::Values(1u, 512u, 4096u));

class BankReaderOpen : public ZuTest::BankFileTest {};

TEST_F(BankReaderOpen, NamesAndMissingFiles) {
  CZuBankReader reader;
  reader.Init();
  const std::string longName(259, 'a');
  EXPECT_EQ(ZU_InvalidParameter, reader.SetFile(longName.c_str(), 0));
  EXPECT_NE(ZU_Success, reader.SetFile("missing.bnk", 0));
  m_dir.WriteFile("12.bnk", ZuTest::PatternBytes(100));
  // With no name the file is found by its ID, so 12 opens 12.bnk.
  ASSERT_EQ(ZU_Success, reader.SetFile(nullptr, 12, 0, ZU_CODECID_BANK, nullptr, false));
  EXPECT_EQ(100u, reader.BytesLeft());
  // No urgency still reads: the deadline stays finite.
  ASSERT_EQ(ZU_Success, reader.SetBankLoadIOSettings(0.0f, 0));
  ZuUInt8 buf[100];
  EXPECT_EQ(ZU_Success, reader.FillDataEx(buf, sizeof(buf)));
  EXPECT_EQ(0, memcmp(buf, ZuTest::PatternBytes(100).data(), sizeof(buf)));
  reader.Term();
}

}  // namespace
