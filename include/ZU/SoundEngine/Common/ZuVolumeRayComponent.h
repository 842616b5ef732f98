// The volume-ray component of a game object (slot 2): the emitter's rays towards its listeners, by
// category, as the engine builds them from the emitter's positions and as a ray-builder hook adds
// them; and which built-in parameters are in use on the object.
#pragma once

#include "ZU/SoundEngine/Common/ZuGameObject.h"
#include "ZU/SoundEngine/Common/ZuRayVolumeData.h"

class CZuListener;
class CZuVolumeRayComponent;
class CZuSpatialAudioVoice;

typedef ZuArray<ZuUInt8> ZuRayCategoryArray;

// Lives for one rebuild: adds rays to the component and keeps track of the closest one.
struct ZuRayBuilder {
  explicit ZuRayBuilder(CZuVolumeRayComponent* in_pComponent);
  ~ZuRayBuilder() { listeners.Term(); }

  // A new ray of the category with the initial values, for the caller to fill; null out of memory.
  ZuRayVolumeData* AddRay(ZuUInt8 in_uCategory, bool in_bConsiderRayForBuiltInParams);
  // A copy of the previous ray's pair part towards another listener; null out of memory or with no
  // previous ray.
  ZuRayVolumeData* AddDuplicateRay(ZuUInt8 in_uCategory, ZuGameObjectID in_listener, bool in_bConsider);
  void SubmitLast(bool in_bConsiderNextRayForBuiltInParams);
  // The rays not yet accounted enter the listener set and the closest-ray search.
  void AccountPending();

  CZuVolumeRayComponent* pRayComponent;
  ZuUInt32 iShortest;
  ZuReal32 minDistance;
  ZuListenerSet listeners;
  ZuUInt32 submitCount;
  ZuReal32 minDiffraction;
  ZuReal32 transmissionLoss;
  bool bConsiderRayForBuiltInParams;
};

typedef void (*ZuRayBuilderHook)(CZuGameObject* in_pGameObject, ZuRayBuilder& io_builder);

class CZuVolumeRayComponent : public CZuTrackedGameObjComponent<CZuVolumeRayComponent, GameObjComponentIdx_VolumeRay> {
 public:
  CZuVolumeRayComponent() : m_rayBuilderHook(nullptr), m_builtInUsage(0), m_bBuildApiRays(true), m_uNumBuilds(0) {}
  ~CZuVolumeRayComponent() override {
    m_rays.Term();
    m_categories.Term();
  }

  // Empties the rays, lets the hook add its own, then adds the engine's for every connected listener.
  void BuildCachedVolumeRays();
  void ClearVolumeRays() {
    m_rays.RemoveAll();
    m_categories.RemoveAll();
  }
  // A new hook makes the emitter's rays dirty.
  void SetRayBuilderHook(ZuRayBuilderHook in_hook);
  void SetApiRayBuilding(bool in_bBuild) { m_bBuildApiRays = in_bBuild; }
  static void SetDefaults(ZuUInt8 in_included, ZuUInt8 in_excluded) {
    sDefaultIncludedCategories = in_included;
    sDefaultExcludedCategories = in_excluded;
  }

  // The rays of the included and not excluded categories, fresh for attenuation; returns the smallest
  // distance among them, 1e10 when none. Without a spatial-audio voice the class defaults apply.
  ZuReal32 GetRayVolumeData(ZuVolumeDataArray& out_rays, const CZuSpatialAudioVoice* in_pVoice) const;
  // The built-in parameters in use on the object, from its closest ray, at the object's scope.
  void UpdateBuiltInParamValues(const ZuRayVolumeData& in_ray, const CZuListener& in_listener, ZuReal32 in_fDiffraction,
                                ZuReal32 in_fTransmissionLoss) const;

  ZuVolumeDataArray m_rays;
  ZuRayCategoryArray m_categories;  // per ray
  ZuRayBuilderHook m_rayBuilderHook;
  ZuUInt16 m_builtInUsage;  // bit n-1 while built-in parameter n is in use
  bool m_bBuildApiRays;
  ZuUInt32 m_uNumBuilds;

  static ZuUInt8 sDefaultIncludedCategories;
  static ZuUInt8 sDefaultExcludedCategories;

 private:
  void BuildApiRays(ZuRayBuilder& io_builder);
};
