// The game-object calls of the interface: their checks on the caller's thread, the records they
// queue, and what the audio thread's handlers make of them in the registry.
#include <gtest/gtest.h>
#include <math.h>

#include <limits>
#include <vector>

#include "ZU/SoundEngine/Common/Zu3DListener.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuConnectedListeners.h"
#include "ZU/SoundEngine/Common/ZuEmitter.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestMemHooks.h"

using namespace ZU::SoundEngine;

namespace {

// NaN fails every ordered comparison, so a check written only as a rejection of f <= 0 would let
// it pass.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Stores the vectors exactly as given, with no normalising, so wrong lengths and angles reach the
// call being tested. The position defaults to the origin, which leaves orientation as the only
// thing that varies in those cases.
ZuSoundPosition Transform(ZuVector in_front, ZuVector in_top, ZuVector64 in_pos = {0.0, 0.0, 0.0}) {
  ZuSoundPosition t;
  t.orientationFront = in_front;
  t.orientationTop = in_top;
  t.position = in_pos;
  return t;
}
// The orientation is valid here, so the position alone decides the outcome: At(std::nan("")) is
// refused because of its X and nothing else.
ZuSoundPosition At(double in_x) { return Transform({0, 0, 1}, {0, 1, 0}, {in_x, 0, 0}); }

// Each test runs on an engine of its own. The calls only check and queue on the test's thread, so
// their effect on the registry can be looked at after m_engine.Step() and not before.
class GameObjectInterface : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, m_engine.StartHost());
    ASSERT_EQ(ZU_Success, m_engine.Init());
  }
  // Some tests end the engine themselves, so Term has to accept being called a second time here.
  // StopHost comes last because its result tells whether blocks remained after Term.
  void TearDown() override {
    m_engine.Term();
    EXPECT_TRUE(m_engine.StopHost()) << "engine blocks left behind";
  }

  // Null for an ID that is not registered, which includes one whose registration is still queued.
  static CZuRegisteredObj* Obj(ZuGameObjectID in_id) { return g_pRegistryMgr->GetObj(in_id); }
  static CZuEmitter* Emitter(ZuGameObjectID in_id) {
    CZuRegisteredObj* p = Obj(in_id);
    return p ? p->GetComponent<CZuEmitter>() : nullptr;
  }

  ZuTest::Engine m_engine;
};

TEST_F(GameObjectInterface, TransformValidity) {
  // The tilted top {0, s30, c30} still has length 1 (0.25 + 0.75), so that case can fail only by
  // its angle to the front.
  const float c30 = cosf(30.0f * 3.14159265f / 180.0f), s30 = sinf(30.0f * 3.14159265f / 180.0f);
  struct Case {
    const char* what;
    ZuSoundPosition t;
    bool valid;
  } cases[] = {
      {"front z, top y", Transform({0, 0, 1}, {0, 1, 0}), true},
      {"90 degrees apart", Transform({1, 0, 0}, {0, 0, 1}), true},
      {"front 1.05 long (1.1025 squared)", Transform({0, 0, 1.05f}, {0, 1, 0}), false},
      {"front 1.1 long", Transform({0, 0, 1.1f}, {0, 1, 0}), false},
      {"top 0.9 long", Transform({0, 0, 1}, {0, 0.9f, 0}), false},
      {"front 1.04 long", Transform({0, 0, 1.04f}, {0, 1, 0}), true},
      {"30 degrees apart", Transform({0, 0, 1}, {0, s30, c30}), false},
      {"zero front", Transform({0, 0, 0}, {0, 1, 0}), false},
      {"NaN position", Transform({0, 0, 1}, {0, 1, 0}, {std::nan(""), 0, 0}), false},
      {"infinite position", Transform({0, 0, 1}, {0, 1, 0}, {0, 0, -HUGE_VAL}), false},
      {"NaN in the front", Transform({kNaN, 0, 1}, {0, 1, 0}), false},
      {"infinite top", Transform({0, 0, 1}, {0, kInf, 0}), false},
  };
  // The accepted length ends between two of the cases: 1.04 squares to 1.0816 and passes, 1.05
  // squares to 1.1025 and is refused. On the short side 0.9 squares to 0.81 and is refused.
  for (const Case& c : cases) {
    // Object 1 is not registered in this test, yet valid transforms succeed: the caller's thread
    // judges the arguments only, and whether the object exists is left to the audio thread.
    EXPECT_EQ(c.valid ? ZU_Success : ZU_InvalidParameter, SetPosition(1, c.t)) << c.what;
    EXPECT_EQ(c.valid ? ZU_Success : ZU_InvalidParameter, SetMultiplePositions(1, &c.t, 1)) << c.what;
  }
}

