// The query interface over the whole engine: what each query answers for the state the queue's
// records left, its failure codes for objects that are not registered or lack the component it
// reads, and its null-array and count rules.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuBanks.h"
#include "ZU/SoundEngine/Common/ZuHircItemTypes.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineEvents.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameSyncs.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineQuery.h"
#include "support/ZuTestBankWriter.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestToneBanks.h"

namespace {

using namespace ZuTest;
namespace SE = ZU::SoundEngine;
namespace Q = ZU::SoundEngine::Query;

// Both the plain tone and the custom-property sound are routed to this bus, and the init bank
// built in SetUp is given the same ID.
const ZuUInt32 kMasterBus = 600;
const ZuUniqueID kSound = 610, kCustom = 611, kEvent = 631;
// The listener IDs ascend on purpose: PositionsListenersAndSends passes them out of order and
// expects them back lowest first. kUnregistered is left out of SetUp's registration loop.
const ZuGameObjectID kEmitter = 7, kL1 = 11, kL2 = 12, kL3 = 13, kUnregistered = 99;
// Each test starts on a new engine, so this parameter has no value until the test sets one;
// GameParameterScopes checks that state first.
const ZuRtpcID kRtpc = 0x5151;

// Starts a full engine for each test with an init bank, a bank of two sounds and four registered
// objects. Setters go through the engine's queue, so a test calls Step between setting something
// and querying it.
class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, m_engine.StartHost());
    ASSERT_EQ(ZU_Success, m_engine.Init());
    const std::vector<ZuUInt8> init = ToneInitBank(1, kMasterBus);
    // kEvent plays kSound. This sound carries no custom properties, which makes it the "property
    // absent" case for SwitchesStatesEventsAndNodes.
    std::vector<ToneSound> sounds = {{kSound, 620, 630, kEvent, ConstantPcmFile(1, 48000, 100), false, true}};
    ToneBankExtras extras;
    // A sound with custom property 3 (2.5) and 4 (integer 7).
    HircNodeBase node;
    node.overrideBus = kMasterBus;
    // Custom property n is stored under ZuPropID_NUM + n. Every value is a raw 32-bit word, so 2.5
    // goes in as its float bits while 7 goes in as a plain integer.
    node.props = {{ZuPropID_NUM + 3, FloatBits(2.5f)}, {ZuPropID_NUM + 4, 7}};
    ByteWriter custom;
    // Medium 621 is given a size of 0 and is not supplied anywhere in the fixture. That is enough
    // because the tests only read this sound's properties and never play it.
    custom.Raw(BankWriter::SourceRecord(0x00010001, ZuBank::SourceType_Data, 621, 0, 0));
    WriteNodeBase(custom, node);
    extras.items.push_back({ZuBank::HIRCType_Sound, kCustom, custom.Bytes()});
    std::vector<ZuUInt8> bank = ToneSoundBank(2, kMasterBus, sounds, std::string(), {}, extras);
    ZuBankID id = 0;
    // The init bank is loaded before the bank whose sounds refer to its master bus. The second
    // load overwrites id, which nothing reads afterwards.
    ASSERT_EQ(ZU_Success, SE::LoadBankMemoryCopy(init.data(), (ZuUInt32)init.size(), id));
    ASSERT_EQ(ZU_Success, SE::LoadBankMemoryCopy(bank.data(), (ZuUInt32)bank.size(), id));
    for (ZuGameObjectID o : {kEmitter, kL1, kL2, kL3}) ASSERT_EQ(ZU_Success, SE::RegisterGameObj(o));
    // Runs the queued registrations before the test body starts, so its first queries already find
    // the four objects.
    m_engine.Step(1);
  }
  // Banks are cleared while the engine is still running, then the engine and the effects manager
  // are terminated. StopHost comes last because it reports blocks still allocated, and anything
  // released after it would count as a leak.
  void TearDown() override {
    EXPECT_EQ(ZU_Success, SE::ClearBanks());
    m_engine.Term();
    CZuEffectsMgr::Term();
    EXPECT_TRUE(m_engine.StopHost()) << "engine blocks left behind";
  }
  Engine m_engine;
};

