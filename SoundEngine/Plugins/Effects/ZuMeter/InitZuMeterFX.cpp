/*
 * Registers the meter effect under ID 129 with its two create functions and the callback that
 * hooks the manager in.
 */
#include "SoundEngine/Plugins/Effects/ZuMeter/ZuMeterFXFactory.h"

ZU::PluginRegistration ZuMeterFXRegistration(ZuPluginTypeEffect, 0, 129, CreateZuMeterFX, CreateZuMeterFXParams,
                                             ZuMeterFXRegisterCallback);
ZU::PluginRegistration* ZuMeterFX_linkonceonly = &ZuMeterFXRegistration;
