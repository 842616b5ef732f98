/*
 * Exercises CZuSound and CZuSource: reading them from bank bytes, drawing loop counts, tracking
 * MIDI notes, and turning play requests into voices. Bank tests build a body with SoundBody and
 * pass it through the fixture's loader; the others create a sound and set its properties directly.
 * Play tests follow a request from Play or PlayInternal to the renderer's context list and the
 * queued commands, and terminate the voices before releasing the game object. The last test drives
 * CZuSource alone and checks that its memory balances.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include "SoundEngine/ZuAudiolib/Common/ZuPBIParams.h"

#include "support/ZuTestSeamCalls.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "ZU/SoundEngine/Common/ZuActivityChunk.h"
#include "ZU/SoundEngine/Common/ZuActorMixer.h"
#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuGatherSoundsParams.h"
#include "ZU/SoundEngine/Common/ZuHircItemTypes.h"
#include "ZU/SoundEngine/Common/ZuMediaTable.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"
#include "ZU/SoundEngine/Common/ZuSound.h"
#include "ZuAudioParamsTestNodes.h"
#include "ZuNodeTestFixture.h"
#include "support/ZuTestBankWriter.h"
#include "support/ZuTestRandom.h"

#include "support/ZuTestVoices.h"

using namespace ZuTest;

namespace {

// The order is fixed by the reader: the item's ID, then the source record, then the node block.
// The truncation test below cuts the body at points inside each of these parts.
std::vector<uint8_t> SoundBody(uint32_t in_id, const std::vector<ZuUInt8>& in_source, const HircNodeBase& in_node = {}) {
  ByteWriter w;
  w.U32(in_id).Raw(in_source);
  WriteNodeBase(w, in_node);
  return w.Bytes();
}

// The event is zeroed first so that fields not set here have a known value. The default channel 3
// reappears in the checks below, both in the lookup key and in the packed channel and note.
ZuMIDIEvent NoteOn(ZuUInt8 in_note, ZuUInt8 in_velocity = 100, ZuUInt8 in_chan = 3) {
  ZuMIDIEvent e;
  memset(&e, 0, sizeof(e));
  e.byType = 0x90;
  e.byChan = in_chan;
  e.NoteOnOff.byNote = in_note;
  e.NoteOnOff.byVelocity = in_velocity;
  return e;
}

// Installs a private game-sync manager as the global one and resets the seam-call records, so that
// nothing carries over between tests.
class Sounds : public NodeTest {
 protected:
  void SetUp() override {
    NodeTest::SetUp();
    ZuTestSeamCalls::Reset();
    g_pGameSyncMgr = &m_gameSyncs;
  }
  void TearDown() override {
    m_gameSyncs.Term();
    g_pGameSyncMgr = nullptr;
    NodeTest::TearDown();
  }
  // The cast relies on the item being loaded as HIRCType_Sound. A failed load is reported but does
  // not stop the test, so p may still be null and callers check it before use.
  CZuSound* LoadSound(uint32_t in_id, const std::vector<ZuUInt8>& in_source, const HircNodeBase& in_node = {}) {
    CZuIndexable* p = nullptr;
    EXPECT_EQ(ZU_Success, Load(HIRCType_Sound, SoundBody(in_id, in_source, in_node), &p));
    return static_cast<CZuSound*>(p);
  }
  CZuGameSyncMgr m_gameSyncs;
};

TEST_F(Sounds, ItemsDescribeTheirSources) {
  struct Case {
    const char* what;
    std::vector<ZuUInt8> record;
    ZuSrcType type;
    ZuUniqueID sourceID;
    ZuUInt32 pluginID;
    ZuUInt32 memSize;
    bool playable;
  };
  const Case cases[] = {
      {"source plug-in with parameters", BankWriter::SourceRecord(0x00650002, 0, 77, 0, 0, {1, 2, 3}), SrcTypeModelled,
       77, 0xFFFFFFFFu, 0, true},
      {"streamed codec media", BankWriter::SourceRecord(0x10001, ZuBank::SourceType_Streaming, 88, 0, 0x08), SrcTypeFile,
       88, 0x10001, 0, true},
      {"bank media in memory", BankWriter::SourceRecord(0x10001, ZuBank::SourceType_Data, 99, 4000, 0), SrcTypeMemory,
       99, 0x10001, 4000, true},
      {"no source", BankWriter::SourceRecord(0, 0, 0, 0, 0), SrcTypeNone, 0, 0, 0, false},
  };
  uint32_t id = 10;
  for (const Case& c : cases) {
    // The ID is raised before each load, so the rows become items 11 to 14 and the streamed one is
    // 12, which is looked up below.
    CZuSound* s = LoadSound(++id, c.record);
    ASSERT_NE(nullptr, s) << c.what;
    const ZuSrcTypeInfo& info = *s->m_Source.GetSrcTypeInfo();
    EXPECT_EQ(c.type, info.GetType()) << c.what;
    EXPECT_EQ(c.sourceID, info.mediaInfo.sourceID) << c.what;
    EXPECT_EQ(c.pluginID, info.dwID) << c.what;
    EXPECT_EQ(c.memSize, info.mediaInfo.uInMemoryMediaSize) << c.what;
    EXPECT_EQ(c.playable, s->IsPlayable()) << c.what;
    EXPECT_EQ(ZuNodeCategory_Sound, s->NodeCategory());
    EXPECT_EQ(id, s->ID());
  }
  // The lookup adds a reference, which the Release at the end of the test gives back.
  CZuSound* streamed = static_cast<CZuSound*>(m_index.GetPtrAndAddRef(CZuIndexable::AudioNode, 12));
  ASSERT_NE(nullptr, streamed);
  // Of the four records, only the streamed one was written with 0x08 as its last argument.
  EXPECT_TRUE(streamed->m_Source.GetSrcTypeInfo()->bNonCachable);
  EXPECT_TRUE(streamed->m_Source.GetSrcTypeInfo()->bHasSource);
  ZuSourceInfoArray active, inactive;
  ZuGatherSoundsParams gather;
  gather.pActiveSources = &active;
  gather.pInactiveSources = &inactive;
  streamed->GatherSounds(gather);
  // The same sound is gathered twice: bIsActive chooses the array, so one entry lands in each.
  gather.bIsActive = false;
  streamed->GatherSounds(gather);
  // m_kept[2] is the third sound loaded, the one with bank media. It is gathered as inactive too,
  // yet that array stays at one entry.
  static_cast<CZuSound*>(m_kept[2])->GatherSounds(gather);  // in memory: not gathered
  ASSERT_EQ(1u, active.Length());
  EXPECT_EQ(&streamed->m_Source, active[0]);
  EXPECT_EQ(1u, inactive.Length());
  active.Term();
  inactive.Term();
  streamed->Release();
}

// Covers two ways a read can go wrong: the ID already belongs to an object of another class, or
// the bytes are short or invalid.
TEST_F(Sounds, AnotherClassesIDOrShortBytesLeaveTheObjectsAsTheyWere) {
  CZuActorMixer* mixer = Keep(CZuActorMixer::Create(500));
  const std::vector<uint8_t> body = SoundBody(500, BankWriter::SourceRecord(0x10001, 0, 9, 10, 0));
  const ZURESULT r = Load(HIRCType_Sound, body);
  // Either result is accepted from the bank. What matters is the next check, that the mixer is
  // still a mixer.
  EXPECT_TRUE(r == ZU_DuplicateUniqueID || r == ZU_Success) << r;  // the bank drops the item and goes on
  EXPECT_EQ(ZuNodeCategory_ActorMixer, mixer->NodeCategory());
  // Read directly, the reader answers 91 before anything else.
  EXPECT_EQ(ZU_DuplicateUniqueID, CZuSound::ReadItem(*mixer, ZuReadCursor(body.data(), (ZuUInt32)body.size()),
                                                     nullptr, false));
  EXPECT_EQ(0u, mixer->m_props.Count());

  CZuSound* s = Keep(CZuSound::Create(600));
  s->m_Source.SetSource(0x10001, ZuMediaInformation{});
  const std::vector<uint8_t> good = SoundBody(600, BankWriter::SourceRecord(0x10001, 0, 5, 10, 0));
  // Two bytes end inside the ID, seven inside the source record, and the last length loses only
  // the final byte of the node block.
  for (size_t n : {size_t(2), size_t(7), good.size() - 1}) {
    EXPECT_EQ(ZU_BankReadError, s->SetInitialValues(ZuReadCursor(good.data(), (ZuUInt32)n))) << n;
  }
  // A read is not undone as a whole. In the longest case the source record was complete and
  // already applied when the node block failed, so source ID 5 remains.
  EXPECT_EQ(5u, s->m_Source.GetSourceID()) << "the record was read before the node block ran short";
  // This record carries source type 7 and source ID 6. The type is refused before the source is
  // touched, so the ID stays at 5.
  const std::vector<uint8_t> badType = SoundBody(600, BankWriter::SourceRecord(0x10001, 7, 6, 10, 0));
  EXPECT_EQ(ZU_BankReadError, s->SetInitialValues(ZuReadCursor(badType.data(), (ZuUInt32)badType.size())));
  EXPECT_EQ(5u, s->m_Source.GetSourceID()) << "a bad record changes nothing";
}

// Recomputes the expected loop count from the same random state and compares both the result and
// the state left behind, so an extra or missing draw is caught as well.
TEST_F(Sounds, LoopCountsAndTheirRanges) {
  struct Case {
    const char* what;
    ZuInt32 loop;
    bool ranged;
    ZuInt32 lo, hi;
  };
  const Case cases[] = {
      {"once", 1, false, 0, 0},          {"infinite", 0, false, 0, 0},        {"fixed offset", 3, true, 2, 2},
      {"range to 0 or 1", 1, true, -1, 0}, {"below 0 plays once", 1, true, -5, -5}, {"clamped high", 32767, true, 10, 20},
      {"wide range", 0, true, -40000, 40000},
  };
  ZuUInt32 id = 700;
  for (const Case& c : cases) {
    for (ZuUInt64 seed : {1ull, 0xDEADBEEFull, 0x123456789ull}) {
      CZuSound* s = CZuSound::Create(++id);
      ASSERT_NE(nullptr, s);
      s->m_props.AddZuProp(ZuPropID_Loop)->iValue = c.loop;
      if (c.ranged) {
        RANGED_MODIFIERS<ZuPropValue>* r = s->m_ranges.AddZuProp(ZuPropID_Loop);
        r->m_min.iValue = c.lo;
        r->m_max.iValue = c.hi;
      }
      ZuUInt64 state = seed;
      // For rows without a range lo is 0, so this is just the base value.
      ZuInt64 want = (ZuInt64)c.loop + c.lo;
      // Equal bounds take no draw. Otherwise the draw is scaled to the width of the range and
      // rounded by adding 0.5. For loop 1 with range -1 to 0, the sum starts at 0: a draw in the
      // lower half keeps 0, which is infinite, and one in the upper half gives 1.
      if (c.ranged && c.lo != c.hi)
        want += (ZuInt64)((double)ExpectedDraw(state) / 2147483647.0 * (double)(c.hi - c.lo) + 0.5);
      // Negative sums become 1 and not 0, because 0 means infinite looping. With loop 1 and offset
      // -5, the sum of -4 therefore plays once. At the top, 32767 plus 10 to 20 is held at 32767.
      want = want < 0 ? 1 : (want > 32767 ? 32767 : want);
      {
        ScopedRandomState rs(seed);
        EXPECT_EQ(want, s->Loop()) << c.what << " " << seed;
        EXPECT_EQ(state, GetRandomState()) << c.what;
      }
      {
        // The state is seeded again because this call makes a draw of its own; from the same seed
        // it must reach the same count as Loop.
        ScopedRandomState rs(seed);
        EXPECT_EQ(want == 0, s->IsInfiniteLooping(nullptr)) << c.what;
      }
      s->Release();
    }
  }
}

// Trim, fade and loop settings are read from the sound itself. The parent has values for two of
// them, and the sound must still report its defaults.
TEST_F(Sounds, OwnSettingsAreNeverInherited) {
  CZuActorMixer* parent = Keep(CZuActorMixer::Create(800));
  CZuSound* s = Keep(CZuSound::Create(801));
  s->Parent(parent);
  SetProp(*parent, ZuPropID_TrimInTime, 1.f);
  SetProp(*parent, ZuPropID_FadeOutTime, 2.f);
  SetProp(*s, ZuPropID_LoopEnd, 44.f);
  // The -1 start values make it visible that the calls below really write 0.
  ZuReal32 begin = -1, end = -1;
  s->GetTrim(begin, end);
  EXPECT_EQ(0.f, begin);
  ZuCurveInterpolation inCurve, outCurve;
  s->GetFade(begin, inCurve, end, outCurve);
  EXPECT_EQ(0.f, end);
  EXPECT_EQ(ZuCurveInterpolation_Sine, inCurve);
  s->LoopCrossfadeCurveShape(inCurve, outCurve);
  // With no curve set, both fades and crossfades have defaults of their own; SineRecip is the one
  // for the outgoing side of the loop crossfade.
  EXPECT_EQ(ZuCurveInterpolation_SineRecip, outCurve);
  EXPECT_EQ(44.f, s->LoopEndOffset());
  s->Parent(nullptr);
}

// Each semitone between the played note and the root adds 100 cents, so note 72 over root 60 gives
// 1200 and note 50 under root 55 gives -500. An invalid note adds nothing.
TEST_F(Sounds, NoteTrackingAddsCentsFromTheRoot) {
  CZuActorMixer* parent = Keep(CZuActorMixer::Create(900));
  CZuSound* s = Keep(CZuSound::Create(901));
  s->Parent(parent);
  parent->m_bEnableMidiNoteTracking = true;  // the top decides while nobody overrides
  struct Case {
    ZuMidiNoteNo note;
    bool overrideOnSound;
    ZuInt32 root;
    float cents;
  };
  // In the last row the sound still holds root 48 from the row before. As it no longer overrides,
  // the parent's 55 must be used.
  for (const Case& c : {Case{72, false, 60, 1200.f}, Case{ZU_INVALID_MIDI_NOTE, false, 60, 0.f}, Case{50, true, 48, 200.f},
                        Case{50, false, 55, -500.f}}) {
    s->m_bOverrideMidiNoteTracking = c.overrideOnSound;
    s->m_bEnableMidiNoteTracking = c.overrideOnSound;
    CZuParameterNodeBase* decider = c.overrideOnSound ? (CZuParameterNodeBase*)s : parent;
    ZuPropValue* root = decider->m_props.FindProp(ZuPropID_MidiTrackingRootNote);
    // The parent decides in three of the four rows, so its property usually exists already; it is
    // added once and only updated after that.
    if (!root) root = decider->m_props.AddZuProp(ZuPropID_MidiTrackingRootNote);
    root->iValue = c.root;
    ZuSoundParams params;
    params.Reset(false);
    ZuMutedMap muted;
    ZuRTPCKey key;
    key.midiNote = c.note;
    ASSERT_EQ(ZU_Success, s->GetAudioParameters(params, muted, key, nullptr, nullptr));
    EXPECT_FLOAT_EQ(c.cents, params.fPitch) << (int)c.note;
    // The parameters own storage that must be given back by hand in every round.
    params.nonAdditiveValues.Term();
  }
  ZuSoundParams params;
  ZuMutedMap muted;
  ZuRTPCKey key;
  key.midiNote = 72;
  // The walk ends at the sound, so the parent's tracking is never reached. Without the stop node,
  // note 72 over the parent's root 55 would add 1700 cents.
  ASSERT_EQ(ZU_Success, s->GetAudioParameters(params, muted, key, nullptr, nullptr, true, s));
  EXPECT_EQ(0.f, params.fPitch) << "the stop node adds nothing";
  s->Parent(nullptr);
}

// Follows note events through the sound: the MIDI parameters they set, the events that are
// ignored, and the note state that remembers a sound meant for the note-off.
TEST_F(Sounds, NoteOnsSetMidiParametersAndArmTheNoteOff) {
  CZuSound* s = Keep(CZuSound::Create(950));
  CZuRegisteredObj* obj = CZuRegisteredObj::Create(3);
  ASSERT_NE(nullptr, obj);
  for (int n = 0; n < 128; ++n) {
    // Every note gets a fresh manager, so a value found below must come from this event and not
    // from an earlier note.
    CZuGameSyncMgr gs;
    g_pGameSyncMgr = &gs;
    ASSERT_EQ(ZU_Success, s->HandleMidiEvent(NoteOn((ZuUInt8)n), obj, 950, nullptr));
    ZuRTPCKey key;
    key.pGameObj = obj;
    key.midiTargetID = 950;
    key.midiChannel = 3;
    key.midiNote = (ZuMidiNoteNo)n;
    ZuReal32 f = 0.f, note = 0.f;
    ASSERT_EQ(ZU_Success, gs.GetGameSyncValue(ZuGameSyncID{132, ZuGameSyncType_MIDIParameter}, key, f));
    ASSERT_EQ(ZU_Success, gs.GetGameSyncValue(ZuGameSyncID{133, ZuGameSyncType_MIDIParameter}, key, note));
    // Equal temperament with note 69 at 440 Hz: each step of 12 doubles the frequency, so note 60
    // gives about 261.63. The tolerance is relative, as the values span more than ten octaves.
    const double want = 440.0 * pow(2.0, (n - 69) / 12.0);
    EXPECT_NEAR(want, f, want * 1e-5) << n;
    EXPECT_EQ((float)n, note);
  }
  // The managers of the loop are gone by now, so the global must point at the fixture's own again
  // before any other event is handled.
  g_pGameSyncMgr = &m_gameSyncs;

  // Velocity 0 and other events do nothing.
  CZuMidiNoteState* state = CZuMidiNoteState::Create(ZuMidiEventEx(), obj);
  ASSERT_NE(nullptr, state);
  EXPECT_EQ(ZU_Success, s->HandleMidiEvent(NoteOn(60, 0), obj, 0, state));
  ZuMIDIEvent cc = NoteOn(60);
  cc.byType = 0xB0;
  EXPECT_EQ(ZU_Success, s->HandleMidiEvent(cc, obj, 0, state));
  EXPECT_EQ(0u, state->m_sounds.Count());

  // A sound that plays on note-off: 82, yet the note state keeps it for the note-off.
  s->m_props.AddZuProp(ZuPropID_MidiPlayOnNoteType)->iValue = 2;
  // Taken before the request, so that the reference held by the note state shows up as exactly one
  // more.
  const int refs = s->GetRefCount();
  ZuPBIParams note;
  note.pGameObj = obj;
  note.pInstigator = s;
  note.midiEvent = ZuMidiEventEx();
  // Assigns only the ZuMIDIEvent part of the extended event; the fields added by ZuMidiEventEx
  // keep their defaults.
  static_cast<ZuMIDIEvent&>(note.midiEvent) = NoteOn(64);
  note.pMidiNoteState = state;
  ZuCustomParamType custom = {};
  note.userParams.Init(custom, 77);
  EXPECT_EQ(ZU_RejectedByFilter, s->PlayInternal(note));
  ASSERT_EQ(1u, state->m_sounds.Count());
  EXPECT_EQ(MidiEventActionType_Play, state->m_sounds.First()->eAction);
  EXPECT_EQ(s, state->m_sounds.First()->pSound);
  // The channel sits above the low eight bits and the note within them: channel 3 and note 64 give
  // 832.
  EXPECT_EQ((3 << 8) | 64, state->m_sounds.First()->uChanNote);
  EXPECT_EQ(refs + 1, s->GetRefCount());
  // The request was only remembered, so no voice may exist yet.
  EXPECT_EQ(0u, CZuURenderer::m_listCtxs.Length());
  // Releasing the note state must also drop its reference on the sound, which the count on the
  // next line confirms.
  state->Release();
  EXPECT_EQ(refs, s->GetRefCount());

  // With the value 1 the same note-on plays at once and queues one play command.
  s->m_props.FindProp(ZuPropID_MidiPlayOnNoteType)->iValue = 1;
  // The note state was released above, so the request must not keep pointing at it.
  note.pMidiNoteState = nullptr;
  EXPECT_EQ(ZU_Success, s->PlayInternal(note));
  EXPECT_EQ(1u, QueuedCommands(ZuLECmd::Type_Play));
  TerminateAllVoices();
  obj->Release();
}

// A play request on the sound passes the node's play entry and reaches the renderer, which queues
// the voice's play; a refused voice comes back to the caller and queues nothing.
TEST_F(Sounds, PlaysReachTheRendererThroughTheNodesEntry) {
  CZuSound* s = Keep(CZuSound::Create(951));
  CZuRegisteredObj* obj = CZuRegisteredObj::Create(4);
  ASSERT_NE(nullptr, obj);
  ZuPBIParams params;
  params.pGameObj = obj;
  params.pInstigator = s;
  ZuCustomParamType custom = {};
  // This gives the request its playing ID. The second request below omits the call and is refused
  // for that reason.
  params.userParams.Init(custom, 78);
  EXPECT_EQ(ZU_Success, s->Play(params));
  ASSERT_EQ(1u, CZuURenderer::m_listCtxs.Length());
  EXPECT_EQ(1u, QueuedCommands(ZuLECmd::Type_Play, CZuURenderer::m_listCtxs.First()));
  // Ends the first voice, so that the checks on the refused request start from an empty context
  // list and command queue.
  TerminateAllVoices();
  ZuPBIParams none;  // no playing ID: the voice cannot start
  none.pGameObj = obj;
  none.pInstigator = s;
  EXPECT_EQ(ZU_Fail, s->Play(none));
  EXPECT_EQ(0u, CZuURenderer::m_listCtxs.Length());
  EXPECT_TRUE(CZuLEngineCmds::m_listCmd.IsEmpty());
  EXPECT_EQ(nullptr, s->m_pActivityChunk) << "the count went back";
  obj->Release();
}

// An action reaches the sound's voices only while it plays: without an activity record, or with a
// record that counts no play, nothing is asked of them.
TEST_F(Sounds, ActionsReachTheVoicesOnlyWhileTheSoundPlays) {
  CZuSound* s = Keep(CZuSound::Create(960));
  ActionParams stop = ZuMakeActionParams(ActionParamType_Stop, nullptr, 0, 0, ZuCurveInterpolation_Linear);
  // The sound has never played and has no activity record. Neither call may create one, as the
  // next check shows.
  s->ExecuteAction(stop);
  s->ClearLimiters();
  EXPECT_EQ(nullptr, s->m_pActivityChunk);
  CZuRegisteredObj* obj = CZuRegisteredObj::Create(4);
  ASSERT_NE(nullptr, obj);
  ZuPBIParams params;
  params.pGameObj = obj;
  params.pInstigator = s;
  params.userParams.Init(ZuCustomParamType{}, 79);
  ASSERT_EQ(ZU_Success, s->Play(params));
  CZuPBI* p = CZuURenderer::m_listCtxs.First();
  ASSERT_NE(nullptr, p);
  ASSERT_NE(nullptr, s->m_pActivityChunk);
  // The real count is kept and put back below. Zeroing it imitates a record that exists but counts
  // no play, while the voice itself stays alive.
  const ZuInt16 count = s->m_pActivityChunk->m_PlayCount.m_iCount;
  ASSERT_GT(count, 0);
  s->m_pActivityChunk->m_PlayCount.m_iCount = 0;
  s->ExecuteAction(stop);
  EXPECT_FALSE(p->m_bWasStopped || p->m_bWasPreStopped) << "no play counted";
  s->m_pActivityChunk->m_PlayCount.m_iCount = count;
  // The same action now reaches the voice, so the play count alone made the difference.
  s->ExecuteAction(stop);
  EXPECT_TRUE(p->m_bWasStopped) << "not started yet: stopped at once";
  TerminateAllVoices();
  obj->Release();
}

// Takes one CZuSource through its setters in turn. Each call replaces the previous description
// completely, so flags, file name and media pointer must always fit together.
TEST(Source, EverySetterLeavesAConsistentDescription) {
  ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
  MemHooks::Reset();
  // The inner scope destroys the source before the count is compared with this one, so a name that
  // was not freed would show up.
  const long base = MemHooks::LiveCount();
  {
    CZuSource s;
    EXPECT_EQ(0xFFFFFFFFu, s.GetSrcTypeInfo()->dwID);
    EXPECT_EQ(ZU_Success, s.SetSource(5, 0x10001, "media/a.fem", 12, SrcTypeFile, true, false));
    EXPECT_STREQ("media/a.fem", s.GetSrcTypeInfo()->pszFilename);
    EXPECT_TRUE(s.GetSrcTypeInfo()->bStringAllocated && s.GetSrcTypeInfo()->bUseFilenameString);
    EXPECT_EQ(12u, s.GetSrcTypeInfo()->mediaInfo.uFileID);
    // The copy owns a separate file name, so freeing the original's afterwards must leave the
    // copy's readable.
    CZuSource* copy = s.Clone();
    ASSERT_NE(nullptr, copy);
    EXPECT_NE(s.GetSrcTypeInfo()->pszFilename, copy->GetSrcTypeInfo()->pszFilename) << "its own name";
    s.FreeSource();
    EXPECT_STREQ("media/a.fem", copy->GetSrcTypeInfo()->pszFilename);
    CZuSource::Destroy(copy);

    // The name needs an allocation, and here it fails. The description must not be left half set,
    // with the flag on and no name behind it.
    MemHooks::FailFrom(1);
    EXPECT_EQ(ZU_InsufficientMemory, s.SetSource(5, 0x10001, "media/b.fem", 12, SrcTypeFile, true, false));
    MemHooks::FailFrom(0);
    EXPECT_EQ(0u, s.GetSourceID()) << "no name to open: the source is empty";
    EXPECT_FALSE(s.GetSrcTypeInfo()->bUseFilenameString);
    EXPECT_EQ(nullptr, s.GetSrcTypeInfo()->pszFilename);

    // Source ID 0 is accepted without an error but describes nothing, even though a name and a
    // file type are given.
    EXPECT_EQ(ZU_Success, s.SetSource(0, 0x10001, "x", 1, SrcTypeFile, true, false));
    EXPECT_FALSE(s.GetSrcTypeInfo()->bHasSource) << "source 0 stays empty";

    ZuUInt8 media[16] = {};
    ZuMediaInformation info;
    info.sourceID = 31;
    info.uInMemoryMediaSize = sizeof(media);
    info.Type = SrcTypeMemory;
    info.bPrefetch = true;
    s.SetSource(0x10001, media, info);
    s.m_sSrcTypeInfo.bExternallySupplied = 1;
    EXPECT_TRUE(s.GetSrcTypeInfo()->bPrefetch);
    // The media pointer was handed in directly, so there is nothing to load.
    EXPECT_EQ(ZU_Success, s.PrepareData()) << "media already there";
    ZuMediaRef ref;
    // Locking hands out the local buffer itself with its size, and unlocking clears the pointer in
    // the reference.
    s.LockDataPtr(ref);  // no bank manager is asked
    EXPECT_EQ(media, ref.pDataPtr);
    EXPECT_EQ(sizeof(media), ref.uDataSize);
    s.UnLockDataPtr(ref);
    EXPECT_EQ(nullptr, ref.pDataPtr);

    // With only an ID the source becomes a plug-in source: no codec ID remains, and bHasSource is
    // false again although media were attached just before.
    s.SetSource(44);
    EXPECT_EQ(SrcTypeModelled, s.GetSrcTypeInfo()->GetType());
    EXPECT_EQ(0xFFFFFFFFu, s.GetSrcTypeInfo()->dwID);
    EXPECT_FALSE(s.GetSrcTypeInfo()->bHasSource);
  }
  EXPECT_EQ(base, MemHooks::LiveCount());
  MemHooks::TermMemoryMgr();
}

}  // namespace
