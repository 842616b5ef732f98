/*
 * Tests the game object registry: how long objects live, which components they carry, and how
 * positions, listener routing and per-listener values reach them. Registration holds one reference
 * to an object and each user adds another; the step from one to two makes the object active, and
 * the last release destroys it. The fixture's m_registry works together with static lists of
 * emitters, active emitters and moved listeners, so many checks read a static after a registry
 * call. Tests that make allocations fail through MemHooks switch this off again before they go on.
 * The tests at the end cover free functions and need no registry.
 */
#include <gtest/gtest.h>

#include <math.h>

#include <limits>

#include "SoundEngine/ZuAudiolib/Common/ZuModulatorMgr.h"
#include "support/ZuTestNodes.h"
#include "support/ZuTestSeamCalls.h"
#include "ZU/SoundEngine/Common/ZuPositionChecks.h"
#include "ZuRegistryTestFixture.h"

using ZuTest::MemHooks;

namespace {

typedef RegistryFixture Registry;

TEST_F(Registry, RegisteringTwiceKeepsOneObjectWithTheDefaultPosition) {
  CZuRegisteredObj* pObj = Register(1);
  ASSERT_NE(nullptr, pObj);
  // A second registration succeeds without adding a reference, so a single unregistration still
  // undoes both.
  EXPECT_EQ(ZU_Success, m_registry.RegisterObject(1));
  EXPECT_EQ(pObj, m_registry.GetObj(1));
  EXPECT_EQ(1u, m_registry.NumRegistered());
  EXPECT_EQ(1u, pObj->RefCount());
  // The static list holds every emitter alive, so a second emitter made by the repeated call would
  // show up here.
  EXPECT_EQ(1u, CZuEmitter::sList.Length());

  const ZuPositionStore& store = pObj->GetComponent<CZuEmitter>()->m_PositionRegistry;
  ASSERT_EQ(1u, store.m_uNumPosition);
  const ZuChannelEmitter& p = store.m_aPosition[0];
  EXPECT_EQ(1.0f, p.position.orientationFront.Z);
  EXPECT_EQ(1.0f, p.position.orientationTop.Y);
  EXPECT_EQ(0.0, p.position.position.X);
  EXPECT_EQ(0x3FF3Fu, p.uInputChannels);
  EXPECT_EQ(ZU::SoundEngine::MultiPositionType_SingleSource, store.m_eMultiPositionType);
}

TEST_F(Registry, UnregisteringAnObjectInUseKeepsItUntilItsLastUserAndTheIdCanBeRegisteredAgain) {
  CZuRegisteredObj* pOld = Register(5);
  CZuRegisteredObj* pUser = m_registry.GetObjAndAddref(5);
  ASSERT_EQ(pOld, pUser);
  EXPECT_EQ(2u, pOld->RefCount());

  // Unregistering frees the ID at once but gives back only the registration's own reference, 2 ->
  // 1. The object lives on, without an ID to find it by, until its user releases it.
  m_registry.UnregisterObject(5);
  EXPECT_EQ(nullptr, m_registry.GetObj(5));
  EXPECT_FALSE(pOld->IsRegistered());
  EXPECT_EQ(1u, pOld->RefCount());
  EXPECT_TRUE(IsActiveEmitter(pOld));  // its voice still plays

  CZuRegisteredObj* pNew = Register(5);
  ASSERT_NE(nullptr, pNew);
  EXPECT_NE(pOld, pNew);
  // Old and new object exist side by side here, each with its own emitter, though both were
  // registered as 5.
  EXPECT_EQ(2u, CZuEmitter::sList.Length());

  pOld->Release();  // the voice ends: the old object goes
  EXPECT_EQ(1u, CZuEmitter::sList.Length());
  // The new object has had no user yet, so the active list is empty once the old one has left it.
  // The old object's end must not touch the ID either, which now belongs to the new one.
  EXPECT_EQ(0u, CZuRegistryMgr::s_activeEmitters.Length());
  EXPECT_EQ(pNew, m_registry.GetObj(5));
}

TEST_F(Registry, FirstUserMakesAnObjectActiveAndLastUserMakesItInactive) {
  CZuRegisteredObj* pObj = Register(3);
  EXPECT_FALSE(m_registry.IsGameObjectActive(3));
  EXPECT_FALSE(IsActiveEmitter(pObj));

  pObj->AddRef();  // 1 -> 2
  EXPECT_TRUE(m_registry.IsGameObjectActive(3));
  EXPECT_TRUE(IsActiveEmitter(pObj));
  // The usage flag is set while the object has a user. It belongs to that active time: the last
  // Release below clears it again, so a later user starts with no built-in parameter marked.
  pObj->UpdateBuiltIn(BuiltInParam_Distance);
  EXPECT_EQ(1u, pObj->GetComponent<CZuVolumeRayComponent>()->m_builtInUsage);

  pObj->AddRef();  // 2 -> 3: nothing more
  pObj->Release();
  EXPECT_TRUE(IsActiveEmitter(pObj));
  // Only the step between one and two references changes the active list, so going to three and
  // back neither adds a second entry nor removes the first.
  EXPECT_EQ(1u, CZuRegistryMgr::s_activeEmitters.Length());

  ZuArray<ZuGameObjectID> active;
  EXPECT_EQ(ZU_Success, m_registry.GetActiveGameObjects(active));
  ASSERT_EQ(1u, active.Length());
  EXPECT_EQ(3u, active[0]);

  pObj->Release();  // 2 -> 1
  EXPECT_FALSE(m_registry.IsGameObjectActive(3));
  EXPECT_FALSE(IsActiveEmitter(pObj));
  EXPECT_EQ(0u, pObj->GetComponent<CZuVolumeRayComponent>()->m_builtInUsage);
  // Emptied first, so that the length checked below comes from the second call alone.
  active.RemoveAll();
  EXPECT_EQ(ZU_Success, m_registry.GetActiveGameObjects(active));
  EXPECT_EQ(0u, active.Length());
}

TEST_F(Registry, UnregisterAllKeepsTheExceptionsAndTheEngineObject) {
  for (ZuGameObjectID id = 1; id <= 6; ++id) Register(id);
  Register(ZU_ENGINE_GAME_OBJECT);
  // 99 was never registered; naming it as an exception has no effect. What remains is 2, 5 and the
  // engine object, hence the count of three.
  const ZuListenerSet except = Set({2, 5, 99});
  m_registry.UnregisterAll(&except);
  EXPECT_EQ(3u, m_registry.NumRegistered());
  for (ZuGameObjectID id = 1; id <= 6; ++id) EXPECT_EQ(id == 2 || id == 5, m_registry.IsGameObjectRegistered(id)) << id;
  EXPECT_TRUE(m_registry.IsGameObjectRegistered(ZU_ENGINE_GAME_OBJECT));

  // A null set means no exceptions, yet the engine object still stays.
  m_registry.UnregisterAll(nullptr);
  EXPECT_EQ(1u, m_registry.NumRegistered());
  // Term takes the engine object too (checked by the fixture).
}

TEST_F(Registry, DestructionUnsetsScopedValuesAndUnregistersFromModifiedNodes) {
  CZuParameterNodeBase* pNode = ZuTest::TestNode::Create(100, false);
  CZuParameterNodeBase* pBus = ZuTest::TestNode::Create(100, true);  // same ID, other table
  CZuParameterNodeBase* pGone = ZuTest::TestNode::Create(300, false);
  ASSERT_TRUE(pNode && pBus && pGone);
  ASSERT_EQ(ZU_Success, m_index.SetIDToPtr(CZuIndexable::AudioNode, pNode));
  ASSERT_EQ(ZU_Success, m_index.SetIDToPtr(CZuIndexable::Busses, pBus));
  ASSERT_EQ(ZU_Success, m_index.SetIDToPtr(CZuIndexable::AudioNode, pGone));

  CZuRegisteredObj* pObj = Register(7);
  CZuModifiedNodes* pMod = pObj->CreateComponent<CZuModifiedNodes>();
  ASSERT_NE(nullptr, pMod);
  // The list tells the two nodes with ID 100 apart by their table, so the four calls leave three
  // entries: node 100, bus 100 and node 300.
  EXPECT_EQ(ZU_Success, pMod->SetNodeAsModified(pNode));
  EXPECT_EQ(ZU_Success, pMod->SetNodeAsModified(pBus));
  EXPECT_EQ(ZU_Success, pMod->SetNodeAsModified(pNode));  // listed once
  EXPECT_EQ(ZU_Success, pMod->SetNodeAsModified(pGone));
  EXPECT_EQ(3u, pMod->m_ListModifiedNodes.Length());
  pGone->Release();  // unloaded before the object goes: skipped
  // The object's overrides on both go when it does.
  ASSERT_NE(nullptr, pNode->m_sisOwner.GetOrCreateSIS(pObj, pNode));
  ASSERT_NE(nullptr, pBus->m_sisOwner.GetOrCreateSIS(pObj, pBus));
  // Making the overrides adds no entry, since both nodes were listed already.
  EXPECT_EQ(3u, pMod->m_ListModifiedNodes.Length());

  // Values at the object's scope record themselves there; the global one is nobody's.
  const ZuRTPCKey key = pObj->ScopeKey();
  const ZuGameSyncID ids[] = {{10, ZuGameSyncType_GameParameter}, {20, ZuGameSyncType_Switch},
                              {11, ZuGameSyncType_MIDIParameter}};
  for (const ZuGameSyncID& id : ids)
    ASSERT_EQ(ZU_Success, m_gameSyncs.SetGameSyncValue(id, key, 3.f, nullptr, ZuValueMeaning_Independent, false));
  // This user is recorded directly, without a value in m_gameSyncs. On destruction it has to be
  // handled by the modulator manager, which the call count below checks.
  EXPECT_TRUE(CZuGameSyncScope::AddGameSyncScopeUser({30, ZuGameSyncType_Modulator}, key));
  ZuRTPCKey global;
  const ZuGameSyncID gp10 = ids[0];
  ASSERT_EQ(ZU_Success, m_gameSyncs.SetGameSyncValue(gp10, global, 1.f, nullptr, ZuValueMeaning_Independent, false));
  // The three values at the object's scope and the modulator make four. The global value, set with
  // an empty key, is not recorded on the object.
  EXPECT_EQ(4u, pObj->m_scopeUsers.Length());
  ZuTestSeamCalls::Reset();
  CZuModulatorMgr modulators;
  // The manager must be in place while the object is destroyed. It is a local, so the global
  // pointer is cleared right after the unregistration.
  g_pModulatorMgr = &modulators;

  m_registry.UnregisterObject(7);
  g_pModulatorMgr = nullptr;

  // ids[0] is left out because it also has a global value: a look-up with the object's key falls
  // back to that one. It is checked on its own below, where 3 has given way to 1.
  for (const ZuGameSyncID& id : {ids[1], ids[2]}) {
    ZuReal32 f = -1.f;
    EXPECT_NE(ZU_Success, m_gameSyncs.GetGameSyncValue(id, key, f)) << id.id;
  }
  ZuReal32 f = 0.f;
  EXPECT_EQ(ZU_Success, m_gameSyncs.GetGameSyncValue(gp10, key, f));
  EXPECT_EQ(1.f, f) << "the global value stays";
  EXPECT_EQ(1u, ZuTestSeamCalls::Count("CZuModulatorMgr::UnsetValuesMatching")) << "modulators go to their manager";
  // Both overrides must be gone although the two nodes share an ID, which shows that each was
  // looked up in its own table.
  EXPECT_EQ(nullptr, pNode->m_sisOwner.GetSIS(pObj));
  EXPECT_EQ(nullptr, pBus->m_sisOwner.GetSIS(pObj));
  EXPECT_EQ(0u, pNode->m_sisOwner.NumSIS());
  EXPECT_EQ(1, pNode->GetRefCount());  // the look-up's reference was given back

  pNode->Release();
  pBus->Release();
}

TEST_F(Registry, RegistryWideModifiedNodesAreListedOnce) {
  CZuParameterNodeBase* pNode = ZuTest::TestNode::Create(9, false);
  ASSERT_NE(nullptr, pNode);
  // Repeated marks of the same node must not let the list grow: twelve calls leave one entry.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(ZU_Success, m_registry.SetNodeIDAsModified(pNode));
  EXPECT_EQ(1u, m_registry.m_listModifiedNodes.Length());
  EXPECT_FALSE(m_registry.m_listModifiedNodes.First()->bIsBus);
  pNode->Destroy();
}

// ---- registration failures

TEST_F(Registry, AFailedReRegistrationKeepsTheObjectItsUsersHold) {
  CZuRegisteredObj* pObj = Register(8);
  pObj->AddRef();  // a voice
  // With the emitter gone, registering again has something to allocate and so can fail. An intact
  // object would have succeeded even without memory for a new emitter.
  pObj->DestroyComponent(GameObjComponentIdx_Emitter);

  MemHooks::FailFrom(1);
  EXPECT_EQ(ZU_Fail, m_registry.RegisterObject(8));
  MemHooks::FailAt(0);
  // The failure is reported, but the object was there before the call: it must stay registered,
  // with both the registration's and the voice's reference.
  EXPECT_EQ(pObj, m_registry.GetObj(8));
  EXPECT_TRUE(pObj->IsRegistered());
  EXPECT_EQ(2u, pObj->RefCount());

  EXPECT_EQ(ZU_Success, m_registry.RegisterObject(8));  // memory back: the emitter comes
  EXPECT_NE(nullptr, pObj->GetComponent<CZuEmitter>());
  pObj->Release();
}

TEST_F(Registry, InitFailsCleanlyWithoutMemory) {
  // The fixture has already initialised the registry, so it is taken down first. It is initialised
  // again at the end, because the fixture goes on to use it.
  m_registry.Term();
  const long runs = ZuTest::SweepAllocationFailures([&]() {
    const ZURESULT res = m_registry.Init();
    if (res == ZU_Success) {
      EXPECT_EQ(CZuRegistryMgr::kActiveEmitterBuckets, CZuRegistryMgr::s_activeEmitters.HashSize());
      m_registry.Term();
      return true;
    }
    EXPECT_EQ(ZU_InsufficientMemory, res);
    // Term has to cope with an Init that stopped half-way, as each failing run of the sweep ends
    // here.
    m_registry.Term();
    return false;
  });
  // One run that fails and one that succeeds: Init has a single allocation that can fail.
  EXPECT_EQ(2, runs);
  ASSERT_EQ(ZU_Success, m_registry.Init());
}

TEST_F(Registry, AnObjectNamedAsListenerBecomesOneWhenItRegisters) {
  // 50 is named as a default listener and 60 as a listener of object 1, both before they are
  // registered. Registration looks for such earlier mentions and adds the listener component; 70
  // is named nowhere and gets none.
  m_registry.UpdateDefaultListeners(Set({50}), ZuListenerOp_Set);
  Register(1);
  m_registry.UpdateListeners(1, Set({60}), ZuListenerOp_Add);  // not registered yet: no component
  CZuRegisteredObj* p50 = Register(50);
  CZuRegisteredObj* p60 = Register(60);
  CZuRegisteredObj* p70 = Register(70);
  EXPECT_NE(nullptr, p50->GetComponent<CZuListener>());
  EXPECT_NE(nullptr, p60->GetComponent<CZuListener>());
  EXPECT_EQ(nullptr, p70->GetComponent<CZuListener>());
}

TEST_F(Registry, RegistrationSurvivesEveryAllocationFailure) {
  // Buckets of the map, the default routing and the moved-listener set exist before the sweep, as
  // after any first use.
  Register(1);
  Register(2);
  m_registry.UpdateDefaultListeners(Set({2}), ZuListenerOp_Set);
  m_registry.UnregisterAll(nullptr);
  const ZuListenerSet listeners = Set({2, 3});
  const ZuObstructionOcclusionValues rays[3] = {{0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f}};

  const long runs = ZuTest::SweepAllocationFailures([&]() {
    // The sweep goes on until a run returns true, so ok has to turn false whenever a step lost
    // something. Otherwise the sweep would stop before the later allocations had failed.
    bool ok = true;
    for (ZuGameObjectID id : {1ull, 2ull, 3ull}) {
      const ZURESULT res = m_registry.RegisterObject(id);
      if (res != ZU_Success) {
        EXPECT_EQ(ZU_Fail, res);
        // A new object that could not be completed must not stay behind under its ID, unlike the
        // object with users in the test on failed re-registration.
        EXPECT_FALSE(m_registry.IsGameObjectRegistered(id));
        ok = false;
      }
    }
    if (CZuRegisteredObj* p = m_registry.GetObj(1)) {
      m_registry.UpdateListeners(1, listeners, ZuListenerOp_Set);
      m_registry.SetMultipleObstructionAndOcclusion(p, 2, rays, 3);
      if (m_registry.SetSwitchDormant(p, 77, 4) != ZU_Success) ok = false;
      // The extra reference makes the object active, so that the update builds its rays and the
      // allocations for that are swept too. It is given back before UnregisterAll, or the object
      // would outlive the run.
      p->AddRef();
      m_registry.UpdateGameObjectPositions();
      p->Release();
      // The result of UpdateListeners and of the obstruction call is not looked at; what they
      // stored tells whether memory ran out: two listeners, and three rays for listener 2.
      ok = ok && p->GetListeners().Length() == 2;
      const CZuEmitter* pEmitter = p->GetComponent<CZuEmitter>();
      const ZuPerLstnrObjData* pData = pEmitter ? pEmitter->m_PositionRegistry.GetListenerData(2) : nullptr;
      ok = ok && pData && pData->Length() == 3;
    }
    // Every run must leave the registry empty, so that the next one makes its allocations from the
    // same start.
    m_registry.UnregisterAll(nullptr);
    return ok;
  });
  // Guards against a sweep that ends early, which would leave the later steps untested.
  EXPECT_GT(runs, 5);
}

// ---- positions and per-listener values

TEST_F(Registry, SetPositionReachesTheEmitterOrTheListenerByFlag) {
  CZuRegisteredObj* pObj = Register(4);
  ASSERT_EQ(ZU_Success, m_registry.EnsureListenerExists(4));
  const ZuChannelEmitter positions[3] = {Pos(1), Pos(2), Pos(3)};
  CZuEmitter* pEmitter = pObj->GetComponent<CZuEmitter>();
  CZuListener* pListener = pObj->GetComponent<CZuListener>();

  // The object has both an emitter and a listener, and the flags choose which one moves. With the
  // emitter flag the listener stays at the origin.
  EXPECT_EQ(ZU_Success, m_registry.SetPosition(4, positions, 3, ZU::SoundEngine::MultiPositionType_MultiSources,
                                               ZuSetPositionFlags_Emitter));
  EXPECT_EQ(3u, pEmitter->m_PositionRegistry.m_uNumPosition);
  EXPECT_EQ(3.0, pEmitter->m_PositionRegistry.m_aPosition[2].position.position.X);
  EXPECT_EQ(0.0, pListener->data.position.position.X);

  // Passes the second entry alone, so X = 2 arrives at the listener while the emitter keeps its
  // three positions.
  EXPECT_EQ(ZU_Success, m_registry.SetPosition(4, positions + 1, 1, ZU::SoundEngine::MultiPositionType_SingleSource,
                                               ZuSetPositionFlags_Listener));
  EXPECT_EQ(2.0, pListener->data.position.position.X);
  EXPECT_EQ(3u, pEmitter->m_PositionRegistry.m_uNumPosition);
  EXPECT_TRUE(CZuListener::m_dirty.Exists(4));
  // Side vector of front +Z and top +Y is +X.
  EXPECT_EQ(1.0f, pListener->Matrix[0][0]);

  // No positions at all is accepted and leaves the emitter with none; only an unregistered ID
  // fails, as below.
  EXPECT_EQ(ZU_Success, m_registry.SetPosition(4, nullptr, 0, ZU::SoundEngine::MultiPositionType_SingleSource,
                                               ZuSetPositionFlags_Default));
  EXPECT_EQ(0u, pEmitter->m_PositionRegistry.m_uNumPosition);
  EXPECT_EQ(ZU_Fail, m_registry.SetPosition(99, positions, 1, ZU::SoundEngine::MultiPositionType_SingleSource,
                                            ZuSetPositionFlags_Default));
}

TEST_F(Registry, ANewListenerStartsAtItsEmittersFirstPosition) {
  Register(4);
  const ZuChannelEmitter p[2] = {Pos(7), Pos(8)};
  m_registry.SetPosition(4, p, 2, ZU::SoundEngine::MultiPositionType_MultiDirections, ZuSetPositionFlags_Emitter);
  EXPECT_EQ(ZU_Success, m_registry.SetGameObjectScalingFactor(4, 3.0f));
  // Cleared so that the mark found below can come only from the listener being made.
  CZuListener::m_dirty.RemoveAll();
  ASSERT_EQ(ZU_Success, m_registry.EnsureListenerExists(4));
  const CZuListener* pListener = CZuListener::GetListenerData(4);
  ASSERT_NE(nullptr, pListener);
  // Of the two positions, 7 and 8, the listener takes the first. It takes over the emitter's
  // scaling factor as well.
  EXPECT_EQ(7.0, pListener->data.position.position.X);
  EXPECT_EQ(3.0f, pListener->data.fScalingFactor);
  EXPECT_TRUE(CZuListener::m_dirty.Exists(4));
  EXPECT_EQ(nullptr, CZuListener::GetListenerData(5));
}

// One row of the table below: an entry with uBefore rays is given uGiven values. In each row
// uAfter is the larger of the two, as an entry grows but never shrinks.
struct RayCase {
  ZuUInt32 uBefore;  // rays the entry had (0: no entry)
  ZuUInt32 uGiven;
  ZuUInt32 uAfter;
  ZuReal32 expected[5];  // obstruction per ray afterwards
};

TEST_F(Registry, ObstructionRaysGrowFromTheLastRayAndTheLastValueFillsTheRest) {
  // In the second row the values 1, 2, 3 go to the first three rays and the 3 also fills rays 3
  // and 4. In the last row nothing is given, so both rays keep the 9 they had.
  const RayCase cases[] = {
      {0, 2, 2, {1, 2}},
      {5, 3, 5, {1, 2, 3, 3, 3}},
      {2, 5, 5, {1, 2, 3, 4, 5}},
      {3, 1, 3, {1, 1, 1}},
      {2, 0, 2, {9, 9}},
  };
  for (const RayCase& c : cases) {
    ZuPositionStore store;
    ZuObstructionOcclusionValues before[5], given[5];
    // The first member of the pair is occlusion, the second obstruction. The 9 marks an old value,
    // while the given ones count up from 1.
    for (ZuUInt32 i = 0; i < 5; ++i) {
      before[i] = {0.5f, 9.0f};
      given[i] = {0.25f, (ZuReal32)(i + 1)};
    }
    // With uBefore at 0 the first call is left out, so that the second one has to create the
    // entry.
    if (c.uBefore) store.SetObstructionOcclusion(7, before, c.uBefore);
    EXPECT_EQ(ZU_Success, store.SetObstructionOcclusion(7, given, c.uGiven));
    const ZuPerLstnrObjData* pRays = store.GetListenerData(7);
    ASSERT_NE(nullptr, pRays);
    ASSERT_EQ(c.uAfter, pRays->Length()) << c.uBefore << " " << c.uGiven;
    for (ZuUInt32 i = 0; i < c.uAfter; ++i) {
      EXPECT_EQ(c.expected[i], (*pRays)[i].obstruction) << c.uBefore << " " << c.uGiven << " ray " << i;
      // Rays made through obstruction alone start with spread 0 and aperture 100.
      EXPECT_EQ(0.0f, (*pRays)[i].spread);
      EXPECT_EQ(100.0f, (*pRays)[i].aperture);
    }
  }
}

TEST_F(Registry, SpreadAndApertureKeepObstructionAndNewRaysCopyTheLastOne) {
  ZuPositionStore store;
  const ZuObstructionOcclusionValues obs[2] = {{0.1f, 0.2f}, {0.3f, 0.4f}};
  store.SetObstructionOcclusion(1, obs, 2);
  const ZuReal32 spreads[3] = {10, 20, 30};
  const ZuReal32 apertures[3] = {40, 50, 60};
  // Three values meet an entry of two rays, so a third ray is added as a copy of ray 1 before its
  // spread and aperture are written. That is where its obstruction of 0.4 and occlusion of 0.3
  // come from.
  store.SetSpreadAndApertureValues(1, spreads, apertures, 3);
  const ZuPerLstnrObjData& rays = *store.GetListenerData(1);
  ASSERT_EQ(3u, rays.Length());
  EXPECT_EQ(0.4f, rays[2].obstruction);  // copied from ray 1
  EXPECT_EQ(0.3f, rays[2].occlusion);
  EXPECT_EQ(30.0f, rays[2].spread);
  EXPECT_EQ(60.0f, rays[2].aperture);
  EXPECT_EQ(0.2f, rays[0].obstruction);
}

TEST_F(Registry, RayDataOutOfMemoryKeepsTheOldCount) {
  ZuPositionStore store;
  ZuObstructionOcclusionValues v[4] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}};
  store.SetObstructionOcclusion(1, v, 2);
  MemHooks::FailFrom(1);
  EXPECT_EQ(ZU_Success, store.SetObstructionOcclusion(1, v + 1, 4));
  EXPECT_EQ(ZU_Success, store.SetObstructionOcclusion(2, v, 1));  // no entry can be added
  MemHooks::FailAt(0);
  const ZuPerLstnrObjData& rays = *store.GetListenerData(1);
  ASSERT_EQ(2u, rays.Length());
  EXPECT_EQ(2.0f, rays[0].obstruction);
  EXPECT_EQ(3.0f, rays[1].obstruction);
  // The call reported success although nothing was stored, so a caller learns of the missing entry
  // only through this null.
  EXPECT_EQ(nullptr, store.GetListenerData(2));
}

