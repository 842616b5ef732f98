// Seam: the plug-in registry and the plug-in library loader, as far as an Init bank's plug-in list
// needs them, until they are built. The loader only records the names it is given.
#pragma once

#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuEffectsMgr {
 public:
  static constexpr ZuUInt32 kMaxRegistered = 32;
  // Whether the plug-in key (plug-in << 16 | company << 4 | type) is in the registry of effect and
  // source plug-ins or in that of codecs.
  static bool IsPluginKeyRegistered(ZuPluginID in_key);
  // What a test registers.
  static void RegisterKey(ZuPluginID in_key);
  static void Reset();

  static ZuUInt32 s_uNumKeys;
  static ZuPluginID s_keys[kMaxRegistered];
};

namespace ZU {
namespace SoundEngine {
ZURESULT RegisterPluginDLL(const ZuOSChar* in_pszDllName, const ZuOSChar* in_pszDllPath = nullptr);

// What the stand-in loader was asked to load, oldest first.
struct RegisterPluginDLLRecord {
  static constexpr ZuUInt32 kMaxRecorded = 16;
  static constexpr ZuUInt32 kMaxName = 64;
  static ZuUInt32 s_uNumCalls;
  static char s_names[kMaxRecorded][kMaxName];
  static ZURESULT s_eResult;  // what the loader answers
  static void Reset();
};
}  // namespace SoundEngine
}  // namespace ZU
