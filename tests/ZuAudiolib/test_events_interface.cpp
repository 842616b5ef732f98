// Posting events and acting on them through the interface: the records' handlers on the audio
// thread, playing IDs and their end, bad input, allocation failures, and one posted event from the
// bank to the node's play request and the end-of-event callback.
#include <math.h>

#include <limits>

#include "support/ZuTestCallbackRecorder.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestSeamCalls.h"
#include "ZuEventTestFixture.h"

using namespace ZU::SoundEngine;
using ZuTest::CallbackRecorder;
using ZuTest::RecordingNode;

namespace {

// Looks into the dispatcher's queue directly, so a test can tell that a refused call left no
// message for the audio thread.
bool QueueIsEmpty() { return g_pAudioMgr->m_MsgDispatch.m_MsgQueue.IsEmpty(); }

// Blocks live outside the job manager, whose pools may grow for good when a frame's job cannot be
// made.
long LiveOutsideJobs() { return ZuTest::MemHooks::LiveCount() - ZuTest::MemHooks::LiveCount(ZuMemID_JobMgr); }

// Runs in_body with the Nth allocation failing for N = 1, 2, ... until one run fails none; each run
// must leave no block behind. The number of failing runs.
template <class F>
long Sweep(F&& in_body) {
  // A body that makes three allocations fails at n = 1, 2 and 3; at n = 4 nothing is hit, the
  // sweep ends and 3 is returned.
  long failing = 0;
  for (long n = 1; n < 100000; ++n) {
    // Measured anew for each run, so a leak is reported with the allocation that caused it.
    const long live = LiveOutsideJobs();
    ZuTest::MemHooks::FailAt(n);
    const bool ok = in_body();
    const bool failed = ZuTest::MemHooks::FailureHappened();
    // Disarms the hook, so a failure that was not reached cannot hit an allocation outside the
    // body.
    ZuTest::MemHooks::FailAt(0);
    EXPECT_EQ(live, LiveOutsideJobs()) << "allocation " << n << " failing";
    if (!failed) {
      // Only a run without a failure has to succeed; the others may return either result, as long
      // as they leave no block behind.
      EXPECT_TRUE(ok);
      break;
    }
    ++failing;
    // Stops at the first broken run, as later ones would mostly repeat its message.
    if (::testing::Test::HasFailure()) break;
  }
  return failing;
}

class EventsInterface : public EventTest {};

class PostedEvent : public EventTest {
 protected:
  // Replaces the base set-up to fix the buffer at 512 samples, on which the tick and offset
  // expected below depend.
  void SetUp() override { StartEngine(512); }
};

// E = {play N after 250 ms}; 48 kHz, 512 samples a buffer: 12000 samples are 23 buffers and 224.
TEST_F(PostedEvent, FromTheBankToThePlayAndTheEndOfEvent) {
  RecordingNode* pNode = Node(1);
  // A started voice keeps the playing ID alive after the play request. Without it the ID would end
  // in the same pass, and the callback count of 0 below would not hold.
  pNode->m_bStartVoiceOnPlay = true;
  ZuTest::HircAction play;
  play.id = 2;
  play.type = ZuActionType_Play;
  play.target = 1;
  play.props = {{ZuPropID_DelayTime, 250}};
  play.params = {4, 0, 0, 0, 0, 0, 0, 0, 0};
  CZuIndexable* pAction = nullptr;
  CZuIndexable* pEvent = nullptr;
  // The action is loaded before the event whose body lists it by ID 2. The test keeps both
  // pointers in m_kept to release them later.
  ASSERT_EQ(ZU_Success, ZuTest::LoadHircItem(*g_pIndex, 3, ZuTest::WriteActionBody(play), &pAction));
  m_kept.push_back(pAction);
  ASSERT_EQ(ZU_Success, ZuTest::LoadHircItem(*g_pIndex, 4, ZuTest::WriteEventBody(10, {2}), &pEvent));
  m_kept.push_back(pEvent);
  CZuRegisteredObj* pObj = Object(5);

  CallbackRecorder rec;
  // Read before the post, since the delay is counted from here. It also bounds the wait to 40
  // buffers, so a lost play fails the test and does not hang it.
  const ZuUInt32 uTick = Tick();
  const ZuPlayingID id = PostEvent(10, 5, ZU_EndOfEvent, CallbackRecorder::Callback, &rec);
  ASSERT_NE(0u, id);
  while (pNode->m_plays.empty() && Tick() < uTick + 40) m_engine.Step();
  ASSERT_EQ(1u, pNode->m_plays.size());
  const RecordingNode::PlayRequest& r = pNode->m_plays[0];
  // 23 buffers of 512 are 11776 samples; the remaining 224 of the 12000 are the offset into the
  // buffer in which the play falls.
  EXPECT_EQ(uTick + 23, r.uBufferTick);
  EXPECT_EQ(224u, r.uFrameOffset);
  EXPECT_EQ(ZuPBIParams::PBI, r.ePBIType);
  EXPECT_EQ(static_cast<CZuPBIAware*>(pNode), r.pInstigator);
  EXPECT_EQ(pObj, r.pGameObj);
  EXPECT_EQ(id, r.playingID);
  EXPECT_TRUE(r.bMidiCheckParent);
  EXPECT_TRUE(r.bIsFirst);
  EXPECT_EQ(0xFF, r.midiEventChannel);
  EXPECT_EQ(1.0f, r.fFadeRatio);
  EXPECT_EQ(0u, rec.Count());

  // The voice is the last thing that holds the playing ID, so its end brings the callback at once,
  // without another step.
  pNode->EndVoice(id);
  ASSERT_EQ(1u, rec.Count());
  const ZuTest::RecordedCallback c = rec.Calls()[0];
  EXPECT_EQ(ZU_EndOfEvent, c.eType);
  EXPECT_EQ(id, c.info.event.playingID);
  EXPECT_EQ(10u, c.info.event.eventID);
  EXPECT_FALSE(g_pPlayingMgr->IsActive(id));
}

TEST_F(EventsInterface, PlayingIDsAndTheirEnd) {
  Node(1);
  Action(ZuActionType_Play, 2, 1);
  // The delay keeps this play waiting, which gives event 11 a pending action for the drops further
  // down; event 10 plays at once.
  Action(ZuActionType_Play, 3, 1, 8 * 1024);
  Event(10, {2});
  Event(11, {3});
  Object(5);
  CallbackRecorder rec;
  const ZuPlayingID a = PostEvent(10, 5, ZU_EndOfEvent, CallbackRecorder::Callback, &rec);
  const ZuPlayingID b = PostEvent(10, 5, ZU_EndOfEvent, CallbackRecorder::Callback, &rec);
  EXPECT_EQ(a + 1, b);
  // No voice: both end in the pass that runs them.
  ZU::SoundEngine::ProcessMessageQueue();
  m_engine.Step();
  EXPECT_EQ(2u, rec.Count(ZU_EndOfEvent));
  EXPECT_FALSE(g_pPlayingMgr->IsActive(a));

  // The counter never hands out 0.
  g_PlayingID.store(0xFFFFFFFFu);
  // The next value after 0xFFFFFFFF wraps to 0, which PostEvent returns for a failed post, so it
  // is skipped and 1 is handed out.
  EXPECT_EQ(1u, PostEvent(10, 5));
  m_engine.Step();

  // Every way of dropping a waiting action gives its count back.
  struct Drop {
    // The lambdas capture nothing, so they fit a plain function pointer and get the playing ID as
    // an argument; the two that act on the event or on every object ignore it.
    const char* what;
    void (*drop)(ZuPlayingID);
  } drops[] = {
      {"stop the playing ID", [](ZuPlayingID id) { StopPlayingID(id); }},
      {"break the playing ID", [](ZuPlayingID id) { ExecuteActionOnPlayingID(ZuActionOnEventType_Break, id); }},
      {"stop the event", [](ZuPlayingID) { ExecuteActionOnEvent(11, ZuActionOnEventType_Stop); }},
      {"stop every object", [](ZuPlayingID) { StopAll(); }},
  };
  for (const Drop& d : drops) {
    SCOPED_TRACE(d.what);
    rec.Clear();
    const ZuPlayingID id = PostEvent(11, 5, ZU_EndOfEvent, CallbackRecorder::Callback, &rec);
    // The event has to run first, since only then is its play in the pending list. The drop is
    // queued as well and takes effect in the step after it.
    m_engine.Step();
    EXPECT_TRUE(g_pPlayingMgr->IsActive(id));
    EXPECT_EQ(1u, Pending());
    d.drop(id);
    m_engine.Step();
    EXPECT_EQ(0u, Pending());
    // Exactly one callback: a count given back twice or not at all would show here or in the
    // IsActive check.
    EXPECT_EQ(1u, rec.Count(ZU_EndOfEvent));
    EXPECT_FALSE(g_pPlayingMgr->IsActive(id));
  }
  // Termination drops what still waits, and its playing ID ends.
  rec.Clear();
  const ZuPlayingID last = PostEvent(11, 5, ZU_EndOfEvent, CallbackRecorder::Callback, &rec);
  m_engine.Step();
  EXPECT_NE(0u, last);
  // The test's own references go first, newest to oldest, before the engine is terminated.
  for (auto it = m_kept.rbegin(); it != m_kept.rend(); ++it) (*it)->Release();
  m_kept.clear();
  m_engine.Term();
  // The callback comes during Term, so the recorder has to be alive until then.
  EXPECT_EQ(1u, rec.Count(ZU_EndOfEvent));
}

TEST_F(EventsInterface, BadInputQueuesNothing) {
  Node(1);
  Action(ZuActionType_Play, 2, 1);
  Event(10, {2});
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  const float kInf = std::numeric_limits<float>::infinity();
  // The calls are plain function pointers with one result type. PostEvent returns a playing ID and
  // no result code, so its rows are cast and expect 0, the ID of a failed post.
  struct Case {
    const char* what;
    ZURESULT (*call)();
    ZURESULT expected;
  } cases[] = {
      {"unknown event", [] { return (ZURESULT)PostEvent(999, 5); }, (ZURESULT)0},
      {"unknown event by name", [] { return (ZURESULT)PostEvent("nothing", 5); }, (ZURESULT)0},
      {"action on an unknown event", [] { return ExecuteActionOnEvent(999, ZuActionOnEventType_Stop); }, ZU_IDNotFound},
      {"action above the enum", [] { return ExecuteActionOnEvent(10, (ZuActionOnEventType)5); }, ZU_InvalidParameter},
      {"curve above the enum",
       [] { return ExecuteActionOnEvent(10, ZuActionOnEventType_Stop, 5, 0, (ZuCurveInterpolation)10); },
       ZU_InvalidParameter},
      {"playing ID 0", [] { return ExecuteActionOnPlayingID(ZuActionOnEventType_Pause, 0); }, ZU_InvalidParameter},
      {"stop of playing ID 0", [] { return StopPlayingID(0); }, ZU_InvalidParameter},
      {"action on an ID above the enum", [] { return ExecuteActionOnPlayingID((ZuActionOnEventType)7, 3); },
       ZU_InvalidParameter},
      {"seek an unknown event", [] { return SeekOnEvent(999, 5, (ZuTimeMs)10); }, ZU_IDNotFound},
      {"seek NaN percent", [] { return SeekOnEvent(10, 5, std::numeric_limits<float>::quiet_NaN()); },
       ZU_InvalidFloatValue},
      {"seek infinite percent", [] { return SeekOnEvent(10, 5, std::numeric_limits<float>::infinity()); },
       ZU_InvalidFloatValue},
      {"null position", [] { return GetSourcePlayPosition(3, nullptr); }, ZU_InvalidParameter},
      {"null count", [] { return GetSourcePlayPositions(3, nullptr, nullptr); }, ZU_InvalidParameter},
  };
  (void)kNaN;
  (void)kInf;
  // No frame is run between the calls, so a message queued by a refused one would still be in the
  // queue when it is checked.
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, c.call()) << c.what;
    EXPECT_TRUE(QueueIsEmpty()) << c.what;
  }
  ZuUInt32 uCount = 0;
  EXPECT_NE(ZU_InvalidParameter, GetSourcePlayPositions(3, nullptr, &uCount)) << "a null array with a count of 0";

  // Memory without a size: 0, and the names copied so far are freed.
  const long live = m_engine.LiveBlocks();
  // The first source is valid and the second has a memory pointer with size 0, so the refusal
  // comes after a name was copied. The array's own address merely serves as a pointer that is not
  // null.
  ZuExternalSourceInfo srcs[2] = {{1, 0, "a.fem", nullptr, 0, 0}, {2, 0, nullptr, (void*)srcs, 0, 0}};
  EXPECT_EQ(0u, PostEvent(10, 5, 0, nullptr, nullptr, 2, srcs));
  EXPECT_TRUE(QueueIsEmpty());
  EXPECT_EQ(live, m_engine.LiveBlocks());

  // Before Init.
  for (auto it = m_kept.rbegin(); it != m_kept.rend(); ++it) (*it)->Release();
  m_kept.clear();
  m_engine.Term();
  // A terminated engine answers like one that was never started. PostEvent can only say so with 0,
  // while the others return ZU_NotInitialized.
  EXPECT_EQ(0u, PostEvent(10, 5));
  EXPECT_EQ(ZU_NotInitialized, ExecuteActionOnEvent(10, ZuActionOnEventType_Stop));
  EXPECT_EQ(ZU_NotInitialized, StopPlayingID(3));
  EXPECT_EQ(ZU_NotInitialized, StopAll());
  EXPECT_EQ(ZU_NotInitialized, SeekOnEvent(10, 5, 0.5f));
  ZuTimeMs ms = 0;
  EXPECT_EQ(ZU_NotInitialized, GetSourcePlayPosition(3, &ms));
  // There is no result to check; the call just has to return without an engine.
  CancelEventCallback(3);
}

