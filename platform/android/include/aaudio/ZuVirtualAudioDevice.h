// Test controls of the virtual output device behind our libaaudio.so. Tests reach it through the
// same library the engine opens (dlopen of "libaaudio.so" on the run path), so both see one device.
#pragma once

#include <dlfcn.h>
#include <stdint.h>

#include <vector>

#include "aaudio/AAudio.h"

namespace ZuVirtualAudio {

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
  virtual void Disconnect(int in_stream) = 0;
  // The error callback with AAUDIO_ERROR_TIMEOUT; the stream stalls, its state stays.
  virtual void Timeout(int in_stream) = 0;
  // Every frame the stream played, as float samples (16-bit streams converted by 1/32768).
  virtual std::vector<float> Played(int in_stream) = 0;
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
