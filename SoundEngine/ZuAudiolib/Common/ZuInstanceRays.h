// The emitter-listener rays of one playing instance for the current frame, rebuilt every frame from
// the game object's positions and listeners. The behavioural context owns one and hands it the
// positioning settings it holds.
#pragma once

#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/Zu3DListener.h"
#include "ZU/SoundEngine/Common/ZuPositioningParams.h"
#include "ZU/SoundEngine/Common/ZuRayVolumeData.h"

class CZuPath;
class CZuRegisteredObj;
class CZuSpatialAudioVoice;


class CZuInstanceRays {
 public:
  struct Settings {
    Zu3DPositionType ePositionType;
    bool bHoldEmitterPosAndOrient;
    bool bHoldListenerOrient;   // a listener-automated path keeps the listener's rotation it first saw
    CZuPath* pPath;             // the automation's path, or null
    bool bHasAutomation;        // automation parameters exist
    ZuVector automationOffset;  // X, Y, Z of the automation's current position
  };

  CZuInstanceRays() : m_prevVolumeDataCount(0), m_bGameObjPositionCached(false) {}
  ~CZuInstanceRays() { Term(); }
  void Term() {
    m_arVolumeData.Term();
    m_cachedGameObjectPosition.Term();
    m_bGameObjPositionCached = false;
  }

  // The rays of this frame; out_fMinDistance gets the smallest ray distance (1e10 without rays), for
  // the context's priority. Returns the ray count (0 when the rays or the cache cannot grow; the
  // array is then left as it was).
  ZuUInt32 ComputeEmitterListenerPairs(CZuRegisteredObj* in_pGameObj, const Settings& in_settings,
                                       const CZuSpatialAudioVoice* in_pVoice, ZuReal32& out_fMinDistance);
  // Freezes the game object's positions.
  ZURESULT CacheEmitterPosition(const CZuRegisteredObj* in_pGameObj);

  // What plug-ins ask about the game object; ZU_Fail when out of range or not a listener of it.
  static ZURESULT GetGameObjectPosition(const CZuRegisteredObj* in_pGameObj, ZuUInt32 in_uIndex,
                                        ZuWorldTransform& out_position);
  static ZURESULT GetListenerData(const CZuRegisteredObj* in_pGameObj, ZuGameObjectID in_listener,
                                  CZuListener::ZuListener& out_data);
  static ZURESULT GetDistanceProbe(const CZuRegisteredObj* in_pGameObj, ZuGameObjectID in_listener,
                                   ZuWorldTransform& out_position);
  // A ray of the object's volume-ray component (made when missing), not of this instance.
  static ZURESULT GetEmitterListenerPair(CZuRegisteredObj* in_pGameObj, ZuUInt32 in_uIndex,
                                         ZuEmitterListenerPair& out_pair);

  ZuArray<ZuChannelEmitter> m_cachedGameObjectPosition;
  ZuUInt32 m_prevVolumeDataCount;
  bool m_bGameObjPositionCached;
  // Last: every buffer reads its length, and the context's per-buffer fields follow it.
  ZuVolumeDataArray m_arVolumeData;

 private:
  bool ListenerRays(CZuRegisteredObj* in_pGameObj);
  bool HeldRays(CZuRegisteredObj* in_pGameObj, ZuReal32& io_fMinDistance);
  void ApplyAutomation(CZuRegisteredObj* in_pGameObj, const Settings& in_settings, ZuReal32& out_fMinDistance);
};
