// One change bit per parameter ID: ID k in bit k mod 8 of byte k / 8.
#pragma once

#include <string.h>

#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace ZU {

// IDs from N up are ignored by the setters and read as unchanged. ID 10, for example, lives in
// byte 1 under mask 0x04, so N = 11 needs (11 + 7) / 8 = 2 bytes.
template <ZuUInt32 N>
class ZuFXParameterChangeHandler {
 public:
  ZuFXParameterChangeHandler() { ResetAllParamChanged(); }

  void SetParamChanged(ZuUInt32 in_uID) {
    if (in_uID < N) m_uBits[in_uID >> 3] |= (ZuUInt8)(1u << (in_uID & 7));
  }
  bool HasChanged(ZuUInt32 in_uID) const {
    return in_uID < N && (m_uBits[in_uID >> 3] & (1u << (in_uID & 7))) != 0;
  }
  bool HasAnyChanged() const {
    for (ZuUInt32 i = 0; i < kBytes; ++i)
      if (m_uBits[i]) return true;
    return false;
  }
  // Bits are set one ID at a time rather than by filling the bytes with ones: spare bits past N
  // would keep HasAnyChanged true after every ID had been reset.
  void SetAllParamChanged() {
    memset(m_uBits, 0, sizeof(m_uBits));
    for (ZuUInt32 i = 0; i < N; ++i) SetParamChanged(i);
  }
  void ResetAllParamChanged() { memset(m_uBits, 0, sizeof(m_uBits)); }
  void ResetParamChanged(ZuUInt32 in_uID) {
    if (in_uID < N) m_uBits[in_uID >> 3] &= (ZuUInt8) ~(1u << (in_uID & 7));
  }

 private:
  static constexpr ZuUInt32 kBytes = (N + 7) / 8;
  ZuUInt8 m_uBits[kBytes];
};

}  // namespace ZU
