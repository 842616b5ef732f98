// Playing IDs: registration, the end-of-event rule, every notification, cancelling and the queries.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <vector>

#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuMsgDispatch.h"
#include "ZU/SoundEngine/Common/ZuPlayingMgr.h"
#include "ZU/SoundEngine/Common/ZuPositionRepository.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"
#include "support/ZuTestCallbackRecorder.h"
#include "support/ZuTestMemHooks.h"

using ZuTest::CallbackRecorder;
using ZuTest::MemHooks;
using ZuTest::RecordedCallback;

namespace {

// Add registers with these two unless a test passes another object, so checks on callbacks and
// queries compare against them.
const ZuGameObjectID kObj = 100;
const ZuUniqueID kEvent = 555;

// Fixture that gives a test its own playing manager on top of the hooked allocator. The live
// allocation count is taken before the manager is built and compared again after it is gone, so a
// test that leaves an ID's memory behind fails in TearDown even if its own checks pass.
class PlayingMgr : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    // Read before the manager exists, so whatever Init allocates shows up as a difference from
    // this value; the tests that expect baseline plus one rely on that.
    m_baseline = MemHooks::LiveCount();
    m_pMgr = new CZuPlayingMgr;
    ASSERT_EQ(ZU_Success, m_pMgr->Init());
    g_pPlayingMgr = m_pMgr;
  }
  void TearDown() override {
    // Actions are lambdas that capture a test's locals by reference, and those locals are gone
    // once the test body returns. Dropping the action first means no later callback can run it.
    m_rec.SetAction(nullptr);
    g_pPlayingMgr = nullptr;
    // Some tests point this at an object on their own stack, so it must not outlive them.
    g_pPositionRepository = nullptr;
    m_pMgr->Term();
    delete m_pMgr;
    // Has to come after Term and delete, which give the manager's memory back, and before the
    // memory manager itself is shut down.
    EXPECT_EQ(m_baseline, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }

  // Registers an ID with the recorder as its cookie, which is how the static callback finds the
  // recorder to write to. A successful registration holds one active count, so a test normally
  // pairs it with one RemoveItemActiveCount.
  ZURESULT Add(ZuPlayingID in_id, ZuUInt32 in_uNotif = ZU_CallbackBits, ZuGameObjectID in_obj = kObj,
               CallbackRecorder* in_pRec = nullptr) {
    return m_pMgr->AddPlayingID(in_id, in_obj, CallbackRecorder::Callback, in_pRec ? in_pRec : &m_rec, in_uNotif,
                                kEvent);
  }
  // Makes up voice pointers from the addresses of plain ints. They serve purely as distinct
  // identities and must not be dereferenced; the index has to stay within 0 to 15.
  CZuTransportAware* Voice(int i) { return reinterpret_cast<CZuTransportAware*>(&m_voices[i]); }
  // Reads the bits an ID is registered with by attaching a throwaway voice, since SetPBI writes
  // them out, and detaching it again. Call it while the ID still has an active count or another
  // voice: otherwise taking this voice away would itself end the ID. Slot 15 stays clear of the
  // slots the tests use.
  ZuUInt32 RegisteredBits(ZuPlayingID in_id) {
    // A value that is no expected answer, so a SetPBI that forgets to write the output is noticed.
    ZuUInt32 bits = 0xDEAD;
    EXPECT_EQ(ZU_Success, m_pMgr->SetPBI(in_id, Voice(15), nullptr, &bits));
    m_pMgr->Remove(in_id, Voice(15));
    return bits;
  }

  CZuPlayingMgr* m_pMgr = nullptr;
  CallbackRecorder m_rec;
  long m_baseline = 0;
  int m_voices[16] = {};
};

// ---- the end of event

TEST_F(PlayingMgr, RegistrationCountEndsTheIdOnceWithItsRecordAndTheIdIsGoneInsideTheCallback) {
  ASSERT_EQ(ZU_Success, Add(7));
  EXPECT_TRUE(m_pMgr->IsActive(7));
  // Starts as true so that the check below also fails if the action never runs.
  bool bSeenActive = true;
  // Asks the manager from within its own callback, which works only if the ID was taken out before
  // the call and no lock is held that the query would need.
  m_rec.SetAction([&](ZuCallbackType, ZuCallbackInfo*) { bSeenActive = m_pMgr->IsActive(7); });
  // The registration's count goes from 1 to 0 and no voice was ever attached, so this one call
  // ends the ID.
  m_pMgr->RemoveItemActiveCount(7);
  ASSERT_EQ(1u, m_rec.Count());
  const RecordedCallback c = m_rec.Calls()[0];
  EXPECT_EQ(ZU_EndOfEvent, c.eType);
  EXPECT_EQ(&m_rec, c.info.event.pCookie);
  EXPECT_EQ(kObj, c.info.event.gameObjID);
  EXPECT_EQ(7u, c.info.event.playingID);
  EXPECT_EQ(kEvent, c.info.event.eventID);
  EXPECT_FALSE(bSeenActive) << "a query from inside the end of event still found the ID";
  EXPECT_FALSE(m_pMgr->IsActive(7));
  m_pMgr->RemoveItemActiveCount(7);  // an ended ID: nothing
  EXPECT_EQ(1u, m_rec.Count());
  EXPECT_EQ(m_baseline + 1, MemHooks::LiveCount()) << "only the bucket table is left";
}