TEST_F(Registry, ObstructionByIdNeedsARegisteredEmitterAndMakesTheListenerOne) {
  CZuRegisteredObj* pE = Register(1);
  CZuRegisteredObj* pL = Register(2);
  EXPECT_EQ(ZU_Fail, m_registry.SetObjectObstructionAndOcclusion(99, 2, 0.5f, 0.5f));
  // The emitter comes first, then the listener. Object 2 was a plain object until now; being named
  // here gives it its listener component.
  EXPECT_EQ(ZU_Success, m_registry.SetObjectObstructionAndOcclusion(1, 2, 0.5f, 0.25f));
  EXPECT_NE(nullptr, pL->GetComponent<CZuListener>());
  CZuEmitter* pEmitter = pE->GetComponent<CZuEmitter>();
  // New obstruction values mark the emitter just as a move does.
  EXPECT_TRUE(pEmitter->IsPositionDirty());
  EXPECT_EQ(0.5f, (*pEmitter->m_PositionRegistry.GetListenerData(2))[0].obstruction);
  EXPECT_EQ(0.25f, (*pEmitter->m_PositionRegistry.GetListenerData(2))[0].occlusion);
}

TEST_F(Registry, ScalingFactorGoesToTheEmitterElseTheListenerElseFails) {
  CZuRegisteredObj* pObj = Register(1);
  EXPECT_EQ(ZU_Fail, m_registry.SetGameObjectScalingFactor(2, 2.0f));
  EXPECT_EQ(ZU_Success, m_registry.SetGameObjectScalingFactor(1, 2.0f));
  EXPECT_EQ(2.0f, pObj->GetComponent<CZuEmitter>()->m_fScalingFactor);

  pObj->DestroyComponent(GameObjComponentIdx_Emitter);
  // Object 1 is still registered, but with neither emitter nor listener there is no place to store
  // the factor.
  EXPECT_EQ(ZU_Fail, m_registry.SetGameObjectScalingFactor(1, 3.0f));
  ASSERT_EQ(ZU_Success, m_registry.EnsureListenerExists(1));
  EXPECT_EQ(ZU_Success, m_registry.SetGameObjectScalingFactor(1, 3.0f));
  EXPECT_EQ(3.0f, pObj->GetComponent<CZuListener>()->data.fScalingFactor);
  // Without an emitter there are no pairs to count, whatever the routing says.
  EXPECT_EQ(0u, pObj->GetNumEmitterListenerPairs());
}

