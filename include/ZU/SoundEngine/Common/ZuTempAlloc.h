// Scratch memory that lives for one or two audio ticks and is never freed one allocation at a time.
#pragma once

#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace ZU {
namespace TempAlloc {

enum Type { Type_AudioRender = 0, Type_NUM = 1 };

// The value is the number of further ticks a block stays reserved after the tick it was used in.
enum Lifetime { Lifetime_CurrentTick = 0, Lifetime_DoubleTick = 1, Lifetime_NUM = 2 };

struct InitSettings {
  ZuUInt32 uMinimumBlockCount;
  ZuUInt32 uMinimumBlockSize;
  ZuUInt32 uMaximumUnusedBlocks;
  bool bDebugDetailedStats;
  bool bDebugClearMemory;
  bool bDebugEnableSentinels;
  bool bDebugFlushBlocks;
  bool bDebugStandaloneAllocs;
};

void GetDefaultSettings(InitSettings* out_pSettings);  // array of Type_NUM

// Started and stopped by the memory manager.
ZURESULT Init(const InitSettings* in_pSettings);  // array of Type_NUM
void Term();

}  // namespace TempAlloc
}  // namespace ZU