TEST_F(EventsInterface, EventOnAnUnregisteredObjectRunsItsGlobalActions) {
  RecordingNode* pNode = Node(1);
  Action(ZuActionType_Play, 2, 1);
  Action(ZuActionType_Stop_E, 3, 1);
  Event(10, {2, 3});
  // Object 77 is not registered, yet the post still gives an ID. The play needs an object and is
  // skipped, while the stop has global scope and reaches the node with a null object.
  EXPECT_NE(0u, PostEvent(10, 77));
  m_engine.Step();
  EXPECT_TRUE(pNode->m_plays.empty());
  ASSERT_EQ(1u, pNode->m_actions.size());
  EXPECT_EQ(ActionParamType_Stop, pNode->m_actions[0].params.eType);
  EXPECT_EQ(nullptr, pNode->m_actions[0].params.pGameObj);
}

TEST_F(EventsInterface, StopAllAndPlayingIDActions) {
  Node(1);
  // The delay has to outlast all the steps of the table below; a play that came due by itself
  // would upset the pending counts.
  Action(ZuActionType_Play, 2, 1, 8 * 1024);
  Event(10, {2});
  Object(5);
  ZuTestSeamCalls::Reset();
  EXPECT_EQ(ZU_Success, StopAll());
  EXPECT_EQ(ZU_Success, StopAll(77));  // unregistered: nothing
  m_engine.Step();
  // Only the first StopAll gets this far; the one for unregistered object 77 succeeds but sends
  // nothing.
  ASSERT_EQ(1u, ZuTestSeamCalls::Count("CZuURenderer::ProcessCommandAnyNodeExcept"));
  // The recorded argument packs the request into one number, with the action type in the low 8
  // bits and flags above it.
  const ZuUInt64 uReq = ZuTestSeamCalls::At(ZuTestSeamCalls::Find("CZuURenderer::ProcessCommandAnyNodeExcept")).uArg;
  EXPECT_EQ((ZuUInt64)ActionParamType_Stop, uReq & 0xFF);
  EXPECT_TRUE(uReq & (1u << 8));
  EXPECT_FALSE(uReq & (1u << 10));

  // The rows share one waiting play, so their order matters: pause moves it to the paused list,
  // resume moves it back, releasing the envelope leaves it, and break drops it. Break has to come
  // last, as nothing is left to act on after it.
  struct Row {
    ZuActionOnEventType action;
    ZuUInt32 pendingAfter;
    ZuUInt32 pausedAfter;
    ActionParamType sent;
  } rows[] = {
      {ZuActionOnEventType_Pause, 0, 1, ActionParamType_Pause},
      {ZuActionOnEventType_Resume, 1, 0, ActionParamType_Resume},
      {ZuActionOnEventType_ReleaseEnvelope, 1, 0, ActionParamType_Release},
      {ZuActionOnEventType_Break, 0, 0, ActionParamType_Break},
  };
  const ZuPlayingID id = PostEvent(10, 5);
  m_engine.Step();
  for (const Row& r : rows) {
    ZuTestSeamCalls::Reset();
    EXPECT_EQ(ZU_Success, ExecuteActionOnPlayingID(r.action, id, 20, ZuCurveInterpolation_Sine));
    m_engine.Step();
    EXPECT_EQ(r.pendingAfter, Pending()) << r.action;
    EXPECT_EQ(r.pausedAfter, Paused()) << r.action;
    ASSERT_EQ(1u, ZuTestSeamCalls::Count("CZuURenderer::ProcessCommandAnyNode")) << r.action;
    // Here the low byte holds the action and the upper 32 bits the playing ID, so one number shows
    // both what was sent and for whom.
    const ZuUInt64 u = ZuTestSeamCalls::At(ZuTestSeamCalls::Find("CZuURenderer::ProcessCommandAnyNode")).uArg;
    EXPECT_EQ((ZuUInt64)r.sent, u & 0xFF) << r.action;
    EXPECT_EQ((ZuUInt64)id, u >> 32) << r.action;
    // Each action also goes once to the MIDI devices, beside the voices.
    EXPECT_EQ(1u, ZuTestSeamCalls::Count("CZuMidiDeviceMgr::ExecuteAction")) << r.action;
  }
}

