// The game-sync and object-parameter calls of the interface: their checks on the caller's thread,
// the records they queue, what the audio thread makes of them, the engine-wide limits under their
// priorities, and the save and restore of container history.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <limits>
#include <vector>

#include "support/ZuTestSeamCalls.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuEngineLimits.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuIdHash.h"
#include "ZU/SoundEngine/Common/ZuRanSeqCntr.h"
#include "ZU/SoundEngine/Common/ZuRandom.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"
#include "ZU/SoundEngine/Common/ZuSound.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineEvents.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameSyncs.h"
#include "ZU/SoundEngine/Common/ZuBanks.h"
#include "support/ZuTestBankWriter.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestMemHooks.h"

using namespace ZU::SoundEngine;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
// Finite, but still refused as a game parameter's value, so a check for finiteness alone is not
// enough.
const float kMax = std::numeric_limits<float>::max();

TEST(GameSyncInterfaceBeforeInit, NamesAreCheckedFirst) {
  // The codes below hold only while no engine runs, so a test that left one up is caught here and
  // not by a list of puzzling mismatches.
  ASSERT_FALSE(IsInitialized());
  struct Case {
    const char* what;
    ZURESULT result;
  } cases[] = {
      {"rtpc null", SetRTPCValue((const char*)nullptr, 1.0f)},
      {"rtpc by playing ID null", SetRTPCValueByPlayingID((const char*)nullptr, 1.0f, 5)},
      {"reset null", ResetRTPCValue((const char*)nullptr)},
      {"switch without state", SetSwitch("Group", nullptr, 1)},
      {"switch without group", SetSwitch(nullptr, "State", 1)},
      {"trigger null", PostTrigger((const char*)nullptr, 1)},
      {"state without state", SetState("Group", nullptr)},
  };
  // ZU_InvalidID and not ZU_NotInitialized shows the order: names are tested ahead of the engine's
  // state. One missing name out of a pair is enough.
  for (const Case& c : cases) EXPECT_EQ(ZU_InvalidID, c.result) << c.what;
  EXPECT_EQ(ZU_NotInitialized, SetRTPCValue("Level", 1.0f));
  EXPECT_EQ(ZU_NotInitialized, SetRTPCValue(1, kNaN)) << "the engine is tested before the value";
  EXPECT_EQ(ZU_NotInitialized, SetSwitch("Group", "State", 1));
  EXPECT_EQ(ZU_NotInitialized, SetState(1, 2));
  ZuAuxSendValue send = {1, 2, 20.0f};
  EXPECT_EQ(ZU_NotInitialized, SetGameObjectAuxSendValues(1, &send, 1));
  // A running engine would lower 20 to 16 in this array; the untouched level shows that the
  // engine's state is tested before the array is written to.
  EXPECT_EQ(20.0f, send.fControlValue);
  EXPECT_EQ(ZU_NotInitialized, SetJobMgrMaxActiveWorkers(ZuJobType_Generic, 1));
  // With no engine the null stream is not reached, so the state is reported and nothing is read or
  // written.
  EXPECT_EQ(ZU_NotInitialized, GetContainerHistory(nullptr));
  EXPECT_EQ(ZU_NotInitialized, SetContainerHistory(nullptr));
}

// One record of each type the calls queue, as the audio thread reads it.
struct Seen {
  ZuUInt16 type;
  std::vector<ZuUInt8> body;
};
// Record is a plain function and cannot hold a fixture, so it finds its list through this pointer.
// Intercept sets it to the fixture's m_seen, and it must be set before a record of an intercepted
// type is handled.
std::vector<Seen>* g_pSeen = nullptr;

// Copies the bytes, because the record belongs to the queue and the test reads it only after the
// step. The record's size counts its header, so the body is the size less HeaderSize().
void Record(ZuQueuedMsg& io_msg, bool&, void*) {
  Seen s;
  s.type = io_msg.type;
  const ZuUInt8* p = (const ZuUInt8*)&io_msg + ZuQueuedMsg::HeaderSize();
  s.body.assign(p, p + io_msg.size - ZuQueuedMsg::HeaderSize());
  g_pSeen->push_back(s);
}

class GameSyncInterface : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, m_engine.StartHost());
    ASSERT_EQ(ZU_Success, m_engine.Init());
    // Registered and stepped before a test can call Intercept, so kObj exists in the registry even
    // when the test's own records never reach their handlers.
    ASSERT_EQ(ZU_Success, RegisterGameObj(kObj));
    m_engine.Step();
  }
  void TearDown() override {
    g_pSeen = nullptr;
    m_engine.Term();
    EXPECT_TRUE(m_engine.StopHost()) << "engine blocks left behind";
  }

  // The records of these types go to Record instead of their handlers.
  void Intercept(std::initializer_list<ZuQueuedMsgType> in_types) {
    // Set ahead of the handlers, since Record writes through it without testing it. Intercepted
    // records change nothing in the managers, so tests that read values back leave the handlers
    // alone.
    g_pSeen = &m_seen;
    for (ZuQueuedMsgType t : in_types) ASSERT_EQ(ZU_Success, g_pAudioMgr->m_MsgDispatch.SetMsgHandler(t, Record));
  }
  // Reads a captured body as the given message type, copying the smaller of the two sizes. A body
  // shorter than T leaves the remaining fields zero, and of a longer one, such as a record with a
  // list, only the part that fits in T is seen.
  template <class T>
  T Body(size_t in_i) const {
    T t;
    memset(&t, 0, sizeof(t));
    memcpy(&t, m_seen[in_i].body.data(), sizeof(T) < m_seen[in_i].body.size() ? sizeof(T) : m_seen[in_i].body.size());
    return t;
  }

  // Sets the object alone and leaves the rest of the key at its defaults. The object must be
  // registered by then, or the key carries a null pointer.
  static ZuRTPCKey KeyOf(ZuGameObjectID in_id) {
    ZuRTPCKey k;
    k.pGameObj = g_pRegistryMgr->GetObj(in_id);
    return k;
  }
  // ZU_IDNotFound when the manager never met the game sync.
  static ZURESULT Read(ZuGameSyncID in_id, const ZuRTPCKey& in_key, ZuReal32& out_f) {
    // Success means a value that was set; ZU_PartialSuccess is what a parameter's default gives,
    // as RecordsOutOfRangeBindNothing shows.
    return g_pGameSyncMgr->GetGameSyncValue(in_id, in_key, out_f, nullptr);
  }

  static constexpr ZuGameObjectID kObj = 10;
  ZuTest::Engine m_engine;
  std::vector<Seen> m_seen;
};

