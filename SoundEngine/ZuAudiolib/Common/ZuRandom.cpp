/*
 * Seeds the one shared generator, from the current time or a given value.
 */
#include "ZU/SoundEngine/Common/ZuRandom.h"

#include <time.h>

namespace ZURANDOM {

CZuRng g_ZuRng;

void ZuRandomInit() { g_ZuRng.Seed((ZuUInt64)(ZuInt64)time(nullptr)); }

void ZuRandomInit(ZuUInt64 in_uSeed) { g_ZuRng.Seed(in_uSeed); }

}  // namespace ZURANDOM