TEST_F(GameObjectInterface, ReservedIDsAndFlags) {
  const ZuSoundPosition p = At(0);
  for (ZuGameObjectID id : {ZU_INVALID_GAME_OBJECT, ZU_FIRST_RESERVED_GAME_OBJECT, 0xFFFFFFFFFFFFFFFEull}) {
    EXPECT_EQ(ZU_InvalidParameter, RegisterGameObj(id));
    EXPECT_EQ(ZU_InvalidParameter, RegisterGameObj(id, "name"));
    EXPECT_EQ(ZU_InvalidParameter, UnregisterGameObj(id));
    EXPECT_EQ(ZU_InvalidParameter, SetPosition(id, p));
    // Not tested by these.
    EXPECT_EQ(ZU_Success, SetMultiplePositions(id, &p, 1));
    EXPECT_EQ(ZU_Success, SetScalingFactor(id, 2.0f));
  }
  // The two ends of the usable range: 0 is an ordinary ID, and so is the one just below the first
  // reserved ID.
  EXPECT_EQ(ZU_Success, RegisterGameObj(0));
  EXPECT_EQ(ZU_Success, RegisterGameObj(ZU_FIRST_RESERVED_GAME_OBJECT - 1));
  // A flag set of zero is refused although the position itself is valid, in the single and the
  // multiple form alike.
  EXPECT_EQ(ZU_InvalidParameter, SetPosition(1, p, (ZuSetPositionFlags)0));
  EXPECT_EQ(ZU_InvalidParameter, SetMultiplePositions(1, &p, 1, MultiPositionType_SingleSource, (ZuSetPositionFlags)0));
  m_engine.Step();
  // A successful return means only that a record was queued; finding the objects after the step
  // shows that both boundary IDs really register.
  EXPECT_NE(nullptr, Obj(0));
  EXPECT_NE(nullptr, Obj(ZU_FIRST_RESERVED_GAME_OBJECT - 1));
}

TEST_F(GameObjectInterface, ScalingFactorChecksInOrder) {
  struct Case {
    float f;
    ZURESULT e;
  } cases[] = {{0.0f, ZU_InvalidParameter}, {-1.0f, ZU_InvalidParameter}, {kNaN, ZU_InvalidParameter},
               {-kInf, ZU_InvalidParameter}, {kInf, ZU_InvalidFloatValue}, {1e-30f, ZU_Success}};
  // The sign is tested before finiteness, which the result codes reveal: minus infinity and NaN
  // fail as not positive, while plus infinity passes that test and is caught by the second one.
  // There is no lower limit above zero, so 1e-30 is accepted.
  for (const Case& c : cases) EXPECT_EQ(c.e, SetScalingFactor(1, c.f)) << c.f;
  ASSERT_EQ(ZU_Success, RegisterGameObj(1));
  ASSERT_EQ(ZU_Success, SetScalingFactor(1, 2.5f));
  m_engine.Step();
  ASSERT_NE(nullptr, Emitter(1));
  // 2.5 is exact in binary, so comparing floats for equality is sound here.
  EXPECT_EQ(2.5f, Emitter(1)->m_fScalingFactor);
}

