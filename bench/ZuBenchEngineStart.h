// The sound engine started for a benchmark: memory and stream managers with default settings, the
// engine with its defaults and no lower-engine thread, the host's Java VM stand-in.
#pragma once

#include "ZU/SoundEngine/Common/IZuStreamMgr.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuStreamMgrModule.h"
#include "ZuTestJavaHost.h"

inline bool ZuBenchStartEngine() {
  if (ZU::SoundEngine::IsInitialized()) return true;
  if (!ZU::MemoryMgr::IsInitialized()) {
    ZuMemSettings memSettings;
    ZU::MemoryMgr::GetDefaultSettings(memSettings);
    if (ZU::MemoryMgr::Init(&memSettings) != ZU_Success) return false;
  }
  if (!ZU::IZuStreamMgr::Get()) {
    ZuStreamMgrSettings stmSettings;
    ZU::StreamMgr::GetDefaultSettings(stmSettings);
    if (!ZU::StreamMgr::Create(stmSettings)) return false;
  }
  ZuInitSettings settings;
  ZuPlatformInitSettings platform;
  ZU::SoundEngine::GetDefaultInitSettings(settings);
  ZU::SoundEngine::GetDefaultPlatformInitSettings(platform);
  ZuTestJava::PassHostJavaVM(platform);
  settings.bUseLEngineThread = false;
  return ZU::SoundEngine::Init(&settings, &platform) == ZU_Success;
}
