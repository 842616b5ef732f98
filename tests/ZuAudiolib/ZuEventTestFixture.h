// The whole engine on the caller's thread, with helpers that build actions, events and recording
// nodes straight into the object index and that reach the audio manager under the global lock.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuPendingAction.h"
#include "support/ZuTestSeamCalls.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuEvent.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
#include "ZU/SoundEngine/Common/ZuPlayingMgr.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineEvents.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestRecordingNode.h"

// Helpers build objects, put them in the index and keep one reference to each in m_kept, so the
// raw pointers they return stay valid until TearDown. Tests then queue actions or run events
// through the audio manager and step m_engine to render. Helpers that change or process the
// manager's pending work take the global lock themselves.
class EventTest : public ::testing::Test {
 protected:
  // Frames of in_uSamples samples.
  void StartEngine(ZuUInt32 in_uSamples) {
    ASSERT_EQ(ZU_Success, m_engine.StartHost());
    ZuInitSettings settings;
    ZuPlatformInitSettings platform;
    ZuTest::Engine::Settings(settings, platform, 0, false);
    // Set after the helper has filled in the settings, or its own value would win.
    settings.uNumSamplesPerFrame = in_uSamples;
    ASSERT_EQ(ZU_Success, m_engine.Init(&settings, &platform));
    // Done after Init, so calls made during start-up don't count in a test.
    ZuTestSeamCalls::Reset();
  }
  // The dynamic sequence fixture turns ticks into sample positions with this same 1024, so the two
  // must change together.
  void SetUp() override { StartEngine(1024); }
  void TearDown() override {
    // Newest first, so events are let go before the actions made ahead of them. This comes before
    // Term, while the index and the memory manager still exist, and before StopHost looks for
    // blocks left behind.
    for (auto it = m_kept.rbegin(); it != m_kept.rend(); ++it) (*it)->Release();
    m_kept.clear();
    m_engine.Term();
    EXPECT_TRUE(m_engine.StopHost()) << "engine blocks left behind";
  }

  ZuTest::RecordingNode* Node(ZuUniqueID in_id, bool in_bIsBus = false) {
    ZuTest::RecordingNode* p = ZuTest::RecordingNode::Create(in_id, in_bIsBus);
    // Buses and other nodes have separate tables, so the flag decides where a lookup by this ID
    // will find the node.
    EXPECT_EQ(ZU_Success, g_pIndex->SetIDToPtr(in_bIsBus ? CZuIndexable::Busses : CZuIndexable::AudioNode, p));
    m_kept.push_back(p);
    return p;
  }
  // An action of the type on the target, with a delay in samples; indexed under in_id.
  template <class T = CZuAction>
  T* Action(ZuActionType in_eType, ZuUniqueID in_id, ZuUniqueID in_target, ZuInt32 in_iDelay = 0,
            bool in_bTargetIsBus = false) {
    CZuAction* p = CZuAction::Create(in_eType);
    EXPECT_NE(nullptr, p);
    // The cast is unchecked: T must be the class that Create makes for in_eType.
    return static_cast<T*>(Index(p, in_id, in_target, in_iDelay, in_bTargetIsBus));
  }
  CZuAction* Index(CZuAction* in_p, ZuUniqueID in_id, ZuUniqueID in_target, ZuInt32 in_iDelay, bool in_bBus) {
    // The key comes before SetIDToPtr, which is given only the object and so takes the ID from it.
    in_p->m_key = in_id;
    in_p->SetElementID(FenvoObjectIDext{in_target, in_bBus});
    // A delay of zero leaves the property unset, so the action is one without a delay and not one
    // with a delay of 0 samples.
    if (in_iDelay) in_p->SetZuProp(ZuPropID_DelayTime, in_iDelay, (ZuInt32)0, (ZuInt32)0);
    EXPECT_EQ(ZU_Success, g_pIndex->SetIDToPtr(CZuIndexable::Actions, in_p));
    m_kept.push_back(in_p);
    return in_p;
  }
  CZuEvent* Event(ZuUniqueID in_id, std::initializer_list<ZuUniqueID> in_actions) {
    CZuEvent* p = CZuEvent::Create();
    p->m_key = in_id;
    EXPECT_EQ(ZU_Success, g_pIndex->SetIDToPtr(CZuIndexable::Events, p));
    for (ZuUniqueID a : in_actions) EXPECT_EQ(ZU_Success, p->Add(a));
    m_kept.push_back(p);
    return p;
  }