TEST_F(GameObjectInterface, PositionsReachTheEmitter) {
  ASSERT_EQ(ZU_Success, RegisterGameObj(7));
  ASSERT_EQ(ZU_Success, SetPosition(7, At(3.0)));
  m_engine.Step();
  // The pointer is kept across the later steps, which holds because object 7 stays registered
  // until the test ends.
  CZuEmitter* pEmitter = Emitter(7);
  ASSERT_NE(nullptr, pEmitter);
  ASSERT_EQ(1u, pEmitter->m_PositionRegistry.m_uNumPosition);
  EXPECT_EQ(3.0, pEmitter->m_PositionRegistry.m_aPosition[0].position.position.X);
  // A plain position names no channels and is stored with this mask; the ZuChannelEmitter entries
  // below bring their own.
  EXPECT_EQ(0x3FF3Fu, pEmitter->m_PositionRegistry.m_aPosition[0].uInputChannels);

  ZuChannelEmitter two[2] = {{At(1.0), 0x1}, {At(2.0), 0x2}};
  // The new list replaces the old one and does not add to it: after one position and then two, the
  // count is 2, not 3.
  ASSERT_EQ(ZU_Success, SetMultiplePositions(7, two, 2, MultiPositionType_MultiSources));
  m_engine.Step();
  ASSERT_EQ(2u, pEmitter->m_PositionRegistry.m_uNumPosition);
  EXPECT_EQ(0x2u, pEmitter->m_PositionRegistry.m_aPosition[1].uInputChannels);
  EXPECT_EQ(MultiPositionType_MultiSources, pEmitter->m_PositionRegistry.m_eMultiPositionType);

  // The third of five is invalid: the record is voided and the earlier positions stay.
  ZuSoundPosition five[5] = {At(10), At(11), At(std::nan("")), At(13), At(14)};
  EXPECT_EQ(ZU_InvalidParameter, SetMultiplePositions(7, five, 5));
  m_engine.Step();
  ASSERT_EQ(2u, pEmitter->m_PositionRegistry.m_uNumPosition);
  // X is still 1 and 2, not 10 and 11, so the two valid entries ahead of the bad one were not
  // applied either.
  EXPECT_EQ(1.0, pEmitter->m_PositionRegistry.m_aPosition[0].position.position.X);
  EXPECT_EQ(2.0, pEmitter->m_PositionRegistry.m_aPosition[1].position.position.X);

  // No positions is valid.
  EXPECT_EQ(ZU_Success, SetMultiplePositions(7, (const ZuSoundPosition*)nullptr, 0));
  m_engine.Step();
  EXPECT_EQ(0u, pEmitter->m_PositionRegistry.m_uNumPosition);
}

TEST_F(GameObjectInterface, MultiplePositionArgumentsAreCheckedBeforeInit) {
  const ZuSoundPosition p = At(0);
  // With the engine down, an argument error can be reported only if the arguments are looked at
  // first. The last call has nothing wrong with it and therefore gets as far as ZU_NotInitialized.
  m_engine.Term();
  EXPECT_EQ(ZU_InvalidParameter, SetMultiplePositions(1, &p, 1, (MultiPositionType)3));
  // The casts choose the overload; a bare null would fit both pointer types and not compile.
  EXPECT_EQ(ZU_InvalidParameter, SetMultiplePositions(1, (const ZuSoundPosition*)nullptr, 2));
  EXPECT_EQ(ZU_InvalidParameter, SetMultiplePositions(1, (const ZuChannelEmitter*)nullptr, 1));
  EXPECT_EQ(ZU_NotInitialized, SetMultiplePositions(1, &p, 1));
}

TEST_F(GameObjectInterface, EveryCallBeforeInitAndAfterTerm) {
  m_engine.Term();
  const ZuSoundPosition p = At(0);
  const ZuGameObjectID l = 2;
  // All arguments here are well formed, so the engine's state is the only reason to refuse. The
  // index printed on failure is the call's place in this list, counted from 0.
  const ZURESULT results[] = {
      RegisterGameObj(1), RegisterGameObj(1, "x"), UnregisterGameObj(1), UnregisterAllGameObj(),
      SetPosition(1, p), SetScalingFactor(1, 1.0f), SetDistanceProbe(1, 2), SetListeners(1, &l, 1),
      AddListener(1, l), RemoveListener(1, l), AddRemoveOrSetListeners(1, &l, 1, ZuListenerOp_Add),
      SetDefaultListeners(&l, 1), AddDefaultListener(l), RemoveDefaultListener(l),
      AddRemoveOrSetDefaultListeners(&l, 1, ZuListenerOp_Set), ResetListenersToDefault(1),
      SetListenerSpatialization(l, true, ZuChannelConfig()),
  };
  for (size_t i = 0; i < sizeof(results) / sizeof(results[0]); ++i) EXPECT_EQ(ZU_NotInitialized, results[i]) << i;
}

