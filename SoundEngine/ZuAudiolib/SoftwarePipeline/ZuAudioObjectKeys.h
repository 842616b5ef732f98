// Keys of audio objects created by the mix: one process-wide 64-bit counter, of which the low 56 bits
// make the key.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace ZU {

constexpr ZuAudioObjectID kAudioObjectKeyMask = 0x00FFFFFFFFFFFFFFull;

// The counter's incremented value, masked; any thread.
ZuAudioObjectID NewAudioObjectKey();

// For tests: the counter's next increment starts from in_uValue.
void SetAudioObjectKeyCounter(ZuUInt64 in_uValue);

}  // namespace ZU
