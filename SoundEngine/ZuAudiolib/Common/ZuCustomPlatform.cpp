/*
 * Keeps one process-wide copy of the custom platform name, which stays fixed from the first
 * successful call until it is freed or forgotten.
 */
#include "ZU/SoundEngine/Common/ZuCustomPlatform.h"

#include <string.h>

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

namespace {
char* s_pszCustomPlatformName = nullptr;
}

namespace ZU {
namespace SoundEngine {

ZURESULT SetCustomPlatformName(const char* in_pszName) {
  if (!in_pszName) return ZU_InvalidParameter;
  // Repeating the same name succeeds, while a different one is refused and the stored name stays.
  if (s_pszCustomPlatformName)
    return strcmp(s_pszCustomPlatformName, in_pszName) == 0 ? ZU_Success : ZU_InvalidCustomPlatformName;
  const size_t uLen = strlen(in_pszName);
  char* pCopy = static_cast<char*>(ZU::MemoryMgr::Malloc(ZuMemID_Object, uLen + 1));
  if (!pCopy) return ZU_InsufficientMemory;
  memcpy(pCopy, in_pszName, uLen + 1);
  s_pszCustomPlatformName = pCopy;
  return ZU_Success;
}

const char* GetCustomPlatformName() { return s_pszCustomPlatformName; }

// Lets go of the pointer without freeing its block, unlike TermCustomPlatformName.
void ForgetCustomPlatformName() { s_pszCustomPlatformName = nullptr; }

void TermCustomPlatformName() {
  if (s_pszCustomPlatformName) ZU::MemoryMgr::Free(ZuMemID_Object, s_pszCustomPlatformName);
  s_pszCustomPlatformName = nullptr;
}

}  // namespace SoundEngine
}  // namespace ZU
