// Events and playing IDs through the sound-engine interface: posting an event (with a callback and
// external sources), acting on an event or a playing ID, seeking, cancelling callbacks and asking
// for play positions. Posts and actions check their arguments on the caller's thread and queue one
// record that the audio thread carries out at the next frame; the others answer at once. MIDI,
// source plug-ins, pinning, dynamic dialogue and dynamic sequences come with their subsystems.
#pragma once

#include <atomic>

#include "ZU/SoundEngine/Common/ZuCallback.h"
#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuExternalSourceArray.h"
#include "ZU/SoundEngine/Common/ZuPositionRepository.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

namespace ZU {
namespace SoundEngine {

// The last playing ID handed out (0 at load), shared by every kind of post.
extern std::atomic<ZuUInt32> g_PlayingID;
// The next playing ID; 0 is skipped when the counter wraps.
ZuPlayingID NewPlayingID();

// The playing ID, or 0: before Init, for an event that is not loaded, when the external sources
// cannot be copied or the playing ID cannot be registered. Nothing is queued then.
ZuPlayingID PostEvent(ZuUniqueID in_eventID, ZuGameObjectID in_gameObjectID, ZuUInt32 in_uFlags = 0,
                      ZuCallbackFunc in_pfnCallback = nullptr, void* in_pCookie = nullptr,
                      ZuUInt32 in_cExternals = 0, const ZuExternalSourceInfo* in_pExternalSources = nullptr,
                      ZuPlayingID in_PlayingID = 0);
ZuPlayingID PostEvent(const char* in_pszEventName, ZuGameObjectID in_gameObjectID, ZuUInt32 in_uFlags = 0,
                      ZuCallbackFunc in_pfnCallback = nullptr, void* in_pCookie = nullptr,
                      ZuUInt32 in_cExternals = 0, const ZuExternalSourceInfo* in_pExternalSources = nullptr,
                      ZuPlayingID in_PlayingID = 0);

// ZU_NotInitialized, ZU_InvalidParameter for an action above ReleaseEnvelope or a curve above
// Constant, ZU_IDNotFound for an event that is not loaded; nothing is queued then.
ZURESULT ExecuteActionOnEvent(ZuUniqueID in_eventID, ZuActionOnEventType in_ActionType,
                              ZuGameObjectID in_gameObjectID = ZU_INVALID_GAME_OBJECT, ZuTimeMs in_uTransitionDuration = 0,
                              ZuCurveInterpolation in_eFadeCurve = ZuCurveInterpolation_Linear,
                              ZuPlayingID in_PlayingID = 0);
ZURESULT ExecuteActionOnEvent(const char* in_pszEventName, ZuActionOnEventType in_ActionType,
                              ZuGameObjectID in_gameObjectID = ZU_INVALID_GAME_OBJECT, ZuTimeMs in_uTransitionDuration = 0,
                              ZuCurveInterpolation in_eFadeCurve = ZuCurveInterpolation_Linear,
                              ZuPlayingID in_PlayingID = 0);
// As above; playing ID 0 is ZU_InvalidParameter.
ZURESULT ExecuteActionOnPlayingID(ZuActionOnEventType in_ActionType, ZuPlayingID in_playingID,
                                  ZuTimeMs in_uTransitionDuration = 0,
                                  ZuCurveInterpolation in_eFadeCurve = ZuCurveInterpolation_Linear);
ZURESULT StopPlayingID(ZuPlayingID in_playingID, ZuTimeMs in_uTransitionDuration = 0,
                       ZuCurveInterpolation in_eFadeCurve = ZuCurveInterpolation_Linear);
// ZU_INVALID_GAME_OBJECT: every object.
ZURESULT StopAll(ZuGameObjectID in_gameObjectID = ZU_INVALID_GAME_OBJECT);

// A source plug-in played directly on the object, without an event or callbacks: the engine makes
// its settings and sound on first use. 0 before Init, for IDs that do not fit a plug-in key, or
// when the record cannot be queued.
ZuPlayingID PlaySourcePlugin(ZuUInt32 in_plugInID, ZuUInt32 in_uCompanyID, ZuGameObjectID in_gameObjectID);
// Stops the playing ID's instances of that plug-in's sound. ZU_InvalidParameter for IDs that do not
// fit a plug-in key.
ZURESULT StopSourcePlugin(ZuUInt32 in_plugInID, ZuUInt32 in_uCompanyID, ZuPlayingID in_playingID);

// The event's play actions seek their targets' instances. The percent form: ZU_InvalidFloatValue
// for a value that is not finite.
ZURESULT SeekOnEvent(ZuUniqueID in_eventID, ZuGameObjectID in_gameObjectID, ZuTimeMs in_iPosition,
                     bool in_bSeekToNearestMarker = false, ZuPlayingID in_PlayingID = 0);
ZURESULT SeekOnEvent(ZuUniqueID in_eventID, ZuGameObjectID in_gameObjectID, ZuReal32 in_fPercent,
                     bool in_bSeekToNearestMarker = false, ZuPlayingID in_PlayingID = 0);
ZURESULT SeekOnEvent(const char* in_pszEventName, ZuGameObjectID in_gameObjectID, ZuTimeMs in_iPosition,
                     bool in_bSeekToNearestMarker = false, ZuPlayingID in_PlayingID = 0);
ZURESULT SeekOnEvent(const char* in_pszEventName, ZuGameObjectID in_gameObjectID, ZuReal32 in_fPercent,
                     bool in_bSeekToNearestMarker = false, ZuPlayingID in_PlayingID = 0);

// Stream-cache pinning of the files an event would play, for all game objects: queued to the audio
// thread. ZU_NotInitialized, ZU_IDNotFound for an unknown event (a null name is ID 0).
ZURESULT PinEventInStreamCache(ZuUniqueID in_eventID, ZuPriority in_activePriority, ZuPriority in_inactivePriority);
ZURESULT PinEventInStreamCache(const char* in_pszEventName, ZuPriority in_activePriority,
                               ZuPriority in_inactivePriority);
ZURESULT UnpinEventInStreamCache(ZuUniqueID in_eventID);
ZURESULT UnpinEventInStreamCache(const char* in_pszEventName);
// Synchronous: the least buffered of the event's pinned files; ZU_Fail when nothing is pinned for it.
ZURESULT GetBufferStatusForPinnedEvent(ZuUniqueID in_eventID, ZuReal32& out_fPercentBuffered, bool& out_bCachePinnedMemoryFull);
ZURESULT GetBufferStatusForPinnedEvent(const char* in_pszEventName, ZuReal32& out_fPercentBuffered,
                                       bool& out_bCachePinnedMemoryFull);

// After these return no callback of those playing IDs runs or starts (from inside a callback they
// return at once). Nothing before Init.
void CancelEventCallbackCookie(void* in_pCookie);
void CancelEventCallbackGameObject(ZuGameObjectID in_gameObjectID);
void CancelEventCallback(ZuPlayingID in_playingID);

// ZU_NotInitialized; ZU_InvalidParameter for a null output; else the position repository's answer
// (0 ms when it has no position).
ZURESULT GetSourcePlayPosition(ZuPlayingID in_PlayingID, ZuTimeMs* out_puPosition, bool in_bExtrapolate = true);
// A null count, or null positions with a count, is ZU_InvalidParameter.
ZURESULT GetSourcePlayPositions(ZuPlayingID in_PlayingID, ZuSourcePosition* out_puPositions, ZuUInt32* io_pcPositions,
                                bool in_bExtrapolate = true);
// On failure both outputs are 0 and false.
ZURESULT GetSourceStreamBuffering(ZuPlayingID in_PlayingID, ZuTimeMs& out_buffering, bool& out_bIsBuffering);

}  // namespace SoundEngine
}  // namespace ZU
