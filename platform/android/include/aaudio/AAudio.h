// Our stand-in for the Android AAudio interface: the names, signatures and constant values of the
// functions the engine looks up in libaaudio.so at run time.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// These types are all the same 32-bit integer, so the compiler won't notice a usage passed where a
// content type belongs.
typedef int32_t aaudio_result_t;
typedef int32_t aaudio_direction_t;
typedef int32_t aaudio_format_t;
typedef int32_t aaudio_sharing_mode_t;
typedef int32_t aaudio_performance_mode_t;
typedef int32_t aaudio_stream_state_t;
typedef int32_t aaudio_content_type_t;
typedef int32_t aaudio_usage_t;
typedef int32_t aaudio_spatialization_behavior_t;
typedef int32_t aaudio_data_callback_result_t;
typedef uint32_t aaudio_channel_mask_t;

// Errors are negative, which lets a call return either a count or an error in one integer.
// AAUDIO_ERROR_BASE marks where the range starts. The values have gaps, so they can't index a
// table.
enum {
  AAUDIO_OK = 0,
  AAUDIO_ERROR_BASE = -900,
  AAUDIO_ERROR_DISCONNECTED = -899,
  AAUDIO_ERROR_ILLEGAL_ARGUMENT = -898,
  AAUDIO_ERROR_INTERNAL = -896,
  AAUDIO_ERROR_INVALID_STATE = -895,
  AAUDIO_ERROR_INVALID_HANDLE = -892,
  AAUDIO_ERROR_UNIMPLEMENTED = -890,
  AAUDIO_ERROR_UNAVAILABLE = -889,
  AAUDIO_ERROR_NO_FREE_HANDLES = -888,
  AAUDIO_ERROR_NO_MEMORY = -887,
  AAUDIO_ERROR_NULL = -886,
  AAUDIO_ERROR_TIMEOUT = -885,
  AAUDIO_ERROR_WOULD_BLOCK = -884,
  AAUDIO_ERROR_INVALID_FORMAT = -883,
  AAUDIO_ERROR_OUT_OF_RANGE = -882,
  AAUDIO_ERROR_NO_SERVICE = -881,
  AAUDIO_ERROR_INVALID_RATE = -880,
};