TEST_F(GameSyncInterface, ValuesThatAreRefusedQueueNothing) {
  Intercept({QueuedMsgType_RTPC, QueuedMsgType_RTPCWithTransition});
  const float bad[] = {kNaN, kInf, -kInf, kMax};
  for (float f : bad) {
    EXPECT_EQ(ZU_InvalidFloatValue, SetRTPCValue(7, f, kObj)) << f;
    // The named form with a duration goes for the other record type, so both paths are shown to
    // refuse the same values.
    EXPECT_EQ(ZU_InvalidFloatValue, SetRTPCValue("Level", f, kObj, 100)) << f;
  }
  EXPECT_EQ(ZU_PlayingIDNotFound, SetRTPCValueByPlayingID(7, 1.0f, 12345));
  EXPECT_EQ(ZU_PlayingIDNotFound, SetRTPCValueByPlayingID(7, kNaN, 12345)) << "the playing ID is tested first";
  m_engine.Step();
  // Handled after the step, not before: a record queued in spite of the error code would have
  // arrived by now.
  EXPECT_TRUE(m_seen.empty());
  // The largest negative float is finite and is not the empty mark.
  EXPECT_EQ(ZU_Success, SetRTPCValue(7, -kMax, kObj));
  // The float next to the refused one is accepted, so exactly one finite value is set apart and
  // not a range.
  EXPECT_EQ(ZU_Success, SetRTPCValue(7, nextafterf(kMax, 0.0f), kObj));
  m_engine.Step();
  EXPECT_EQ(2u, m_seen.size());
}

TEST_F(GameSyncInterface, RecordsCarryTheCallsArguments) {
  // Lists every record type that the nine calls below produce; one left out would go to its real
  // handler and shift all later indexes.
  Intercept({QueuedMsgType_RTPC, QueuedMsgType_RTPCWithTransition, QueuedMsgType_ResetRTPCValue,
             QueuedMsgType_ResetRTPCValueWithTransition, QueuedMsgType_Switch, QueuedMsgType_Trigger,
             QueuedMsgType_State});
  // The calls by name must end up with this same ID, which lets the named and the numbered form be
  // checked against one value.
  const ZuUInt32 level = GetIDFromString("Level");
  ASSERT_EQ(ZU_Success, SetRTPCValue("Level", 3.0f, kObj));
  ASSERT_EQ(ZU_Success, SetRTPCValue(level, 4.0f, kObj, 0, ZuCurveInterpolation_Linear, true));
  ASSERT_EQ(ZU_Success, SetRTPCValue(level, 5.0f, ZU_INVALID_GAME_OBJECT, 250, ZuCurveInterpolation_Sine));
  ASSERT_EQ(ZU_Success, ResetRTPCValue("Level", kObj));
  ASSERT_EQ(ZU_Success, ResetRTPCValue(level, kObj, 0, ZuCurveInterpolation_Linear, true));
  ASSERT_EQ(ZU_Success, SetSwitch("Surface", "Gravel", kObj));
  ASSERT_EQ(ZU_Success, PostTrigger("Hit", kObj));
  ASSERT_EQ(ZU_Success, SetState("Mood", "Calm"));
  ASSERT_EQ(ZU_Success, SetState(5, 6, true, false));
  m_engine.Step();
  // One record for each call and in call order, so index i below stands for the call at that
  // place, counted from 0.
  ASSERT_EQ(9u, m_seen.size());

  EXPECT_EQ(QueuedMsgType_RTPC, m_seen[0].type);
  const ZuQueuedMsg_Rtpc r0 = Body<ZuQueuedMsg_Rtpc>(0);
  EXPECT_EQ(kObj, r0.gameObjID);
  EXPECT_EQ(level, r0.ID);
  EXPECT_EQ(3.0f, r0.Value);
  // Zero here means the value was not set through a playing ID.
  EXPECT_EQ(0u, r0.PlayingID);

  // No duration but bypass: still the record with a transition.
  EXPECT_EQ(QueuedMsgType_RTPCWithTransition, m_seen[1].type);
  const ZuQueuedMsg_RtpcWithTransition r1 = Body<ZuQueuedMsg_RtpcWithTransition>(1);
  EXPECT_EQ(4.0f, r1.Value);
  EXPECT_EQ(0, r1.transParams.TransitionTime);
  EXPECT_TRUE(r1.bBypassInternalValueInterpolation);
  const ZuQueuedMsg_RtpcWithTransition r2 = Body<ZuQueuedMsg_RtpcWithTransition>(2);
  EXPECT_EQ(QueuedMsgType_RTPCWithTransition, m_seen[2].type);
  // The invalid object ID travels unchanged in the record; it stands for no particular object, and
  // the audio thread turns it into the global scope.
  EXPECT_EQ(ZU_INVALID_GAME_OBJECT, r2.gameObjID);
  EXPECT_EQ(250, r2.transParams.TransitionTime);
  EXPECT_EQ(ZuCurveInterpolation_Sine, r2.transParams.eFadeCurve);
  EXPECT_FALSE(r2.bBypassInternalValueInterpolation);

  EXPECT_EQ(QueuedMsgType_ResetRTPCValue, m_seen[3].type);
  EXPECT_EQ(level, Body<ZuQueuedMsg_ResetRTPCValue>(3).RtpcID);
  EXPECT_EQ(QueuedMsgType_ResetRTPCValueWithTransition, m_seen[4].type);
  EXPECT_TRUE(Body<ZuQueuedMsg_ResetRtpcValueWithTransition>(4).bBypassInternalValueInterpolation);

  EXPECT_EQ(QueuedMsgType_Switch, m_seen[5].type);
  const ZuQueuedMsg_Switch sw = Body<ZuQueuedMsg_Switch>(5);
  // Group and state are hashed apart, and different names are used so that a swap of the two
  // fields would be noticed.
  EXPECT_EQ(GetIDFromString("Surface"), sw.SwitchGroupID);
  EXPECT_EQ(GetIDFromString("Gravel"), sw.SwitchStateID);
  EXPECT_EQ(QueuedMsgType_Trigger, m_seen[6].type);
  EXPECT_EQ(GetIDFromString("Hit"), Body<ZuQueuedMsg_Trigger>(6).TriggerID);
  const ZuQueuedMsg_State st = Body<ZuQueuedMsg_State>(7);
  EXPECT_EQ(GetIDFromString("Mood"), st.StateGroupID);
  EXPECT_EQ(0, st.bSkipTransition);
  const ZuQueuedMsg_State st2 = Body<ZuQueuedMsg_State>(8);
  // The call passed true and false for its last two arguments; the opposite values show that each
  // one lands in its own field.
  EXPECT_EQ(1, st2.bSkipTransition);
  EXPECT_EQ(0, st2.bSkipExtension);
}