TEST_F(EventsInterface, EventActionsReachTheEventsPlayEventsName) {
  // A = {play-event B, play 1 later}; B = {play 2 later, play-event A}.
  RecordingNode* pOne = Node(1);
  RecordingNode* pTwo = Node(2);
  Action(ZuActionType_PlayEvent, 20, 11);
  Action(ZuActionType_Play, 21, 1, 8 * 1024);
  Action(ZuActionType_Play, 22, 2, 8 * 1024);
  Action(ZuActionType_PlayEvent, 23, 10);
  Event(10, {20, 21});
  Event(11, {22, 23});
  Object(5);
  const ZuPlayingID id = PostEvent(10, 5);
  m_engine.Step();
  // The two events name each other, yet only two plays wait, 21 from event 10 and 22 from event
  // 11: the cycle is cut and neither event runs again.
  EXPECT_EQ(2u, Pending());
  // Only event 10 is named, but the pause follows its play-event action into event 11, so both
  // plays move to the paused list.
  EXPECT_EQ(ZU_Success, ExecuteActionOnEvent(10, ZuActionOnEventType_Pause, 5));
  m_engine.Step();
  EXPECT_EQ(2u, Paused());
  // This time the call is limited to the one playing ID. Waiting plays are dropped even while
  // paused, which is why both lists are added up below.
  EXPECT_EQ(ZU_Success, ExecuteActionOnEvent(10, ZuActionOnEventType_Stop, 5, 0, ZuCurveInterpolation_Linear, id));
  m_engine.Step();
  EXPECT_EQ(0u, Pending() + Paused());
  // Each target heard the pause and the stop once, with the object.
  for (RecordingNode* p : {pOne, pTwo}) {
    // Two entries mean one pause and one stop. A walk that went round the cycle again would reach
    // a target twice.
    ASSERT_EQ(2u, p->m_actions.size());
    EXPECT_EQ(ActionParamType_Pause, p->m_actions[0].params.eType);
    EXPECT_EQ(ActionParamType_Stop, p->m_actions[1].params.eType);
    EXPECT_EQ(id, p->m_actions[1].params.playingID);
    EXPECT_NE(nullptr, p->m_actions[1].params.pGameObj);
  }
}