TEST_F(PlayingMgr, EndOfEventWaitsForTheLastVoiceAndTheLastPendingAction) {
  // Two things keep the ID alive here: the active count and the voice list. The count goes 1, 2, 1
  // while two voices come and go, so after the last voice leaves the count is still 1 and the end
  // must wait for the final release.
  ASSERT_EQ(ZU_Success, Add(3));
  ZuUInt32 bits = 0;
  ASSERT_EQ(ZU_Success, m_pMgr->SetPBI(3, Voice(0), nullptr, &bits));
  EXPECT_EQ((ZuUInt32)ZU_CallbackBits, bits);
  ASSERT_EQ(ZU_Success, m_pMgr->SetPBI(3, Voice(1), nullptr, nullptr));
  m_pMgr->AddItemActiveCount(3);
  m_pMgr->RemoveItemActiveCount(3);  // the registration's count
  m_pMgr->Remove(3, Voice(1));
  m_pMgr->Remove(3, Voice(0));
  EXPECT_EQ(0u, m_rec.Count()) << "a pending action is still counted";
  EXPECT_TRUE(m_pMgr->IsActive(3));
  m_pMgr->RemoveItemActiveCount(3);
  EXPECT_EQ(1u, m_rec.Count(ZU_EndOfEvent));
  // ID 0 stands for no playing ID, so counting on it must not create an item.
  m_pMgr->AddItemActiveCount(0);  // ignored
  EXPECT_FALSE(m_pMgr->IsActive(0));
}

TEST_F(PlayingMgr, UnbalancedReleaseDoesNotKeepTheIdAliveBelowZero) {
  ASSERT_EQ(ZU_Success, Add(3));
  ASSERT_EQ(ZU_Success, m_pMgr->SetPBI(3, Voice(0), nullptr, nullptr));
  m_pMgr->RemoveItemActiveCount(3);
  // The count is already 0 and only the voice holds the ID. If this drove the count to a value the
  // end test does not accept, removing the voice would no longer end the ID.
  m_pMgr->RemoveItemActiveCount(3);  // one too many while a voice plays
  m_pMgr->Remove(3, Voice(0));
  EXPECT_EQ(1u, m_rec.Count(ZU_EndOfEvent));
  EXPECT_FALSE(m_pMgr->IsActive(3));
}

TEST_F(PlayingMgr, GameObjectScopeAndBufferingAreReleasedWhenTheIdEnds) {
  CZuPositionRepository repository;
  ASSERT_EQ(ZU_Success, repository.Init());
  g_pPositionRepository = &repository;
  // Both IDs have buffering to report; only the one registered for it gives it up.
  const CZuVPLSrcNode* pSource = reinterpret_cast<const CZuVPLSrcNode*>(&m_voices[0]);
  // Both entries use the same source pointer, so the playing ID alone tells them apart.
  repository.UpdateBufferingInfo(9, pSource, ZuBufferingInformation{40, ZU_Success});
  repository.UpdateBufferingInfo(10, pSource, ZuBufferingInformation{40, ZU_Success});
  ZuTimeMs buffered = 0;
  ZURESULT eState = ZU_Fail;
  CZuRegisteredObj obj(kObj), other(kObj + 1);
  // ID 9 asks for buffering and ID 10 does not; that single bit decides whether the repository
  // entry is dropped when the ID ends.
  ASSERT_EQ(ZU_Success, Add(9, ZU_EndOfEvent | ZU_EnableGetSourceStreamBuffering));
  ASSERT_EQ(ZU_Success, Add(10, ZU_EndOfEvent));
  ASSERT_EQ(ZU_Success, m_pMgr->SetPBI(9, Voice(0), &obj, nullptr));
  // The item keeps one object, the one its first voice brought. A second voice with another object
  // neither replaces it nor adds a reference, which the counts 2 and 1 below show.
  ASSERT_EQ(ZU_Success, m_pMgr->SetPBI(9, Voice(1), &other, nullptr));
  EXPECT_EQ(2u, obj.RefCount()) << "the first voice's object is held";
  EXPECT_EQ(1u, other.RefCount()) << "a later voice's object is not";
  // Values at each ID's scope are recorded on its record and go with it.
  CZuGameSyncMgr syncs;
  // The manager reaches the sync values through this global when an ID ends, so it has to be set
  // before the IDs are released.
  g_pGameSyncMgr = &syncs;
  const ZuGameSyncID gp = {5, ZuGameSyncType_GameParameter};
  ZuRTPCKey key9, key10;
  // The key must match the one used at the end of the ID: key9 has an object because a voice
  // supplied it, while key10 has a playing ID only.
  key9.pGameObj = &obj;
  key9.playingID = 9;
  key10.playingID = 10;
  ASSERT_EQ(ZU_Success, syncs.SetGameSyncValue(gp, key9, 4.f, nullptr, ZuValueMeaning_Independent, false));
  ASSERT_EQ(ZU_Success, syncs.SetGameSyncValue(gp, key10, 6.f, nullptr, ZuValueMeaning_Independent, false));
  auto HasValue = [&](const ZuRTPCKey& in_key) {
    ZuReal32 f;
    return syncs.GetGameSyncValue(gp, in_key, f) == ZU_Success;
  };
  // With the count at 0 the two voices still hold ID 9, so the cleanup checked below happens at
  // the second Remove and not here.
  m_pMgr->RemoveItemActiveCount(9);
  m_pMgr->Remove(9, Voice(0));
  m_pMgr->Remove(9, Voice(1));
  EXPECT_EQ(1u, obj.RefCount());
  EXPECT_FALSE(HasValue(key9)) << "removed at the ending ID's key (object and playing ID)";
  EXPECT_TRUE(HasValue(key10));
  EXPECT_EQ(1u, repository.m_mapBufferingInfo.Length()) << "one ID gave its buffering up";
  EXPECT_EQ(ZU_PlayingIDNotFound, repository.GetBuffering(9, buffered, eState)) << "and it was the ending one";
  // No voice was attached to ID 10, so it ends right here, yet its buffering entry must survive.
  m_pMgr->RemoveItemActiveCount(10);  // registered without the buffering bit
  EXPECT_EQ(ZU_Success, repository.GetBuffering(10, buffered, eState)) << "no other removal";
  EXPECT_FALSE(HasValue(key10)) << "removed at a key without object: no voice brought one";
  syncs.Term();
  // The sync manager is local to this test, so the global is cleared before it goes out of scope.
  g_pGameSyncMgr = nullptr;
}

