// Loading a plug-in library at run time and registering the records it exports.
#pragma once

#include "ZU/SoundEngine/Common/ZuResult.h"

namespace ZU {
namespace SoundEngine {

// Opens "lib" + in_pszDllName + ".so" in the folder given, else in the plug-in folder of the init
// settings, and registers its exported g_pZUPluginList. The name must be a plain file name (letters,
// digits, '_', '-', '.'; not "", "." or "..") whose path fits uncut, else ZU_InvalidParameter before
// anything is opened. No folder: the platform's folders, else ZU_DLLPathNotFound. ZU_FileNotFound
// when it does not open, ZU_InvalidFile without the list. Libraries stay loaded.
ZURESULT RegisterPluginDLL(const char* in_pszDllName, const char* in_pszDllPath = nullptr);

// The platform's own plug-in folders when none is given (each of 1024 characters, ending in
// '/', the secondary one possibly empty); false when there is none. Android: the native-library
// folder and the split APK's library folder.
bool ZuFindPlatformPluginFolders(char* out_pszPrimary, char* out_pszSecondary);

// Letters, digits, '_', '-' and '.', and not "", "." or "..": a name that cannot leave its folder.
bool IsPlainLibraryName(const char* in_pszName);

}  // namespace SoundEngine
}  // namespace ZU
