/*
 * Keeps a log of engine callbacks that a test can read while other threads still add to it. The
 * static entry point finds its recorder through the cookie, builds the entry locally and takes the
 * mutex to append it. Readers get copies or counts made under the same mutex.
 */
#include "ZuTestCallbackRecorder.h"

#include <string.h>

namespace ZuTest {

namespace {

// Callback copies this many bytes, so the size must not exceed the record passed for the type;
// types not listed get the base part alone.
size_t InfoSize(ZuCallbackType in_eType) {
  if (in_eType & ZU_MusicSyncAll) return sizeof(ZuMusicSyncCallbackInfo);
  switch (in_eType) {
    case ZU_EndOfEvent:
    case ZU_MusicPlayStarted:
    case ZU_Starvation:
      return sizeof(ZuEventCallbackInfo);
    case ZU_EndOfDynamicSequenceItem:
      return sizeof(ZuDynamicSequenceItemCallbackInfo);
    case ZU_Marker:
      return sizeof(ZuMarkerCallbackInfo);
    case ZU_Duration:
      return sizeof(ZuDurationCallbackInfo);
    case ZU_SpeakerVolumeMatrix:
      return sizeof(ZuSpeakerVolumeMatrixCallbackInfo);
    case ZU_MusicPlaylistSelect:
      return sizeof(ZuMusicPlaylistCallbackInfo);
    case ZU_MIDIEvent:
      return sizeof(ZuMIDIEventCallbackInfo);
    default:
      return sizeof(ZuCallbackInfo);
  }
}

}  // namespace

ZuPlayingID RecordedCallback::PlayingID() const {
  if (eType & ZU_MusicSyncAll) return info.music.playingID;
  if (eType == ZU_EndOfDynamicSequenceItem) return info.sequenceItem.playingID;
  return info.event.playingID;
}

void CallbackRecorder::Callback(ZuCallbackType in_eType, ZuCallbackInfo* in_pInfo) {
  CallbackRecorder* pSelf = static_cast<CallbackRecorder*>(in_pInfo->pCookie);
  RecordedCallback call;
  // Clears the whole union since the copy may fill just its front; fields past it then read as
  // zero.
  memset(&call.info, 0, sizeof(call.info));
  call.eType = in_eType;
  call.thread = pthread_self();
  memcpy(&call.info, in_pInfo, InfoSize(in_eType));
  // The copied record still holds the caller's pointer, so the text is duplicated while the
  // callback runs.
  if (in_eType == ZU_Marker && call.info.marker.strLabel) call.text = call.info.marker.strLabel;
  if ((in_eType & ZU_MusicSyncAll) && call.info.music.pszUserCueName) call.text = call.info.music.pszUserCueName;
  Action action;
  {
    std::lock_guard<std::mutex> lock(pSelf->m_mutex);
    pSelf->m_calls.push_back(call);
    action = pSelf->m_action;
  }
  // Runs a copy outside the lock, so the action may call this recorder's own methods without
  // deadlocking on the mutex.
  if (action) action(in_eType, in_pInfo);
}

void CallbackRecorder::SetAction(Action in_action) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_action = std::move(in_action);
}

std::vector<RecordedCallback> CallbackRecorder::Calls() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_calls;
}

size_t CallbackRecorder::Count() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_calls.size();
}

size_t CallbackRecorder::Count(ZuCallbackType in_eType) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  size_t n = 0;
  for (const RecordedCallback& c : m_calls) n += c.eType == in_eType;
  return n;
}

void CallbackRecorder::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_calls.clear();
}

}  // namespace ZuTest
