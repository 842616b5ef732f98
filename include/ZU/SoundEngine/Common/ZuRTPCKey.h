// The scope of a game-sync value: each field, in level order, is exact or "any".
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuRegisteredObj;
class CZuPBI;

struct ZuRTPCKey {
  ZuRTPCKey()
      : pGameObj(nullptr),
        PlayingID(0),
        MidiTargetID(0),
        MidiChannelNo(ZU_INVALID_MIDI_CHANNEL),
        MidiNoteNo(ZU_INVALID_MIDI_NOTE),
        pPBI(nullptr) {}

  CZuRegisteredObj* pGameObj;  // any: null
  ZuPlayingID PlayingID;       // any: 0
  ZuUniqueID MidiTargetID;     // any: 0
  ZuMidiChannelNo MidiChannelNo;  // any: 0xFF
  ZuMidiNoteNo MidiNoteNo;        // any: 0xFF
  CZuPBI* pPBI;                   // any: null
};
