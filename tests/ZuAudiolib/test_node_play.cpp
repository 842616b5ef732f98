// A node's play path: the MIDI filter and transform, the initial delay and the delayed plays it
// queues, the retry of a continuous chain, and the settings inherited down the hierarchy.
#include <math.h>

#include <functional>
#include <limits>

#include "SoundEngine/ZuAudiolib/Common/ZuPBIParams.h"
#include "SoundEngine/ZuAudiolib/Common/ZuTransitionManager.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuContinuationList.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuMidiNoteState.h"
#include "ZuEventTestFixture.h"
#include "ZuMultiPlayTestNode.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestRandom.h"
#include "support/ZuTestSeamCalls.h"

using ZuTest::RecordingNode;

namespace {

constexpr ZuPropID kTransposition = 31;
constexpr ZuPropID kVelocityOffset = 32;
constexpr ZuPropID kInitialDelay = 34;
constexpr ZuPropID kPriority = 6;
constexpr ZuPropID kDistanceOffset = 56;
constexpr ZuPropID kRootNote = 75;
constexpr ZuPropID kPlayOnNoteType = 76;
constexpr ZuPropID kKeyMin = 77;
constexpr ZuPropID kKeyMax = 78;
constexpr ZuPropID kVelocityMin = 79;
constexpr ZuPropID kVelocityMax = 80;
constexpr ZuPropID kChannelMask = 81;
// All curves made by AddCurve follow this one parameter, so a single SetGameParam call moves each
// of them. The value outlives a table case; a case with a curve therefore sets it again.
constexpr ZuRtpcID kGameParam = 900;

// The two data bytes are written through the note fields whatever the type is. A 0xB0 event made
// with 7 and 100 thus carries these as its first and second data byte.
ZuMidiEventEx Midi(ZuUInt8 in_type, ZuUInt8 in_chan, ZuUInt8 in_note, ZuUInt8 in_velocity) {
  ZuMidiEventEx e;
  e.byType = in_type;
  e.byChan = in_chan;
  e.NoteOnOff.byNote = in_note;
  e.NoteOnOff.byVelocity = in_velocity;
  return e;
}
ZuMidiEventEx NoteOn(ZuUInt8 in_note, ZuUInt8 in_velocity, ZuUInt8 in_chan = 0) {
  return Midi(ZU_MIDI_EVENT_TYPE_NOTE_ON, in_chan, in_note, in_velocity);
}

// SetZuProp is overloaded on the type of the value. SetInt and SetFloat fix that type by their
// parameter, so a literal at the call cannot pick the wrong overload.
void SetInt(CZuParameterNodeBase* in_p, ZuPropID in_id, ZuInt32 in_v) { in_p->SetZuProp(in_id, in_v, 0, 0); }
void SetFloat(CZuParameterNodeBase* in_p, ZuPropID in_id, ZuReal32 in_v) { in_p->SetZuProp(in_id, in_v, 0.f, 0.f); }

// A curve on the property, driven by the game parameter: the line through (-100, -in_fAt100) and
// (100, in_fAt100), or flat at in_fAt100 with in_bFlat.
void AddCurve(CZuParameterNodeBase* in_p, ZuUInt32 in_prop, ZuReal32 in_fAt100, ZuUInt32 in_curveID = 1,
              bool in_bFlat = false) {
  // Value initialisation zeroes the fields not set below. The accumulation is additive, so several
  // curves on one property sum up; a test that wants two gives them different curve IDs.
  ZuRtpcCurveParams params{};
  params.rtpcType = ZuGameSyncType_GameParameter;
  params.rtpcAccum = ZuRtpcAccum_Additive;
  params.scaling = ZuCurveScaling_None;
  params.rtpcID = kGameParam;
  params.paramID = in_prop;
  params.curveID = in_curveID;
  params.numPoints = 2;
  // On the sloped line the result is parameter * in_fAt100 / 100: with in_fAt100 = 10, a parameter
  // of 25 gives 2.5. The flat form gives in_fAt100 for any parameter between the points, which
  // lets a test use values too large to scale.
  const ZuRTPCGraphPoint points[2] = {{-100.f, in_bFlat ? in_fAt100 : -in_fAt100, ZuCurveInterpolation_Linear},
                                      {100.f, in_fAt100, ZuCurveInterpolation_Linear}};
  ASSERT_EQ(ZU_Success, in_p->AddRtpcCurve(params, points));
}
// The empty key makes this the general value, used wherever no value is stored under a more
// specific key. A failed ASSERT returns from this helper only.
void SetGameParam(ZuReal32 in_fValue) {
  ASSERT_EQ(ZU_Success, g_pGameSyncMgr->SetGameSyncValue(ZuGameSyncID{kGameParam, ZuGameSyncType_GameParameter},
                                                         ZuRTPCKey{}, in_fValue, nullptr, ZuValueMeaning_Independent,
                                                         false));
}

// Gives the tests one way to send a request through a node's play and to look at what it queued.
// RecordingNode keeps the requests that get through to its own play in m_plays, so an empty list
// means the request was rejected or is still waiting.
class NodePlay : public EventTest {
 protected:
  // The node's play of a request made by in_fill, as the audio thread runs it.
  ZURESULT Play(RecordingNode* in_pNode, const std::function<void(ZuPBIParams&)>& in_fill,
                bool* out_pCheckParent = nullptr) {
    // Taken before the parameters are built, so they are also destroyed under the lock, as locals
    // go in reverse order.
    CZuFunctionCritical lock;
    ZuPBIParams params;
    // Defaults come before in_fill, which may replace them; a test that needs another instigator
    // does so. The 77 is the playing ID that the delayed play is later checked for.
    params.pInstigator = in_pNode;
    params.userParams.Init(ZuCustomParamType{}, 77);
    in_fill(params);
    const ZURESULT eResult = in_pNode->Play(params);
    // Play takes the parameters by reference and may clear the flag, so it has to be read back
    // here, before they go out of scope.
    if (out_pCheckParent) *out_pCheckParent = params.bMidiCheckParent;
    return eResult;
  }
  // A sequence ID other than 0 stands for a sample-accurate container: the delay is then added to
  // the frame offset and the node plays at once. With 0 the delay queues a pending play.
  ZURESULT PlayDelayed(RecordingNode* in_pNode, ZuUInt32 in_uOffset = 0, ZuUniqueID in_seq = 0) {
    return Play(in_pNode, [&](ZuPBIParams& p) {
      p.uFrameOffset = in_uOffset;
      p.sequenceID = in_seq;
    });
  }
  // The action type is checked before the cast, so any other kind of first action gives null like
  // an empty queue. No reference is taken: the pointer is good only while the action is queued.
  static CZuActionPlayAndContinue* FirstPendingPlay() {
    ZuPendingAction* p = FirstPending();
    if (!p || p->pAction->ActionType() != ZuActionType_PlayAndContinue) return nullptr;
    return static_cast<CZuActionPlayAndContinue*>(p->pAction);
  }
  // Steps until the node has played or in_uMax buffers went by.
  void StepUntilPlayed(RecordingNode* in_pNode, ZuUInt32 in_uMax = 100) {
    // Running out of steps is not reported here, so callers check m_plays themselves. At 1024
    // samples and 48 kHz, 100 buffers are about 2.1 seconds, well over the half second that the
    // tests wait for.
    for (ZuUInt32 i = 0; i < in_uMax && in_pNode->m_plays.empty(); ++i) m_engine.Step();
  }
};

// ---- MIDI

TEST_F(NodePlay, MidiFilterAndTransform) {
  // Each case gets a fresh child and parent. The expected note and velocity are read for
  // successful cases only and are left at 0 for rejected ones.
  struct Case {
    const char* what;
    std::function<void(RecordingNode* child, RecordingNode* parent)> setup;
    ZuMidiEventEx event;
    bool bCheckParent;
    ZURESULT expected;
    ZuUInt8 note;  // as played
    ZuUInt8 velocity;
  };
  // The channel mask has one bit per channel. 0xFFDF is sixteen set bits less bit 5 (0x20), so
  // channel 5 is refused and channel 4 passes. INT32_MIN has bit 31 alone and lets channel 31
  // through. Channels 32 and 255 have no bit in a 32-bit mask and must be refused even when it is
  // -1, instead of wrapping round to a lower bit.
  const Case cases[] = {
      {"a plain note-on plays unchanged", [](RecordingNode*, RecordingNode*) {}, NoteOn(60, 100), false, ZU_Success,
       60, 100},
      {"a note-on of velocity 0 is a note-off: no filter",
       [](RecordingNode* c, RecordingNode*) { SetInt(c, kChannelMask, 0); }, NoteOn(60, 0), false, ZU_Success, 60, 0},
      {"a note-off is not filtered", [](RecordingNode* c, RecordingNode*) { SetInt(c, kChannelMask, 0); },
       Midi(ZU_MIDI_EVENT_TYPE_NOTE_OFF, 3, 60, 10), false, ZU_Success, 60, 10},
      {"channel 5 out of mask 0xFFDF", [](RecordingNode* c, RecordingNode*) { SetInt(c, kChannelMask, 0xFFDF); },
       NoteOn(60, 100, 5), false, ZU_RejectedByFilter, 0, 0},
      {"channel 4 in mask 0xFFDF", [](RecordingNode* c, RecordingNode*) { SetInt(c, kChannelMask, 0xFFDF); },
       NoteOn(60, 100, 4), false, ZU_Success, 60, 100},
      {"channel 31 has the top bit", [](RecordingNode* c, RecordingNode*) { SetInt(c, kChannelMask, INT32_MIN); },
       NoteOn(60, 100, 31), false, ZU_Success, 60, 100},
      {"channel 32 with every bit set", [](RecordingNode* c, RecordingNode*) { SetInt(c, kChannelMask, -1); },
       NoteOn(60, 100, 32), false, ZU_RejectedByFilter, 0, 0},
      {"channel 0xFF with every bit set", [](RecordingNode* c, RecordingNode*) { SetInt(c, kChannelMask, -1); },
       NoteOn(60, 100, 0xFF), false, ZU_RejectedByFilter, 0, 0},
      {"+13 on note 120 gives 127", [](RecordingNode* c, RecordingNode*) { SetInt(c, kTransposition, 13); },
       NoteOn(120, 100), false, ZU_Success, 127, 100},
      {"127 above a key range up to 126",
       [](RecordingNode* c, RecordingNode*) {
         // 120 + 13 = 133 is first clamped to 127, and it is this result that the range tests: 127
         // > 126 rejects, although the incoming 120 would pass.
         SetInt(c, kTransposition, 13);
         SetInt(c, kKeyMax, 126);
       },
       NoteOn(120, 100), false, ZU_RejectedByFilter, 0, 0},
      {"-200 on note 60 gives 0", [](RecordingNode* c, RecordingNode*) { SetInt(c, kTransposition, -200); },
       NoteOn(60, 100), false, ZU_Success, 0, 100},
      {"0 below a key range from 1",
       [](RecordingNode* c, RecordingNode*) {
         // 60 - 200 = -140 is clamped to 0, which lies below the lower end of 1. Again the
         // transposed note is tested, not the incoming 60.
         SetInt(c, kTransposition, -200);
         SetInt(c, kKeyMin, 1);
       },
       NoteOn(60, 100), false, ZU_RejectedByFilter, 0, 0},
      {"a transposition beyond the s32 range clamps",
       [](RecordingNode* c, RecordingNode*) { SetInt(c, kTransposition, INT32_MAX); }, NoteOn(120, 100), false,
       ZU_Success, 127, 100},
      {"velocity offset -127 on 100 gives 1", [](RecordingNode* c, RecordingNode*) { SetInt(c, kVelocityOffset, -127); },
       NoteOn(60, 100), false, ZU_Success, 60, 1},
      {"velocity 1 below a range from 2",
       [](RecordingNode* c, RecordingNode*) {
         // 100 - 127 = -27 is raised to 1, not 0, because a note-on of velocity 0 would count as a
         // note-off. The range then starts at 2 and refuses it.
         SetInt(c, kVelocityOffset, -127);
         SetInt(c, kVelocityMin, 2);
       },
       NoteOn(60, 100), false, ZU_RejectedByFilter, 0, 0},
      {"velocity at most 127", [](RecordingNode* c, RecordingNode*) { SetInt(c, kVelocityOffset, 50); },
       NoteOn(60, 100), false, ZU_Success, 60, 127},
      {"velocity above a range up to 90", [](RecordingNode* c, RecordingNode*) { SetInt(c, kVelocityMax, 90); },
       NoteOn(60, 100), false, ZU_RejectedByFilter, 0, 0},
      {"a curve sum of 2.5 transposes by 3",
       [](RecordingNode* c, RecordingNode*) {
         // The curve gives 25 * 10 / 100 = 2.5. Halves round away from zero, so the note goes up
         // by 3, from 60 to 63.
         AddCurve(c, kTransposition, 10.f);
         SetGameParam(25.f);
       },
       NoteOn(60, 100), false, ZU_Success, 63, 100},
      {"a curve sum of -2.5 transposes by -3",
       [](RecordingNode* c, RecordingNode*) {
         // The mirror case: -2.5 becomes -3, giving 57. Adding a half and rounding down would give
         // -2 and 58.
         AddCurve(c, kTransposition, 10.f);
         SetGameParam(-25.f);
       },
       NoteOn(60, 100), false, ZU_Success, 57, 100},
      {"a curve sum of 2.49 rounds to 2",
       [](RecordingNode* c, RecordingNode*) {
         // 24.9 * 10 / 100 = 2.49 is under the half and rounds to 2, so velocity 100 becomes 102.
         AddCurve(c, kVelocityOffset, 10.f);
         SetGameParam(24.9f);
       },
       NoteOn(60, 100), false, ZU_Success, 60, 102},
      {"a huge curve sum clamps",
       [](RecordingNode* c, RecordingNode*) {
         // The sum is far outside the integer range, so it has to be limited before it is
         // converted. The velocity then ends at its floor of 1.
         AddCurve(c, kVelocityOffset, -1e30f, 1, true);
         SetGameParam(0.f);
       },
       NoteOn(60, 100), false, ZU_Success, 60, 1},
      {"an infinite curve sum counts as 0",
       [](RecordingNode* c, RecordingNode*) {
         // Each curve gives a finite value, but the largest 32-bit float is about 3.4e38, so their
         // sum overflows to infinity. It must not be clamped to the top like a huge finite sum: it
         // counts as 0 and the note stays 60.
         AddCurve(c, kTransposition, 3e38f, 1, true);
         AddCurve(c, kTransposition, 3e38f, 2, true);
         SetGameParam(0.f);
       },
       NoteOn(60, 100), false, ZU_Success, 60, 100},
      {"the parent transforms first and the child filters what it made",
       [](RecordingNode* c, RecordingNode* p) {
         // The parent makes 72 out of 60, and the child accepts up to 71. Filtering the incoming
         // note in the child first would have let 60 pass, so the rejection proves the order.
         SetInt(p, kTransposition, 12);
         SetInt(c, kKeyMax, 71);
       },
       NoteOn(60, 100), true, ZU_RejectedByFilter, 0, 0},
      {"both levels transpose", [](RecordingNode* c, RecordingNode* p) {
         // 60 + 12 - 2 = 70: the child's transposition is applied on top of the parent's.
         SetInt(p, kTransposition, 12);
         SetInt(c, kTransposition, -2);
       },
       NoteOn(60, 100), true, ZU_Success, 70, 100},
      {"without the check-parent flag the parent is not asked",
       [](RecordingNode*, RecordingNode* p) { SetInt(p, kChannelMask, 0); }, NoteOn(60, 100), false, ZU_Success, 60,
       100},
      {"a parent's rejection", [](RecordingNode*, RecordingNode* p) { SetInt(p, kChannelMask, 0); }, NoteOn(60, 100),
       true, ZU_RejectedByFilter, 0, 0},
  };
  // The number runs on through the loop, two per case, so no case meets the properties or curves
  // of an earlier one.
  ZuUniqueID id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingNode* pParent = Node(++id);
    RecordingNode* pChild = Node(++id);
    pChild->Parent(pParent);
    c.setup(pChild, pParent);
    bool bCheckParent = true;
    const ZURESULT eResult = Play(
        pChild,
        [&](ZuPBIParams& p) {
          p.midiEvent = c.event;
          p.bMidiCheckParent = c.bCheckParent;
        },
        &bCheckParent);
    EXPECT_EQ(c.expected, eResult);
    // Done before the early continue and before the ASSERT below, so the link is cut on each of
    // these ways out.
    pChild->Parent(nullptr);
    if (c.expected != ZU_Success) {
      EXPECT_TRUE(pChild->m_plays.empty());
      continue;
    }
    ASSERT_EQ(1u, pChild->m_plays.size());
    EXPECT_EQ(c.note, pChild->m_plays[0].midiEvent.NoteOnOff.byNote);
    EXPECT_EQ(c.velocity, pChild->m_plays[0].midiEvent.NoteOnOff.byVelocity);
    // A filtered note-on has asked its ancestors once: the flag goes down with the play.
    const bool bFiltered = c.event.IsNoteOn();
    // Other events keep the flag they came with, since no ancestor has been asked for them.
    EXPECT_EQ(bFiltered ? false : c.bCheckParent, bCheckParent);
    EXPECT_EQ(bCheckParent, pChild->m_plays[0].bMidiCheckParent);
  }
}

