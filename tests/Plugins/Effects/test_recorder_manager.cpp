// The recorder manager's write pipeline against a fake stream that completes, pends, errs and
// cancels: buffer order, the final header at offset 0, termination, and allocation failures.
#include <gtest/gtest.h>
#include <string.h>

#include <list>
#include <vector>

#include "SoundEngine/Plugins/Effects/ZuRecorder/ZuRecorderManager.h"
#include "support/ZuTestMemoryStreams.h"
#include "support/ZuTestPluginHost.h"

namespace {

using FakeStream = ZuTest::MemoryStdStream;

ZuUInt32 U32At(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((ZuUInt32)p[3] << 24); }

ZuChannelConfig Stereo() {
  ZuChannelConfig c;
  c.uNumChannels = 2;
  c.eConfigType = 1;
  c.uChannelMask = 3;
  return c;
}

class RecorderManager : public ::testing::Test {
 protected:
  void SetUp() override {
    m_pMgr = CZuRecorderManager::Instance(&m_alloc);
    ASSERT_NE(nullptr, m_pMgr);
    m_pMgr->AddRef();
  }
  void TearDown() override {
    if (CZuRecorderManager::pInstance) {
      m_pMgr->Release();
      m_pMgr->Execute(true);
    }
    EXPECT_EQ(nullptr, CZuRecorderManager::pInstance);
    EXPECT_EQ(0, m_alloc.m_iLive);
  }
  // The fixture owns the fakes: a recording left unfinished by a test is finished by TearDown's
  // termination, which still calls into its stream.
  FakeStream& NewStream() { return m_streams.emplace_back(); }
  std::vector<uint8_t> Bytes(size_t in_n) {
    std::vector<uint8_t> b(in_n);
    for (size_t i = 0; i < in_n; ++i) b[i] = (uint8_t)(i * 7 + 3);
    return b;
  }
  ZuTest::CountingPluginAlloc m_alloc;
  CZuRecorderManager* m_pMgr = nullptr;
  std::list<FakeStream> m_streams;
};

TEST_F(RecorderManager, ShortRecordingIsOneWriteThenTheHeader) {
  FakeStream& s = NewStream();
  ASSERT_TRUE(m_pMgr->AddStream(&s, Stereo(), 48000, 0));
  const std::vector<uint8_t> data = Bytes(4000);
  ASSERT_TRUE(m_pMgr->Record(&s, data.data(), (ZuUInt32)data.size()));
  m_pMgr->Execute(false);
  EXPECT_TRUE(s.m_writes.empty());  // not full and not released: wait
  m_pMgr->ReleaseStream(&s);
  m_pMgr->Execute(false);
  ASSERT_EQ(1u, s.m_writes.size());
  EXPECT_EQ(68u + 4000u, s.m_writes[0]);
  EXPECT_NEAR(131072000.0 / (48000.0 * 4), s.m_fDeadline, 0.01);
  EXPECT_EQ(0xFFFFFFFFu, U32At(s.m_file.data() + 4));  // sizes of a file cut short stay all-bits
  m_pMgr->Execute(false);  // still pending
  EXPECT_EQ(1u, s.m_writes.size());
  s.m_status = ZU_StmStatusCompleted;
  m_pMgr->Execute(false);
  ASSERT_EQ(2u, s.m_writes.size());
  EXPECT_EQ(68u, s.m_writes[1]);
  ASSERT_EQ(68u + 4000u, s.m_file.size());
  EXPECT_EQ(4000u + 60u, U32At(s.m_file.data() + 4));
  EXPECT_EQ(ZU_MoveBegin, s.m_eLastMoveMethod);
  EXPECT_EQ(50, s.m_iPriority);
  EXPECT_FALSE(s.m_bAnyWait);
  EXPECT_EQ(4000u, U32At(s.m_file.data() + 64));
  EXPECT_EQ(0, memcmp(s.m_file.data() + 68, data.data(), data.size()));
  EXPECT_EQ(0, s.m_iDestroyed);
  s.m_status = ZU_StmStatusCompleted;
  m_pMgr->Execute(false);
  EXPECT_EQ(1, s.m_iDestroyed);
}

TEST_F(RecorderManager, FullBuffersGoOneAtATimeInOrder) {
  FakeStream& s = NewStream();
  ASSERT_TRUE(m_pMgr->AddStream(&s, Stereo(), 48000, 1));  // media header, 52 bytes
  const std::vector<uint8_t> data = Bytes(300000);
  // Pieces of a buffer's size, so that records cross buffer borders.
  for (size_t off = 0; off < data.size(); off += 2048)
    ASSERT_TRUE(m_pMgr->Record(&s, data.data() + off, (ZuUInt32)std::min<size_t>(2048, data.size() - off)));
  m_pMgr->Execute(false);
  ASSERT_EQ(1u, s.m_writes.size());
  EXPECT_EQ(131072u, s.m_writes[0]);
  s.m_status = ZU_StmStatusCompleted;
  m_pMgr->Execute(false);
  ASSERT_EQ(2u, s.m_writes.size());
  s.m_status = ZU_StmStatusCompleted;
  m_pMgr->Execute(false);
  EXPECT_EQ(2u, s.m_writes.size());  // the last part is not full: wait for more or the release
  m_pMgr->ReleaseStream(&s);
  m_pMgr->Execute(false);
  ASSERT_EQ(3u, s.m_writes.size());
  EXPECT_EQ(52u + 300000u - 2 * 131072u, s.m_writes[2]);
  s.m_status = ZU_StmStatusCompleted;
  m_pMgr->Execute(false);
  ASSERT_EQ(4u, s.m_writes.size());
  EXPECT_EQ(52u, s.m_writes[3]);
  EXPECT_EQ(300000u + 44u, U32At(s.m_file.data() + 4));
  EXPECT_EQ(300000u, U32At(s.m_file.data() + 48));
  EXPECT_EQ(0, memcmp(s.m_file.data() + 52, data.data(), data.size()));
  s.m_status = ZU_StmStatusCompleted;
  m_pMgr->Execute(false);
  EXPECT_EQ(1, s.m_iDestroyed);
}

TEST_F(RecorderManager, FailedWritesAndStatusesDestroyWithoutHeader) {
  struct Case {
    ZuStmStatus eStatus;
    ZURESULT eWrite;
  } const cases[] = {{ZU_StmStatusError, ZU_Success},
                     {ZU_StmStatusCancelled, ZU_Success},
                     {ZU_StmStatusIdle, ZU_Success},
                     {ZU_StmStatusPending, ZU_Fail}};
  for (const Case& c : cases) {
    FakeStream& s = NewStream();
    s.m_eWriteResult = c.eWrite;
    ASSERT_TRUE(m_pMgr->AddStream(&s, Stereo(), 48000, 0));
    const std::vector<uint8_t> data = Bytes(100);
    m_pMgr->Record(&s, data.data(), 100);
    m_pMgr->ReleaseStream(&s);
    m_pMgr->Execute(false);
    s.m_status = c.eStatus;
    m_pMgr->Execute(false);
    EXPECT_EQ(1, s.m_iDestroyed) << c.eStatus;
    EXPECT_EQ(1u, s.m_writes.size());
    EXPECT_FALSE(m_pMgr->Record(&s, data.data(), 100));
  }
}

TEST_F(RecorderManager, TerminationFinishesEveryFile) {
  FakeStream& a = NewStream();
  FakeStream& b = NewStream();
  ASSERT_TRUE(m_pMgr->AddStream(&a, Stereo(), 48000, 0));
  ASSERT_TRUE(m_pMgr->AddStream(&b, Stereo(), 44100, 1));
  const std::vector<uint8_t> data = Bytes(200000);
  m_pMgr->Record(&a, data.data(), 200000);
  m_pMgr->Record(&b, data.data(), 1000);
  m_pMgr->Release();
  m_pMgr->Execute(true);
  EXPECT_EQ(nullptr, CZuRecorderManager::pInstance);
  EXPECT_EQ(1, a.m_iDestroyed);
  EXPECT_EQ(1, b.m_iDestroyed);
  EXPECT_EQ(200000u, U32At(a.m_file.data() + 64));
  EXPECT_EQ(1000u, U32At(b.m_file.data() + 48));
  EXPECT_EQ(68u + 200000u, a.m_file.size());
}

TEST_F(RecorderManager, AllocationFailuresLeaveNothingBehind) {
  const std::vector<uint8_t> data = Bytes(140000);
  for (unsigned fail = 1; fail <= 6; ++fail) {
    FakeStream& s = NewStream();
    m_alloc.m_uCalls = 0;
    m_alloc.m_uFailAt = fail;
    const int iLive = m_alloc.m_iLive;
    const bool bAdded = m_pMgr->AddStream(&s, Stereo(), 48000, 0);
    if (!bAdded) {
      EXPECT_EQ(iLive, m_alloc.m_iLive) << fail;
      EXPECT_FALSE(m_pMgr->Record(&s, data.data(), 10));
    } else {
      // A refused record stores none of its bytes; the file stays consistent.
      const bool bRecorded = m_pMgr->Record(&s, data.data(), (ZuUInt32)data.size());
      m_pMgr->ReleaseStream(&s);
      while (s.m_iDestroyed == 0) {
        m_pMgr->Execute(false);
        s.m_status = ZU_StmStatusCompleted;
      }
      const ZuUInt32 uData = U32At(s.m_file.data() + 64);
      EXPECT_EQ(s.m_file.size(), 68u + uData) << fail;
      EXPECT_EQ(bRecorded ? 140000u : 0u, uData) << fail;
    }
    m_alloc.m_uFailAt = 0;
  }
}

// A stream opens after its first record (the stream manager defers the open): the manager writes
// nothing and keeps the recording until the open is done, while rendering or at termination.
TEST_F(RecorderManager, AStreamStillOpeningWaitsForItsOpen) {
  const std::vector<uint8_t> data = Bytes(1000);
  FakeStream& a = NewStream();
  a.m_bOpening = true;
  ASSERT_TRUE(m_pMgr->AddStream(&a, Stereo(), 48000, 0));
  ASSERT_TRUE(m_pMgr->Record(&a, data.data(), 1000));
  m_pMgr->ReleaseStream(&a);
  m_pMgr->Execute(false);
  m_pMgr->Execute(false);
  EXPECT_TRUE(a.m_writes.empty());
  EXPECT_EQ(0, a.m_iDestroyed);
  a.m_bOpening = false;
  m_pMgr->Execute(false);
  ASSERT_EQ(1u, a.m_writes.size());
  EXPECT_EQ(68u + 1000u, a.m_writes[0]);

  FakeStream& b = NewStream();
  b.m_bOpening = true;
  ASSERT_TRUE(m_pMgr->AddStream(&b, Stereo(), 48000, 0));
  ASSERT_TRUE(m_pMgr->Record(&b, data.data(), 1000));
  m_pMgr->Release();
  m_pMgr->Execute(true);  // waits for the open, then writes the data and the header
  EXPECT_EQ(nullptr, CZuRecorderManager::pInstance);
  EXPECT_EQ(1, b.m_iDestroyed);
  ASSERT_EQ(68u + 1000u, b.m_file.size());
  EXPECT_EQ(1000u, U32At(b.m_file.data() + 64));
  EXPECT_EQ(0, memcmp(b.m_file.data() + 68, data.data(), data.size()));
  EXPECT_EQ(1000u, U32At(a.m_file.data() + 64));
}

}  // namespace
