/*
 * Ties the ZevedUvu source's two create functions to the source plug-in type.
 */
#include "SoundEngine/Plugins/Sources/ZuZevedUvu/ZuZevedUvuFactory.h"

ZU::PluginRegistration ZuZevedUvuRegistration(ZuPluginTypeSource, 0, 148, CreateZuZevedUvu, CreateZuZevedUvuParams);
ZU::PluginRegistration* ZuZevedUvu_linkonceonly = &ZuZevedUvuRegistration;