TEST_F(NodePlay, MidiFilterKeysCurvesByTargetChannelAndNote) {
  RecordingNode* pTarget = Node(1);
  RecordingNode* pNode = Node(2);
  // The curve gives a tenth of the parameter, so the general value 0 leaves notes alone and the
  // keyed value 50 transposes by 5.
  AddCurve(pNode, kTransposition, 10.f);
  SetGameParam(0.f);
  // A value for this target, channel 3 and note 64 only.
  ZuRTPCKey key;
  // The key's target ID is that of pTarget, which each request below names as its instigator. The
  // playing node itself has ID 2 and would not match.
  key.midiTargetID = 1;
  key.midiChannel = 3;
  key.midiNote = 64;
  ASSERT_EQ(ZU_Success, g_pGameSyncMgr->SetGameSyncValue(ZuGameSyncID{kGameParam, ZuGameSyncType_GameParameter}, key,
                                                         50.f, nullptr, ZuValueMeaning_Independent, false));
  // The first row matches the whole key: 64 + 5 = 69. The other two change the channel or the note
  // alone, fall back to the general value 0 and play untransposed, so one matching part is not
  // enough.
  const struct {
    ZuUInt8 chan;
    ZuUInt8 note;
    ZuUInt8 played;
  } cases[] = {{3, 64, 69}, {4, 64, 64}, {3, 65, 65}};
  for (const auto& c : cases) {
    pNode->m_plays.clear();
    ASSERT_EQ(ZU_Success, Play(pNode, [&](ZuPBIParams& p) {
                p.pInstigator = pTarget;
                p.midiEvent = NoteOn(c.note, 100, c.chan);
              }));
    ASSERT_EQ(1u, pNode->m_plays.size());
    EXPECT_EQ(c.played, pNode->m_plays[0].midiEvent.NoteOnOff.byNote) << (int)c.chan << " " << (int)c.note;
  }
}

