// A Vorbis voice source over arbitrary media, through the shared media-source run.
#include "SoundEngine/Codecs/ZuVorbisDecoder/ZuSrcMediaCodecVorbis.h"
#include "ZuFuzzSrcMedia.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return FuzzSrcMediaInit(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in_pData, size_t in_uSize) {
  return FuzzSrcMedia(in_pData, in_uSize, CreateVorbisCodec);
}
