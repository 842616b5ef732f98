/*
 * Defines the static record that ties the effect's two creation functions together, and a pointer
 * to it.
 */
#include "SoundEngine/Plugins/Effects/ZuTimeStretch/ZuTimeStretchFXFactory.h"

ZU::PluginRegistration ZuTimeStretchFXRegistration(ZuPluginTypeEffect, 0, 130, CreateZuTimeStretchFX,
                                                   CreateZuTimeStretchFXParams);
ZU::PluginRegistration* ZuTimeStretchFX_linkonceonly = &ZuTimeStretchFXRegistration;