TEST_F(Registry, SwitchHistoryCountsRepeatsOfTheSameSwitch) {
  CZuRegisteredObj* pA = Register(1);
  CZuRegisteredObj* pB = Register(2);
  EXPECT_EQ(ZU_Fail, m_registry.SetSwitchDormant(nullptr, 5, 1));
  // The count starts at 0 for the first switch stored under a key, but at 1 after a change to
  // another switch: 11, 11, 11, 12 gives 0, 1, 2, 1.
  EXPECT_EQ(ZU_Success, m_registry.SetSwitchDormant(pA, 5, 11));
  EXPECT_EQ(0u, m_registry.GetSwitchHistItem(pA, 5).NumPlayBack);
  EXPECT_EQ(ZU_Success, m_registry.SetSwitchDormant(pA, 5, 11));
  EXPECT_EQ(1u, m_registry.GetSwitchHistItem(pA, 5).NumPlayBack);
  EXPECT_EQ(ZU_Success, m_registry.SetSwitchDormant(pA, 5, 11));
  EXPECT_EQ(2u, m_registry.GetSwitchHistItem(pA, 5).NumPlayBack);
  EXPECT_EQ(ZU_Success, m_registry.SetSwitchDormant(pA, 5, 12));
  EXPECT_EQ(12u, m_registry.GetSwitchHistItem(pA, 5).LastSwitch);
  EXPECT_EQ(1u, m_registry.GetSwitchHistItem(pA, 5).NumPlayBack);

  EXPECT_EQ(ZU_Success, m_registry.SetSwitchHistItem(pB, 5, ZuSwitchHistItem{3, 4}));
  EXPECT_EQ(ZU_Success, m_registry.SetSwitchHistItem(pB, 6, ZuSwitchHistItem{7, 8}));
  // With an object given, only that object's entry for key 5 goes; its key 6 and the other
  // object's key 5 stay. A cleared entry reads as zero.
  EXPECT_EQ(ZU_Success, m_registry.ClearSwitchHist(5, pB));
  EXPECT_EQ(0u, m_registry.GetSwitchHistItem(pB, 5).LastSwitch);
  EXPECT_EQ(7u, m_registry.GetSwitchHistItem(pB, 6).LastSwitch);
  EXPECT_EQ(12u, m_registry.GetSwitchHistItem(pA, 5).LastSwitch);
  // A null object clears the key for all objects, so the two calls empty what is left on both.
  EXPECT_EQ(ZU_Success, m_registry.ClearSwitchHist(6, nullptr));
  EXPECT_EQ(ZU_Success, m_registry.ClearSwitchHist(5, nullptr));
  EXPECT_EQ(0u, m_registry.GetSwitchHistItem(pA, 5).LastSwitch);
  EXPECT_EQ(0u, m_registry.GetSwitchHistItem(pB, 6).LastSwitch);
}