TEST_F(NodePlay, MidiEventActionsComeFromTheOverridingNode) {
  RecordingNode* pTop = Node(1);
  RecordingNode* pMid = Node(2);
  RecordingNode* pLeaf = Node(3);
  pMid->Parent(pTop);
  pLeaf->Parent(pMid);
  // The top node both plays on note-off and breaks loops on note-off. The first case expects Play,
  // so playing wins when a note-off could do either.
  SetInt(pTop, kPlayOnNoteType, MidiPlayOnNoteType_NoteOff);
  pTop->m_bMidiBreakLoopOnNoteOff = true;
  SetInt(pLeaf, kPlayOnNoteType, MidiPlayOnNoteType_NoteOff);  // not used: the leaf does not override
  SetInt(pMid, kPlayOnNoteType, MidiPlayOnNoteType_NoteOn);
  struct Case {
    const char* what;
    bool bMidOverrides;
    bool bMidBreaks;
    ZuMidiEventEx event;
    MidiEventActionType expected;
    bool bNoteOn;
  };
  const Case cases[] = {
      {"the top plays on note-off", false, false, Midi(ZU_MIDI_EVENT_TYPE_NOTE_OFF, 0, 60, 0),
       MidiEventActionType_Play, false},
      {"a note-on of velocity 0 is a note-off", false, false, NoteOn(60, 0), MidiEventActionType_Play, false},
      {"a note-on on a note-off node does nothing", false, false, NoteOn(60, 1), MidiEventActionType_NoAction, false},
      {"the middle plays on note-on and breaks loops on note-off", true, true,
       Midi(ZU_MIDI_EVENT_TYPE_NOTE_OFF, 0, 60, 0), MidiEventActionType_Break, true},
      {"neither play nor break on note-off", true, false, Midi(ZU_MIDI_EVENT_TYPE_NOTE_OFF, 0, 60, 0),
       MidiEventActionType_NoAction, true},
      {"any other event plays on a note-on node", true, false, Midi(0xB0, 0, 7, 100), MidiEventActionType_Play,
       true},
  };
  // The middle node is changed for each case. While it does not override, the search passes it and
  // ends at the top node, whose note-off settings apply; once it overrides, its own note-on
  // setting is used and the top's break flag no longer counts.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pMid->m_bOverrideMidiEventsBehavior = c.bMidOverrides;
    pMid->m_bMidiBreakLoopOnNoteOff = c.bMidBreaks;
    EXPECT_EQ(c.expected, pLeaf->GetMidiEventAction(c.event));
    EXPECT_EQ(c.bNoteOn, pLeaf->GetMidiNoteOnAction());
  }
  // Parent links are taken away before the fixture releases the nodes.
  pLeaf->Parent(nullptr);
  pMid->Parent(nullptr);
}

