// What the game receives from its playing IDs: the notification bits it registers for, the records
// each notification carries, and the callback it registers.
#pragma once

#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuMetering.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace ZU {
class IZuMixerPluginContext;
}

enum ZuCallbackType : ZuUInt32 {
  ZU_EndOfEvent = 0x1,
  ZU_EndOfDynamicSequenceItem = 0x2,
  ZU_Marker = 0x4,
  ZU_Duration = 0x8,
  ZU_SpeakerVolumeMatrix = 0x10,
  ZU_Starvation = 0x20,
  ZU_MusicPlaylistSelect = 0x40,
  ZU_MusicPlayStarted = 0x80,
  ZU_MusicSyncBeat = 0x100,
  ZU_MusicSyncBar = 0x200,
  ZU_MusicSyncEntry = 0x400,
  ZU_MusicSyncExit = 0x800,
  ZU_MusicSyncGrid = 0x1000,
  ZU_MusicSyncUserCue = 0x2000,
  ZU_MusicSyncPoint = 0x4000,
  ZU_MusicSyncAll = 0x7F00,
  ZU_MIDIEvent = 0x10000,
  ZU_CallbackBits = 0xFFFFF,  // every notification bit
  // Not notifications: ask the engine to keep play positions or buffering status for the ID.
  ZU_EnableGetSourcePlayPosition = 0x100000,
  ZU_EnableGetMusicPlayPosition = 0x200000,
  ZU_EnableGetSourceStreamBuffering = 0x400000,
};

struct ZuCallbackInfo {
  void* pCookie;
  ZuGameObjectID gameObjID;
};

// With ZU_EndOfEvent, ZU_MusicPlayStarted and ZU_Starvation.
struct ZuEventCallbackInfo : public ZuCallbackInfo {
  ZuPlayingID playingID;
  ZuUniqueID eventID;
};

struct ZuMarkerCallbackInfo : public ZuEventCallbackInfo {
  ZuUInt32 uIdentifier;
  ZuUInt32 uPosition;  // sample position
  const char* strLabel;
  ZuUInt32 uLabelSize;
};

struct ZuDurationCallbackInfo : public ZuEventCallbackInfo {
  ZuReal32 fDuration;           // ms
  ZuReal32 fEstimatedDuration;  // ms
  ZuUniqueID audioNodeID;
  ZuUniqueID mediaID;
  bool bStreaming;
};

struct ZuMIDIEventCallbackInfo : public ZuEventCallbackInfo {
  ZuMIDIEvent midiEvent;
};

// The game may change the selection and the item-done value.
struct ZuMusicPlaylistCallbackInfo : public ZuEventCallbackInfo {
  ZuUniqueID playlistID;
  ZuUInt32 uNumPlaylistItems;
  ZuUInt32 uPlaylistSelection;
  ZuUInt32 uPlaylistItemDone;
};

// Where a playing segment is (ms relative to its entry cue) and its musical grid (seconds).
struct ZuSegmentInfo {
  ZuTimeMs iCurrentPosition;
  ZuTimeMs iPreEntryDuration;
  ZuTimeMs iActiveDuration;
  ZuTimeMs iPostExitDuration;
  ZuTimeMs iRemainingLookAheadTime;
  ZuReal32 fBeatDuration;
  ZuReal32 fBarDuration;
  ZuReal32 fGridDuration;
  ZuReal32 fGridOffset;
};

struct ZuMusicSyncCallbackInfo : public ZuCallbackInfo {
  ZuPlayingID playingID;
  ZuSegmentInfo segmentInfo;
  ZuCallbackType musicSyncType;
  char* pszUserCueName;  // null except for user cues
};

struct ZuDynamicSequenceItemCallbackInfo : public ZuCallbackInfo {
  ZuPlayingID playingID;
  ZuUniqueID audioNodeID;
  void* pCustomInfo;
};

// Filled by the mixer; the playing-ID manager adds the cookie, game object and IDs.
struct ZuSpeakerVolumeMatrixCallbackInfo : public ZuEventCallbackInfo {
  ZuReal32* pVolumes;  // one padded row per input channel
  ZuChannelConfig inputConfig;
  ZuChannelConfig outputConfig;
  ZuReal32* pfBaseVolume;
  ZuReal32* pfEmitterListenerVolume;
  ZU::IZuMixerPluginContext* pMixerContext;
};

typedef void (*ZuCallbackFunc)(ZuCallbackType in_eType, ZuCallbackInfo* in_pCallbackInfo);

// A bus's volume callback: the matrix of one of its connections, which the game may change in place.
typedef void (*ZuBusCallbackFunc)(ZuSpeakerVolumeMatrixCallbackInfo* in_pCallbackInfo);

// A bus's meter values of one frame, with the measures the callback asked for.
struct ZuBusMeteringCallbackInfo : public ZuCallbackInfo {
  ZU::ZuMetering* pMetering;
  ZuChannelConfig channelConfig;
  ZuMeteringFlags eMeteringFlags;
};
typedef void (*ZuBusMeteringCallbackFunc)(ZuBusMeteringCallbackInfo* in_pCallbackInfo);

// An output device's meter values; the callback manager fills the cookie and the flags.
struct ZuOutputDeviceMeteringCallbackInfo {
  void* pCookie;
  ZuOutputDeviceID idOutput;
  ZU::ZuMetering* pMainMixMetering;
  ZuChannelConfig mainMixConfig;
  ZU::ZuMetering* pPassthroughMetering;
  ZuChannelConfig passthroughMixConfig;
  ZuMeteringFlags eMeteringFlags;
};
typedef void (*ZuOutputDeviceMeteringCallbackFunc)(ZuOutputDeviceMeteringCallbackInfo* in_pCallbackInfo);
