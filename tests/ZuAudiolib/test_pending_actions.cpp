// Pending actions: when a delayed action runs and at which offset, pausing and resuming, which
// entries the scoped operations reach, and what each kind of action does when it runs.
#include <math.h>

#include "SoundEngine/ZuAudiolib/Common/ZuActionDuck.h"
#include "SoundEngine/ZuAudiolib/Common/ZuContinuousPBI.h"
#include "SoundEngine/ZuAudiolib/Common/ZuDynamicSequence.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPathManager.h"
#include "SoundEngine/ZuAudiolib/Common/ZuTransitionManager.h"
#include "ZU/SoundEngine/Common/ZuBankMgr.h"
#include "ZU/SoundEngine/Common/ZuContinuationList.h"
#include "ZU/SoundEngine/Common/ZuRanSeqCntr.h"
#include "ZU/SoundEngine/Common/ZuRandom.h"
#include "ZuEventTestFixture.h"
#include "support/ZuTestCallbackRecorder.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestSeamCalls.h"

using ZuTest::CallbackRecorder;
using ZuTest::RecordingNode;

namespace {

// The suite drives the action lists through the fixture's helpers: Action and Index make actions,
// Enqueue hands them over, Pending and Paused count the two lists, and RecordingNode notes what
// reaches a node. Time moves only when a test steps the engine, so launch ticks can be compared
// exactly.
class PendingActions : public EventTest {};

// Checks how a delay in samples is split into a launch tick and a frame offset within that tick.
// The start offset is added first, then whole buffers become ticks and the rest stays as the
// offset: 3000 = 2 * 1024 + 952 waits two ticks and plays at 952, and 900 + 200 = 1024 + 76 waits
// one tick and plays at 76.
TEST_F(PendingActions, DelaySchedule) {
  // N = 1024 samples a buffer.
  struct Case {
    const char* what;
    ZuActionType type;
    ZuUInt32 offset;
    ZuInt32 delay;
    bool force;
    // Counted from the tick at which the action is enqueued. A forced action with no delay also
    // has 0 here, but it is queued, which is why the queued flag is needed to tell the two apart.
    ZuUInt32 ticksLater;  // 0 with !queued: ran at once
    bool queued;
    // May exceed one buffer for a continuation, which is launched one buffer early and carries
    // that buffer in its offset: 3000 samples give one tick and 3000 - 1024 = 1976, where a plain
    // play gets two ticks and 952.
    ZuUInt32 frameOffset;
  } cases[] = {
      {"shorter than a buffer runs now", ZuActionType_Play, 0, 1000, false, 0, false, 1000},
      {"two buffers and a rest", ZuActionType_Play, 0, 3000, false, 2, true, 952},
      {"offset and delay cross one buffer", ZuActionType_Play, 900, 200, false, 1, true, 76},
      {"the look-ahead covers a continuation's delay", ZuActionType_PlayAndContinue, 0, 1500, false, 0, false, 1500},
      {"a continuation beyond the look-ahead", ZuActionType_PlayAndContinue, 0, 3000, false, 1, true, 1976},
      {"forced with no delay waits for the next pass", ZuActionType_Play, 0, 0, true, 0, true, 0},
  };
  // Raised before each use, so every case gets a fresh node and a fresh action and no play
  // recorded by an earlier case can be counted in a later one.
  ZuUniqueID id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingNode* pNode = Node(++id);
    CZuAction* pAction = c.type == ZuActionType_Play
                             ? Action(ZuActionType_Play, ++id, pNode->ID(), c.delay)
                             : Index(CZuActionPlayAndContinue::Create(ZuActionType_PlayAndContinue, nullptr), ++id,
                                     pNode->ID(), c.delay, false);
    // Read before the enqueue, since the expected launch tick is relative to the moment the action
    // is handed over.
    const ZuUInt32 uStart = Tick();
    Enqueue(pAction, 0, c.offset, c.force);
    if (!c.queued) {
      // The engine has not been stepped yet, so a recorded play proves that the action ran inside
      // the enqueue call itself.
      ASSERT_EQ(1u, pNode->m_plays.size());
      EXPECT_EQ(c.frameOffset, pNode->m_plays[0].uFrameOffset);
      EXPECT_EQ(0u, Pending());
      continue;
    }
    ASSERT_EQ(1u, Pending());
    // The launch tick is checked on the queued entry first, and the tick at which the play really
    // arrives is checked after stepping, so a wrong schedule and a late launch fail at different
    // lines.
    EXPECT_EQ(uStart + c.ticksLater, FirstPending()->LaunchTick);
    EXPECT_TRUE(pNode->m_plays.empty());
    while (pNode->m_plays.empty() && Tick() < uStart + 10) m_engine.Step();
    // The loop above gives up after 10 ticks, so an action that never launches fails here instead
    // of hanging the test.
    ASSERT_EQ(1u, pNode->m_plays.size());
    EXPECT_EQ(uStart + c.ticksLater, pNode->m_plays[0].uBufferTick);
    EXPECT_EQ(c.frameOffset, pNode->m_plays[0].uFrameOffset);
  }
}

// The resolved delay is 0 + (-4800) = -4800 samples. It has to count as no delay: without the
// clamp, the start offset of 100 would turn into -4700 instead of staying 100.
TEST_F(PendingActions, DelayBelowZeroClampsToNow) {
  RecordingNode* pNode = Node(1);
  CZuAction* pPlay = Action(ZuActionType_Play, 2, 1);
  // A range that reaches below 0, fixed at its low end.
  ASSERT_EQ(ZU_Success, pPlay->SetZuProp(ZuPropID_DelayTime, (ZuInt32)0, (ZuInt32)-4800, (ZuInt32)-4800));
  Enqueue(pPlay, 0, 100);
  ASSERT_EQ(1u, pNode->m_plays.size());
  EXPECT_EQ(100u, pNode->m_plays[0].uFrameOffset);
  EXPECT_EQ(0u, Pending());
}

// An entry goes behind those already due at the same tick and ahead of later ones. The early
// action is enqueued last but is due one tick on, so it plays first; the four late ones, due two
// ticks on, keep the order in which they were queued.
TEST_F(PendingActions, DueTogetherRunInQueueOrder) {
  RecordingNode* pNode = Node(1);
  CZuAction* pLate = Action(ZuActionType_Play, 2, 1, 2048);
  CZuAction* pEarly = Action(ZuActionType_Play, 3, 1, 1024);
  // One action object is queued four times. Only the playing ID differs between the entries, so it
  // is what the order is read from.
  for (ZuPlayingID id = 1; id <= 4; ++id) Enqueue(pLate, id);
  Enqueue(pEarly, 9);
  // Three steps reach the launch two ticks on: the current tick, the early action's tick and the
  // late actions' tick.
  m_engine.Step(3);
  ASSERT_EQ(5u, pNode->m_plays.size());
  const ZuPlayingID order[] = {9, 1, 2, 3, 4};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(order[i], pNode->m_plays[i].playingID) << i;
}

// A paused entry keeps the delay it still had. It is paused at the start with 3 ticks to go and
// resumed 5 ticks later, so its launch moves from start + 3 to start + 8.
TEST_F(PendingActions, PausedTimeLengthensTheDelay) {
  Node(1);
  CZuAction* pPlay = Action(ZuActionType_Play, 2, 1, 3 * 1024);
  const ZuUInt32 uStart = Tick();
  Enqueue(pPlay, 7);
  {
    // The lock covers just the list operation and is given back at the end of the block, before
    // the engine is stepped.
    CZuFunctionCritical lock;
    g_pAudioMgr->PausePendingItems(7);
  }
  EXPECT_EQ(0u, Pending());
  EXPECT_EQ(1u, Paused());
  while (Tick() < uStart + 5) m_engine.Step();
  {
    CZuFunctionCritical lock;
    // Must come after the stepping loop, because the time spent paused is added to the launch tick
    // when the entry returns to the pending list.
    g_pAudioMgr->ResumePausedPendingItems(7);
  }
  ASSERT_EQ(1u, Pending());
  EXPECT_EQ(uStart + 3 + 5, FirstPending()->LaunchTick);
}