TEST_F(GameSyncInterface, TheAudioThreadSetsValuesAtTheRecordsScope) {
  const ZuGameSyncID level = {GetIDFromString("Level"), ZuGameSyncType_GameParameter};
  // No object is given, so this is the global value. The next call sets kObj's own, and the two
  // must not overwrite each other.
  ASSERT_EQ(ZU_Success, SetRTPCValue(level.id, 30.0f));
  ASSERT_EQ(ZU_Success, SetRTPCValue(level.id, 70.0f, kObj));
  // Dropped on the audio thread: nobody registered object 99.
  ASSERT_EQ(ZU_Success, SetRTPCValue(level.id, 90.0f, 99));
  ASSERT_EQ(ZU_Success, SetSwitch("Surface", "Gravel", kObj));
  // Group 0 is accepted and queued on this side. The audio thread does not set it, which is why
  // its value is not found further down.
  ASSERT_EQ(ZU_Success, SetSwitch(0, 5, kObj));
  m_engine.Step();

  ZuReal32 f = 0;
  EXPECT_EQ(ZU_Success, Read(level, ZuRTPCKey(), f));
  EXPECT_EQ(30.0f, f);
  EXPECT_EQ(ZU_Success, Read(level, KeyOf(kObj), f));
  EXPECT_EQ(70.0f, f);
  // A value for an unknown object must not create that object.
  EXPECT_EQ(nullptr, g_pRegistryMgr->GetObj(99));

  const ZuGameSyncID surface = {GetIDFromString("Surface"), ZuGameSyncType_Switch};
  ASSERT_EQ(ZU_Success, Read(surface, KeyOf(kObj), f));
  // The bits are copied and not converted: a cast from float to integer would change the number
  // and lose the ID.
  ZuUInt32 bits;
  memcpy(&bits, &f, 4);
  EXPECT_EQ(GetIDFromString("Gravel"), bits) << "the state's ID travels as the value's bits";
  EXPECT_EQ(ZU_IDNotFound, Read({0, ZuGameSyncType_Switch}, KeyOf(kObj), f));

  // A ramp's record reaches the manager too, and a reset falls back to the global value; every
  // object's reset takes the global value away.
  ASSERT_EQ(ZU_Success, SetRTPCValue(level.id, 10.0f, kObj, 0, ZuCurveInterpolation_Linear, true));
  m_engine.Step();
  EXPECT_EQ(ZU_Success, Read(level, KeyOf(kObj), f));
  EXPECT_EQ(10.0f, f);
  // Three values have been in play: 10 replaced the object's 70, and this reset removes it, so the
  // next read falls through to the global 30.
  ASSERT_EQ(ZU_Success, ResetRTPCValue(level.id, kObj));
  m_engine.Step();
  EXPECT_EQ(ZU_Success, Read(level, KeyOf(kObj), f));
  EXPECT_EQ(30.0f, f);
  ASSERT_EQ(ZU_Success, ResetRTPCValue(level.id, ZU_INVALID_GAME_OBJECT, 0, ZuCurveInterpolation_Linear, true));
  m_engine.Step();
  // Asks only that it is not a success, because which failure comes back is of no concern to this
  // test.
  EXPECT_NE(ZU_Success, Read(level, KeyOf(kObj), f)) << "no value left at any scope";
}

