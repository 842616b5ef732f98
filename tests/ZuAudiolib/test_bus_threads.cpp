// Background music toggled from a thread standing for an output sink while the audio thread runs
// frames in which voices start and stop on a ducking bus and play on the music bus: the sink never
// blocks and never walks the buses' voices, the frame applies the last wish under the global lock,
// and the game hears of every real change once, in order.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
#include "ZU/SoundEngine/Common/ZuInitSettings.h"
#include "ZU/SoundEngine/Common/ZuActivityChunk.h"
#include "ZuNodeTestFixture.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestJobWorkers.h"

namespace {

struct Callbacks {
  static inline std::vector<bool> seen;  // written on the audio thread only
  static void Callback(bool in_bMuted, void*) { seen.push_back(in_bMuted); }
};

class BusThreads : public NodeTest {};

// A node routed to a bus that counts the mute notifications reaching it (on the audio thread).
class MuteCounter : public ZuTest::TestNode {
 public:
  static MuteCounter* Create(ZuUniqueID in_id) {
    void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(MuteCounter));
    return p ? ::new (p) MuteCounter(in_id) : nullptr;
  }
  void MuteNotification(ZuReal32 in_fRatio, ZuMutedMapItem&, bool) override {
    ++m_iMutes;
    m_fLast = in_fRatio;
  }
  int m_iMutes = 0;
  float m_fLast = 1.f;

 private:
  explicit MuteCounter(ZuUniqueID in_id) : TestNode(in_id, false) {}
};

// Voices of a node counted and taken back as the renderer does.
void StartVoice(CZuParameterNodeBase* in_pNode) {
  CounterParameters cp;
  in_pNode->IncrementPlayCount(cp, true, false);
}
void StopVoice(CZuParameterNodeBase* in_pNode) {
  CounterParameters cp;
  in_pNode->DecrementPlayCount(cp);
}

}  // namespace

TEST_F(BusThreads, ASinkTogglesBackgroundMusicWhileFramesRun) {
  g_settings.BGMCallback = Callbacks::Callback;
  Callbacks::seen.clear();
  ZuTest::HircBus music;
  music.id = 1;
  music.flags = 0x08;
  ZuTest::HircBus ducker;
  ducker.id = 2;
  ducker.ducks = {{1, -6.f, 0, 0, 4, ZuPropID_Volume}};
  ducker.recoveryMs = 0;
  CZuIndexable* pMusic = nullptr;
  CZuIndexable* pDucker = nullptr;
  ASSERT_EQ(ZU_Success, Load(ZuBank::HIRCType_Bus, ZuTest::WriteBusBody(music), &pMusic));
  ASSERT_EQ(ZU_Success, Load(ZuBank::HIRCType_Bus, ZuTest::WriteBusBody(ducker), &pDucker));
  CZuBus* musicBus = static_cast<CZuBus*>(pMusic);
  CZuBus* duckerBus = static_cast<CZuBus*>(pDucker);
  MuteCounter* onMusic = Keep(MuteCounter::Create(10));
  ZuTest::TestNode* ducking = Keep(ZuTest::TestNode::Create(11));
  ASSERT_TRUE(onMusic && ducking);
  ASSERT_EQ(ZU_Success, musicBus->AddChildInternal(onMusic));
  ASSERT_EQ(ZU_Success, duckerBus->AddChildInternal(ducking));
  StartVoice(onMusic);
  bool bDucking = false;

  std::atomic<bool> bStop(false);
  std::atomic<int> iToggles(0);
  std::thread sink([&] {
    for (int i = 0; !bStop.load(); ++i) {
      if (i & 1)
        CZuBus::UnmuteBackgroundMusic();
      else
        CZuBus::MuteBackgroundMusic();
      (void)CZuBus::IsBackgroundMusicMuted();
      iToggles.fetch_add(1);
    }
  });
  std::thread game([&] {
    // A game thread reading the state the frames use takes the global lock.
    while (!bStop.load()) {
      CZuFunctionCritical lock;
      (void)musicBus->GetDuckedVolume(ZuPropID_Volume);
    }
  });
  // Until the sink has toggled a while and the frames have seen a few changes (callbacks run on
  // this thread).
  for (int frame = 0; (frame < 2000 || iToggles.load() < 100 || Callbacks::seen.size() < 4) && frame < 20000000;
       ++frame) {
    g_globalLock.Acquire();
    g_globalLock.StartJob();
    CZuBus::ApplyBackgroundMusicRequest();
    if (frame & 1)
      StopVoice(ducking);
    else
      StartVoice(ducking);
    bDucking = !(frame & 1);
    g_globalLock.EndJob();
    g_globalLock.Release();
  }
  bStop.store(true);
  sink.join();
  game.join();
  if (bDucking) StopVoice(ducking);

  ASSERT_FALSE(Callbacks::seen.empty());
  for (size_t i = 0; i < Callbacks::seen.size(); ++i)
    EXPECT_EQ(i % 2 == 0, (bool)Callbacks::seen[i]) << "every call is a real change, " << i;
  {
    g_globalLock.Acquire();
    g_globalLock.StartJob();
    CZuBus::ApplyBackgroundMusicRequest();
    CZuBus::UnmuteBackgroundMusic();
    g_globalLock.EndJob();
    g_globalLock.Release();
  }
  EXPECT_FALSE(CZuBus::IsBackgroundMusicMuted());
  EXPECT_EQ((int)Callbacks::seen.size(), onMusic->m_iMutes) << "the music bus's voice heard every change";
  EXPECT_EQ(1.f, onMusic->m_fLast);
  EXPECT_EQ(nullptr, duckerBus->m_pActivityChunk);
  StopVoice(onMusic);
  g_settings.BGMCallback = nullptr;
}

