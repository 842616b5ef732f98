#include "ZU/SoundEngine/Common/ZuMidiNoteState.h"

#include <new>

#include "ZU/SoundEngine/Common/ZuParameterNodeBase.h"

CZuMidiNoteState* CZuMidiNoteState::Create() {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(CZuMidiNoteState));
  return p ? ::new (p) CZuMidiNoteState() : nullptr;
}

void CZuMidiNoteState::Release() {
  if (--m_uRefCount) return;
  this->~CZuMidiNoteState();
  ZU::MemoryMgr::Free(ZuMemID_Object, this);
}

CZuMidiNoteState::~CZuMidiNoteState() {
  for (const SoundEntry& e : m_sounds) e.pNode->Release();
  m_sounds.Term();
}

bool CZuMidiNoteState::AddSound(ZuMidiEventActionType in_eNoteOffAction, CZuParameterNodeBase* in_pNode,
                                ZuUInt16 in_uChannelNote) {
  SoundEntry* p = m_sounds.AddLast();
  if (!p) return false;
  p->eNoteOffAction = in_eNoteOffAction;
  p->pNode = in_pNode;
  p->uChannelNote = in_uChannelNote;
  in_pNode->AddRef();
  return true;
}
