/*
 * The stereo delay's registration record, built during static initialisation; a reference to the
 * pointer links it in.
 */
#include "SoundEngine/Plugins/Effects/ZuStereoDelay/ZuStereoDelayFXFactory.h"

ZU::PluginRegistration ZuStereoDelayFXRegistration(ZuPluginTypeEffect, 0, 135, CreateZuStereoDelayFX,
                                                   CreateZuStereoDelayFXParams);
ZU::PluginRegistration* ZuStereoDelayFX_linkonceonly = &ZuStereoDelayFXRegistration;