enum { AAUDIO_DIRECTION_OUTPUT = 0, AAUDIO_DIRECTION_INPUT = 1 };
// A PCM_I16 sample takes 2 bytes and a PCM_FLOAT sample 4, so 192 stereo frames fill 768 or 1536
// bytes.
enum { AAUDIO_FORMAT_INVALID = -1, AAUDIO_FORMAT_UNSPECIFIED = 0, AAUDIO_FORMAT_PCM_I16 = 1, AAUDIO_FORMAT_PCM_FLOAT = 2 };
enum { AAUDIO_SHARING_MODE_EXCLUSIVE = 0, AAUDIO_SHARING_MODE_SHARED = 1 };
// Modes start at 10, so a zeroed setting isn't a valid mode.
enum {
  AAUDIO_PERFORMANCE_MODE_NONE = 10,
  AAUDIO_PERFORMANCE_MODE_POWER_SAVING = 11,
  AAUDIO_PERFORMANCE_MODE_LOW_LATENCY = 12,
};
// The -ING values are passing states that a request enters before the stream settles: a start goes
// through STARTING to STARTED.
enum {
  AAUDIO_STREAM_STATE_UNINITIALIZED = 0,
  AAUDIO_STREAM_STATE_UNKNOWN = 1,
  AAUDIO_STREAM_STATE_OPEN = 2,
  AAUDIO_STREAM_STATE_STARTING = 3,
  AAUDIO_STREAM_STATE_STARTED = 4,
  AAUDIO_STREAM_STATE_PAUSING = 5,
  AAUDIO_STREAM_STATE_PAUSED = 6,
  AAUDIO_STREAM_STATE_FLUSHING = 7,
  AAUDIO_STREAM_STATE_FLUSHED = 8,
  AAUDIO_STREAM_STATE_STOPPING = 9,
  AAUDIO_STREAM_STATE_STOPPED = 10,
  AAUDIO_STREAM_STATE_CLOSING = 11,
  AAUDIO_STREAM_STATE_CLOSED = 12,
  AAUDIO_STREAM_STATE_DISCONNECTED = 13,
};
enum { AAUDIO_CONTENT_TYPE_SPEECH = 1, AAUDIO_CONTENT_TYPE_MUSIC = 2, AAUDIO_CONTENT_TYPE_MOVIE = 3 };
enum { AAUDIO_USAGE_MEDIA = 1, AAUDIO_USAGE_GAME = 14 };
enum { AAUDIO_SPATIALIZATION_BEHAVIOR_AUTO = 1, AAUDIO_SPATIALIZATION_BEHAVIOR_NEVER = 2 };
enum { AAUDIO_CALLBACK_RESULT_CONTINUE = 0, AAUDIO_CALLBACK_RESULT_STOP = 1 };
enum {
  AAUDIO_UNSPECIFIED = 0,
};
// Channel masks are sums of speaker bits. 5.1 is 63, 7.1 adds 1536 to make 1599, and 7.1.4 adds
// 184320 to that to make 185919. The mask isn't the channel count: 63 stands for six channels.
enum {
  AAUDIO_CHANNEL_INVALID = -1,
  AAUDIO_CHANNEL_STEREO = 3,
  AAUDIO_CHANNEL_5POINT1 = 63,
  AAUDIO_CHANNEL_7POINT1 = 1599,
  AAUDIO_CHANNEL_5POINT1POINT2 = 786495,
  AAUDIO_CHANNEL_7POINT1POINT2 = 788031,
  AAUDIO_CHANNEL_7POINT1POINT4 = 185919,
};

typedef struct AAudioStreamStruct AAudioStream;
typedef struct AAudioStreamBuilderStruct AAudioStreamBuilder;

// Runs on a time-critical thread, so it shouldn't block, allocate or close the stream. It has to
// fill numFrames times the channel count samples, and numFrames may differ between calls.
typedef aaudio_data_callback_result_t (*AAudioStream_dataCallback)(AAudioStream* stream, void* userData,
                                                                   void* audioData, int32_t numFrames);
// Reports a lost stream, for example after a device is unplugged. Stop and close it from another
// thread, not from inside this callback.
typedef void (*AAudioStream_errorCallback)(AAudioStream* stream, void* userData, aaudio_result_t error);

const char* AAudio_convertResultToText(aaudio_result_t returnCode);
// The order is to create a builder, set it up, open the stream and delete the builder. The stream
// doesn't depend on the builder once it is open.
aaudio_result_t AAudio_createStreamBuilder(AAudioStreamBuilder** builder);

void AAudioStreamBuilder_setDirection(AAudioStreamBuilder* builder, aaudio_direction_t direction);
void AAudioStreamBuilder_setPerformanceMode(AAudioStreamBuilder* builder, aaudio_performance_mode_t mode);
// Settings are requests, and one left at AAUDIO_UNSPECIFIED is chosen by the device. Read the real
// values back from the open stream.
void AAudioStreamBuilder_setSampleRate(AAudioStreamBuilder* builder, int32_t sampleRate);
void AAudioStreamBuilder_setBufferCapacityInFrames(AAudioStreamBuilder* builder, int32_t numFrames);
void AAudioStreamBuilder_setChannelCount(AAudioStreamBuilder* builder, int32_t channelCount);
// The older name for the channel count, setting the same property as
// AAudioStreamBuilder_setChannelCount.
void AAudioStreamBuilder_setSamplesPerFrame(AAudioStreamBuilder* builder, int32_t samplesPerFrame);
void AAudioStreamBuilder_setSharingMode(AAudioStreamBuilder* builder, aaudio_sharing_mode_t sharingMode);
void AAudioStreamBuilder_setContentType(AAudioStreamBuilder* builder, aaudio_content_type_t contentType);
void AAudioStreamBuilder_setUsage(AAudioStreamBuilder* builder, aaudio_usage_t usage);
void AAudioStreamBuilder_setDataCallback(AAudioStreamBuilder* builder, AAudioStream_dataCallback callback,
                                         void* userData);
