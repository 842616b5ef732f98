// Our stand-in for Android's OpenSL ES extensions: the simple buffer queue and its locator, the
// configuration interface and its stream type and performance mode keys, with the names, signatures
// and values the phone's header has.
#pragma once

#include "SLES/OpenSLES.h"

#ifdef __cplusplus
extern "C" {
#endif

// Pointer variables like the core IDs. Name the queue's ID when creating the player, or a later
// GetInterface for it may fail.
extern SL_API const SLInterfaceID SL_IID_ANDROIDSIMPLEBUFFERQUEUE;
extern SL_API const SLInterfaceID SL_IID_ANDROIDCONFIGURATION;

// The high bit keeps these tags clear of the core locators, which run from 1 to 8.
#define SL_DATALOCATOR_ANDROIDFD ((SLuint32)0x800007BC)
#define SL_DATALOCATOR_ANDROIDSIMPLEBUFFERQUEUE ((SLuint32)0x800007BD)
#define SL_DATALOCATOR_ANDROIDBUFFERQUEUE ((SLuint32)0x800007BE)

// Laid out exactly like SLDataLocator_BufferQueue, so the tag alone tells the two apart.
typedef struct SLDataLocator_AndroidSimpleBufferQueue {
  SLuint32 locatorType;
  SLuint32 numBuffers;
} SLDataLocator_AndroidSimpleBufferQueue;

// Simple buffer queue.
struct SLAndroidSimpleBufferQueueItf_;
typedef const struct SLAndroidSimpleBufferQueueItf_* const* SLAndroidSimpleBufferQueueItf;

typedef void(SLAPIENTRY* slAndroidSimpleBufferQueueCallback)(SLAndroidSimpleBufferQueueItf caller, void* pContext);

typedef struct SLAndroidSimpleBufferQueueState_ {
  SLuint32 count;
  SLuint32 index;
} SLAndroidSimpleBufferQueueState;

// Has the same four functions in the same order as the core buffer queue, but takes its own handle
// type, so the compiler rejects a mix-up of the two.
struct SLAndroidSimpleBufferQueueItf_ {
  // Keeps the caller's pointer instead of copying, so rotate between buffers and refill one only
  // after its callback.
  SLresult (*Enqueue)(SLAndroidSimpleBufferQueueItf self, const void* pBuffer, SLuint32 size);
  SLresult (*Clear)(SLAndroidSimpleBufferQueueItf self);
  SLresult (*GetState)(SLAndroidSimpleBufferQueueItf self, SLAndroidSimpleBufferQueueState* pState);
  SLresult (*RegisterCallback)(SLAndroidSimpleBufferQueueItf self, slAndroidSimpleBufferQueueCallback callback,
                               void* pContext);
};

// Android configuration.
#define SL_ANDROID_KEY_STREAM_TYPE ((const SLchar*)"androidPlaybackStreamType")
#define SL_ANDROID_KEY_PERFORMANCE_MODE ((const SLchar*)"androidPerformanceMode")

#define SL_ANDROID_STREAM_VOICE ((SLint32)0x00000000)
#define SL_ANDROID_STREAM_SYSTEM ((SLint32)0x00000001)
#define SL_ANDROID_STREAM_RING ((SLint32)0x00000002)
#define SL_ANDROID_STREAM_MEDIA ((SLint32)0x00000003)
#define SL_ANDROID_STREAM_ALARM ((SLint32)0x00000004)
#define SL_ANDROID_STREAM_NOTIFICATION ((SLint32)0x00000005)

// Unsigned, while stream types are signed. Both take 4 bytes, which is the valueSize to pass.
#define SL_ANDROID_PERFORMANCE_NONE ((SLuint32)0x00000000)
#define SL_ANDROID_PERFORMANCE_LATENCY ((SLuint32)0x00000001)
#define SL_ANDROID_PERFORMANCE_LATENCY_EFFECTS ((SLuint32)0x00000002)
#define SL_ANDROID_PERFORMANCE_POWER_SAVING ((SLuint32)0x00000003)

struct SLAndroidConfigurationItf_;
typedef const struct SLAndroidConfigurationItf_* const* SLAndroidConfigurationItf;

struct SLAndroidConfigurationItf_ {
  // Call it after creating the player but before Realize, since the stream type and performance
  // mode are fixed when the player is realized. The value is untyped, so valueSize must match what
  // pConfigValue points to.
  SLresult (*SetConfiguration)(SLAndroidConfigurationItf self, const SLchar* configKey, const void* pConfigValue,
                               SLuint32 valueSize);
  SLresult (*GetConfiguration)(SLAndroidConfigurationItf self, const SLchar* configKey, SLuint32* pValueSize,
                               void* pConfigValue);
  // Pair a successful call with ReleaseJavaProxy for the same proxyType.
  SLresult (*AcquireJavaProxy)(SLAndroidConfigurationItf self, SLuint32 proxyType, void* pProxyObj);
  SLresult (*ReleaseJavaProxy)(SLAndroidConfigurationItf self, SLuint32 proxyType);
};

#ifdef __cplusplus
}
#endif
