/*
 * Registers the gain effect, number 139, with its two creation functions.
 */
#include "SoundEngine/Plugins/Effects/ZuGain/ZuGainFXFactory.h"

ZU::PluginRegistration ZuGainFXRegistration(ZuPluginTypeEffect, 0, 139, CreateZuGainFX, CreateZuGainFXParams);
ZU::PluginRegistration* ZuGainFX_linkonceonly = &ZuGainFXRegistration;
