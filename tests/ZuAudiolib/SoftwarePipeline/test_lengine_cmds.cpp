// The lower engine's command queue over real voices: groups that start together, commands that wait
// for their voice, waiting sources and their start offsets, instances stopped before their voice
// plays, list items beyond the block, and allocation failures while plays are processed.
#include <gtest/gtest.h>

#include <new>
#include <utility>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngineCmds.h"
#include "support/ZuTestSeamCalls.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuResampler.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "../ZuSrcMediaTestStreams.h"
#include "ZuLEngineTestVoices.h"
#include "support/ZuTestInstance.h"
#include "support/ZuTestMediaWriter.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestVoices.h"

using namespace ZuTest;

namespace {

// Runs the lower engine's queue frame by frame over test instances and checks the voices' states,
// what stays queued and what memory is left. Queue enters an action in CZuLEngineCmds::m_listCmd;
// Frame then runs the play pass, the pass over all commands and the work on waiting sources. Plays
// queued under one value of m_ulPlayEventID form a group that starts together, and NextGroup opens
// the next. The commands, the waiting sources and CZuLEngine::m_Sources are static, so Clean has
// to empty all three before a test's instances go or the memory is counted.
class LEngineCmds : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    // The first of three marks: before the pipeline, with the pipeline but no queue, and with the
    // queue's block. Tests compare with the one that fits what they have torn down.
    m_baseline = MemHooks::LiveCount();
    ASSERT_EQ(ZU_Success, StartVoicePipeline());
    ASSERT_EQ(ZU_Success, RegisterLateCodec());
    m_beforeQueue = MemHooks::LiveCount();
    ASSERT_EQ(ZU_Success, CZuLEngineCmds::Init());
    m_withBlock = MemHooks::LiveCount();
    ZuTestSeamCalls::Reset();
  }
  void TearDown() override {
    // The voices and commands go while the queue and the pipeline still stand; the live count is
    // compared only once everything is down.
    Clean();
    CZuLEngineCmds::Term();
    CZuLEngine::m_Sources.Term();
    StopVoicePipeline();
    EXPECT_EQ(m_baseline, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }
  // Every voice and command goes, as at the engine's stop.
  static void Clean() {
    while (!CZuLEngine::m_Sources.IsEmpty()) {
      // The pointer is copied out and its entry removed before the voice is destroyed, so the
      // array never lists a destroyed voice.
      CZuVPLSrcCbxNode* p = *CZuLEngine::m_Sources.Last();
      CZuLEngine::m_Sources.RemoveLast();
      CZuLEngine::VPLDestroySource(p);
    }
    // Voices that still wait for their source are kept in a list of their own and not in
    // m_Sources, so the loop above does not reach them.
    CZuLEngineCmds::DestroyDisconnectedSources();
    CZuLEngineCmds::m_listCmd.RemoveAll();
  }

  // The audio manager's order: the play commands, all commands, then the frame's voice work.
  static void Frame(ZuUInt32 in_uFrames = 1024) {
    // Queuing a play raises this flag and the play pass lowers it, so a frame without new plays
    // skips the pass. It comes first because it makes the voices that the pass over all commands
    // then starts, in the same frame.
    if (CZuLEngineCmds::m_bProcessPlayCmdsNeeded) CZuLEngineCmds::ProcessPlayCommands();
    CZuLEngineCmds::ProcessAllCommands();
    CZuLEngineCmds::ProcessDisconnectedSources(in_uFrames);
  }
  // Stores a pointer to the instance's pbi in the command, so the instance has to outlive its
  // queued commands.
  static void Queue(ZuLECmd::Type in_eType, Instance& io_inst) {
    EXPECT_EQ(ZU_Success, CZuLEngineCmds::EnqueueAction(in_eType, &io_inst.pbi));
  }
  static void NextGroup() { ++CZuLEngineCmds::m_ulPlayEventID; }
  static ZuUInt32 Waiting() {
    ZuUInt32 n = 0;
    for (CZuVPLSrcCbxNode* p = CZuLEngineCmds::m_listSrcsNotConnected.First(); p; p = p->pNextItem) ++n;
    return n;
  }

  FakeStreamMgr m_mgr;
  long m_baseline = 0;
  long m_beforeQueue = 0;
  long m_withBlock = 0;
};