// ---- listener routing

TEST_F(Registry, ListenerOperationsRouteTheEmitterAndDropDataOfListenersNoLongerUsed) {
  CZuRegisteredObj* pE = Register(1);
  CZuRegisteredObj* pL2 = Register(2);
  Register(3);
  m_registry.UpdateListeners(1, Set({2, 3}), ZuListenerOp_Set);
  // Two listeners set in one call ask for the graph only once.
  EXPECT_EQ(1u, ZuTestSeamCalls::Count("CZuLEngine::ReevaluateGraph"));
  EXPECT_EQ(CZuLEngine::GraphState_Reevaluate, CZuLEngine::m_eGraphState);
  EXPECT_NE(nullptr, pL2->GetComponent<CZuListener>());
  ASSERT_EQ(2u, pE->GetListeners().Length());
  // One default position heard by two listeners makes two pairs.
  EXPECT_EQ(2u, pE->GetNumEmitterListenerPairs());

  // Gives each listener ray data, so that the removal below can show that only the dropped
  // listener's data goes.
  EXPECT_EQ(ZU_Success, m_registry.SetObjectObstructionAndOcclusion(1, 2, 0.5f, 0.5f));
  EXPECT_EQ(ZU_Success, m_registry.SetObjectObstructionAndOcclusion(1, 3, 0.5f, 0.5f));
  m_registry.UpdateListeners(1, Set({2}), ZuListenerOp_Remove);
  const ZuPositionStore& store = pE->GetComponent<CZuEmitter>()->m_PositionRegistry;
  EXPECT_EQ(nullptr, store.GetListenerData(2));
  EXPECT_NE(nullptr, store.GetListenerData(3));
  EXPECT_TRUE(pE->GetComponent<CZuEmitter>()->IsPositionDirty());

  // 4 is not registered, yet it can be added to the routing: the list holds IDs, not objects.
  m_registry.UpdateListeners(1, Set({4}), ZuListenerOp_Add);
  EXPECT_TRUE(pE->GetListeners().Exists(4));
  EXPECT_TRUE(pE->GetListeners().Exists(3));

  // Back to the default routing, which names nobody.
  m_registry.ResetListenersToDefault(1);
  EXPECT_EQ(0u, pE->GetListeners().Length());
  // Leaving the emitter's own routing counts as dropping its listeners, so the data for 3 goes as
  // well.
  EXPECT_EQ(nullptr, store.GetListenerData(3));
}

