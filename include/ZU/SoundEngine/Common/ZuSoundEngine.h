// Starting and stopping the sound engine, and the entries that drive its frames. Between Init and
// Term every other call of the interface is allowed; before Init and after Term a call answers
// ZU_NotInitialized (an ID call 0, a call without a result does nothing).
#pragma once

#include <atomic>

#include "ZU/SoundEngine/Common/ZuInitSettings.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

namespace ZU {
namespace SoundEngine {

// Set as the last step of a successful start, cleared as the first step of Term.
extern std::atomic<bool> s_bInitialized;

void GetDefaultInitSettings(ZuInitSettings& out_settings);
void GetDefaultPlatformInitSettings(ZuPlatformInitSettings& out_settings);

// Either record may be null (the defaults). The values used are copied back into given records.
// ZU_AlreadyInitialized changes nothing; without a memory manager ZU_MemManagerNotInitialized and
// without a stream manager ZU_StreamMgrNotInitialized, with nothing built; any other failure is
// returned after Term has undone everything.
ZURESULT Init(ZuInitSettings* in_pSettings, ZuPlatformInitSettings* in_pPlatformSettings);
// The managers' half of Init: creates those whose pointer is null, in order.
ZURESULT PreInit(ZuInitSettings* io_pSettings);
// Safe on a partly built engine.
void Term();
inline bool IsInitialized() { return s_bInitialized.load(std::memory_order_acquire); }

// Hands the queued commands to the frame and wakes the audio thread, or runs the frame here when
// rendering offline, or when there is no audio thread and in_bAllowSyncRender is set.
ZURESULT RenderAudio(bool in_bAllowSyncRender = true);
// Reads the queued commands without rendering.
void ProcessMessageQueue();
// The whole voice and bus graph is rebuilt at the next pass.
void ResetGraph();
// Until the main output is ready: ZU_Success; ZU_NotInitialized without an engine;
// ZU_InitBankNotLoaded when it is still not ready after 200 rounds of 5 ms, each running a frame.
ZURESULT WaitSoundEngineInit();

// Frames as long as the frame time, on the caller of RenderAudio, instead of when the output asks.
ZURESULT SetOfflineRendering(bool in_bEnableOfflineRendering);
ZURESULT SetOfflineRenderingFrameTime(ZuReal32 in_fFrameTimeInSeconds);

}  // namespace SoundEngine
}  // namespace ZU
