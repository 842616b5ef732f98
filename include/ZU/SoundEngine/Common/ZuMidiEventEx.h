// A MIDI message as the engine carries it inside a play: the game's event with the questions the
// play path asks of it. "No event" is type 0 on channel 0xFF.
#pragma once

#include "ZU/SoundEngine/Common/ZuCommonDefs.h"

enum : ZuUInt8 {
  ZU_MIDI_EVENT_TYPE_NOTE_OFF = 0x80,
  ZU_MIDI_EVENT_TYPE_NOTE_ON = 0x90,
  ZU_MIDI_EVENT_TYPE_NOTE_AFTERTOUCH = 0xA0,
};

struct ZuMidiEventEx : public ZuMIDIEvent {
  ZuMidiEventEx() : ZuMIDIEvent() { Clear(); }

  void Clear() {
    byType = 0;
    byChan = (ZuUInt8)ZU_INVALID_MIDI_CHANNEL;
    FenvoCmd.uCmd = 0;
    FenvoCmd.uArg = 0;
  }
  bool IsValid() const { return byType != 0; }
  // A note-on with velocity 0 is a note-off everywhere.
  bool IsNoteOn() const { return byType == ZU_MIDI_EVENT_TYPE_NOTE_ON && NoteOnOff.byVelocity != 0; }
  bool IsNoteOff() const {
    return byType == ZU_MIDI_EVENT_TYPE_NOTE_OFF || (byType == ZU_MIDI_EVENT_TYPE_NOTE_ON && NoteOnOff.byVelocity == 0);
  }
  // Note-off, note-on and note aftertouch carry a note number.
  bool IsNoteEvent() const {
    return byType == ZU_MIDI_EVENT_TYPE_NOTE_OFF || byType == ZU_MIDI_EVENT_TYPE_NOTE_ON ||
           byType == ZU_MIDI_EVENT_TYPE_NOTE_AFTERTOUCH;
  }
  // The event's note, or "any" for events without one.
  ZuMidiNoteNo GetNote() const {
    return IsNoteEvent() ? (ZuMidiNoteNo)NoteOnOff.byNote : (ZuMidiNoteNo)ZU_INVALID_MIDI_NOTE;
  }
};
