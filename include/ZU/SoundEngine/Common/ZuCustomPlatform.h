// The custom platform name: set once (by the game or an Init bank) and kept until Term.
#pragma once

#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace ZU {
namespace SoundEngine {
// The same name again: ZU_Success; another one once a name is stored: ZU_InvalidCustomPlatformName.
ZURESULT SetCustomPlatformName(const char* in_pszName);
// Null while none is stored.
const char* GetCustomPlatformName();
// Engine initialisation forgets the name, termination frees it.
void ForgetCustomPlatformName();
void TermCustomPlatformName();
}  // namespace SoundEngine
}  // namespace ZU
