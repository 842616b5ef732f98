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

inline bool IsContinuousLevel(const PlayHistory& in_history, ZuUInt32 in_uLevel) {
  return in_uLevel < ZU_CONT_HIST_MAX && ((in_history.arrayIsContinuous >> in_uLevel) & 1) != 0;
}

// Drops entries from the top while the top one is not continuous.
inline void TrimToContinuous(PlayHistory& io_history) {
  ZuUInt32& uSize = io_history.HistArray.uiArraySize;
  while (uSize > 0 && !IsContinuousLevel(io_history, uSize - 1)) --uSize;
}