// The first pause moves an entry to the paused list with a count of 0 and a repeated pause raises
// the count. A resume lowers the count if there is one and moves the entry back at 0, so two
// pauses take two resumes.
TEST_F(PendingActions, PausesNeedAsManyResumesUnlessMaster) {
  Node(1);
  CZuAction* pPlay = Action(ZuActionType_Play, 2, 1, 3 * 1024);
  Enqueue(pPlay, 7);
  Enqueue(pPlay, 8);
  CZuFunctionCritical lock;
  CZuAudioMgr& mgr = *g_pAudioMgr;
  // Both playing IDs are paused twice and thus have the same count. The entry of ID 7 then takes
  // the ordinary way back and the entry of ID 8 the master way.
  for (int i = 0; i < 2; ++i) mgr.PausePendingItems(7);
  for (int i = 0; i < 2; ++i) mgr.PausePendingItems(8);
  EXPECT_EQ(2u, Paused());
  mgr.ResumePausedPendingItems(7);
  // The first resume only takes the count from 1 to 0; the entry is still paused.
  EXPECT_EQ(0u, Pending());
  mgr.ResumePausedPendingItems(7);
  EXPECT_EQ(1u, Pending());
  // A master resume brings it back at once.
  mgr.ResumePausedPendingAction(nullptr, nullptr, true, 8);
  EXPECT_EQ(2u, Pending());
  EXPECT_EQ(0u, Paused());
}

// A continuation brings its own pause count. When its pending entry is paused, the entry gets that
// count less one, or 0 if the action has none, and the action's own count is cleared because the
// entry has taken it over.
TEST_F(PendingActions, ContinuationWithNoOwnPauseCountPausesAtZero) {
  Node(1);
  CZuActionPlayAndContinue* pPAC = static_cast<CZuActionPlayAndContinue*>(
      Index(CZuActionPlayAndContinue::Create(ZuActionType_PlayAndContinue, nullptr), 2, 1, 5 * 1024, false));
  Enqueue(pPAC, 7);
  CZuFunctionCritical lock;
  ZuPendingAction* p = FirstPending();
  ASSERT_NE(nullptr, p);
  g_pAudioMgr->PausePending(p);
  // The same object moves between the lists, so the pointer stays usable across the pause and the
  // resume.
  ASSERT_EQ(p, FirstPaused());
  EXPECT_EQ(0u, p->ulPauseCount);
  g_pAudioMgr->ResumePausedPendingItems(7);
  EXPECT_EQ(1u, Pending());
  // Its own count of 3 makes two further resumes needed.
  pPAC->m_ulPauseCount = 3;
  g_pAudioMgr->PausePending(p);
  // 3 - 1 = 2: two resumes lower the count to 0 and a third brings the entry back.
  EXPECT_EQ(2u, p->ulPauseCount);
  EXPECT_EQ(0u, pPAC->m_ulPauseCount);
}

// A duck action is skipped by the stops, the removal and the pauses that are aimed at a node, a
// playing ID or everything. Clearing a playing ID is the exception and takes the duck too, which
// is why that row expects 0 entries.
TEST_F(PendingActions, DuckActionsSurviveScopedStopsAndPauses) {
  RecordingNode* pBus = Node(50, true);
  // The duck and the play have the same target, playing ID and delay, so the type of action is the
  // one thing that can make an operation treat them differently.
  CZuAction* pDuck = Index(ZuNewAction<CZuActionDuck>(ZuActionType_Duck), 2, 50, 4 * 1024, true);
  CZuAction* pPlay = Action(ZuActionType_Play, 3, 50, 4 * 1024, true);
  struct Op {
    const char* what;
    void (*run)(CZuParameterNodeBase* in_pBus);
    ZuUInt32 left;  // entries on either list afterwards
  } ops[] = {
      {"stop by node", [](CZuParameterNodeBase* b) { g_pAudioMgr->StopPendingAction(b, nullptr, 0); }, 1},
      {"stop by playing ID", [](CZuParameterNodeBase*) { g_pAudioMgr->StopPendingAction(nullptr, nullptr, 7); }, 1},
      {"stop all except", [](CZuParameterNodeBase*) { g_pAudioMgr->StopPendingActionAllExcept(nullptr, nullptr, 0); },
       1},
      {"remove by node", [](CZuParameterNodeBase* b) { g_pAudioMgr->RemovePendingAction(b); }, 1},
      {"clear the playing ID", [](CZuParameterNodeBase*) { g_pAudioMgr->ClearPendingItems(7); }, 0},
  };
  for (const Op& op : ops) {
    SCOPED_TRACE(op.what);
    // The duck is queued first and has the same launch tick as the play, so it is at the front of
    // the list for the check below.
    Enqueue(pDuck, 7);
    Enqueue(pPlay, 7);
    CZuFunctionCritical lock;
    op.run(pBus);
    // Both lists are added up, so an entry that was merely moved to the paused list would not pass
    // for one that was removed.
    EXPECT_EQ(op.left, Pending() + Paused());
    if (op.left) {
      EXPECT_EQ(pDuck, FirstPending()->pAction);
    }
    // Removes the surviving duck, so the next operation starts again with exactly two entries.
    g_pAudioMgr->ClearPendingItems(7);
  }
  // Pauses leave the duck on the pending list.
  Enqueue(pDuck, 7);
  Enqueue(pPlay, 7);
  CZuFunctionCritical lock;
  g_pAudioMgr->PausePendingItems(7);
  // The play is already paused by now. The second call finds it on the paused list and must
  // neither add an entry nor move the duck.
  g_pAudioMgr->PausePendingActionAllExcept(nullptr, nullptr, true, 0);
  EXPECT_EQ(1u, Pending());
  EXPECT_EQ(pDuck, FirstPending()->pAction);
  EXPECT_EQ(1u, Paused());
}

// A node matches an action if it is found on the way up from the action's target, through parents
// or through output buses. Nodes beside that way, such as a sibling, do not match, and an action
// without a target matches nothing.
TEST_F(PendingActions, NodeRule) {
  // parent <- child <- target; target routes to bus, bus to master; a sibling under parent.
  RecordingNode* pParent = Node(10);
  RecordingNode* pChild = Node(11);
  RecordingNode* pTarget = Node(12);
  RecordingNode* pSibling = Node(13);
  RecordingNode* pBus = Node(20, true);
  RecordingNode* pMaster = Node(21, true);
  pChild->Parent(pParent);
  pTarget->Parent(pChild);
  pSibling->Parent(pParent);
  // The bus is set on the child, not on the target itself. The target reaches it through its
  // parent, so the rows for the two buses also show that the search climbs both kinds of link.
  pChild->ParentBus(pBus);
  pBus->ParentBus(pMaster);
  CZuAction* pPlay = Action(ZuActionType_Play, 30, 12);
  CZuAction* pNoTarget = Action(ZuActionType_Play, 31, 0);
  struct Row {
    const char* what;
    CZuParameterNodeBase* node;
    CZuAction* action;
    bool match;
  } rows[] = {
      {"the target", pTarget, pPlay, true},      {"its parent", pChild, pPlay, true},
      {"an ancestor", pParent, pPlay, true},     {"its output bus", pBus, pPlay, true},
      {"the bus's parent bus", pMaster, pPlay, true}, {"a sibling", pSibling, pPlay, false},
      {"an action without target", pParent, pNoTarget, false},
  };
  for (const Row& r : rows) EXPECT_EQ(r.match, CZuAudioMgr::IsElementOf(r.node, r.action)) << r.what;

  // An exception list holds IDs with a bus flag, and both must match. {10, false} finds the
  // target's ancestor and {21, true} the master bus, while {21, false} finds nothing although the
  // ID is on the output chain.
  ExceptionList except;
  except.AddLast(FenvoObjectIDext{10, false});
  EXPECT_TRUE(CZuAudioMgr::IsAnException(pPlay, &except)) << "an excepted ancestor";
  ExceptionList busExcept;
  busExcept.AddLast(FenvoObjectIDext{21, true});
  EXPECT_TRUE(CZuAudioMgr::IsAnException(pPlay, &busExcept)) << "a bus on the output chain";
  ExceptionList wrongFlag;
  wrongFlag.AddLast(FenvoObjectIDext{21, false});
  EXPECT_FALSE(CZuAudioMgr::IsAnException(pPlay, &wrongFlag)) << "the bus flag must match";
  ExceptionList empty;
  EXPECT_FALSE(CZuAudioMgr::IsAnException(pPlay, &empty));
  EXPECT_FALSE(CZuAudioMgr::IsAnException(pNoTarget, &except));
  // The lists that received an entry are terminated by hand. The empty one never had anything
  // added.
  except.Term();
  busExcept.Term();
  wrongFlag.Term();

  // A stop by the ancestor reaches the target's pending play, not the sibling's.
  CZuAction* pSiblingPlay = Action(ZuActionType_Play, 32, 13, 4096);
  CZuAction* pDelayed = Action(ZuActionType_Play, 33, 12, 4096);
  Enqueue(pDelayed, 1);
  Enqueue(pSiblingPlay, 1);
  CZuFunctionCritical lock;
  // The child lies above node 12 but not above node 13. A stop by the parent, node 10, would have
  // reached both pending plays.
  g_pAudioMgr->StopPendingAction(pChild, nullptr, 0);
  ASSERT_EQ(1u, Pending());
  EXPECT_EQ(pSiblingPlay, FirstPending()->pAction);
  pChild->ParentBus(nullptr);
  pBus->ParentBus(nullptr);
}

