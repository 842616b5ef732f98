// Test controls of the virtual output device behind our libaaudio.so. Tests reach it through the
// same library the engine opens (dlopen of "libaaudio.so" on the run path), so both see one device.
#pragma once

#include <dlfcn.h>
#include <stdint.h>

#include <vector>

#include "SLES/OpenSLES_Android.h"
#include "aaudio/AAudio.h"

namespace ZuVirtualAudio {

// What OpenSL ES objects made from now on get. A call "counts" when it is one of slCreateEngine,
// Realize, GetInterface, RegisterCallback (object or buffer queue), CreateOutputMix,
// CreateAudioPlayer, SetConfiguration or SetPlayState: the buffer queue's data calls never count.
struct OpenSLConfig {
  uint32_t refusedChannelCounts = 0;  // bit n set: a player of n channels is refused, SL_RESULT_PARAMETER_INVALID
  int32_t failAtCall = 0;             // not 0: that counting call (1 = the first since Reset) answers failResult
  SLresult failResult = SL_RESULT_INTERNAL_ERROR;
  SLresult realizeResult = SL_RESULT_SUCCESS;  // of every Realize
  SLresult createAudioPlayerResult = SL_RESULT_SUCCESS;
  SLresult setPlayStateResult = SL_RESULT_SUCCESS;
};

// What streams opened from now on get.
struct DeviceConfig {
  aaudio_format_t format = AAUDIO_FORMAT_PCM_FLOAT;
  int32_t framesPerBurst = 192;
  int32_t capacityInFrames = 0;     // 0: the builder's capacity, else 4 bursts
  int32_t maxChannels = 12;         // an open asking for more fails with AAUDIO_ERROR_OUT_OF_RANGE
  int32_t openedChannels = 0;       // not 0: the stream opens with this many channels whatever was asked
  aaudio_result_t openResult = AAUDIO_OK;
  aaudio_result_t startResult = AAUDIO_OK;  // e.g. AAUDIO_ERROR_UNAVAILABLE
  bool stepped = true;              // false: a clock thread asks for a burst every burst period
  OpenSLConfig sl;                  // OpenSL ES players are stepped or paced as above too
};

// What an OpenSL ES audio player was made with and what happened to it.
struct PlayerInfo {
  uint32_t numChannels;
  uint32_t channelMask;
  uint32_t milliHz;
  uint32_t bitsPerSample;
  uint32_t containerSize;
  uint32_t endianness;
  uint32_t sourceLocator;
  uint32_t numBuffers;  // of the source's buffer queue
  uint32_t sinkLocator;
  int32_t streamType;        // -1 until set through the Android configuration
  int32_t performanceMode;   // -1 until set
  uint32_t playState;
  bool realized;
  bool destroyed;
  int32_t enqueues;          // accepted, replays included
  int32_t replays;           // enqueues of the span enqueued just before (the same bytes again)
  int32_t refusedEnqueues;   // the queue was full
  int32_t buffersPlayed;
  int32_t queueCallbacks;
  int32_t maxQueued;
  int32_t objectEvents;      // delivered to the player's object callback
};

// The OpenSL ES side of the device: one record per audio player made since Reset, destroyed ones
// included. Each player has a thread of its own that plays one queued buffer at a time (reading its
// bytes only then) and then runs the queue callback: stepped by a test, or paced at the buffer's
// duration.
class OpenSLPlayers {
 public:
  virtual ~OpenSLPlayers() {}
  virtual void Reset() = 0;
  virtual int NumPlayers() = 0;
  virtual PlayerInfo Info(int in_player) = 0;
  // Stepped players: plays in_buffers queued buffers on the player's thread and returns those played
  // (a player that is not playing, is stalled, has an empty queue or is destroyed plays none).
  virtual int Step(int in_player, int in_buffers) = 0;
  virtual void Stall(int in_player, bool in_stalled) = 0;
  // Every frame played, 16-bit samples interleaved; replayed buffers left out when asked.
  virtual std::vector<int16_t> Played(int in_player, bool in_withReplays = true) = 0;
  // Engine, output mix and player objects made and not destroyed; engines made since Reset.
  virtual int LiveObjects() = 0;
  virtual int EnginesMade() = 0;
  virtual int CountingCalls() = 0;  // since Reset
  // Runs every live object's callback with the event; returns how many ran.
  virtual int RaiseObjectEvent(SLuint32 in_event) = 0;
  // Object events delivered to any object since Reset.
  virtual int ObjectEvents() = 0;
};

// What a stream was opened with and what happened to it.
struct StreamInfo {
  int32_t channelCount;
  aaudio_channel_mask_t channelMask;
  int32_t sampleRate;
  aaudio_format_t format;
  aaudio_sharing_mode_t sharingMode;
  aaudio_performance_mode_t performanceMode;
  aaudio_spatialization_behavior_t spatializationBehavior;
  bool contentSpatialized;
  int32_t requestedCapacity;
  int32_t capacity;
  int32_t bufferSize;
  int32_t framesPerBurst;
  aaudio_stream_state_t state;
  int32_t dataCallbacks;
  int32_t errorCallbacks;
  int32_t errorsDropped;  // raised while the stream was closing or closed: no callback ran
};

class Device {
 public:
  virtual ~Device() {}
  // Closes nothing; forgets closed streams and takes the configuration for new ones.
  virtual void Reset(const DeviceConfig& in_config) = 0;
  virtual void Configure(const DeviceConfig& in_config) = 0;
  virtual int NumStreams() = 0;  // opened since Reset, closed ones included
  virtual StreamInfo Info(int in_stream) = 0;
  // Stepped streams: runs in_bursts data callbacks on the stream's own thread and returns those
  // that ran (a stopped, stalled or closed stream runs none).
  virtual int Step(int in_stream, int in_bursts) = 0;
  virtual void SetXRunCount(int in_stream, int32_t in_xruns) = 0;
  virtual void Stall(int in_stream, bool in_stalled) = 0;
  // State DISCONNECTED, then the error callback with AAUDIO_ERROR_DISCONNECTED; returns after it ran.
  // A stream whose close has begun keeps its state and gets no callback (counted as dropped): the
  // engine may see the state and close the stream before the callback runs.
  virtual void Disconnect(int in_stream) = 0;
  // The error callback with AAUDIO_ERROR_TIMEOUT; the stream stalls, its state stays.
  virtual void Timeout(int in_stream) = 0;
  // Every frame the stream played, as float samples (16-bit streams converted by 1/32768).
  virtual std::vector<float> Played(int in_stream) = 0;
  virtual DeviceConfig Current() = 0;
  // The OpenSL ES side (our libOpenSLES.so attaches itself when loaded), or null.
  virtual OpenSLPlayers* OpenSL() = 0;
  virtual void AttachOpenSL(OpenSLPlayers* in_pPlayers) = 0;
};

typedef Device* (*GetDeviceFunc)();

// The device of the libaaudio.so on the run path, or null when there is none.
inline Device* GetDevice() {
  static Device* s_pDevice = nullptr;
  if (!s_pDevice) {
    void* hLib = dlopen("libaaudio.so", RTLD_NOW);
    if (!hLib) return nullptr;
    GetDeviceFunc pfn = reinterpret_cast<GetDeviceFunc>(dlsym(hLib, "ZuVirtualAudio_GetDevice"));
    s_pDevice = pfn ? pfn() : nullptr;
  }
  return s_pDevice;
}

}  // namespace ZuVirtualAudio
