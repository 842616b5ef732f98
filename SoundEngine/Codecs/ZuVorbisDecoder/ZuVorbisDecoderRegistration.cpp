/*
 * Builds the codec's plug-in objects and publishes their factories in a descriptor that a static
 * registration record carries. The objects are placed in memory from the engine's processing pool,
 * and a factory returns null when that allocation fails.
 */
#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuSrcMedia.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZuSrcBankVorbis.h"
#include "ZuSrcMediaCodecVorbis.h"
#include "ZuVorbisDecoderFactory.h"
#include "ZuVorbisFileCodec.h"

namespace {

template <class T, class TBase>
TBase* NewProcessing() {
  // The object is built with placement new, so it must be given back by a destructor call and a
  // free to the same pool, not by delete.
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Processing, sizeof(T));
  return p ? ::new (p) T() : nullptr;
}

}  // namespace

CZuVPLSrcNode* CreateVorbisSrcPlugin(CZuPBI* in_pCtx) {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Processing, sizeof(CZuSrcMedia));
  return p ? ::new (p) CZuSrcMedia(in_pCtx, CreateVorbisCodec) : nullptr;
}

IZuFileCodec* CreateVorbisFileCodec() { return NewProcessing<CZuVorbisFileCodec, IZuFileCodec>(); }

IZuGrainCodec* CreateVorbisGrainCodec() { return NewProcessing<CZuVorbisGrainCodec, IZuGrainCodec>(); }

// Banks and files share one source factory.
const ZuCodecDescriptor g_VorbisCodecDescriptor = {CreateVorbisSrcPlugin, CreateVorbisSrcPlugin, CreateVorbisFileCodec,
                                                   CreateVorbisGrainCodec};

ZU::PluginRegistration ZuVorbisDecoderRegistration(0, 4, g_VorbisCodecDescriptor);
ZU::PluginRegistration* ZuVorbisDecoder_linkonceonly = &ZuVorbisDecoderRegistration;

namespace {
// The record's own source fields name the same factory as its descriptor.
const bool s_bSourceFields = (ZuVorbisDecoderRegistration.m_pFileCreateFunc = CreateVorbisSrcPlugin,
                              ZuVorbisDecoderRegistration.m_pBankCreateFunc = CreateVorbisSrcPlugin, true);
}  // namespace
