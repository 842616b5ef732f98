// Our stand-in for the OpenSL ES 1.0.1 core interface as Android ships it: the types, result codes,
// interface IDs, data locators and formats, and the object, engine, output mix, play and buffer queue
// interfaces, under their own names, signatures and values, so the same sources build against the
// phone's header. Interfaces the engine never calls keep their slot with an opaque signature type.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SLAPIENTRY
#define SL_API

// Fixed widths keep fields and arguments the same size in 32-bit and 64-bit builds. The structs
// and function tables below cross a binary boundary, so a changed width here would shift them with
// no compile error.
typedef int8_t SLint8;
typedef uint8_t SLuint8;
typedef int16_t SLint16;
typedef uint16_t SLuint16;
typedef int32_t SLint32;
typedef uint32_t SLuint32;
// A full 32-bit word, not a C++ bool, so an array of bool can't stand in for the SLboolean arrays
// that the create functions take.
typedef SLuint32 SLboolean;
typedef SLuint8 SLchar;
typedef SLint16 SLmillibel;
typedef SLuint32 SLmillisecond;
// Thousandths of a hertz, so 48 kHz is 48000000. A rate in hertz can be multiplied by 1000 without
// overflow up to 4294967.
typedef SLuint32 SLmilliHertz;
typedef SLint32 SLmillimeter;
typedef SLint32 SLmillidegree;
typedef SLint16 SLpermille;
typedef SLuint32 SLmicrosecond;
typedef SLuint32 SLresult;

#define SL_BOOLEAN_FALSE ((SLboolean)0x00000000)
#define SL_BOOLEAN_TRUE ((SLboolean)0x00000001)

// Zero means success, so compare with SL_RESULT_SUCCESS: a plain truth test would take a failure
// for true.
#define SL_RESULT_SUCCESS ((SLuint32)0x00000000)
#define SL_RESULT_PRECONDITIONS_VIOLATED ((SLuint32)0x00000001)
#define SL_RESULT_PARAMETER_INVALID ((SLuint32)0x00000002)
#define SL_RESULT_MEMORY_FAILURE ((SLuint32)0x00000003)
#define SL_RESULT_RESOURCE_ERROR ((SLuint32)0x00000004)
#define SL_RESULT_RESOURCE_LOST ((SLuint32)0x00000005)
#define SL_RESULT_IO_ERROR ((SLuint32)0x00000006)
#define SL_RESULT_BUFFER_INSUFFICIENT ((SLuint32)0x00000007)
#define SL_RESULT_CONTENT_CORRUPTED ((SLuint32)0x00000008)
#define SL_RESULT_CONTENT_UNSUPPORTED ((SLuint32)0x00000009)
#define SL_RESULT_CONTENT_NOT_FOUND ((SLuint32)0x0000000A)
#define SL_RESULT_PERMISSION_DENIED ((SLuint32)0x0000000B)
#define SL_RESULT_FEATURE_UNSUPPORTED ((SLuint32)0x0000000C)
#define SL_RESULT_INTERNAL_ERROR ((SLuint32)0x0000000D)
#define SL_RESULT_UNKNOWN_ERROR ((SLuint32)0x0000000E)
#define SL_RESULT_OPERATION_ABORTED ((SLuint32)0x0000000F)
#define SL_RESULT_CONTROL_LOST ((SLuint32)0x00000010)

// Interface IDs.
struct SLInterfaceID_ {
  // The fields take 4 + 2 + 2 + 2 + 6 = 16 bytes and leave no padding between them.
  SLuint32 time_low;
  SLuint16 time_mid;
  SLuint16 time_hi_and_version;
  SLuint16 clock_seq;
  SLuint8 node[6];
};
// An ID is passed around as a pointer to its 16 bytes, not as the bytes themselves.
typedef const struct SLInterfaceID_* SLInterfaceID;

// These are pointer variables, not the ID structs. Code that finds one by name with dlsym gets the
// variable's address and must dereference it once to have an SLInterfaceID.
extern SL_API const SLInterfaceID SL_IID_NULL;
extern SL_API const SLInterfaceID SL_IID_OBJECT;
extern SL_API const SLInterfaceID SL_IID_ENGINE;
extern SL_API const SLInterfaceID SL_IID_OUTPUTMIX;
extern SL_API const SLInterfaceID SL_IID_PLAY;
extern SL_API const SLInterfaceID SL_IID_BUFFERQUEUE;
extern SL_API const SLInterfaceID SL_IID_VOLUME;

