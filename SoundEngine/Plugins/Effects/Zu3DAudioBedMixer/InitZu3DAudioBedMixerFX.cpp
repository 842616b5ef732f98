/*
 * Ties the bed mixer's two creation functions to one global registration record and publishes a
 * pointer to that record.
 */
#include "SoundEngine/Plugins/Effects/Zu3DAudioBedMixer/Zu3DAudioBedMixerFXFactory.h"

ZU::PluginRegistration Zu3DAudioBedMixerFXRegistration(ZuPluginTypeEffect, 0, 190, CreateZu3DAudioBedMixerFX,
                                                       CreateZu3DAudioBedMixerFXParams);
ZU::PluginRegistration* Zu3DAudioBedMixerFX_linkonceonly = &Zu3DAudioBedMixerFXRegistration;
