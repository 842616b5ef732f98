// libaaudio.so opened at run time, so that the engine still runs on devices without AAudio. Every
// AAudio call goes through this table; a missing entry point makes its setter do nothing and every
// other wrapper answer 0.
#pragma once

#include <aaudio/AAudio.h>

#include "ZU/SoundEngine/Common/ZuResult.h"

// Keeps the handle of the opened library beside a table of function pointers, and offers wrappers
// that take the arguments of the AAudio functions they stand for. Init has to run before the
// wrappers can reach AAudio, and Term ends that. A stream is built in AAudio's own order: create a
// builder, set it up, open the stream, delete the builder, then work on the stream until it is
// closed.
class CZuAAudioLibrary {
 public:
  // decltype takes each pointer's type from the NDK header without using the function itself, so
  // nothing here makes the program link against libaaudio.so. The two names with a leading
  // underscore belong to functions prefixed AAudio_ alone, not AAudioStreamBuilder_ or
  // AAudioStream_.
  struct FuncHandles {
    decltype(&AAudio_createStreamBuilder) _createStreamBuilder;
    decltype(&AAudioStreamBuilder_setDirection) StreamBuilder_setDirection;
    decltype(&AAudioStreamBuilder_setPerformanceMode) StreamBuilder_setPerformanceMode;
    decltype(&AAudioStreamBuilder_setSampleRate) StreamBuilder_setSampleRate;
    decltype(&AAudioStreamBuilder_setBufferCapacityInFrames) StreamBuilder_setBufferCapacityInFrames;
    decltype(&AAudioStreamBuilder_setChannelCount) StreamBuilder_setChannelCount;
    decltype(&AAudioStreamBuilder_setSharingMode) StreamBuilder_setSharingMode;
    // setContentType and setUsage arrived with API level 28, two after AAudio itself, so the
    // library can open and still lack them.
    decltype(&AAudioStreamBuilder_setContentType) StreamBuilder_setContentType;
    decltype(&AAudioStreamBuilder_setUsage) StreamBuilder_setUsage;
    decltype(&AAudioStreamBuilder_setDataCallback) StreamBuilder_setDataCallback;
    decltype(&AAudioStreamBuilder_setErrorCallback) StreamBuilder_setErrorCallback;
    // The channel mask and the two spatialization setters exist from API level 32; on an older
    // device these entries are null although the library is open.
    decltype(&AAudioStreamBuilder_setChannelMask) StreamBuilder_setChannelMask;
    decltype(&AAudioStreamBuilder_setSpatializationBehavior) StreamBuilder_setSpatializationBehavior;
    decltype(&AAudioStreamBuilder_setIsContentSpatialized) StreamBuilder_setIsContentSpatialized;
    decltype(&AAudioStreamBuilder_openStream) StreamBuilder_openStream;
    decltype(&AAudioStreamBuilder_delete) StreamBuilder_delete;
    decltype(&AAudioStream_getState) Stream_getState;
    decltype(&AAudioStream_getChannelCount) Stream_getChannelCount;
    decltype(&AAudioStream_getBufferCapacityInFrames) Stream_getBufferCapacityInFrames;
    decltype(&AAudioStream_getBufferSizeInFrames) Stream_getBufferSizeInFrames;
    decltype(&AAudioStream_getFramesPerBurst) Stream_getFramesPerBurst;
    decltype(&AAudioStream_getFramesPerDataCallback) Stream_getFramesPerDataCallback;
    decltype(&AAudioStream_getPerformanceMode) Stream_getPerformanceMode;
    decltype(&AAudioStream_getXRunCount) Stream_getXRunCount;
    decltype(&AAudioStream_getFormat) Stream_getFormat;
    decltype(&AAudioStream_setBufferSizeInFrames) Stream_setBufferSizeInFrames;
    decltype(&AAudioStream_waitForStateChange) Stream_waitForStateChange;
    decltype(&AAudioStream_requestStart) Stream_requestStart;
    decltype(&AAudioStream_requestPause) Stream_requestPause;
    decltype(&AAudioStream_requestStop) Stream_requestStop;
    decltype(&AAudioStream_close) Stream_close;
    decltype(&AAudioStream_getChannelMask) Stream_getChannelMask;
    decltype(&AAudioStream_getSpatializationBehavior) Stream_getSpatializationBehavior;
    decltype(&AAudioStream_isContentSpatialized) Stream_isContentSpatialized;
    decltype(&AAudio_convertResultToText) _convertResultToText;
  };

  // m_funcs() zeroes the table, so each entry tests as null even before Init.
  CZuAAudioLibrary() : m_lib(nullptr), m_funcs() {}
  ~CZuAAudioLibrary() { Term(); }

