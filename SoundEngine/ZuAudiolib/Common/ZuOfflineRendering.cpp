/*
 * Holds the offline rendering switch and frame time as relaxed atomics, which Term sets back to
 * off and zero.
 */
#include "ZU/SoundEngine/Common/ZuOfflineRendering.h"

namespace OfflineRendering {

std::atomic<bool> g_bOfflineRenderingEnabled{false};
std::atomic<ZuReal32> g_fFrameTimeInSeconds{0.0f};

void Term() {
  g_bOfflineRenderingEnabled.store(false, std::memory_order_relaxed);
  g_fFrameTimeInSeconds.store(0.0f, std::memory_order_relaxed);
}

}  // namespace OfflineRendering
