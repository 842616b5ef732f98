#include "SoundEngine/ZuAudiolib/Common/ZuRegistryMgr.h"

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"

CZuRegistryMgr* g_pRegistryMgr = nullptr;

void CZuRegistryMgr::UpdateGameObjectPositions() { ZuSeamCalls::Record("CZuRegistryMgr::UpdateGameObjectPositions"); }
