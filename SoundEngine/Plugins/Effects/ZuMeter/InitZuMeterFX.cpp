#include "SoundEngine/Plugins/Effects/ZuMeter/ZuMeterFXFactory.h"

// The register callback is not on the record yet: the registry calls it when it reads the plug-in
// list, and hosts that start the effects manager without the engine's termination would keep its
// global callback records.
ZU::PluginRegistration ZuMeterFXRegistration(ZuPluginTypeEffect, 0, 129, CreateZuMeterFX, CreateZuMeterFXParams);
ZU::PluginRegistration* ZuMeterFX_linkonceonly = &ZuMeterFXRegistration;
