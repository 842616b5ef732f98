/*
 * Defines the registration record that carries the two creation functions, and the pointer a host
 * refers to.
 */
#include "SoundEngine/Plugins/Effects/ZuPitchShifter/ZuPitchShifterFXFactory.h"

ZU::PluginRegistration ZuPitchShifterFXRegistration(ZuPluginTypeEffect, 0, 136, CreateZuPitchShifterFX,
                                                    CreateZuPitchShifterFXParams);
ZU::PluginRegistration* ZuPitchShifterFX_linkonceonly = &ZuPitchShifterFXRegistration;
