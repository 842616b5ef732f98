// Dynamic sequences on the whole engine: the game opens a sequence on an object, fills its playlist
// with real sounds and sends commands through the interface; every item plays as its own voice,
// one after the other, and ends with one end-of-item callback.
#include <gtest/gtest.h>

#include <math.h>

#include <functional>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuDynamicSequence.h"
#include "SoundEngine/ZuAudiolib/Common/ZuDynamicSequencePBI.h"
#include "support/ZuTestMemHooks.h"
#include "ZuDynamicSequenceTestFixture.h"

using ZuTest::CallbackRecorder;

namespace {

// The frame a voice starts at, when the buffer in which it was started begins at in_uBuffer.
ZuInt64 Delayed(ZuInt64 in_uBuffer, ZuTimeMs in_ms) { return in_uBuffer + (ZuInt64)in_ms * 48000 / 1000; }
// The first buffer boundary at or after a frame.
ZuInt64 NextBuffer(ZuInt64 in_uFrame) { return (in_uFrame + 1023) / 1024 * 1024; }

// An item's delay begins at the buffer in which it is started, not at the end of the sound before.
// Item 1 starts at 1024 + 4800 = 5824 and ends at 7872; item 2 is started in the buffer at 8192
// and is heard from 12992; item 3 follows at 20160.
TEST_F(DynamicSequence, ThreeItemsWithDelaysStartOneAfterTheOtherEachItsDelayLate) {
  Sounds(3, 2048);
  Object(5);
  const ZuPlayingID id = Open(DS::DynamicSequenceType_NormalTransition);
  Add(id, {{1, 100}, {2, 100}, {3, 100}});
  ASSERT_EQ(ZU_Success, DS::Play(id));
  StepWatching(40);
  ASSERT_EQ(3u, m_starts.size());
  // The play runs in the second buffer; each next item is started in the buffer after the previous
  // one ended, 4800 frames into it.
  ZuInt64 uBuffer = 1024;
  for (ZuUniqueID node = 1; node <= 3; ++node) {
    EXPECT_EQ(node, m_starts[node - 1].first);
    EXPECT_EQ(Delayed(uBuffer, 100), m_starts[node - 1].second) << node;
    uBuffer = NextBuffer(m_starts[node - 1].second + 2048);
  }
  // The second value is the item's custom info, numbered from 0x100 in the order of adding, so it
  // shows which item each callback belongs to.
  const std::vector<std::pair<ZuUniqueID, uintptr_t>> want = {{1, 0x100}, {2, 0x101}, {3, 0x102}};
  EXPECT_EQ(want, Ended());
  void* pCustom;
  // Preset to 9 so that the 0 below must have been written by the call.
  ZuUniqueID playing = 9;
  ASSERT_EQ(ZU_Success, DS::GetPlayingItem(id, playing, pCustom));
  EXPECT_EQ(0u, playing) << "ran dry: nothing queued";

  EXPECT_EQ(ZU_Success, DS::Close(id));
  // Closing is a request that the engine carries out in a later step, so the playing ID has not
  // ended yet.
  EXPECT_EQ(0u, m_rec.Count(ZU_EndOfEvent));
  m_engine.Step(2);
  EXPECT_EQ(1u, m_rec.Count(ZU_EndOfEvent)) << "the close ends the playing ID";
  EXPECT_EQ(nullptr, g_pIndex->GetPtrAndAddRef<CZuDynamicSequence>(id)) << "the sequence went with it";
}

TEST_F(DynamicSequence, EveryItemEndsOnceWhetherEmptyUnknownPlayedOrNeverReached) {
  Sounds(2, 4096);
  Object(5);
  const ZuPlayingID id = Open(DS::DynamicSequenceType_NormalTransition);
  // Node 0 is an empty item and 99 was never made. Neither gives a voice, yet both must report
  // their end and let the sequence go on to the next item.
  Add(id, {{0, 0}, {99, 0}, {1, 0}, {0, 0}, {2, 0}});
  ASSERT_EQ(ZU_Success, DS::Play(id));
  m_engine.Step();
  {
    // The empty and the unknown items are reported before the first sound ends.
    const std::vector<std::pair<ZuUniqueID, uintptr_t>> want = {{0, 0x100}, {99, 0x101}};
    EXPECT_EQ(want, Ended());
  }
  StepWatching(12);
  ASSERT_EQ(2u, m_starts.size());
  EXPECT_EQ(1u, m_starts[0].first);
  EXPECT_EQ(2u, m_starts[1].first);
  Add(id, {{2, 0}});  // wakes it
  StepWatching(8);
  ASSERT_EQ(3u, m_starts.size());
  // Items left when the game closes are reported with the close.
  ASSERT_EQ(ZU_Success, DS::Stop(id));
  Add(id, {{1, 0}, {0, 0}});
  ASSERT_EQ(ZU_Success, DS::Close(id));
  m_engine.Step(3);
  // Callbacks follow the playlist order across all three Add calls, 0x100 to 0x107, with one for
  // each item.
  const std::vector<std::pair<ZuUniqueID, uintptr_t>> want = {{0, 0x100}, {99, 0x101}, {1, 0x102}, {0, 0x103},
                                                              {2, 0x104}, {2, 0x105}, {1, 0x106}, {0, 0x107}};
  EXPECT_EQ(want, Ended());
  EXPECT_EQ(1u, m_rec.Count(ZU_EndOfEvent));
}

TEST_F(DynamicSequence, TwoPausesNeedTwoResumesAndThePausedTicksCoverTheWholePause) {
  // One second of sound, well beyond the steps taken here, so the voice cannot end while its state
  // is being checked.
  Sounds(1, 48000);
  Object(5);
  const ZuPlayingID id = Open(DS::DynamicSequenceType_NormalTransition);
  Add(id, {{1, 0}});
  ASSERT_EQ(ZU_Success, DS::Play(id));
  m_engine.Step(2);
  ASSERT_EQ(1u, CZuURenderer::GetVoices().Length());
  CZuPBI* pVoice = CZuURenderer::GetVoices().First();
  ASSERT_EQ(ZU_Success, DS::Pause(id));
  ASSERT_EQ(ZU_Success, DS::Pause(id));
  m_engine.Step();
  // Read after the step that carried out the pause, so the pause time reported later cannot be
  // greater.
  const ZuUInt32 uPausedAt = Tick();
  m_engine.Step(3);
  EXPECT_EQ((ZuUInt32)CtxStatePause, (ZuUInt32)pVoice->m_State);
  ZuUInt32 uTime = 0, uDuration = 9;
  // While paused, the time is nonzero and the duration is 0. After the last resume it is the other
  // way round.
  ASSERT_EQ(ZU_Success, DS::GetPauseTimes(id, uTime, uDuration));
  EXPECT_NE(0u, uTime);
  EXPECT_LE(uTime, uPausedAt);
  EXPECT_EQ(0u, uDuration);

  ASSERT_EQ(ZU_Success, DS::Resume(id));
  m_engine.Step(3);
  EXPECT_EQ((ZuUInt32)CtxStatePause, (ZuUInt32)pVoice->m_State) << "one pause is still outstanding";
  ASSERT_EQ(ZU_Success, DS::GetPauseTimes(id, uTime, uDuration));
  EXPECT_NE(0u, uTime);
  EXPECT_EQ(0u, uDuration);

  ASSERT_EQ(ZU_Success, DS::Resume(id));
  m_engine.Step();
  const ZuUInt32 uResumedAt = Tick();
  m_engine.Step(2);
  EXPECT_EQ((ZuUInt32)CtxStatePlay, (ZuUInt32)pVoice->m_State);
  ASSERT_EQ(ZU_Success, DS::GetPauseTimes(id, uTime, uDuration));
  EXPECT_EQ(0u, uTime);
  // Three steps with two pauses outstanding and three with one: the duration must span both and
  // not start again at the first resume.
  EXPECT_GE(uDuration, 6u);
  EXPECT_LE(uDuration, uResumedAt - uPausedAt + 1);
  // The first read returned the finished duration and cleared it.
  ASSERT_EQ(ZU_Success, DS::GetPauseTimes(id, uTime, uDuration));
  EXPECT_EQ(0u, uDuration) << "read once";
  DS::Close(id);
}

TEST_F(DynamicSequence, BreakLetsTheCurrentItemFinishAndPlaysNothingMore) {
  Sounds(3, 4096);
  Object(5);
  const ZuPlayingID id = Open(DS::DynamicSequenceType_NormalTransition);
  Add(id, {{1, 0}, {2, 0}, {3, 0}});
  ASSERT_EQ(ZU_Success, DS::Play(id));
  StepWatching(2);
  ASSERT_EQ(ZU_Success, DS::Break(id));
  // Twenty buffers would be enough for all three sounds of four buffers each, so a single start
  // shows that the break held.
  StepWatching(20);
  ASSERT_EQ(1u, m_starts.size());
  EXPECT_EQ(1u, m_starts[0].first);
  const std::vector<std::pair<ZuUniqueID, uintptr_t>> one = {{1, 0x100}};
  EXPECT_EQ(one, Ended()) << "it played to its end";
  EXPECT_TRUE(CZuURenderer::GetVoices().IsEmpty());
  ASSERT_EQ(ZU_Success, DS::Play(id));  // a new play goes on with the rest
  StepWatching(20);
  ASSERT_EQ(3u, m_starts.size());
  EXPECT_EQ(2u, m_starts[1].first);
  EXPECT_EQ(3u, m_starts[2].first);
  DS::Close(id);
}

TEST_F(DynamicSequence, SampleAccurateItemsShareOneSequenceIDAndTheNextStartsWithTheCurrent) {
  Sounds(3, 4096);
  Object(5);
  const ZuPlayingID id = Open(DS::DynamicSequenceType_SampleAccurate);
  Add(id, {{1, 0}, {2, 0}, {3, 0}});
  ASSERT_EQ(ZU_Success, DS::Play(id));
  m_engine.Step(2);
  // The second voice was made as soon as the first started.
  ASSERT_EQ(2u, CZuURenderer::GetVoices().Length());
  std::vector<ZuUniqueID> seq;
  // Adding up the nodes avoids relying on the order of the voice list: 1 + 2 = 3.
  ZuUniqueID startedSum = 0;
  for (CZuPBI* p : CZuURenderer::GetVoices()) {
    seq.push_back(p->m_PriorityInfoCurrent.currentPriority.seqID);
    // The sequence's voices know the item they started.
    startedSum += static_cast<CZuDynamicSequencePBI*>(p)->StartingNode();
  }
  EXPECT_EQ(3u, startedSum) << "items 1 and 2";
  EXPECT_NE(0u, seq[0]);
  EXPECT_EQ(seq[0], seq[1]);
  ZuUniqueID queued = 0;
  void* pCustom = nullptr;
  ASSERT_EQ(ZU_Success, DS::GetPlayingItem(id, queued, pCustom));
  // Although item 1 is still the one being heard, the call names the item queued last, which is
  // already item 2.
  EXPECT_EQ(2u, queued);
  EXPECT_EQ((void*)0x101, pCustom);
  StepWatching(30);
  const std::vector<std::pair<ZuUniqueID, uintptr_t>> want = {{1, 0x100}, {2, 0x101}, {3, 0x102}};
  EXPECT_EQ(want, Ended());
  DS::Close(id);
}

TEST_F(DynamicSequence, AWaitingSequenceStartsWhenAnItemIsAddedAndUnlocked) {
  Sounds(1, 48000);
  Object(5);
  const ZuPlayingID id = Open(DS::DynamicSequenceType_NormalTransition);
  ASSERT_EQ(ZU_Success, DS::Play(id));
  m_engine.Step(2);
  // Holds a reference so that the state can be read directly. It is released before the close, so
  // that it does not keep the sequence alive.
  CZuDynamicSequence* pSeq = g_pIndex->GetPtrAndAddRef<CZuDynamicSequence>(id);
  ASSERT_NE(nullptr, pSeq);
  EXPECT_EQ(CZuDynamicSequence::State_Waiting, pSeq->State());
  {
    // Nothing playing or queued: nothing to seek.
    CZuFunctionCritical lock;
    // Seek is called directly here and not through the interface, so the lock is taken by hand
    // around it.
    ZuQueuedMsg_DynamicSequenceSeek seek{};
    seek.iSeekTime = 10;
    EXPECT_EQ(ZU_IDNotFound, pSeq->Seek(seek));
  }
  // No second Play is needed: a waiting sequence starts by itself once it has an item.
  Add(id, {{1, 0}});
  StepWatching(2);
  EXPECT_EQ(1u, m_starts.size());
  EXPECT_EQ(CZuDynamicSequence::State_Playing, pSeq->State());
  // Seeks reach the playing item's voice (whose lower engine consumes them in the next frame).
  ASSERT_EQ(1u, CZuURenderer::GetVoices().Length());
  CZuPBI* pVoice = CZuURenderer::GetVoices().First();
  {
    CZuFunctionCritical lock;
    ZuQueuedMsg_DynamicSequenceSeek seek{};
    seek.fSeekPercent = 0.5f;
    seek.bIsSeekRelativeToDuration = 1;
    EXPECT_EQ(ZU_Success, pSeq->Seek(seek));
    EXPECT_TRUE(pVoice->m_bSeekRelativeToDuration);
    EXPECT_EQ(0.5f, pVoice->m_fSeekPercent);
    seek.iSeekTime = 5;
    seek.bIsSeekRelativeToDuration = 0;
    seek.bSnapToNearestMarker = 1;
    EXPECT_EQ(ZU_Success, pSeq->Seek(seek));
    EXPECT_FALSE(pVoice->m_bSeekRelativeToDuration);
    // 5 ms at 48000 Hz are 240 frames.
    EXPECT_EQ(240u, pVoice->m_uSeekPosition);
    EXPECT_TRUE(pVoice->m_bSnapSeekToMarker);
  }
  EXPECT_EQ(ZU_Success, DS::Seek(id, 0.5f, false));
  EXPECT_EQ(ZU_Success, DS::Seek(id, (ZuTimeMs)5, true));
  m_engine.Step();
  pSeq->Release();
  DS::Close(id);
}

TEST_F(DynamicSequence, CallsCheckTheEngineAndThePlayingID) {
  const ZuPlayingID id = Open(DS::DynamicSequenceType_NormalTransition);
  // Far enough from the one ID opened here that no sequence exists under it.
  const ZuPlayingID unknown = id + 1000;
  ZuUInt32 u1, u2;
  ZuUniqueID node;
  void* pCustom;
  // Wraps the calls so that one loop can try them all with an unknown, a closed and an
  // uninitialised ID. The two seeks differ in the argument type, which selects the overload for
  // milliseconds or percent.
  struct Call {
    const char* name;
    std::function<ZURESULT(ZuPlayingID)> fn;
  } calls[] = {
      {"Play", [](ZuPlayingID p) { return DS::Play(p); }},
      {"Pause", [](ZuPlayingID p) { return DS::Pause(p); }},
      {"Resume", [](ZuPlayingID p) { return DS::Resume(p); }},
      {"Stop", [](ZuPlayingID p) { return DS::Stop(p); }},
      {"Break", [](ZuPlayingID p) { return DS::Break(p); }},
      {"Seek ms", [](ZuPlayingID p) { return DS::Seek(p, (ZuTimeMs)0, false); }},
      {"Seek percent", [](ZuPlayingID p) { return DS::Seek(p, 0.f, false); }},
      {"GetPauseTimes", [&](ZuPlayingID p) { return DS::GetPauseTimes(p, u1, u2); }},
      {"GetPlayingItem", [&](ZuPlayingID p) { return DS::GetPlayingItem(p, node, pCustom); }},
      {"Close", [](ZuPlayingID p) { return DS::Close(p); }},
  };
  for (const Call& c : calls) EXPECT_EQ(ZU_PlayingIDNotFound, c.fn(unknown)) << c.name;
  EXPECT_EQ(nullptr, DS::LockPlaylist(unknown));
  EXPECT_EQ(ZU_PlayingIDNotFound, DS::UnlockPlaylist(unknown));
  // The playing ID is valid, so it is the value itself that is refused.
  EXPECT_EQ(ZU_InvalidFloatValue, DS::Seek(id, NAN, false));

  ASSERT_EQ(ZU_Success, DS::Close(id));
  // Closed: the commands no longer find it, the playlist calls still do until it is gone.
  for (const Call& c : calls) EXPECT_EQ(ZU_PlayingIDNotFound, c.fn(id)) << c.name << " closed";
  // A successful lock must be paired with an unlock before the engine steps again.
  ASSERT_NE(nullptr, DS::LockPlaylist(id));
  EXPECT_EQ(ZU_Success, DS::UnlockPlaylist(id));
  m_engine.Step(2);
  EXPECT_EQ(nullptr, DS::LockPlaylist(id)) << "gone with its close";

  m_engine.Term();
  // The ID is gone as well by now, so these results show that the engine is checked before the ID
  // is looked up.
  for (const Call& c : calls) EXPECT_EQ(ZU_NotInitialized, c.fn(id)) << c.name << " before Init";
  EXPECT_EQ(ZU_NotInitialized, DS::UnlockPlaylist(id));
  EXPECT_EQ(nullptr, DS::LockPlaylist(id));
  EXPECT_EQ(0u, DS::Open(5));
}

TEST_F(DynamicSequence, PlaylistItemsHoldOneReferenceOnTheirSourcesPerCopy) {
  static const char kName[] = "voice.wem";
  ZuExternalSourceInfo info{};
  info.iExternalSrcCookie = 7;
  info.szFile = kName;
  DS::PlaylistItem a;
  ASSERT_EQ(ZU_Success, a.SetExternalSources(1, &info));
  // The raw pointer takes no reference. It stays valid as long as an item still holds the array.
  ZuExternalSourceArray* pSrcs = a.pExternalSrcs;
  ASSERT_NE(nullptr, pSrcs);
  EXPECT_EQ(1u, pSrcs->m_cRefCount.load());
  {
    DS::PlaylistItem b(a);
    DS::PlaylistItem c;
    c = b;
    // Assigning c to itself must not release the array before taking it again; the count has to
    // stay at 3.
    const DS::PlaylistItem& self = c;
    c = self;  // keeps its one reference
    EXPECT_EQ(3u, pSrcs->m_cRefCount.load());
    // A move hands over the reference of c and leaves it null, so the total does not change.
    DS::PlaylistItem d(std::move(c));
    EXPECT_EQ(nullptr, c.pExternalSrcs);
    EXPECT_EQ(3u, pSrcs->m_cRefCount.load());
  }
  // At the end of the block b and d give back one each, c has nothing left to give, and the
  // reference of a remains.
  EXPECT_EQ(1u, pSrcs->m_cRefCount.load());
  // In a playlist: the array's growth moves items without touching the count.
  DS::Playlist list;
  for (int i = 0; i < 20; ++i) ASSERT_NE(nullptr, list.AddLast(a));
  // Twenty copies and the original. Growth that copied without releasing, or released without
  // copying, would give another count.
  EXPECT_EQ(21u, pSrcs->m_cRefCount.load());
  list.Term();
  EXPECT_EQ(1u, pSrcs->m_cRefCount.load());
  EXPECT_EQ(ZU_Success, a.SetExternalSources(0, nullptr));
  EXPECT_EQ(nullptr, a.pExternalSrcs);
}

TEST_F(DynamicSequence, DelaysBecomeFramesClampedToWhatAVoiceCanWait) {
  // A negative delay becomes 0. At 48 frames per ms, 44739242 ms give 2147483616, still below
  // 0x7FFFFFFF (2147483647); one ms more would give 2147483664 and is clamped.
  struct Case {
    ZuTimeMs ms;
    ZuUInt32 uFrames;
  } cases[] = {{-100, 0},         {INT32_MIN, 0}, {0, 0}, {1, 48}, {100, 4800}, {44739242, 2147483616u},
               {44739243, 0x7FFFFFFFu}, {INT32_MAX, 0x7FFFFFFFu}};
  for (const Case& c : cases) EXPECT_EQ(c.uFrames, CZuDynamicSequence::DelayToFrames(c.ms)) << c.ms;
}

TEST_F(DynamicSequence, OpenUnderAllocationFailuresOpensOrLeavesNothing) {
  Object(5);
  // Reports success once a sequence was opened, which ends the sweep. An Open that fails returns
  // 0, and there is nothing to close.
  auto body = [&]() {
    const ZuPlayingID id = DS::Open(5, ZU_EndOfEvent, CallbackRecorder::Callback, &m_rec);
    if (id) {
      EXPECT_EQ(ZU_Success, DS::Close(id));
    }
    // From here on allocations work again, so the steps can finish the close and free what was
    // made.
    ZuTest::MemHooks::Disarm();
    m_engine.Step(2);
    return id != 0;
  };
  body();  // the tables' first growth stays
  EXPECT_GT(ZuTest::SweepAllocationFailures(body), 0);
}

}  // namespace
