/*
 * Builds the record that ties the Silence source's two create functions to the source plug-in
 * type.
 */
#include "SoundEngine/Plugins/Sources/ZuSilenceSource/ZuFXSrcSilenceFactory.h"

ZU::PluginRegistration ZuSilenceSourceRegistration(ZuPluginTypeSource, 0, 101, CreateZuSilenceSource,
                                                   CreateZuSilenceSourceParams);
ZU::PluginRegistration* ZuSilenceSource_linkonceonly = &ZuSilenceSourceRegistration;