TEST_F(Registry, DefaultListenersServeEveryEmitterThatDoesNotOverride) {
  CZuRegisteredObj* pA = Register(1);
  CZuRegisteredObj* pB = Register(2);
  Register(10);
  m_registry.UpdateListeners(2, Set({10}), ZuListenerOp_Set);
  // Both flags are cleared so that a set flag below can come only from the change of the default.
  pA->GetComponent<CZuEmitter>()->ClearPositionDirty();
  pB->GetComponent<CZuEmitter>()->ClearPositionDirty();

  m_registry.UpdateDefaultListeners(Set({11, 12}), ZuListenerOp_Set);
  EXPECT_EQ(2u, pA->GetListeners().Length());
  EXPECT_TRUE(pA->GetComponent<CZuEmitter>()->IsPositionDirty());
  // Object 2 has its own routing to 10, so a new default neither marks it nor changes its list.
  EXPECT_FALSE(pB->GetComponent<CZuEmitter>()->IsPositionDirty());
  EXPECT_EQ(1u, pB->GetListeners().Length());

  // Removing, even nothing, from a component that did not override copies the default first; the
  // copy stays and no longer follows the default.
  CZuConnectedListeners* pCl = pA->CreateComponent<CZuConnectedListeners>();
  // 99 is not in the list, so nothing is removed; the call still turns the default's 11 and 12
  // into the object's own list.
  m_registry.UpdateListeners(1, Set({99}), ZuListenerOp_Remove);
  EXPECT_TRUE(pCl->m_bOverrideUserDefault);
  EXPECT_EQ(2u, pA->GetListeners().Length());
  m_registry.UpdateListeners(1, Set({11}), ZuListenerOp_Remove);
  ASSERT_EQ(1u, pA->GetListeners().Length());
  EXPECT_TRUE(pA->GetListeners().Exists(12));
  // The removal of 11 worked on the object's copy, so the shared default still has both.
  EXPECT_EQ(2u, CZuConnectedListeners::s_pDefaultConnectedListeners->GetListeners().Length());
  m_registry.UpdateDefaultListeners(Set({13}), ZuListenerOp_Add);
  EXPECT_EQ(1u, pA->GetListeners().Length());

  // A copy that cannot be made leaves an object on the default with nothing of its own.
  CZuConnectedListeners* pClB = pB->GetComponent<CZuConnectedListeners>();
  pClB->ResetListenersToDefault();
  MemHooks::FailFrom(1);
  pClB->RemoveListeners(Set({}));
  MemHooks::FailAt(0);
  EXPECT_FALSE(pClB->m_bOverrideUserDefault);
  // These are the default's 11, 12 and 13. If the override flag were set without a copy, the
  // object would be left with an empty list.
  EXPECT_EQ(3u, pB->GetListeners().Length());
}