  // ZU_DeviceNotCompatible when libaaudio.so does not open; entry points not found stay null.
  ZURESULT Init();
  // Runs more than once on one object: CZuAndroidSystem calls it from its own Term and from
  // DeactivateAAudio, and the destructor calls it again, so a repeated call has to be harmless.
  void Term();
  bool IsAAudioAvailable() const { return m_lib != nullptr; }
  bool IsSpatialAudioAvailable() const { return true; }
  // Hands out the raw table: unlike with the wrappers, the caller has to test an entry for null
  // before calling it.
  const FuncHandles& Funcs() const { return m_funcs; }

  // AAUDIO_OK is 0 as well, so a 0 from here does not by itself prove that a builder was made.
  aaudio_result_t createStreamBuilder(AAudioStreamBuilder** out_builder) const;
  void StreamBuilder_setDirection(AAudioStreamBuilder* b, aaudio_direction_t v) const;
  void StreamBuilder_setPerformanceMode(AAudioStreamBuilder* b, aaudio_performance_mode_t v) const;
  void StreamBuilder_setSampleRate(AAudioStreamBuilder* b, int32_t v) const;
  void StreamBuilder_setBufferCapacityInFrames(AAudioStreamBuilder* b, int32_t v) const;
  void StreamBuilder_setChannelCount(AAudioStreamBuilder* b, int32_t v) const;
  void StreamBuilder_setSharingMode(AAudioStreamBuilder* b, aaudio_sharing_mode_t v) const;
  void StreamBuilder_setContentType(AAudioStreamBuilder* b, aaudio_content_type_t v) const;
  void StreamBuilder_setUsage(AAudioStreamBuilder* b, aaudio_usage_t v) const;
  // AAudio runs the callback on a thread of its own and passes user back untouched, so what it
  // points to must outlive the stream.
  void StreamBuilder_setDataCallback(AAudioStreamBuilder* b, AAudioStream_dataCallback cb, void* user) const;
  void StreamBuilder_setErrorCallback(AAudioStreamBuilder* b, AAudioStream_errorCallback cb, void* user) const;
  void StreamBuilder_setChannelMask(AAudioStreamBuilder* b, aaudio_channel_mask_t v) const;
  void StreamBuilder_setSpatializationBehavior(AAudioStreamBuilder* b, aaudio_spatialization_behavior_t v) const;
  void StreamBuilder_setIsContentSpatialized(AAudioStreamBuilder* b, bool v) const;
  aaudio_result_t StreamBuilder_openStream(AAudioStreamBuilder* b, AAudioStream** out_stream) const;
  aaudio_result_t StreamBuilder_delete(AAudioStreamBuilder* b) const;
  // The 0 of a missing entry equals AAUDIO_STREAM_STATE_UNINITIALIZED.
  aaudio_stream_state_t Stream_getState(AAudioStream* s) const;
  int32_t Stream_getChannelCount(AAudioStream* s) const;
  int32_t Stream_getBufferCapacityInFrames(AAudioStream* s) const;
  int32_t Stream_getBufferSizeInFrames(AAudioStream* s) const;
  int32_t Stream_getFramesPerBurst(AAudioStream* s) const;
  int32_t Stream_getFramesPerDataCallback(AAudioStream* s) const;
  aaudio_performance_mode_t Stream_getPerformanceMode(AAudioStream* s) const;
  int32_t Stream_getXRunCount(AAudioStream* s) const;
  aaudio_format_t Stream_getFormat(AAudioStream* s) const;
  aaudio_result_t Stream_setBufferSizeInFrames(AAudioStream* s, int32_t v) const;
  aaudio_result_t Stream_waitForStateChange(AAudioStream* s, aaudio_stream_state_t in_state,
                                            aaudio_stream_state_t* out_next, int64_t in_timeoutNs) const;
  aaudio_result_t Stream_requestStart(AAudioStream* s) const;
  aaudio_result_t Stream_requestPause(AAudioStream* s) const;
  aaudio_result_t Stream_requestStop(AAudioStream* s) const;
  aaudio_result_t Stream_close(AAudioStream* s) const;
  aaudio_channel_mask_t Stream_getChannelMask(AAudioStream* s) const;
  aaudio_spatialization_behavior_t Stream_getSpatializationBehavior(AAudioStream* s) const;
  bool Stream_isContentSpatialized(AAudioStream* s) const;
  // The 0 of a missing entry is a null pointer here, so test the text before printing it.
  const char* convertResultToText(aaudio_result_t r) const;

 private:
  void* m_lib;
  FuncHandles m_funcs;

  // A copy would hold the same handle, and its destructor would terminate the library under the
  // first owner.
  CZuAAudioLibrary(const CZuAAudioLibrary&) = delete;
  CZuAAudioLibrary& operator=(const CZuAAudioLibrary&) = delete;
};
