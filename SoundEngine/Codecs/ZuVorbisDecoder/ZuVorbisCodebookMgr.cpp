/*
 * Shares decoded setups between voices, so that equal setup packets are unpacked once. Decodebook
 * searches the table by key and either adds a reference or builds, stores and returns a new setup.
 * ReleaseCodebook drops one reference, and the last one frees the setup. Both hold m_codebookLock
 * throughout, so a setup cannot be freed between being found and being counted.
 */
#include "ZuVorbisCodebookMgr.h"

#include <new>
#include <string.h>

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

namespace ZuVorbis {

ZuVorbisCodebookMgr g_VorbisCodebookMgr;

// The memcmp settles hash collisions; size 0 skips it because bytes may then be null.
bool ZuVorbisSetupKey::operator==(const ZuVorbisSetupKey& o) const {
  return hash == o.hash && channels == o.channels && size == o.size && (size == 0 || memcmp(bytes, o.bytes, size) == 0);
}

uint32_t ZuVorbisSetupHash(const uint8_t* p, uint32_t size) {
  uint32_t h = 2166136261u;
  for (uint32_t i = 0; i < size; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

namespace {

// The setup was built with placement new, so its destructor is called by hand before its memory is
// returned.
void FreeSetup(Codebook* setup) {
  setup->Term();
  if (setup->setupKey.bytes) ZU::MemoryMgr::Free(ZuMemID_Processing, const_cast<uint8_t*>(setup->setupKey.bytes));
  setup->~Codebook();
  ZU::MemoryMgr::Free(ZuMemID_Processing, setup);
}

// The key only borrows the packet's bytes, which is enough for a search; a stored setup needs its
// own copy.
ZuVorbisSetupKey KeyOf(const ZuVorbisSourceState& state, const ogg_packet* packet) {
  ZuVorbisSetupKey key;
  key.hash = state.VorbisInfo.uHashCodebook;
  key.channels = state.TremorInfo.channelConfig.uNumChannels;
  key.bytes = packet ? packet->packet : nullptr;
  key.size = packet && packet->bytes > 0 ? uint32_t(packet->bytes) : 0;
  return key;
}

}  // namespace

codec_setup_info* ZuVorbisCodebookMgr::Decodebook(ZuVorbisSourceState& state, ogg_packet* packet,
                                                   ZU::Monitor::ErrorCode& error) {
  ZuAutoLock<CZuLock> lock(m_codebookLock);
  const ZuVorbisSetupKey key = KeyOf(state, packet);
  if (Codebook* known = m_codebooks.Exists(key)) {
    ++known->cRef;
    return &known->csi;
  }

  error = ZU::Monitor::ErrorCode_InvalidAudioFileHeader;
  void* mem = ZU::MemoryMgr::Malloc(ZuMemID_Processing, sizeof(Codebook));
  if (!mem) {
    error = ZU::Monitor::ErrorCode_NotEnoughMemoryToStart;
    return nullptr;
  }
  Codebook* setup = new (mem) Codebook();
  setup->allocator.MaxSize = state.VorbisInfo.dwDecodeAllocSize;
  int result = ZU_VORBIS_EBADHEADER;
  uint8_t* bytes = key.size ? static_cast<uint8_t*>(ZU::MemoryMgr::Malloc(ZuMemID_Processing, key.size)) : nullptr;
  if (key.size && !bytes) {
    result = ZU_VORBIS_ENOMEM;
  } else if (packet && key.channels > 0 &&
             vorbis_info_init(&setup->csi, state.VorbisInfo.uBlockSizes[0], state.VorbisInfo.uBlockSizes[1]) == 0) {
    if (bytes) memcpy(bytes, key.bytes, key.size);
    setup->setupKey = key;
    setup->setupKey.bytes = bytes;
    // The setup owns the copy from here, so clearing the local pointer prevents a second free
    // below.
    bytes = nullptr;
    oggpack_buffer opb;
    oggpack_readinit(&opb, packet->packet, packet->bytes);
    result = vorbis_unpack_books(setup, int(key.channels), &opb);
  }
  if (bytes) ZU::MemoryMgr::Free(ZuMemID_Processing, bytes);
  // The table grows before the entry goes in; a growth that fails fails the start.
  if (result == ZU_VORBIS_OK) {
    const ZuUInt32 buckets = m_codebooks.HashSize();
    // Testing for zero buckets first avoids dividing by zero. With 100 buckets, 90 entries do not
    // trigger growth but 91 do.
    if (buckets == 0 || float(m_codebooks.Length()) / float(buckets) > 0.9f) {
      if (m_codebooks.Resize(buckets) != ZU_Success) result = ZU_VORBIS_ENOMEM;
    }
  }
  if (result != ZU_VORBIS_OK) {
    if (result == ZU_VORBIS_ENOMEM) error = ZU::Monitor::ErrorCode_NotEnoughMemoryToStart;
    FreeSetup(setup);
    return nullptr;
  }
  setup->key = key.hash;
  setup->cRef = 1;
  m_codebooks.Set(setup);
  return &setup->csi;
}

void ZuVorbisCodebookMgr::ReleaseCodebook(ZuVorbisSourceState& state) {
  ZuAutoLock<CZuLock> lock(m_codebookLock);
  const codec_setup_info* csi = state.TremorInfo.VorbisDSPState.csi;
  // The voice's own setup when it has one: keys alone may name several.
  Codebook* setup = nullptr;
  for (auto it = m_codebooks.Begin(); it != m_codebooks.End(); ++it) {
    // Comparing the address of csi works because Decodebook returned a pointer into the setup
    // itself.
    if (csi ? &it->csi == csi
            : (it->setupKey.hash == state.VorbisInfo.uHashCodebook &&
               it->setupKey.channels == state.TremorInfo.channelConfig.uNumChannels)) {
      setup = *it;
      break;
    }
  }
  if (!setup) return;
  // The old count is compared: 2 becomes 1 and the setup stays, while 1 goes on to be freed.
  if (setup->cRef-- > 1) return;
  m_codebooks.RemoveItem(setup);
  FreeSetup(setup);
  if (m_codebooks.IsEmpty()) m_codebooks.Term();
}

uint32_t ZuVorbisCodebookMgr::Count() {
  ZuAutoLock<CZuLock> lock(m_codebookLock);
  return m_codebooks.Length();
}

}  // namespace ZuVorbis
