#include "ZuTestRecordingNode.h"

#include <new>

#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuContinuationList.h"
#include "ZU/SoundEngine/Common/ZuPlayingMgr.h"

namespace ZuTest {

RecordingNode* RecordingNode::Create(ZuUniqueID in_id, bool in_bIsBus) {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(RecordingNode));
  return p ? ::new (p) RecordingNode(in_id, in_bIsBus) : nullptr;
}

ZURESULT RecordingNode::PlayInternal(ZuPBIParams& in_params) {
  PlayRequest r{};
  r.ePBIType = in_params.ePBIType;
  r.pInstigator = in_params.pInstigator;
  r.pGameObj = in_params.pGameObj;
  r.playingID = in_params.userParams.PlayingID();
  r.uFrameOffset = in_params.uFrameOffset;
  r.uBufferTick = g_pAudioMgr ? g_pAudioMgr->GetBufferTick() : 0;
  r.transParams = in_params.transParams;
  r.midiEventChannel = in_params.midiEvent.byChan;
  r.midiEvent = in_params.midiEvent;
  r.pMidiNoteState = in_params.pMidiNoteState;
  r.fFadeRatio = in_params.fFadeRatio;
  r.sequenceID = in_params.sequenceID;
  r.pContinuousParams = in_params.pContinuousParams;
  r.playHistory = in_params.playHistory;
  r.bSkipDelay = in_params.delayParams.bSkipDelay;
  r.bMidiCheckParent = in_params.bMidiCheckParent;
  r.bIsFirst = in_params.bIsFirst;
  r.bPlayDirectly = in_params.bPlayDirectly;
  r.bHasExternalSources = in_params.userParams.ExternalSources() != nullptr;
  ZuPathInfo* pPathInfo = in_params.pContinuousParams ? in_params.pContinuousParams->pPathInfo : nullptr;
  r.pPath = pPathInfo ? pPathInfo->pPBPath : nullptr;
  CZuContinuationList* pList = in_params.pContinuousParams ? in_params.pContinuousParams->pContList : nullptr;
  // ~0u keeps a request without a list apart from one whose list is empty, which gives 0.
  r.uContListItems = pList ? pList->m_listItems.Length() : ~0u;
  r.ePlaybackState = in_params.ePlaybackState;
  // Runs after r.pPath has taken the pointer, so the record still holds the path once the caller's
  // info has lost it.
  if (pPathInfo && m_bTakePath) pPathInfo->pPBPath = nullptr;
  m_plays.push_back(r);
  // The play is already recorded, so a refused play shows up too. StartVoice's own result is
  // dropped: the caller sees m_playResult either way.
  if (m_bStartVoiceOnPlay && m_playResult == ZU_Success) StartVoice(r.playingID, r.pGameObj);
  return m_playResult;
}

void RecordingNode::ExecuteAction(ActionParams& in_params) {
  ActionRequest r{};
  // This copies just the ActionParams base, which cuts off the fields of a seek; they are fetched
  // separately below.
  r.params = in_params;
  if (in_params.eType == ActionParamType_Seek) {
    const SeekActionParams& seek = static_cast<const SeekActionParams&>(in_params);
    r.bSeek = true;
    r.bIsSeekRelativeToDuration = seek.bIsSeekRelativeToDuration;
    r.bSnapToNearestMarker = seek.bSnapToNearestMarker;
    if (seek.bIsSeekRelativeToDuration)
      r.fSeekPercent = seek.fSeekPercent;
    else
      r.iSeekTime = seek.iSeekTime;
  }
  m_actions.push_back(r);
}

ZURESULT RecordingNode::StartVoice(ZuPlayingID in_playingID, CZuRegisteredObj* in_pGameObj) {
  for (size_t i = 0; i < m_voiceTags.size(); ++i) {
    if (m_voiceTags[i].bLive) continue;
    ZuUInt32 uNotif = 0;
    const ZURESULT eResult = g_pPlayingMgr->SetPBI(in_playingID, Voice(i), in_pGameObj, &uNotif);
    // On failure the slot stays free for the next call. ZU_Fail below means that all 64 slots are
    // live.
    if (eResult == ZU_Success) m_voiceTags[i] = VoiceTag{in_playingID, true};
    return eResult;
  }
  return ZU_Fail;
}

// Ends the first live voice of the ID, so an ID with two voices needs two calls. An ID without a
// live voice is ignored.
void RecordingNode::EndVoice(ZuPlayingID in_playingID) {
  for (size_t i = 0; i < m_voiceTags.size(); ++i) {
    if (!m_voiceTags[i].bLive || m_voiceTags[i].playingID != in_playingID) continue;
    m_voiceTags[i].bLive = false;
    g_pPlayingMgr->Remove(in_playingID, Voice(i));
    return;
  }
}

void RecordingNode::EndAllVoices() {
  for (size_t i = 0; i < m_voiceTags.size(); ++i)
    if (m_voiceTags[i].bLive) EndVoice(m_voiceTags[i].playingID);
}

}  // namespace ZuTest