TEST_F(EventsInterface, SeekOnEventReachesThePlayTargets) {
  RecordingNode* pNode = Node(1);
  Action(ZuActionType_Play, 2, 1);
  Event(10, {2});
  // The argument's type picks the overload: a float is a percentage and a ZuTimeMs a time. Playing
  // ID 3 was not posted here; it is only carried through to the node.
  EXPECT_EQ(ZU_Success, SeekOnEvent(10, ZU_INVALID_GAME_OBJECT, 25.0f, true, 3));
  // The unknown name is refused and queues nothing, so only the two valid seeks reach the node.
  EXPECT_EQ(ZU_Success, SeekOnEvent("nothing", ZU_INVALID_GAME_OBJECT, (ZuTimeMs)5) == ZU_IDNotFound ? ZU_Success
                                                                                                     : ZU_Fail);
  EXPECT_EQ(ZU_Success, SeekOnEvent(10, ZU_INVALID_GAME_OBJECT, (ZuTimeMs)1500));
  m_engine.Step();
  // The seeks arrive in the order they were called, the percentage first and the time second.
  ASSERT_EQ(2u, pNode->m_actions.size());
  EXPECT_TRUE(pNode->m_actions[0].bIsSeekRelativeToDuration);
  EXPECT_EQ(25.0f, pNode->m_actions[0].fSeekPercent);
  EXPECT_TRUE(pNode->m_actions[0].bSnapToNearestMarker);
  EXPECT_EQ(3u, pNode->m_actions[0].params.playingID);
  EXPECT_FALSE(pNode->m_actions[1].bIsSeekRelativeToDuration);
  EXPECT_EQ(1500, pNode->m_actions[1].iSeekTime);
}

