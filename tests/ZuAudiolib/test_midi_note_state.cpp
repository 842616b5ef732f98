// The state of a playing MIDI note: what its lists hold and keep alive, the manager told when the
// note is over, and the delayed plays that list themselves on it.
#include "SoundEngine/ZuAudiolib/Common/ZuPBIParams.h"
#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuMidiNoteState.h"
#include "ZuNodeTestFixture.h"

namespace {

// Watches a note through what can be counted from outside: its reference count, the sizes of its
// lists, live memory blocks and the pointers that NoteManager records each time the note reports
// its end. Sounds are held with a reference but do not keep a note going, while voices and delayed
// plays do. A note and an action each start with one reference that the test must release, and the
// manager is a plain pointer on the note, so it is declared first and outlives it.
class NoteManager : public CZuMidiNoteStateAware {
 public:
  void OnNoteStateFinished(CZuMidiNoteState* in_pNote) override { m_finished.push_back(in_pNote); }
  std::vector<CZuMidiNoteState*> m_finished;
};

ZuMidiEventEx NoteOn60() {
  ZuMidiEventEx e;
  e.byType = ZU_MIDI_EVENT_TYPE_NOTE_ON;
  e.byChan = 2;
  e.NoteOnOff.byNote = 60;
  e.NoteOnOff.byVelocity = 90;
  return e;
}

// Gives distinct made-up addresses, Voice(5) being 0x1050. They serve as identities only, so
// nothing that reads a voice may be handed one.
CZuPBI* Voice(int in_i) { return reinterpret_cast<CZuPBI*>(static_cast<ZuUIntPtr>(0x1000 + 16 * in_i)); }

// A note told to the manager, and a delayed play; false when either cannot be had.
bool NoteAndPlay(CZuMidiNoteStateAware* in_pManager, CZuMidiNoteState*& out_pNote,
                 CZuActionPlayAndContinue*& out_pAction) {
  out_pNote = CZuMidiNoteState::Create(NoteOn60(), nullptr);
  out_pAction = CZuActionPlayAndContinue::Create(ZuActionType_PlayAndContinue, nullptr);
  if (out_pNote) out_pNote->m_pNoteAware = in_pManager;
  return out_pNote && out_pAction;
}

class MidiNoteState : public NodeTest {};

TEST_F(MidiNoteState, SoundsAreKeptInOrderWithAReferenceUntilTheNoteGoes) {
  ZuTest::TestNode* pSound = Keep(ZuTest::TestNode::Create(1));
  CZuMidiNoteState* pNote = CZuMidiNoteState::Create(NoteOn60(), nullptr);
  ASSERT_NE(nullptr, pNote);
  // Read after the note exists and before any sound is added, so the later differences come from
  // the sounds alone.
  const ZuInt32 iRefs = pSound->GetRefCount();
  // Past the note's own items, from the memory manager.
  const int kCount = (int)CZuMidiNoteState::kPoolSize + 2;
  const long live = ZuTest::MemHooks::LiveCount();
  for (int i = 0; i < kCount; ++i)
    ASSERT_TRUE(pNote->AddSound(MidiEventActionType_Play, pSound, (ZuUInt16)(2 << 8 | (60 + i))));
  // Only the two items past the pool cost a block each, whatever kPoolSize is.
  EXPECT_EQ(live + 2, ZuTest::MemHooks::LiveCount());
  // The same node is added each time; duplicates are kept, and each takes its own reference.
  EXPECT_EQ(iRefs + kCount, pSound->GetRefCount());
  EXPECT_EQ((ZuUInt32)kCount, pNote->m_sounds.Count());
  int i = 0;
  for (const CZuMidiNoteState::SoundItem* p = pNote->m_sounds.First(); p; p = p->pNextItem, ++i) {
    EXPECT_EQ(pSound, p->pSound);
    EXPECT_EQ(MidiEventActionType_Play, p->eAction);
    EXPECT_EQ(2 << 8 | (60 + i), p->uChanNote);
  }
  EXPECT_EQ(kCount, i);
  EXPECT_TRUE(pNote->IsFinished()) << "sounds alone do not keep a note going";

  // The count goes from 1 to 2 and back, so this Release must leave the sounds held; the next one
  // is the last and lets them go.
  pNote->AddRef();
  pNote->Release();
  EXPECT_EQ(iRefs + kCount, pSound->GetRefCount());
  pNote->Release();
  EXPECT_EQ(iRefs, pSound->GetRefCount());
}

TEST_F(MidiNoteState, TheManagerIsToldWhenTheLastVoiceOrPlayLeaves) {
  NoteManager manager;
  CZuMidiNoteState* pNote = nullptr;
  CZuActionPlayAndContinue* pAction = nullptr;
  ASSERT_TRUE(NoteAndPlay(&manager, pNote, pAction));
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(pNote->AttachPBI(MidiEventActionType_Stop, Voice(i)));
  ASSERT_TRUE(pNote->AddAction(MidiEventActionType_Break, pAction));
  EXPECT_FALSE(pNote->IsFinished());

  // This voice was never attached, so there is nothing to take off the list.
  pNote->DetachPBI(Voice(99));
  for (int i = 5; i >= 0; --i) pNote->DetachPBI(Voice(i));
  EXPECT_TRUE(manager.m_finished.empty()) << "a delayed play is left";
  // Items go back for reuse: attaching again takes no more memory.
  const long live = ZuTest::MemHooks::LiveCount();
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(pNote->AttachPBI(MidiEventActionType_Stop, Voice(i)));
  EXPECT_EQ(live, ZuTest::MemHooks::LiveCount());
  for (int i = 0; i < 6; ++i) pNote->DetachPBI(Voice(i));
  EXPECT_TRUE(manager.m_finished.empty());
  pNote->RemoveAction(pAction);
  ASSERT_EQ(1u, manager.m_finished.size());
  EXPECT_EQ(pNote, manager.m_finished[0]);
  pNote->RemoveAction(pAction);
  EXPECT_EQ(1u, manager.m_finished.size()) << "nothing left the note";

  pAction->Release();
  pNote->Release();
}

TEST_F(MidiNoteState, ADelayedPlayListsItselfUntilItGoes) {
  NoteManager manager;
  CZuMidiNoteState* pNote = nullptr;
  CZuActionPlayAndContinue* pAction = nullptr;
  ASSERT_TRUE(NoteAndPlay(&manager, pNote, pAction));
  // AssignMidi does two things: it takes a reference, raising the count from 1 to 2, and it lists
  // the action on the note.
  pAction->AssignMidi(MidiEventActionType_Break, pNote, NoteOn60());
  EXPECT_EQ(2, pNote->m_lRef);
  ASSERT_EQ(1u, pNote->m_actions.Count());
  EXPECT_EQ(MidiEventActionType_Break, pNote->m_actions.First()->eAction);
  EXPECT_EQ(60, pAction->m_midiEvent.NoteOnOff.byNote);

  // The last reference to the action goes, so it takes itself off the note, which empties the list
  // and tells the manager, and gives back its reference, 2 to 1.
  pAction->Release();
  EXPECT_EQ(0u, pNote->m_actions.Count());
  EXPECT_EQ(1u, manager.m_finished.size());
  EXPECT_EQ(1, pNote->m_lRef);

  pNote->Release();

  // Without memory for the listing the play still holds the note.
  ASSERT_TRUE(NoteAndPlay(nullptr, pNote, pAction));
  // The next allocation fails until FailAt(0) switches that off, so the reference is taken but the
  // listing is not made.
  ZuTest::MemHooks::FailAt(1);
  pAction->AssignMidi(MidiEventActionType_Play, pNote, NoteOn60());
  ZuTest::MemHooks::FailAt(0);
  EXPECT_EQ(0u, pNote->m_actions.Count());
  EXPECT_EQ(2, pNote->m_lRef);
  // The action must give its reference back even though it is not on the note's list.
  pAction->Release();
  EXPECT_EQ(1, pNote->m_lRef);
  pNote->Release();
}

}  // namespace