TEST_F(QueryTest, UnregisteredObjectsAndMissingComponents) {
  ZuWorldTransform t;
  // A recognisable fill pattern: the memcmp after the table fails if any refused query wrote even
  // one byte of the transform.
  memset(&t, 0x5A, sizeof(t));
  const ZuWorldTransform untouched = t;
  ZuUInt32 n = 5;
  ZuGameObjectID ids[4];
  bool b = false;
  ZuReal32 gains[4];
  ZuChannelConfig cfg{};
  ZuAuxSendValue sends[2];
  ZuReal32 f = 0, g = 0;
  struct Row {
    const char* query;
    ZURESULT got;
    ZURESULT want;
  };
  // The queries run while this array is being initialised, in row order, and share t and n. The
  // checks after the loop therefore cover all the rows at once: t must still hold its fill and n
  // must still be 5.
  const Row rows[] = {
      {"GetPosition", Q::GetPosition(kUnregistered, t), ZU_IDNotFound},
      {"GetListeners", Q::GetListeners(kUnregistered, ids, n), ZU_IDNotFound},
      {"GetListenerPosition", Q::GetListenerPosition(kUnregistered, t), ZU_Fail},
      {"GetListenerPosition of a non-listener", Q::GetListenerPosition(kEmitter, t), ZU_Fail},
      {"GetListenerSpatialization", Q::GetListenerSpatialization(kUnregistered, b, gains, n, cfg), ZU_InvalidParameter},
      {"GetListenerSpatialization of a non-listener", Q::GetListenerSpatialization(kEmitter, b, gains, n, cfg),
       ZU_InvalidParameter},
      {"GetGameObjectAuxSendValues", Q::GetGameObjectAuxSendValues(kUnregistered, sends, n), ZU_IDNotFound},
      {"GetGameObjectDryLevelValue", Q::GetGameObjectDryLevelValue(kUnregistered, kL1, f), ZU_IDNotFound},
      {"GetGameObjectDryLevelValue without own routing", Q::GetGameObjectDryLevelValue(kEmitter, kL1, f),
       ZU_IDNotFound},
      {"GetObjectObstructionAndOcclusion", Q::GetObjectObstructionAndOcclusion(kUnregistered, kL1, f, g),
       ZU_IDNotFound},
  };
  for (const Row& r : rows) EXPECT_EQ(r.want, r.got) << r.query;
  EXPECT_EQ(0, memcmp(&t, &untouched, sizeof(t))) << "outputs untouched";
  EXPECT_EQ(5u, n) << "count untouched";
  // These queries return their answer directly instead of a ZURESULT, so "not found" is a special
  // value: false, -1, 0 or the invalid object ID. Nothing has been posted in this test, so 12345
  // matches no playing ID.
  EXPECT_FALSE(Q::GetIsGameObjectActive(kUnregistered));
  EXPECT_EQ(-1.0f, Q::GetMaxRadius(kUnregistered));
  EXPECT_EQ(0u, Q::GetEventIDFromPlayingID(12345));
  EXPECT_EQ(ZU_INVALID_GAME_OBJECT, Q::GetGameObjectFromPlayingID(12345));

  // The game-sync queries read an unregistered object as the global scope.
  ASSERT_EQ(ZU_Success, SE::SetRTPCValue(kRtpc, 3.0f));
  m_engine.Step(1);
  // The scope is both input and output: the call asks for the object's value and is told that the
  // global one was returned.
  Q::RTPCValue_type scope = Q::RTPCValue_GameObject;
  EXPECT_EQ(ZU_Success, Q::GetRTPCValue(kRtpc, kUnregistered, 0, f, scope));
  EXPECT_EQ(3.0f, f);
  EXPECT_EQ(Q::RTPCValue_Global, scope);
}

