#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuAudioObjectKeys.h"

#include <atomic>

namespace ZU {

namespace {
// A lock-free 64-bit counter also on 32-bit Arm (LDREXD/STREXD), never a hidden lock.
static_assert(std::atomic<ZuUInt64>::is_always_lock_free, "the object-key counter must be lock-free");
std::atomic<ZuUInt64> s_uObjectKeyCounter{0};
}  // namespace

ZuAudioObjectID NewAudioObjectKey() {
  return (s_uObjectKeyCounter.fetch_add(1, std::memory_order_relaxed) + 1) & kAudioObjectKeyMask;
}

void SetAudioObjectKeyCounter(ZuUInt64 in_uValue) { s_uObjectKeyCounter.store(in_uValue); }

}  // namespace ZU
