// The leaf of the hierarchy: a node with one source that plays as a voice.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuSource.h"
#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuMidiNoteState.h"
#include "ZU/SoundEngine/Common/ZuSoundBase.h"

class CZuMidiNoteState;
class CZuUsageSlot;

class CZuSound : public CZuSoundBase {
 public:
  static constexpr CZuIndexable::ZuIndexableType kKind = CZuIndexable::AudioNode;

  // An empty source; null when out of memory.
  static CZuSound* Create(ZuUniqueID in_id = 0);

  // The item body from its ID: the ID (skipped), the source record, the node block. Failures of the
  // source record or the node block are returned; the sound keeps what was set.
  ZURESULT SetInitialValues(ZuReadCursor in_body, bool in_bPartialLoadOnly = false);
  // The item reader: 91 when the ID belongs to a node of another class (that node untouched).
  static ZURESULT ReadItem(CZuIndexable& io_obj, ZuReadCursor in_body, CZuUsageSlot* in_pSlot, bool in_bPartial);

  ZuNodeCategory NodeCategory() override { return ZuNodeCategory_Sound; }
  bool IsPlayable() const override { return m_Source.GetSourceID() != 0; }
  void RemoveChild(CZuParameterNodeBase*) override {}
  void RemoveChild(FenvoObjectIDext) override {}
  void GatherSounds(ZuGatherSoundsParams& io_params) override;
  void ExecuteAction(ActionParams& in_params) override;
  ZURESULT PrepareData() override { return m_Source.PrepareData(); }
  void UnPrepareData() override { m_Source.UnPrepareData(); }
  // The node's version, then note tracking adds (note - root) x 100 cents to the pitch.
  ZURESULT GetAudioParameters(ZuSoundParams& io_params, ZuMutedMap& io_muted, const ZuRTPCKey& in_key,
                              ZuPBIModValues* io_pRanges, ZuModulatorToTriggerArray* io_pModulators,
                              bool in_bBusCheck = true, CZuParameterNodeBase* in_pStopNode = nullptr,
                              CZuParameterNodeBase* in_pPrevious = nullptr) override;
  // A note-on with a velocity arms the note state with this sound and sets the note and frequency
  // MIDI parameters for the note's key; ZU_RejectedByFilter when the sound plays on note-off only.
  ZURESULT HandleMidiEvent(const ZuMIDIEvent& in_event, CZuRegisteredObj* in_pGameObj, ZuUniqueID in_midiTargetID,
                           CZuMidiNoteState* io_pNoteState);
  // A play that passed the node's filter and delay: the MIDI step, then the renderer.
  ZURESULT PlayInternal(ZuPBIParams& in_params) override;
  void SetNonCachable(bool in_bNonCachable) { m_Source.SetNonCachable(in_bNonCachable); }
  ZuObjectCategory Category() override { return ObjCategory_Sound; }

  // Resolved from the nearest node up, itself included, that overrides them, else the top.
  bool IsMidiNoteTracking(ZuInt32& out_iRootNote);
  MidiEventActionType GetMidiNoteOffAction();
  bool GetMidiNoteOnAction();

  CZuSource m_Source;

 private:
  explicit CZuSound(ZuUniqueID in_id) : CZuSoundBase(in_id) {}
};