TEST_F(PlayingMgr, ItemHoldsItsOwnReferenceOnTheExternalSources) {
  ZuExternalSourceArray* pSources = ZuExternalSourceArray::Create(2);
  ASSERT_NE(nullptr, pSources);
  ZuQueuedMsg_Event event;
  memset(&event, 0, sizeof(event));
  event.gameObjID = kObj;
  event.PlayingID = 12;
  // Setting the raw pointer takes no reference. The count of 2 checked below is therefore the one
  // from Create plus the one the item took for itself.
  event.CustomParam.pExternalSrcs.m_pPtr = pSources;
  event.CustomParam.customParam = 77;
  ASSERT_EQ(ZU_Success, m_pMgr->AddPlayingID(event, CallbackRecorder::Callback, &m_rec, ZU_EndOfEvent, kEvent));
  EXPECT_EQ(2u, pSources->m_cRefCount.load());
  EXPECT_EQ(kObj, m_pMgr->GetGameObjectFromPlayingID(12));
  pSources->Release();  // the record's reference
  EXPECT_EQ(1u, pSources->m_cRefCount.load());
  m_pMgr->RemoveItemActiveCount(12);  // the last one: freed (the fixture checks for leaks)
  EXPECT_EQ(1u, m_rec.Count(ZU_EndOfEvent));
}

TEST_F(PlayingMgr, EventRecordWithoutHandlerGivesItsCountBackAndEndsTheIdInThatPass) {
  CZuMsgDispatch queue;
  ASSERT_EQ(ZU_Success, queue.Init(4096));
  // The first hook lets the queue give back the active count that goes with a record once it is
  // done with it. No handler is installed, so the hook is the only thing that can end the ID here.
  CZuMsgDispatch::HolderHooks hooks = {ZuPlayingMgrRemoveItemActiveCount, nullptr, nullptr};
  queue.SetHolderHooks(hooks);
  // The count taken by this registration is the one the queued event record will give back.
  ASSERT_EQ(ZU_Success, Add(21));
  ZuQueuedMsg* pMsg = queue.ReserveQueue(QueuedMsgType_Event, ZuQueuedMsg::Sizeof_Event());
  ASSERT_NE(nullptr, pMsg);
  // The payload has to be filled in between ReserveQueue and FinishWrite, and zeroing it first
  // leaves no stray values in the fields not set here.
  memset(&pMsg->event, 0, sizeof(pMsg->event));
  pMsg->event.gameObjID = kObj;
  pMsg->event.PlayingID = 21;
  queue.FinishWrite(pMsg);
  ASSERT_TRUE(queue.FlushQueue());
  size_t seenDuringPass = 0;
  m_rec.SetAction([&](ZuCallbackType, ZuCallbackInfo*) { ++seenDuringPass; });
  bool bSwitch = false;
  EXPECT_TRUE(queue.ProcessMsgQueue(false, bSwitch));
  // Checked straight after the pass with no other call in between, so the end of event must have
  // come from within it.
  EXPECT_EQ(1u, seenDuringPass);
  EXPECT_FALSE(m_pMgr->IsActive(21));
  queue.Term();
}

TEST_F(PlayingMgr, TermFreesItemsStillPresentWithoutCallingAnything) {
  CZuRegisteredObj obj(kObj);
  ASSERT_EQ(ZU_Success, Add(1));
  ASSERT_EQ(ZU_Success, Add(2));
  // ID 2 gets a voice and an object reference as well, so Term has more than a bare item to
  // release.
  ASSERT_EQ(ZU_Success, m_pMgr->SetPBI(2, Voice(0), &obj, nullptr));
  m_pMgr->Term();
  EXPECT_EQ(0u, m_rec.Count());
  EXPECT_EQ(1u, obj.RefCount());
  // No plus one this time: Term frees the bucket table along with the items.
  EXPECT_EQ(m_baseline, MemHooks::LiveCount());
  // TearDown calls Term again, so the manager is brought back to its initialised state first.
  ASSERT_EQ(ZU_Success, m_pMgr->Init());
}

