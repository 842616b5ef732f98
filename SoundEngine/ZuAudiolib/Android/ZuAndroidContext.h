// The platform context the lower engine hands to plug-ins on Android.
#pragma once

#include "ZU/SoundEngine/Common/IZuPlatformContext.h"

class CZuAndroidContext : public IZuAndroidContext {};
