// The two Opus codecs' registrations: Ogg Opus (codec 19) and the engine's Opus media (codec 20). A
// host that refers to the _linkonceonly pointers links the records in.
#pragma once

#include "ZU/SoundEngine/Common/ZuPluginRegistration.h"

CZuVPLSrcNode* CreateOpusSrcPlugin(CZuPBI* in_pCtx);
IZuFileCodec* CreateOpusFileCodec();
CZuVPLSrcNode* CreateZuSrcMediaFemOpus(CZuPBI* in_pCtx);
IZuFileCodec* CreateZuFileCodecOpus();

extern const ZuCodecDescriptor g_ZuOggOpusCodecDescriptor;
extern const ZuCodecDescriptor g_ZuFemOpusCodecDescriptor;
extern ZU::PluginRegistration ZuOggOpusDecoderRegistration;
extern ZU::PluginRegistration ZuFemOpusDecoderRegistration;
extern ZU::PluginRegistration* ZuOggOpusDecoder_linkonceonly;
extern ZU::PluginRegistration* ZuFemOpusDecoder_linkonceonly;