// ---- inherited settings

TEST_F(NodePlay, InheritedSettingsComeFromTheNearestOverridingNodeOrTheTop) {
  RecordingNode* pTop = Node(1);
  RecordingNode* pMid = Node(2);
  RecordingNode* pLeaf = Node(3);
  pMid->Parent(pTop);
  pLeaf->Parent(pMid);
  RecordingNode* nodes[] = {pTop, pMid, pLeaf};
  // Each value is derived from the node's index, so a result tells which node it came from. The
  // middle node, index 1, has behavior 1, queue behavior 1, priority 20, distance offset -2, root
  // note 41 and no note tracking.
  for (int i = 0; i < 3; ++i) {
    RecordingNode* p = nodes[i];
    p->SetBelowThresholdBehavior((ZuBelowThresholdBehavior)i);
    p->m_eVirtualQueueBehavior = (ZuUInt8)(2 - i);
    SetFloat(p, kPriority, 10.f * (ZuReal32)(i + 1));
    SetFloat(p, kDistanceOffset, -1.f - (ZuReal32)i);
    // Switched on for all three nodes, because without the factor the offset would be 0 whichever
    // node it came from.
    p->m_bPriorityApplyDistFactor = true;
    SetInt(p, kRootNote, 40 + i);
    p->m_bEnableMidiNoteTracking = (i % 2) == 0;
  }
  struct Case {
    const char* what;
    RecordingNode* pOverrides;  // null: none does
    int expected;               // index of the node whose values come
  };
  const Case cases[] = {{"none overrides: the top", nullptr, 0},
                        {"the middle overrides", pMid, 1},
                        {"the leaf overrides", pLeaf, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The three groups of settings have an override flag each. All three move together, and the
    // flags of the other nodes are cleared, so nothing remains from the case before.
    for (RecordingNode* p : nodes) {
      p->m_bIsVVoicesOptOverrideParent = p == c.pOverrides;
      p->SetPriorityOverrideParent(p == c.pOverrides);
      p->m_bOverrideMidiNoteTracking = p == c.pOverrides;
    }
    ZuVirtualQueueBehavior eQueue = ZuVirtualQueueBehavior_Resume;
    EXPECT_EQ((ZuBelowThresholdBehavior)c.expected, pLeaf->GetVirtualBehavior(eQueue));
    EXPECT_EQ((ZuVirtualQueueBehavior)(2 - c.expected), eQueue);
    const PriorityInfo info = pLeaf->GetPriority(nullptr);
    EXPECT_EQ(10.f * (ZuReal32)(c.expected + 1), info.priority);
    EXPECT_EQ(-1.f - (ZuReal32)c.expected, info.distanceOffset);
    ZuInt32 iRoot = 0;
    // The root note is written even when tracking is off: with the middle node the call returns
    // false and still delivers 41.
    EXPECT_EQ(c.expected % 2 == 0, pLeaf->IsMidiNoteTracking(iRoot));
    EXPECT_EQ(40 + c.expected, iRoot);
  }
  pLeaf->Parent(nullptr);
  pMid->Parent(nullptr);
}

TEST_F(NodePlay, PriorityDefaultsAndValuesThatAreNotFinite) {
  const ZuReal32 fNaN = std::numeric_limits<ZuReal32>::quiet_NaN();
  struct Case {
    const char* what;
    std::function<void(RecordingNode*)> setup;
    ZuReal32 priority;
    ZuReal32 offset;
  };
  const Case cases[] = {
      {"defaults: 50, and no distance offset without the factor", [](RecordingNode*) {}, 50.f, 0.f},
      {"the factor gives the default offset -10", [](RecordingNode* n) { n->m_bPriorityApplyDistFactor = true; },
       50.f, -10.f},
      {"a curve adds to the priority",
       [](RecordingNode* n) {
         // 50 * 10 / 100 = 5 is added to the default of 50.
         AddCurve(n, kPriority, 10.f);
         SetGameParam(50.f);
       },
       55.f, 0.f},
      {"an infinite sum gives 50",
       [](RecordingNode* n) {
         // Property and curve are finite by themselves, and their sum overflows to infinity. The
         // result is the default priority, not the highest one.
         SetFloat(n, kPriority, 3e38f);
         AddCurve(n, kPriority, 3e38f, 1, true);
         SetGameParam(0.f);
       },
       50.f, 0.f},
      {"a NaN offset gives 0",
       [fNaN](RecordingNode* n) {
         // Without the factor the offset would be 0 anyway, and the case would pass without the
         // NaN ever being looked at.
         n->m_bPriorityApplyDistFactor = true;
         SetFloat(n, kDistanceOffset, fNaN);
       },
       50.f, 0.f},
  };
  ZuUniqueID id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingNode* p = Node(++id);
    c.setup(p);
    const PriorityInfo info = p->GetPriority(nullptr);
    EXPECT_EQ(c.priority, info.priority);
    EXPECT_EQ(c.offset, info.distanceOffset);
  }
}