TEST_F(LEngineCmds, AMemorySoundAndAStreamOfOneGroupStartInTheFrameTheStreamIsReady) {
  Instance memory, stream(true), later;
  stream.pbi.nNotReady = 4;  // two opens in the first frame, one in each of the next two
  Queue(ZuLECmd::Type_Play, memory);
  Queue(ZuLECmd::Type_Play, stream);
  NextGroup();
  Queue(ZuLECmd::Type_Play, later);

  for (int frame = 1; frame <= 3; ++frame) {
    Frame();
    EXPECT_EQ(NodeStateInit, memory.State()) << frame;
    EXPECT_EQ(NodeStateInit, stream.State()) << frame;
    // Only the stream's source waits. The memory sound could start, but its play stays queued with
    // the stream's, which makes two commands.
    EXPECT_EQ(1u, Waiting()) << frame;
    EXPECT_EQ(2u, CZuLEngineCmds::m_listCmd.Length()) << frame;
    EXPECT_EQ(NodeStatePlay, later.State()) << "a later group does not wait for an earlier one";
  }
  Frame();
  EXPECT_EQ(NodeStatePlay, memory.State());
  EXPECT_EQ(NodeStatePlay, stream.State());
  EXPECT_EQ(0u, Waiting());
  EXPECT_TRUE(CZuLEngineCmds::m_listCmd.IsEmpty());
  EXPECT_EQ(3u, CZuLEngine::m_Sources.Length());
  // One call for each instance, although the first two plays were looked at in four frames.
  EXPECT_EQ(3u, ZuTestSeamCalls::Count("CZuPBI::Play"));
}

TEST_F(LEngineCmds, APauseWaitsBehindItsPlayAndOneForAnInstanceWithoutVoiceIsDropped) {
  Instance stream(true), never;
  stream.pbi.nNotReady = 2;  // ready in the second frame
  Queue(ZuLECmd::Type_Play, stream);
  // The group number moves on before the pauses are queued, so what holds the first one back is
  // its own instance's play, not a shared group.
  NextGroup();
  Queue(ZuLECmd::Type_Pause, stream);
  // This instance has neither a voice nor a play in the queue, so its pause has nothing to wait
  // for and goes in the first pass.
  Queue(ZuLECmd::Type_Pause, never);

  Frame();
  ASSERT_EQ(2u, CZuLEngineCmds::m_listCmd.Length()) << "the play and its pause";
  EXPECT_EQ(&stream.pbi, CZuLEngineCmds::m_listCmd.Last()->m_pCtx);
  EXPECT_EQ(ZuLECmd::Type_Pause, CZuLEngineCmds::m_listCmd.Last()->m_eType);
  EXPECT_EQ(NodeStateInit, stream.State());

  Frame();
  EXPECT_EQ(NodeStatePause, stream.State()) << "started, then paused in the same pass";
  EXPECT_TRUE(CZuLEngineCmds::m_listCmd.IsEmpty());
}

TEST_F(LEngineCmds, CommandsOnAStartedVoiceRunInQueuedOrder) {
  struct Case {
    std::vector<ZuLECmd::Type> types;
    VPLNodeState eState;
  };
  // Each list is queued for a new instance and has to be done within one frame. The order decides
  // the end state: play then pause leaves a paused voice, while a resume after them leaves it
  // playing, and seek and stop-looping do not change that.
  const Case cases[] = {
      {{ZuLECmd::Type_Play}, NodeStatePlay},
      {{ZuLECmd::Type_PlayPause}, NodeStatePause},
      {{ZuLECmd::Type_Play, ZuLECmd::Type_Pause}, NodeStatePause},
      {{ZuLECmd::Type_PlayPause, ZuLECmd::Type_Resume}, NodeStatePlay},
      {{ZuLECmd::Type_Play, ZuLECmd::Type_Pause, ZuLECmd::Type_Resume, ZuLECmd::Type_Seek,
        ZuLECmd::Type_StopLooping},
       NodeStatePlay},
  };
  for (const Case& c : cases) {
    Instance inst;
    for (ZuLECmd::Type t : c.types) Queue(t, inst);
    Frame();
    EXPECT_EQ(c.eState, inst.State()) << c.types.size();
    EXPECT_TRUE(CZuLEngineCmds::m_listCmd.IsEmpty());
    // The instance ends with this turn of the loop, so its voice has to go first.
    Clean();
  }
}