// A probability of 0 must be decided without the random generator. Otherwise an action that can
// never play would still shift the random sequence used by everything after it.
TEST_F(PendingActions, PlayProbability) {
  RecordingNode* pNode = Node(1);
  CZuAction* pNever = Action(ZuActionType_Play, 2, 1);
  // SetZuProp keeps no value equal to the default: 0 is stored as an entry of its own.
  pNever->m_props.AddZuProp(ZuPropID_Probability)->fValue = 0.0f;
  CZuAction* pAlways = Action(ZuActionType_Play, 3, 1);
  // The two zeros are the random range around the value, so the probability is exactly 100 on each
  // run.
  pAlways->SetZuProp(ZuPropID_Probability, 100.0f, 0.0f, 0.0f);
  // Taken after the setup and before the first enqueue, so a change in the state can come only
  // from the plays with probability 0.
  const ZuUInt64 uState = ZURANDOM::g_ZuRng.GetSeed();
  for (int i = 0; i < 20; ++i) Enqueue(pNever, 0);
  EXPECT_TRUE(pNode->m_plays.empty());
  EXPECT_EQ(uState, ZURANDOM::g_ZuRng.GetSeed()) << "probability 0 draws nothing";
  for (int i = 0; i < 20; ++i) Enqueue(pAlways, 0);
  EXPECT_EQ(20u, pNode->m_plays.size());
}

// Follows the values of a play action into the request the node receives: object, playing ID and
// frame offset come from the pending action, while fade time and curve come from the action
// itself. The target node is its own instigator, unlike in a continuation, where the instigator is
// set separately.
TEST_F(PendingActions, PlayRequestFields) {
  RecordingNode* pNode = Node(1);
  CZuAction* pPlay = Action(ZuActionType_Play, 2, 1);
  pPlay->m_eFadeCurve = ZuCurveInterpolation_Sine;
  pPlay->SetZuProp(ZuPropID_TransitionTime, (ZuInt32)250, (ZuInt32)0, (ZuInt32)0);
  CZuRegisteredObj* pObj = Object(5);
  Enqueue(pPlay, 3, 17, false, pObj);
  ASSERT_EQ(1u, pNode->m_plays.size());
  const RecordingNode::PlayRequest& r = pNode->m_plays[0];
  EXPECT_EQ(ZuPBIParams::PBI, r.ePBIType);
  EXPECT_EQ(static_cast<CZuPBIAware*>(pNode), r.pInstigator);
  EXPECT_EQ(pObj, r.pGameObj);
  EXPECT_EQ(3u, r.playingID);
  EXPECT_EQ(17u, r.uFrameOffset);
  EXPECT_EQ(250, r.transParams.TransitionTime);
  EXPECT_EQ(ZuCurveInterpolation_Sine, r.transParams.eFadeCurve);
  EXPECT_TRUE(r.bMidiCheckParent);
  EXPECT_TRUE(r.bIsFirst);
  EXPECT_EQ(0xFF, r.midiEventChannel);
  EXPECT_EQ(1.0f, r.fFadeRatio);
}

// A play whose target is not loaded reports ZU_IDNotFound, but that failure stays with the one
// action: the event goes on with its next action.
TEST_F(PendingActions, MissingPlayTargetFailsAndTheOthersRun) {
  RecordingNode* pNode = Node(1);
  CZuAction* pMissing = Action(ZuActionType_Play, 2, 999);
  Action(ZuActionType_Play, 3, 1);
  // Built on the stack to call Execute directly and see its result, which the enqueue path does
  // not show here.
  ZuPendingAction pending(nullptr);
  pending.pAction = pMissing;
  {
    CZuFunctionCritical lock;
    EXPECT_EQ(ZU_IDNotFound, pMissing->Execute(&pending));
  }
  // The pointer is cleared by hand before the object goes out of scope, so its destructor finds no
  // action to deal with. The tests below that execute directly do the same.
  pending.pAction = nullptr;
  // The failing action stands first in the event. The play of action 3 can therefore be recorded
  // only if the event continues after the failure.
  RunEvent(Event(10, {2, 3}), Object(5), 0);
  EXPECT_EQ(1u, pNode->m_plays.size());
}

// Follows stop, pause and resume actions along their two effects: the command to the node or the
// renderer, and the change to entries that are still waiting. Two entries of the same play, one
// for each game object, show how far an action reaches.
TEST_F(PendingActions, ActiveActionsOnTargetsAndOnEverything) {
  RecordingNode* pNode = Node(1);
  CZuRegisteredObj* pObj = Object(5);
  CZuRegisteredObj* pOther = Object(6);
  CZuAction* pDelayed = Action(ZuActionType_Play, 2, 1, 8 * 1024);
  Enqueue(pDelayed, 1, 0, false, pObj);
  Enqueue(pDelayed, 2, 0, false, pOther);

  // A stop of a target that is not loaded succeeds and keeps the pending actions.
  CZuAction* pStopMissing = Action(ZuActionType_Stop_E, 3, 999);
  ZuPendingAction pending(nullptr);
  CZuFunctionCritical lock;
  pending.pAction = pStopMissing;
  // A missing target counts as success here, whereas a play or a release with a missing target
  // fails. It must also not be taken for a stop of everything, hence the check that both entries
  // remain.
  EXPECT_EQ(ZU_Success, pStopMissing->Execute(&pending));
  EXPECT_EQ(2u, Pending());

  // Pause _ALL has no object and is a master call; _ALL_O pauses only the object's.
  ZuTestSeamCalls::Reset();
  CZuAction* pPauseAll = Action(ZuActionType_Pause_E + 2, 4, 0);
  pending.pAction = pPauseAll;
  EXPECT_EQ(ZU_Success, pPauseAll->Execute(&pending));
  ASSERT_EQ(1u, ZuTestSeamCalls::Count("CZuURenderer::ProcessCommandAnyNodeExcept"));
  // The recorded argument packs the request into one number: the action type in the low 8 bits,
  // bit 8 for a master call and bit 10 for a game object.
  ZuUInt64 uReq = ZuTestSeamCalls::At(ZuTestSeamCalls::Find("CZuURenderer::ProcessCommandAnyNodeExcept")).uArg;
  EXPECT_EQ((ZuUInt64)ActionParamType_Pause, uReq & 0xFF);
  EXPECT_TRUE(uReq & (1u << 8)) << "master call";
  EXPECT_FALSE(uReq & (1u << 10)) << "no object";
  EXPECT_EQ(2u, Paused());
  // A master resume with no node, object or playing ID reaches every entry, which restores both
  // for the next part.
  g_pAudioMgr->ResumePausedPendingAction(nullptr, nullptr, true, 0);
  EXPECT_EQ(2u, Pending());

  // The game object belongs to the pending action, not to the action, so this second one lets the
  // object-bound types find object 5.
  ZuPendingAction onObj(pObj);
  CZuAction* pPauseAllO = Action(ZuActionType_Pause_E + 3, 5, 0);
  onObj.pAction = pPauseAllO;
  ZuTestSeamCalls::Reset();
  EXPECT_EQ(ZU_Success, pPauseAllO->Execute(&onObj));
  uReq = ZuTestSeamCalls::At(ZuTestSeamCalls::Find("CZuURenderer::ProcessCommandAnyNodeExcept")).uArg;
  EXPECT_FALSE(uReq & (1u << 8)) << "not a master call";
  EXPECT_TRUE(uReq & (1u << 10)) << "the object";
  ASSERT_EQ(1u, Paused());
  EXPECT_EQ(pObj, FirstPaused()->pGameObj);

  // A master resume on the target passes its bit to the voices and resumes the pending one at once.
  g_pAudioMgr->PausePendingAction(nullptr, pObj, false, 0);
  EXPECT_EQ(1u, FirstPaused()->ulPauseCount);
  CZuActionResume* pResume = Action<CZuActionResume>(ZuActionType_Resume_E + 1, 6, 1);
  pResume->m_bIsMasterResume = true;
  onObj.pAction = pResume;
  // Forgets earlier commands, so the single one counted below is the resume.
  pNode->m_actions.clear();
  EXPECT_EQ(ZU_Success, pResume->Execute(&onObj));
  ASSERT_EQ(1u, pNode->m_actions.size());
  EXPECT_EQ(ActionParamType_Resume, pNode->m_actions[0].params.eType);
  EXPECT_TRUE(pNode->m_actions[0].params.bIsMasterResume);
  EXPECT_EQ(pObj, pNode->m_actions[0].params.pGameObj);
  EXPECT_EQ(0u, Paused());
  EXPECT_EQ(2u, Pending());
  onObj.pAction = nullptr;
  pending.pAction = nullptr;
}

