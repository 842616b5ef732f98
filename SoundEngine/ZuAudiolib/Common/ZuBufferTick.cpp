/*
 * Defines the engine's shared buffer tick counter, an atomic starting at zero.
 */
#include "ZU/SoundEngine/Common/ZuBufferTick.h"

std::atomic<ZuUInt32> g_uZuBufferTick{0};
