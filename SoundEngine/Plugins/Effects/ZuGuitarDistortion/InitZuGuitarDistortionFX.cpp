/*
 * Registers the guitar distortion as effect plug-in 126, with the functions that create the effect
 * and its parameters.
 */
#include "SoundEngine/Plugins/Effects/ZuGuitarDistortion/ZuGuitarDistortionFXFactory.h"

ZU::PluginRegistration ZuGuitarDistortionFXRegistration(ZuPluginTypeEffect, 0, 126, CreateZuGuitarDistortionFX,
                                                        CreateZuGuitarDistortionFXParams);
ZU::PluginRegistration* ZuGuitarDistortionFX_linkonceonly = &ZuGuitarDistortionFXRegistration;
