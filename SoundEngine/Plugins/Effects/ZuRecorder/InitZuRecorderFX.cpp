/*
 * Defines the record that ties effect ID 132 to its create functions and its registration
 * callback.
 */
#include "SoundEngine/Plugins/Effects/ZuRecorder/ZuRecorderFXFactory.h"

ZU::PluginRegistration ZuRecorderFXRegistration(ZuPluginTypeEffect, 0, 132, CreateZuRecorderFX,
                                                CreateZuRecorderFXParams, ZuRecorderFXRegisterCallback);
ZU::PluginRegistration* ZuRecorderFX_linkonceonly = &ZuRecorderFXRegistration;