TEST_F(QueryTest, PositionsListenersAndSends) {
  ZuWorldTransform t;
  ASSERT_EQ(ZU_Success, Q::GetPosition(kEmitter, t)) << "registered objects have an emitter";
  // The default pose before any SetPosition: facing +Z, top along +Y, at the origin.
  EXPECT_EQ(0.f, t.orientationFront.X);
  EXPECT_EQ(1.f, t.orientationFront.Z);
  EXPECT_EQ(1.f, t.orientationTop.Y);
  EXPECT_EQ(0.0, t.position.Z);
  ZuSoundPosition p{};
  p.orientationFront = {0, 0, 1};
  p.orientationTop = {0, 1, 0};
  p.position = {1, 2, 3};
  ASSERT_EQ(ZU_Success, SE::SetPosition(kEmitter, p));
  // Deliberately unsorted, so that the ascending order checked below must come from the engine and
  // not from the caller.
  const ZuGameObjectID three[3] = {kL3, kL1, kL2};
  ASSERT_EQ(ZU_Success, SE::SetListeners(kEmitter, three, 3));
  ASSERT_EQ(ZU_Success, SE::SetPosition(kL1, p));
  // Only kL2 gets values. kL3 is a listener of the same emitter without any, and is queried later
  // for the zero defaults.
  ASSERT_EQ(ZU_Success, SE::SetObjectObstructionAndOcclusion(kEmitter, kL2, 0.25f, 0.5f));
  m_engine.Step(1);
  ASSERT_EQ(ZU_Success, Q::GetPosition(kEmitter, t));
  EXPECT_EQ(2.0, t.position.Y);
  ASSERT_EQ(ZU_Success, Q::GetListenerPosition(kL1, t));
  EXPECT_EQ(3.0, t.position.Z);

  // Capacity 2 of three listeners: the two lowest, count 3, ZU_Fail; counting with no array.
  ZuGameObjectID ids[3] = {0, 0, 0};
  // The count goes in as the array's capacity and comes out as the total. With 2 going in, two IDs
  // are written, n becomes 3, and ids[2] keeps its 0, which shows nothing was written past the
  // capacity.
  ZuUInt32 n = 2;
  EXPECT_EQ(ZU_Fail, Q::GetListeners(kEmitter, ids, n));
  EXPECT_EQ(3u, n);
  EXPECT_EQ(kL1, ids[0]);
  EXPECT_EQ(kL2, ids[1]);
  EXPECT_EQ(0u, ids[2]);
  n = 0;
  EXPECT_EQ(ZU_Fail, Q::GetListeners(kEmitter, nullptr, n));
  EXPECT_EQ(3u, n);
  n = 3;
  EXPECT_EQ(ZU_Success, Q::GetListeners(kEmitter, ids, n));
  EXPECT_EQ(kL3, ids[2]);

  // Starting from -1 makes a written 0 distinguishable from an output that was left alone.
  ZuReal32 obs = -1, occ = -1;
  EXPECT_EQ(ZU_Success, Q::GetObjectObstructionAndOcclusion(kEmitter, kL2, obs, occ));
  EXPECT_EQ(0.25f, obs);
  EXPECT_EQ(0.5f, occ);
  EXPECT_EQ(ZU_Success, Q::GetObjectObstructionAndOcclusion(kEmitter, kL3, obs, occ)) << "never given values";
  EXPECT_EQ(0.f, obs);
  EXPECT_EQ(0.f, occ);

  // Sends: a count of 0 is refused even for a registered object.
  ZuAuxSendValue sends[2] = {{kL1, 500, 0.5f}, {kL2, 501, 0.75f}};
  ASSERT_EQ(ZU_Success, SE::SetGameObjectAuxSendValues(kEmitter, sends, 2));
  // Only the path to kL1 gets a gain. That also gives kEmitter values of its own, so the later
  // query for kL2 succeeds with 1.0 instead of returning ZU_IDNotFound as it does for an untouched
  // object.
  ASSERT_EQ(ZU_Success, SE::SetGameObjectOutputBusVolume(kEmitter, kL1, 0.125f));
  m_engine.Step(1);
  ZuAuxSendValue got[3];
  n = 0;
  EXPECT_EQ(ZU_InvalidParameter, Q::GetGameObjectAuxSendValues(kEmitter, got, n));
  n = 1;
  EXPECT_EQ(ZU_InvalidParameter, Q::GetGameObjectAuxSendValues(kEmitter, nullptr, n));
  n = 3;
  ASSERT_EQ(ZU_Success, Q::GetGameObjectAuxSendValues(kEmitter, got, n));
  ASSERT_EQ(2u, n);
  EXPECT_EQ(500u, got[0].auxBusID);
  EXPECT_EQ(0.75f, got[1].fControlValue);
  // A short array is handled differently here than in GetListeners: with room for one of the two
  // sends, the call succeeds and reports 1, the number copied, not the total.
  n = 1;
  ASSERT_EQ(ZU_Success, Q::GetGameObjectAuxSendValues(kEmitter, got, n));
  EXPECT_EQ(1u, n);
  ZuReal32 dry = 0;
  EXPECT_EQ(ZU_Success, Q::GetGameObjectDryLevelValue(kEmitter, kL1, dry));
  EXPECT_EQ(0.125f, dry);
  EXPECT_EQ(ZU_Success, Q::GetGameObjectDryLevelValue(kEmitter, kL2, dry));
  EXPECT_EQ(1.0f, dry) << "no gain of its own towards that listener";
}

