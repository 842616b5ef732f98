// StopAll from one game thread right after, or while, others post events, with four job workers and
// the frame on the audio thread or on a game thread: every playing ID gets its end-of-event callback
// exactly once, those posted before the StopAll as soon as it has stopped them. Also for events whose
// second play waits as a pending action, with the StopAll issued from a thread that does not post.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuBanks.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineEvents.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"
#include "support/ZuTestBankWriter.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestJobWorkers.h"
#include "support/ZuTestToneBanks.h"

namespace {

using namespace ZuTest;
namespace SE = ZU::SoundEngine;

const ZuUInt32 kMasterBus = 600;
const ZuUInt32 kEvent = 631;
const int kPosters = 4;
const int kPostsEach = 40;
const ZuUInt32 kDelayedEvent = 632;

std::vector<ZuUInt8> AfterID(const std::vector<ZuUInt8>& in_body) { return {in_body.begin() + 4, in_body.end()}; }

// A one-shot of one second played twice by one event: at once, and 40 ms later (a few buffers, so
// the second play waits as a pending action holding a count on the playing ID).
std::vector<ZuUInt8> DelayedPlaysBank() {
  HircNodeBase node;
  node.overrideBus = kMasterBus;
  ByteWriter sound;
  const std::vector<ZuUInt8> file = ConstantPcmFile(1, 48000, 100);
  sound.Raw(BankWriter::SourceRecord(0x00010001, ZuBank::SourceType_Data, 621, (ZuUInt32)file.size(), 0));
  WriteNodeBase(sound, node);
  std::vector<HircItemSpec> items = {{ZuBank::HIRCType_Sound, 611, sound.Bytes()}};
  for (ZuUInt32 id : {710u, 711u}) {
    HircAction play;
    play.id = id;
    play.type = ZuActionType_Play;
    play.target = 611;
    if (id == 711) play.props = {{ZuPropID_DelayTime, 40}};
    play.params = {4, 0, 0, 0, 0, 0, 0, 0, 0};
    items.push_back({ZuBank::HIRCType_Action, id, AfterID(WriteActionBody(play))});
  }
  items.push_back({ZuBank::HIRCType_Event, kDelayedEvent, AfterID(WriteEventBody(kDelayedEvent, {710, 711}))});
  BankHeaderSpec h;
  h.uBankID = 3;
  BankWriter w;
  w.Header(h).Media({{621, file, 0}}).Hierarchy(items);
  return w.Bytes();
}

std::mutex g_endsLock;
std::map<ZuPlayingID, int> g_ends;
void OnEnd(ZuCallbackType in_eType, ZuCallbackInfo* in_pInfo) {
  if (in_eType != ZU_EndOfEvent) return;
  std::lock_guard<std::mutex> lock(g_endsLock);
  ++g_ends[static_cast<ZuEventCallbackInfo*>(in_pInfo)->playingID];
}

class StopAllRace : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, m_engine.StartHost());
    const bool bAudioThread = GetParam();
    ASSERT_EQ(ZU_Success, m_engine.Init(JobWorkers::kThreads, bAudioThread));
    // The game's frame: without an audio thread it renders here; with one, what was posted goes to
    // it now and then, and as no sink drives that thread here, it is woken every half millisecond.
    m_renderer = std::thread([this, bAudioThread] {
      for (unsigned n = 0; !m_bStopRenderer.load(); ++n) {
        if (!bAudioThread) {
          SE::RenderAudio(true);
          usleep(500);
          continue;
        }
        if (n % 32 == 0) SE::RenderAudio(false);
        g_pAudioMgr->m_audioThread.WakeupEventsConsumer();
        usleep(500);
      }
    });
    const std::vector<ZuUInt8> init = ToneInitBank(1, kMasterBus);
    // A one-shot of one second: it ends on its own long after a StopAll.
    const std::vector<ToneSound> sounds = {{610, 620, 630, kEvent, ConstantPcmFile(1, 48000, 100), false, false}};
    const std::vector<ZuUInt8> bank = ToneSoundBank(2, kMasterBus, sounds, std::string());
    ZuBankID id = 0;
    ASSERT_EQ(ZU_Success, SE::LoadBankMemoryCopy(init.data(), (ZuUInt32)init.size(), id));
    ASSERT_EQ(ZU_Success, SE::LoadBankMemoryCopy(bank.data(), (ZuUInt32)bank.size(), id));
    for (int i = 0; i < 5000 && CZuOutputMgr::m_mainDeviceState != CZuOutputMgr::Initialized; ++i) usleep(1000);
    ASSERT_EQ(CZuOutputMgr::Initialized, CZuOutputMgr::m_mainDeviceState) << "the Init bank's device";
    for (int t = 0; t < kPosters; ++t) ASSERT_EQ(ZU_Success, SE::RegisterGameObj(70 + t));
    std::lock_guard<std::mutex> lock(g_endsLock);
    g_ends.clear();
  }
  void TearDown() override {
    SE::StopAll();
    usleep(100000);
    EXPECT_EQ(ZU_Success, SE::ClearBanks());
    m_bStopRenderer = true;
    if (m_renderer.joinable()) m_renderer.join();
    m_engine.Term();
    CZuEffectsMgr::Term();
    EXPECT_TRUE(m_engine.StopHost()) << "engine blocks left behind";
  }

  // kPosters threads post kPostsEach events each; in_fnDuring runs on this thread meanwhile.
  template <class Fn>
  std::vector<ZuPlayingID> Post(Fn in_fnDuring) {
    std::mutex idsLock;
    std::vector<ZuPlayingID> ids;
    std::vector<std::thread> posters;
    for (int t = 0; t < kPosters; ++t) {
      posters.emplace_back([&, t] {
        for (int i = 0; i < kPostsEach; ++i) {
          const ZuPlayingID id = SE::PostEvent(kEvent, 70 + t, ZU_EndOfEvent, OnEnd, nullptr);
          EXPECT_NE(0u, id);
          std::lock_guard<std::mutex> lock(idsLock);
          ids.push_back(id);
        }
      });
    }
    in_fnDuring();
    for (std::thread& p : posters) p.join();
    return ids;
  }

  // kPosters threads post in_event until the StopAll, issued in_uUs later on this thread or on a
  // thread of its own that flushes it; every poster flushes what it posted last.
  std::vector<ZuPlayingID> PostAroundAStopAll(ZuUniqueID in_event, unsigned in_uUs, bool in_bOwnThread) {
    std::atomic<bool> bStop(false);
    std::mutex idsLock;
    std::vector<ZuPlayingID> ids;
    std::vector<std::thread> posters;
    for (int t = 0; t < kPosters; ++t) {
      posters.emplace_back([&, t] {
        while (!bStop.load()) {
          const ZuPlayingID id = SE::PostEvent(in_event, 70 + t, ZU_EndOfEvent, OnEnd, nullptr);
          EXPECT_NE(0u, id);
          std::lock_guard<std::mutex> lock(idsLock);
          ids.push_back(id);
        }
        SE::RenderAudio(false);
      });
    }
    auto stop = [&] {
      usleep(in_uUs);
      SE::StopAll();
      if (in_bOwnThread) SE::RenderAudio(false);
      bStop = true;
    };
    if (in_bOwnThread)
      std::thread(stop).join();
    else
      stop();
    for (std::thread& p : posters) p.join();
    return ids;
  }

  // Waits up to in_iMs for every ID's end; the IDs whose end count is not 1. The bound is generous:
  // a sanitized build on a loaded machine renders the one-second sound far slower than real time.
  static std::vector<std::pair<ZuPlayingID, int>> NotEndedOnce(const std::vector<ZuPlayingID>& in_ids, int in_iMs) {
    std::vector<std::pair<ZuPlayingID, int>> wrong;
    for (int waited = 0;; waited += 10) {
      wrong.clear();
      {
        std::lock_guard<std::mutex> lock(g_endsLock);
        for (ZuPlayingID id : in_ids) {
          auto it = g_ends.find(id);
          const int n = it == g_ends.end() ? 0 : it->second;
          if (n != 1) wrong.push_back({id, n});
        }
      }
      if (wrong.empty() || waited >= in_iMs) return wrong;
      usleep(10000);
    }
  }

  Engine m_engine;
  std::thread m_renderer;
  std::atomic<bool> m_bStopRenderer{false};
};