// ---- initial delay

TEST_F(NodePlay, InitialDelayInASampleAccurateContainerMovesTheFrameOffset) {
  // The sample counts below depend on this rate: half a second is 24000 samples.
  ASSERT_EQ(48000u, ZuAudioLibSettings::g_pipelineCoreFrequency);
  RecordingNode* pNode = Node(1);
  SetFloat(pNode, kInitialDelay, 0.5f);
  // The sequence ID 42 selects the path without a queue: 100 + 24000 = 24100 becomes the new frame
  // offset.
  ASSERT_EQ(ZU_Success, PlayDelayed(pNode, 100, 42));
  ASSERT_EQ(1u, pNode->m_plays.size());
  EXPECT_EQ(24100u, pNode->m_plays[0].uFrameOffset);
  EXPECT_EQ(0u, Pending());
}

TEST_F(NodePlay, InitialDelayQueuesOnePlayThatPlaysOnceWithoutDelayingAgain) {
  RecordingNode* pNode = Node(1);
  SetFloat(pNode, kInitialDelay, 0.5f);
  // Read before the play, as the expected launch tick is counted from here.
  const ZuUInt32 uStart = Tick();
  ASSERT_EQ(ZU_Success, PlayDelayed(pNode, 100));
  EXPECT_TRUE(pNode->m_plays.empty());
  ASSERT_EQ(1u, Pending());
  CZuActionPlayAndContinue* pAction = FirstPendingPlay();
  ASSERT_NE(nullptr, pAction);
  // The request's frame offset is folded into the delay: 24000 + 100.
  EXPECT_EQ(24100, pAction->GetDelayTime());
  EXPECT_EQ(pNode->ID(), pAction->ElementID());
  // Set on the queued action so that the node, when it is played again from the queue, does not
  // find its delay once more and wait forever.
  EXPECT_TRUE(pAction->m_delayParams.bSkipDelay);
  EXPECT_EQ(ZuPBIParams::PBI, pAction->m_ePBIType);
  EXPECT_EQ(1, pNode->m_iActivity) << "the waiting play keeps its instigator active";
  // 24100 samples are 23 buffers and a rest; the look-ahead of one buffer comes off.
  EXPECT_EQ(uStart + 22, FirstPending()->LaunchTick);

  StepUntilPlayed(pNode);
  ASSERT_EQ(1u, pNode->m_plays.size());
  const RecordingNode::PlayRequest& r = pNode->m_plays[0];
  EXPECT_EQ(uStart + 22, r.uBufferTick);
  // 24100 - 22528 = 1572, more than one buffer of 1024: the launch comes a buffer early, so the
  // remainder of 548 is increased by that buffer.
  EXPECT_EQ(24100u - 22u * 1024u, r.uFrameOffset);
  EXPECT_EQ(77u, r.playingID);
  EXPECT_EQ(ZuPBIParams::PBI, r.ePBIType);
  EXPECT_FALSE(r.bSkipDelay) << "the flag is used up by the delayed play";
  // The first request had no continuation parameters; the queued action supplies them when it
  // plays.
  EXPECT_NE(nullptr, r.pContinuousParams);
  EXPECT_EQ(0u, Pending());
  EXPECT_EQ(0, pNode->m_iActivity);
}

TEST_F(NodePlay, RequestsThatPlayNowWhateverTheDelay) {
  const ZuReal32 fNaN = std::numeric_limits<ZuReal32>::quiet_NaN();
  struct Case {
    const char* what;
    ZuReal32 delay;
    bool bPlayDirectly;
    bool bSkipDelay;
  };
  // Two flags and three values lead to an immediate play. A NaN or negative time is treated as no
  // delay at all and must not reach the conversion to samples.
  const Case cases[] = {
      {"a voice that plays directly", 0.5f, true, false}, {"a play delayed already", 0.5f, false, true},
      {"no delay", 0.f, false, false},                     {"a negative delay", -1.f, false, false},
      {"a NaN delay", fNaN, false, false},
  };
  ZuUniqueID id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingNode* pNode = Node(++id);
    SetFloat(pNode, kInitialDelay, c.delay);
    ASSERT_EQ(ZU_Success, Play(pNode, [&](ZuPBIParams& p) {
                p.bPlayDirectly = c.bPlayDirectly;
                p.delayParams.bSkipDelay = c.bSkipDelay;
                // An offset other than 0 shows that the delay was neither queued nor added to the
                // offset: it arrives as 5.
                p.uFrameOffset = 5;
              }));
    ASSERT_EQ(1u, pNode->m_plays.size());
    EXPECT_EQ(5u, pNode->m_plays[0].uFrameOffset);
    // This also holds for the case that passes the flag as true: it is cleared before the node's
    // own play sees the request.
    EXPECT_FALSE(pNode->m_plays[0].bSkipDelay);
    EXPECT_EQ(0u, Pending());
  }
}

TEST_F(NodePlay, APlayThatWaitsReportsSuccessAndOneThatDoesNotReportsTheNodes) {
  RecordingNode* pNode = Node(1);
  CZuRegisteredObj* pObj = Object(50);
  // Stays in force for the whole test. Without a delay the failure reaches the caller; with one
  // the node has not played yet, so the caller learns only that the play was queued.
  pNode->m_playResult = ZU_Fail;
  EXPECT_EQ(ZU_Fail, PlayDelayed(pNode));
  SetFloat(pNode, kInitialDelay, 0.1f);
  EXPECT_EQ(ZU_Success, PlayDelayed(pNode));
  EXPECT_EQ(1u, pNode->m_plays.size());
  EXPECT_EQ(1u, Pending());
  // A play action of an event goes the same way.
  Action(ZuActionType_Play, 2, 1);
  RunEvent(Event(3, {2}), pObj, 9);
  EXPECT_EQ(1u, pNode->m_plays.size());
  EXPECT_EQ(2u, Pending());
  // 0.1 seconds are 4800 samples, a little under five buffers, so ten steps are enough for both
  // waiting plays.
  for (int i = 0; i < 10 && Pending(); ++i) m_engine.Step();
  // The immediate play, the delayed one and the event's. The failing result of the second does not
  // keep the third from running, and the third carries the playing ID 9 given to the event.
  ASSERT_EQ(3u, pNode->m_plays.size());
  EXPECT_EQ(9u, pNode->m_plays[2].playingID);
}