TEST_F(QueryTest, SpatializationGainsAreCopiedIntoTheCallersArray) {
  ZuChannelConfig stereo{};
  stereo.uNumChannels = 2;
  stereo.eConfigType = 1;
  stereo.uChannelMask = 3;
  // The two gains differ so that a swapped or repeated channel would show, and they are expected
  // back exactly as given.
  const ZuReal32 volumes[2] = {-3.0f, -6.0f};
  ASSERT_EQ(ZU_Success, SE::SetPosition(kL1, ZuSoundPosition{{0, 0, 1}, {0, 1, 0}, {0, 0, 0}}));
  ASSERT_EQ(ZU_Success, SE::SetListenerSpatialization(kL1, true, stereo, volumes));
  m_engine.Step(1);
  bool b = false;
  ZuReal32 gains[2] = {0, 0};
  ZuChannelConfig cfg{};
  // Room for one of two channels: the first gain is copied, the second stays 0, and n comes back
  // as 2, the size needed for the retry.
  ZuUInt32 n = 1;
  EXPECT_EQ(ZU_Fail, Q::GetListenerSpatialization(kL1, b, gains, n, cfg)) << "a short array";
  EXPECT_EQ(2u, n);
  EXPECT_EQ(-3.0f, gains[0]);
  EXPECT_EQ(0.0f, gains[1]);
  n = 2;
  EXPECT_EQ(ZU_Success, Q::GetListenerSpatialization(kL1, b, gains, n, cfg));
  EXPECT_TRUE(b);
  EXPECT_EQ(-6.0f, gains[1]);
  EXPECT_EQ(2u, cfg.uNumChannels);
}

