// The scope key of game-sync values and the identifiers of game syncs and built-in parameters.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuRegisteredObj;
class CZuPBI;

enum ZuGameSyncType : ZuUInt8 {
  ZuGameSyncType_GameParameter = 0,
  ZuGameSyncType_MIDIParameter = 1,
  ZuGameSyncType_Switch = 2,
  ZuGameSyncType_State = 3,
  ZuGameSyncType_Modulator = 4,
  ZuGameSyncType_MaxNum = 8,
};

// A game sync: its ID and its type.
struct ZuGameSyncID {
  ZuUInt32 id;
  ZuGameSyncType type;

  bool operator==(const ZuGameSyncID& in_r) const { return id == in_r.id && type == in_r.type; }
  bool operator!=(const ZuGameSyncID& in_r) const { return !(*this == in_r); }
};

enum ZuBuiltInParam : ZuUInt8 {
  BuiltInParam_None = 0,
  BuiltInParam_Distance = 1,
  BuiltInParam_Azimuth = 2,
  BuiltInParam_Elevation = 3,
  BuiltInParam_EmitterCone = 4,
  BuiltInParam_Obstruction = 5,
  BuiltInParam_Occlusion = 6,
  BuiltInParam_ListenerCone = 7,
  BuiltInParam_Diffraction = 8,
  BuiltInParam_TransmissionLoss = 9,
  BuiltInParam_Max = 10,
};

// Six fields from the broadest to the narrowest; each has its "any" value.
struct ZuRTPCKey {
  CZuRegisteredObj* pGameObj = nullptr;
  ZuPlayingID playingID = 0;
  ZuUniqueID midiTargetID = 0;
  ZuMidiChannelNo midiChannel = ZU_INVALID_MIDI_CHANNEL;
  ZuMidiNoteNo midiNote = ZU_INVALID_MIDI_NOTE;
  CZuPBI* pPBI = nullptr;

  bool operator==(const ZuRTPCKey& in_r) const {
    return pGameObj == in_r.pGameObj && playingID == in_r.playingID && midiTargetID == in_r.midiTargetID &&
           midiChannel == in_r.midiChannel && midiNote == in_r.midiNote && pPBI == in_r.pPBI;
  }
};
