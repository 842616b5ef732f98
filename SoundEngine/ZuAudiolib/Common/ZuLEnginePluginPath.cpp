#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"

namespace {

// Appends as much of in_psz as fits before the terminator; io_uLen stays below in_uMax.
void AppendCut(char* io_psz, size_t& io_uLen, size_t in_uMax, const char* in_psz) {
  for (; *in_psz && io_uLen + 1 < in_uMax; ++in_psz) io_psz[io_uLen++] = *in_psz;
  io_psz[io_uLen] = 0;
}

}  // namespace

void CZuLEngine::GetPluginDLLFullPath(char* out_pszPath, size_t in_uMaxLength, const char* in_pszDllName,
                                      const char* in_pszDllPath) {
  if (!out_pszPath || in_uMaxLength == 0) return;
  out_pszPath[0] = 0;
  size_t uLen = 0;
  // An empty folder names none: "/" alone would point at the root.
  const char* pszFolder = (in_pszDllPath && *in_pszDllPath) ? in_pszDllPath : CZuEffectsMgr::GetPluginDLLPath();
  if (pszFolder && *pszFolder) {
    AppendCut(out_pszPath, uLen, in_uMaxLength, pszFolder);
    size_t uFolderLen = 0;
    while (pszFolder[uFolderLen]) ++uFolderLen;
    if (pszFolder[uFolderLen - 1] != '/') AppendCut(out_pszPath, uLen, in_uMaxLength, "/");
  }
  AppendCut(out_pszPath, uLen, in_uMaxLength, "lib");
  AppendCut(out_pszPath, uLen, in_uMaxLength, in_pszDllName ? in_pszDllName : "");
  AppendCut(out_pszPath, uLen, in_uMaxLength, ".so");
}
