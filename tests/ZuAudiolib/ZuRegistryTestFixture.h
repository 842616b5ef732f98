// A registry on the counting memory hooks, with the object index and the game-sync manager it calls
// on the way out, for the registry's tests.
#pragma once

#include <gtest/gtest.h>

#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "support/ZuTestSeamCalls.h"
#include "ZU/SoundEngine/Common/Zu3DListener.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuConnectedListeners.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuModifiedNodes.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"
#include "ZU/SoundEngine/Common/ZuSwitchHistory.h"
#include "ZU/SoundEngine/Common/ZuVolumeRayComponent.h"
#include "support/ZuTestMemHooks.h"

// The registry with the object index and the game-sync manager it calls, as globals; Stop checks
// that every object and component went.
struct RegistryEnv {
  // The index and the game-sync manager become global before the registry initialises, so its code
  // does not meet a null pointer there. A failed ASSERT returns from Start alone, not from the
  // SetUp that called it.
  void Start() {
    ASSERT_TRUE(index.Init());
    g_pIndex = &index;
    g_pGameSyncMgr = &gameSyncs;
    ASSERT_EQ(ZU_Success, registry.Init());
    g_pRegistryMgr = &registry;
    ZuTestSeamCalls::Reset();
    CZuLEngine::m_eGraphState = CZuLEngine::GraphState_None;
  }
  // Takes things down in the reverse order: the registry goes first, while both globals it calls
  // still point at live objects, and the static lists are checked last, once nothing should remain
  // in them.
  void Stop() {
    registry.Term();
    CZuListener::Term();
    g_pRegistryMgr = nullptr;
    gameSyncs.Term();
    g_pGameSyncMgr = nullptr;
    index.Term();
    g_pIndex = nullptr;
    ZuTestSeamCalls::Reset();
    EXPECT_TRUE(CZuEmitter::sList.IsEmpty());
    EXPECT_TRUE(CZuListener::sList.IsEmpty());
    EXPECT_TRUE(CZuConnectedListeners::sList.IsEmpty());
    EXPECT_TRUE(CZuModifiedNodes::sList.IsEmpty());
    EXPECT_TRUE(CZuSwitchHistory::sList.IsEmpty());
    EXPECT_EQ(0u, CZuRegistryMgr::s_activeEmitters.Length());
  }

  CZuAudioLibIndex index;
  CZuGameSyncMgr gameSyncs;
  CZuRegistryMgr registry;
};

class RegistryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, ZuTest::MemHooks::InitMemoryMgr());
    ZuTest::MemHooks::Reset();
    // Read after the hooks are reset and before Start runs, so that TearDown can ask for exactly
    // this count again.
    m_baseline = ZuTest::MemHooks::LiveCount();
    m_env.Start();
  }
  void TearDown() override {
    // Stop has to free its objects before the count is compared, and the count has to be read
    // before the memory manager ends.
    m_env.Stop();
    EXPECT_EQ(m_baseline, ZuTest::MemHooks::LiveCount());
    ZuTest::MemHooks::TermMemoryMgr();
  }

  CZuRegisteredObj* Register(ZuGameObjectID in_id) {
    EXPECT_EQ(ZU_Success, m_registry.RegisterObject(in_id));
    return m_registry.GetObj(in_id);
  }

  static ZuListenerSet Set(std::initializer_list<ZuGameObjectID> in_ids) {
    ZuListenerSet s;
    for (ZuGameObjectID id : in_ids) s.Set(id);
    return s;
  }

  static ZuChannelEmitter Pos(double in_x) {
    ZuChannelEmitter p;
    p.position.orientationFront = ZuVector{0.0f, 0.0f, 1.0f};
    p.position.orientationTop = ZuVector{0.0f, 1.0f, 0.0f};
    p.position.position = ZuVector64{in_x, 0.0, 0.0};
    p.uInputChannels = 0x3;
    return p;
  }

  // An object without an emitter component counts as not active; the test for null also keeps a
  // null pointer out of the list search.
  static bool IsActiveEmitter(CZuRegisteredObj* in_pObj) {
    CZuEmitter* p = in_pObj->GetComponent<CZuEmitter>();
    return p && CZuRegistryMgr::s_activeEmitters.ExistsInList(p);
  }

  long m_baseline = 0;
  RegistryEnv m_env;
  // These references bind to members of m_env, so m_env has to stay declared above them.
  CZuAudioLibIndex& m_index = m_env.index;
  CZuGameSyncMgr& m_gameSyncs = m_env.gameSyncs;
  CZuRegistryMgr& m_registry = m_env.registry;
};
