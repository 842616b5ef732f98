// The memory manager and the stream manager with default settings, as the I/O benchmarks run them.
#pragma once

#include "ZU/SoundEngine/Common/IZuStreamMgr.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

inline bool ZuBenchInitEngineIO() {
  ZuMemSettings memSettings;
  ZU::MemoryMgr::GetDefaultSettings(memSettings);
  if (ZU::MemoryMgr::Init(&memSettings) != ZU_Success) return false;
  ZuStreamMgrSettings stmSettings;
  ZU::StreamMgr::GetDefaultSettings(stmSettings);
  return ZU::StreamMgr::Create(stmSettings) != nullptr;
}

inline void ZuBenchTermEngineIO() {
  if (ZU::IZuStreamMgr::Get()) ZU::IZuStreamMgr::Get()->Destroy();
  ZU::MemoryMgr::Term();
}
