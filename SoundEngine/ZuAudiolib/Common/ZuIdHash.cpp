#include "ZU/SoundEngine/Common/ZuIdHash.h"

#include <string.h>

namespace ZU {
namespace SoundEngine {

ZuUniqueID GetIDFromString(const char* in_pszString) {
  if (!in_pszString) return ZU_INVALID_UNIQUE_ID;
  ZuUInt32 h = 2166136261u;
  // Bytes as unsigned: char is signed on x86_64 and unsigned on Arm, the IDs must not differ.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(in_pszString); *p; ++p) {
    ZuUInt32 c = *p;
    if (c >= 'A' && c <= 'Z') c += 32;
    h *= 16777619u;
    h ^= c;
  }
  return h;
}

ZuUniqueID GetBankIDFromString(const char* in_pszString) {
  if (!in_pszString) return ZU_INVALID_UNIQUE_ID;
  char buf[260];
  size_t len = strnlen(in_pszString, sizeof(buf) - 1);
  memcpy(buf, in_pszString, len);
  buf[len] = 0;
  char* dot = strrchr(buf, '.');
  if (dot) *dot = 0;
  return GetIDFromString(buf);
}

}  // namespace SoundEngine
}  // namespace ZU
