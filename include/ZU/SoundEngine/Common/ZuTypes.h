// Basic types and reserved ID values shared by every part of the engine.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

// Gives the engine's fixed-width numbers, atomics and IDs their names, and sets the reserved
// values and priority limits that go with them.
typedef int8_t ZuInt8;
typedef uint8_t ZuUInt8;
typedef int16_t ZuInt16;
typedef uint16_t ZuUInt16;
typedef int32_t ZuInt32;
typedef uint32_t ZuUInt32;
typedef int64_t ZuInt64;
typedef uint64_t ZuUInt64;
typedef intptr_t ZuIntPtr;
typedef uintptr_t ZuUIntPtr;
typedef float ZuReal32;
typedef double ZuReal64;
typedef char ZuOSChar;

typedef std::atomic<ZuInt32> ZuAtomic32;
typedef std::atomic<ZuUInt32> ZuAtomicU32;
typedef std::atomic<ZuInt64> ZuAtomic64;
typedef std::atomic<ZuUInt64> ZuAtomicU64;
typedef std::atomic<void*> ZuAtomicPtr;

// These are plain aliases: a bank ID passed where a playing ID is expected compiles without a
// warning, so the caller has to keep them apart.
typedef ZuUInt32 ZuUniqueID;       // authored objects, banks, media; 0 is invalid
typedef ZuUInt32 ZuStateID;
typedef ZuUInt32 ZuStateGroupID;
typedef ZuUInt32 ZuSwitchStateID;
typedef ZuUInt32 ZuSwitchGroupID;
typedef ZuUInt32 ZuRtpcID;
typedef ZuUInt32 ZuBankID;
typedef ZuUInt32 ZuAuxBusID;
typedef ZuUInt32 ZuPlayingID;
typedef ZuUInt64 ZuGameObjectID;
typedef ZuUInt64 ZuOutputDeviceID;
typedef ZuUInt64 ZuAudioObjectID;
typedef ZuUInt32 ZuPipelineID;
typedef ZuUInt32 ZuPluginID;
typedef ZuUInt32 ZuFileID;
typedef ZuUInt32 ZuDeviceID;
typedef ZuInt32 ZuTimeMs;
// Eight signed bits hold the whole 0 to 100 range, but the type itself does not enforce that
// range.
typedef ZuInt8 ZuPriority;         // 0 (lowest) to 100 (highest)
typedef ZuUInt8 ZuMidiChannelNo;
typedef ZuUInt8 ZuMidiNoteNo;
typedef ZuInt32 ZuMemPoolId;       // ZuMemID in bits 0-28 plus the ZuMemType flags

#define ZU_INVALID_UNIQUE_ID 0u
#define ZU_INVALID_RTPC_ID 0u
#define ZU_INVALID_BANK_ID 0u
#define ZU_INVALID_AUX_ID 0u
#define ZU_INVALID_PLAYING_ID 0u
#define ZU_INVALID_OUTPUT_DEVICE_ID 0ull
#define ZU_INVALID_PIPELINE_ID 0u
// From here the reserved values are all ones, not 0, so zero-filling a structure does not make
// such an ID invalid.
#define ZU_INVALID_GAME_OBJECT 0xFFFFFFFFFFFFFFFFull
#define ZU_INVALID_AUDIO_OBJECT_ID 0xFFFFFFFFFFFFFFFFull
#define ZU_INVALID_POOL_ID 0xFFFFFFFFFFFFFFFFull
#define ZU_INVALID_DEVICE_ID 0xFFFFFFFFu
#define ZU_INVALID_FILE_ID 0xFFFFFFFFu
#define ZU_INVALID_PLUGINID 0xFFFFFFFFu
// 255 still fits the 8-bit MIDI types and lies outside what MIDI uses, channels 0 to 15 and notes
// 0 to 127.
#define ZU_INVALID_MIDI_CHANNEL 255u
#define ZU_INVALID_MIDI_NOTE 255u

// Game-object IDs from here up are reserved (the last one is ZU_INVALID_GAME_OBJECT).
#define ZU_FIRST_RESERVED_GAME_OBJECT 0xFFFFFFFFFFFFFFE0ull

#define ZU_DEFAULT_PRIORITY 50
#define ZU_MIN_PRIORITY 0
#define ZU_MAX_PRIORITY 100
#define ZU_DEFAULT_BANK_IO_PRIORITY 50
#define ZU_DEFAULT_BANK_THROUGHPUT 1048.576f
#define ZU_RANDOM_MAX 2147483647
#define ZU_NUM_JOB_TYPES 3
