// The state of one playing MIDI note, as far as the nodes it plays need it: a plain reference count
// and the sounds the note armed, each with the action its note-off takes.
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"

class CZuParameterNodeBase;

enum ZuMidiEventActionType : ZuUInt8 {
  ZuMidiEventActionType_NoAction = 0,
  ZuMidiEventActionType_Play = 1,
  ZuMidiEventActionType_Break = 2,
  ZuMidiEventActionType_Stop = 3,
};

class CZuMidiNoteState {
 public:
  struct SoundEntry {
    ZuMidiEventActionType eNoteOffAction;
    CZuParameterNodeBase* pNode;  // holds a reference
    ZuUInt16 uChannelNote;        // channel << 8 | note
  };

  // Null when out of memory; starts with one reference.
  static CZuMidiNoteState* Create();
  void AddRef() { ++m_uRefCount; }
  // Destroyed at zero: the sounds' references go with it.
  void Release();

  // Takes a reference on the node; false when the entry cannot be had (nothing taken).
  bool AddSound(ZuMidiEventActionType in_eNoteOffAction, CZuParameterNodeBase* in_pNode, ZuUInt16 in_uChannelNote);
  ZuUInt32 NumSounds() const { return m_sounds.Length(); }
  const SoundEntry& Sound(ZuUInt32 in_i) const { return m_sounds[in_i]; }

 private:
  CZuMidiNoteState() : m_uRefCount(1) {}
  ~CZuMidiNoteState();

  ZuUInt32 m_uRefCount;
  ZuArray<SoundEntry, const SoundEntry&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> m_sounds;
};
