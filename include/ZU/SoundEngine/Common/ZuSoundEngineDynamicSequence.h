// Dynamic sequences through the sound-engine interface: a playlist the game fills at run time on a
// game object, played one item at a time. The game opens a sequence, edits its playlist between
// LockPlaylist and UnlockPlaylist, and sends transport commands that the audio thread carries out
// at the next frame. Every item the game queued ends with one end-of-dynamic-sequence-item callback.
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuCallback.h"
#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuExternalSourceArray.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

namespace ZU {
namespace SoundEngine {
namespace DynamicSequence {

enum DynamicSequenceType {
  DynamicSequenceType_SampleAccurate = 0,
  DynamicSequenceType_NormalTransition = 1,
};

// One entry of a playlist. A copy holds its own reference on the external sources.
class PlaylistItem {
 public:
  PlaylistItem() : audioNodeID(0), msDelay(0), pCustomInfo(nullptr), pExternalSrcs(nullptr) {}
  PlaylistItem(const PlaylistItem& in_r);
  PlaylistItem(PlaylistItem&& io_r) noexcept;
  PlaylistItem& operator=(const PlaylistItem& in_r);
  ~PlaylistItem();

  // Replaces the item's sources with a new array made from the infos (none for a count of 0).
  // ZU_InsufficientMemory or ZU_InvalidParameter as the array's creation; the item then has none.
  ZURESULT SetExternalSources(ZuUInt32 in_nExternalSrc, const ZuExternalSourceInfo* in_pExternalSrc);
  // Drops the item's sources.
  void ReleaseExternalSources();

  ZuUniqueID audioNodeID;  // 0: an empty item, reported as ended when it is reached
  ZuTimeMs msDelay;
  void* pCustomInfo;  // the game's, given back in callbacks
  ZuExternalSourceArray* pExternalSrcs;
};

typedef ZuArray<PlaylistItem, const PlaylistItem&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> Playlist;

// The sequence's playing ID, or 0: before Init, when the counter wraps to 0, without memory, or when
// the playing ID cannot be registered.
ZuPlayingID Open(ZuGameObjectID in_gameObjectID, ZuUInt32 in_uFlags = 0, ZuCallbackFunc in_pfnCallback = nullptr,
                 void* in_pCookie = nullptr,
                 DynamicSequenceType in_eDynamicSequenceType = DynamicSequenceType_SampleAccurate);

// ZU_NotInitialized before Init; ZU_PlayingIDNotFound for an unknown or closed sequence; otherwise
// one queued command.
ZURESULT Play(ZuPlayingID in_playingID, ZuTimeMs in_uTransitionDuration = 0,
              ZuCurveInterpolation in_eFadeCurve = ZuCurveInterpolation_Linear);
ZURESULT Pause(ZuPlayingID in_playingID, ZuTimeMs in_uTransitionDuration = 0,
               ZuCurveInterpolation in_eFadeCurve = ZuCurveInterpolation_Linear);
ZURESULT Resume(ZuPlayingID in_playingID, ZuTimeMs in_uTransitionDuration = 0,
                ZuCurveInterpolation in_eFadeCurve = ZuCurveInterpolation_Linear);
ZURESULT Stop(ZuPlayingID in_playingID, ZuTimeMs in_uTransitionDuration = 0,
              ZuCurveInterpolation in_eFadeCurve = ZuCurveInterpolation_Linear);
// The current item plays to its end and nothing follows.
ZURESULT Break(ZuPlayingID in_playingID);
// Later calls no longer find the sequence; it goes once its last item has ended.
ZURESULT Close(ZuPlayingID in_playingID);
// The playing item, or else the queued one, seeks; nothing playing or queued leaves it unchanged.
ZURESULT Seek(ZuPlayingID in_playingID, ZuTimeMs in_iPosition, bool in_bSeekToNearestMarker);
ZURESULT Seek(ZuPlayingID in_playingID, ZuReal32 in_fPercent, bool in_bSeekToNearestMarker);
// The buffer tick of the first outstanding pause (0 when not paused) and the ticks spent paused
// since the last call.
ZURESULT GetPauseTimes(ZuPlayingID in_playingID, ZuUInt32& out_uTime, ZuUInt32& out_uDuration);
// The item started last (node 0 and null when none).
ZURESULT GetPlayingItem(ZuPlayingID in_playingID, ZuUniqueID& out_audioNodeID, void*& out_pCustomInfo);

// The playlist with its lock held, or null before Init or for an unknown sequence. Each successful
// call needs its UnlockPlaylist.
Playlist* LockPlaylist(ZuPlayingID in_playingID);
// A sequence that ran dry starts again when the playlist now holds items.
ZURESULT UnlockPlaylist(ZuPlayingID in_playingID);

}  // namespace DynamicSequence
}  // namespace SoundEngine
}  // namespace ZU
