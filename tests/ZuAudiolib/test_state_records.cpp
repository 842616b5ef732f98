// State and trigger records queued by the game reach the state manager on the audio thread.
#include <gtest/gtest.h>

#include <vector>

#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"
#include "ZU/SoundEngine/Common/ZuStateMgr.h"
#include "support/ZuTestEngine.h"

namespace {

// Records what the state manager tells a group member: entry i of both vectors comes from the same
// StateChanged call, so a state can be checked together with its transition time.
struct Member final : public IZuStateMgrAware {
  void TransUpdateValue(ZuIntPtr, ZuReal32, bool) override {}
  void StateChanged(ZuStateGroupID, ZuStateID in_state, ZuTimeMs in_time) override {
    states.push_back(in_state);
    times.push_back(in_time);
  }
  std::vector<ZuStateID> states;
  std::vector<ZuTimeMs> times;
};

struct Listener final : public IZuTriggerAware {
  void Trigger(ZuTriggerID in_id) override { heard.push_back(in_id); }
  std::vector<ZuTriggerID> heard;
};

// Global because the handler is a plain function without a context pointer. The fixture does not
// empty it, so a test clears it before counting.
std::vector<std::pair<ZuStateGroupID, ZuStateID>> g_asked;
// Returning true claims the change, and the group's members then hear nothing of it; false lets it
// through.
bool Keep(ZuStateGroupID in_group, ZuStateID in_state) {
  g_asked.push_back({in_group, in_state});
  return in_state == 66;
}

class StateRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, m_engine.StartHost());
    ASSERT_EQ(ZU_Success, m_engine.Init());
    ASSERT_NE(nullptr, g_pStateMgr);
  }
  // The handler goes first, while the engine still runs, so that it does not carry over into the
  // next test.
  void TearDown() override {
    ZU::SoundEngine::AddExternalStateHandler(nullptr);
    m_engine.Term();
    EXPECT_TRUE(m_engine.StopHost()) << "engine blocks left behind";
  }
  // Fill every field before FinishWrite, which hands the record over. Members hear of it during
  // the next Step, not on return.
  static void SetState(ZuStateGroupID in_group, ZuStateID in_state, bool in_bSkipTransition = false) {
    ZuQueuedMsg* p = g_pAudioMgr->ReserveQueue(QueuedMsgType_State, ZuQueuedMsg::Sizeof_State());
    ASSERT_NE(nullptr, p);
    p->setstate.StateGroupID = in_group;
    p->setstate.StateID = in_state;
    p->setstate.bSkipTransition = in_bSkipTransition;
    p->setstate.bSkipExtension = 0;
    g_pAudioMgr->FinishWrite(p);
  }
  // ZU_INVALID_GAME_OBJECT as the object addresses every listener, including those registered for
  // one object.
  static void Trigger(ZuGameObjectID in_obj, ZuTriggerID in_id) {
    ZuQueuedMsg* p = g_pAudioMgr->ReserveQueue(QueuedMsgType_Trigger, ZuQueuedMsg::Sizeof_Trigger());
    ASSERT_NE(nullptr, p);
    p->trigger.gameObjID = in_obj;
    p->trigger.TriggerID = in_id;
    g_pAudioMgr->FinishWrite(p);
  }
  ZuTest::Engine m_engine;
};

}  // namespace

TEST_F(StateRecords, StatesAndTheExternalHandler) {
  Member m;
  {
    // These calls bypass the queue, so the test holds the global lock itself and releases it
    // before Step.
    CZuFunctionCritical lock;
    ASSERT_EQ(ZU_Success, g_pStateMgr->AddStateGroup(5));
    ASSERT_EQ(ZU_Success, g_pStateMgr->SetdefaultTransitionTime(5, 300));
    ASSERT_EQ(ZU_Success, g_pStateMgr->AddStateGroupMember(5, &m));
  }
  SetState(5, 55);
  SetState(9, 1);  // an unknown group: nothing
  m_engine.Step();
  ASSERT_EQ(1u, m.states.size());
  EXPECT_EQ(55u, m.states[0]);
  EXPECT_EQ(300, m.times[0]);
  EXPECT_EQ(nullptr, g_pStateMgr->GetGroup(9));
  g_asked.clear();
  ZU::SoundEngine::AddExternalStateHandler(Keep);
  // 66 is asked about and kept; the first 77 is asked about and passes; the second skips both
  // handler and transition, arriving with time 0 although the state is unchanged.
  SetState(5, 66);
  SetState(5, 77);
  SetState(5, 77, true);
  m_engine.Step();
  EXPECT_EQ((std::vector<ZuStateID>{55, 77, 77}), m.states) << "the handler kept 66 away";
  EXPECT_EQ(0, m.times.back());
  EXPECT_EQ(2u, g_asked.size()) << "not asked when the transition is skipped";
  CZuFunctionCritical lock;
  // The manager holds a pointer to this local, so it must be removed before the test returns.
  g_pStateMgr->RemoveStateGroupMember(5, &m);
}

TEST_F(StateRecords, TriggersForOneObjectOrAll) {
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterGameObj(1));
  m_engine.Step();
  CZuRegisteredObj* pObj = g_pRegistryMgr->GetObj(1);
  ASSERT_NE(nullptr, pObj);
  Listener one, all;
  {
    CZuFunctionCritical lock;
    ASSERT_EQ(ZU_Success, g_pStateMgr->RegisterTrigger(&one, 4, pObj));
    ASSERT_EQ(ZU_Success, g_pStateMgr->RegisterTrigger(&all, nullptr));
  }
  // Only the first listener hears this one; the trigger for all reaches both, giving counts of 2
  // and 1.
  Trigger(1, 4);
  Trigger(2, 4);  // not registered: nothing
  Trigger(ZU_INVALID_GAME_OBJECT, 4);
  m_engine.Step();
  EXPECT_EQ(2u, one.heard.size());
  EXPECT_EQ(1u, all.heard.size()) << "a listener without an object hears only triggers for all";
  CZuFunctionCritical lock;
  g_pStateMgr->UnregisterTrigger(&one);
  g_pStateMgr->UnregisterTrigger(&all);
}
