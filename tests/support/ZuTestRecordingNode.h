// A node that keeps every play request and every action request it gets, and can start a stand-in
// voice for a playing ID (and end it) at the playing-ID manager, as a sound's voice would.
#pragma once

#include <vector>

#include "ZU/SoundEngine/Common/ZuActionParams.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPBIParams.h"
#include "ZU/SoundEngine/Common/ZuParameterNode.h"

class CZuTransportAware;

namespace ZuTest {

class RecordingNode : public CZuParameterNode {
 public:
  struct PlayRequest {
    ZuPBIParams::PBIType ePBIType;
    CZuPBIAware* pInstigator;
    CZuRegisteredObj* pGameObj;
    ZuPlayingID playingID;
    ZuUInt32 uFrameOffset;
    ZuUInt32 uBufferTick;  // the audio manager's tick when it came
    TransParamsBase transParams;
    ZuUInt8 midiEventChannel;
    ZuMidiEventEx midiEvent;
    CZuMidiNoteState* pMidiNoteState;
    ZuReal32 fFadeRatio;
    ZuUniqueID sequenceID;
    ZuContParams* pContinuousParams;
    PlayHistory playHistory;
    bool bSkipDelay;
    bool bMidiCheckParent;
    bool bIsFirst;
    bool bPlayDirectly;
    bool bHasExternalSources;
    CZuPath* pPath;  // a continuation's path, when it carries one
    ZuUInt32 uContListItems;  // items of the request's continuation list; ~0u without one
    ZuPlaybackState ePlaybackState;
  };
  struct ActionRequest {
    ActionParams params;
    // Seek requests only.
    bool bSeek;
    ZuReal32 fSeekPercent;
    ZuTimeMs iSeekTime;
    bool bIsSeekRelativeToDuration;
    bool bSnapToNearestMarker;
  };

  // Null when out of memory. A bus, with in_bIsBus.
  static RecordingNode* Create(ZuUniqueID in_id, bool in_bIsBus = false);
  ZuNodeCategory NodeCategory() override { return m_bIsBusCategory ? ZuNodeCategory_Bus : m_eCategory; }

  ZURESULT PlayInternal(ZuPBIParams& in_params) override;
  void ExecuteAction(ActionParams& in_params) override;
  ZURESULT IncrementActivityCount(ZuUInt16 in_flags) override {
    m_iActivity += in_flags;
    return ZU_Success;
  }
  void DecrementActivityCount(ZuUInt16 in_flags) override { m_iActivity -= in_flags; }

  // A stand-in voice starts playing for the ID (CZuPlayingMgr::SetPBI) or ends (Remove).
  ZURESULT StartVoice(ZuPlayingID in_playingID, CZuRegisteredObj* in_pGameObj = nullptr);
  void EndVoice(ZuPlayingID in_playingID);
  // Ends every voice still playing.
  void EndAllVoices();

  std::vector<PlayRequest> m_plays;
  std::vector<ActionRequest> m_actions;
  ZURESULT m_playResult = ZU_Success;
  bool m_bStartVoiceOnPlay = false;  // each play starts a voice for its playing ID
  bool m_bTakePath = false;          // a continuation's path passes to the new item
  ZuNodeCategory m_eCategory = ZuNodeCategory_Sound;
  int m_iActivity = 0;  // activity counted by waiting continuations

 private:
  RecordingNode(ZuUniqueID in_id, bool in_bIsBus) : CZuParameterNode(in_id, in_bIsBus) {}
  CZuTransportAware* Voice(size_t in_i) { return (CZuTransportAware*)(void*)&m_voiceTags[in_i]; }

  struct VoiceTag {
    ZuPlayingID playingID;
    bool bLive;
  };
  // Each voice's address stands for the voice; reserved so that addresses stay put.
  std::vector<VoiceTag> m_voiceTags = std::vector<VoiceTag>(64, VoiceTag{0, false});
};

}  // namespace ZuTest