TEST_F(GameObjectInterface, ListenerRouting) {
  for (ZuGameObjectID id : {1, 2, 3}) ASSERT_EQ(ZU_Success, RegisterGameObj(id));
  // Not in ID order, and the checks below look at length and membership only, so they do not
  // depend on how the set is sorted.
  const ZuGameObjectID both[] = {3, 2};
  ASSERT_EQ(ZU_Success, SetListeners(1, both, 2));
  m_engine.Step();
  CZuConnectedListeners* pCl = Obj(1)->GetComponent<CZuConnectedListeners>();
  ASSERT_NE(nullptr, pCl);
  EXPECT_EQ(2u, pCl->GetListeners().Length());
  // Being named by SetListeners is enough for object 2 to have a listener component; no call made
  // it a listener before.
  EXPECT_NE(nullptr, Obj(2)->GetComponent<CZuListener>());

  ASSERT_EQ(ZU_Success, RemoveListener(1, 3));
  m_engine.Step();
  EXPECT_EQ(1u, pCl->GetListeners().Length());
  EXPECT_TRUE(pCl->GetListeners().Exists(2));

  // An empty set: the emitter is heard by nobody.
  ASSERT_EQ(ZU_Success, SetListeners(1, nullptr, 0));
  m_engine.Step();
  EXPECT_EQ(0u, pCl->GetListeners().Length());
  // The flag separates an emitter given an empty set from one that follows the defaults: both
  // could have zero listeners, but only the second would pick up the default listeners set next.
  EXPECT_TRUE(pCl->m_bOverrideUserDefault);

  ASSERT_EQ(ZU_Success, SetDefaultListeners(both, 2));
  // Both records are handled in the same step and in the order queued, so the reset already finds
  // the two new defaults.
  ASSERT_EQ(ZU_Success, ResetListenersToDefault(1));
  m_engine.Step();
  EXPECT_FALSE(pCl->m_bOverrideUserDefault);
  EXPECT_EQ(2u, pCl->GetListeners().Length());
  // A null array is refused with a count of 1, while the same null with a count of 0 was accepted
  // above as the empty set.
  EXPECT_EQ(ZU_InvalidParameter, SetListeners(1, nullptr, 1));
}

TEST_F(GameObjectInterface, ListenerRecordSizeRule) {
  std::vector<ZuGameObjectID> ids(9000, 5);
  // 8 bytes an ID: above 65535 bytes whatever the queue; a count that would wrap 32 bits is refused too.
  EXPECT_EQ(ZU_InvalidParameter, SetListeners(1, ids.data(), 9000));
  // 0x20000000 IDs of 8 bytes make exactly 2^32 bytes, which is 0 in 32 bits and would look like
  // an empty list. The vector holds 9000 IDs, so the refusal must also come before any ID beyond
  // them is read.
  EXPECT_EQ(ZU_InvalidParameter, SetDefaultListeners(ids.data(), 0x20000000u));
  EXPECT_EQ(ZU_InvalidParameter, AddRemoveOrSetListeners(1, ids.data(), 0xFFFFFFFFu, ZuListenerOp_Add));
  // 8000 IDs take 64000 bytes, which leaves room for the rest of the record below 65535.
  EXPECT_EQ(ZU_Success, SetListeners(1, ids.data(), 8000));
  std::vector<ZuSoundPosition> many(65535, At(0));
  EXPECT_EQ(ZU_InvalidParameter, SetMultiplePositions(1, many.data(), 65535));
}

TEST_F(GameObjectInterface, RecordBetweenTheRingAndTheLimitIsTooLarge) {
  m_engine.Term();
  ZuInitSettings settings;
  ZuPlatformInitSettings platform;
  // Settings fills both structures, so the queue size has to be overwritten after it and before
  // Init.
  ZuTest::Engine::Settings(settings, platform, 0, false);
  settings.uCommandQueueSize = 4096;
  ASSERT_EQ(ZU_Success, m_engine.Init(&settings, &platform));
  std::vector<ZuGameObjectID> ids(600, 5);
  // The 24 bytes are what the record holds ahead of its IDs, and each ID takes 8. This count
  // therefore gives the longest list the ring accepts, and the test must follow if the record's
  // layout changes.
  const ZuUInt32 uFits = (g_pAudioMgr->m_MsgDispatch.MaxRecordSize() - 24) / 8;
  // Within the queue's size but beyond what the ring takes in one record.
  EXPECT_EQ(ZU_CommandTooLarge, SetListeners(1, ids.data(), 509));
  // 24 + 510 * 8 is 4104, just over the 4096 byte queue, which makes it a bad parameter. 509 IDs
  // make exactly 4096, so that call passes this limit and fails at the ring's smaller one with a
  // different code.
  EXPECT_EQ(ZU_InvalidParameter, SetListeners(1, ids.data(), 510));
  EXPECT_EQ(ZU_Success, SetListeners(1, ids.data(), uFits));
}

