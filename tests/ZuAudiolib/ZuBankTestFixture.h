// Set-up shared by the bank reader and bank format tests: a stream manager over a POSIX hook in a
// temporary folder whose block size and failing transfer a test chooses, and the bank read buffer
// size of the default settings.
#pragma once

#include <atomic>

#include "StreamManager/ZuStmTestFixture.h"
#include "ZU/SoundEngine/Common/ZuBankReader.h"
#include "ZU/SoundEngine/Common/ZuInitSettings.h"
#include "support/ZuTestBankWriter.h"
#include "support/ZuTestPosixFileHook.h"

namespace ZuTest {

// Reads through the POSIX hook with a chosen block size; the in_n-th transfer from FailTransferAt
// on completes with ZU_Fail instead.
class BlockPosixHook : public PosixFileHook {
 public:
  void SetBlockSize(ZuUInt32 in_u) { m_uBlockSize = in_u; }
  void FailTransferAt(long in_n) {
    m_nTransfers = 0;
    m_nFailAt = in_n;
    m_bFailed = false;
  }
  bool FailureHappened() const { return m_bFailed; }
  long Transfers() const { return m_nTransfers; }

  ZuUInt32 GetBlockSize(ZuFileDesc& in_desc) override {
    PosixFileHook::GetBlockSize(in_desc);
    return m_uBlockSize;
  }
  void BatchRead(ZuUInt32 in_uNum, BatchIoTransferItem* in_pItems) override {
    for (ZuUInt32 i = 0; i < in_uNum; ++i) {
      if (++m_nTransfers == m_nFailAt) {
        m_bFailed = true;
        in_pItems[i].pTransferInfo->pCallback(in_pItems[i].pTransferInfo, ZU_Fail);
        continue;
      }
      PosixFileHook::BatchRead(1, &in_pItems[i]);
    }
  }

 private:
  ZuUInt32 m_uBlockSize = 1;
  std::atomic<long> m_nTransfers{0};
  long m_nFailAt = 0;
  bool m_bFailed = false;
};

class BankFileTest : public StreamMgrTest {
 protected:
  void SetUp() override {
    StreamMgrTest::SetUp();
    m_uSavedBufferSize = g_settings.uBankReadBufferSize;
    g_settings.uBankReadBufferSize = 32768;
    m_hook.SetBanksPath(m_dir.Prefix().c_str());
    ASSERT_EQ(ZU_Success, m_hook.Init(DefaultDeviceSettings()));
  }
  void TearDown() override {
    EXPECT_EQ(ZU_Success, m_hook.Term());
    g_settings.uBankReadBufferSize = m_uSavedBufferSize;
    StreamMgrTest::TearDown();
  }

  TempDir m_dir;
  BlockPosixHook m_hook;
  ZuUInt32 m_uSavedBufferSize = 0;
};

}  // namespace ZuTest