  // A pending action of the action, queued or run as the audio thread would.
  void Enqueue(CZuAction* in_pAction, ZuPlayingID in_playingID, ZuUInt32 in_uOffset = 0, bool in_bForce = false,
               CZuRegisteredObj* in_pObj = nullptr) {
    // Held to the end of the function, and released as well when the ASSERT below returns early.
    CZuFunctionCritical lock;
    ZuPendingAction* p = ZuPendingAction::Create(in_pObj);
    ASSERT_NE(nullptr, p);
    p->pAction = in_pAction;
    p->UserParam.Init(ZuCustomParamType{}, in_playingID);
    // Hands the pending action over. It may be run within this call, so p must not be used
    // afterwards.
    g_pAudioMgr->EnqueueOrExecuteAction(p, in_uOffset, in_bForce);
  }
  // The same for an action made for one use: its pending action keeps the only reference.
  void EnqueueOwned(CZuAction* in_pAction, ZuPlayingID in_playingID) {
    Enqueue(in_pAction, in_playingID);
    // Only now, when the pending action holds its own reference; released any earlier, the action
    // would be destroyed before it was queued. Don't pass an action that went through Index, as
    // TearDown releases that one again.
    in_pAction->Release();
  }
  void RunEvent(CZuEvent* in_pEvent, CZuRegisteredObj* in_pObj, ZuPlayingID in_playingID) {
    CZuFunctionCritical lock;
    // Without an object the event runs under the invalid object ID.
    g_pAudioMgr->ExecuteEvent(in_pEvent, in_pObj, in_pObj ? in_pObj->ID() : ZU_INVALID_GAME_OBJECT, in_playingID, 0,
                              ZuCustomParamType{}, 0, false);
  }
  bool ProcessPending() {
    CZuFunctionCritical lock;
    return g_pAudioMgr->ProcessPendingList();
  }
  // A registered object with an emitter.
  CZuRegisteredObj* Object(ZuGameObjectID in_id) {
    EXPECT_EQ(ZU_Success, ZU::SoundEngine::RegisterGameObj(in_id));
    // Registration goes through the message queue, so a frame has to run before the registry can
    // return the object. Read Tick after this call and not before, since that frame can move it
    // on.
    m_engine.Step();
    CZuRegisteredObj* p = g_pRegistryMgr->GetObj(in_id);
    EXPECT_NE(nullptr, p);
    return p;
  }
  static ZuUInt32 Tick() { return g_pAudioMgr->GetBufferTick(); }
  static ZuUInt32 Pending() { return g_pAudioMgr->NumPendingActions(); }
  static ZuUInt32 Paused() { return g_pAudioMgr->NumPausedPendingActions(); }
  // Null when the list is empty. The entry still belongs to the list, so the pointer may be stale
  // once a frame or ProcessPending has run.
  static ZuPendingAction* FirstPending() {
    auto* p = g_pAudioMgr->PendingList().First();
    return p ? p->item : nullptr;
  }
  static ZuPendingAction* FirstPaused() {
    auto* p = g_pAudioMgr->PausedList().First();
    return p ? p->item : nullptr;
  }

  ZuTest::Engine m_engine;
  // One reference per entry. Derived fixtures add their own objects here and must not release them
  // themselves.
  std::vector<CZuIndexable*> m_kept;
};