TEST_F(NodePlay, InitialDelayAddsCurvesAndRangesAndSaturates) {
  struct Case {
    const char* what;
    std::function<void(RecordingNode*)> setup;
    ZuInt32 delayTime;    // of the pending play, from frame offset 1000
    ZuUInt32 seqOffset;   // the frame offset in a sample-accurate container, from 1000
  };
  const Case cases[] = {
      {"a curve adds seconds",
       [](RecordingNode* n) {
         // 0.25 seconds of the node's own and 25 * 1 / 100 = 0.25 from the curve make 0.5, which
         // is 24000 samples.
         SetFloat(n, kInitialDelay, 0.25f);
         AddCurve(n, kInitialDelay, 1.f);
         SetGameParam(25.f);
       },
       24000 + 1000, 24000 + 1000},
      {"a range of one value adds it",
       [](RecordingNode* n) {
         // The property itself is not set, so the delay is 0 plus the range's value. Both ends are
         // equal, which leaves nothing to draw.
         RANGED_MODIFIERS<ZuPropValue>* r = n->m_ranges.AddZuProp(kInitialDelay);
         r->m_min.fValue = 0.5f;
         r->m_max.fValue = 0.5f;
       },
       24000 + 1000, 24000 + 1000},
      {"a delay beyond the s32 range saturates", [](RecordingNode* n) { SetFloat(n, kInitialDelay, 1e30f); },
       INT32_MAX, (ZuUInt32)INT32_MAX},
      {"an infinite delay saturates", [](RecordingNode* n) { SetFloat(n, kInitialDelay, INFINITY); }, INT32_MAX,
       (ZuUInt32)INT32_MAX},
  };
  ZuUniqueID id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingNode* pNode = Node(++id);
    c.setup(pNode);
    // The generator starts from a known state, so an unchanged state afterwards proves that no
    // random number was used.
    ZuTest::ScopedRandomState state(12345);
    ASSERT_EQ(ZU_Success, PlayDelayed(pNode, 1000));
    EXPECT_EQ(12345u, ZuTest::GetRandomState()) << "no draw without a span";
    ASSERT_NE(nullptr, FirstPendingPlay());
    // The offset of 1000 is added after the conversion to samples, so the sum has to saturate too:
    // INT32_MAX + 1000 must stay INT32_MAX and not turn negative.
    EXPECT_EQ(c.delayTime, FirstPendingPlay()->GetDelayTime());
    {
      // The waiting play is taken out so that the next request is the only one to reach the node.
      // The block ends the lock before PlayDelayed takes it itself.
      CZuFunctionCritical lock;
      g_pAudioMgr->StopPendingAction(pNode, nullptr, 0);
    }
    // The same delay again with a sequence ID, so the queue and the frame offset are checked
    // against the same limits.
    ASSERT_EQ(ZU_Success, PlayDelayed(pNode, 1000, 9));
    ASSERT_EQ(1u, pNode->m_plays.size());
    EXPECT_EQ(c.seqOffset, pNode->m_plays[0].uFrameOffset);
  }
}

TEST_F(NodePlay, InitialDelayRangeDrawsOnceBetweenItsEnds) {
  RecordingNode* pNode = Node(1);
  RANGED_MODIFIERS<ZuPropValue>* r = pNode->m_ranges.AddZuProp(kInitialDelay);
  r->m_min.fValue = 0.25f;
  r->m_max.fValue = 0.75f;
  ZuTest::ScopedRandomState state(987654321);
  // A copy of the seed that ExpectedDraw advances by one draw. Comparing it with the generator's
  // state after the play shows that exactly one number was taken, neither none nor two.
  ZuUInt64 uExpectedState = 987654321;
  // The draw is scaled by the largest 31-bit number to run from 0 to 1, ends included. The span of
  // 0.5 and the minimum of 0.25 then give 0.25 to 0.75 seconds, or 12000 to 36000 samples.
  const ZuReal64 x = (ZuReal64)ZuTest::ExpectedDraw(uExpectedState) / 2147483647.0;
  // The product is computed in double and narrowed before the minimum is added in float. The test
  // compares exact sample counts, so another order could be off by one.
  const ZuReal32 fDelay = (ZuReal32)(0.5 * x) + 0.25f;
  ASSERT_EQ(ZU_Success, PlayDelayed(pNode));
  EXPECT_EQ(uExpectedState, ZuTest::GetRandomState());
  ASSERT_NE(nullptr, FirstPendingPlay());
  EXPECT_EQ((ZuInt32)round((ZuReal64)fDelay * 48000.0), FirstPendingPlay()->GetDelayTime());
}

TEST_F(NodePlay, ADelayedNoteIsListedOnItsNoteStateUntilItPlays) {
  RecordingNode* pNode = Node(1);
  SetFloat(pNode, kInitialDelay, 0.1f);
  SetInt(pNode, kPlayOnNoteType, MidiPlayOnNoteType_NoteOff);
  SetInt(pNode, kTransposition, 12);
  // The test holds the reference from creation and releases it at the end.
  CZuMidiNoteState* pNote = CZuMidiNoteState::Create(NoteOn(60, 100), nullptr);
  ASSERT_NE(nullptr, pNote);
  // A note-off sound: a note-on arrives through the filter's state, the delay defers it.
  ASSERT_EQ(ZU_Success, Play(pNode, [&](ZuPBIParams& p) {
              p.midiEvent = NoteOn(60, 100);
              p.pMidiNoteState = pNote;
            }));
  ASSERT_EQ(1u, pNote->m_actions.Count());
  EXPECT_EQ(MidiEventActionType_Play, pNote->m_actions.First()->eAction);
  EXPECT_EQ(FirstPendingPlay(), pNote->m_actions.First()->pAction);
  // One reference is the test's, the other comes from the waiting play, which must keep the note
  // state alive until it runs. It falls back to 1 after the play.
  EXPECT_EQ(2, pNote->m_lRef);
  StepUntilPlayed(pNode);
  ASSERT_EQ(1u, pNode->m_plays.size());
  EXPECT_EQ(pNote, pNode->m_plays[0].pMidiNoteState);
  // 60 + 12 = 72. The queued action stores the event as already transformed, and a second pass
  // through the transform would make it 84.
  EXPECT_EQ(72, pNode->m_plays[0].midiEvent.NoteOnOff.byNote) << "transposed once, before the wait";
  EXPECT_EQ(0u, pNote->m_actions.Count());
  EXPECT_EQ(1, pNote->m_lRef);
  pNote->Release();
}

