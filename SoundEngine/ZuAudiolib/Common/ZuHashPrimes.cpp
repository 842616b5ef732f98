#include "ZU/SoundEngine/Common/ZuHashList.h"

// Each roughly doubles the previous; keep them prime so that key modulo count spreads the keys.
const ZuUInt32 g_aZuHashPrimes[ZU_HASH_PRIME_COUNT] = {
    29,       53,       97,       193,       389,       769,       1543,      3079,      6151,
    12289,    24593,    49157,    98317,     196613,    393241,    786433,    1572869,   3145739,
    6291469,  12582917, 25165843, 50331653,  100663319, 201326611, 402653189, 805306457, 1610612741};

ZuUInt32 ZuHashListNextPrime(ZuUInt32 in_uExpected) {
  for (ZuUInt32 i = 0; i < ZU_HASH_PRIME_COUNT; ++i)
    if (g_aZuHashPrimes[i] > in_uExpected) return g_aZuHashPrimes[i];
  return 0;
}