TEST_F(EventsInterface, AllocationFailuresSkipOrDrop) {
  RecordingNode* pNode = Node(1);
  pNode->m_bStartVoiceOnPlay = true;
  // Actions 2 to 4 play at once and 5 only after 4096 samples, so the sweep also meets the
  // allocations of a waiting play.
  for (ZuUniqueID a = 2; a <= 5; ++a) Action(ZuActionType_Play, a, 1, a == 5 ? 4096 : 0);
  CZuEvent* pFour = Event(10, {2, 3, 4, 5});
  CZuRegisteredObj* pObj = Object(5);
  CallbackRecorder rec;
  const ZuExternalSourceInfo srcs[2] = {{1, 0, "a.fem", nullptr, 0, 0}, {2, 0, "bb.fem", nullptr, 0, 0}};
  // One complete round for the sweep: post, run, end the voices. Each round has to clean up after
  // itself, because the sweep compares the live blocks before and after it.
  auto post = [&] {
    rec.Clear();
    const ZuPlayingID id = PostEvent(10, 5, ZU_EndOfEvent, CallbackRecorder::Callback, &rec, 2, srcs);
    // The steps run the event and its delayed play, so that ending the voices afterwards leaves
    // nothing to hold the playing ID.
    m_engine.Step(8);
    pNode->EndAllVoices();
    // Posted or not, nothing of it stays; a posted event always ends.
    if (id) {
      EXPECT_EQ(1u, rec.Count(ZU_EndOfEvent));
    }
    return id != 0;
  };
  ASSERT_TRUE(post());  // warm-up: lasting blocks are made here
  // At least one run must have failed, or the sweep would have passed without testing anything.
  EXPECT_GT(Sweep(post), 0);

  // Runs the event directly, without posting it, so the failures fall on adding the playing ID and
  // running the actions rather than on the message and its copied names.
  auto execute = [&] {
    ZuPlayingID id = NewPlayingID();
    if (g_pPlayingMgr->AddPlayingID(id, 5, CallbackRecorder::Callback, &rec, ZU_EndOfEvent, 10) != ZU_Success)
      return false;
    rec.Clear();
    RunEvent(pFour, pObj, id);
    // Gives back the count that adding the playing ID took. It is held while the event runs, so
    // the ID cannot end before all the actions have been through.
    g_pPlayingMgr->RemoveItemActiveCount(id);
    m_engine.Step(8);
    pNode->EndAllVoices();
    // Holds in the failing runs too: plays dropped for want of memory must give their counts back,
    // or the ID would never end.
    EXPECT_EQ(1u, rec.Count(ZU_EndOfEvent));
    return true;
  };
  ASSERT_TRUE(execute());
  EXPECT_GT(Sweep(execute), 0);
}

}  // namespace