// Without continuation parameters the first allocation is the continuation list (ZU_Fail); any
// other that fails gives 52. Nothing is queued then, the fades keep no user, and nothing is left
// behind: neither on failure nor once the queued play is gone.
TEST_F(NodePlay, DelayPlaybackAllocationFailures) {
  RecordingNode* pNode = Node(1);
  // One fade for stop and one for pause. Their user counts are what the test watches: a queued
  // play that carries them counts as one user of each.
  CZuTransition* fades[2] = {};
  for (int i = 0; i < 2; ++i) {
    TransitionParameters fade{};
    fade.eTarget = i ? TransTarget_Pause : TransTarget_Stop;
    fade.fStartValue = 1.0f;
    fade.lDuration = 100;
    fade.eFadeCurve = ZuCurveInterpolation_Linear;
    CZuFunctionCritical lock;
    fades[i] = g_pTransitionManager->AddTransitionToList(fade, CZuTransitionManager::TC_Fade);
    ASSERT_NE(nullptr, fades[i]);
  }
  CZuContinuationList* pList = CZuContinuationList::Create();
  ASSERT_NE(nullptr, pList);
  // A request with continuation parameters already has its list, so its first allocation is a
  // different one, and a failure there reports insufficient memory at once.
  for (const bool bContinuous : {false, true}) {
    SCOPED_TRACE(bContinuous ? "a continuous request" : "a plain request");
    std::vector<ZURESULT> results;
    // The body runs again and again, each time with another allocation failing, until it returns
    // true for a success. All it changes must be undone within the run, or the next one starts
    // from wrong counts.
    const long runs = ZuTest::SweepAllocationFailures([&]() {
      CZuFunctionCritical lock;
      ZuContParams cont{fades[0], fades[1], pList, 2, nullptr};
      ZURESULT eResult;
      {
        // The inner block destroys the parameters before anything is counted, so a reference they
        // might hold cannot be mistaken for one of the queued action.
        ZuPBIParams params;
        params.pInstigator = pNode;
        params.userParams.Init(ZuCustomParamType{}, 0);
        params.uFrameOffset = 10;
        if (bContinuous) params.pContinuousParams = &cont;
        eResult = pNode->DelayPlayback(0.5, params);
      }
      results.push_back(eResult);
      // One reference is the test's. A successful continuous request adds one for the queued
      // action; a plain request never touches this list, and a failed one must have given back
      // what it took.
      EXPECT_EQ(1, pList->m_iRefCount - (eResult == ZU_Success && bContinuous ? 1 : 0));
      const ZuUInt32 uUsers = eResult == ZU_Success && bContinuous ? 1 : 0;
      EXPECT_EQ(uUsers, fades[0]->NumUsers());
      EXPECT_EQ(uUsers, fades[1]->NumUsers());
      EXPECT_EQ(eResult == ZU_Success ? 1u : 0u, Pending());
      // Removes the queued play of a successful run and does nothing after a failed one. The fades
      // must then be without users and the node inactive again.
      g_pAudioMgr->StopPendingAction(pNode, nullptr, 0);
      EXPECT_EQ(0u, fades[0]->NumUsers());
      EXPECT_EQ(0, pNode->m_iActivity);
      return eResult == ZU_Success;
    });
    // Three runs mean that at least two different allocations were made to fail before the one
    // that succeeded.
    EXPECT_GE(runs, 3);
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(ZU_Success, results.back());
    // The last result is the success and is left out. In a plain request the first failure has its
    // own error code; the later ones share the other.
    for (size_t i = 0; i + 1 < results.size(); ++i)
      EXPECT_EQ(i == 0 && !bContinuous ? ZU_Fail : ZU_InsufficientMemory, results[i]) << i;
  }
  pList->Release();
  m_engine.Step(20);
}

// ---- the retry of a continuous chain

// A container whose next item a test chooses.
class NextItemCntr : public CZuRanSeqCntr {
 public:
  static NextItemCntr* Create(ZuUniqueID in_id) {
    void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(NextItemCntr));
    return p ? ::new (p) NextItemCntr(in_id) : nullptr;
  }
  // Always offers the same item, and never moves on by itself; a null m_pNext makes the container
  // look exhausted. The container info and loop arguments are left as they came.
  CZuParameterNodeBase* GetNextToPlayContinuous(CZuRegisteredObj*, ZuUInt16& out_uPosition, ZuUniqueID& out_id,
                                                CZuContainerBaseInfo*&, ZuLoop&) override {
    out_id = m_pNext ? m_pNext->ID() : 0;
    // Counted for an exhausted container too, so a test can tell that it was asked once and not
    // skipped.
    ++m_iAsked;
    out_uPosition = m_uPosition;
    // The caller receives a reference of its own and has to release it.
    if (m_pNext) m_pNext->AddRef();
    return m_pNext;
  }
  CZuParameterNodeBase* m_pNext = nullptr;
  ZuUInt16 m_uPosition = 0;
  int m_iAsked = 0;

 private:
  explicit NextItemCntr(ZuUniqueID in_id) : CZuRanSeqCntr(in_id, ContainerMode_Sequence) {}
};

class NodePlayAlternate : public NodePlay {
 protected:
  // Buffers of 512 samples here, so the minimum wait of ten frames is 5120 samples.
  void SetUp() override { StartEngine(512); }
  void TearDown() override {
    // The containers are released while the engine still runs; the base class shuts it down
    // afterwards.
    for (CZuIndexable* p : m_cntrs) p->Release();
    NodePlay::TearDown();
  }
  // The fixture owns the container and releases it in TearDown. The two zeros after the transition
  // time leave it without a random range.
  NextItemCntr* Cntr(ZuUniqueID in_id, CZuParameterNodeBase* in_pNext, ZuTransitionMode in_eMode = Transition_Delay,
                     ZuReal32 in_fMs = 0) {
    NextItemCntr* p = NextItemCntr::Create(in_id);
    EXPECT_NE(nullptr, p);
    p->m_pNext = in_pNext;
    p->TransitionMode(in_eMode);
    p->TransitionTime(in_fMs, 0, 0);
    m_cntrs.push_back(p);
    return p;
  }
  // A list of container items, outermost first.
  static CZuContinuationList* List(std::initializer_list<CZuRanSeqCntr*> in_cntrs) {
    // The new list has one reference, which passes to the caller. Tests put it in the continuation
    // parameters and release it there, unless the call under test has let it go already.
    CZuContinuationList* pList = CZuContinuationList::Create();
    EXPECT_NE(nullptr, pList);
    for (CZuRanSeqCntr* p : in_cntrs) pList->m_listItems.AddLast()->m_pContainer = p;
    return pList;
  }
  // The continuation parameters go in by pointer, so a test can see afterwards what became of the
  // list. The history is copied in and out, because the request that holds it ends with this
  // function. The frame offset of 7 has to turn up in the delay of the queued play.
  ZURESULT Alternate(RecordingNode* in_pNode, ZuContParams* in_pCont, PlayHistory* io_pHistory = nullptr) {
    CZuFunctionCritical lock;
    ZuPBIParams params;
    params.pInstigator = in_pNode;
    params.userParams.Init(ZuCustomParamType{}, 5);
    params.pContinuousParams = in_pCont;
    params.uFrameOffset = 7;
    if (io_pHistory) params.playHistory = *io_pHistory;
    const ZURESULT eResult = in_pNode->PlayAndContinueAlternate(params);
    if (io_pHistory) *io_pHistory = params.playHistory;
    return eResult;
  }
  std::vector<CZuIndexable*> m_cntrs;
};