TEST_F(Registry, OutputBusVolumeAndAuxSendsAreStoredPerListener) {
  CZuRegisteredObj* pE = Register(1);
  Register(2);
  Register(3);
  m_registry.UpdateListeners(1, Set({2, 3}), ZuListenerOp_Set);
  m_registry.SetGameObjectOutputBusVolume(1, 2, 0.5f);
  CZuConnectedListeners* pCl = pE->GetComponent<CZuConnectedListeners>();
  EXPECT_EQ(0.5f, pCl->GetUserGain(2));
  // A listener without a stored gain reads as 1.
  EXPECT_EQ(1.0f, pCl->GetUserGain(3));
  // The invalid ID stands for all listeners and also replaces the 0.5 stored for listener 2 alone.
  m_registry.SetGameObjectOutputBusVolume(1, ZU_INVALID_GAME_OBJECT, 0.25f);
  EXPECT_EQ(0.25f, pCl->GetUserGain(2));
  EXPECT_EQ(0.25f, pCl->GetUserGain(3));
  m_registry.SetGameObjectOutputBusVolume(99, 2, 0.0f);  // ignored

  // Two of the four are kept: the second names bus 0 and the third has gain 0, and both are passed
  // over. The last, with the invalid ID, is stored under that ID.
  const ZuAuxSendValue sends[4] = {{2, 500, 0.75f}, {3, 0, 1.0f}, {3, 501, 0.0f}, {ZU_INVALID_GAME_OBJECT, 502, 0.5f}};
  m_registry.SetGameObjectAuxSendValues(1, sends, 4);
  EXPECT_TRUE(pCl->m_bOverrideAuxDefault);
  EXPECT_EQ(2u, pCl->m_aux.m_assoc.Length());
  EXPECT_EQ(0.75f, pCl->GetAuxGain(2, 500));
  EXPECT_EQ(0.5f, pCl->GetAuxGain(ZU_INVALID_GAME_OBJECT, 502));
  EXPECT_EQ(1.0f, pCl->GetAuxGain(3, 501));  // skipped: absent
  // Each call replaces the whole set, so passing only the first send drops the one for 502.
  m_registry.SetGameObjectAuxSendValues(1, sends, 1);
  EXPECT_EQ(1u, pCl->m_aux.m_assoc.Length());
}

// ---- frame update and distance probes

TEST_F(Registry, FrameUpdateRebuildsMovedActiveEmittersAndListenersEmittersOnce) {
  CZuRegisteredObj* pActive = Register(1);
  CZuRegisteredObj* pIdle = Register(2);
  CZuRegisteredObj* pListener = Register(3);
  ASSERT_EQ(ZU_Success, m_registry.EnsureListenerExists(3));
  pActive->AddRef();

  m_registry.UpdateGameObjectPositions();
  // Reads how often an object's rays were built. An object that has no ray component yet counts as
  // zero.
  auto builds = [](CZuRegisteredObj* p) {
    CZuVolumeRayComponent* pRays = p->GetComponent<CZuVolumeRayComponent>();
    return pRays ? pRays->m_uNumBuilds : 0u;
  };
  EXPECT_EQ(1u, builds(pActive));
  EXPECT_EQ(0u, builds(pIdle));  // moves without users are picked up when a user comes
  // A listener's own emitter is rebuilt too, although the test has given this object no user.
  EXPECT_EQ(1u, builds(pListener));

  // Nothing has moved since the last update, so no rays are built again.
  m_registry.UpdateGameObjectPositions();
  EXPECT_EQ(1u, builds(pActive));

  const ZuChannelEmitter p = Pos(5);
  m_registry.SetPosition(1, &p, 1, ZU::SoundEngine::MultiPositionType_SingleSource, ZuSetPositionFlags_Emitter);
  m_registry.UpdateGameObjectPositions();
  EXPECT_EQ(2u, builds(pActive));

  // Moved while idle, picked up when a user comes; moved and then left alone, not rebuilt.
  pIdle->AddRef();
  m_registry.SetPosition(1, &p, 1, ZU::SoundEngine::MultiPositionType_SingleSource, ZuSetPositionFlags_Emitter);
  // Released between the move and the update: the object is idle when the frame comes, so it isn't
  // rebuilt and its mark stays for its next user.
  pActive->Release();
  m_registry.UpdateGameObjectPositions();
  EXPECT_EQ(1u, builds(pIdle));
  EXPECT_EQ(2u, builds(pActive));
  EXPECT_TRUE(pActive->GetComponent<CZuEmitter>()->IsPositionDirty());
  pActive->AddRef();
  m_registry.UnregisterObject(1);  // a moved emitter whose object goes while it plays
  // The reference makes the moved emitter active again, then this release destroys it before any
  // update. It must leave the moved list as it goes, or the update below would follow a dead
  // pointer.
  pActive->Release();
  m_registry.UpdateGameObjectPositions();
  EXPECT_EQ(nullptr, CZuEmitter::s_pMovedActive);
  pIdle->Release();
}

