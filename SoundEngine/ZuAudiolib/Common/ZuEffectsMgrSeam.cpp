/*
 * Records plug-in keys in a fixed array searched up to a count; keys beyond its capacity are not
 * kept, and Reset just zeroes the count.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuPluginRegistrySeam.h"

ZuUInt32 CZuEffectsMgr::s_uNumKeys = 0;
ZuPluginID CZuEffectsMgr::s_keys[CZuEffectsMgr::kMaxRegistered] = {};

bool CZuEffectsMgr::IsPluginKeyRegistered(ZuPluginID in_key) {
  for (ZuUInt32 i = 0; i < s_uNumKeys; ++i)
    if (s_keys[i] == in_key) return true;
  return false;
}

void CZuEffectsMgr::RegisterKey(ZuPluginID in_key) {
  if (s_uNumKeys < kMaxRegistered) s_keys[s_uNumKeys++] = in_key;
}

void CZuEffectsMgr::Reset() { s_uNumKeys = 0; }