TEST_F(NodePlayAlternate, WithoutAListFails) {
  RecordingNode* pNode = Node(1);
  EXPECT_EQ(ZU_Fail, Alternate(pNode, nullptr));
  // The parameters exist this time, but their list is null; that must fail just like having none.
  ZuContParams cont{nullptr, nullptr, nullptr, 0, nullptr};
  EXPECT_EQ(ZU_Fail, Alternate(pNode, &cont));
  EXPECT_EQ(0u, Pending());
}

TEST_F(NodePlayAlternate, TheNextItemWaitsTenFramesOrTheContainersTransition) {
  struct Case {
    const char* what;
    ZuTransitionMode eMode;
    ZuReal32 ms;
    ZuInt32 delay;  // before the frame offset 7
  };
  // 200 ms are 9600 samples and exceed the minimum of 5120. 100 ms are only 4800, so the minimum
  // applies. A cross-fade of 200 ms would win by its length, but its time is not a wait, and the
  // minimum applies again.
  const Case cases[] = {
      {"a delay transition of 200 ms", Transition_Delay, 200.f, 9600},
      {"a trigger rate of 200 ms", Transition_TriggerRate, 200.f, 9600},
      {"a delay shorter than ten frames", Transition_Delay, 100.f, 5120},
      {"a cross-fade's time does not count", Transition_CrossFadeAmp, 200.f, 5120},
  };
  RecordingNode* pNode = Node(1);
  RecordingNode* pNext = Node(2);
  ZuUniqueID id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The pause count of 3 is a marker that must arrive in the queued action. The list has to be
    // handed over as the same object, not as a copy.
    ZuContParams cont{nullptr, nullptr, List({Cntr(++id, pNext, c.eMode, c.ms)}), 3, nullptr};
    ASSERT_EQ(ZU_Success, Alternate(pNode, &cont));
    ASSERT_EQ(1u, Pending());
    CZuActionPlayAndContinue* pAction = FirstPendingPlay();
    ASSERT_NE(nullptr, pAction);
    EXPECT_EQ(c.delay + 7, pAction->GetDelayTime());
    EXPECT_EQ(pNext->ID(), pAction->ElementID());
    EXPECT_EQ(3u, pAction->m_ulPauseCount);
    EXPECT_EQ(cont.pContList, pAction->ContinuationList());
    StepUntilPlayed(pNext);
    ASSERT_EQ(1u, pNext->m_plays.size());
    EXPECT_EQ(5u, pNext->m_plays[0].playingID);
    // The next item is shared by all cases, so its record is emptied for the following one.
    pNext->m_plays.clear();
    cont.pContList->Release();
  }
}

TEST_F(NodePlayAlternate, AnExhaustedContainerGivesWayToTheOneAroundIt) {
  RecordingNode* pNode = Node(1);
  RecordingNode* pNext = Node(2);
  // Given in order from outside to inside. The search starts at the last item, so the inner
  // container is asked first.
  NextItemCntr* pOuter = Cntr(10, pNext);
  NextItemCntr* pInner = Cntr(11, nullptr);
  ZuContParams cont{nullptr, nullptr, List({pOuter, pInner}), 0, nullptr};
  // Levels: 0 outer (continuous), 1 a plain level, 2 inner (continuous), 3 a plain level.
  PlayHistory history;
  history.HistArray.uiArraySize = 4;
  // Distinct start values, 10 to 13, make an entry left over from before easy to tell from the new
  // position 3.
  for (ZuUInt16 i = 0; i < 4; ++i) history.HistArray.aCntrHist[i] = (ZuUInt16)(10 + i);
  // Bits 0 and 2 are set, marking the two levels that belong to continuous containers.
  history.arrayIsContinuous = 0x5;
  pOuter->m_uPosition = 3;
  ASSERT_EQ(ZU_Success, Alternate(pNode, &cont, &history));
  EXPECT_EQ(1, pInner->m_iAsked);
  EXPECT_EQ(1, pOuter->m_iAsked);
  EXPECT_EQ(1u, cont.pContList->m_listItems.Length()) << "the inner item went";
  // Level 3 is trimmed first; the inner container's level 2 and the plain level 1 go with it.
  EXPECT_EQ(1u, history.HistArray.uiArraySize);
  EXPECT_EQ(3u, history.HistArray.aCntrHist[0]) << "the outer container's new position";
  ASSERT_NE(nullptr, FirstPendingPlay());
  EXPECT_EQ(pNext->ID(), FirstPendingPlay()->ElementID());
  // The queued play gets the shortened history, so it goes on from the outer container's level.
  EXPECT_EQ(1u, FirstPendingPlay()->History().HistArray.uiArraySize);
  cont.pContList->Release();
  {
    // This test does not step the engine, so the queued play is taken out by hand before the
    // fixture ends.
    CZuFunctionCritical lock;
    g_pAudioMgr->StopPendingAction(nullptr, nullptr, 0);
  }
}

TEST_F(NodePlayAlternate, AChainWithNothingLeftFailsAndDropsItsList) {
  RecordingNode* pNode = Node(1);
  ZuContParams cont{nullptr, nullptr, List({Cntr(10, nullptr), Cntr(11, nullptr)}), 0, nullptr};
  // Both containers are asked in turn and removed, which empties the list. The call itself drops
  // the list and nulls the pointer, so the test has nothing to release.
  EXPECT_EQ(ZU_Fail, Alternate(pNode, &cont));
  EXPECT_EQ(nullptr, cont.pContList);
  EXPECT_EQ(0u, Pending());
}

TEST_F(NodePlayAlternate, AMultiPlayItemWithoutAListToGoOnWithEndsTheChain) {
  RecordingNode* pNode = Node(1);
  CZuMultiPlayNode* pMulti = ZuTestMultiPlayNode::Create(20);
  ASSERT_NE(nullptr, pMulti);
  // Put with the containers so that TearDown releases it as well.
  m_cntrs.push_back(pMulti);
  CZuContinuationList* pList = List({Cntr(10, Node(2))});
  // Added last, which makes it the innermost item. The container around it still has something to
  // play, yet it is not asked, as the chain ends at the multi-play item.
  pList->m_listItems.AddLast()->m_pMultiPlayNode = pMulti;
  ZuContParams cont{nullptr, nullptr, pList, 0, nullptr};
  ZuTestSeamCalls::Reset();
  // Success is returned although nothing is queued, unlike the exhausted chain above, which fails.
  // A caller cannot conclude from the result that a play is waiting.
  EXPECT_EQ(ZU_Success, Alternate(pNode, &cont));
  EXPECT_EQ(nullptr, cont.pContList) << "the list was let go for the multi-play node's, which is none";
  EXPECT_EQ(0u, Pending());
}

}  // namespace