TEST_F(Registry, NotifyListenerPosChangedMarksTheEmittersHeardByThoseListeners) {
  CZuRegisteredObj* pA = Register(1);
  CZuRegisteredObj* pB = Register(2);
  Register(10);
  m_registry.UpdateListeners(1, Set({10}), ZuListenerOp_Set);
  pA->GetComponent<CZuEmitter>()->ClearPositionDirty();
  pB->GetComponent<CZuEmitter>()->ClearPositionDirty();
  // Object 1 is routed to 10 and is marked. Object 2 follows the default routing, which names
  // nobody here, and stays unmarked.
  m_registry.NotifyListenerPosChanged(Set({10}));
  EXPECT_TRUE(pA->GetComponent<CZuEmitter>()->IsPositionDirty());
  EXPECT_FALSE(pB->GetComponent<CZuEmitter>()->IsPositionDirty());
}

TEST_F(Registry, DistanceProbeHoldsItsObjectAndMovesMarkTheListener) {
  CZuRegisteredObj* pL = Register(1);
  CZuRegisteredObj* pP = Register(2);
  // Both sides must be registered: first the probe is unknown, then the listener.
  EXPECT_EQ(ZU_Fail, m_registry.SetDistanceProbe(1, 99));
  EXPECT_EQ(ZU_Fail, m_registry.SetDistanceProbe(98, 2));
  EXPECT_EQ(ZU_Success, m_registry.SetDistanceProbe(1, 2));
  // The listener holds the probe like any other user, which also makes the probe's object active.
  EXPECT_EQ(2u, pP->RefCount());
  EXPECT_TRUE(IsActiveEmitter(pP));
  EXPECT_TRUE(pP->GetComponent<CZuEmitter>()->m_distanceProbeForListeners.Exists(1));

  CZuListener::m_dirty.RemoveAll();
  const ZuChannelEmitter p = Pos(1);
  m_registry.SetPosition(2, &p, 1, ZU::SoundEngine::MultiPositionType_SingleSource, ZuSetPositionFlags_Emitter);
  // Only the probe moved, but the listener that uses it is the one marked.
  EXPECT_TRUE(CZuListener::m_dirty.Exists(1));

  // Naming the listener as its own probe means having none, so the reference is given back and the
  // link is cleared on both sides.
  EXPECT_EQ(ZU_Success, m_registry.SetDistanceProbe(1, 1));  // itself: reset
  EXPECT_EQ(1u, pP->RefCount());
  EXPECT_FALSE(pP->GetComponent<CZuEmitter>()->m_distanceProbeForListeners.Exists(1));
  EXPECT_EQ(nullptr, pL->GetComponent<CZuListener>()->pDistanceProbe);

  // A probe whose emitter is gone cannot be one.
  pP->DestroyComponent(GameObjComponentIdx_Emitter);
  EXPECT_EQ(ZU_Fail, m_registry.SetDistanceProbe(1, 2));
  // The failed call must not leave a reference behind.
  EXPECT_EQ(1u, pP->RefCount());
}

TEST_F(Registry, ListenersProbingEachOtherDoNotKeepEachOtherAlive) {
  Register(1);
  Register(2);
  // Each object now holds a reference to the other. If unregistering gave back only the
  // registration's reference, both would stay at one for good, so it has to drop the probe as
  // well.
  ASSERT_EQ(ZU_Success, m_registry.SetDistanceProbe(1, 2));
  ASSERT_EQ(ZU_Success, m_registry.SetDistanceProbe(2, 1));
  m_registry.UnregisterAll(nullptr);
  EXPECT_TRUE(CZuEmitter::sList.IsEmpty());  // both gone (no leak, checked by the fixture)
}

TEST_F(Registry, ListenerSpatializationCopiesTheVolumes) {
  Register(1);
  Register(2);
  ASSERT_EQ(ZU_Success, m_registry.EnsureListenerExists(1));
  ZuChannelConfig cfg{};
  cfg.uNumChannels = 2;
  ZuReal32 volumes[2] = {-3.0f, -6.0f};
  // 3 is not registered. An unknown ID is refused, whereas a registered object without the
  // component is given one below.
  EXPECT_EQ(ZU_InvalidParameter, CZuListener::SetListenerSpatialization(3, true, cfg, volumes));
  // A registered object without listener component gets one.
  EXPECT_EQ(ZU_Success, CZuListener::SetListenerSpatialization(2, true, cfg, volumes));
  EXPECT_NE(nullptr, CZuListener::GetListenerData(2));
  EXPECT_EQ(ZU_Success, CZuListener::SetListenerSpatialization(1, false, cfg, volumes));
  // Changes the caller's array after the call; the -3 read back below shows that the volumes were
  // copied.
  volumes[0] = 0.0f;
  bool bSpatialized = true;
  ZuReal32* pVolumes = nullptr;
  ZuChannelConfig out{};
  EXPECT_EQ(ZU_Success, CZuListener::GetListenerSpatialization(1, bSpatialized, pVolumes, out));
  EXPECT_FALSE(bSpatialized);
  ASSERT_NE(nullptr, pVolumes);
  EXPECT_EQ(-3.0f, pVolumes[0]);
  EXPECT_EQ(2u, out.uNumChannels);
  const CZuListener* pL = CZuListener::GetListenerData(1);
  // The same volumes are kept twice, in decibels and as linear gains: 10^(-6/20) is about 0.501.
  EXPECT_NEAR(0.501187f, pL->pUserDefinedSpeakerGains[1], 1e-3f);  // -6 dB, linear
  // The gains must start on a 16-byte boundary.
  EXPECT_EQ(0u, reinterpret_cast<ZuUIntPtr>(pL->pUserDefinedSpeakerGains) % 16);

  // Without volumes the stored ones go; no channels with volumes is refused after that.
  EXPECT_EQ(ZU_Success, CZuListener::SetListenerSpatialization(1, true, cfg, nullptr));
  EXPECT_EQ(ZU_Success, CZuListener::GetListenerSpatialization(1, bSpatialized, pVolumes, out));
  EXPECT_TRUE(bSpatialized);
  EXPECT_EQ(nullptr, pVolumes);
  EXPECT_EQ(ZU_UnsupportedChannelConfig, CZuListener::SetListenerSpatialization(1, false, ZuChannelConfig{}, volumes));
  // The refused call has left no volumes behind, as the call before it had already removed them.
  EXPECT_EQ(nullptr, pL->pUserDefinedSpeakerGainsDB);

  // No memory for the block: ZU_Fail, the flag set, no offsets kept.
  EXPECT_EQ(ZU_Success, CZuListener::SetListenerSpatialization(1, true, cfg, volumes));
  MemHooks::FailFrom(1);
  EXPECT_EQ(ZU_Fail, CZuListener::SetListenerSpatialization(1, false, cfg, volumes));
  MemHooks::FailAt(0);
  EXPECT_FALSE(pL->data.bSpatialized);
  // The volumes stored by the successful call just before are gone too: a failure doesn't bring
  // the old ones back.
  EXPECT_EQ(nullptr, pL->pUserDefinedSpeakerGainsDB);
}