TEST_F(GameSyncInterface, APlayingIDSetsItsObjectAndItself) {
  // An event without actions: its playing ID lives from the post to the next frame.
  const ZuUInt32 eventID = 0xE1;
  // The body starts with the event's 4-byte ID. The hierarchy entry takes that ID as a field of
  // its own, so those 4 bytes are cut off below; leaving them in would write the ID twice.
  const std::vector<ZuUInt8> body = ZuTest::WriteEventBody(eventID, {});
  ZuTest::BankWriter w;
  ZuTest::BankHeaderSpec h;
  h.uBankID = 0x4001;
  w.Header(h).Hierarchy({{ZuBank::HIRCType_Event, eventID, std::vector<ZuUInt8>(body.begin() + 4, body.end())}});
  ZuBankID bank = 0;
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::LoadBankMemoryCopy(w.Bytes().data(), (ZuUInt32)w.Bytes().size(), bank));
  // No step may come between this post and the calls that use the ID: the event has nothing to
  // play, so its playing ID is gone after the next frame.
  const ZuPlayingID playingID = PostEvent(eventID, kObj);
  ASSERT_NE(0u, playingID);
  Intercept({QueuedMsgType_RTPC, QueuedMsgType_RTPCWithTransition});
  // With a live playing ID the value is looked at, unlike the unknown ID in
  // ValuesThatAreRefusedQueueNothing, where a bad value went unnoticed.
  EXPECT_EQ(ZU_InvalidFloatValue, SetRTPCValueByPlayingID(7, kInf, playingID));
  ASSERT_EQ(ZU_Success, SetRTPCValueByPlayingID("Level", 4.0f, playingID, 100));
  m_engine.Step();
  ASSERT_EQ(1u, m_seen.size());
  const ZuQueuedMsg_RtpcWithTransition r = Body<ZuQueuedMsg_RtpcWithTransition>(0);
  // The call names no object; it is looked up from the playing ID on the caller's thread and
  // written to the record beside that ID.
  EXPECT_EQ(kObj, r.gameObjID);
  EXPECT_EQ(playingID, r.PlayingID);
  EXPECT_EQ(100, r.transParams.TransitionTime);
}

TEST_F(GameSyncInterface, AuxSendsAreClampedInTheCallersArray) {
  Intercept({QueuedMsgType_GameObjEnvValues});
  // One level for each outcome: 20 drops to the upper limit 16, -1 rises to 0, 0.5 is within the
  // range, and 16 lies on the limit and stays.
  ZuAuxSendValue sends[] = {{1, 100, 20.0f}, {1, 101, -1.0f}, {1, 102, 0.5f}, {1, 103, 16.0f}};
  ASSERT_EQ(ZU_Success, SetGameObjectAuxSendValues(kObj, sends, 4));
  const float expected[] = {16.0f, 0.0f, 0.5f, 16.0f};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(expected[i], sends[i].fControlValue) << i;

  // A level that is not finite stops the call there: those before it are clamped already.
  ZuAuxSendValue partly[] = {{1, 100, 30.0f}, {1, 101, kNaN}, {1, 102, 40.0f}};
  // Levels are taken one at a time, so a caller that gets this error holds an array that is partly
  // changed: 30 became 16, the NaN stopped the loop, and 40 was not reached.
  EXPECT_EQ(ZU_InvalidFloatValue, SetGameObjectAuxSendValues(kObj, partly, 3));
  EXPECT_EQ(16.0f, partly[0].fControlValue);
  EXPECT_EQ(40.0f, partly[2].fControlValue);

  // A list whose record cannot fit is refused before any level is touched.
  std::vector<ZuAuxSendValue> many(70000, ZuAuxSendValue{1, 100, 30.0f});
  // 70000 entries need more than 65535 bytes even at one byte each, so the size can be refused
  // from the count alone.
  EXPECT_EQ(ZU_InvalidParameter, SetGameObjectAuxSendValues(kObj, many.data(), (ZuUInt32)many.size()));
  EXPECT_EQ(30.0f, many[0].fControlValue);
  EXPECT_EQ(ZU_InvalidParameter, SetGameObjectAuxSendValues(kObj, nullptr, 1));
  EXPECT_EQ(ZU_Success, SetGameObjectAuxSendValues(kObj, nullptr, 0));

  m_engine.Step();
  // The list of four and the empty one. An empty list still queues its record, while the three
  // refused calls leave none.
  ASSERT_EQ(2u, m_seen.size());
  const ZuUInt8* p = m_seen[0].body.data();
  // The list runs past the end of the message type, so Body would cut it off; the count and the
  // entries are read by their offsets in the raw bytes. memcpy is used because a byte vector
  // promises no alignment for them.
  ZuUInt32 uNum;
  memcpy(&uNum, p + offsetof(ZuQueuedMsg_GameObjEnvValues, uNumValues), 4);
  ASSERT_EQ(4u, uNum);
  for (int i = 0; i < 4; ++i) {
    ZuAuxSendValue v;
    memcpy(&v, p + offsetof(ZuQueuedMsg_GameObjEnvValues, pEnvValues) + i * sizeof(ZuAuxSendValue), sizeof(v));
    EXPECT_EQ(expected[i], v.fControlValue);
    EXPECT_EQ(100u + i, v.auxBusID);
  }
}