TEST_F(QueryTest, GameParameterScopes) {
  ZuReal32 f = -1;
  Q::RTPCValue_type scope = Q::RTPCValue_GameObject;
  // Unknown: ZU_IDNotFound and unavailable, whatever the scope asked.
  for (Q::RTPCValue_type s : {Q::RTPCValue_Default, Q::RTPCValue_Global, Q::RTPCValue_GameObject,
                              Q::RTPCValue_PlayingID, Q::RTPCValue_Unavailable}) {
    // Each call overwrites scope with the scope it answered from, so it has to be set again before
    // every query.
    scope = s;
    EXPECT_EQ(ZU_IDNotFound, Q::GetRTPCValue(kRtpc, kEmitter, 0, f, scope)) << s;
    EXPECT_EQ(Q::RTPCValue_Unavailable, scope) << s;
  }
  ASSERT_EQ(ZU_Success, SE::SetRTPCValue(kRtpc, 4.0f));
  m_engine.Step(1);
  scope = Q::RTPCValue_GameObject;
  EXPECT_EQ(ZU_Success, Q::GetRTPCValue(kRtpc, kEmitter, 0, f, scope));
  EXPECT_EQ(4.0f, f);
  EXPECT_EQ(Q::RTPCValue_Global, scope) << "no value of its own: the global one";
  // Global, object and playing ID get 4, 5 and 6, so the value returned identifies the scope it
  // came from.
  ASSERT_EQ(ZU_Success, SE::SetRTPCValue(kRtpc, 5.0f, kEmitter));
  const ZuPlayingID playing = SE::PostEvent(kEvent, kEmitter);
  ASSERT_NE(0u, playing);
  // Processes the post first, so the instance is already playing when a value is set for its
  // playing ID.
  m_engine.Step(1);
  ASSERT_EQ(ZU_Success, SE::SetRTPCValueByPlayingID(kRtpc, 6.0f, playing));
  m_engine.Step(1);
  scope = Q::RTPCValue_GameObject;
  EXPECT_EQ(ZU_Success, Q::GetRTPCValue(kRtpc, kEmitter, 0, f, scope));
  EXPECT_EQ(5.0f, f);
  EXPECT_EQ(Q::RTPCValue_GameObject, scope);
  scope = Q::RTPCValue_PlayingID;
  EXPECT_EQ(ZU_Success, Q::GetRTPCValue(kRtpc, ZU_INVALID_GAME_OBJECT, playing, f, scope))
      << "the playing ID's own game object";
  EXPECT_EQ(6.0f, f);
  EXPECT_EQ(Q::RTPCValue_PlayingID, scope);
  // Asking for the global scope skips the more specific values: 4 is returned although both the
  // object and the playing ID have their own.
  scope = Q::RTPCValue_Global;
  EXPECT_EQ(ZU_Success, Q::GetRTPCValue(kRtpc, kEmitter, playing, f, scope));
  EXPECT_EQ(4.0f, f);
  EXPECT_EQ(Q::RTPCValue_Global, scope);
  EXPECT_EQ(kEvent, Q::GetEventIDFromPlayingID(playing));
  EXPECT_EQ(kEmitter, Q::GetGameObjectFromPlayingID(playing));
  // A count of 0 with no array is a pure counting call and succeeds; a nonzero count with no array
  // is refused.
  ZuUInt32 n = 0;
  EXPECT_EQ(ZU_Success, Q::GetPlayingIDsFromGameObject(kEmitter, n, nullptr));
  EXPECT_EQ(1u, n);
  n = 1;
  EXPECT_EQ(ZU_InvalidParameter, Q::GetPlayingIDsFromGameObject(kEmitter, n, nullptr));
  EXPECT_TRUE(Q::GetIsGameObjectActive(kEmitter));
  Q::ZuGameObjectsList active;
  EXPECT_EQ(ZU_Success, Q::GetActiveGameObjects(active));
  EXPECT_NE(0u, active.Length());
  // The query fills a list that the caller must release. Without Term, its memory could still be
  // allocated when TearDown checks for leftover blocks.
  active.Term();
  Q::ZuRadiusList radii;
  EXPECT_EQ(ZU_Success, Q::GetMaxRadius(radii));
  radii.Term();
  SE::StopAll();
  m_engine.Step(2);
}

