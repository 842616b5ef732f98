/*
 * Defines the static record holding the tremolo's two creation functions, and a pointer to it.
 */
#include "SoundEngine/Plugins/Effects/ZuTremolo/ZuTremoloFXFactory.h"

ZU::PluginRegistration ZuTremoloFXRegistration(ZuPluginTypeEffect, 0, 131, CreateZuTremoloFX,
                                               CreateZuTremoloFXParams);
ZU::PluginRegistration* ZuTremoloFX_linkonceonly = &ZuTremoloFXRegistration;
