// Takes the library's built-in registrations (the sinks and the output metadata) off the global
// list while it lives, for tests of the registry that count only their own records.
#pragma once

#include "ZU/SoundEngine/Common/ZuPluginRegistration.h"

namespace ZuTest {

class NoBuiltInPlugins {
 public:
  NoBuiltInPlugins() : m_pSaved(g_pZUPluginList) { g_pZUPluginList = nullptr; }
  ~NoBuiltInPlugins() { g_pZUPluginList = m_pSaved; }

 private:
  ZU::PluginRegistration* m_pSaved;
  NoBuiltInPlugins(const NoBuiltInPlugins&) = delete;
  NoBuiltInPlugins& operator=(const NoBuiltInPlugins&) = delete;
};

}  // namespace ZuTest
