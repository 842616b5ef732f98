/*
 * Loads a sound node from its bank item, works out its MIDI behaviour and starts its voices.
 * PlayInternal first passes the event to HandleMidiEvent, and the renderer is reached only if that
 * returns ZU_Success. MIDI settings may be inherited, so they are looked up on the node that
 * Resolve finds, not simply on the sound. GetAudioParameters adds note tracking on top of what the
 * base class gathers.
 */
#include "ZU/SoundEngine/Common/ZuSound.h"

#include <math.h>

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuPBIParams.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "ZU/SoundEngine/Common/ZuActivityChunk.h"
#include "ZU/SoundEngine/Common/ZuBankMgr.h"
#include "ZU/SoundEngine/Common/ZuBankParser.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuGatherSoundsParams.h"
#include "ZU/SoundEngine/Common/ZuMidiNoteState.h"
#include "ZU/SoundEngine/Common/ZuSoundParams.h"

namespace {

constexpr ZuUInt8 kNoteOff = 0x80;
constexpr ZuUInt8 kNoteOn = 0x90;
constexpr ZuUInt8 kNoteAftertouch = 0xA0;
constexpr ZuUInt32 kMidiFrequencyParam = 132;  // AssignableMidiControl_Frequency
constexpr ZuUInt32 kMidiNoteParam = 133;       // AssignableMidiControl_Note
constexpr ZuInt32 kPlayOnNoteOn = 1;
constexpr ZuInt32 kPlayOnNoteOff = 2;

// The nearest node up, itself included, whose flag says it decides, else the top.
template <class F>
CZuParameterNodeBase* Resolve(CZuParameterNodeBase* in_pNode, F in_overrides) {
  // The walk also ends at a node without a parent, so the top's settings apply even if no flag is
  // set on the way. The starting node must not be null.
  CZuParameterNodeBase* p = in_pNode;
  while (!in_overrides(*p) && p->ParentNode()) p = p->ParentNode();
  return p;
}

ZuInt32 IntProp(const CZuParameterNodeBase& in_node, ZuPropID in_id) {
  // Looks at this one node and then at the property's default, never at a parent; callers resolve
  // the deciding node first.
  const ZuPropValue* p = in_node.m_props.FindProp(in_id);
  return p ? p->iValue : ZuPropDefault(in_id).iValue;
}

CZuParameterNodeBase* MidiEventsNode(CZuParameterNodeBase* in_pNode) {
  return Resolve(in_pNode, [](const CZuParameterNodeBase& n) { return n.m_bOverrideMidiEventsBehavior; });
}

}  // namespace

CZuSound* CZuSound::Create(ZuUniqueID in_id) {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(CZuSound));
  return p ? ::new (p) CZuSound(in_id) : nullptr;
}

ZURESULT CZuSound::ReadItem(CZuIndexable& io_obj, ZuReadCursor in_body, CZuUsageSlot*, bool in_bPartial) {
  // The table holds nodes of every class: the class is asked before any downcast past the node.
  CZuParameterNodeBase& node = static_cast<CZuParameterNodeBase&>(io_obj);
  if (node.NodeCategory() != ZuNodeCategory_Sound) {
    CZuBankMgr::ReportDuplicateObject(io_obj.ID(), ObjCategory_Sound, io_obj.Category());
    return ZU_DuplicateUniqueID;
  }
  return static_cast<CZuSound&>(node).SetInitialValues(in_body, in_bPartial);
}

ZURESULT CZuSound::SetInitialValues(ZuReadCursor in_body, bool in_bPartialLoadOnly) {
  // Read to move the cursor past it and to detect an item that is too short.
  in_body.U32();  // the ID, set by the creator
  if (!in_body.Ok()) return ZU_BankReadError;
  ZuBankSourceData source;
  const ZURESULT r = CZuBankParser::LoadSource(in_body, source);
  if (r != ZU_Success) return r;
  // The type bits of the plug-in ID decide. A source plug-in is referred to by its source ID
  // alone; any other type needs its plug-in ID together with the media information.
  if ((source.m_PluginID & ZuPluginTypeMask) == ZuPluginTypeSource)
    m_Source.SetSource(source.m_MediaInfo.sourceID);  // a source plug-in, with or without a parameter block
  else
    m_Source.SetSource(source.m_PluginID, source.m_MediaInfo);
  return SetNodeBaseParams(in_body, in_bPartialLoadOnly);
}

void CZuSound::GatherSounds(ZuGatherSoundsParams& io_params) {
  // Only file sources are listed. The list is picked by bIsActive, and a null list means the
  // caller does not want that kind.
  if (m_Source.GetSrcTypeInfo()->GetType() != SrcTypeFile) return;
  ZuSourceInfoArray* pList = io_params.bIsActive ? io_params.pActiveSources : io_params.pInactiveSources;
  if (pList) pList->AddLast(&m_Source);
}

void CZuSound::ExecuteAction(ActionParams& in_params) {
  if (m_pActivityChunk && m_pActivityChunk->PlayCount() > 0) ProcessCommand(in_params);
}