// Posts after the StopAll end with their sound: thousands of voices rendered to their end, which
// under ThreadSanitizer on a loaded machine took over 20 s.
const int kPlayedOutMs = 60000;

::testing::AssertionResult EndedOnce(const std::vector<std::pair<ZuPlayingID, int>>& in_wrong, size_t in_uPosted) {
  if (in_wrong.empty()) return ::testing::AssertionSuccess();
  ::testing::AssertionResult r = ::testing::AssertionFailure();
  r << in_wrong.size() << " of " << in_uPosted << " playing IDs without exactly one end of event:";
  for (size_t i = 0; i < in_wrong.size() && i < 8; ++i) r << " " << in_wrong[i].first << " (" << in_wrong[i].second << ")";
  return r;
}

// Every post has returned when StopAll is called: each of them ends, once.
TEST_P(StopAllRace, EventsPostedJustBeforeAStopAllEndWithIt) {
  for (int round = 0; round < 3; ++round) {
    const std::vector<ZuPlayingID> ids = Post([] {});
    SE::StopAll();
    EXPECT_TRUE(EndedOnce(NotEndedOnce(ids, 10000), ids.size())) << "round " << round;
  }
}

// Posters that go on until the StopAll: the last posts race it. Those before it end with it, the
// later ones at the end of their sound; each once.
TEST_P(StopAllRace, EventsPostedAroundAStopAllEachEndOnce) {
  for (int round = 0; round < 2; ++round) {
    const std::vector<ZuPlayingID> ids = PostAroundAStopAll(kEvent, 3000 + 2000 * round, false);
    EXPECT_TRUE(EndedOnce(NotEndedOnce(ids, kPlayedOutMs), ids.size())) << "round " << round;
  }
}

// The same with the StopAll issued and flushed by a thread that does not post, on events with a play
// at once and a delayed one: the delayed plays still waiting are dropped with their counts.
TEST_P(StopAllRace, EventsWithPendingPlaysAroundAStopAllFromAnotherThreadEachEndOnce) {
  const std::vector<ZuUInt8> bank = DelayedPlaysBank();
  ZuBankID id = 0;
  ASSERT_EQ(ZU_Success, SE::LoadBankMemoryCopy(bank.data(), (ZuUInt32)bank.size(), id));
  for (int round = 0; round < 2; ++round) {
    const std::vector<ZuPlayingID> ids = PostAroundAStopAll(kDelayedEvent, 3000 + 2000 * round, true);
    EXPECT_TRUE(EndedOnce(NotEndedOnce(ids, kPlayedOutMs), ids.size())) << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Frames, StopAllRace, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& in_info) {
                           return in_info.param ? "OnTheAudioThread" : "OnAGameThread";
                         });

}  // namespace
