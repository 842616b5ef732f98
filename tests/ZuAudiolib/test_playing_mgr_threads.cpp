// Playing IDs across threads: a cancel waits for a callback running on another thread, and cancels
// racing the frame's notifications never let a callback start after they returned.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuModulatorMgr.h"
#include "support/ZuTestSeamCalls.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
#include "ZU/SoundEngine/Common/ZuJobMgr.h"
#include "ZU/SoundEngine/Common/ZuPlayingMgr.h"
#include "support/ZuTestCallbackRecorder.h"
#include "support/ZuTestSeamCalls.h"
#include "support/ZuTestJobWorkers.h"
#include "support/ZuTestMemHooks.h"

using ZuTest::CallbackRecorder;
using ZuTest::MemHooks;

namespace {

const ZuGameObjectID kObj = 5;
const ZuUniqueID kEvent = 42;

// The enumerators are unscoped so that the suite instantiation below can list them by bare name.
enum CancelForm { ById, ByCookie, ByGameObject };

// The memory manager comes up before the playing manager and goes down after it, so whatever the
// playing manager allocates lives inside the memory manager's lifetime.
class PlayingMgrThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    ASSERT_EQ(ZU_Success, m_mgr.Init());
  }
  void TearDown() override {
    m_mgr.Term();
    MemHooks::TermMemoryMgr();
  }
  CZuPlayingMgr m_mgr;
};

// The tuple holds the form of cancel and whether the blocked callback is an end of event (true) or
// a marker (false). Three forms times two notifications give six runs.
class PlayingMgrCancelWait : public PlayingMgrThreads,
                             public ::testing::WithParamInterface<std::tuple<CancelForm, bool>> {};

// The frame's thread is inside a callback that blocks; a game thread cancels.
TEST_P(PlayingMgrCancelWait, CancelFromAnotherThreadReturnsOnlyAfterTheRunningCallback) {
  const CancelForm form = std::get<0>(GetParam());
  const bool bEndOfEvent = std::get<1>(GetParam());
  CallbackRecorder rec;
  // These flags order the three threads: bInside says the callback has begun, bRelease lets it
  // finish, and the last two record which of the callback and the cancel ended first.
  std::atomic<bool> bInside{false}, bRelease{false}, bCallbackDone{false}, bCancelReturned{false};
  rec.SetAction([&](ZuCallbackType, ZuCallbackInfo*) {
    bInside = true;
    while (!bRelease.load()) std::this_thread::yield();
    bCallbackDone = true;
  });
  // Both notification types are registered, so the same item serves either value of bEndOfEvent.
  ASSERT_EQ(ZU_Success, m_mgr.AddPlayingID(1, kObj, CallbackRecorder::Callback, &rec, ZU_EndOfEvent | ZU_Marker, kEvent));
  std::thread frame([&] {
    if (bEndOfEvent) {
      // The item has a single active count, so taking it away ends the item and delivers the end
      // of event on this thread, which then blocks inside the callback.
      m_mgr.RemoveItemActiveCount(1);
    } else {
      ZuAudioMarker marker = {1, 0, nullptr, 0};
      m_mgr.NotifyMarker(1, &marker);
    }
  });
  while (!bInside.load()) std::this_thread::yield();
  // The cancel starts only after bInside is set. Were it to come first, the callback would never
  // begin and the wait above would never end.
  std::thread game([&] {
    if (form == ById) m_mgr.CancelCallback(1);
    if (form == ByCookie) m_mgr.CancelCallbackCookie(&rec);
    if (form == ByGameObject) m_mgr.CancelCallbackGameObject(kObj);
    EXPECT_TRUE(bCallbackDone.load()) << "the cancel returned while the callback ran";
    bCancelReturned = true;
  });
  // The pause gives a cancel that does not wait the time to return and be caught. A slow machine
  // cannot fail the check, because the callback cannot finish before bRelease is set.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(bCancelReturned.load());
  // The release must come before the joins: the game thread waits for the callback, and the
  // callback waits for this flag.
  bRelease = true;
  game.join();
  frame.join();
  EXPECT_TRUE(bCancelReturned.load());
  // Nothing more for the cancelled item.
  ZuAudioMarker marker = {1, 0, nullptr, 0};
  // In the marker runs the item is still active here and only its callback is cancelled, while in
  // the end of event runs it has already ended. Both calls must leave the count at the one
  // callback that blocked.
  m_mgr.NotifyMarker(1, &marker);
  m_mgr.RemoveItemActiveCount(1);
  EXPECT_EQ(1u, rec.Count());
}