TEST_F(GameSyncInterface, DryLevelAndObstructionAreClamped) {
  Intercept({QueuedMsgType_GameObjDryLevel, QueuedMsgType_GameObjObstruction, QueuedMsgType_GameObjMultipleObstruction});
  EXPECT_EQ(ZU_InvalidFloatValue, SetGameObjectOutputBusVolume(kObj, 1, kInf));
  EXPECT_EQ(ZU_InvalidFloatValue, SetObjectObstructionAndOcclusion(kObj, 1, 0.5f, kNaN));
  // An infinity is an error and is not pulled to the nearest limit, although -kInf lies below 0
  // just as -0.5 does.
  EXPECT_EQ(ZU_InvalidFloatValue, SetObjectObstructionAndOcclusion(kObj, 1, -kInf, 0.5f));
  ASSERT_EQ(ZU_Success, SetGameObjectOutputBusVolume(kObj, 1, 17.0f));
  // Here obstruction comes first: 2 becomes 1 and -0.5 becomes 0. The pair structure below has the
  // opposite order, which is easily mixed up.
  ASSERT_EQ(ZU_Success, SetObjectObstructionAndOcclusion(kObj, 1, 2.0f, -0.5f));

  ZuObstructionOcclusionValues pairs[] = {{-1.0f, 3.0f}, {0.25f, 0.75f}};  // {occlusion, obstruction}
  ASSERT_EQ(ZU_Success, SetMultipleObstructionAndOcclusion(kObj, 1, pairs, 2));
  EXPECT_EQ(0.0f, pairs[0].occlusion);
  EXPECT_EQ(1.0f, pairs[0].obstruction);
  // Obstruction before occlusion within a pair.
  ZuObstructionOcclusionValues bad[] = {{5.0f, 5.0f}, {kNaN, 5.0f}, {5.0f, 5.0f}};
  // The first pair is clamped to 1 and 1. In the second the obstruction becomes 1 and the NaN
  // occlusion ends the call, so the third pair keeps its 5 and nothing is queued.
  EXPECT_EQ(ZU_InvalidFloatValue, SetMultipleObstructionAndOcclusion(kObj, 1, bad, 3));
  EXPECT_EQ(1.0f, bad[0].occlusion);
  EXPECT_EQ(1.0f, bad[1].obstruction);
  EXPECT_EQ(5.0f, bad[2].obstruction);
  std::vector<ZuObstructionOcclusionValues> many(9000, ZuObstructionOcclusionValues{5.0f, 5.0f});
  // 9000 pairs of two floats are 72000 bytes, above the 65535 a record can have; the untouched 5
  // shows that the size is tested before any clamping.
  EXPECT_EQ(ZU_InvalidParameter, SetMultipleObstructionAndOcclusion(kObj, 1, many.data(), (ZuUInt32)many.size()));
  EXPECT_EQ(5.0f, many[0].obstruction);

  m_engine.Step();
  // One record for each of the three calls that succeeded, in call order; the five refused ones
  // add none.
  ASSERT_EQ(3u, m_seen.size());
  EXPECT_EQ(16.0f, Body<ZuQueuedMsg_GameObjDryLevel>(0).fValue);
  EXPECT_EQ(1.0f, Body<ZuQueuedMsg_GameObjObstruction>(1).fObstructionLevel);
  EXPECT_EQ(0.0f, Body<ZuQueuedMsg_GameObjObstruction>(1).fOcclusionLevel);
  EXPECT_EQ(2u, Body<ZuQueuedMsg_GameObjMultipleObstruction>(2).uNumObstructionOcclusionValues);
}

TEST_F(GameSyncInterface, LimitsKeepTheGamesValueUntilTheNextInit) {
  EXPECT_EQ(ZU_InvalidParameter, SetMaxNumVoicesLimit(0));
  ASSERT_EQ(ZU_Success, SetMaxNumVoicesLimit(10));
  // The Init bank's defaults come under a weaker priority.
  EXPECT_EQ(ZU_Success, SetMaxNumVoicesLimitInternal(50, ZuCommandPriority_InitDefault));
  // The weaker call returned success and yet changed nothing, so its result does not tell whether
  // the limit was applied.
  EXPECT_EQ(10u, g_uMaxNumVoicesLimit);

  struct Threshold {
    float dB;
    ZURESULT result;
  } thresholds[] = {{-100.0f, ZU_InvalidParameter}, {0.1f, ZU_InvalidParameter}, {kNaN, ZU_InvalidFloatValue},
                    {-kInf, ZU_InvalidFloatValue}, {-96.3f, ZU_Success},           {0.0f, ZU_Success},
                    {-40.0f, ZU_Success}};
  // Both ends, -96.3 and 0, are allowed. Finiteness is tested before the range here, so minus
  // infinity gives ZU_InvalidFloatValue where -100 gives ZU_InvalidParameter. The accepted values
  // are applied one after another, and the last, -40, is what the next check finds.
  for (const Threshold& t : thresholds) EXPECT_EQ(t.result, SetVolumeThreshold(t.dB)) << t.dB;
  EXPECT_EQ(-40.0f, g_fVolumeThresholdDB);
  EXPECT_EQ(ZU_Success, SetVolumeThresholdInternal(-20.0f, ZuCommandPriority_InitDefault));
  EXPECT_EQ(-40.0f, g_fVolumeThresholdDB);

  // Starting again drops the priorities that the game's calls had taken; without this the
  // InitDefault calls below would still be ignored.
  m_engine.Term();
  ASSERT_EQ(ZU_Success, m_engine.Init());
  // A bank's limit of 0 is ignored; its real one applies again after the new Init.
  EXPECT_EQ(ZU_Success, SetMaxNumVoicesLimitInternal(0, ZuCommandPriority_InitDefault));
  // The ignored 0 must not claim the priority either.
  EXPECT_EQ(ZuCommandPriority_None, g_eNumVoicesPriority);
  EXPECT_NE(0u, g_uMaxNumVoicesLimit);
  EXPECT_EQ(ZU_Success, SetMaxNumVoicesLimitInternal(50, ZuCommandPriority_InitDefault));
  EXPECT_EQ(50u, g_uMaxNumVoicesLimit);
  // A limit of 0 is ignored at the game's priority too: the 50 stays, and so does the weaker
  // priority, so a later InitDefault call is not shut out.
  EXPECT_EQ(ZU_Success, SetMaxNumVoicesLimitInternal(0, ZuCommandPriority_Game));
  EXPECT_EQ(50u, g_uMaxNumVoicesLimit);
  EXPECT_EQ(ZuCommandPriority_InitDefault, g_eNumVoicesPriority);
  // The same call was without effect before the restart, when the game's -40 held the stronger
  // priority.
  EXPECT_EQ(ZU_Success, SetVolumeThresholdInternal(-20.0f, ZuCommandPriority_InitDefault));
  EXPECT_EQ(-20.0f, g_fVolumeThresholdDB);
}

TEST_F(GameSyncInterface, JobWorkersNeedTheHostsCallback) {
  // This engine was started without workers.
  EXPECT_EQ(ZU_NotInitialized, SetJobMgrMaxActiveWorkers(ZuJobType_Generic, 2));
  m_engine.Term();
  // Starts the engine with four workers, so the calls below are judged by their arguments: one job
  // type and a count of 0 are refused.
  ASSERT_EQ(ZU_Success, m_engine.Init(4));
  EXPECT_EQ(ZU_InvalidParameter, SetJobMgrMaxActiveWorkers(ZuJobType_AudioMgr, 2));
  EXPECT_EQ(ZU_InvalidParameter, SetJobMgrMaxActiveWorkers(ZuJobType_Generic, 0));
  EXPECT_EQ(ZU_Success, SetJobMgrMaxActiveWorkers(ZuJobType_SpatialAudio, 2));
}

