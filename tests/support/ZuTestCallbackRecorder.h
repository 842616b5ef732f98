// Records every game callback it receives: its type, a copy of its record, the thread it ran on.
// Register CallbackRecorder::Callback with the recorder as cookie; a test may add an action that runs
// inside each callback (to register, cancel or block from there).
#pragma once

#include <pthread.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ZU/SoundEngine/Common/ZuCallback.h"

namespace ZuTest {

struct RecordedCallback {
  ZuCallbackType eType;
  pthread_t thread;
  union Info {
    ZuCallbackInfo base;
    ZuEventCallbackInfo event;
    ZuMarkerCallbackInfo marker;
    ZuDurationCallbackInfo duration;
    ZuMIDIEventCallbackInfo midi;
    ZuMusicPlaylistCallbackInfo playlist;
    ZuMusicSyncCallbackInfo music;
    ZuDynamicSequenceItemCallbackInfo sequenceItem;
    ZuSpeakerVolumeMatrixCallbackInfo matrix;
  } info;
  std::string text;  // the marker label or user-cue name, copied

  // The playing ID, wherever the record's type keeps it.
  ZuPlayingID PlayingID() const;
};

class CallbackRecorder {
 public:
  typedef std::function<void(ZuCallbackType, ZuCallbackInfo*)> Action;

  CallbackRecorder() {}

  // The function to register; the cookie must be the recorder.
  static void Callback(ZuCallbackType in_eType, ZuCallbackInfo* in_pInfo);

  // Runs inside every later callback, after it was recorded.
  void SetAction(Action in_action);

  std::vector<RecordedCallback> Calls() const;
  size_t Count() const;
  size_t Count(ZuCallbackType in_eType) const;
  void Clear();

 private:
  CallbackRecorder(const CallbackRecorder&) = delete;
  CallbackRecorder& operator=(const CallbackRecorder&) = delete;

  mutable std::mutex m_mutex;
  std::vector<RecordedCallback> m_calls;
  Action m_action;
};

}  // namespace ZuTest