// The item is unlinked before its end of event is delivered; a cancel arriving in between can no
// longer find it, and must still not return before that callback has run.
std::atomic<bool> g_bCancelReturned{false};
// It starts true, so the test fails if the observer never stores a result. The state is global
// because the observer is a plain function and its thread's lambda captures nothing.
std::atomic<bool> g_bReturnedInWindow{true};
std::thread g_canceller;
CZuPlayingMgr* g_pWindowMgr = nullptr;

// Runs on the thread that ends the item, in the middle of RemoveItemActiveCount, and ignores seam
// calls of other names. It may match only once per test, since assigning to a std::thread that is
// still joinable terminates the program.
void CancelInsideTheWindow(const char* in_pszName, ZuUInt64, void*) {
  if (strcmp(in_pszName, "CZuModulatorMgr::UnsetValuesMatching") != 0) return;
  g_canceller = std::thread([] {
    g_pWindowMgr->CancelCallback(1);
    g_bCancelReturned = true;
  });
  // The end of event cannot be delivered until this function returns, so the sleep holds the
  // window open while the canceller runs into its wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // The value is copied now because the flag turns true later in a good run as well, once the
  // callback has ended.
  g_bReturnedInWindow = g_bCancelReturned.load();
}

TEST_F(PlayingMgrThreads, CancelBetweenUnlinkAndEndOfEventWaitsForTheCallback) {
  CallbackRecorder rec;
  // It starts true so that a callback which never runs fails the test too.
  std::atomic<bool> bReturnedBeforeCallback{true};
  rec.SetAction([&](ZuCallbackType, ZuCallbackInfo*) { bReturnedBeforeCallback = g_bCancelReturned.load(); });
  ASSERT_EQ(ZU_Success, m_mgr.AddPlayingID(1, kObj, CallbackRecorder::Callback, &rec, ZU_EndOfEvent, kEvent));
  g_pWindowMgr = &m_mgr;
  g_bCancelReturned = false;
  // The item's scope ends inside the window: a modulator value recorded on it calls out there.
  CZuGameSyncMgr syncs;
  CZuModulatorMgr modulators;
  // Ending the item reaches the scope through these globals, so they are set before the removal
  // and cleared before the local managers go away.
  g_pGameSyncMgr = &syncs;
  g_pModulatorMgr = &modulators;
  g_pPlayingMgr = &m_mgr;
  ZuRTPCKey key;
  // The key carries playing ID 1, which ties the modulator value to the item that is about to end.
  key.playingID = 1;
  ASSERT_TRUE(CZuGameSyncScope::AddGameSyncScopeUser({3, ZuGameSyncType_Modulator}, key));
  ZuTestSeamCalls::Reset();
  // The observer is installed for the removal alone, so seam calls made during set-up or by the
  // later Term start no second canceller.
  ZuTestSeamCalls::SetObserver(CancelInsideTheWindow, nullptr);
  m_mgr.RemoveItemActiveCount(1);
  ZuTestSeamCalls::SetObserver(nullptr, nullptr);
  g_pPlayingMgr = nullptr;
  g_pModulatorMgr = nullptr;
  syncs.Term();
  g_pGameSyncMgr = nullptr;
  // A thread that was never started is not joinable, and joining it would throw, so the test stops
  // here in that case.
  ASSERT_TRUE(g_canceller.joinable()) << "the scope ended inside the window";
  g_canceller.join();
  EXPECT_EQ(1u, rec.Count(ZU_EndOfEvent));
  EXPECT_FALSE(g_bReturnedInWindow.load());
  EXPECT_FALSE(bReturnedBeforeCallback.load()) << "the cancel returned before the end of event it raced";
  EXPECT_TRUE(g_bCancelReturned.load());
}

