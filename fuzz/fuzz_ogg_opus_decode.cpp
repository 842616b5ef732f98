// Ogg Opus media decoded whole, as banks decode it at load, over arbitrary bytes: the first 2 bytes
// give the destination's size in frames (a destination shorter or longer than the medium), the rest
// is the medium.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "SoundEngine/Codecs/ZuOpusDecoder/ZuOggOpusFile.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ZuMemSettings settings;
  ZU::MemoryMgr::GetDefaultSettings(settings);
  return ZU::MemoryMgr::Init(&settings) == ZU_Success ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in_pData, size_t in_uSize) {
  if (in_uSize <= 2 || in_uSize > 0x200000) return 0;
  const size_t uFrames = ((size_t)in_pData[0] | (size_t)in_pData[1] << 8) * 64;
  std::vector<ZuUInt8> media(in_pData + 2, in_pData + in_uSize);
  std::vector<ZuUInt8> dst(uFrames * 2 * 8);
  CZuOpusFileCodec codec;
  ZuUInt32 uWritten = 0;
  codec.DecodeFile(dst.data(), (ZuUInt32)dst.size(), media.data(), (ZuUInt32)media.size(), uWritten);
  if (uWritten > dst.size()) __builtin_trap();
  return 0;
}