TEST_F(LEngineCmds, AWaitingSourceLosesFramesTimesSpeedFromItsOffsetUnlessPaused) {
  struct Case {
    bool bPaused;
    int nFrames;
    ZuInt32 iOffset;
  };
  // A frame takes 512 x 1.5 = 768 off the offset as long as it is positive: 1000, 232, -536, and
  // the third frame leaves it there.
  const Case cases[] = {
      {false, 1, 232},   // 1000 - 512 x 1.5
      {false, 2, -536},  // it may start late
      {false, 3, -536},  // a negative offset stays
      {true, 1, 1000},
      {true, 3, 1000},
  };
  for (const Case& c : cases) {
    Instance stream(true);
    // With -1 the source never gets ready, so the voice waits through all the frames of the case.
    stream.pbi.nNotReady = -1;
    stream.pbi.m_iFrameOffset = 1000;
    stream.pbi.m_fPlaybackSpeed = 1.5f;
    stream.pbi.m_bWasPaused = c.bPaused;
    // The paused cases queue a play that starts paused and also set m_bWasPaused, so the instance
    // and its command agree.
    Queue(c.bPaused ? ZuLECmd::Type_PlayPause : ZuLECmd::Type_Play, stream);
    for (int i = 0; i < c.nFrames; ++i) Frame(512);
    EXPECT_EQ(c.iOffset, stream.pbi.m_iFrameOffset) << c.bPaused << " " << c.nFrames;
    EXPECT_EQ(1u, Waiting());
    Clean();
  }
}

TEST_F(LEngineCmds, AStreamThatNeverBecomesReadyHoldsItsGroupUntilItsInstanceStops) {
  Instance memory, stream(true);
  stream.pbi.nNotReady = -1;
  Queue(ZuLECmd::Type_Play, memory);
  Queue(ZuLECmd::Type_Play, stream);
  // Nothing gives up on the stream by itself: after five frames both plays are still queued and
  // the memory sound has not started.
  for (int frame = 0; frame < 5; ++frame) Frame();
  EXPECT_EQ(NodeStateInit, memory.State());
  EXPECT_EQ(2u, CZuLEngineCmds::m_listCmd.Length());

  stream.Stop();
  // One frame does both: it ends the stream's voice as a failed play, since it never started, and
  // starts the play that was left in the group.
  Frame();
  EXPECT_EQ(NodeStatePlay, memory.State()) << "the stopped stream no longer holds the group";
  EXPECT_EQ(nullptr, stream.Voice());
  EXPECT_EQ(0u, Waiting());
  EXPECT_TRUE(CZuLEngineCmds::m_listCmd.IsEmpty());
  EXPECT_EQ((std::vector<ZuUInt64>{CtxDestroyReasonPlayFailed}), DestroyReasons({&memory.pbi, &stream.pbi}));
  EXPECT_EQ(1u, CZuLEngine::m_Sources.Length());
}

TEST_F(LEngineCmds, APlayWhoseInstanceStopsBeforeItsSourceConnectsEndsItsVoiceAsAFailedPlay) {
  // The instance stops either while only its play is queued or when its voice already exists and
  // waits for the source. Both have to end the same way: one destroy notice with the reason of a
  // failed play, and no call of CZuPBI::Play.
  for (bool bBeforeVoice : {true, false}) {
    ZuTestSeamCalls::Reset();
    {
    // The inner block ends the instance before the live count below is compared with m_withBlock.
    Instance stream(true);
    stream.pbi.nNotReady = -1;
    Queue(ZuLECmd::Type_Play, stream);
    if (bBeforeVoice) {
      stream.Stop();
      Frame();
    } else {
      Frame();
      ASSERT_NE(nullptr, stream.Voice());
      stream.Stop();
      Frame();
    }
    EXPECT_EQ(nullptr, stream.Voice()) << bBeforeVoice;
    EXPECT_EQ(0u, Waiting());
    EXPECT_TRUE(CZuLEngineCmds::m_listCmd.IsEmpty());
    EXPECT_TRUE(CZuLEngine::m_Sources.IsEmpty());
    EXPECT_EQ((std::vector<ZuUInt64>{CtxDestroyReasonPlayFailed}), DestroyReasons({&stream.pbi})) << bBeforeVoice;
    EXPECT_EQ(0u, ZuTestSeamCalls::Count("CZuPBI::Play"));
    }
    EXPECT_EQ(m_withBlock, MemHooks::LiveCount()) << "the voice and its source are freed";
  }
}