// Voice jobs notify from several workers at once. A callback that cancels from inside returns at
// once, also while another worker's callback (which began first) still runs.
TEST_F(PlayingMgrThreads, CancelInsideACallbackReturnsWhileAnotherWorkersCallbackRuns) {
  CallbackRecorder first, second;
  std::atomic<bool> bFirstInside{false}, bSecondCancelled{false}, bDone{false};
  // The first callback stays inside until the second has cancelled. bDone is its other way out, so
  // a failed run still finishes.
  first.SetAction([&](ZuCallbackType, ZuCallbackInfo*) {
    bFirstInside = true;
    while (!bSecondCancelled.load() && !bDone.load()) std::this_thread::yield();
  });
  second.SetAction([&](ZuCallbackType, ZuCallbackInfo*) {
    // The callback cancels its own ID while the callback of ID 1 is held on the other worker.
    m_mgr.CancelCallback(2);
    bSecondCancelled = true;
  });
  ASSERT_EQ(ZU_Success, m_mgr.AddPlayingID(1, kObj, CallbackRecorder::Callback, &first, ZU_Marker, kEvent));
  ASSERT_EQ(ZU_Success, m_mgr.AddPlayingID(2, kObj, CallbackRecorder::Callback, &second, ZU_Marker, kEvent));
  ZuAudioMarker marker = {1, 0, nullptr, 0};
  std::thread workerA([&] { m_mgr.NotifyMarker(1, &marker); });
  while (!bFirstInside.load()) std::this_thread::yield();
  std::thread workerB([&] { m_mgr.NotifyMarker(2, &marker); });
  // The deadline turns a cancel that blocks into a failed expectation instead of a test that
  // hangs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!bSecondCancelled.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_TRUE(bSecondCancelled.load()) << "the cancel inside a callback waited for another worker's callback";
  // If the cancel is stuck behind the first callback, this frees that callback and with it both
  // workers, so the joins return.
  bDone = true;
  workerA.join();
  workerB.join();
  // Both ended: a cancel from outside does not wait.
  m_mgr.CancelCallback(1);
  // ID 2 was cancelled from inside its own callback, so this marker must not raise its count above
  // one.
  m_mgr.NotifyMarker(2, &marker);
  EXPECT_EQ(1u, first.Count());
  EXPECT_EQ(1u, second.Count());
}

INSTANTIATE_TEST_SUITE_P(Forms, PlayingMgrCancelWait,
                         ::testing::Combine(::testing::Values(ById, ByCookie, ByGameObject), ::testing::Bool()));

// ---- cancels racing the frame

const ZuPlayingID kNumIDs = 64;
// The arrays have one element more than there are IDs, so a playing ID indexes them directly and
// element 0 stays unused.
std::atomic<bool> g_cancelled[kNumIDs + 1];
std::atomic<int> g_violations{0};
std::atomic<int> g_endOfEvents[kNumIDs + 1];
// Only the addresses of these two are used, as cookies to tell the groups apart.
int g_cookieA, g_cookieB;

// A flag in g_cancelled is set only after the matching cancel has returned. Seeing it set on entry
// means a callback started too late, and seeing it on exit means the cancel did not wait.
void RaceCallback(ZuCallbackType in_eType, ZuCallbackInfo* in_pInfo) {
  const ZuPlayingID id = static_cast<ZuEventCallbackInfo*>(in_pInfo)->playingID;
  if (id == 0 || id > kNumIDs) {
    ++g_violations;
    return;
  }
  if (g_cancelled[id].load()) ++g_violations;
  if (in_eType == ZU_EndOfEvent) ++g_endOfEvents[id];
  // The loop lengthens the callback so that cancels land inside it, and volatile keeps the
  // compiler from dropping it.
  for (volatile int i = 0; i < 200; ++i) {
  }
  if (g_cancelled[id].load()) ++g_violations;
}

// IDs 1-32 are cancelled by ID, 33-48 by cookie, 49-56 by game object, 57-64 never.
void* CookieOf(ZuPlayingID id) { return id >= 33 && id <= 48 ? (void*)&g_cookieB : (void*)&g_cookieA; }
// The remainder is 0 to 3 and so never 7, which means that cancelling object 7 reaches IDs 49 to
// 56 alone. ID 33, for example, is on object 1.
ZuGameObjectID ObjectOf(ZuPlayingID id) { return id >= 49 && id <= 56 ? 7 : id % 4; }

