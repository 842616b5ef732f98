// Turning names into IDs: the 32-bit FNV-1 hash of the name's bytes, ASCII capitals folded.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace ZU {
namespace SoundEngine {

// Null gives 0; "" gives 2166136261.
ZuUniqueID GetIDFromString(const char* in_pszString);

// The ID of a bank file name: the name up to its last '.', cut to 259 characters first.
ZuUniqueID GetBankIDFromString(const char* in_pszString);

}  // namespace SoundEngine
}  // namespace ZU
