/*
 * Static record that ties the matrix reverb's plug-in type and numbers to its two create
 * functions.
 */
#include "SoundEngine/Plugins/Effects/ZuFDNReverb/ZuFDNReverbFXFactory.h"

ZU::PluginRegistration ZuMatrixReverbFXRegistration(ZuPluginTypeEffect, 0, 115, CreateZuMatrixReverbFX,
                                                    CreateZuMatrixReverbFXParams);
ZU::PluginRegistration* ZuMatrixReverbFX_linkonceonly = &ZuMatrixReverbFXRegistration;
