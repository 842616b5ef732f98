/*
 * Defines a static record that ties a source plug-in entry to the functions creating the source
 * and its parameters.
 */
#include "samples/Plugins/ZuAudioInput/Sources/AudioEngineFX/ZuFXSrcAudioInputFactory.h"

ZU::PluginRegistration ZuAudioInputSourceRegistration(ZuPluginTypeSource, 0, 200, CreateAudioInputSource,
                                                      CreateAudioInputSourceParams);
ZU::PluginRegistration* ZuAudioInputSource_linkonceonly = &ZuAudioInputSourceRegistration;
