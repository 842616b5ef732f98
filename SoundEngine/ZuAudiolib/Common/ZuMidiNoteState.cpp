/*
 * Tracks what one MIDI note has started: its sounds, voices (PBIs) and actions, stored with the
 * action type they were added with. Sounds are held by reference until the destructor, while PBIs
 * and actions are plain pointers that must be taken out with DetachPBI and RemoveAction before
 * they go away. Each successful removal checks whether the note is finished and, if so, tells
 * m_pNoteAware.
 */
#include "ZU/SoundEngine/Common/ZuMidiNoteState.h"

#include <new>

#include "ZU/SoundEngine/Common/ZuParameterNodeBase.h"

CZuMidiNoteState* CZuMidiNoteState::Create(const ZuMidiEventEx& in_noteOn, CZuRegisteredObj* in_pGameObj) {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(CZuMidiNoteState));
  return p ? ::new (p) CZuMidiNoteState(in_noteOn, in_pGameObj) : nullptr;
}

CZuMidiNoteState::~CZuMidiNoteState() {
  for (SoundItem* p = m_sounds.First(); p; p = p->pNextItem)
    if (p->pSound) p->pSound->Release();
}

void CZuMidiNoteState::Release() {
  if (--m_lRef > 0) return;
  this->~CZuMidiNoteState();
  ZU::MemoryMgr::Free(ZuMemID_Object, this);
}

bool CZuMidiNoteState::AddSound(MidiEventActionType in_eAction, CZuParameterNodeBase* in_pSound,
                                ZuUInt16 in_uChanNote) {
  SoundItem* p = m_sounds.Append();
  if (!p) return false;
  // The reference is taken once the slot exists, so a failed append leaves the sound's count
  // unchanged.
  in_pSound->AddRef();
  p->pSound = in_pSound;
  p->eAction = in_eAction;
  p->uChanNote = in_uChanNote;
  return true;
}

bool CZuMidiNoteState::AttachPBI(MidiEventActionType in_eAction, CZuPBI* in_pPBI) {
  PBIItem* p = m_PBIs.Append();
  if (!p) return false;
  p->pPBI = in_pPBI;
  p->eAction = in_eAction;
  return true;
}

bool CZuMidiNoteState::AddAction(MidiEventActionType in_eAction, CZuActionPlayAndContinue* in_pAction) {
  ActionItem* p = m_actions.Append();
  if (!p) return false;
  p->pAction = in_pAction;
  p->eAction = in_eAction;
  return true;
}

void CZuMidiNoteState::DetachPBI(CZuPBI* in_pPBI) {
  // Notifies only when an entry was really removed, so detaching an unknown PBI cannot report the
  // note as finished again.
  if (m_PBIs.RemoveFirst([in_pPBI](const PBIItem& in_item) { return in_item.pPBI == in_pPBI; })) NotifyIfFinished();
}

void CZuMidiNoteState::RemoveAction(CZuActionPlayAndContinue* in_pAction) {
  if (m_actions.RemoveFirst([in_pAction](const ActionItem& in_item) { return in_item.pAction == in_pAction; }))
    NotifyIfFinished();
}

void CZuMidiNoteState::NotifyIfFinished() {
  if (IsFinished() && m_pNoteAware) m_pNoteAware->OnNoteStateFinished(this);
}