// Execute is called directly throughout, with one pending action on the stack that is given each
// action in turn.
TEST_F(PendingActions, SeekReleaseBreakAndDynamicSequences) {
  RecordingNode* pNode = Node(1);
  ZuPendingAction pending(nullptr);
  CZuFunctionCritical lock;

  CZuActionSeek* pSeek = Action<CZuActionSeek>(ZuActionType_Seek_E, 2, 1);
  // The position has a fraction and no random range. It reaches the node as an integer with the
  // fraction cut off: 1500.7 becomes 1500, not 1501.
  pSeek->m_position = ZuRandomisedFloat{1500.7f, 0.0f, 0.0f};
  pending.pAction = pSeek;
  EXPECT_EQ(ZU_Success, pSeek->Execute(&pending));
  ASSERT_EQ(1u, pNode->m_actions.size());
  EXPECT_TRUE(pNode->m_actions[0].bSeek);
  EXPECT_FALSE(pNode->m_actions[0].bIsSeekRelativeToDuration);
  EXPECT_EQ(1500, pNode->m_actions[0].iSeekTime);

  CZuAction* pRelease = Action(ZuActionType_Release, 3, 1);
  // Execute looks at the action's type code. With a different code the release fails, and once the
  // code is put back the same action on the same target succeeds.
  pRelease->ActionType(0x1F04);
  pending.pAction = pRelease;
  EXPECT_EQ(ZU_Fail, pRelease->Execute(&pending)) << "another code";
  pRelease->ActionType(ZuActionType_Release);
  EXPECT_EQ(ZU_Success, pRelease->Execute(&pending));
  EXPECT_EQ(ActionParamType_Release, pNode->m_actions.back().params.eType);
  CZuAction* pReleaseMissing = Action(ZuActionType_Release, 4, 999);
  pending.pAction = pReleaseMissing;
  EXPECT_EQ(ZU_Fail, pReleaseMissing->Execute(&pending));

  // Break drops pending plays of the target.
  Enqueue(Action(ZuActionType_Play, 5, 1, 4096), 1);
  CZuAction* pBreak = Action(ZuActionType_Break_E, 6, 1);
  pending.pAction = pBreak;
  EXPECT_EQ(ZU_Success, pBreak->Execute(&pending));
  EXPECT_EQ(ActionParamType_Break, pNode->m_actions.back().params.eType);
  // The break passes the target node along with the command, so that each node reached can tell
  // where the break was aimed.
  EXPECT_EQ(pNode, pNode->m_actions.back().params.targetNodePtr);
  EXPECT_EQ(0u, Pending());

  // A stop of everything with its sequence bit reaches each loaded sequence; a stop of one target never.
  CZuDynamicSequence* pSeq =
      CZuDynamicSequence::Create(77, ZU::SoundEngine::DynamicSequence::DynamicSequenceType_NormalTransition);
  // The stop finds dynamic sequences through the index, so the sequence has to be registered there
  // before the action runs.
  ASSERT_EQ(ZU_Success, g_pIndex->SetIDToPtr(CZuIndexable::DynamicSequences, pSeq));
  pSeq->Play(0, ZuCurveInterpolation_Linear);  // without a game object it plays nothing, but plays
  ASSERT_EQ(CZuDynamicSequence::State_Playing, pSeq->State());
  CZuActionStop* pStopAll = Action<CZuActionStop>(ZuActionType_Stop_ALL, 7, 0);
  pStopAll->m_bApplyToDynamicSequence = true;
  CZuActionStop* pStopOne = Action<CZuActionStop>(ZuActionType_Stop_E, 8, 1);
  pStopOne->m_bApplyToDynamicSequence = true;
  // The single-target stop runs first, while the sequence is still playing. After the stop of
  // everything its lack of effect could no longer be seen.
  pending.pAction = pStopOne;
  pStopOne->Execute(&pending);
  EXPECT_EQ(CZuDynamicSequence::State_Playing, pSeq->State());
  pending.pAction = pStopAll;
  pStopAll->Execute(&pending);
  EXPECT_EQ(CZuDynamicSequence::State_Stopped, pSeq->State());
  pSeq->Release();
  pending.pAction = nullptr;
}

// Nested events have two limits: an event already being run is not entered again, and a chain of
// different events ends at a fixed depth. Every play goes to the same node, so the number of plays
// tells how many events ran their own play.
TEST_F(PendingActions, PlayEventCycleRunsNothingAndFails) {
  RecordingNode* pNode = Node(1);
  // Event 10 plays node 1 and event 11; 11 plays event 10 again.
  Action(ZuActionType_Play, 2, 1);
  Action(ZuActionType_PlayEvent, 3, 11);
  Action(ZuActionType_PlayEvent, 4, 10);
  CZuEvent* pTen = Event(10, {2, 3});
  Event(11, {4});
  CZuRegisteredObj* pObj = Object(5);
  RunEvent(pTen, pObj, 0);
  // 10 runs once; the repeat inside 11 runs nothing.
  EXPECT_EQ(1u, pNode->m_plays.size());

  // A chain of 40 distinct events stops at 32 levels.
  for (ZuUniqueID i = 0; i < 40; ++i) {
    Action(ZuActionType_PlayEvent, 1000 + i, 2000 + i + 1);
    Action(ZuActionType_Play, 3000 + i, 1);
    // The play stands before the nested event, so each level that is entered adds exactly one
    // play. Events 2000 to 2031 run, and event 2032 is never entered.
    Event(2000 + i, {3000 + i, 1000 + i});
  }
  pNode->m_plays.clear();
  // The lookup returns the event with a reference added, which is given back after the run.
  CZuEvent* pFirst = static_cast<CZuEvent*>(g_pIndex->GetPtrAndAddRef(CZuIndexable::Events, 2000));
  RunEvent(pFirst, pObj, 0);
  pFirst->Release();
  EXPECT_EQ(32u, pNode->m_plays.size());
}

}  // namespace

namespace {

// These tests call TransUpdateValue themselves, in place of a running transition. The last
// argument says whether the fade has reached its end, and the target says what that end means.
class PendingFades : public EventTest {};

TEST_F(PendingFades, TheContinuationsFadesReportOnTheirPendingAction) {
  Node(1);
  CZuActionPlayAndContinue* pPAC = static_cast<CZuActionPlayAndContinue*>(
      Index(CZuActionPlayAndContinue::Create(ZuActionType_PlayAndContinue, nullptr), 2, 1, 5 * 1024, false));
  Enqueue(pPAC, 7);
  CZuFunctionCritical lock;
  ZuPendingAction* p = FirstPending();
  ASSERT_NE(nullptr, p);
  // The end of a pause fade pauses it with the action's own count less one, never below 0.
  p->TransUpdateValue(TransTarget_Pause, 0.0f, true);
  ASSERT_EQ(1u, Paused());
  EXPECT_EQ(0u, p->ulPauseCount);
  pPAC->m_ulPauseCount = 2;
  // The entry is already on the paused list this time. Its count becomes 2, where a first pause
  // with an own count of 2 would give 1.
  p->TransUpdateValue(TransTarget_Pause, 0.0f, true);
  EXPECT_EQ(2u, p->ulPauseCount);
  // A resume fade's end clears the action's own count.
  pPAC->m_ulPauseCount = 4;
  // The entry itself stays on the paused list; the end of this fade clears the count kept in the
  // action and no more.
  p->TransUpdateValue(TransTarget_Resume, 1.0f, true);
  EXPECT_EQ(0u, pPAC->m_ulPauseCount);
  // Values on the way change nothing; a stop fade's end drops it (and touches nothing after).
  p->TransUpdateValue(TransTarget_Stop, 0.5f, false);
  EXPECT_EQ(1u, Paused());
  // The pending action is destroyed inside this call, so p must not be used afterwards and the
  // test looks only at the list counts.
  p->TransUpdateValue(TransTarget_Stop, 0.0f, true);
  EXPECT_EQ(0u, Paused() + Pending());
}

}  // namespace