TEST_F(LEngineCmds, CommandsBeyondTheBlockComeFromTheHeapAndGoBackToIt) {
  Instance none;  // pauses for an instance without voice: dropped at the next pass
  const long allocations = MemHooks::AllocationCount();
  // These commands use up the block that Init allocated, so the allocation count stands still; the
  // next command is the first to need the heap.
  for (ZuUInt32 i = 0; i < CZuLEngineCmds::kBlockItems; ++i) Queue(ZuLECmd::Type_Pause, none);
  EXPECT_EQ(allocations, MemHooks::AllocationCount()) << "512 items from the block";
  Queue(ZuLECmd::Type_Pause, none);
  EXPECT_EQ(allocations + 1, MemHooks::AllocationCount());
  EXPECT_EQ(m_withBlock + 1, MemHooks::LiveCount());
  MemHooks::FailAt(1);
  // A failed item allocation is reported as ZU_Fail, while the block's own failure further down
  // gives ZU_InsufficientMemory.
  EXPECT_EQ(ZU_Fail, CZuLEngineCmds::EnqueueAction(ZuLECmd::Type_Pause, &none.pbi));
  MemHooks::FailAt(0);
  EXPECT_EQ(ZU_InvalidParameter, CZuLEngineCmds::EnqueueAction(ZuLECmd::Type_Pause, nullptr));
  // A type outside the known ones is refused when it is queued, so the passes do not meet it.
  EXPECT_EQ(ZU_InvalidParameter, CZuLEngineCmds::EnqueueAction((ZuLECmd::Type)6, &none.pbi));
  EXPECT_EQ(513u, CZuLEngineCmds::m_listCmd.Length()) << "nothing queued for the failures";

  Frame();
  EXPECT_TRUE(CZuLEngineCmds::m_listCmd.IsEmpty());
  EXPECT_EQ(m_withBlock, MemHooks::LiveCount()) << "the heap item is freed, the block's kept";

  // The block itself.
  CZuLEngineCmds::Term();
  EXPECT_EQ(m_beforeQueue, MemHooks::LiveCount());
  MemHooks::FailAt(1);
  EXPECT_EQ(ZU_InsufficientMemory, CZuLEngineCmds::Init());
  MemHooks::FailAt(0);
  EXPECT_EQ(m_beforeQueue, MemHooks::LiveCount());
}

TEST_F(LEngineCmds, AQueuedPlayOfAnInstanceWithoutVoiceIsRemovedAndOnlyPlaysAskForThePlayPass) {
  Instance inst;
  Queue(ZuLECmd::Type_Seek, inst);
  EXPECT_FALSE(CZuLEngineCmds::m_bProcessPlayCmdsNeeded);
  Queue(ZuLECmd::Type_PlayPause, inst);
  EXPECT_TRUE(CZuLEngineCmds::m_bProcessPlayCmdsNeeded);
  // Takes out both commands, the seek and the play. The play pass after it finds an empty queue,
  // lowers the flag and makes no voice for the instance.
  CZuLEngineCmds::DequeuePBI(&inst.pbi);
  EXPECT_TRUE(CZuLEngineCmds::m_listCmd.IsEmpty());
  CZuLEngineCmds::ProcessPlayCommands();
  EXPECT_FALSE(CZuLEngineCmds::m_bProcessPlayCmdsNeeded);
  EXPECT_EQ(nullptr, inst.Voice());
}