// Objects.
#define SL_OBJECT_STATE_UNREALIZED ((SLuint32)0x00000001)
// An object begins unrealized, and Realize moves it here. Most of its interfaces can be fetched
// only from this state on.
#define SL_OBJECT_STATE_REALIZED ((SLuint32)0x00000002)
#define SL_OBJECT_STATE_SUSPENDED ((SLuint32)0x00000003)

#define SL_OBJECT_EVENT_RUNTIME_ERROR ((SLuint32)0x00000001)
#define SL_OBJECT_EVENT_ASYNC_TERMINATION ((SLuint32)0x00000002)
#define SL_OBJECT_EVENT_RESOURCES_LOST ((SLuint32)0x00000003)
#define SL_OBJECT_EVENT_RESOURCES_AVAILABLE ((SLuint32)0x00000004)
#define SL_OBJECT_EVENT_ITF_CONTROL_TAKEN ((SLuint32)0x00000005)
#define SL_OBJECT_EVENT_ITF_CONTROL_RETURNED ((SLuint32)0x00000006)
#define SL_OBJECT_EVENT_ITF_PARAMETERS_CHANGED ((SLuint32)0x00000007)

// Written as a subtraction because 0x80000000 doesn't fit a signed 32-bit int, so negating that
// literal would be unsigned arithmetic. -0x7FFFFFFF - 1 reaches -2147483648 without overflow.
#define SL_PRIORITY_LOWEST ((SLint32)(-0x7FFFFFFF - 1))
#define SL_PRIORITY_NORMAL ((SLint32)0x00000000)
#define SL_PRIORITY_HIGHEST ((SLint32)0x7FFFFFFF)

// Declared ahead because the handle type names this struct, while the struct's own functions take
// the handle as their first argument.
struct SLObjectItf_;
// A handle points to a pointer to a constant function table. Calls therefore dereference once and
// pass the handle again, as in (*object)->Realize(object, SL_BOOLEAN_FALSE).
typedef const struct SLObjectItf_* const* SLObjectItf;

// The context pointer is const here, unlike in the play and buffer queue callbacks, so one
// function can't serve as both kinds without a mismatch.
typedef void(SLAPIENTRY* slObjectCallback)(SLObjectItf caller, const void* pContext, SLuint32 event, SLresult result,
                                           SLuint32 param, void* pInterface);

// Callers reach a function by its offset in this table, so the order of the members is part of the
// binary interface. Moving or removing one would send later calls to the wrong function.
struct SLObjectItf_ {
  // With async false the call blocks and its result is the final one. With async true the outcome
  // arrives later through the registered callback, so a success here only means that the work was
  // started.
  SLresult (*Realize)(SLObjectItf self, SLboolean async);
  SLresult (*Resume)(SLObjectItf self, SLboolean async);
  SLresult (*GetState)(SLObjectItf self, SLuint32* pState);
  // Takes the address of an interface variable as an untyped pointer. The compiler can't check
  // that the variable's type matches the ID: asking for SL_IID_PLAY into an SLBufferQueueItf
  // builds, then calls through the wrong table.
  SLresult (*GetInterface)(SLObjectItf self, const SLInterfaceID iid, void* pInterface);
  SLresult (*RegisterCallback)(SLObjectItf self, slObjectCallback callback, void* pContext);
  void (*AbortAsyncOperation)(SLObjectItf self);
  // Also ends the interfaces obtained from the object, so clear those handles along with it. It
  // returns nothing, so a failure can't be detected here. Destroy players before the output mix
  // they feed, and the engine last.
  void (*Destroy)(SLObjectItf self);
  SLresult (*SetPriority)(SLObjectItf self, SLint32 priority, SLboolean preemptable);
  SLresult (*GetPriority)(SLObjectItf self, SLint32* pPriority, SLboolean* pPreemptable);
  SLresult (*SetLossOfControlInterfaces)(SLObjectItf self, SLint16 numInterfaces, SLInterfaceID* pInterfaceIDs,
                                         SLboolean enabled);
};

