// Plug-in libraries without a folder: the application's native-library folder, then its split APK's.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "SoundEngine/ZuAudiolib/Android/ZuAndroidSystem.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "ZU/SoundEngine/Common/ZuPluginDLL.h"
#include "support/ZuTestAndroidHost.h"

namespace {

// The folder the test libraries are built into, beside this program.
std::string PluginDir() {
  char sz[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", sz, sizeof(sz) - 1);
  std::string exe(sz, n > 0 ? (size_t)n : 0);
  return exe.substr(0, exe.rfind('/')) + "/plugins";
}

TEST(AndroidPluginDLL, NativeFolderFirstThenTheSplitApk) {
  const std::string plugins = PluginDir();
  ASSERT_EQ(access((plugins + "/libZuTestNoList.so").c_str(), R_OK), 0) << plugins;
  // A split APK's "!/lib/<abi>/" path, laid out as folders so the host's loader can open it.
  char szTmp[] = "/tmp/fenvo_split_XXXXXX";
  ASSERT_NE(mkdtemp(szTmp), nullptr);
  const std::string apk = std::string(szTmp) + "/split_config.arm.apk";
  ASSERT_EQ(system(("mkdir -p '" + apk + "!/lib/armeabi-v7a' && ln -s '" + plugins + "/libZuTestNoList.so' '" + apk +
                    "!/lib/armeabi-v7a/libZuTestNoList.so'")
                       .c_str()),
            0);
  struct Case {
    std::string nativeDir;
    std::vector<std::string> splits;
    ZURESULT expect;
  };
  const Case cases[] = {
      {plugins + "/arm", {}, ZU_FileNotFound},        // nothing in the native folder, no split
      {plugins, {}, ZU_InvalidFile},                  // opened there: it has no list
      {"/nonexistent/lib/arm", {apk}, ZU_InvalidFile},  // opened from the split APK
      {"/nonexistent/lib/x86", {apk}, ZU_FileNotFound},  // the split is not of this platform
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nativeDir);
    ZuTestJava::VM vm;
    vm.Update([&](ZuTestJava::World& w) {
      w.nativeLibraryDir = c.nativeDir;
      w.splitSourceDirs = c.splits;
    });
    const ZuPlatformInitSettings pd = ZuTest::AndroidSettings(vm, ZuAudioAPI_OpenSL_ES);
    CZuAndroidSystem sys;
    ASSERT_EQ(sys.Init(pd), ZU_Success);
    CZuLEngine::m_androidSystem = &sys;
    EXPECT_EQ(ZU::SoundEngine::RegisterPluginDLL("ZuTestNoList"), c.expect);
    CZuLEngine::m_androidSystem = nullptr;
    sys.Term();
  }
  EXPECT_EQ(ZU::SoundEngine::RegisterPluginDLL("ZuTestNoList"), ZU_DLLPathNotFound);  // no Android system
  system((std::string("rm -rf '") + szTmp + "'").c_str());
}

}  // namespace