// The queue as (instance, type) pairs.
std::vector<std::pair<const CZuPBI*, int>> Queued() {
  std::vector<std::pair<const CZuPBI*, int>> v;
  for (const ZuLECmd& c : CZuLEngineCmds::m_listCmd) v.emplace_back(c.m_pCtx, (int)c.m_eType);
  return v;
}

// An instance's commands go wherever they are and whoever took the ones before: a pass, the list
// cleared as a whole, or an earlier removal; the others' stay in order.
TEST_F(LEngineCmds, RemovingAnInstancesCommandsTakesAllOfThemAndOnlyThem) {
  Instance a, b;  // without voices: a pass drops their commands
  typedef std::vector<std::pair<const CZuPBI*, int>> Q;
  const CZuPBI* pb = &b.pbi;
  // The commands of a stand first, in the middle and last, so taking them out touches the list's
  // head and tail as well as its inner links.
  Queue(ZuLECmd::Type_Pause, a);
  Queue(ZuLECmd::Type_Pause, b);
  Queue(ZuLECmd::Type_Seek, a);
  Queue(ZuLECmd::Type_Resume, b);
  Queue(ZuLECmd::Type_Pause, a);
  CZuLEngineCmds::DequeuePBI(&a.pbi);
  EXPECT_EQ((Q{{pb, ZuLECmd::Type_Pause}, {pb, ZuLECmd::Type_Resume}}), Queued());
  CZuLEngineCmds::DequeuePBI(&a.pbi);  // nothing left of it
  EXPECT_EQ(2u, CZuLEngineCmds::m_listCmd.Length());

  // Cleared as a whole: the counts from before do not hide the new commands.
  Queue(ZuLECmd::Type_Seek, a);
  CZuLEngineCmds::m_listCmd.RemoveAll();
  Queue(ZuLECmd::Type_Pause, b);
  Queue(ZuLECmd::Type_Pause, a);
  Queue(ZuLECmd::Type_Seek, a);
  CZuLEngineCmds::DequeuePBI(&a.pbi);
  EXPECT_EQ((Q{{pb, ZuLECmd::Type_Pause}}), Queued());

  // Taken by a pass, then queued again.
  Queue(ZuLECmd::Type_Resume, a);
  // Neither instance has a voice, so the pass drops the command without DequeuePBI being involved.
  Frame();
  EXPECT_TRUE(CZuLEngineCmds::m_listCmd.IsEmpty());
  Queue(ZuLECmd::Type_Pause, a);
  Queue(ZuLECmd::Type_Pause, b);
  Queue(ZuLECmd::Type_Seek, a);
  CZuLEngineCmds::DequeuePBI(&a.pbi);
  EXPECT_EQ((Q{{pb, ZuLECmd::Type_Pause}}), Queued());
  CZuLEngineCmds::DequeuePBI(&b.pbi);
  EXPECT_TRUE(CZuLEngineCmds::m_listCmd.IsEmpty());
}

TEST_F(LEngineCmds, AnInstanceWithARunningSequenceIDFollowsThatVoiceWithoutAVoiceOfItsOwn) {
  Instance first, follower;
  first.pbi.m_PriorityInfoCurrent.currentPriority.seqID = 7;
  follower.pbi.m_PriorityInfoCurrent.currentPriority.seqID = 7;
  // Says that the 7 came with the play. With an equal ID but without this mark the instance would
  // get a voice of its own, as the next test shows.
  follower.pbi.m_bSequenceIDGiven = true;
  Queue(ZuLECmd::Type_Play, first);
  // The first voice has to be running before the follower's play is handled, since the follower
  // attaches to an existing voice.
  Frame();
  ASSERT_EQ(NodeStatePlay, first.State());
  Queue(ZuLECmd::Type_Play, follower);
  Frame();
  EXPECT_EQ(first.Voice(), follower.Voice());
  // The follower becomes the next source on that voice. It is told so by NotifAddedAsSA, and
  // m_Sources still holds a single voice.
  EXPECT_EQ(&follower.pbi, first.Voice()->GetNextSource()->GetContext());
  EXPECT_EQ(1u, ZuTestSeamCalls::Count("CZuPBI::NotifAddedAsSA"));
  EXPECT_EQ(1u, CZuLEngine::m_Sources.Length());
  EXPECT_TRUE(CZuLEngineCmds::m_listCmd.IsEmpty());
  EXPECT_EQ(nullptr, CZuLEngine::FindExistingVPLSrc(&first.pbi)) << "a voice with a next source is not offered again";
}

