// Offline rendering on the whole engine for tests that compare what the device receives: the
// engine brought up with buffers of a chosen size rendered one per call, the main device's frames
// captured as they are mixed.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "ZU/SoundEngine/Common/ZuAudioBuffer.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"
#include "support/ZuTestEngine.h"

namespace ZuTest {

// The effects manager and the engine over a started host, in_uFrames frames a buffer at 48 kHz,
// offline rendering on and in effect.
::testing::AssertionResult InitOffline(Engine& io_engine, ZuUInt32 in_uFrames);
// Renders in_uBuffers buffers, one per call.
::testing::AssertionResult RenderBuffers(ZuUInt32 in_uBuffers);
// A capture callback appending every interleaved float sample to the std::vector<float> cookie.
void AppendCapturedFrame(ZuAudioBuffer& in_buffer, ZuOutputDeviceID in_device, void* in_pCookie);

}  // namespace ZuTest