TEST_F(PlayingMgr, ManyIdsGrowTheTableAndEachStaysReachable) {
  for (ZuPlayingID id = 1; id <= 300; ++id) ASSERT_EQ(ZU_Success, Add(id * 11));  // keys share buckets of 11
  for (ZuPlayingID id = 1; id <= 300; ++id) EXPECT_TRUE(m_pMgr->IsActive(id * 11));
  // Releases in the opposite order to registration, so the items do not leave the table in the
  // order they entered it. The 300 ends expected below mean that no ID was lost while the table
  // grew.
  for (ZuPlayingID id = 300; id >= 1; --id) m_pMgr->RemoveItemActiveCount(id * 11);
  EXPECT_EQ(300u, m_rec.Count(ZU_EndOfEvent));
}

// ---- voices

TEST_F(PlayingMgr, SetPBIForUnknownIdSucceedsAndWritesZeroAndNullVoiceFails) {
  // A nonzero start value shows that SetPBI really writes the zero. An unknown ID counts as
  // success with no bits, while a null voice is an error even for a live ID.
  ZuUInt32 bits = 0xFFFF;
  EXPECT_EQ(ZU_Success, m_pMgr->SetPBI(99, Voice(0), nullptr, &bits));
  EXPECT_EQ(0u, bits);
  ASSERT_EQ(ZU_Success, Add(5));
  bits = 0xFFFF;
  EXPECT_EQ(ZU_Fail, m_pMgr->SetPBI(5, nullptr, nullptr, &bits));
  EXPECT_EQ(0u, bits);
  // If the null voice had entered the list, this release would leave the ID alive and no end of
  // event would arrive.
  m_pMgr->RemoveItemActiveCount(5);
  EXPECT_EQ(1u, m_rec.Count(ZU_EndOfEvent)) << "a refused voice is not counted";
}

TEST_F(PlayingMgr, VoiceListThatCannotGrowRefusesTheVoice) {
  ASSERT_EQ(ZU_Success, Add(5));
  // Armed after the registration, so the allocation that fails is the one for the voice list and
  // not the item's own.
  MemHooks::FailAt(1);
  ZuUInt32 bits = 0xFFFF;
  EXPECT_EQ(ZU_Fail, m_pMgr->SetPBI(5, Voice(0), nullptr, &bits));
  // Switches the failure off again so that the rest of the test runs with working memory.
  MemHooks::FailAt(0);
  EXPECT_EQ(0u, bits);
  m_pMgr->RemoveItemActiveCount(5);
  EXPECT_EQ(1u, m_rec.Count(ZU_EndOfEvent));
}

// ---- registered bits

