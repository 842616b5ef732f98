// The callbacks through which a host program feeds the Audio input source (plug-in 200). Until they
// are set, every audio-input voice fails at its first buffer. Set them before such voices play; a
// later call replaces the three at once (a voice sees either the old set or the new one).
#pragma once

#include "ZU/SoundEngine/Common/ZuAudioBuffer.h"
#include "ZU/SoundEngine/Common/ZuAudioFormat.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

// Writes the voice's samples, uValidFrames and eState into the buffer.
typedef void (*ZuAudioInputPluginExecuteCallbackFunc)(ZuUInt32 in_uPlayingID, ZuAudioBuffer* io_pBufferOut);
// May change the voice's format (rate, channels, sample type, interleaving) at its start.
typedef void (*ZuAudioInputPluginGetFormatCallbackFunc)(ZuUInt32 in_uPlayingID, ZuAudioFormat& io_rFormat);
// A linear gain applied on top of the sound's gain; it ramps at 10 units per second.
typedef ZuReal32 (*ZuAudioInputPluginGetGainCallbackFunc)(ZuUInt32 in_uPlayingID);

// Stores the three only when the first two are set; in_pfnGetGain may be null.
void SetAudioInputCallbacks(ZuAudioInputPluginExecuteCallbackFunc in_pfnExecCallback,
                            ZuAudioInputPluginGetFormatCallbackFunc in_pfnGetFormatCallback,
                            ZuAudioInputPluginGetGainCallbackFunc in_pfnGetGainCallback = nullptr);
