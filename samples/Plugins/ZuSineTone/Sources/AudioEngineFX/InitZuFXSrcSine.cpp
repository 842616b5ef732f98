/*
 * A static record that hands the engine the Sine source's two create functions.
 */
#include "samples/Plugins/ZuSineTone/Sources/AudioEngineFX/ZuFXSrcSineFactory.h"

ZU::PluginRegistration SineSourceRegistration(ZuPluginTypeSource, 0, 100, CreateSineSource, CreateSineSourceParams);
ZU::PluginRegistration* SineSource_linkonceonly = &SineSourceRegistration;
