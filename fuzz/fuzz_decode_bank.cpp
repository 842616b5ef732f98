// DecodeBank of arbitrary bytes as a bank, with the Vorbis file codec registered: the size query and
// the decode into a block of its own stay within the bank and the block.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "SoundEngine/Codecs/ZuVorbisDecoder/ZuVorbisDecoderFactory.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "ZU/SoundEngine/Common/ZuBanks.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ZuMemSettings settings;
  ZU::MemoryMgr::GetDefaultSettings(settings);
  if (ZU::MemoryMgr::Init(&settings) != ZU_Success || !ZuVorbisDecoder_linkonceonly) return 1;
  return CZuEffectsMgr::Init(nullptr) == ZU_Success ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in_pData, size_t in_uSize) {
  if (in_uSize > 0x400000) return 0;
  const std::vector<uint8_t> bank(in_pData, in_pData + in_uSize);
  void* p = nullptr;
  ZuUInt32 size = 0;
  if (ZU::SoundEngine::DecodeBank(bank.data(), (ZuUInt32)bank.size(), (ZuMemPoolId)-1, p, size) != ZU_Success ||
      size > 0x2000000)
    return 0;
  if (ZU::SoundEngine::DecodeBank(bank.data(), (ZuUInt32)bank.size(), ZuMemID_Media, p, size) == ZU_Success && p)
    ZU::MemoryMgr::Free(ZuMemID_Media, p);
  return 0;
}