TEST_F(GameObjectInterface, ListenerSpatialization) {
  ASSERT_EQ(ZU_Success, RegisterGameObj(4));
  ASSERT_EQ(ZU_Success, AddDefaultListener(4));
  m_engine.Step();
  CZuListener* pListener = CZuListener::GetListenerData(4);
  ASSERT_NE(nullptr, pListener);
  ZuChannelConfig stereo = {};
  stereo.uNumChannels = 2;
  const ZuReal32 bad[2] = {0.0f, kNaN};
  // The bad level is the second one, so the check has to go through all channels and not stop
  // after the first.
  EXPECT_EQ(ZU_InvalidFloatValue, SetListenerSpatialization(4, false, stereo, bad));
  const ZuReal32 infinite[2] = {-kInf, 0.0f};
  EXPECT_EQ(ZU_InvalidFloatValue, SetListenerSpatialization(4, false, stereo, infinite));

  const ZuReal32 volumes[2] = {-3.0f, -6.0f};
  ASSERT_EQ(ZU_Success, SetListenerSpatialization(4, false, stereo, volumes));
  m_engine.Step();
  EXPECT_FALSE(pListener->data.bSpatialized);
  ASSERT_NE(nullptr, pListener->pUserDefinedSpeakerGainsDB);
  EXPECT_EQ(-6.0f, pListener->pUserDefinedSpeakerGainsDB[1]);

  // No memory for the copy: the record is voided and the listener keeps its settings.
  ZuTest::MemHooks::FailAt(1);
  // The call asks for true while the listener is at false, so a record that was still carried out
  // would show in the flag after the step.
  EXPECT_EQ(ZU_InsufficientMemory, SetListenerSpatialization(4, true, stereo, volumes));
  // Switched off before the step, so that the audio thread's own allocations do not fail.
  ZuTest::MemHooks::FailAt(0);
  m_engine.Step();
  EXPECT_FALSE(pListener->data.bSpatialized);

  // Without volumes the flag changes and earlier offsets go; volumes with no channels are valid.
  ASSERT_EQ(ZU_Success, SetListenerSpatialization(4, true, stereo));
  m_engine.Step();
  EXPECT_TRUE(pListener->data.bSpatialized);
  EXPECT_EQ(nullptr, pListener->pUserDefinedSpeakerGainsDB);
  EXPECT_EQ(nullptr, pListener->pUserDefinedSpeakerGains);
  // The array holds a NaN, but a configuration without channels means that no level is read from
  // it.
  EXPECT_EQ(ZU_Success, SetListenerSpatialization(4, false, ZuChannelConfig(), bad));
  m_engine.Step();
  EXPECT_FALSE(pListener->data.bSpatialized);
}

TEST_F(GameObjectInterface, RegistrationProbeAndUnregistration) {
  ASSERT_EQ(ZU_Success, RegisterGameObj(1));
  // Registering the same ID again succeeds and adds nothing: the three calls leave two registered
  // objects.
  ASSERT_EQ(ZU_Success, RegisterGameObj(1));
  ASSERT_EQ(ZU_Success, RegisterGameObj(2));
  ASSERT_EQ(ZU_Success, SetDistanceProbe(1, 2));
  m_engine.Step();
  EXPECT_EQ(2u, g_pRegistryMgr->NumRegistered());
  CZuListener* pListener = CZuListener::GetListenerData(1);
  ASSERT_NE(nullptr, pListener);
  EXPECT_EQ(Obj(2), pListener->pDistanceProbe);
  ASSERT_EQ(ZU_Success, UnregisterGameObj(1));
  m_engine.Step();
  EXPECT_EQ(nullptr, Obj(1));
  ASSERT_EQ(ZU_Success, RegisterGameObj(3));
  // Object 3 was registered in the same batch, ahead of this record, so it is created and then
  // removed within one step.
  ASSERT_EQ(ZU_Success, UnregisterAllGameObj());
  m_engine.Step();
  EXPECT_EQ(nullptr, Obj(2));
  EXPECT_EQ(nullptr, Obj(3));
}

