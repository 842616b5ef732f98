// Bus effects on four job workers read the game's custom data through their contexts while the game
// thread sends a new block every frame: the queued copy reaches the store between the frames' render
// jobs, so no read sees a block being replaced or freed (the ThreadSanitizer build checks it), and
// each effect sees one whole block.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFxBase.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuBusFX.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuCustomPluginDataStore.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuGlobalPluginContext.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "ZuAudiolib/ZuAudioMgrTestFixture.h"
#include "support/ZuTestEffectPlugin.h"
#include "support/ZuTestFxSettings.h"
#include "support/ZuTestJobWorkers.h"

namespace {

// Four instances of one bus each run an effect that scans its custom data block, while a second
// thread posts a fresh block whenever the frame counter moves on. The main loop renders, opens the
// render-job window, runs one job per instance, closes the window and then raises the counter, so
// a send may overlap the next render or its jobs. Workers report through two global counters,
// which are checked once the sender has been joined.
constexpr ZuUInt32 kPluginID = 9;
constexpr ZuUInt32 kBlock = 64;

// Atomic because several workers add at once. The first counts scans that found data, the second
// mismatched bytes, not blocks.
std::atomic<int> g_nReads{0};
std::atomic<int> g_nTorn{0};

// Reads the whole block it is given each time it runs; every byte of a block holds one value.
class DataReader : public ZuTest::EffectPluginBase<IZuInPlaceEffectPlugin> {
 public:
  ZURESULT Init(IZuPluginMemAlloc*, ZU::IZuEffectPluginContext* in_pContext, IZuPluginParam*, ZuAudioFormat&) override {
    m_pContext = in_pContext;
    return ZU_Success;
  }
  void Execute(ZuAudioBuffer*) override {
    // Starts null, so a run for which no block is found returns early and is not counted as a
    // read.
    void* p = nullptr;
    ZuUInt32 uSize = 0;
    m_pContext->GetPluginCustomGameData(p, uSize);
    if (!p) return;
    const unsigned char* b = static_cast<const unsigned char*>(p);
    // The scan goes through the pointer itself, without a local copy. A block of 64 bytes whose
    // second half held another value would add 32.
    for (ZuUInt32 i = 1; i < uSize; ++i)
      if (b[i] != b[0]) ++g_nTorn;
    ++g_nReads;
  }
  ZURESULT TimeSkip(ZuUInt32) override { return ZU_DataReady; }

 private:
  ZU::IZuEffectPluginContext* m_pContext = nullptr;
};

class BusCustomDataThreads : public ZuTest::AudioMgrTest {
 protected:
  void SetUp() override {
    // A count of 0 or 1 falls back on kThreads, since the test asserts more than one audio worker.
    const ZuUInt32 uEnv = ZuTest::JobWorkers::CountFromEnvironment();
    StartEngine(uEnv > 1 ? uEnv : ZuTest::JobWorkers::kThreads, false);
  }
};

TEST_F(BusCustomDataThreads, EffectsReadWhileTheGameSendsEachFrame) {
  ASSERT_GT(ZU::JobMgr::GetMaximumWorkers(ZuJobType_AudioProcessing), 1u);
  CZuAudioLibIndex index;
  ASSERT_TRUE(index.Init());
  g_pIndex = &index;
  ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(nullptr));
  ASSERT_EQ(ZU_Success, CZuEffectsMgr::RegisterPlugin(ZuPluginTypeEffect, 0, kPluginID,
                                                      ZuTest::CreateEffectPlugin<DataReader>, nullptr));
  CZuFxBase* pFx = ZuTest::MakeEffect(909, true, CZuEffectsMgr::GetMergedID(ZuPluginTypeEffect, 0, kPluginID));
  ASSERT_NE(nullptr, pFx);
  CZuBus* pBus = CZuBus::Create(31);
  ASSERT_NE(nullptr, pBus);
  ASSERT_EQ(ZU_Success, pBus->m_effectSlots.SetFX(0, 909, true, SharedSetOverride_SDK));
  ZU::SoundEngine::s_bInitialized.store(true);

  const ZuChannelConfig stereo = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO);
  const int kBuses = 4, kFrameCount = 200;
  {
    // The instances live in this inner scope, so they are gone before the bus, the effect and the
    // registry are torn down.
    std::vector<CZuBusFX> buses(kBuses);
    for (int b = 0; b < kBuses; ++b) {
      buses[b].m_BusContext = ZU::CZuBusCtx(pBus, (ZuGameObjectID)(b + 1));
      buses[b].m_cfg = stereo;
      ASSERT_EQ(ZU_Success, buses[b].SetupProcessors());
      CZuBusFX::Object* o = buses[b].CreateInputObject((ZuAudioObjectID)(b + 1), stereo);
      ASSERT_NE(nullptr, o);
      ASSERT_EQ(ZU_Success, o->AllocateTempAudioBuffer());
      buses[b].SetAllInsertFx();
    }

    std::atomic<int> frame{0};
    std::atomic<bool> stop{false};
    std::thread game([&] {
      unsigned char block[kBlock];
      // No frame has the number -1, so frame 0 gets a block too.
      int sent = -1;
      while (!stop.load()) {
        const int f = frame.load();
        // One send per counter value at most; values passed while this thread slept are skipped.
        if (f == sent) {
          std::this_thread::yield();
          continue;
        }
        sent = f;
        memset(block, f & 0xFF, sizeof block);
        // Half the frames for every object of the bus, half for one object only.
        const ZuGameObjectID obj = (f & 1) ? ZU_INVALID_GAME_OBJECT : (ZuGameObjectID)(f % kBuses + 1);
        // The size varies from 64 down to 58 bytes: frame 6 sends 64 - 6 = 58.
        EXPECT_EQ(ZU_Success, ZU::SoundEngine::SendPluginCustomGameData(31, obj, ZuPluginTypeEffect, 0, kPluginID,
                                                                        block, kBlock - (f % 7)));
      }
    });

    for (int f = 0; f < kFrameCount; ++f) {
      Mgr().RenderAudio(true, false);  // the queued copies reach the store here
      // Raised only after RenderAudio has returned, and lowered once every job of the frame is
      // done.
      ZuCustomPluginDataStore::SetRenderJobsRunning(true);
      std::vector<ZU::JobMgr::Job> jobs;
      for (int b = 0; b < kBuses; ++b)
        jobs.push_back(ZuTest::SpawnJob([&, b] {
          // Nothing mixes into these inputs here, so each frame marks them full and ready by hand.
          for (CZuBusFX::Object* o : buses[b].m_arInObjects) {
            o->buffer.uValidFrames = o->buffer.uMaxFrames;
            o->buffer.eState = ZU_DataReady;
          }
          buses[b].ExecuteFx();
        }));
      for (ZU::JobMgr::Job& j : jobs) ZU::JobMgr::WorkUntilDone(std::move(j));
      ZuCustomPluginDataStore::SetRenderJobsRunning(false);
      frame.fetch_add(1);
    }
    stop.store(true);
    game.join();
    // The sender may have posted a block after the loop's last render; this one follows the join.
    Mgr().RenderAudio(true, false);
  }
  // Without any reads, a torn count of zero would prove nothing.
  EXPECT_GT(g_nReads.load(), 0) << "the effects found data";
  EXPECT_EQ(0, g_nTorn.load());

  ZU::SoundEngine::s_bInitialized.store(false);
  ZuCustomPluginDataStore::TermPluginCustomGameData();
  pBus->m_effectSlots.Term();
  pBus->Release();
  pFx->Release();
  CZuEffectsMgr::Term();
  g_pIndex = nullptr;
  index.Term();
}

}  // namespace
