/*
 * Registers the limiter's two create functions as an effect and exposes a pointer that refers to
 * the record.
 */
#include "SoundEngine/Plugins/Effects/ZuPeakLimiter/ZuPeakLimiterFXFactory.h"

ZU::PluginRegistration ZuPeakLimiterFXRegistration(ZuPluginTypeEffect, 0, 110, CreateZuPeakLimiterFX,
                                                   CreateZuPeakLimiterFXParams);
ZU::PluginRegistration* ZuPeakLimiterFX_linkonceonly = &ZuPeakLimiterFXRegistration;