// Records that the game-sync and parameter calls queue reach the registry through the same handlers.
TEST_F(GameObjectInterface, ObstructionSendsAndOutputBusVolumeRecords) {
  ASSERT_EQ(ZU_Success, RegisterGameObj(1));
  ASSERT_EQ(ZU_Success, RegisterGameObj(2));
  const ZuGameObjectID listener = 2;
  ASSERT_EQ(ZU_Success, SetListeners(1, &listener, 1));
  m_engine.Step();
  // Follows the order a record needs: reserve, fill, then FinishWrite to hand it over. A failed
  // reservation is reported and ends only this lambda, not the test.
  auto post = [](ZuQueuedMsgType in_eType, ZuUInt32 in_uSize, auto in_fill) {
    ZuQueuedMsg* pMsg = g_pAudioMgr->ReserveQueue(in_eType, in_uSize);
    ASSERT_NE(nullptr, pMsg);
    in_fill(*pMsg);
    g_pAudioMgr->FinishWrite(pMsg);
  };
  // The pairs lie at the end of the record, so the size must be computed for the number of pairs
  // written, here 2; a smaller one would put the second pair outside the reserved space.
  post(QueuedMsgType_GameObjMultipleObstruction,
       (ZuUInt32)ZuQueuedMsg::Sizeof_GameObjMultiObstruction(2), [](ZuQueuedMsg& m) {
         m.gameobjmultiobstr.emitter.gameObjID = 1;
         m.gameobjmultiobstr.listener.gameObjID = 2;
         m.gameobjmultiobstr.uNumObstructionOcclusionValues = 2;
         m.gameobjmultiobstr.pObstructionOcclusionValues[0].occlusion = 0.5f;
         m.gameobjmultiobstr.pObstructionOcclusionValues[0].obstruction = 0.25f;
         m.gameobjmultiobstr.pObstructionOcclusionValues[1].occlusion = 1.0f;
         m.gameobjmultiobstr.pObstructionOcclusionValues[1].obstruction = 0.75f;
       });
  post(QueuedMsgType_GameObjDryLevel, ZuQueuedMsg::Sizeof_GameObjDryLevel(), [](ZuQueuedMsg& m) {
    m.gameobjdrylevel.emitter.gameObjID = 1;
    m.gameobjdrylevel.listener.gameObjID = 2;
    m.gameobjdrylevel.fValue = 0.5f;
  });
  post(QueuedMsgType_GameObjEnvValues, ZuQueuedMsg::Sizeof_GameObjEnvValues(), [](ZuQueuedMsg& m) {
    m.gameobjenvvalues.gameObjID = 1;
    m.gameobjenvvalues.uNumValues = 1;
    m.gameobjenvvalues.pEnvValues[0] = ZuAuxSendValue{2, 77, 0.8f};
  });
  m_engine.Step();
  const ZuPerLstnrObjData* pRays = Emitter(1)->m_PositionRegistry.GetListenerData(2);
  ASSERT_NE(nullptr, pRays);
  ASSERT_EQ(2u, pRays->Length());
  EXPECT_EQ(0.75f, (*pRays)[1].obstruction);
  EXPECT_EQ(1.0f, (*pRays)[1].occlusion);
  CZuConnectedListeners* pCl = Obj(1)->GetComponent<CZuConnectedListeners>();
  // The output bus level is kept among the user gains under listener 2 and bus 0, while the send
  // is found in the auxiliary gains under its own bus, 77.
  EXPECT_EQ(0.5f, pCl->m_user.GetGain({2, 0}));
  EXPECT_EQ(0.8f, pCl->m_aux.GetGain({2, 77}));

  post(QueuedMsgType_GameObjObstruction, ZuQueuedMsg::Sizeof_GameObjObstruction(), [](ZuQueuedMsg& m) {
    m.gameobjobstr.emitter.gameObjID = 1;
    m.gameobjobstr.listener.gameObjID = 2;
    m.gameobjobstr.fObstructionLevel = 0.125f;
    m.gameobjobstr.fOcclusionLevel = 0.0f;
  });
  m_engine.Step();
  // Looked up anew after the step, so the test does not depend on the handler leaving the earlier
  // data where it was.
  pRays = Emitter(1)->m_PositionRegistry.GetListenerData(2);
  ASSERT_NE(nullptr, pRays);
  // The single form writes the first entry, which the multiple form had set to 0.25.
  EXPECT_EQ(0.125f, (*pRays)[0].obstruction);
}

}  // namespace
