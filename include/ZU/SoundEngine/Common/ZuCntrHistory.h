// The play history of a chain of containers: for each level of nested sequence containers the
// position it played, and which levels play continuously.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

constexpr ZuUInt32 ZU_CONT_HIST_MAX = 32;

struct ZuCntrHistArray {
  ZuUInt32 uiArraySize = 0;
  ZuUInt16 aCntrHist[ZU_CONT_HIST_MAX] = {};
};

struct PlayHistory {
  ZuCntrHistArray HistArray;
  ZuUInt32 arrayIsContinuous = 0;  // bit i: level i is a continuous container
};
