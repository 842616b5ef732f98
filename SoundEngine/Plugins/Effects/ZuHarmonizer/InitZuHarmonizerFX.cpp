/*
 * Defines the static record that ties the plugin's numbers to its two create functions, plus a
 * pointer to it.
 */
#include "SoundEngine/Plugins/Effects/ZuHarmonizer/ZuHarmonizerFXFactory.h"

ZU::PluginRegistration ZuHarmonizerFXRegistration(ZuPluginTypeEffect, 0, 138, CreateZuHarmonizerFX,
                                                  CreateZuHarmonizerFXParams);
ZU::PluginRegistration* ZuHarmonizerFX_linkonceonly = &ZuHarmonizerFXRegistration;
