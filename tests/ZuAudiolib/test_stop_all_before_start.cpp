// A StopAll that reaches voices before their first buffer: in the frame that reads their posts, in a
// later frame that renders no buffer (voices built but not started), or after they started. Every
// playing ID ends exactly once with the next rendered buffer, and no voice or ID is left behind.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "ZU/SoundEngine/Common/ZuBanks.h"
#include "ZU/SoundEngine/Common/ZuPlayingMgr.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineEvents.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestScriptedOutput.h"
#include "support/ZuTestToneBanks.h"

namespace {

using namespace ZuTest;
namespace SE = ZU::SoundEngine;

const ZuUInt32 kMasterBus = 600;
const ZuUInt32 kEvent = 631;
const ZuGameObjectID kObject = 70;

std::map<ZuPlayingID, int> g_ends;
void OnEnd(ZuCallbackType in_eType, ZuCallbackInfo* in_pInfo) {
  if (in_eType == ZU_EndOfEvent) ++g_ends[static_cast<ZuEventCallbackInfo*>(in_pInfo)->playingID];
}

// One frame on this thread rendering in_uBuffers buffers (0: it only reads the queue and builds voices).
void Frame(ZuUInt32 in_uBuffers) {
  ScriptedOutput::Script({in_uBuffers}, 0);
  SE::RenderAudio(true);
}

enum class StopAt { FrameOfThePosts, FrameWithoutBuffer, AfterTheFirstBuffer };

class StopAllBeforeStart : public ::testing::TestWithParam<StopAt> {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, m_engine.StartHost());
    ASSERT_EQ(ZU_Success, m_engine.Init());
    ScriptedOutput::SetAllSecondary(false);  // the script alone says how many buffers a frame renders
    const std::vector<ZuUInt8> init = ToneInitBank(1, kMasterBus);
    const std::vector<ToneSound> sounds = {{610, 620, 630, kEvent, ConstantPcmFile(1, 48000, 100), false, false}};
    const std::vector<ZuUInt8> bank = ToneSoundBank(2, kMasterBus, sounds, std::string());
    ZuBankID id = 0;
    ASSERT_EQ(ZU_Success, SE::LoadBankMemoryCopy(init.data(), (ZuUInt32)init.size(), id));
    ASSERT_EQ(ZU_Success, SE::LoadBankMemoryCopy(bank.data(), (ZuUInt32)bank.size(), id));
    ASSERT_EQ(ZU_Success, SE::RegisterGameObj(kObject));
    Frame(1);
    g_ends.clear();
  }
  void TearDown() override {
    EXPECT_EQ(ZU_Success, SE::ClearBanks());
    m_engine.Term();
    CZuEffectsMgr::Term();
    EXPECT_TRUE(m_engine.StopHost()) << "engine blocks left behind";
  }
  Engine m_engine;
};

TEST_P(StopAllBeforeStart, EveryPlayingIDEndsOnceWithTheNextBuffer) {
  std::vector<ZuPlayingID> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(SE::PostEvent(kEvent, kObject, ZU_EndOfEvent, OnEnd, nullptr));
  switch (GetParam()) {
    case StopAt::FrameOfThePosts:
      SE::StopAll();
      Frame(0);
      break;
    case StopAt::FrameWithoutBuffer:
      Frame(0);
      ASSERT_EQ(3u, CZuURenderer::GetVoices().Length()) << "the voices are built";
      SE::StopAll();
      Frame(0);
      break;
    case StopAt::AfterTheFirstBuffer:
      Frame(1);
      SE::StopAll();
      break;
  }
  Frame(1);
  for (ZuPlayingID id : ids) {
    EXPECT_EQ(1, g_ends[id]) << "playing ID " << id;
    EXPECT_FALSE(g_pPlayingMgr->IsActive(id)) << "playing ID " << id;
  }
  EXPECT_EQ(0u, CZuURenderer::GetVoices().Length());
  // Nothing more comes later.
  Frame(4);
  for (ZuPlayingID id : ids) EXPECT_EQ(1, g_ends[id]) << "playing ID " << id;
}

INSTANTIATE_TEST_SUITE_P(Moments, StopAllBeforeStart,
                         ::testing::Values(StopAt::FrameOfThePosts, StopAt::FrameWithoutBuffer,
                                           StopAt::AfterTheFirstBuffer),
                         [](const ::testing::TestParamInfo<StopAt>& in_info) {
                           switch (in_info.param) {
                             case StopAt::FrameOfThePosts: return "InTheFrameOfThePosts";
                             case StopAt::FrameWithoutBuffer: return "InALaterFrameWithoutABuffer";
                             default: return "AfterTheFirstBuffer";
                           }
                         });

}  // namespace
