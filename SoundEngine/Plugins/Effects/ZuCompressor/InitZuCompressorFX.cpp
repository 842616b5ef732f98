/*
 * Binds the compressor's creation functions into a global registration record and publishes its
 * address.
 */
#include "SoundEngine/Plugins/Effects/ZuCompressor/ZuCompressorFXFactory.h"

ZU::PluginRegistration ZuCompressorFXRegistration(ZuPluginTypeEffect, 0, 108, CreateZuCompressorFX, CreateZuCompressorFXParams);
ZU::PluginRegistration* ZuCompressorFX_linkonceonly = &ZuCompressorFXRegistration;