// The notifications run one job at a time under the global lock, or as voice jobs do, on all four
// workers at once.
TEST(PlayingMgrRace, CancelsRacingNotificationsAndEndsOfEventOnFourWorkers) {
  ASSERT_EQ(ZU_Success, ZuTest::StartJobMgr(4));
  for (const bool bGlobalLock : {true, false}) {
    SCOPED_TRACE(bGlobalLock ? "jobs under the global lock" : "jobs side by side");
    CZuPlayingMgr mgr;
    ASSERT_EQ(ZU_Success, mgr.Init());
    g_violations = 0;
    // The manager is new in each pass, but these globals outlive it and must be cleared before its
    // first notification.
    for (ZuPlayingID id = 0; id <= kNumIDs; ++id) {
      g_cancelled[id] = false;
      g_endOfEvents[id] = 0;
    }
    for (ZuPlayingID id = 1; id <= kNumIDs; ++id)
      ASSERT_EQ(ZU_Success, mgr.AddPlayingID(id, ObjectOf(id), RaceCallback, CookieOf(id),
                                             ZU_EndOfEvent | ZU_Marker | ZU_Starvation, kEvent));

    std::atomic<bool> bStop{false};
    std::thread byId([&] {
      for (ZuPlayingID id = 1; id <= 32; ++id) {
        mgr.CancelCallback(id);
        // The flag must follow the cancel. Set earlier, it would count callbacks that were still
        // allowed to run.
        g_cancelled[id] = true;
        // The pauses stretch the 32 cancels over at least 9.6 ms, so that they meet different
        // rounds.
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
    });
    std::thread byOther([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      mgr.CancelCallbackCookie(&g_cookieB);
      for (ZuPlayingID id = 33; id <= 48; ++id) g_cancelled[id] = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      mgr.CancelCallbackGameObject(7);
      for (ZuPlayingID id = 49; id <= 56; ++id) g_cancelled[id] = true;
    });
    std::thread queries([&] {
      while (!bStop.load()) {
        ZuUInt32 n = 0;
        EXPECT_EQ(ZU_Success, mgr.GetPlayingIDsFromGameObject(7, n, nullptr));
        mgr.IsActive(50);
        mgr.GetCookie(40);
      }
    });

    for (int round = 0; round < 40; ++round) {
      ZU::JobMgr::AcquireGlobalLock();
      ZU::JobMgr::Job root = ZuTest::SpawnJob([] {});
      std::vector<ZU::JobMgr::Job> jobs;
      // Eight jobs take eight IDs each, 1 to 8 up to 57 to 64, so within a round no two jobs
      // notify the same ID.
      for (ZuPlayingID first = 1; first <= kNumIDs; first += 8) {
        auto notify = [&mgr, first, round] {
          for (ZuPlayingID id = first; id < first + 8; ++id) {
            ZuAudioMarker marker = {id, (ZuUInt32)round, nullptr, 0};
            mgr.NotifyMarker(id, &marker);
            mgr.NotifyStarvation(id, 0);
            // Each item ends in round 25, and the 14 rounds after it notify IDs that are already
            // gone.
            if (round == 25) mgr.RemoveItemActiveCount(id);
          }
        };
        jobs.push_back(bGlobalLock ? root.ThenWithGlobalLock(notify) : root.Then(notify));
      }
      // Waiting for the whole round keeps rounds from overlapping, so the removal in round 25
      // cannot overtake an earlier round's notifications.
      ZU::JobMgr::WorkUntilDone(ZU::JobMgr::WhenAll(jobs.data(), (ZuUInt32)jobs.size(), "round", ZuJobType_AudioProcessing));
      ZU::JobMgr::ReleaseGlobalLock();
    }
    byId.join();
    byOther.join();
    // The queries stop only after the rounds and both cancelling threads are through, so they
    // overlap all of that work.
    bStop = true;
    queries.join();

    EXPECT_EQ(0, g_violations.load());
    for (ZuPlayingID id = 1; id <= kNumIDs; ++id) {
      EXPECT_FALSE(mgr.IsActive(id));
      // A cancelled item gets one end of event or none, depending on whether the cancel came
      // before round 25. Only IDs 57 to 64, which are never cancelled, must get exactly one.
      EXPECT_LE(g_endOfEvents[id].load(), 1) << id;
      if (id >= 57) {
        EXPECT_EQ(1, g_endOfEvents[id].load()) << id;
      }
    }
    mgr.Term();
  }
  ZuTest::StopJobMgr();
}

}  // namespace
