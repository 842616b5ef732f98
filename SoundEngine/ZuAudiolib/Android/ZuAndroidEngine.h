// The engine interface's Android calls.
#pragma once

#include <SLES/OpenSLES.h>

#include "ZU/SoundEngine/Common/ZuInitSettings.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

namespace ZU {
namespace SoundEngine {

// The OpenSL ES engine object of the primary device's default sink, when that is an OpenSL ES sink.
SLObjectItf GetFenvoOpenSLInterface();
// Frame size and rate 0: both come from the device.
ZURESULT GetFastPathSettings(ZuInitSettings& io_settings, ZuPlatformInitSettings& io_platformSettings);
// Never: the system spatializer is reached through the default sink.
ZURESULT GetDeviceSpatialAudioSupport(ZuUInt32 in_idDevice);

}  // namespace SoundEngine
}  // namespace ZU