bool CZuSound::IsMidiNoteTracking(ZuInt32& out_iRootNote) {
  CZuParameterNodeBase* p = Resolve(this, [](const CZuParameterNodeBase& n) { return n.m_bOverrideMidiNoteTracking; });
  // Written even when tracking turns out to be off, so the return value decides whether it
  // applies.
  out_iRootNote = IntProp(*p, ZuPropID_MidiTrackingRootNote);
  return p->m_bEnableMidiNoteTracking;
}

MidiEventActionType CZuSound::GetMidiNoteOffAction() {
  CZuParameterNodeBase* p = MidiEventsNode(this);
  // Playing on note-off takes precedence: the break flag is consulted only for sounds with another
  // play type.
  if (IntProp(*p, ZuPropID_MidiPlayOnNoteType) == kPlayOnNoteOff) return MidiEventActionType_Play;
  return p->m_bMidiBreakLoopOnNoteOff ? MidiEventActionType_Break : MidiEventActionType_NoAction;
}

bool CZuSound::GetMidiNoteOnAction() { return IntProp(*MidiEventsNode(this), ZuPropID_MidiPlayOnNoteType) == kPlayOnNoteOn; }

ZURESULT CZuSound::GetAudioParameters(ZuSoundParams& io_params, ZuMutedMap& io_muted, const ZuRTPCKey& in_key,
                                      ZuPBIModValues* io_pRanges, ZuModulatorToTriggerArray* io_pModulators,
                                      bool in_bBusCheck, CZuParameterNodeBase* in_pStopNode,
                                      CZuParameterNodeBase* in_pPrevious) {
  // The walk ends before this node, so nothing is added to io_params.
  if (this == in_pStopNode) return ZU_Success;
  const ZURESULT r = CZuSoundBase::GetAudioParameters(io_params, io_muted, in_key, io_pRanges, io_pModulators,
                                                      in_bBusCheck, in_pStopNode, in_pPrevious);
  ZuInt32 root = 0;
  // Pitch is in cents, 100 to a semitone: note 64 with root 60 adds 400, note 57 subtracts 300.
  // The 64-bit arithmetic keeps an extreme root value from overflowing.
  if (in_key.midiNote != ZU_INVALID_MIDI_NOTE && IsMidiNoteTracking(root))
    io_params.fPitch += (ZuReal32)(((ZuInt64)in_key.midiNote - root) * 100);
  return r;
}

ZURESULT CZuSound::HandleMidiEvent(const ZuMIDIEvent& in_event, CZuRegisteredObj* in_pGameObj,
                                   ZuUniqueID in_midiTargetID, CZuMidiNoteState* io_pNoteState) {
  // Success here means there is nothing to filter, so ordinary plays and those triggered by a
  // note-off go on to the renderer. MIDI treats a note-on with velocity 0 as a note-off.
  if ((in_event.byType & 0xF0) != kNoteOn || in_event.NoteOnOff.byVelocity == 0) return ZU_Success;
  const ZuUInt8 type = in_event.byType & 0xF0;
  const bool bHasNote = type == kNoteOff || type == kNoteOn || type == kNoteAftertouch;
  // Becomes the low byte of the pair stored with the note state, under the channel: channel 2 and
  // note 60 give 0x023C.
  const ZuUInt8 note = bHasNote ? in_event.NoteOnOff.byNote : 0xFF;
  // Without an entry the note-off cannot play this sound; the note-on still does.
  if (io_pNoteState) io_pNoteState->AddSound(GetMidiNoteOffAction(), this, (ZuUInt16)(in_event.byChan << 8 | note));

  if (g_pGameSyncMgr) {
    // The channel and note are part of the key, so notes held together keep separate values.
    ZuRTPCKey key;
    key.pGameObj = in_pGameObj;
    key.midiTargetID = in_midiTargetID;
    key.midiChannel = in_event.byChan;
    key.midiNote = note;
    const ZuReal32 fNote = (ZuReal32)in_event.NoteOnOff.byNote;
    // Equal temperament around A4: note 69 gives 69 / 12 - 5.75 = 0, hence 440 Hz, and note 81
    // gives 880 Hz.
    const ZuReal32 fFreq = (ZuReal32)(440.0 * pow(2.0, (ZuReal64)in_event.NoteOnOff.byNote / 12.0 - 5.75));
    g_pGameSyncMgr->SetGameSyncValue(ZuGameSyncID{kMidiNoteParam, ZuGameSyncType_MIDIParameter}, key, fNote, nullptr,
                                     ZuValueMeaning_Independent, false);
    g_pGameSyncMgr->SetGameSyncValue(ZuGameSyncID{kMidiFrequencyParam, ZuGameSyncType_MIDIParameter}, key, fFreq,
                                     nullptr, ZuValueMeaning_Independent, false);
  }
  // Decided last, so a sound that does not play on note-on has still been entered in the note
  // state and had its MIDI parameters set.
  return GetMidiNoteOnAction() ? ZU_Success : ZU_RejectedByFilter;
}

ZURESULT CZuSound::PlayInternal(ZuPBIParams& in_params) {
  const ZURESULT r =
      HandleMidiEvent(in_params.midiEvent, in_params.pGameObj, in_params.GetMidiTargetID(), in_params.pMidiNoteState);
  // A note-on rejected by the filter ends here, and the caller receives ZU_RejectedByFilter
  // without a voice being started.
  if (r != ZU_Success) return r;
  return CZuURenderer::Play(this, &m_Source, in_params);
}