void AAudioStreamBuilder_setErrorCallback(AAudioStreamBuilder* builder, AAudioStream_errorCallback callback,
                                          void* userData);
// Came to Android later than the basic functions, as did the spatialization calls, so a lookup in
// libaaudio.so can yield null on older systems and has to be checked.
void AAudioStreamBuilder_setChannelMask(AAudioStreamBuilder* builder, aaudio_channel_mask_t channelMask);
void AAudioStreamBuilder_setSpatializationBehavior(AAudioStreamBuilder* builder,
                                                   aaudio_spatialization_behavior_t spatializationBehavior);
// Tells the system that the sound is already spatialized, so that it isn't processed a second
// time.
void AAudioStreamBuilder_setIsContentSpatialized(AAudioStreamBuilder* builder, bool isSpatialized);
aaudio_result_t AAudioStreamBuilder_openStream(AAudioStreamBuilder* builder, AAudioStream** stream);
aaudio_result_t AAudioStreamBuilder_delete(AAudioStreamBuilder* builder);

aaudio_stream_state_t AAudioStream_getState(AAudioStream* stream);
int32_t AAudioStream_getChannelCount(AAudioStream* stream);
int32_t AAudioStream_getSamplesPerFrame(AAudioStream* stream);
int32_t AAudioStream_getBufferCapacityInFrames(AAudioStream* stream);
// The part of the capacity in use, which sets the latency. It can be changed while the stream is
// open, but the capacity can't.
int32_t AAudioStream_getBufferSizeInFrames(AAudioStream* stream);
// The device's transfer unit and a good step for the buffer size: with bursts of 192, two of them
// make 384 frames.
int32_t AAudioStream_getFramesPerBurst(AAudioStream* stream);
int32_t AAudioStream_getFramesPerDataCallback(AAudioStream* stream);
aaudio_performance_mode_t AAudioStream_getPerformanceMode(AAudioStream* stream);
// A running total, so compare it with the previous reading. A rise means the buffer ran dry and
// could grow by a burst.
int32_t AAudioStream_getXRunCount(AAudioStream* stream);
aaudio_format_t AAudioStream_getFormat(AAudioStream* stream);
// Returns the size really set, which may differ from the request, or a negative error. Test for
// below zero, not for AAUDIO_OK.
aaudio_result_t AAudioStream_setBufferSizeInFrames(AAudioStream* stream, int32_t numFrames);
// Waits while the state equals inputState, so pass the state to leave, such as STARTING after a
// start request. The new state may not be the one hoped for, so check nextState. A timeout of 100
// ms is 100000000.
aaudio_result_t AAudioStream_waitForStateChange(AAudioStream* stream, aaudio_stream_state_t inputState,
                                                aaudio_stream_state_t* nextState, int64_t timeoutNanoseconds);
aaudio_result_t AAudioStream_requestStart(AAudioStream* stream);
aaudio_result_t AAudioStream_requestPause(AAudioStream* stream);
// Only asks for the change and returns before the stream has stopped.
aaudio_result_t AAudioStream_requestStop(AAudioStream* stream);
// The stream pointer must not be used again after this.
aaudio_result_t AAudioStream_close(AAudioStream* stream);
aaudio_channel_mask_t AAudioStream_getChannelMask(AAudioStream* stream);
aaudio_spatialization_behavior_t AAudioStream_getSpatializationBehavior(AAudioStream* stream);
bool AAudioStream_isContentSpatialized(AAudioStream* stream);

#ifdef __cplusplus
}
#endif
