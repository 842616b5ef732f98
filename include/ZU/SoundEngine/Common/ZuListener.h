// The listener component of a game object (slot 3): its transform and orientation matrix, its
// scaling factor, its spatialization settings and its distance probe. The class keeps the set of
// listeners that moved in this frame.
#pragma once

#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuGameObject.h"

class CZuListener : public CZuTrackedGameObjComponent<CZuListener, GameObjComponentIdx_Listener> {
 public:
  CZuListener();
  ~CZuListener() override;

  ZURESULT Init(ZuGameObjectID in_id) override {
    m_id = in_id;
    return ZU_Success;
  }

  // The listener component of a registered object, or null.
  static CZuListener* GetListenerData(ZuGameObjectID in_id);

  // Adds the set to the listeners moved in this frame (out of memory some may be missed).
  static void SetListenersDirty(const ZuListenerSet& in_set);
  // Frees the moved-listener set and the default routing.
  static void Term();

  ZURESULT SetPosition(const ZuWorldTransform& in_transform);
  ZURESULT SetScalingFactor(ZuReal32 in_fFactor);

  // The probe is kept with a reference; null or a failure leaves the listener without one.
  ZURESULT SetDistanceProbe(CZuGameObject* in_pProbe);
  void ResetDistanceProbe() { SetDistanceProbe(nullptr); }

  // The volumes (one per channel of the configuration, in dB) are copied.
  static ZURESULT SetListenerSpatialization(ZuGameObjectID in_listener, bool in_bSpatialized,
                                            ZuChannelConfig in_channelConfig, const ZuReal32* in_pVolumes);
  static ZURESULT GetListenerSpatialization(ZuGameObjectID in_listener, bool& out_bSpatialized,
                                            ZuReal32*& out_pVolumeOffsets, ZuChannelConfig& out_channelConfig);

  static ZuListenerSet m_dirty;

  ZuGameObjectID m_id;
  ZuWorldTransform m_transform;
  ZuReal32 Matrix[3][3];  // rows: top x front, top, front
  ZuReal32 m_fScalingFactor;
  CZuGameObject* m_pDistanceProbe;
  ZuReal32* m_pVolumeOffsets;
  ZuChannelConfig m_channelConfig;
  bool m_bSpatialized;

 private:
  void MarkDirty();
  void DropProbe();
};
