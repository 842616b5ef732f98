/*
 * Registers the effect through a global object holding its two creation functions, and exposes a
 * pointer to it.
 */
#include "SoundEngine/Plugins/Effects/ZuRiriDeve/ZuRiriDeveFXFactory.h"

ZU::PluginRegistration ZuRiriDeveFXRegistration(ZuPluginTypeEffect, 0, 118, CreateZuRiriDeveFX,
                                                CreateZuRiriDeveFXParams);
ZU::PluginRegistration* ZuRiriDeveFX_linkonceonly = &ZuRiriDeveFXRegistration;
