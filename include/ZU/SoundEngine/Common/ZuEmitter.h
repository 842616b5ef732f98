// The emitter component of a game object (slot 0): its positions, the ray data it has per listener,
// its attenuation scaling and the listeners that use it as their distance probe.
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuGameObject.h"
#include "ZU/SoundEngine/Common/ZuHashList.h"

// One ray of an emitter towards one listener.
struct ZuGameRayParams {
  ZuReal32 occlusion;
  ZuReal32 obstruction;
  ZuReal32 spread;
  ZuReal32 aperture;
};

typedef ZuArray<ZuGameRayParams> ZuPerLstnrObjData;
typedef MapStruct<ZuGameObjectID, ZuPerLstnrObjData> ZuPerLstnrObjDataEntry;

// The positions of an emitter, the base of its position store.
struct ZuSoundPositionRef {
  ZuSoundPositionRef()
      : m_aPosition(nullptr), m_uNumPosition(0), m_eMultiPositionType(ZU::SoundEngine::MultiPositionType_SingleSource) {}

  ZuChannelEmitter* m_aPosition;  // m_uNumPosition entries in the processing category
  ZuUInt16 m_uNumPosition;
  ZuUInt8 m_eMultiPositionType : 3;
};

class ZuPositionStore : public ZuSoundPositionRef {
 public:
  ZuPositionStore() {}
  ~ZuPositionStore() { Term(); }
  void Term();

  // Replaces the positions; out of memory the store keeps none.
  void SetPositions(const ZuChannelEmitter* in_pPositions, ZuUInt16 in_uNumPositions,
                    ZU::SoundEngine::MultiPositionType in_eType);

  // Ray values towards one listener. Out of memory an entry keeps what it had; always ZU_Success.
  ZURESULT SetObstructionOcclusion(ZuGameObjectID in_listener, const ZuObstructionOcclusionValues* in_pValues,
                                   ZuUInt32 in_uNumValues);
  ZURESULT SetSpreadAndApertureValues(ZuGameObjectID in_listener, const ZuReal32* in_pSpreads,
                                      const ZuReal32* in_pApertures, ZuUInt32 in_uNumValues);

  // Drops the entries of listeners that are not in the set.
  void ClearDataForListenersNotInSet(const ZuListenerSet& in_set);

  // The listener's rays, or null.
  const ZuPerLstnrObjData* GetListenerData(ZuGameObjectID in_listener) const;

  ZuArray<ZuPerLstnrObjDataEntry> m_mapDataPerListener;

 private:
  // Finds or appends the listener's entry and gives it at least in_uNumRays rays, new rays copying
  // the last one (or the defaults). Null when the entry cannot be added.
  ZuPerLstnrObjData* PrepareRays(ZuGameObjectID in_listener, ZuUInt32 in_uNumRays);
};

class CZuEmitter : public CZuTrackedGameObjComponent<CZuEmitter, GameObjComponentIdx_Emitter> {
 public:
  CZuEmitter()
      : m_pNextEmitter(nullptr),
        m_fScalingFactor(1.0f),
        m_bPositionDirty(1),
        m_bMovedListed(0),
        m_pNextMoved(nullptr),
        m_pPrevMoved(nullptr) {}
  ~CZuEmitter() override;

  // The default position: one source at the origin looking along +Z with +Y up, all channels.
  ZURESULT Init(ZuGameObjectID in_id) override;

  void SetPosition(const ZuChannelEmitter* in_pPositions, ZuUInt16 in_uNumPositions,
                   ZU::SoundEngine::MultiPositionType in_eType);
  // Rebuilds the cached rays when the position is dirty.
  void UpdateCachedPositions() {
    if (m_bPositionDirty) RebuildCachedPositions();
  }
  void RebuildCachedPositions();

  // Active emitters whose position is dirty are also linked in the moved list, so that a frame visits
  // only those: the others have nothing to rebuild.
  static void UpdateMovedActiveEmitters();
  // The emitter joined (true) or left the active set.
  void OnActiveChanged(bool in_bActive);
  static CZuEmitter* s_pMovedActive;

  ZURESULT SetObjectObstructionAndOcclusion(ZuGameObjectID in_listener, ZuReal32 in_fObstruction,
                                            ZuReal32 in_fOcclusion);
  ZURESULT SetMultipleObstructionAndOcclusion(ZuGameObjectID in_listener,
                                              const ZuObstructionOcclusionValues* in_pValues, ZuUInt32 in_uCount);
  ZURESULT SetSpreadAndApertureValues(ZuGameObjectID in_listener, const ZuReal32* in_pSpreads,
                                      const ZuReal32* in_pApertures, ZuUInt32 in_uCount);

  ZURESULT SetDistanceProbe(ZuGameObjectID in_listener);
  // ZU_Fail when the listener was not using this emitter.
  ZURESULT ClearDistanceProbe(ZuGameObjectID in_listener);

  void SetPositionDirty();
  void ClearPositionDirty() {
    m_bPositionDirty = 0;
    if (m_bMovedListed) UnlinkMoved();
  }
  bool IsPositionDirty() const { return m_bPositionDirty != 0; }

  ZuPositionStore m_PositionRegistry;
  ZuListenerSet m_distanceProbeForListeners;
  CZuEmitter* m_pNextEmitter;
  ZuReal32 m_fScalingFactor;
  ZuUInt8 m_bPositionDirty : 1;
  ZuUInt8 m_bMovedListed : 1;
  CZuEmitter* m_pNextMoved;
  CZuEmitter* m_pPrevMoved;

 private:
  void LinkMoved();
  void UnlinkMoved();
};
