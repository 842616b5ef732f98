// Owns every active 3D automation path, limits their number and moves the running ones once per
// buffer tick. The audio frame calls it through g_pPathManager while that is set.
#pragma once

#include "ZU/SoundEngine/Common/Zu3DAutomationParams.h"
#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuPath;
class CZuBehavioralCtx;

class CZuPathManager {
 public:
  ~CZuPathManager() { Term(); }

  // The most paths (0 means 255). ZU_InvalidParameter when a smaller reservation exists already.
  ZURESULT Init(ZuUInt32 in_uMaxPaths);
  // Terms and frees every path.
  void Term();

  // A new idle path; null at the maximum or without memory.
  CZuPath* AddPathToList();
  ZURESULT RemovePathFromList(CZuPath* in_pPath);
  ZURESULT AddPathUser(CZuPath* in_pPath, CZuBehavioralCtx* in_pCtx);
  ZURESULT RemovePathUser(CZuPath* in_pPath, CZuBehavioralCtx* in_pCtx);
  // A pending continuation keeps the path alive until it joins or gives up.
  ZURESULT AddPotentialUser(CZuPath* in_pPath);
  ZURESULT RemovePotentialUser(CZuPath* in_pPath);
  // Frees a path in the list that has neither users nor potential users.
  void RemovePathIfUnused(CZuPath* in_pPath);
  ZURESULT SetPathsList(CZuPath* in_pPath, ZuPathListItem* in_pLists, ZuUInt32 in_uNumLists, ZuPathMode in_eMode,
                        bool in_bLooping, ZuPathState* in_pState);
  ZURESULT Start(CZuPath* in_pPath, ZuPathState* in_pState);
  ZURESULT Stop(CZuPath* in_pPath);
  ZURESULT Pause(CZuPath* in_pPath);
  ZURESULT Resume(CZuPath* in_pPath);
  void ProcessPathsList(ZuUInt32 in_uBufferTick);

  bool IsActive(const CZuPath* in_pPath) const;
  ZuUInt32 NumPaths() const { return m_ActivePathsList.Length(); }
  ZuUInt32 CurrentTick() const { return m_uCurrentTick; }

  ZuUInt32 m_uMaxNumPaths = 0;

 private:
  void DestroyPath(CZuPath* in_pPath);

  ZuArray<CZuPath*, CZuPath*, ZuArrayAllocatorNoAlign<ZuMemID_Object>> m_ActivePathsList;
  ZuUInt32 m_uCurrentTick = 0;  // the tick of the last ProcessPathsList
};

extern CZuPathManager* g_pPathManager;