// Data locators and formats.
#define SL_DATALOCATOR_URI ((SLuint32)0x00000001)
#define SL_DATALOCATOR_ADDRESS ((SLuint32)0x00000002)
#define SL_DATALOCATOR_IODEVICE ((SLuint32)0x00000003)
#define SL_DATALOCATOR_OUTPUTMIX ((SLuint32)0x00000004)
#define SL_DATALOCATOR_RESERVED5 ((SLuint32)0x00000005)
#define SL_DATALOCATOR_BUFFERQUEUE ((SLuint32)0x00000006)
#define SL_DATALOCATOR_MIDIBUFFERQUEUE ((SLuint32)0x00000007)
#define SL_DATALOCATOR_RESERVED8 ((SLuint32)0x00000008)

// Sends a player's sound to an output mix. The locator refers to the mix object itself, not to an
// interface fetched from it.
typedef struct SLDataLocator_OutputMix {
  // The type tag has to come first. SLDataSource and SLDataSink hold locators as void pointers, so
  // this leading word is how the receiver learns which struct it was given.
  SLuint32 locatorType;
  SLObjectItf outputMix;
} SLDataLocator_OutputMix;

typedef struct SLDataLocator_BufferQueue {
  SLuint32 locatorType;
  // How many buffers can be waiting at once. More of them tolerate later refills but add delay:
  // two buffers of 512 frames at 48 kHz hold about 21 ms.
  SLuint32 numBuffers;
} SLDataLocator_BufferQueue;

#define SL_DATAFORMAT_MIME ((SLuint32)0x00000001)
#define SL_DATAFORMAT_PCM ((SLuint32)0x00000002)
#define SL_DATAFORMAT_RESERVED3 ((SLuint32)0x00000003)

#define SL_BYTEORDER_BIGENDIAN ((SLuint32)0x00000001)
#define SL_BYTEORDER_LITTLEENDIAN ((SLuint32)0x00000002)

// Rates are in milliHertz, matching SLDataFormat_PCM: 44.1 kHz is 44100000. Passing a plain 44100
// would ask for 44.1 Hz.
#define SL_SAMPLINGRATE_8 ((SLuint32)8000000)
#define SL_SAMPLINGRATE_11_025 ((SLuint32)11025000)
#define SL_SAMPLINGRATE_16 ((SLuint32)16000000)
#define SL_SAMPLINGRATE_22_05 ((SLuint32)22050000)
#define SL_SAMPLINGRATE_24 ((SLuint32)24000000)
#define SL_SAMPLINGRATE_32 ((SLuint32)32000000)
#define SL_SAMPLINGRATE_44_1 ((SLuint32)44100000)
#define SL_SAMPLINGRATE_48 ((SLuint32)48000000)
#define SL_SAMPLINGRATE_64 ((SLuint32)64000000)
#define SL_SAMPLINGRATE_88_2 ((SLuint32)88200000)
#define SL_SAMPLINGRATE_96 ((SLuint32)96000000)
#define SL_SAMPLINGRATE_192 ((SLuint32)192000000)

// Each value equals the sample's width in bits, for example 0x0010 for 16. They are 16-bit
// constants and widen without loss into the 32-bit bitsPerSample field.
#define SL_PCMSAMPLEFORMAT_FIXED_8 ((SLuint16)0x0008)
#define SL_PCMSAMPLEFORMAT_FIXED_16 ((SLuint16)0x0010)
#define SL_PCMSAMPLEFORMAT_FIXED_20 ((SLuint16)0x0014)
#define SL_PCMSAMPLEFORMAT_FIXED_24 ((SLuint16)0x0018)
#define SL_PCMSAMPLEFORMAT_FIXED_28 ((SLuint16)0x001C)
#define SL_PCMSAMPLEFORMAT_FIXED_32 ((SLuint16)0x0020)

