#include "ZU/SoundEngine/Common/ZuPluginDLL.h"

#include <dlfcn.h>
#include <string.h>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"

namespace {

const size_t kMaxPath = 1024;

}  // namespace

// Names come from banks: anything with a separator or a dot-only name would reach other folders.
bool ZU::SoundEngine::IsPlainLibraryName(const char* in_pszName) {
  if (!in_pszName || !*in_pszName) return false;
  if (!strcmp(in_pszName, ".") || !strcmp(in_pszName, "..")) return false;
  for (const char* p = in_pszName; *p; ++p) {
    const char c = *p;
    const bool bPlain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-' || c == '.';
    if (!bPlain) return false;
  }
  return true;
}

ZURESULT ZU::SoundEngine::RegisterPluginDLL(const char* in_pszDllName, const char* in_pszDllPath) {
  if (!IsPlainLibraryName(in_pszDllName)) return ZU_InvalidParameter;
  const char* pszFolder = (in_pszDllPath && *in_pszDllPath) ? in_pszDllPath : CZuEffectsMgr::GetPluginDLLPath();
  char szPath[kMaxPath];
  char szSecondary[kMaxPath];
  szSecondary[0] = 0;
  if (pszFolder && *pszFolder) {
    // A path cut by the buffer would name some other file.
    const size_t uFolder = strlen(pszFolder);
    const size_t uFull = uFolder + (pszFolder[uFolder - 1] == '/' ? 0 : 1) + strlen("lib") + strlen(in_pszDllName) +
                         strlen(".so");
    if (uFull >= kMaxPath) return ZU_InvalidParameter;
    CZuLEngine::GetPluginDLLFullPath(szPath, kMaxPath, in_pszDllName, pszFolder);
  } else {
    // No folder given: the application's native-library folder, then its split APK's.
    if (!ZuFindPlatformPluginFolders(szPath, szSecondary)) return ZU_DLLPathNotFound;
    for (char* psz : {szPath, szSecondary}) {
      if (!*psz) continue;
      if (strlen(psz) + strlen("lib") + strlen(in_pszDllName) + strlen(".so") >= kMaxPath) return ZU_InvalidParameter;
      strcat(psz, "lib");
      strcat(psz, in_pszDllName);
      strcat(psz, ".so");
    }
  }

  void* hLib = dlopen(szPath, RTLD_NOW | RTLD_LOCAL);
  if (!hLib && szSecondary[0]) {
    dlerror();
    hLib = dlopen(szSecondary, RTLD_NOW | RTLD_LOCAL);
  }
  if (!hLib) {
    dlerror();
    return ZU_FileNotFound;
  }
  // Libraries are never closed: their records and code stay registered.
  ZU::PluginRegistration** ppList = static_cast<ZU::PluginRegistration**>(dlsym(hLib, "g_pZUPluginList"));
  if (!ppList) {
    dlerror();
    return ZU_InvalidFile;
  }
  return CZuEffectsMgr::RegisterPluginList(*ppList);
}
