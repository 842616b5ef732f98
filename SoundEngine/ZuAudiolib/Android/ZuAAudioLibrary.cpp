/*
 * Binds Android's AAudio at run time, so the program also starts on devices that don't have the
 * library. Init opens it and looks up each entry point by name into m_funcs, and the wrapper
 * methods forward to those pointers. A single entry point that is absent doesn't fail Init: its
 * setter then does nothing and its getter returns a zero value, apart from two functions that get
 * local replacements. Term closes the library and clears the table, so streams and builders have
 * to be closed and deleted before it.
 */
#include "SoundEngine/ZuAudiolib/Android/ZuAAudioLibrary.h"

#include <dlfcn.h>

namespace {

// Devices before the x-run count have none to report.
int32_t NoXRunCount(AAudioStream*) { return -1; }
// Keeps convertResultToText from returning null after a successful Init on a device that lacks the
// text function.
const char* NoResultText(aaudio_result_t) { return ""; }

// F is taken from the table's field, and the cast can't check it against the real function, so the
// field's declared type must match AAudio's signature exactly. If neither name is found the field
// becomes null, which the wrappers test for.
template <typename F>
void Find(void* in_lib, F& out_f, const char* in_pszName, const char* in_pszFallback = nullptr) {
  void* p = dlsym(in_lib, in_pszName);
  if (!p && in_pszFallback) p = dlsym(in_lib, in_pszFallback);
  out_f = reinterpret_cast<F>(p);
}

}  // namespace

ZURESULT CZuAAudioLibrary::Init() {
  // Drops the handle of an earlier Init, which would otherwise leak, and leaves the table empty if
  // the library can't be opened.
  Term();
  // glibc refuses a mode of 0; the phone's loader takes it as RTLD_NOW.
  m_lib = dlopen("libaaudio.so", RTLD_NOW);
  if (!m_lib) {
    // Reading the message also clears it, so a later dlerror call elsewhere doesn't report this
    // failure as its own.
    dlerror();
    return ZU_DeviceNotCompatible;
  }
  FuncHandles& f = m_funcs;
  Find(m_lib, f._createStreamBuilder, "AAudio_createStreamBuilder");
  Find(m_lib, f.StreamBuilder_setDirection, "AAudioStreamBuilder_setDirection");
  Find(m_lib, f.StreamBuilder_setPerformanceMode, "AAudioStreamBuilder_setPerformanceMode");
  Find(m_lib, f.StreamBuilder_setSampleRate, "AAudioStreamBuilder_setSampleRate");
  Find(m_lib, f.StreamBuilder_setBufferCapacityInFrames, "AAudioStreamBuilder_setBufferCapacityInFrames");
  // AAudio has had the channel count under two names. The current one is tried first, and the
  // older samples-per-frame name serves devices that export only that; Stream_getChannelCount
  // below does the same.
  Find(m_lib, f.StreamBuilder_setChannelCount, "AAudioStreamBuilder_setChannelCount",
       "AAudioStreamBuilder_setSamplesPerFrame");
  Find(m_lib, f.StreamBuilder_setSharingMode, "AAudioStreamBuilder_setSharingMode");
  Find(m_lib, f.StreamBuilder_setContentType, "AAudioStreamBuilder_setContentType");
  Find(m_lib, f.StreamBuilder_setUsage, "AAudioStreamBuilder_setUsage");
  Find(m_lib, f.StreamBuilder_setDataCallback, "AAudioStreamBuilder_setDataCallback");
  Find(m_lib, f.StreamBuilder_setErrorCallback, "AAudioStreamBuilder_setErrorCallback");
  // The channel mask and spatialization calls are later additions to AAudio, so these are the
  // likeliest to stay null on older devices.
  Find(m_lib, f.StreamBuilder_setChannelMask, "AAudioStreamBuilder_setChannelMask");
  Find(m_lib, f.StreamBuilder_setSpatializationBehavior, "AAudioStreamBuilder_setSpatializationBehavior");
  Find(m_lib, f.StreamBuilder_setIsContentSpatialized, "AAudioStreamBuilder_setIsContentSpatialized");
  Find(m_lib, f.StreamBuilder_openStream, "AAudioStreamBuilder_openStream");
  Find(m_lib, f.StreamBuilder_delete, "AAudioStreamBuilder_delete");
  Find(m_lib, f.Stream_getState, "AAudioStream_getState");
  Find(m_lib, f.Stream_getChannelCount, "AAudioStream_getChannelCount", "AAudioStream_getSamplesPerFrame");
  Find(m_lib, f.Stream_getBufferCapacityInFrames, "AAudioStream_getBufferCapacityInFrames");
  Find(m_lib, f.Stream_getBufferSizeInFrames, "AAudioStream_getBufferSizeInFrames");
  Find(m_lib, f.Stream_getFramesPerBurst, "AAudioStream_getFramesPerBurst");
  Find(m_lib, f.Stream_getFramesPerDataCallback, "AAudioStream_getFramesPerDataCallback");
  Find(m_lib, f.Stream_getPerformanceMode, "AAudioStream_getPerformanceMode");
  Find(m_lib, f.Stream_getXRunCount, "AAudioStream_getXRunCount");
  // Without this the wrapper would return 0, which reads as a stream that has had no x-runs; -1
  // can be told apart from a real count.
  if (!f.Stream_getXRunCount) f.Stream_getXRunCount = NoXRunCount;
  Find(m_lib, f.Stream_getFormat, "AAudioStream_getFormat");
  Find(m_lib, f.Stream_setBufferSizeInFrames, "AAudioStream_setBufferSizeInFrames");
  Find(m_lib, f.Stream_waitForStateChange, "AAudioStream_waitForStateChange");
  Find(m_lib, f.Stream_requestStart, "AAudioStream_requestStart");
  Find(m_lib, f.Stream_requestPause, "AAudioStream_requestPause");
  Find(m_lib, f.Stream_requestStop, "AAudioStream_requestStop");
  Find(m_lib, f.Stream_close, "AAudioStream_close");
  Find(m_lib, f.Stream_getChannelMask, "AAudioStream_getChannelMask");
  Find(m_lib, f.Stream_getSpatializationBehavior, "AAudioStream_getSpatializationBehavior");
  Find(m_lib, f.Stream_isContentSpatialized, "AAudioStream_isContentSpatialized");
  Find(m_lib, f._convertResultToText, "AAudio_convertResultToText");
  if (!f._convertResultToText) f._convertResultToText = NoResultText;
  return ZU_Success;
}

