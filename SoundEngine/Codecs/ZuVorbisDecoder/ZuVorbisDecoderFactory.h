// The Vorbis codec's registration (codec 4): media sources for banks and files, the whole-file decoder
// and the grain codec. A host that refers to ZuVorbisDecoder_linkonceonly links the record in.
#pragma once

#include "ZU/SoundEngine/Common/ZuPluginRegistration.h"

CZuVPLSrcNode* CreateVorbisSrcPlugin(CZuPBI* in_pCtx);
IZuFileCodec* CreateVorbisFileCodec();
IZuGrainCodec* CreateVorbisGrainCodec();

extern const ZuCodecDescriptor g_VorbisCodecDescriptor;
extern ZU::PluginRegistration ZuVorbisDecoderRegistration;
extern ZU::PluginRegistration* ZuVorbisDecoder_linkonceonly;
