/*
 * Static registration of the Tone generator source, tying together its create function and that of
 * its parameters.
 */
#include "samples/Plugins/ZuToneGenerator/Sources/AudioEngineFX/ZuToneGenFactory.h"

ZU::PluginRegistration ZuToneSourceRegistration(ZuPluginTypeSource, 0, 102, ZuCreateToneSource,
                                                ZuCreateToneSourceParams);
ZU::PluginRegistration* ZuToneSource_linkonceonly = &ZuToneSourceRegistration;