// ---- game syncs from a bank's global settings

class GameSyncSettings : public GameSyncInterface {
 protected:
  // Builds a bank of a header and these settings in memory and loads it, returning the load's
  // result so that tests can expect a failure. Each load should use a bank ID of its own.
  ZURESULT Load(const ZuTest::GlobalSettingsSpec& in_settings, ZuUInt32 in_bankID) {
    ZuTest::BankWriter w;
    ZuTest::BankHeaderSpec h;
    h.uBankID = in_bankID;
    w.Header(h).GlobalSettings(in_settings);
    ZuBankID id = 0;
    return ZU::SoundEngine::LoadBankMemoryCopy(w.Bytes().data(), (ZuUInt32)w.Bytes().size(), id);
  }
  static ZuGameSyncID Param(ZuUInt32 in_id) { return {in_id, ZuGameSyncType_GameParameter}; }
};

TEST_F(GameSyncSettings, RecordsOutOfRangeBindNothing) {
  const ZuUInt32 stateLow = GetIDFromString("Low"), stateHigh = GetIDFromString("High");
  ZuTest::GlobalSettingsSpec settings;
  settings.fVolumeThresholdDB = -96.3f;
  settings.gameParams = {
      {601, 5.0f, 99, 1.0f, 1.0f, 12},                          // unknown ramping, built-in past the last
      {602, 0.0f, ZuTransitionRampingType_SlewRate, 1.0f, 1.0f, 0},  // one unit a second
      {603, 0.0f, 0, 0.0f, 0.0f, BuiltInParam_Distance},
  };
  settings.switchGroups = {
      {701, 601, ZuGameSyncType_GameParameter, {{0.0f, stateLow, 0}, {50.0f, stateHigh, 0}}},
      {702, 601, ZuGameSyncType_GameParameter, {}},  // no points: nothing bound
  };
  // Odd fields in a record do not fail the load: parameter 601 is still created with its default 5
  // and merely goes without ramping and without a built-in binding.
  ASSERT_EQ(ZU_Success, Load(settings, 0x5001));

  ZuReal32 f = 0;
  EXPECT_EQ(ZU_PartialSuccess, Read(Param(601), ZuRTPCKey(), f)) << "the default, not a built-in value";
  EXPECT_EQ(5.0f, f);
  EXPECT_EQ(ZU_IDNotFound, Read(Param(603), ZuRTPCKey(), f)) << "a distance has no value without an object";

  ASSERT_EQ(ZU_Success, SetRTPCValue(601, 100.0f));
  ASSERT_EQ(ZU_Success, SetRTPCValue(602, 100.0f));
  m_engine.Step();
  EXPECT_EQ(ZU_Success, Read(Param(601), ZuRTPCKey(), f));
  EXPECT_EQ(100.0f, f) << "no ramping of its own";
  EXPECT_EQ(ZU_Success, Read(Param(602), ZuRTPCKey(), f));
  // At one unit a second the value needs 100 seconds to go from 0 to 100, so after a single step
  // it has covered only a small part of the first unit.
  EXPECT_LT(f, 1.0f) << "the slew rate holds it back";

  // The switch follows the game parameter by ranges; the group without points stays unset.
  const ZuRTPCKey obj = KeyOf(kObj);
  // The object has no value of its own yet, so the global 100 counts. It lies above the second
  // point at 50, which selects High.
  EXPECT_EQ(stateHigh, g_pGameSyncMgr->GetSwitchToUse(obj, {701, ZuGameSyncType_Switch}));
  ASSERT_EQ(ZU_Success, SetRTPCValue(601, 10.0f, kObj));
  m_engine.Step();
  // The object's own 10 now hides the global 100 and falls between the points 0 and 50, which
  // selects Low.
  EXPECT_EQ(stateLow, g_pGameSyncMgr->GetSwitchToUse(obj, {701, ZuGameSyncType_Switch}));
  // 0 is the answer for a group without a switch, so nothing was bound for 702.
  EXPECT_EQ(0u, g_pGameSyncMgr->GetSwitchToUse(obj, {702, ZuGameSyncType_Switch}));
}

TEST_F(GameSyncSettings, ABindingToNoGameSyncFailsTheLoad) {
  struct Case {
    const char* what;
    ZuUInt32 paramID;
    ZuUInt8 uType;
  } cases[] = {{"type 8", 601, ZuGameSyncType_MaxNum}, {"ID 0", 0, ZuGameSyncType_GameParameter}};
  // Raised before each load, giving 0x5101 and 0x5102, so the second result cannot come from a
  // bank ID that was already used.
  ZuUInt32 bank = 0x5100;
  for (const Case& c : cases) {
    ZuTest::GlobalSettingsSpec settings;
    // The group has one point on purpose: without points nothing is bound, and the bad game sync
    // would go unnoticed.
    settings.switchGroups = {{701, c.paramID, c.uType, {{0.0f, 1, 0}}}};
    EXPECT_EQ(ZU_InvalidParameter, Load(settings, ++bank)) << c.what;
  }
}

// ---- container history

