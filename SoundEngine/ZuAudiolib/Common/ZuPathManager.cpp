#include "SoundEngine/ZuAudiolib/Common/ZuPathManager.h"

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"

CZuPathManager* g_pPathManager = nullptr;

ZURESULT CZuPathManager::Init(ZuUInt32 in_uMaxPaths) {
  ZuSeamCalls::Record("CZuPathManager::Init", in_uMaxPaths);
  m_uMaxNumPaths = in_uMaxPaths ? in_uMaxPaths : 255;
  return ZU_Success;
}

void CZuPathManager::Term() { ZuSeamCalls::Record("CZuPathManager::Term"); }

void CZuPathManager::ProcessPathsList(ZuUInt32 in_uBufferTick) {
  ZuSeamCalls::Record("CZuPathManager::ProcessPathsList", in_uBufferTick);
}

ZURESULT CZuPathManager::AddPotentialUser(CZuPath* in_pPath) {
  ZuSeamCalls::Record("CZuPathManager::AddPotentialUser", (ZuUInt64)(ZuUIntPtr)in_pPath);
  return m_eAddPotentialUserResult;
}

ZURESULT CZuPathManager::RemovePotentialUser(CZuPath* in_pPath) {
  ZuSeamCalls::Record("CZuPathManager::RemovePotentialUser", (ZuUInt64)(ZuUIntPtr)in_pPath);
  return ZU_Success;
}