namespace {

// Ties real transitions to pending continuations. Either side can go first: the end of a fade
// drops the entry, or the entry goes and has to take itself off the fade.
class PendingTransitions : public EventTest {
 protected:
  CZuTransition* StopFade() {
    TransitionParameters params{};
    params.eTarget = TransTarget_Stop;
    params.fStartValue = 1.0f;
    params.fTargetValue = 0.0f;
    params.lDuration = 100;
    params.eFadeCurve = ZuCurveInterpolation_Linear;
    CZuFunctionCritical lock;
    // The transition starts without a user. The test registers the pending action on it
    // afterwards, through the continuation's setters.
    return g_pTransitionManager->AddTransitionToList(params, CZuTransitionManager::TC_Fade);
  }
  ZuPendingAction* DelayedContinuation(ZuUniqueID in_id) {
    // A delay of 50 buffers is far longer than the 20 steps these tests make, so an entry that
    // disappears was dropped and did not launch.
    CZuAction* p = Index(CZuActionPlayAndContinue::Create(ZuActionType_PlayAndContinue, nullptr), in_id, 1,
                         50 * 1024, false);
    Enqueue(p, 7);
    CZuFunctionCritical lock;
    // The entry is found by its action, because enqueueing does not return the pending action.
    // Null means that it was not queued.
    for (auto it = g_pAudioMgr->PendingList().Begin(); it != g_pAudioMgr->PendingList().End(); ++it)
      if (it->item->pAction == p) return it->item;
    return nullptr;
  }
};

TEST_F(PendingTransitions, AStopFadesEndDropsItsPendingAction) {
  Node(1);
  ZuPendingAction* p = DelayedContinuation(2);
  ASSERT_NE(nullptr, p);
  CZuTransition* pFade = StopFade();
  ASSERT_NE(nullptr, pFade);
  {
    CZuFunctionCritical lock;
    ASSERT_EQ(ZU_Success, static_cast<CZuActionPlayAndContinue*>(p->pAction)->SetPlayStopTransition(pFade, p));
  }
  // The fade lasts 100 ms, which is 4800 frames at 48 kHz or just under five buffers, so 20 steps
  // leave ample room while the delay is still running.
  for (int i = 0; i < 20 && Pending(); ++i) m_engine.Step();
  EXPECT_EQ(0u, Pending());
}

TEST_F(PendingTransitions, ADroppedPendingActionLeavesItsFades) {
  Node(1);
  ZuPendingAction* p = DelayedContinuation(2);
  ASSERT_NE(nullptr, p);
  CZuTransition* pFade = StopFade();
  {
    CZuFunctionCritical lock;
    ASSERT_EQ(ZU_Success, static_cast<CZuActionPlayAndContinue*>(p->pAction)->SetPauseResumeTransition(pFade, p));
    // Destroys the pending action, so p is dead from here on. The user count is read at once,
    // under the same lock, before the transition can run on and end.
    g_pAudioMgr->ClearPendingItems(7);
    EXPECT_EQ(0u, pFade->NumUsers());
  }
  // The fade runs to its end with nobody to report to.
  m_engine.Step(20);
}

}  // namespace

namespace {

class Continuations : public EventTest {};

// Between two playlist items no voice keeps the instigator active, so the continuation does it
// from StartAsPaused on. The activity must return to 0 on each way out: played, target not found,
// or dropped before launch.
TEST_F(Continuations, TheInstigatorStaysActiveUntilTheNextItemPlaysOrTheActionGoes) {
  RecordingNode* pInstigator = Node(1);
  RecordingNode* pNext = Node(2);
  struct Case {
    const char* what;
    ZuUniqueID target;
    bool dropFirst;
    ZuUInt32 plays;
  } cases[] = {
      {"the next item plays", 2, false, 1},
      {"the next item is not loaded", 999, false, 0},
      {"the pending action is dropped", 2, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pNext->m_plays.clear();
    // Made for one use, as the containers make it: its pending action holds the only reference.
    CZuActionPlayAndContinue* pPAC = CZuActionPlayAndContinue::Create(ZuActionType_PlayAndContinue, nullptr);
    pPAC->SetElementID(FenvoObjectIDext{c.target, false});
    pPAC->SetZuProp(ZuPropID_DelayTime, (ZuInt32)(4 * 1024), (ZuInt32)0, (ZuInt32)0);
    // The instigator is the node that the sequence belongs to, not the one to be played. The
    // request must name it even though node 2 receives the play.
    pPAC->SetInstigator(pInstigator);
    pPAC->m_TransitionParameters = TransParamsBase{40, ZuCurveInterpolation_SCurve};
    pPAC->StartAsPaused();
    EXPECT_EQ(1, pInstigator->m_iActivity);
    // Hands over the test's reference as well, so the action is destroyed together with its
    // pending entry and must not be touched after this.
    EnqueueOwned(pPAC, 7);
    if (c.dropFirst) {
      CZuFunctionCritical lock;
      g_pAudioMgr->ClearPendingItems(7);
    }
    // A continuation launches one buffer early, so a delay of four buffers is due three ticks on
    // and the fourth step runs it.
    m_engine.Step(4);
    ASSERT_EQ(c.plays, pNext->m_plays.size());
    if (c.plays) {
      const RecordingNode::PlayRequest& r = pNext->m_plays[0];
      EXPECT_EQ(ZuPBIParams::ContinuousPBI, r.ePBIType);
      EXPECT_EQ(static_cast<CZuPBIAware*>(pInstigator), r.pInstigator);
      EXPECT_EQ(40, r.transParams.TransitionTime);
      EXPECT_EQ(ZuCurveInterpolation_SCurve, r.transParams.eFadeCurve);
    }
    EXPECT_EQ(0, pInstigator->m_iActivity);
  }
}

}  // namespace

namespace {

class ResetPlaylist : public EventTest {};

// Both actions succeed on any target, but only a container has playlist state to lose. Code 0x2202
// drops the states of all objects and 0x2203 just that of the action's own object; a plain node or
// a missing target leaves both states in place.
TEST_F(ResetPlaylist, OnlyAContainerForgetsItsPlaylistState) {
  CZuRanSeqCntr* pCntr = CZuRanSeqCntr::Create(ContainerMode_Random, 1);
  ASSERT_NE(nullptr, pCntr);
  ASSERT_EQ(ZU_Success, g_pIndex->SetIDToPtr(CZuIndexable::AudioNode, pCntr));
  m_kept.push_back(pCntr);
  // Gives each game object a state of its own. With one shared state the two codes could not be
  // told apart.
  pCntr->IsGlobal(false);
  ASSERT_EQ(ZU_Success, pCntr->AddPlaylistItem(2, 50000));
  ASSERT_EQ(ZU_Success, pCntr->AddPlaylistItem(3, 50000));
  Node(2);
  CZuRegisteredObj* pObj = Object(5);
  struct Case {
    ZuActionType type;
    ZuUniqueID target;
    ZuUInt32 statesLeft;  // of the object's and the one without object
  } cases[] = {
      {0x2202, 1, 0}, {0x2203, 1, 1}, {0x2202, 2, 2}, {0x2202, 999, 2},
  };
  ZuUniqueID id = 10;
  for (const Case& c : cases) {
    CZuAction* pReset = Action(c.type, ++id, c.target);
    ZuPendingAction pending(pObj);
    pending.pAction = pReset;
    CZuFunctionCritical lock;
    // These two calls create the states if an earlier case removed them, so each case starts with
    // one for the object and one without an object.
    ASSERT_NE(nullptr, pCntr->GetExistingRandomInfo(2, pObj));
    ASSERT_NE(nullptr, pCntr->GetExistingRandomInfo(2, nullptr));
    EXPECT_EQ(ZU_Success, pReset->Execute(&pending)) << std::hex << c.type << " " << c.target;
    EXPECT_EQ(c.statesLeft, pCntr->ObjectStateCount()) << std::hex << c.type << " " << c.target;
    if (c.statesLeft == 1) {
      // One state left is not enough to know: it has to be the one without an object that
      // survived.
      EXPECT_EQ(nullptr, pCntr->FindObjectState(pObj));
    }
    pending.pAction = nullptr;
  }
}

}  // namespace

namespace {

// A container whose continuous playlist goes on with a given node at a given position.
class NextItemCntr : public CZuRanSeqCntr {
 public:
  // Takes the memory from the engine's memory manager and builds the object in it with placement
  // new. Returns null if there is no memory, as no constructor has run by then.
  static NextItemCntr* Create(ZuUniqueID in_id) {
    void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(NextItemCntr));
    return p ? ::new (p) NextItemCntr(in_id) : nullptr;
  }
  // Stands in for the playlist logic, so a test decides what follows. Setting m_pNext to null
  // plays the part of an exhausted container: the result is null and the ID 0.
  CZuParameterNodeBase* GetNextToPlayContinuous(CZuRegisteredObj*, ZuUInt16& out_uPosition, ZuUniqueID& out_id,
                                                CZuContainerBaseInfo*&, ZuLoop&) override {
    out_id = m_pNext ? m_pNext->ID() : 0;
    out_uPosition = m_uPosition;
    // The caller receives a reference of its own along with the pointer.
    if (m_pNext) m_pNext->AddRef();
    return m_pNext;
  }
  // Held without a reference, so the test has to keep the node alive as long as the container can
  // be asked.
  CZuParameterNodeBase* m_pNext = nullptr;
  ZuUInt16 m_uPosition = 0;