// One bit per speaker, so a layout is the OR of its speakers. Front left and right give 3, and the
// first six together give 0x3F for 5.1.
#define SL_SPEAKER_FRONT_LEFT ((SLuint32)0x00000001)
#define SL_SPEAKER_FRONT_RIGHT ((SLuint32)0x00000002)
#define SL_SPEAKER_FRONT_CENTER ((SLuint32)0x00000004)
#define SL_SPEAKER_LOW_FREQUENCY ((SLuint32)0x00000008)
#define SL_SPEAKER_BACK_LEFT ((SLuint32)0x00000010)
#define SL_SPEAKER_BACK_RIGHT ((SLuint32)0x00000020)
#define SL_SPEAKER_FRONT_LEFT_OF_CENTER ((SLuint32)0x00000040)
#define SL_SPEAKER_FRONT_RIGHT_OF_CENTER ((SLuint32)0x00000080)
#define SL_SPEAKER_BACK_CENTER ((SLuint32)0x00000100)
#define SL_SPEAKER_SIDE_LEFT ((SLuint32)0x00000200)
#define SL_SPEAKER_SIDE_RIGHT ((SLuint32)0x00000400)
#define SL_SPEAKER_TOP_CENTER ((SLuint32)0x00000800)
#define SL_SPEAKER_TOP_FRONT_LEFT ((SLuint32)0x00001000)
#define SL_SPEAKER_TOP_FRONT_CENTER ((SLuint32)0x00002000)
#define SL_SPEAKER_TOP_FRONT_RIGHT ((SLuint32)0x00004000)
#define SL_SPEAKER_TOP_BACK_LEFT ((SLuint32)0x00008000)
#define SL_SPEAKER_TOP_BACK_CENTER ((SLuint32)0x00010000)
#define SL_SPEAKER_TOP_BACK_RIGHT ((SLuint32)0x00020000)

// For 16-bit stereo at 48 kHz on a little-endian device the fields are SL_DATAFORMAT_PCM, 2,
// 48000000, 16, 16, 3 and SL_BYTEORDER_LITTLEENDIAN.
typedef struct SLDataFormat_PCM_ {
  SLuint32 formatType;
  SLuint32 numChannels;
  SLuint32 samplesPerSec;  // milliHertz, despite the name
  SLuint32 bitsPerSample;
  // Bits that one sample occupies in memory, which can exceed bitsPerSample: a 24-bit sample may
  // sit in a 32-bit container. Buffer sizes follow from this value.
  SLuint32 containerSize;
  // The number of set bits should agree with numChannels, as with 0x3F and six channels.
  SLuint32 channelMask;
  SLuint32 endianness;
} SLDataFormat_PCM;

// Pairs where the data comes from with how it is laid out. Both pointers are untyped, so each must
// point to a struct that begins with its own type tag.
typedef struct SLDataSource_ {
  void* pLocator;
  void* pFormat;
} SLDataSource;

typedef struct SLDataSink_ {
  void* pLocator;
  // May be null when the locator is an output mix, because the mix decides the format itself.
  void* pFormat;
} SLDataSink;

// Engine.
#define SL_ENGINEOPTION_THREADSAFE ((SLuint32)0x00000001)
#define SL_ENGINEOPTION_LOSSOFCONTROL ((SLuint32)0x00000002)

// One entry of the option array for slCreateEngine, such as SL_ENGINEOPTION_THREADSAFE with
// SL_BOOLEAN_TRUE as its data.
typedef struct SLEngineOption_ {
  SLuint32 feature;
  SLuint32 data;
} SLEngineOption;

struct SLEngineItf_;
typedef const struct SLEngineItf_* const* SLEngineItf;