TEST_F(QueryTest, SwitchesStatesEventsAndNodes) {
  // A nonzero start shows that the failing query writes 0 itself.
  ZuUInt32 state = 77;
  EXPECT_EQ(ZU_IDNotFound, Q::GetSwitch("Surface", kEmitter, state));
  EXPECT_EQ(0u, state) << "no entry: 0";
  ASSERT_EQ(ZU_Success, SE::SetSwitch("Surface", "Grass", kEmitter));
  m_engine.Step(1);
  EXPECT_EQ(ZU_Success, Q::GetSwitch("Surface", kEmitter, state));
  EXPECT_EQ(SE::GetIDFromString("Grass"), state);
  EXPECT_EQ(ZU_IDNotFound, Q::GetState("Weather", state));
  EXPECT_EQ(0x2CA33BDBu, state) << "the state manager's none";

  ZuUInt32 n = 0;
  // Counting with no array answers ZU_PartialSuccess here, where GetListeners answers ZU_Fail and
  // GetPlayingIDsFromGameObject answers ZU_Success.
  EXPECT_EQ(ZU_PartialSuccess, Q::QueryAudioObjectIDs(kEvent, n, nullptr));
  EXPECT_EQ(1u, n);
  n = 1;
  EXPECT_EQ(ZU_InvalidParameter, Q::QueryAudioObjectIDs(kEvent, n, nullptr));
  ZuObjectInfo info[2];
  n = 2;
  EXPECT_EQ(ZU_Success, Q::QueryAudioObjectIDs(kEvent, n, info));
  EXPECT_EQ(kSound, info[0].objID);
  n = 0;
  // The cast selects the overload that takes a name; a null name is reported as not found.
  EXPECT_EQ(ZU_IDNotFound, Q::QueryAudioObjectIDs((const char*)nullptr, n, nullptr));
  EXPECT_EQ(ZU_IDNotFound, Q::QueryAudioObjectIDs(999u, n, nullptr));

  ZuPositioningInfo pos;
  EXPECT_EQ(ZU_Success, Q::GetPositioningInfo(kSound, pos));
  EXPECT_EQ(ZU_IDNotFound, Q::GetPositioningInfo(999, pos));
  ZuInt32 i = 42;
  ZuReal32 f = 4.2f;
  EXPECT_EQ(ZU_PartialSuccess, Q::GetCustomPropertyValue(kSound, 3, i));
  EXPECT_EQ(42, i) << "untouched";
  // 1000 does not fit in 8 bits. It must be rejected rather than truncated, since 1000 & 0xFF is
  // 232, a different property.
  EXPECT_EQ(ZU_PartialSuccess, Q::GetCustomPropertyValue(kSound, 1000, f)) << "IDs past 8 bits are none";
  EXPECT_EQ(4.2f, f);
  EXPECT_EQ(ZU_IDNotFound, Q::GetCustomPropertyValue(999, 3, f));
  EXPECT_EQ(ZU_Success, Q::GetCustomPropertyValue(kCustom, 3, f));
  EXPECT_EQ(2.5f, f);
  EXPECT_EQ(ZU_Success, Q::GetCustomPropertyValue(kCustom, 4, i));
  EXPECT_EQ(7, i) << "the same 32 bits read as an integer";
}

TEST_F(QueryTest, BeforeInit) {
  // SetUp has already initialised the engine, so the uninitialised state is reached by terminating
  // only the sound engine. The host keeps running.
  SE::Term();
  ZuWorldTransform t;
  ZuReal32 f = 0;
  Q::RTPCValue_type scope = Q::RTPCValue_Global;
  EXPECT_EQ(ZU_NotInitialized, Q::GetPosition(kEmitter, t));
  EXPECT_EQ(ZU_NotInitialized, Q::GetRTPCValue(kRtpc, kEmitter, 0, f, scope));
  EXPECT_EQ(0u, Q::GetEventIDFromPlayingID(1));
  EXPECT_EQ(ZU_INVALID_GAME_OBJECT, Q::GetGameObjectFromPlayingID(1));
  ZuUInt32 n = 0;
  EXPECT_EQ(ZU_Fail, Q::GetPlayingIDsFromGameObject(kEmitter, n, nullptr));
  // TearDown calls ClearBanks and expects success, which needs a running engine, so the test must
  // leave one initialised.
  ASSERT_EQ(ZU_Success, m_engine.Init());
}

}  // namespace