 private:
  explicit NextItemCntr(ZuUniqueID in_id) : CZuRanSeqCntr(in_id, ContainerMode_Sequence) {}
};

class ChainSteps : public EventTest {
 protected:
  NextItemCntr* Container(ZuUniqueID in_id, CZuParameterNodeBase* in_pParent) {
    NextItemCntr* p = NextItemCntr::Create(in_id);
    EXPECT_EQ(ZU_Success, g_pIndex->SetIDToPtr(CZuIndexable::AudioNode, p));
    if (in_pParent) p->Parent(in_pParent);
    // The fixture keeps the container here, so the tests need not release it themselves.
    m_kept.push_back(p);
    return p;
  }
  // A continuation through the containers, outermost first; the action holds the only reference.
  CZuActionPlayAndContinue* Continuation(std::initializer_list<CZuRanSeqCntr*> in_steps, ZuUniqueID in_target) {
    CZuContinuationList* pList = CZuContinuationList::Create();
    for (CZuRanSeqCntr* pCntr : in_steps) pList->m_listItems.AddLast()->m_pContainer = pCntr;
    CZuActionPlayAndContinue* p = CZuActionPlayAndContinue::Create(ZuActionType_PlayAndContinue, pList);
    // The action has its own hold on the list by now, so the creator's reference is given up and
    // the list lives as long as the action.
    pList->Release();
    p->SetElementID(FenvoObjectIDext{in_target, false});
    return p;
  }
  // Entry i of the positions belongs to bit i of the mask, which marks that level as continuous:
  // {4, 7} with 0x1 has a continuous outer level and an inner one that is not.
  static PlayHistory History(std::initializer_list<ZuUInt16> in_positions, ZuUInt32 in_uContinuous) {
    PlayHistory h;
    for (ZuUInt16 u : in_positions) h.HistArray.aCntrHist[h.HistArray.uiArraySize++] = u;
    h.arrayIsContinuous = in_uContinuous;
    return h;
  }
};

// When a continuation knows the previous voice, the crossfade's length and curve replace the
// action's own fade of 40 ms with an S-curve, and the previous voice fades out over the same time.
// Without that voice, or once it is forgotten, the action's own values hold.
TEST_F(ChainSteps, ACrossfadeStopsThePreviousItemWithTheNewItemsFade) {
  RecordingNode* pNext = Node(2);
  struct Case {
    const char* what;
    bool withPrevious;
    ZuTransitionMode mode;
    bool forgotten;  // the previous item went away before the action ran
    ZuCurveInterpolation curve;
    ZuTimeMs time;
  } cases[] = {
      {"power crossfade", true, Transition_CrossFadePower, false, ZuCurveInterpolation_Sine, 300},
      {"amplitude crossfade", true, Transition_CrossFadeAmp, false, ZuCurveInterpolation_Linear, 300},
      {"no crossfade partner", false, Transition_Disabled, false, ZuCurveInterpolation_SCurve, 40},
      {"the partner went away", true, Transition_CrossFadePower, true, ZuCurveInterpolation_SCurve, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pNext->m_plays.clear();
    ZuTestSeamCalls::Reset();
    // Lives on the stack for one round of the loop, so nothing may still point to it when the
    // round ends.
    CZuContinuousPBI previous;
    previous.m_eTransitionMode = c.mode;
    CZuActionPlayAndContinue* pPAC = CZuActionPlayAndContinue::Create(ZuActionType_PlayAndContinue, nullptr);
    pPAC->SetElementID(FenvoObjectIDext{2, false});
    pPAC->SetZuProp(ZuPropID_DelayTime, (ZuInt32)(4 * 1024), (ZuInt32)0, (ZuInt32)0);
    pPAC->m_TransitionParameters = TransParamsBase{40, ZuCurveInterpolation_SCurve};
    if (c.withPrevious) {
      pPAC->SetFadeBack(&previous, 300);
      EXPECT_FALSE(pPAC->m_bNeedNotifyDelay);
    }
    EnqueueOwned(pPAC, 7);
    if (c.forgotten) {
      CZuFunctionCritical lock;
      // This is how a voice that goes away makes waiting continuations drop their pointer to it.
      // It has to happen before the launch, which would otherwise use the voice.
      g_pAudioMgr->ClearCrossFadeOccurence(&previous);
    }
    m_engine.Step(4);
    ASSERT_EQ(1u, pNext->m_plays.size());
    EXPECT_EQ(c.curve, pNext->m_plays[0].transParams.eFadeCurve);
    EXPECT_EQ(c.time, pNext->m_plays[0].transParams.TransitionTime);
    // A previous voice that was set but then forgotten must look just like one that was never set,
    // so both lead to no stop and no fade.
    const bool bStops = c.withPrevious && !c.forgotten;
    EXPECT_EQ(bStops, (bool)previous.m_bWasPreStopped);
    CZuTransition* pFade = previous.GetPlayStopTransition();
    ASSERT_EQ(bStops, pFade != nullptr);
    if (bStops) {
      // A fade-out runs the mirror of the curve: the power fade's sine falls as its reciprocal.
      EXPECT_EQ(c.curve == ZuCurveInterpolation_Sine ? ZuCurveInterpolation_SineRecip : c.curve, pFade->m_eFadeCurve);
      EXPECT_TRUE(pFade->IsFadingOut());
      // 300 ms in whole buffers of 1024 frames at 48 kHz, rounded up.
      EXPECT_EQ(15u, pFade->m_uDurationInBufferTick);
      // The test's voice goes before the fade does.
      g_pTransitionManager->RemoveTransitionUser(pFade, &previous);
    }
  }
}

// Whoever takes the path from the continuation also takes over its registration. If nobody does,
// the continuation itself must give it back, whether it ran or not; the count of removals shows
// which of the two happened.
TEST_F(ChainSteps, HistoryAndPathGoIntoTheNextItem) {
  RecordingNode* pNext = Node(2);
  RecordingNode* pOwner = Node(3);
  CZuPath* pPath = nullptr;
  {
    CZuFunctionCritical lock;
    pPath = g_pPathManager->AddPathToList();
    ASSERT_NE(nullptr, pPath);
    ASSERT_EQ(ZU_Success, g_pPathManager->AddPotentialUser(pPath));  // the test's hold keeps it alive
  }
  // An address the path manager does not know, so registering it fails. The action must then carry
  // neither a path nor a hold on the owner node.
  CZuPath* const pNotAPath = reinterpret_cast<CZuPath*>(static_cast<ZuUIntPtr>(0x5A0));
  // The 3 is the ID of the owner node created above, which the action holds as long as it carries
  // the path.
  const ZuPathInfo info{pPath, 3};
  struct Case {
    const char* what;
    bool newItemTakesPath;
    bool registerFails;
    bool dropFirst;
    ZuUInt32 removals;
  } cases[] = {
      {"the new item takes the path", true, false, false, 0},
      {"a path the new item leaves goes", false, false, false, 1},
      {"an unexecuted action lets its path go", false, false, true, 1},
      {"a path that cannot be kept is not carried", false, true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pNext->m_plays.clear();
    pNext->m_bTakePath = c.newItemTakesPath;
    const ZuPathInfo caseInfo{c.registerFails ? pNotAPath : pPath, 3};
    // Clears the log after the test's own registration and after earlier cases, so the removals
    // counted below come from this case alone.
    ZuTestSeamCalls::Reset();
    const ZuInt32 iOwnerRefs = pOwner->GetRefCount();
    CZuActionPlayAndContinue* pPAC = CZuActionPlayAndContinue::Create(ZuActionType_PlayAndContinue, nullptr);
    pPAC->SetElementID(FenvoObjectIDext{2, false});
    pPAC->SetZuProp(ZuPropID_DelayTime, (ZuInt32)(4 * 1024), (ZuInt32)0, (ZuInt32)0);
    pPAC->SetHistory(History({4, 7}, 0x1));
    {
      CZuFunctionCritical lock;
      EXPECT_EQ(c.registerFails ? ZU_Fail : ZU_Success, pPAC->SetPathInfo(&caseInfo));
    }
    // A failed registration must leave the owner's reference count as it was, or the node could
    // never be freed.
    EXPECT_EQ(c.registerFails ? iOwnerRefs : iOwnerRefs + 1, pOwner->GetRefCount()) << "the owner node is held";
    EnqueueOwned(pPAC, 7);
    if (c.dropFirst) {
      CZuFunctionCritical lock;
      g_pAudioMgr->ClearPendingItems(7);
    }
    m_engine.Step(4);
    EXPECT_EQ(c.removals, ZuTestSeamCalls::Count("CZuPathManager::RemovePotentialUser"));
    // The reference on the owner goes back in every case, even when the path itself was passed on
    // to the new item.
    EXPECT_EQ(iOwnerRefs, pOwner->GetRefCount());
    if (c.dropFirst) continue;
    // The history is handed on whether or not the path could be kept, so these checks also run for
    // the failed registration.
    ASSERT_EQ(1u, pNext->m_plays.size());
    EXPECT_EQ(c.registerFails ? nullptr : pPath, pNext->m_plays[0].pPath);
    EXPECT_EQ(2u, pNext->m_plays[0].playHistory.HistArray.uiArraySize);
    EXPECT_EQ(7u, pNext->m_plays[0].playHistory.HistArray.aCntrHist[1]);
    EXPECT_EQ(0x1u, pNext->m_plays[0].playHistory.arrayIsContinuous);
  }

  // Setting the same path again keeps it registered once.
  ZuTestSeamCalls::Reset();
  CZuActionPlayAndContinue* pPAC = CZuActionPlayAndContinue::Create(ZuActionType_PlayAndContinue, nullptr);
  {
    CZuFunctionCritical lock;
    EXPECT_EQ(ZU_Success, pPAC->SetPathInfo(&info));
    // The path is registered again before the old registration is given back. In the opposite
    // order, a path with no other holder could disappear in between.
    EXPECT_EQ(ZU_Success, pPAC->SetPathInfo(&info));
    EXPECT_EQ(pPath, pPAC->PathInfo().pPBPath);
    EXPECT_EQ(ZU_Success, pPAC->SetPathInfo(nullptr));
    EXPECT_EQ(nullptr, pPAC->PathInfo().pPBPath);
  }
  // The first two calls add once each. The second call also removes the first registration, and
  // the null removes the other, which makes two of both.
  EXPECT_EQ(2u, ZuTestSeamCalls::Count("CZuPathManager::AddPotentialUser"));
  EXPECT_EQ(2u, ZuTestSeamCalls::Count("CZuPathManager::RemovePotentialUser"));
  // The search for the second registration starts one past the first. The log then reads add, add,
  // remove, remove.
  const ZuUInt32 uAdd2 = ZuTestSeamCalls::Find("CZuPathManager::AddPotentialUser", ZuTestSeamCalls::Find("CZuPathManager::AddPotentialUser") + 1);
  EXPECT_LT(uAdd2, ZuTestSeamCalls::Find("CZuPathManager::RemovePotentialUser")) << "the new registration comes first";
  pPAC->Release();
  CZuFunctionCritical lock;
  // The item that took the path would have joined it and left; the test's item only took it.
  EXPECT_EQ(ZU_Success, g_pPathManager->RemovePathFromList(pPath));
}

// A break removes the containers that lie below the break node from the end of the chain. The next
// container outwards then chooses the new target, and the history is cut back to the level at
// which playback goes on.
TEST_F(ChainSteps, ABreakPopsContainersBelowItAndTrimsTheHistory) {
  // outer (continues with node 9 at position 5) <- inner, which lies below the break node.
  RecordingNode* pBreak = Node(50);
  RecordingNode* pNine = Node(9);
  NextItemCntr* pOuter = Container(60, nullptr);
  NextItemCntr* pInner = Container(61, pBreak);
  pOuter->m_pNext = pNine;
  pOuter->m_uPosition = 5;
  pInner->m_pNext = pNine;
  struct Case {
    const char* what;
    std::initializer_list<ZuUInt16> history;
    ZuUInt32 continuous;
    // The last entry goes first, then further ones until a continuous level ends the list, and
    // that level receives the outer position 5. With {1, 2, 3}, bit 1 leaves {1, 5}, bit 0 leaves
    // {5}, and no bit leaves nothing.
    ZuUInt32 count;  // after the break; the entry count - 1 then holds the outer position
  } cases[] = {
      {"one entry empties", {1}, 0x0, 0},
      {"back to the previous continuous level", {1, 2, 3}, 0x1, 1},
      {"the level just above is continuous", {1, 2, 3}, 0x2, 2},
      {"no continuous level", {1, 2, 3}, 0x0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CZuActionPlayAndContinue* pPAC = Continuation({pOuter, pInner}, 2);
    pPAC->SetHistory(History(c.history, c.continuous));
    {
      CZuFunctionCritical lock;
      // False means that the chain goes on. The manager keeps such an entry and drops the others,
      // as the second table shows.
      EXPECT_FALSE(pPAC->BreakToNode(pBreak, nullptr, nullptr)) << "the outer container goes on";
    }
    // The action was made for node 2. The outer container has replaced the target with its own
    // next item.
    EXPECT_EQ(9u, pPAC->ElementID());
    EXPECT_EQ(1u, pPAC->ContinuationList()->m_listItems.Length());
    // Refers into the action, so it may be read only up to the release at the end of the round.
    const ZuCntrHistArray& hist = pPAC->History().HistArray;
    ASSERT_EQ(c.count, hist.uiArraySize);
    if (c.count) {
      EXPECT_EQ(5u, hist.aCntrHist[c.count - 1]);
    }
    pPAC->Release();
  }

  // Through the audio manager: a chain that goes on stays pending; one whose containers all lie
  // below the break node, or whose outer container is exhausted, goes.
  struct Row {
    const char* what;
    std::initializer_list<CZuRanSeqCntr*> steps;
    CZuParameterNodeBase* outerNext;
    bool stays;
  } rows[] = {
      {"the chain goes on", {pOuter, pInner}, pNine, true},
      {"the outer container is exhausted", {pOuter, pInner}, nullptr, false},
      {"every container lies below", {pInner}, pNine, false},
  };
  // The pending item lies below the inner container, so the break reaches it.
  RecordingNode* pItem = Node(62);
  pItem->Parent(pInner);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // The outer container is shared by the rows, so what follows it has to be set again for each
    // one.
    pOuter->m_pNext = r.outerNext;
    CZuActionPlayAndContinue* pPAC = Continuation(r.steps, 62);
    pPAC->SetZuProp(ZuPropID_DelayTime, (ZuInt32)(8 * 1024), (ZuInt32)0, (ZuInt32)0);
    EnqueueOwned(pPAC, 7);
    CZuFunctionCritical lock;
    // The same entry stays in the list with a new target, so no second entry appears when the
    // chain goes on.
    EXPECT_EQ(ZU_Success, g_pAudioMgr->BreakPendingAction(pBreak, nullptr, 0));
    EXPECT_EQ(r.stays ? 1u : 0u, Pending());
    if (r.stays) {
      EXPECT_EQ(9u, FirstPending()->pAction->ElementID());
    }
    g_pAudioMgr->ClearPendingItems(7);
  }
  pItem->Parent(nullptr);
  pInner->Parent(nullptr);
}

class UnloadHooks : public EventTest {};

// An unload has to reach the external hook first and the renderer second. Hooks and renderer write
// to one log, so their order can be read from it, and the media hook's flag tells a drop (1) from
// a stop (0).
TEST_F(UnloadHooks, TheExternalHookComesBeforeTheVoicesAreToldEachWithItsOwnFlag) {
  static const ZuUInt8 kMedia[4] = {};
  g_pExternalUnloadBankHandlerCallback = [](CZuUsageSlot* in_pSlot) {
    ZuSeamCalls::Record("bank hook", (ZuUInt64)(ZuUIntPtr)in_pSlot);
  };
  g_pExternalUnloadMediaHandlerCallback = [](const ZuUInt8*, ZuUInt32 in_uDrop) {
    ZuSeamCalls::Record("media hook", in_uDrop);
  };
  // A made-up address that serves as a recognisable number. The hook merely records it.
  CZuUsageSlot* const pSlot = reinterpret_cast<CZuUsageSlot*>(static_cast<ZuUIntPtr>(0x7700));
  struct Case {
    const char* what;
    // One signature serves all rows; each lambda ignores the argument it has no use for.
    void (*op)(const ZuUInt8*, CZuUsageSlot*);
    const char* hook;
    ZuUInt64 hookArg;
    const char* renderer;
    ZuUInt64 rendererArg;
  } cases[] = {
      {"a bank slot", [](const ZuUInt8*, CZuUsageSlot* s) { g_pAudioMgr->StopAllUsingSlot(s); }, "bank hook",
       0x7700, "CZuURenderer::StopAllUsingThisSlot", 0x7700},
      {"media stopped", [](const ZuUInt8* m, CZuUsageSlot*) { g_pAudioMgr->StopAllUsingMedia(m); }, "media hook", 0,
       "CZuURenderer::StopAllUsingThisMedia", (ZuUInt64)(ZuUIntPtr)kMedia},
      {"media dropped", [](const ZuUInt8* m, CZuUsageSlot*) { g_pAudioMgr->DropAllUsingMedia(m); }, "media hook", 1,
       "CZuURenderer::DropAllUsingThisMedia", (ZuUInt64)(ZuUIntPtr)kMedia},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZuTestSeamCalls::Reset();
    {
      CZuFunctionCritical lock;
      c.op(kMedia, pSlot);
    }
    // Exactly two entries, so a second call of either the hook or the renderer would be noticed as
    // well.
    ASSERT_EQ(2u, ZuTestSeamCalls::Size());
    EXPECT_STREQ(c.hook, ZuTestSeamCalls::At(0).pszName);
    EXPECT_EQ(c.hookArg, ZuTestSeamCalls::At(0).uArg);
    EXPECT_STREQ(c.renderer, ZuTestSeamCalls::At(1).pszName);
    EXPECT_EQ(c.rendererArg, ZuTestSeamCalls::At(1).uArg);
  }
  // Without hooks only the voices are told.
  g_pExternalUnloadBankHandlerCallback = nullptr;
  g_pExternalUnloadMediaHandlerCallback = nullptr;
  ZuTestSeamCalls::Reset();
  {
    CZuFunctionCritical lock;
    g_pAudioMgr->StopAllUsingSlot(pSlot);
    g_pAudioMgr->DropAllUsingMedia(kMedia);
  }
  // One renderer call for each of the two operations. With the hooks still set there would be four
  // entries.
  EXPECT_EQ(2u, ZuTestSeamCalls::Size());
}

}  // namespace

namespace {

// Each list holds 32 entries without allocating; the 33rd needs memory. When it cannot be had the
// action is dropped, and its playing ID ends as if it had run.
class FullLists : public EventTest {
 protected:
  // Uses playing ID 0, so the 32 filling entries can be paused and cleared apart from the one
  // entry under test. Pausing moves them all and leaves that entry pending.
  void Fill(CZuAction* in_pAction, bool in_bPaused) {
    for (int i = 0; i < 32; ++i) Enqueue(in_pAction, 0);
    if (!in_bPaused) return;
    CZuFunctionCritical lock;
    g_pAudioMgr->PausePendingItems(0);
  }
};

// Each case brings one list to exactly 32 entries and then makes the next allocation fail. If the
// dropped action kept its count on the playing ID, the end-of-event callback would never come.
TEST_F(FullLists, AnEntryThatCannotBeHadDropsTheActionAndItsCount) {
  Node(1);
  CZuAction* pPlay = Action(ZuActionType_Play, 2, 1, 4 * 1024);
  enum Kind { Resume, Queue, Pause };
  // In this order: a list keeps an entry it once allocated, and only the last case makes one.
  struct Case {
    const char* what;
    Kind kind;
  } cases[] = {
      {"resumed onto a full pending list", Resume},
      {"queued onto a full pending list", Queue},
      {"paused onto a full paused list", Pause},
  };
  CallbackRecorder rec;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rec.Clear();
    const ZuPlayingID id = ZU::SoundEngine::NewPlayingID();
    // The registration itself holds one count on the ID, which keeps the ID alive until the test
    // gives it back, even after the action has been dropped.
    ASSERT_EQ(ZU_Success, g_pPlayingMgr->AddPlayingID(id, 5, CallbackRecorder::Callback, &rec, ZU_EndOfEvent, 10));
    if (c.kind != Queue) Enqueue(pPlay, id);
    if (c.kind == Resume) {
      // Paused while there is room; then the pending list fills up.
      CZuFunctionCritical lock;
      g_pAudioMgr->PausePendingItems(id);
    }
    Fill(pPlay, c.kind == Pause);
    const ZuUInt32 uBefore = Pending() + Paused();
    {
      CZuFunctionCritical lock;
      ZuPendingAction* p = nullptr;
      if (c.kind == Queue) {
        // Created before the failure is armed, so that the memory that cannot be had is the list
        // entry's and not the pending action's.
        p = ZuPendingAction::Create(nullptr);
        p->pAction = pPlay;
        p->UserParam.Init(ZuCustomParamType{}, id);
      }
      // Makes the next allocation fail. Nothing that may allocate should come between this and the
      // operation under test.
      ZuTest::MemHooks::FailAt(1);
      switch (c.kind) {
        case Resume: g_pAudioMgr->ResumePausedPendingItems(id); break;
        case Queue: g_pAudioMgr->EnqueueOrExecuteAction(p, 0, false); break;
        case Pause: g_pAudioMgr->PausePendingItems(id); break;
      }
      EXPECT_TRUE(ZuTest::MemHooks::FailureHappened());
      // Switched off at once, so that the callback and the checks that follow can allocate again.
      ZuTest::MemHooks::FailAt(0);
      // The registration's count goes back last.
      g_pPlayingMgr->RemoveItemActiveCount(id);
    }
    EXPECT_EQ(1u, rec.Count(ZU_EndOfEvent)) << "no count is left on the ID";
    EXPECT_FALSE(g_pPlayingMgr->IsActive(id));
    // A queued action was never part of the count taken before, so the total stays at 32. A
    // resumed or paused one was on a list and is lost, so 33 becomes 32.
    EXPECT_EQ(c.kind == Queue ? uBefore : uBefore - 1, Pending() + Paused());
    CZuFunctionCritical lock;
    // Drops the filling entries, so the next case starts with both lists empty.
    g_pAudioMgr->ClearPendingItems(0);
    EXPECT_EQ(0u, Pending() + Paused());
  }
}

}  // namespace
