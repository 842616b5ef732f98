#include "SoundEngine/ZuAudiolib/Common/ZuFileParserBase.h"

#include "ZU/SoundEngine/Common/ZuLittleEndian.h"

namespace {

constexpr ZuUInt32 FourCC(char a, char b, char c, char d) {
  return (ZuUInt32)(ZuUInt8)a | ((ZuUInt32)(ZuUInt8)b << 8) | ((ZuUInt32)(ZuUInt8)c << 16) |
         ((ZuUInt32)(ZuUInt8)d << 24);
}

const ZuUInt32 kTagPlug = FourCC('P', 'L', 'U', 'G');
const ZuUInt32 kTagMidi = FourCC('M', 'I', 'D', 'I');
const ZuUInt32 kTagHash = FourCC('h', 'a', 's', 'h');
const ZuUInt32 kTagData = FourCC('d', 'a', 't', 'a');
const ZuUInt32 kChunkHeader = 8;

bool GetWrappedData(ZuUInt32 in_tag, ZuUInt8*& io_pData, ZuUInt32& io_uSize) {
  ZuUInt8* const pBlob = io_pData;
  const ZuUInt32 uSize = io_uSize;
  if (!pBlob || uSize <= 16 || ZuReadLE32(pBlob) != in_tag || ZuReadLE32(pBlob + 8) != kTagHash) return true;
  if (ZuReadLE32(pBlob + 4) > uSize - kChunkHeader) return false;

  // Every step compares a chunk size with what remains, so a huge size cannot wrap the offset back.
  ZuUInt32 uOffset = kChunkHeader;
  for (;;) {
    // uOffset + 8 <= uSize holds here.
    const ZuUInt32 uTag = ZuReadLE32(pBlob + uOffset);
    const ZuUInt32 uChunk = ZuReadLE32(pBlob + uOffset + 4);
    const ZuUInt32 uRemaining = uSize - uOffset - kChunkHeader;
    if (uTag == kTagData) {
      if (uChunk > uRemaining) return false;
      io_pData = pBlob + uOffset + kChunkHeader;
      io_uSize = uChunk;
      return true;
    }
    if (uChunk > uRemaining) return false;
    const ZuUInt32 uPadded = uChunk + (uChunk & 1);  // cannot overflow: uChunk < 2^32 - 8
    if (uPadded > uRemaining || uRemaining - uPadded < kChunkHeader) return false;
    uOffset += kChunkHeader + uPadded;
  }
}

}  // namespace

bool ZuFileParser::GetMediaData(ZuUniqueID in_mediaID, ZuUInt8*& io_pData, ZuUInt32& io_uSize) {
  return GetWrappedData(in_mediaID, io_pData, io_uSize);
}

bool ZuFileParser::GetPluginMediaData(ZuUInt8*& io_pData, ZuUInt32& io_uSize) {
  return GetWrappedData(kTagPlug, io_pData, io_uSize);
}

bool ZuFileParser::GetMidiMediaData(ZuUInt8*& io_pData, ZuUInt32& io_uSize) {
  return GetWrappedData(kTagMidi, io_pData, io_uSize);
}