struct SLEngineItf_ {
  SLresult (*CreateLEDDevice)(SLEngineItf self, SLObjectItf* pDevice, SLuint32 deviceID, SLuint32 numInterfaces,
                              const SLInterfaceID* pInterfaceIds, const SLboolean* pInterfaceRequired);
  SLresult (*CreateVibraDevice)(SLEngineItf self, SLObjectItf* pDevice, SLuint32 deviceID, SLuint32 numInterfaces,
                                const SLInterfaceID* pInterfaceIds, const SLboolean* pInterfaceRequired);
  // The ID and required arrays run in parallel, with numInterfaces entries each. If a required
  // interface isn't available, creation fails. If it is optional, creation goes on and a later
  // GetInterface reports its absence. The new player still has to be realized.
  SLresult (*CreateAudioPlayer)(SLEngineItf self, SLObjectItf* pPlayer, SLDataSource* pAudioSrc,
                                SLDataSink* pAudioSnk, SLuint32 numInterfaces, const SLInterfaceID* pInterfaceIds,
                                const SLboolean* pInterfaceRequired);
  SLresult (*CreateAudioRecorder)(SLEngineItf self, SLObjectItf* pRecorder, SLDataSource* pAudioSrc,
                                  SLDataSink* pAudioSnk, SLuint32 numInterfaces, const SLInterfaceID* pInterfaceIds,
                                  const SLboolean* pInterfaceRequired);
  SLresult (*CreateMidiPlayer)(SLEngineItf self, SLObjectItf* pPlayer, SLDataSource* pMIDISrc, SLDataSource* pBankSrc,
                               SLDataSink* pAudioOutput, SLDataSink* pVibra, SLDataSink* pLEDArray,
                               SLuint32 numInterfaces, const SLInterfaceID* pInterfaceIds,
                               const SLboolean* pInterfaceRequired);
  SLresult (*CreateListener)(SLEngineItf self, SLObjectItf* pListener, SLuint32 numInterfaces,
                             const SLInterfaceID* pInterfaceIds, const SLboolean* pInterfaceRequired);
  SLresult (*Create3DGroup)(SLEngineItf self, SLObjectItf* pGroup, SLuint32 numInterfaces,
                            const SLInterfaceID* pInterfaceIds, const SLboolean* pInterfaceRequired);
  // Realize the mix before creating a player that names it in its sink.
  SLresult (*CreateOutputMix)(SLEngineItf self, SLObjectItf* pMix, SLuint32 numInterfaces,
                              const SLInterfaceID* pInterfaceIds, const SLboolean* pInterfaceRequired);
  SLresult (*CreateMetadataExtractor)(SLEngineItf self, SLObjectItf* pMetadataExtractor, SLDataSource* pDataSource,
                                      SLuint32 numInterfaces, const SLInterfaceID* pInterfaceIds,
                                      const SLboolean* pInterfaceRequired);
  SLresult (*CreateExtensionObject)(SLEngineItf self, SLObjectItf* pObject, void* pParameters, SLuint32 objectID,
                                    SLuint32 numInterfaces, const SLInterfaceID* pInterfaceIds,
                                    const SLboolean* pInterfaceRequired);
  // Gives the count that bounds the index of QuerySupportedInterfaces: with a count of 5, valid
  // indexes are 0 to 4.
  SLresult (*QueryNumSupportedInterfaces)(SLEngineItf self, SLuint32 objectID, SLuint32* pNumSupportedInterfaces);
  SLresult (*QuerySupportedInterfaces)(SLEngineItf self, SLuint32 objectID, SLuint32 index,
                                       SLInterfaceID* pInterfaceId);
  SLresult (*QueryNumSupportedExtensions)(SLEngineItf self, SLuint32* pNumExtensions);
  SLresult (*QuerySupportedExtension)(SLEngineItf self, SLuint32 index, SLchar* pExtensionName, SLint16* pNameLength);
  SLresult (*IsExtensionSupported)(SLEngineItf self, const SLchar* pExtensionName, SLboolean* pSupported);
};

// Play.
#define SL_PLAYSTATE_STOPPED ((SLuint32)0x00000001)
// Play states are plain numbers, not flags: 3 is playing, not stopped combined with paused.
#define SL_PLAYSTATE_PAUSED ((SLuint32)0x00000002)
#define SL_PLAYSTATE_PLAYING ((SLuint32)0x00000003)

// Events are single bits and can be combined for SetCallbackEventsMask. End and new position
// together make 0x05.
#define SL_PLAYEVENT_HEADATEND ((SLuint32)0x00000001)
#define SL_PLAYEVENT_HEADATMARKER ((SLuint32)0x00000002)
#define SL_PLAYEVENT_HEADATNEWPOS ((SLuint32)0x00000004)
#define SL_PLAYEVENT_HEADMOVING ((SLuint32)0x00000008)
#define SL_PLAYEVENT_HEADSTALLED ((SLuint32)0x00000010)

