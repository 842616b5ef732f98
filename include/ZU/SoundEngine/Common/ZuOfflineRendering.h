// Offline rendering: frames run on the caller of RenderAudio, each as long as the frame time says,
// instead of when the output asks. Set by queue records on the audio thread and read by game
// threads, hence atomic.
#pragma once

#include <atomic>

#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace OfflineRendering {

extern std::atomic<bool> g_bOfflineRenderingEnabled;
extern std::atomic<ZuReal32> g_fFrameTimeInSeconds;  // 0 or less: the output's count applies

inline bool IsEnabled() { return g_bOfflineRenderingEnabled.load(std::memory_order_relaxed); }

// Both back to off and 0.
void Term();

}  // namespace OfflineRendering
