// The media header parser and the content-hash reader over arbitrary bytes. The first byte picks the
// mode: bit 0 parses for playing (legacy channel masks converted), bit 1 leaves the optional outputs
// out, bit 2 reads the content hash instead. Every pointer reported must lie within the input.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuFileParserBase.h"
#include "SoundEngine/ZuAudiolib/Common/ZuMarkers.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

namespace {

void CheckWithin(const ZuUInt8* in_pBlob, size_t in_uSize, const ZuUInt8* in_p, ZuUInt64 in_uBytes) {
  if (!in_p) return;
  if (in_p < in_pBlob || (ZuUInt64)(in_p - in_pBlob) + in_uBytes > in_uSize) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ZuMemSettings settings;
  ZU::MemoryMgr::GetDefaultSettings(settings);
  return ZU::MemoryMgr::Init(&settings) == ZU_Success ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in_pData, size_t in_uSize) {
  if (in_uSize < 1 || in_uSize > 0x100000) return 0;
  const uint8_t mode = in_pData[0];
  // An exact-size copy: any read past the input is caught.
  const std::vector<ZuUInt8> bytes(in_pData + 1, in_pData + in_uSize);
  const std::vector<ZuUInt8> before = bytes;
  const ZuUInt8* const pBlob = bytes.empty() ? nullptr : bytes.data();
  const ZuUInt32 uBlob = (ZuUInt32)bytes.size();

  if (mode & 4) {
    const ZuUInt8* pHash = nullptr;
    ZuUInt32 uHash = 0;
    if (ZuFileParser::ReadContentHash(pBlob, uBlob, pHash, &uHash) == ZU_Success)
      CheckWithin(pBlob, uBlob, pHash, uHash);
    return 0;
  }

  const bool bPlaying = mode & 1;
  const bool bOptional = !(mode & 2);
  ZuFileParser::FormatInfo format = {};
  ZuFileParser::AnalysisDataChunk analysis = {0, nullptr};
  ZuFileParser::SeekInfo seek = {0, nullptr};
  CZuMarkers markers;
  ZuUInt32 uLoopStart = 0, uLoopEnd = 0, uDataSize = 0, uDataOffset = 0;
  const ZURESULT e = ZuFileParser::Parse(pBlob, uBlob, format, bOptional ? &markers : nullptr, uLoopStart, uLoopEnd,
                                         uDataSize, uDataOffset, bOptional ? &analysis : nullptr,
                                         bOptional ? &seek : nullptr, !bPlaying);
  if (bytes != before) __builtin_trap();  // the media is never written
  if (e == ZU_Success) {
    if (uDataOffset > uBlob || (ZuUInt64)uDataOffset + uDataSize > 0xFFFFFFFFull) __builtin_trap();
    CheckWithin(pBlob, uBlob, format.pFormat, format.uFormatSize);
    if (format.uFormatSize < ZuFileParser::kWaveFormatExtensibleSize) __builtin_trap();
    CheckWithin(pBlob, uBlob, seek.pSeekTable, seek.uSeekChunkSize);
    CheckWithin(pBlob, uBlob, analysis.pData, analysis.uDataSize);
    if (analysis.pData) {
      ZuFileParser::AnalysisData head;
      if (!ZuFileParser::ReadAnalysisData(analysis.pData, analysis.uDataSize, head)) __builtin_trap();
      ZuFileParser::EnvelopePoint point;
      for (ZuUInt32 i = 0; i < head.uNumEnvelopePoints; ++i)
        if (!ZuFileParser::ReadEnvelopePoint(analysis.pData, analysis.uDataSize, i, point)) __builtin_trap();
    }
    // A configuration reported for playing passes the legacy check: converting it again changes nothing.
    if (bPlaying && format.format.nChannels == (format.uChannelConfig & 0xFF) &&
        ZuFileParser::ConvertChannelConfig(format.uChannelConfig, format.format.nChannels) != format.uChannelConfig)
      __builtin_trap();
  }
  for (ZuUInt32 i = 0; i < markers.Count(); ++i) {
    const ZuAudioMarker* m = markers.Get(i);
    if (i > 0 && markers.Get(i - 1)->dwPosition > m->dwPosition) __builtin_trap();
    if (m->strLabel && (m->dwLabelSize == 0 || m->strLabel[m->dwLabelSize - 1] != 0)) __builtin_trap();
  }
  markers.Free();
  return 0;
}