// Every instance draws a sequence ID of its own; only one given with the play (a sequence's) names a
// voice to follow. A drawn one equal to a running voice's, as after the counter wraps, starts its own.
TEST_F(LEngineCmds, AnInstanceWhoseSequenceIDWasDrawnForItselfNeverFollowsAVoice) {
  Instance first, other;
  first.pbi.m_PriorityInfoCurrent.currentPriority.seqID = 7;
  other.pbi.m_PriorityInfoCurrent.currentPriority.seqID = 7;
  Queue(ZuLECmd::Type_Play, first);
  Frame();
  ASSERT_EQ(NodeStatePlay, first.State());
  // The lookup is asked directly first, then the same answer is checked through the queue: two
  // voices, and no next source on the first.
  EXPECT_EQ(nullptr, CZuLEngine::FindExistingVPLSrc(&other.pbi));
  Queue(ZuLECmd::Type_Play, other);
  Frame();
  EXPECT_EQ(NodeStatePlay, other.State());
  EXPECT_NE(first.Voice(), other.Voice());
  EXPECT_EQ(nullptr, first.Voice()->GetNextSource());
  EXPECT_EQ(0u, ZuTestSeamCalls::Count("CZuPBI::NotifAddedAsSA"));
  EXPECT_EQ(2u, CZuLEngine::m_Sources.Length());
}

TEST_F(LEngineCmds, VoicesAreListedByProcessOrderNewestFirstAmongEquals) {
  Instance a, b(true), c, d(true);
  d.pbi.eOrder = SrcProcessOrder_HwVoice;
  b.pbi.eOrder = SrcProcessOrder_HwVoice;
  for (Instance* p : {&a, &b, &c, &d}) {
    Queue(ZuLECmd::Type_Play, *p);
    NextGroup();
    Frame();
  }
  // Voices with SrcProcessOrder_HwVoice stand behind the others, and a new voice goes in front of
  // its equals. The array grows as a; a, b; c, a, b; c, a, d, b.
  const std::vector<CZuVPLSrcCbxNode*> expected = {c.Voice(), a.Voice(), d.Voice(), b.Voice()};
  EXPECT_EQ(expected, std::vector<CZuVPLSrcCbxNode*>(CZuLEngine::m_Sources.begin(), CZuLEngine::m_Sources.end()));
}

TEST_F(LEngineCmds, AllocationFailuresWhilePlaysAreProcessedFailThosePlaysAndLeakNothing) {
  auto plays = [&]() {
    Instance memory, stream(true);
    stream.pbi.nNotReady = 1;
    // The sweep runs this many times, so calls noted in an earlier run must not count as failures
    // of this one.
    ZuTestSeamCalls::Reset();
    Queue(ZuLECmd::Type_Play, memory);
    Queue(ZuLECmd::Type_Play, stream);
    for (int i = 0; i < 3; ++i) Frame();
    const bool bBoth = memory.State() == NodeStatePlay && stream.State() == NodeStatePlay;
    // A play that failed told its instance, and its partner was not held back by it.
    const ZuUInt32 uFailed = (ZuUInt32)DestroyReasons({&memory.pbi, &stream.pbi}).size();
    // Each of the two plays ends either as a voice in m_Sources or as a failure told to its
    // instance. With one voice left, for example, exactly one failure has to be noted.
    EXPECT_EQ(bBoth ? 0u : 2u - CZuLEngine::m_Sources.Length(), uFailed);
    EXPECT_TRUE(CZuLEngineCmds::m_listCmd.IsEmpty());
    Clean();
    return bBoth;
  };
  ASSERT_TRUE(plays()) << "once, so that the voice array has its room";
  // A run that leaked would show at the end, when TearDown compares the live count with
  // m_baseline.
  const long failing = SweepAllocationFailures(plays);
  EXPECT_GT(failing, 3);
}

}  // namespace
