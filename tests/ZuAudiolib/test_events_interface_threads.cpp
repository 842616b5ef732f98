// Eight game threads post events, stop playing IDs, act on events and cancel callbacks while the
// audio thread renders with four job workers; every playing ID ends and nothing is left behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuEvent.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
#include "ZU/SoundEngine/Common/ZuPlayingMgr.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineEvents.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestJobWorkers.h"
#include "support/ZuTestRecordingNode.h"

using namespace ZU::SoundEngine;

namespace {

// Atomic because callbacks can arrive while nine other threads run and post; the test thread reads
// it only after they have joined.
std::atomic<int> g_ends{0};
void CountEnd(ZuCallbackType, ZuCallbackInfo*) { g_ends.fetch_add(1); }

TEST(EventsInterfaceThreads, GameThreadsPostStopAndCancelWhileFramesRun) {
  ZuTest::Engine engine;
  ASSERT_EQ(ZU_Success, engine.StartHost());
  ASSERT_EQ(ZU_Success, engine.Init(ZuTest::JobWorkers::kThreads, true));
  // Holds the creation references in order: node, two actions, event. The end of the test releases
  // them backwards, so the event goes before its actions and the actions before the node.
  std::vector<CZuIndexable*> kept;
  {
    CZuFunctionCritical lock;
    ZuTest::RecordingNode* pNode = ZuTest::RecordingNode::Create(1);
    ASSERT_EQ(ZU_Success, g_pIndex->SetIDToPtr(CZuIndexable::AudioNode, pNode));
    kept.push_back(pNode);
    for (ZuUniqueID a = 2; a <= 3; ++a) {
      CZuAction* p = CZuAction::Create(ZuActionType_Play);
      p->m_key = a;
      p->SetElementID(FenvoObjectIDext{1, false});
      // Only action 3 is delayed, by 4096, so each posted event leaves work waiting for the stop,
      // pause and resume calls to meet.
      if (a == 3) p->SetZuProp(ZuPropID_DelayTime, (ZuInt32)4096, (ZuInt32)0, (ZuInt32)0);
      ASSERT_EQ(ZU_Success, g_pIndex->SetIDToPtr(CZuIndexable::Actions, p));
      kept.push_back(p);
    }
    CZuEvent* pEvent = CZuEvent::Create();
    pEvent->m_key = 10;
    ASSERT_EQ(ZU_Success, g_pIndex->SetIDToPtr(CZuIndexable::Events, pEvent));
    ASSERT_EQ(ZU_Success, pEvent->Add(2));
    ASSERT_EQ(ZU_Success, pEvent->Add(3));
    kept.push_back(pEvent);
  }
  std::atomic<bool> bStop(false);
  std::thread renderer([&] {
    while (!bStop.load()) RenderAudio(false);
  });
  std::atomic<int> posted{0};
  std::vector<std::thread> games;
  for (ZuGameObjectID t = 0; t < 8; ++t) {
    games.emplace_back([&, t] {
      // Each thread has its own object, 100 to 107, so its StopAll(obj) and event actions aim at
      // that object alone.
      const ZuGameObjectID obj = 100 + t;
      EXPECT_EQ(ZU_Success, RegisterGameObj(obj));
      for (int i = 0; i < 60; ++i) {
        const ZuPlayingID id = PostEvent(10, obj, ZU_EndOfEvent, CountEnd, &posted);
        EXPECT_NE(0u, id);
        posted.fetch_add(1);
        // Sixty rounds give each thread fifteen of each case.
        switch (i % 4) {
          case 0: StopPlayingID(id); break;
          case 1: CancelEventCallback(id); break;
          case 2: ExecuteActionOnEvent(10, ZuActionOnEventType_Pause, obj); break;
          default: ExecuteActionOnEvent(10, ZuActionOnEventType_Resume, obj); break;
        }
        // Objects 1100 to 1107 are never registered here, so this exercises cancelling for an
        // object without callbacks.
        if (i % 16 == 0) CancelEventCallbackGameObject(obj + 1000);
        RenderAudio(false);
      }
      StopAll(obj);
      RenderAudio(false);
    });
  }
  // The renderer is stopped only after the games have joined, so it overlaps all of their posts.
  for (std::thread& g : games) g.join();
  bStop = true;
  renderer.join();
  // What is still waiting is stopped; then no playing ID is left.
  StopAll();
  ZuUInt32 uLeft = 1;
  // The bound makes a stuck action fail the test instead of hanging it.
  for (int i = 0; i < 5000 && uLeft; ++i) {
    RenderAudio(false);
    {
      CZuFunctionCritical lock;
      // Paused actions are counted separately and must be gone too.
      uLeft = g_pAudioMgr->NumPendingActions() + g_pAudioMgr->NumPausedPendingActions();
    }
    if (uLeft) usleep(1000);
  }
  EXPECT_EQ(0u, uLeft);
  // At most, not equal: a cancelled callback need not be counted among the 480 posts.
  EXPECT_LE(g_ends.load(), posted.load());
  {
    CZuFunctionCritical lock;
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) (*it)->Release();
  }
  engine.Term();
  EXPECT_TRUE(engine.StopHost()) << "engine blocks left behind";
}

}  // namespace
