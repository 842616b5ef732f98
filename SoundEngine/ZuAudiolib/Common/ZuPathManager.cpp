#include "SoundEngine/ZuAudiolib/Common/ZuPathManager.h"

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"

CZuPathManager* g_pPathManager = nullptr;

void CZuPathManager::ProcessPathsList(ZuUInt32 in_uBufferTick) {
  ZuSeamCalls::Record("CZuPathManager::ProcessPathsList", in_uBufferTick);
}
