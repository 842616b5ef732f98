/*
 * Binds the expander's creation functions into a global registration record and publishes its
 * address.
 */
#include "SoundEngine/Plugins/Effects/ZuExpander/ZuExpanderFXFactory.h"

ZU::PluginRegistration ZuExpanderFXRegistration(ZuPluginTypeEffect, 0, 109, CreateZuExpanderFX, CreateZuExpanderFXParams);
ZU::PluginRegistration* ZuExpanderFX_linkonceonly = &ZuExpanderFXRegistration;
