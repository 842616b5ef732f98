// The audio manager's buffer tick, read without a lock by position queries. It stands in for the
// audio manager's counter until the audio frame is built.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

extern std::atomic<ZuUInt32> g_uZuBufferTick;

inline ZuUInt32 ZuCurrentBufferTick() { return g_uZuBufferTick.load(std::memory_order_relaxed); }