void PutU32(std::vector<ZuUInt8>& io_b, ZuUInt32 in_u) {
  // Lowest byte first, whatever the machine's own order: 999, or 0x3E7, is written as E7 03 00 00.
  for (int i = 0; i < 4; ++i) io_b.push_back((ZuUInt8)(in_u >> (8 * i)));
}
// A stream record: node ID, byte count, the container's record and extra bytes.
std::vector<ZuUInt8> ContainerRecord(ZuUInt32 in_id, const std::vector<ZuUInt8>& in_record, ZuUInt32 in_uExtra = 0) {
  // The byte count covers the extra bytes as well, so a reader that trusts the count must skip
  // them after the container has taken its part. The extra bytes are 0xEE, so that reading them as
  // the next record would not pass for a sensible one.
  std::vector<ZuUInt8> b;
  PutU32(b, in_id);
  PutU32(b, (ZuUInt32)in_record.size() + in_uExtra);
  b.insert(b.end(), in_record.begin(), in_record.end());
  b.insert(b.end(), in_uExtra, 0xEE);
  return b;
}
// A global sequence container's record: mode 1, one entry, all-ones ID, direction, last position.
std::vector<ZuUInt8> SequenceRecord(ZuInt16 in_iLast, ZuUInt8 in_uMode = 1) {
  // Sixteen bytes in all: mode 1, count 4, ID 8, direction 1, position 2. Other tests rely on that
  // length. The position is written low byte first, so 3 becomes 03 00.
  std::vector<ZuUInt8> b = {in_uMode, 1, 0, 0, 0};
  b.insert(b.end(), 8, 0xFF);
  b.push_back(1);
  b.push_back((ZuUInt8)in_iLast);
  b.push_back((ZuUInt8)((ZuUInt16)in_iLast >> 8));
  return b;
}

class ContainerHistory : public GameSyncInterface {
 protected:
  void SetUp() override {
    GameSyncInterface::SetUp();
    // The random container gets ID 100 and the sequence container ID 101, the ID that the
    // hand-made records name. Both need to be in the index, since the save and the restore find
    // containers through it.
    for (ZuUInt32 i = 0; i < 2; ++i) {
      m_pCntr[i] = CZuRanSeqCntr::Create(i == 0 ? ContainerMode_Random : ContainerMode_Sequence, 100 + i);
      ASSERT_NE(nullptr, m_pCntr[i]);
      // Three entries make 0, 1 and 2 the positions a sequence can remember; a record with 3 lies
      // just past the end.
      for (ZuUniqueID child = 1; child <= 3; ++child) ASSERT_EQ(ZU_Success, m_pCntr[i]->AddPlaylistItem(child, 50000));
      ASSERT_EQ(ZU_Success, g_pIndex->SetIDToPtr(CZuIndexable::AudioNode, m_pCntr[i]));
    }
    // A node in the same index that is no container: it must write nothing on saving, and a record
    // under its ID must be skipped on restoring.
    m_pSound = CZuSound::Create(200);
    ASSERT_NE(nullptr, m_pSound);
    ASSERT_EQ(ZU_Success, g_pIndex->SetIDToPtr(CZuIndexable::AudioNode, m_pSound));
  }
  // The fixture holds the creation references and gives them back before the engine ends, or
  // StopHost would find their blocks. The null tests cover a SetUp that stopped halfway.
  void TearDown() override {
    for (CZuRanSeqCntr* p : m_pCntr)
      if (p) p->Release();
    if (m_pSound) m_pSound->Release();
    GameSyncInterface::TearDown();
  }
  // The reader works on the caller's bytes, which have to stay alive until the call returns.
  ZURESULT Restore(const std::vector<ZuUInt8>& in_bytes) {
    ZU::ReadBytesMem reader(in_bytes.data(), (ZuInt32)in_bytes.size());
    return SetContainerHistory(&reader);
  }
  // The sequence container's remembered last position, -99 without a state.
  ZuInt32 SequenceLast() const {
    // The cast is right only for the sequence container, so index 1 is fixed here. -99 cannot be
    // mistaken for a position, nor for the -1 that a state has before anything was chosen.
    const CZuSequenceInfo* p = static_cast<const CZuSequenceInfo*>(m_pCntr[1]->GlobalState());
    return p ? p->m_i16LastPositionChosen : -99;
  }
  // The container's history alone, without the ID and count that the stream puts in front, so two
  // snapshots can be compared byte for byte.
  static std::vector<ZuUInt8> Record(CZuRanSeqCntr* in_pCntr) {
    ZU::WriteBytesMem w;
    w.SetMemPool(ZuMemID_Object);
    EXPECT_EQ(ZU_Success, in_pCntr->SerializeHistory(&w));
    return std::vector<ZuUInt8>(w.Bytes(), w.Bytes() + w.Count());
  }

  CZuRanSeqCntr* m_pCntr[2] = {};
  CZuSound* m_pSound = nullptr;
};

TEST_F(ContainerHistory, RoundTripRestoresEveryContainer) {
  // A fixed seed makes the random pick the same on each run.
  ZURANDOM::ZuRandomInit(7);
  bool bValid = false;
  m_pCntr[0]->SelectRandomly(m_pCntr[0]->GetExistingRandomInfo(3, nullptr), bValid, nullptr);
  ASSERT_TRUE(bValid);
  CZuSequenceInfo* pSeq = m_pCntr[1]->GetExistingSequenceInfo(nullptr);
  ASSERT_NE(nullptr, pSeq);
  // Set by hand to a position and a direction, so that a restore which merely made a new state
  // would give different bytes.
  pSeq->m_i16LastPositionChosen = 1;
  pSeq->m_bIsForward = 0;
  const std::vector<ZuUInt8> random = Record(m_pCntr[0]);
  const std::vector<ZuUInt8> sequence = Record(m_pCntr[1]);

  ZU::WriteBytesMem saved;
  saved.SetMemPool(ZuMemID_Object);
  ASSERT_EQ(ZU_Success, GetContainerHistory(&saved));
  // Random: 5 + 8 + 16 + 2 bit bytes; sequence: 5 + 8 + 3; each behind its ID and size; the sound
  // writes none.
  EXPECT_EQ(8 + 31 + 8 + 16, saved.Count());
  std::vector<ZuUInt8> bytes(saved.Bytes(), saved.Bytes() + saved.Count());

  // An unknown node's record and a sound's record in front: both skipped.
  std::vector<ZuUInt8> stream = ContainerRecord(999, {7, 7, 7, 7});
  const std::vector<ZuUInt8> sound = ContainerRecord(200, {1, 2});
  stream.insert(stream.end(), sound.begin(), sound.end());
  stream.insert(stream.end(), bytes.begin(), bytes.end());

  // With both states gone, matching snapshots afterwards can only come from the stream.
  m_pCntr[0]->DestroySpecificInfo();
  m_pCntr[1]->DestroySpecificInfo();
  ASSERT_EQ(ZU_Success, Restore(stream));
  EXPECT_EQ(random, Record(m_pCntr[0]));
  EXPECT_EQ(sequence, Record(m_pCntr[1]));
  // Finding a container for its record takes a reference; the count of 1 is the fixture's own, so
  // a missing release would show here.
  EXPECT_EQ(1, m_pCntr[0]->GetRefCount()) << "references given back";
  EXPECT_EQ(1, m_pCntr[1]->GetRefCount());
  EXPECT_EQ(1, m_pSound->GetRefCount());
}