TEST_F(PlayingMgr, RegisteredBitsWithAndWithoutACallbackFunction) {
  // One row per registration: whether a function is given, the bits asked for and the bits
  // expected to stay. Without a function, the rows with named bits keep the position and buffering
  // bits, the marker bit and the user cue bit, and lose end of event, duration and music bar.
  struct Case {
    bool bWithFunction;
    ZuUInt32 uRequested;
    ZuUInt32 uKept;
  } cases[] = {
      {true, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {false, 0xFFFFFFFFu, 0xFFF02004u},
      {false, ZU_EnableGetSourcePlayPosition | ZU_EndOfEvent, ZU_EnableGetSourcePlayPosition},
      {false, ZU_EnableGetMusicPlayPosition | ZU_EnableGetSourceStreamBuffering | ZU_Duration,
       ZU_EnableGetMusicPlayPosition | ZU_EnableGetSourceStreamBuffering},
      {false, ZU_Marker | ZU_MusicSyncUserCue | ZU_MusicSyncBar, ZU_Marker | ZU_MusicSyncUserCue},
  };
  // Incremented before use, so the rows run as IDs 41 to 45 and a failure that prints case 43
  // belongs to the third row.
  ZuPlayingID id = 40;
  for (const Case& c : cases) {
    ++id;
    ASSERT_EQ(ZU_Success, m_pMgr->AddPlayingID(id, kObj, c.bWithFunction ? CallbackRecorder::Callback : nullptr,
                                               &m_rec, c.uRequested, kEvent));
    EXPECT_EQ(c.uKept, RegisteredBits(id)) << "case " << id;
    ZuAudioMarker marker = {1, 2, nullptr, 0};
    // The marker bit alone must not lead to a call: with no function registered, the manager has
    // to check for that before calling.
    if (!c.bWithFunction) m_pMgr->NotifyMarker(id, &marker);  // kept, yet nothing to call
    m_pMgr->RemoveItemActiveCount(id);
  }
  EXPECT_EQ(1u, m_rec.Count()) << "only the case with a function gets its end of event";
}

// ---- notifications

struct NotifyCase {
  const char* name;
  // The bit the ID must be registered with, and next to it the type the callback is expected to
  // receive.
  ZuUInt32 uBit;
  ZuCallbackType eType;
  // Sends the notification for a given ID; check then looks at the fields peculiar to that kind of
  // record, while the common fields are compared in the loop.
  std::function<void(CZuPlayingMgr&, ZuPlayingID)> notify;
  std::function<void(const RecordedCallback&)> check;
};

TEST_F(PlayingMgr, EachNotificationNeedsItsBitAndCarriesItsRecord) {
  // Static so that the lambdas can use them without a capture.
  static char label[] = "cue-label";
  static char cueName[] = "drop";
  // The values all differ, so two swapped fields would show up in a check.
  const ZuSegmentInfo segment = {100, 200, 3000, 400, 50, 0.5f, 2.0f, 0.25f, 0.125f};
  const std::vector<NotifyCase> cases = {
      {"dynamic sequence item", ZU_EndOfDynamicSequenceItem, ZU_EndOfDynamicSequenceItem,
       [](CZuPlayingMgr& m, ZuPlayingID id) { m.NotifyEndOfDynamicSequenceItem(id, 81, (void*)0x1234); },
       [](const RecordedCallback& c) {
         EXPECT_EQ(81u, c.info.sequenceItem.audioNodeID);
         EXPECT_EQ((void*)0x1234, c.info.sequenceItem.pCustomInfo);
       }},
      {"duration", ZU_Duration, ZU_Duration,
       [](CZuPlayingMgr& m, ZuPlayingID id) { m.NotifyDuration(id, 1500.f, 1600.f, 82, 83, true); },
       [](const RecordedCallback& c) {
         EXPECT_EQ(1500.f, c.info.duration.fDuration);
         EXPECT_EQ(1600.f, c.info.duration.fEstimatedDuration);
         EXPECT_EQ(82u, c.info.duration.audioNodeID);
         EXPECT_EQ(83u, c.info.duration.mediaID);
         EXPECT_TRUE(c.info.duration.bStreaming);
       }},
      {"music play started", ZU_MusicPlayStarted, ZU_MusicPlayStarted,
       [](CZuPlayingMgr& m, ZuPlayingID id) { m.NotifyMusicPlayStarted(id); }, [](const RecordedCallback&) {}},
      {"marker", ZU_Marker, ZU_Marker,
       [](CZuPlayingMgr& m, ZuPlayingID id) {
         ZuAudioMarker marker = {17, 44100, label, (ZuUInt32)sizeof(label)};
         m.NotifyMarker(id, &marker);
       },
       [](const RecordedCallback& c) {
         EXPECT_EQ(17u, c.info.marker.uIdentifier);
         EXPECT_EQ(44100u, c.info.marker.uPosition);
         EXPECT_EQ(std::string("cue-label"), c.text);
         // The size includes the terminator: 9 characters plus 1 gives 10.
         EXPECT_EQ(sizeof(label), c.info.marker.uLabelSize);
       }},
      {"starvation", ZU_Starvation, ZU_Starvation,
       [](CZuPlayingMgr& m, ZuPlayingID id) { m.NotifyStarvation(id, 84); }, [](const RecordedCallback&) {}},
      {"midi", ZU_MIDIEvent, ZU_MIDIEvent,
       [](CZuPlayingMgr& m, ZuPlayingID id) {
         ZuMIDIEvent ev;
         memset(&ev, 0, sizeof(ev));
         ev.byType = 0x90;
         ev.byChan = 3;
         ev.NoteOnOff.byNote = 60;
         ev.NoteOnOff.byVelocity = 100;
         m.NotifyMidiEvent(id, ev);
       },
       [](const RecordedCallback& c) {
         EXPECT_EQ(0x90, c.info.midi.midiEvent.byType);
         EXPECT_EQ(3, c.info.midi.midiEvent.byChan);
         EXPECT_EQ(60, c.info.midi.midiEvent.NoteOnOff.byNote);
       }},
      {"music bar", ZU_MusicSyncBar, ZU_MusicSyncBar,
       [segment](CZuPlayingMgr& m, ZuPlayingID id) { m.NotifyMusic(id, ZU_MusicSyncBar, segment); },
       [](const RecordedCallback& c) {
         EXPECT_EQ(ZU_MusicSyncBar, c.info.music.musicSyncType);
         EXPECT_EQ(3000, c.info.music.segmentInfo.iActiveDuration);
         EXPECT_EQ(2.0f, c.info.music.segmentInfo.fBarDuration);
         EXPECT_EQ(nullptr, c.info.music.pszUserCueName);
       }},
      {"music user cue", ZU_MusicSyncUserCue, ZU_MusicSyncUserCue,
       [segment](CZuPlayingMgr& m, ZuPlayingID id) { m.NotifyMusicUserCues(id, segment, cueName); },
       [](const RecordedCallback& c) {
         EXPECT_EQ(ZU_MusicSyncUserCue, c.info.music.musicSyncType);
         EXPECT_EQ(std::string("drop"), c.text);
         EXPECT_EQ(100, c.info.music.segmentInfo.iCurrentPosition);
       }},
  };
  // A case uses two fresh IDs, 1001 and 1002 for the first, so nothing carries over from one
  // registration to the next.
  ZuPlayingID id = 1000;
  for (const NotifyCase& nc : cases) {
    SCOPED_TRACE(nc.name);
    // Registered for everything but this bit: nothing.
    ASSERT_EQ(ZU_Success, Add(++id, ZU_CallbackBits & ~nc.uBit));
    nc.notify(*m_pMgr, id);
    EXPECT_EQ(0u, m_rec.Count());
    m_pMgr->RemoveItemActiveCount(id);
    // The release above ended an ID that had the end of event bit, which was recorded, so the
    // recorder is emptied before the second half counts from zero.
    m_rec.Clear();
    // Registered for the bit only.
    ASSERT_EQ(ZU_Success, Add(++id, nc.uBit));
    nc.notify(*m_pMgr, id);
    ASSERT_EQ(1u, m_rec.Count());
    const RecordedCallback c = m_rec.Calls()[0];
    EXPECT_EQ(nc.eType, c.eType);
    EXPECT_EQ(&m_rec, c.info.base.pCookie);
    EXPECT_EQ(kObj, c.info.base.gameObjID);
    EXPECT_EQ(id, c.PlayingID());
    // Sequence item and music sync records are not read as event records, so the event ID is
    // compared for the other kinds only.
    if (nc.eType != ZU_EndOfDynamicSequenceItem && !(nc.eType & ZU_MusicSyncAll)) {
      EXPECT_EQ(kEvent, c.info.event.eventID);
    }
    nc.check(c);
    // Ended (no end-of-event bit) and unknown IDs: nothing.
    m_pMgr->RemoveItemActiveCount(id);
    nc.notify(*m_pMgr, id);
    nc.notify(*m_pMgr, 999999);
    EXPECT_EQ(1u, m_rec.Count());
    m_rec.Clear();
  }
}

TEST_F(PlayingMgr, MusicNotificationMatchesAnyOfItsBits) {
  const ZuSegmentInfo segment = {};
  ASSERT_EQ(ZU_Success, Add(4, ZU_MusicSyncGrid));
  // The ID wants grid only, and one shared bit is enough. The callback still gets the full type
  // with both bits, not just the part it registered for, while the beat alone on the next line
  // matches nothing.
  m_pMgr->NotifyMusic(4, (ZuCallbackType)(ZU_MusicSyncBeat | ZU_MusicSyncGrid), segment);
  m_pMgr->NotifyMusic(4, ZU_MusicSyncBeat, segment);
  ASSERT_EQ(1u, m_rec.Count());
  EXPECT_EQ((ZuCallbackType)(ZU_MusicSyncBeat | ZU_MusicSyncGrid), m_rec.Calls()[0].eType);
  m_pMgr->RemoveItemActiveCount(4);
}

TEST_F(PlayingMgr, PlaylistSelectionChangedByTheGameIsWrittenBack) {
  ASSERT_EQ(ZU_Success, Add(4, ZU_MusicPlaylistSelect));
  // The cast is valid because the playlist bit is the only one this ID is registered for.
  m_rec.SetAction([](ZuCallbackType, ZuCallbackInfo* in_pInfo) {
    ZuMusicPlaylistCallbackInfo* p = static_cast<ZuMusicPlaylistCallbackInfo*>(in_pInfo);
    EXPECT_EQ(2u, p->uPlaylistSelection);
    p->uPlaylistSelection = 5;
    p->uPlaylistItemDone = 1;
  });
  // Both are passed in and out: the record starts with the selection of 2, and what the game
  // leaves in it, 5 and 1, is copied back to the caller.
  ZuUInt32 selection = 2, done = 0;
  m_pMgr->MusicPlaylistCallback(4, 61, 8, selection, done);
  EXPECT_EQ(5u, selection);
  EXPECT_EQ(1u, done);
  const RecordedCallback c = m_rec.Calls()[0];
  EXPECT_EQ(61u, c.info.playlist.playlistID);
  EXPECT_EQ(8u, c.info.playlist.uNumPlaylistItems);
  m_rec.SetAction(nullptr);
  selection = 3;
  m_pMgr->MusicPlaylistCallback(77, 61, 8, selection, done);  // unknown: untouched
  EXPECT_EQ(3u, selection);
  m_pMgr->RemoveItemActiveCount(4);
}

TEST_F(PlayingMgr, SpeakerMatrixRecordOfTheCallerIsFilledIn) {
  ASSERT_EQ(ZU_Success, Add(4, ZU_SpeakerVolumeMatrix));
  ZuReal32 volumes[8] = {};
  ZuSpeakerVolumeMatrixCallbackInfo info;
  // Zeroed so that the cookie, object, playing ID and event ID checked afterwards can only have
  // come from the manager.
  memset(&info, 0, sizeof(info));
  info.pVolumes = volumes;
  info.inputConfig.uNumChannels = 2;
  // Comparing addresses shows that the game gets the caller's own record and not a copy.
  m_rec.SetAction([&](ZuCallbackType, ZuCallbackInfo* in_pInfo) { EXPECT_EQ(&info, in_pInfo); });
  m_pMgr->NotifySpeakerVolumeMatrix(4, &info);
  EXPECT_EQ(&m_rec, info.pCookie);
  EXPECT_EQ(kObj, info.gameObjID);
  EXPECT_EQ(4u, info.playingID);
  EXPECT_EQ(kEvent, info.eventID);
  EXPECT_EQ(volumes, m_rec.Calls()[0].info.matrix.pVolumes);
  m_pMgr->RemoveItemActiveCount(4);
}

TEST_F(PlayingMgr, MarkersOfOneArrayGoToTheirOwnPlayingIds) {
  ASSERT_EQ(ZU_Success, Add(1, ZU_Marker));
  ASSERT_EQ(ZU_Success, Add(2, ZU_Marker));
  ZuMarkerNotification notes[3];
  memset(notes, 0, sizeof(notes));
  // The third value of an entry is the playing ID: 2, then 3, then 1. Delivery follows the array
  // order and not the ID order, and the unregistered 3 in the middle must not stop the entries
  // after it.
  notes[0] = {{11, 0, nullptr, 0}, 0, 2, false};
  notes[1] = {{12, 0, nullptr, 0}, 0, 3, false};  // not registered
  notes[2] = {{13, 0, nullptr, 0}, 0, 1, false};
  m_pMgr->NotifyMarkers(notes, 3);
  const std::vector<RecordedCallback> calls = m_rec.Calls();
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ(2u, calls[0].PlayingID());
  EXPECT_EQ(11u, calls[0].info.marker.uIdentifier);
  EXPECT_EQ(1u, calls[1].PlayingID());
  EXPECT_EQ(13u, calls[1].info.marker.uIdentifier);
  m_pMgr->RemoveItemActiveCount(1);
  m_pMgr->RemoveItemActiveCount(2);
}

// ---- from inside the game's callback

TEST_F(PlayingMgr, CallbackThatRegistersAndEndsOtherIdsDoesNotDeadlock) {
  ASSERT_EQ(ZU_Success, Add(1));
  ZuPlayingID next = 100;
  m_rec.SetAction([&](ZuCallbackType in_eType, ZuCallbackInfo* in_pInfo) {
    const ZuPlayingID id = static_cast<ZuEventCallbackInfo*>(in_pInfo)->playingID;
    // Limits the nesting. The end of 1 registers and ends 101, whose end does the same for 102 and
    // then 103, where this returns; that makes the four ends counted below.
    if (in_eType != ZU_EndOfEvent || next >= 103) return;
    EXPECT_EQ(ZU_Success, Add(++next));
    EXPECT_TRUE(m_pMgr->IsActive(next));
    EXPECT_EQ(kEvent, m_pMgr->GetEventIDFromPlayingID(next));
    m_pMgr->RemoveItemActiveCount(next);  // a nested end of event
    EXPECT_NE(id, next);
  });
  m_pMgr->RemoveItemActiveCount(1);
  EXPECT_EQ(4u, m_rec.Count(ZU_EndOfEvent));
}

TEST_F(PlayingMgr, CancelFromInsideTheCallbackReturnsAtOnceAndNothingMoreIsDelivered) {
  ASSERT_EQ(ZU_Success, Add(1, ZU_CallbackBits | ZU_EnableGetSourcePlayPosition));
  // Cancels while its own callback is still on the stack. If CancelCallback waited for that
  // callback to finish, it would wait for itself and the test would hang.
  m_rec.SetAction([&](ZuCallbackType, ZuCallbackInfo*) { m_pMgr->CancelCallback(1); });
  ZuAudioMarker marker = {1, 2, nullptr, 0};
  m_pMgr->NotifyMarker(1, &marker);
  // The same notification again: it got through once, so only the cancel can be what stops it now.
  m_pMgr->NotifyMarker(1, &marker);
  EXPECT_EQ(1u, m_rec.Count());
  EXPECT_EQ((ZuUInt32)ZU_EnableGetSourcePlayPosition, RegisteredBits(1)) << "only the enable bits are left";
  m_pMgr->RemoveItemActiveCount(1);
  EXPECT_EQ(1u, m_rec.Count()) << "the cancelled ID ends without a call";
  EXPECT_FALSE(m_pMgr->IsActive(1));
}

TEST_F(PlayingMgr, CancelByCookieAndByGameObjectTouchOnlyTheirItems) {
  CallbackRecorder other;
  // IDs 1 and 2 share the object but not the cookie, and 3 and 4 share the cookie but not the
  // object. Cancelling by cookie hits 1, cancelling by object hits 3, and the end of event is left
  // for 2 and 4.
  ASSERT_EQ(ZU_Success, Add(1, ZU_EndOfEvent, kObj, &m_rec));
  ASSERT_EQ(ZU_Success, Add(2, ZU_EndOfEvent, kObj, &other));
  ASSERT_EQ(ZU_Success, Add(3, ZU_EndOfEvent, kObj + 1, &other));
  ASSERT_EQ(ZU_Success, Add(4, ZU_EndOfEvent, kObj + 2, &other));
  m_pMgr->CancelCallbackCookie(&m_rec);
  m_pMgr->CancelCallbackGameObject(kObj + 1);
  m_pMgr->CancelCallback(12345);  // unknown: nothing
  EXPECT_EQ(&other, m_pMgr->GetCookie(3)) << "cancelling keeps the cookie";
  for (ZuPlayingID id = 1; id <= 4; ++id) m_pMgr->RemoveItemActiveCount(id);
  EXPECT_EQ(0u, m_rec.Count());
  const std::vector<RecordedCallback> calls = other.Calls();
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ(2u, calls[0].PlayingID());
  EXPECT_EQ(4u, calls[1].PlayingID());
}

// ---- queries

TEST_F(PlayingMgr, QueriesAnswerForLiveIdsAndDefaultsOtherwise) {
  ASSERT_EQ(ZU_Success, Add(5));
  EXPECT_EQ(kEvent, m_pMgr->GetEventIDFromPlayingID(5));
  EXPECT_EQ(kObj, m_pMgr->GetGameObjectFromPlayingID(5));
  EXPECT_EQ(&m_rec, m_pMgr->GetCookie(5));
  EXPECT_EQ(0u, m_pMgr->GetEventIDFromPlayingID(6));
  EXPECT_EQ(ZU_INVALID_GAME_OBJECT, m_pMgr->GetGameObjectFromPlayingID(6));
  EXPECT_EQ(nullptr, m_pMgr->GetCookie(6));
  m_pMgr->RemoveItemActiveCount(5);
  // An ID that has ended answers just like one that was never registered.
  EXPECT_EQ(0u, m_pMgr->GetEventIDFromPlayingID(5));
}

TEST_F(PlayingMgr, PlayingIdsOfAGameObjectCountedOrStoredUpToTheCapacity) {
  for (ZuPlayingID id : {1u, 2u, 3u}) ASSERT_EQ(ZU_Success, Add(id));
  ASSERT_EQ(ZU_Success, Add(4, ZU_EndOfEvent, kObj + 1));
  ZuUInt32 n = 0;
  // A capacity of 0 with no array asks for the number only.
  EXPECT_EQ(ZU_Success, m_pMgr->GetPlayingIDsFromGameObject(kObj, n, nullptr));
  EXPECT_EQ(3u, n);
  ZuPlayingID ids[4] = {0, 0, 0, 0};
  // The parameter is the capacity going in and the number stored coming out, so it is set again
  // before each call. Room for 2 of 3 IDs is not an error.
  n = 2;
  EXPECT_EQ(ZU_Success, m_pMgr->GetPlayingIDsFromGameObject(kObj, n, ids));
  EXPECT_EQ(2u, n);
  EXPECT_EQ(0u, ids[2]) << "nothing stored past the capacity";
  // Which two of the three are stored depends on the table order, so the test accepts either as
  // long as they differ.
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(ids[i] >= 1 && ids[i] <= 3);
  EXPECT_NE(ids[0], ids[1]);
  n = 4;
  EXPECT_EQ(ZU_Success, m_pMgr->GetPlayingIDsFromGameObject(kObj + 1, n, ids));
  EXPECT_EQ(1u, n);
  EXPECT_EQ(4u, ids[0]);
  n = 3;
  // A capacity without an array to write to is refused, unlike the pure count above.
  EXPECT_EQ(ZU_InvalidParameter, m_pMgr->GetPlayingIDsFromGameObject(kObj, n, nullptr));
  n = 3;
  EXPECT_EQ(ZU_Success, m_pMgr->GetPlayingIDsFromGameObject(kObj + 9, n, ids));
  EXPECT_EQ(0u, n);
  for (ZuPlayingID id = 1; id <= 4; ++id) m_pMgr->RemoveItemActiveCount(id);
}

TEST_F(PlayingMgr, ExistingItemIsReusedOnlyForTheSameIdObjectAndEvent) {
  ASSERT_EQ(ZU_Success, Add(8));
  // None of these mismatches may add a count; if one did, the two releases at the end would not be
  // enough to end the ID.
  EXPECT_FALSE(m_pMgr->UseExistingItem(0, kObj, kEvent));
  EXPECT_FALSE(m_pMgr->UseExistingItem(8, kObj + 1, kEvent));
  EXPECT_FALSE(m_pMgr->UseExistingItem(8, kObj, kEvent + 1));
  EXPECT_FALSE(m_pMgr->UseExistingItem(9, kObj, kEvent));
  // Raises the count from 1 to 2, so the ID then needs two releases.
  EXPECT_TRUE(m_pMgr->UseExistingItem(8, kObj, kEvent));
  m_pMgr->RemoveItemActiveCount(8);
  EXPECT_TRUE(m_pMgr->IsActive(8)) << "the reuse counted one more";
  m_pMgr->RemoveItemActiveCount(8);
  EXPECT_FALSE(m_pMgr->IsActive(8));
}

// ---- memory

TEST_F(PlayingMgr, RegistrationWithoutMemoryRegistersNothing) {
  // Past the first growth of the table, so that both the item and the table can fail.
  for (ZuPlayingID id = 1; id <= 10; ++id) ASSERT_EQ(ZU_Success, Add(id));
  ZuPlayingID next = 10;
  const long failing = ZuTest::SweepAllocationFailures([&] {
    // A new ID for each run, so an item wrongly left behind by a failed run cannot pass for the
    // next one.
    ++next;
    const ZURESULT eResult = Add(next);
    if (eResult != ZU_Success) {
      EXPECT_EQ(ZU_InsufficientMemory, eResult);
      EXPECT_FALSE(m_pMgr->IsActive(next));
      return false;
    }
    EXPECT_TRUE(m_pMgr->IsActive(next));
    // Ends the ID from the successful run, so only the ten registered at the start remain.
    m_pMgr->RemoveItemActiveCount(next);
    return true;
  });
  EXPECT_GE(failing, 1);
  for (ZuPlayingID id = 1; id <= 10; ++id) m_pMgr->RemoveItemActiveCount(id);
  // One allocation remains even if the table grew on the way, so a replaced table must have been
  // freed.
  EXPECT_EQ(m_baseline + 1, MemHooks::LiveCount());
}

TEST(PlayingMgrInit, WithoutMemoryForTheTableInitFailsAndLeaksNothing) {
  // Not part of the fixture, whose SetUp needs a working Init, so this test starts and stops the
  // memory manager itself.
  ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
  MemHooks::Reset();
  const long failing = ZuTest::SweepAllocationFailures([] {
    CZuPlayingMgr mgr;
    const ZURESULT eResult = mgr.Init();
    // Term runs after a failed Init as well, so it has to cope with a manager that never got its
    // table.
    mgr.Term();
    if (eResult != ZU_Success) {
      // Init reports a plain failure here, whereas a registration that runs out of memory reports
      // ZU_InsufficientMemory.
      EXPECT_EQ(ZU_Fail, eResult);
    }
    return eResult == ZU_Success;
  });
  EXPECT_EQ(1, failing);
  MemHooks::TermMemoryMgr();
}

}  // namespace
