// Start-up of the software pipeline: it refuses to start without a stream manager, returns the first
// failure with nothing left behind, and a started pipeline has its platform context, output and
// bus-job matrix.
#include <gtest/gtest.h>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuPipelineBufferBase.h"

#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPan.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuAdjacencyMatrix.h"
#include "ZU/SoundEngine/Common/IZuStreamMgr.h"
#include "ZU/SoundEngine/Common/ZuInitSettings.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestPipelineHost.h"

namespace {

using ZuTest::MemHooks;

class LEngineInit : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, m_host.Start(512));
    g_PDSettings = ZuPlatformInitSettings();
    g_PDSettings.uNumRefillsInVoice = 4;
    g_PDSettings.threadOutputMgr = {0, 131072, 0, 0};
    CZuOutputMgr::ResetStandIn();
    m_saved = ZU::IZuStreamMgr::m_pStreamMgr;
    // Only its presence is asked for.
    ZU::IZuStreamMgr::m_pStreamMgr = reinterpret_cast<ZU::IZuStreamMgr*>(&m_fakeStreamMgr);
  }
  void TearDown() override {
    ZU::IZuStreamMgr::m_pStreamMgr = m_saved;
    EXPECT_TRUE(m_host.Stop()) << "blocks left behind";
  }
  static void Down() {
    CZuLEngine::SoftwareTerm();
    CZuOutputMgr::Term();
  }
  // A device's mix buffer goes back to the buffer cache, which keeps it.
  static void DropCachedBuffers() {
    ZuPipelineBufferBase::TermFreeListBuckets();
    ZuPipelineBufferBase::InitFreeListBuckets();
  }

  ZuTest::PipelineHost m_host;
  ZU::IZuStreamMgr* m_saved = nullptr;
  long m_fakeStreamMgr = 0;
};

TEST_F(LEngineInit, NoStreamManagerNoPipeline) {
  ZU::IZuStreamMgr::m_pStreamMgr = nullptr;
  EXPECT_EQ(ZU_Fail, CZuLEngine::SoftwareInit());
  EXPECT_EQ(nullptr, CZuOutputMgr::GetPrimaryDevice());
}

TEST_F(LEngineInit, EveryAllocationFailureIsReturnedWithNothingLeft) {
  const long failing = ZuTest::SweepAllocationFailures([]() {
    const ZURESULT e = CZuLEngine::SoftwareInit();
    if (e != ZU_Success) {
      EXPECT_TRUE(MemHooks::FailureHappened());
      EXPECT_TRUE(e == ZU_InsufficientMemory || e == ZU_Fail) << e;
      EXPECT_EQ(nullptr, CZuOutputMgr::GetPrimaryDevice());
      EXPECT_EQ(nullptr, CZuLEngine::m_pPlatformContext);
      DropCachedBuffers();
      return false;
    }
    EXPECT_NE(nullptr, CZuOutputMgr::GetPrimaryDevice());
    EXPECT_EQ(64u, CZuLEngine::m_vplAdjacencyMatrix.Rows());
    EXPECT_NE(nullptr, CZuLEngine::m_pPlatformContext);
    Down();
    EXPECT_EQ(nullptr, CZuLEngine::m_pPlatformContext);
    DropCachedBuffers();
    return true;
  });
  EXPECT_GT(failing, 2);
}

}  // namespace