TEST_F(ContainerHistory, RecordsAreReadWithinTheirBounds) {
  std::vector<ZuUInt8> big(9000, 0x55);  // an unknown node's record larger than the scratch buffer
  std::vector<ZuUInt8> bigRecord;
  PutU32(bigRecord, 999);
  PutU32(bigRecord, (ZuUInt32)big.size());
  bigRecord.insert(bigRecord.end(), big.begin(), big.end());
  const std::vector<ZuUInt8> good = ContainerRecord(101, SequenceRecord(1));
  // Takes the first list by value and appends to that copy, so good can be reused in several
  // cases.
  auto Join = [](std::vector<ZuUInt8> a, const std::vector<ZuUInt8>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::vector<ZuUInt8> cutAfterID;
  PutU32(cutAfterID, 101);
  std::vector<ZuUInt8> shortID = {1, 0};
  std::vector<ZuUInt8> countPastEnd;
  PutU32(countPastEnd, 999);
  PutU32(countPastEnd, 0x7FFFFFF0u);
  // One byte follows a count of 0x7FFFFFF0, so skipping the unknown record runs out of data and
  // must be reported.
  countPastEnd.push_back(1);
  // The container's record says 2 bytes, its history needs 16: it cannot read past the record.
  std::vector<ZuUInt8> tooShortForCntr = ContainerRecord(101, SequenceRecord(1));
  // Bytes 0 to 3 are the ID, so byte 4 is the low byte of the count and 16 becomes 2. The data
  // itself is complete; only the declared size can stop the container from reading on.
  tooShortForCntr[4] = 2;
  struct Case {
    const char* what;
    std::vector<ZuUInt8> bytes;
    ZURESULT result;
    // -99 means that no state was created, -1 that one was created but the position was refused.
    // In the two cases that end with good, 1 shows that reading resumed exactly at the next
    // record.
    ZuInt32 iLast;  // container 101's remembered position after the call
  } cases[] = {
      {"empty stream", {}, ZU_Success, -99},
      {"large unknown record, then a container", Join(bigRecord, good), ZU_Success, 1},
      {"a container that leaves bytes of its record, then another",
       Join(ContainerRecord(101, SequenceRecord(2), 3), good), ZU_Success, 1},
      {"no count", cutAfterID, ZU_Fail, -99},
      {"half an ID", shortID, ZU_Fail, -99},
      {"count past the data", countPastEnd, ZU_Fail, -99},
      {"container needs more than its record", tooShortForCntr, ZU_Fail, -99},
      {"another mode", ContainerRecord(101, SequenceRecord(1, 0)), ZU_Fail, -99},
      {"a position past the playlist", ContainerRecord(101, SequenceRecord(3)), ZU_Fail, -1},
  };
  // The stream ends inside the container's record: skipping its rest fails.
  std::vector<ZuUInt8> cutInside = ContainerRecord(101, SequenceRecord(1), 5);
  // The count says 21 bytes but 19 remain: enough for the container's 16, then 3 of the 5 extra
  // ones. The restore of the container itself succeeds and the skip after it fails.
  cutInside.resize(cutInside.size() - 2);
  for (const Case& c : cases) {
    // Clears what the previous case restored, or a case that restores nothing would show the old
    // position.
    m_pCntr[1]->DestroySpecificInfo();
    EXPECT_EQ(c.result, Restore(c.bytes)) << c.what;
    EXPECT_EQ(c.iLast, SequenceLast()) << c.what;
  }
  EXPECT_EQ(ZU_Fail, Restore(cutInside));
  // Checked after all the failing streams, so the error paths must have given their references
  // back too.
  EXPECT_EQ(1, m_pCntr[1]->GetRefCount());
}

TEST_F(ContainerHistory, FailingAllocationsAreReported) {
  std::vector<ZuUInt8> unknown;
  PutU32(unknown, 999);
  PutU32(unknown, 4);
  PutU32(unknown, 0);
  // Makes the first allocation fail. Even a 4-byte record that will only be skipped needs memory,
  // and the lack of it must come back as ZU_InsufficientMemory and not as the ZU_Fail of a damaged
  // stream.
  ZuTest::MemHooks::FailAt(1);
  EXPECT_EQ(ZU_InsufficientMemory, Restore(unknown));
  // Disarmed before saved is set up, so the next failure falls on an allocation made by the save.
  ZuTest::MemHooks::Disarm();
  ZU::WriteBytesMem saved;
  saved.SetMemPool(ZuMemID_Object);
  ZuTest::MemHooks::FailAt(1);
  EXPECT_EQ(ZU_InsufficientMemory, GetContainerHistory(&saved));
  ZuTest::MemHooks::Disarm();
}

}  // namespace
