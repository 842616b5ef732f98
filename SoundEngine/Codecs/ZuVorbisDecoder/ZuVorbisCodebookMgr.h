// Decodes each distinct Vorbis setup once and shares it among the voices whose media carry it.
#pragma once
#include <stdint.h>

#include "ZU/SoundEngine/Common/ZuHashList.h"
#include "ZU/SoundEngine/Common/ZuLock.h"
#include "ZU/SoundEngine/Common/ZuMonitorError.h"
#include "ZuVorbisSetup.h"
#include "ZuVorbisSourceState.h"

namespace ZuVorbis {

struct ZuVorbisSetupKeyPolicy {
  static const ZuVorbisSetupKey& Key(const Codebook* in_pItem) { return in_pItem->setupKey; }
  static ZuUInt32 Hash(const ZuVorbisSetupKey& in_key) { return in_key.hash; }
};

// FNV-1a (32 bits) of the packed setup bytes: the media's uHashCodebook.
uint32_t ZuVorbisSetupHash(const uint8_t* in_pData, uint32_t in_uSize);

class ZuVorbisCodebookMgr {
 public:
  // The shared setup of the state's medium (hash, channel count and setup bytes), decoded from in_pSetup
  // when it is not known yet; null with out_error set on failure. Each result counts one reference.
  codec_setup_info* Decodebook(ZuVorbisSourceState& io_state, ogg_packet* in_pSetup, ZU::Monitor::ErrorCode& out_error);
  // Drops the reference that Decodebook gave for this setup; the last one frees it.
  void ReleaseCodebook(ZuVorbisSourceState& io_state);

  // Decoded setups held (for tests).
  uint32_t Count();

 private:
  ZuHashListBare<ZuVorbisSetupKey, Codebook, ZuArrayAllocatorNoAlign<ZuMemID_Object>, ZuVorbisSetupKeyPolicy>
      m_codebooks;
  CZuLock m_codebookLock;
};

extern ZuVorbisCodebookMgr g_VorbisCodebookMgr;

}  // namespace ZuVorbis