namespace {

struct EngineCallbacks {
  static inline std::mutex mutex;
  static inline std::vector<bool> seen;
  static void Callback(bool in_bMuted, void*) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(in_bMuted);
  }
};

}  // namespace

// The same through the engine's frames on four job workers: the queue pass applies the sink's wish.
TEST(BusEngineThreads, FramesApplyTheSinksBackgroundMusicRequests) {
  ZuTest::Engine engine;
  ASSERT_EQ(ZU_Success, engine.StartHost());
  ZuInitSettings settings;
  ZuPlatformInitSettings platform;
  ZuTest::Engine::Settings(settings, platform, ZuTest::JobWorkers::kThreads, false);
  settings.BGMCallback = EngineCallbacks::Callback;
  EngineCallbacks::seen.clear();
  ASSERT_EQ(ZU_Success, engine.Init(&settings, &platform));
  ZuTest::HircBus music;
  music.id = 1;
  music.flags = 0x08;
  ZuTest::HircBus ducker;
  ducker.id = 2;
  ducker.ducks = {{1, -6.f, 0, 0, 4, ZuPropID_Volume}};
  CZuIndexable* pMusic = nullptr;
  CZuIndexable* pDucker = nullptr;
  ASSERT_EQ(ZU_Success, ZuTest::LoadHircItem(*g_pIndex, ZuBank::HIRCType_Bus, ZuTest::WriteBusBody(music), &pMusic));
  ASSERT_EQ(ZU_Success, ZuTest::LoadHircItem(*g_pIndex, ZuBank::HIRCType_Bus, ZuTest::WriteBusBody(ducker), &pDucker));
  CZuBus* duckerBus = static_cast<CZuBus*>(pDucker);
  MuteCounter* onMusic = MuteCounter::Create(10);
  ZuTest::TestNode* ducking = ZuTest::TestNode::Create(11);
  ASSERT_TRUE(onMusic && ducking);
  {
    CZuFunctionCritical lock;
    ASSERT_EQ(ZU_Success, static_cast<CZuBus*>(pMusic)->AddChildInternal(onMusic));
    ASSERT_EQ(ZU_Success, duckerBus->AddChildInternal(ducking));
    StartVoice(onMusic);
  }

  std::atomic<bool> bStop(false);
  std::thread sink([&] {
    for (int i = 0; !bStop.load(); ++i) {
      if (i & 1)
        CZuBus::UnmuteBackgroundMusic();
      else
        CZuBus::MuteBackgroundMusic();
      std::this_thread::yield();
    }
  });
  for (int frame = 0; frame < 300; ++frame) {
    engine.Step();
    CZuFunctionCritical lock;
    if (frame & 1)
      StopVoice(ducking);
    else
      StartVoice(ducking);
  }
  bStop.store(true);
  sink.join();
  CZuBus::UnmuteBackgroundMusic();
  engine.Step();
  EXPECT_FALSE(CZuBus::IsBackgroundMusicMuted()) << "the last wish is applied by the next frame";
  {
    std::lock_guard<std::mutex> lock(EngineCallbacks::mutex);
    for (size_t i = 0; i < EngineCallbacks::seen.size(); ++i)
      EXPECT_EQ(i % 2 == 0, (bool)EngineCallbacks::seen[i]) << "every call is a real change, " << i;
  }
  {
    CZuFunctionCritical lock;
    EXPECT_EQ(1.f, onMusic->m_fLast);
    StopVoice(onMusic);
    onMusic->RemoveOutputBus();
    ducking->RemoveOutputBus();
    onMusic->Release();
    ducking->Release();
    pDucker->Release();
    pMusic->Release();
  }
  engine.Term();
  EXPECT_TRUE(engine.StopHost());
}
