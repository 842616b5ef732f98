/*
 * Registers the parametric equaliser effect under ID 105 with its two create functions and no
 * registration callback.
 */
#include "SoundEngine/Plugins/Effects/ZuParametricEQ/ZuParametricEQFXFactory.h"

ZU::PluginRegistration ZuParametricEQFXRegistration(ZuPluginTypeEffect, 0, 105, CreateZuParametricEQFX,
                                                    CreateZuParametricEQFXParams);
ZU::PluginRegistration* ZuParametricEQFX_linkonceonly = &ZuParametricEQFXRegistration;