// The largest 32-bit value serves as a marker, so test for it before using a duration in
// arithmetic.
#define SL_TIME_UNKNOWN ((SLuint32)0xFFFFFFFF)

struct SLPlayItf_;
typedef const struct SLPlayItf_* const* SLPlayItf;

typedef void(SLAPIENTRY* slPlayCallback)(SLPlayItf caller, void* pContext, SLuint32 event);

struct SLPlayItf_ {
  SLresult (*SetPlayState)(SLPlayItf self, SLuint32 state);
  SLresult (*GetPlayState)(SLPlayItf self, SLuint32* pState);
  // Can answer SL_TIME_UNKNOWN, as with a queue whose total length isn't known in advance.
  SLresult (*GetDuration)(SLPlayItf self, SLmillisecond* pMsec);
  SLresult (*GetPosition)(SLPlayItf self, SLmillisecond* pMsec);
  SLresult (*RegisterCallback)(SLPlayItf self, slPlayCallback callback, void* pContext);
  // Replaces the whole mask, so include the events that should stay enabled. A registered callback
  // hears nothing while its bit is clear.
  SLresult (*SetCallbackEventsMask)(SLPlayItf self, SLuint32 eventFlags);
  SLresult (*GetCallbackEventsMask)(SLPlayItf self, SLuint32* pEventFlags);
  SLresult (*SetMarkerPosition)(SLPlayItf self, SLmillisecond mSec);
  SLresult (*ClearMarkerPosition)(SLPlayItf self);
  SLresult (*GetMarkerPosition)(SLPlayItf self, SLmillisecond* pMsec);
  SLresult (*SetPositionUpdatePeriod)(SLPlayItf self, SLmillisecond mSec);
  SLresult (*GetPositionUpdatePeriod)(SLPlayItf self, SLmillisecond* pMsec);
};

// Buffer queue.
struct SLBufferQueueItf_;
typedef const struct SLBufferQueueItf_* const* SLBufferQueueItf;

// Called when a buffer has finished. It isn't told which one, so the client has to follow the
// order in which it enqueued them.
typedef void(SLAPIENTRY* slBufferQueueCallback)(SLBufferQueueItf caller, void* pContext);

typedef struct SLBufferQueueState_ {
  // Buffers still in the queue, while playIndex is a running position that advances as buffers
  // complete.
  SLuint32 count;
  SLuint32 playIndex;
} SLBufferQueueState;

struct SLBufferQueueItf_ {
  // The size is in bytes: 512 frames of 16-bit stereo are 512 * 2 * 2 = 2048. The data isn't
  // copied, so it must stay valid and unchanged until the buffer has played. A full queue answers
  // SL_RESULT_BUFFER_INSUFFICIENT.
  SLresult (*Enqueue)(SLBufferQueueItf self, const void* pBuffer, SLuint32 size);
  SLresult (*Clear)(SLBufferQueueItf self);
  SLresult (*GetState)(SLBufferQueueItf self, SLBufferQueueState* pState);
  // Register while the player is stopped. The callback follows a finished buffer, so the client
  // must enqueue the first one itself to set the cycle going.
  SLresult (*RegisterCallback)(SLBufferQueueItf self, slBufferQueueCallback callback, void* pContext);
};

// The entry point to the rest: realize the returned object, fetch SL_IID_ENGINE from it, then
// create the mix and players through that interface. With zero options or interfaces the matching
// array pointers may be null.
SL_API SLresult SLAPIENTRY slCreateEngine(SLObjectItf* pEngine, SLuint32 numOptions,
                                         const SLEngineOption* pEngineOptions, SLuint32 numInterfaces,
                                         const SLInterfaceID* pInterfaceIds, const SLboolean* pInterfaceRequired);

SL_API SLresult SLAPIENTRY slQueryNumSupportedEngineInterfaces(SLuint32* pNumSupportedInterfaces);

SL_API SLresult SLAPIENTRY slQuerySupportedEngineInterfaces(SLuint32 index, SLInterfaceID* pInterfaceId);

#ifdef __cplusplus
}
#endif
