/*
 * Registers the flanger as effect plug-in 125, handing over its two creation functions.
 */
#include "SoundEngine/Plugins/Effects/ZuFlanger/ZuFlangerFXFactory.h"

ZU::PluginRegistration ZuFlangerFXRegistration(ZuPluginTypeEffect, 0, 125, CreateZuFlangerFX,
                                               CreateZuFlangerFXParams);
ZU::PluginRegistration* ZuFlangerFX_linkonceonly = &ZuFlangerFXRegistration;