// Can be called repeatedly, or after a failed Init, because the handle is tested and then reset.
void CZuAAudioLibrary::Term() {
  if (m_lib) dlclose(m_lib);
  m_lib = nullptr;
  // The pointers lead into the library just closed, so they must not outlive it. From here the
  // wrappers fall back to their zero results, and Stream_close no longer closes anything.
  m_funcs = FuncHandles();
}

// The method and its field in FuncHandles must share one name, as the macro uses it for both. For
// example, StreamBuilder_setUsage tests and calls m_funcs.StreamBuilder_setUsage.
#define ZU_AAUDIO_SET(name, T)                                           \
  void CZuAAudioLibrary::name(AAudioStreamBuilder* b, T v) const {       \
    if (m_funcs.name) m_funcs.name(b, v);                                \
  }
// R() is 0 for numbers and enumerations and false for bool, so a missing Stream_getState yields 0,
// AAudio's uninitialized state.
#define ZU_AAUDIO_GET(name, R)                                           \
  R CZuAAudioLibrary::name(AAudioStream* s) const { return m_funcs.name ? m_funcs.name(s) : R(); }

// Written out by hand because the macros need a builder or a stream as first argument. The builder
// it creates belongs to the caller, who releases it with StreamBuilder_delete.
aaudio_result_t CZuAAudioLibrary::createStreamBuilder(AAudioStreamBuilder** out_builder) const {
  return m_funcs._createStreamBuilder ? m_funcs._createStreamBuilder(out_builder) : 0;
}
ZU_AAUDIO_SET(StreamBuilder_setDirection, aaudio_direction_t)
ZU_AAUDIO_SET(StreamBuilder_setPerformanceMode, aaudio_performance_mode_t)
ZU_AAUDIO_SET(StreamBuilder_setSampleRate, int32_t)
ZU_AAUDIO_SET(StreamBuilder_setBufferCapacityInFrames, int32_t)
ZU_AAUDIO_SET(StreamBuilder_setChannelCount, int32_t)
ZU_AAUDIO_SET(StreamBuilder_setSharingMode, aaudio_sharing_mode_t)
ZU_AAUDIO_SET(StreamBuilder_setContentType, aaudio_content_type_t)
ZU_AAUDIO_SET(StreamBuilder_setUsage, aaudio_usage_t)
ZU_AAUDIO_SET(StreamBuilder_setChannelMask, aaudio_channel_mask_t)
ZU_AAUDIO_SET(StreamBuilder_setSpatializationBehavior, aaudio_spatialization_behavior_t)
ZU_AAUDIO_SET(StreamBuilder_setIsContentSpatialized, bool)
void CZuAAudioLibrary::StreamBuilder_setDataCallback(AAudioStreamBuilder* b, AAudioStream_dataCallback cb,
                                                     void* user) const {
  // AAudio hands user back on each callback, from a thread of its own, so what it points to has to
  // live until the stream is closed. The same goes for the error callback.
  if (m_funcs.StreamBuilder_setDataCallback) m_funcs.StreamBuilder_setDataCallback(b, cb, user);
}
void CZuAAudioLibrary::StreamBuilder_setErrorCallback(AAudioStreamBuilder* b, AAudioStream_errorCallback cb,
                                                      void* user) const {
  if (m_funcs.StreamBuilder_setErrorCallback) m_funcs.StreamBuilder_setErrorCallback(b, cb, user);
}
aaudio_result_t CZuAAudioLibrary::StreamBuilder_openStream(AAudioStreamBuilder* b, AAudioStream** out_stream) const {
  // The builder stays the caller's after opening and still needs StreamBuilder_delete; the stream
  // is released separately through Stream_close.
  return m_funcs.StreamBuilder_openStream ? m_funcs.StreamBuilder_openStream(b, out_stream) : 0;
}
aaudio_result_t CZuAAudioLibrary::StreamBuilder_delete(AAudioStreamBuilder* b) const {
  return m_funcs.StreamBuilder_delete ? m_funcs.StreamBuilder_delete(b) : 0;
}
// The start, pause, stop and close requests use the getter macro too, since they also take just
// the stream and return one value.
ZU_AAUDIO_GET(Stream_getState, aaudio_stream_state_t)
ZU_AAUDIO_GET(Stream_getChannelCount, int32_t)
ZU_AAUDIO_GET(Stream_getBufferCapacityInFrames, int32_t)
ZU_AAUDIO_GET(Stream_getBufferSizeInFrames, int32_t)
ZU_AAUDIO_GET(Stream_getFramesPerBurst, int32_t)
ZU_AAUDIO_GET(Stream_getFramesPerDataCallback, int32_t)
ZU_AAUDIO_GET(Stream_getPerformanceMode, aaudio_performance_mode_t)
ZU_AAUDIO_GET(Stream_getXRunCount, int32_t)
ZU_AAUDIO_GET(Stream_getFormat, aaudio_format_t)
ZU_AAUDIO_GET(Stream_requestStart, aaudio_result_t)
ZU_AAUDIO_GET(Stream_requestPause, aaudio_result_t)
ZU_AAUDIO_GET(Stream_requestStop, aaudio_result_t)
ZU_AAUDIO_GET(Stream_close, aaudio_result_t)
ZU_AAUDIO_GET(Stream_getChannelMask, aaudio_channel_mask_t)
ZU_AAUDIO_GET(Stream_getSpatializationBehavior, aaudio_spatialization_behavior_t)
ZU_AAUDIO_GET(Stream_isContentSpatialized, bool)
aaudio_result_t CZuAAudioLibrary::Stream_setBufferSizeInFrames(AAudioStream* s, int32_t v) const {
  // AAudio may settle on another size than v, so the result is the size in effect, or a negative
  // error code.
  return m_funcs.Stream_setBufferSizeInFrames ? m_funcs.Stream_setBufferSizeInFrames(s, v) : 0;
}
aaudio_result_t CZuAAudioLibrary::Stream_waitForStateChange(AAudioStream* s, aaudio_stream_state_t in_state,
                                                            aaudio_stream_state_t* out_next,
                                                            int64_t in_timeoutNs) const {
  // Blocks while the stream is still in in_state, for at most in_timeoutNs nanoseconds, so it
  // doesn't belong in the data callback.
  return m_funcs.Stream_waitForStateChange ? m_funcs.Stream_waitForStateChange(s, in_state, out_next, in_timeoutNs)
                                           : 0;
}
const char* CZuAAudioLibrary::convertResultToText(aaudio_result_t r) const {
  // Null comes back only while the library isn't loaded, because Init fills this pointer in every
  // case.
  return m_funcs._convertResultToText ? m_funcs._convertResultToText(r) : nullptr;
}
