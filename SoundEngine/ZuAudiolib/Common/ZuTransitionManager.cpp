#include "SoundEngine/ZuAudiolib/Common/ZuTransitionManager.h"

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"

CZuTransitionManager* g_pTransitionManager = nullptr;

void CZuTransitionManager::Term() { ZuSeamCalls::Record("CZuTransitionManager::Term"); }

void CZuTransitionManager::ProcessTransitionsList(ZuUInt32 in_uBufferTick) {
  ZuSeamCalls::Record("CZuTransitionManager::ProcessTransitionsList", in_uBufferTick);
}
