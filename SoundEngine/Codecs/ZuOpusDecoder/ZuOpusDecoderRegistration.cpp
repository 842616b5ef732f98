/*
 * Gives the engine its entry points for the two Opus codecs. Each codec has a descriptor holding
 * its creation functions, and a registration record built from that descriptor under codec number
 * 19 or 20. The records are constructed first and PushRecords then fills their two source-creation
 * members, which relies on the order of definition in this file.
 */
#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuSrcMedia.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZuCodecFemOpus.h"
#include "ZuOggOpusFile.h"
#include "ZuOpusDecoderFactory.h"
#include "ZuSrcFileOpus.h"

namespace {

template <class T>
IZuFileCodec* NewFileCodec() {
  // Constructed in place in Processing memory, so a plain delete would not match it. Null is
  // answered without memory.
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Processing, sizeof(T));
  return p ? ::new (p) T() : nullptr;
}

}  // namespace

CZuVPLSrcNode* CreateOpusSrcPlugin(CZuPBI* in_pCtx) { return CreateZuSrcFileOpus(in_pCtx); }

IZuFileCodec* CreateOpusFileCodec() { return NewFileCodec<CZuOpusFileCodec>(); }

CZuVPLSrcNode* CreateZuSrcMediaFemOpus(CZuPBI* in_pCtx) {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Processing, sizeof(CZuSrcMedia));
  return p ? ::new (p) CZuSrcMedia(in_pCtx, CreateCodecFemOpus) : nullptr;
}

IZuFileCodec* CreateZuFileCodecOpus() { return NewFileCodec<CZuFileCodecFemOpus>(); }

const ZuCodecDescriptor g_ZuOggOpusCodecDescriptor = {CreateOpusSrcPlugin, CreateOpusSrcPlugin, CreateOpusFileCodec,
                                                      nullptr};
const ZuCodecDescriptor g_ZuFemOpusCodecDescriptor = {CreateZuSrcMediaFemOpus, CreateZuSrcMediaFemOpus,
                                                      CreateZuFileCodecOpus, nullptr};

namespace {

// One initialiser pushes both records, the Ogg Opus one first, so the engine's own ends at the head.
bool PushRecords() {
  ZuOggOpusDecoderRegistration.m_pFileCreateFunc = CreateOpusSrcPlugin;
  ZuOggOpusDecoderRegistration.m_pBankCreateFunc = CreateOpusSrcPlugin;
  ZuFemOpusDecoderRegistration.m_pFileCreateFunc = CreateZuSrcMediaFemOpus;
  ZuFemOpusDecoderRegistration.m_pBankCreateFunc = CreateZuSrcMediaFemOpus;
  return true;
}

}  // namespace

ZU::PluginRegistration ZuOggOpusDecoderRegistration(0, 19, g_ZuOggOpusCodecDescriptor);
ZU::PluginRegistration ZuFemOpusDecoderRegistration(0, 20, g_ZuFemOpusCodecDescriptor);
ZU::PluginRegistration* ZuOggOpusDecoder_linkonceonly = &ZuOggOpusDecoderRegistration;
ZU::PluginRegistration* ZuFemOpusDecoder_linkonceonly = &ZuFemOpusDecoderRegistration;

namespace {
// Objects of one file are initialised in the order they are defined, so this stays below the two
// records: placed above them, it would write into records whose constructors had yet to run.
const bool s_bPushed = PushRecords();
}  // namespace