// ---- checks on what the game passes

ZuWorldTransform Transform(ZuVector in_front, ZuVector in_top, ZuVector64 in_pos = {0, 0, 0}) {
  ZuWorldTransform t;
  t.orientationFront = in_front;
  t.orientationTop = in_top;
  t.position = in_pos;
  return t;
}

TEST(PositionChecks, TransformValidity) {
  const ZuReal32 nan = std::numeric_limits<ZuReal32>::quiet_NaN();
  const ZuReal32 inf = std::numeric_limits<ZuReal32>::infinity();
  // Sine and cosine of 30 degrees. They make a top vector of length 1 that leans to within 30
  // degrees of the front, so that row can fail only because of the angle.
  const ZuReal32 s30 = 0.5f, c30 = 0.8660254f;
  struct Case {
    const char* what;
    ZuWorldTransform t;
    bool valid;
  } cases[] = {
      {"front +Z, top +Y", Transform({0, 0, 1}, {0, 1, 0}), true},
      {"front length 1.05", Transform({0, 0, 1.05f}, {0, 1, 0}), false},
      {"front length 1.04", Transform({0, 0, 1.04f}, {0, 1, 0}), true},
      {"top length 0.94", Transform({0, 0, 1}, {0, 0.94f, 0}), false},
      {"top length 0.95", Transform({0, 0, 1}, {0, 0.95f, 0}), true},
      {"30 degrees apart", Transform({0, 0, 1}, {0, s30, c30}), false},
      {"90 degrees apart", Transform({1, 0, 0}, {0, 1, 0}), true},
      {"NaN position", Transform({0, 0, 1}, {0, 1, 0}, {0, std::numeric_limits<double>::quiet_NaN(), 0}), false},
      {"infinite position", Transform({0, 0, 1}, {0, 1, 0}, {std::numeric_limits<double>::infinity(), 0, 0}), false},
      {"NaN front", Transform({nan, 0, 1}, {0, 1, 0}), false},
      {"infinite top", Transform({0, 0, 1}, {0, inf, 0}), false},
      {"zero vectors", Transform({0, 0, 0}, {0, 0, 0}), false},
      {"huge finite position", Transform({0, 0, 1}, {0, 1, 0}, {1e300, -1e300, 0}), true},
  };
  // Both directions need a length near 1: 0.95 and 1.04 pass, 0.94 and 1.05 fail. They must also
  // be close to a right angle, and all values must be finite, while the size of a position has no
  // limit.
  for (const Case& c : cases) EXPECT_EQ(c.valid, ZuIsTransformValid(c.t)) << c.what;
}

TEST(PositionChecks, ScalingFactorAndReservedIds) {
  const ZuReal32 inf = std::numeric_limits<ZuReal32>::infinity();
  EXPECT_EQ(ZU_Success, ZuCheckScalingFactor(0.5f));
  EXPECT_EQ(ZU_InvalidParameter, ZuCheckScalingFactor(0.0f));
  EXPECT_EQ(ZU_InvalidParameter, ZuCheckScalingFactor(-1.0f));
  // Minus infinity is refused as a value that isn't positive; only plus infinity gets the code for
  // an invalid float.
  EXPECT_EQ(ZU_InvalidParameter, ZuCheckScalingFactor(-inf));
  EXPECT_EQ(ZU_InvalidParameter, ZuCheckScalingFactor(std::numeric_limits<ZuReal32>::quiet_NaN()));
  EXPECT_EQ(ZU_InvalidFloatValue, ZuCheckScalingFactor(inf));

  EXPECT_FALSE(ZuIsReservedGameObject(0));
  // The last ID that a game may use; the reserved ones begin with the next, and 0 is not among
  // them.
  EXPECT_FALSE(ZuIsReservedGameObject(0xFFFFFFFFFFFFFFDFull));
  EXPECT_TRUE(ZuIsReservedGameObject(0xFFFFFFFFFFFFFFE0ull));
  EXPECT_TRUE(ZuIsReservedGameObject(ZU_ENGINE_GAME_OBJECT));
  EXPECT_TRUE(ZuIsReservedGameObject(ZU_INVALID_GAME_OBJECT));
}

TEST(ActiveEmitterHash, HighAddressBitsChangeTheBucket) {
  // Two addresses that differ only above bit 31 land apart once folded.
  const ZuUInt64 a = 0x0000000012345678ull;
  const ZuUInt64 b = 0x0000000112345678ull;
  // With 32-bit pointers the cast drops the upper half and both addresses become the same, so the
  // comparison makes sense only for 64-bit ones. The pointers serve as keys and don't lead to real
  // emitters.
  if (sizeof(void*) == 8) {
    EXPECT_NE(ZuActiveEmitterPolicy::Hash((const CZuEmitter*)(ZuUIntPtr)a),
              ZuActiveEmitterPolicy::Hash((const CZuEmitter*)(ZuUIntPtr)b));
  }
  // The upper half of this address is zero, so folding leaves 0x12345678 and the hash is the plain
  // finalizer of that value.
  EXPECT_EQ(ZuHashMurmurFinalize32(0x12345678u), ZuActiveEmitterPolicy::Hash((const CZuEmitter*)(ZuUIntPtr)a));
}

}  // namespace
