/*
 * Fills in the fixed WAVE or media header and, once the lengths are known, its two size fields.
 * BuildWaveHeader writes placeholders that SetWaveHeaderSizes later overwrites, so both must be
 * given the same kind. The tables for reordering and scaling ambisonic channels are here too.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuWaveHeader.h"

#include <string.h>

namespace {

using ZuFileParser::PutTag;
using ZuFileParser::PutU16;
using ZuFileParser::PutU32;

const ZuUInt8 kGuidTailSpeakers[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
const ZuUInt8 kGuidTailAmbisonic[12] = {0x21, 0x07, 0xD3, 0x11, 0x86, 0x44, 0xC8, 0xC1, 0xCA, 0x00, 0x00, 0x00};

constexpr ZuUInt32 kAllBits = 0xFFFFFFFFu;
constexpr ZuUInt32 kConfigTypeAmbisonic = 2;

}  // namespace

namespace ZuFileParser {

// Input channel 1 goes to output 2 with gain 0.70710677 / 0.70710677 = 1, while channel 0 stays at
// 0 with gain 0.70710677.
const ZuUInt32 s_uAcnToFumaIndices[16] = {0, 2, 3, 1, 8, 6, 4, 5, 7, 15, 13, 11, 9, 10, 12, 14};
const ZuReal32 s_fToSN3D[16] = {1.0f,        0.70710677f, 0.70710677f, 0.70710677f, 0.61237246f, 0.61237246f,
                                0.70710677f, 0.61237246f, 0.61237246f, 0.55901699f, 0.52704627f, 0.59628479f,
                                0.70710677f, 0.59628479f, 0.52704627f, 0.55901699f};

ZuUInt32 BuildWaveHeader(ZuUInt8* out_pHeader, HeaderKind in_eKind, ZuUInt32 in_uSampleRate, ZuUInt32 in_uBytesPerSample,
                         ZuUInt32 in_uFormatTag, ZuChannelConfig in_cfg) {
  const bool bWave = in_eKind == Header_Wave;
  const ZuUInt32 uBlockAlign = in_cfg.uNumChannels * in_uBytesPerSample;
  ZuUInt8* h = out_pHeader;
  PutTag(h, "RIFF");
  PutU32(h + 4, kAllBits);
  PutTag(h + 8, "WAVE");
  PutTag(h + 12, "fmt ");
  // Bytes in the fmt chunk after its size field: 20 + 40 puts the data tag at offset 60, and 20 +
  // 24 puts it at 44.
  PutU32(h + 16, bWave ? 40 : 24);
  PutU16(h + 20, 0xFFFE);
  PutU16(h + 22, in_cfg.uNumChannels);
  PutU32(h + 24, in_uSampleRate);
  PutU32(h + 28, uBlockAlign * in_uSampleRate);
  PutU16(h + 32, uBlockAlign);
  PutU16(h + 34, in_uBytesPerSample * 8);
  PutU16(h + 36, bWave ? 22 : 0);
  PutU16(h + 38, 0);
  // Four channels of type 2 with mask 0 are stored as 4 | 0x200 = 0x204.
  if (!bWave) {
    // The media header keeps the whole configuration word (count, type and mask).
    PutU32(h + 40, (ZuUInt32)in_cfg.uNumChannels | ((ZuUInt32)in_cfg.eConfigType << 8) |
                      ((ZuUInt32)in_cfg.uChannelMask << 12));
    PutTag(h + 44, "data");
    PutU32(h + 48, kAllBits);
    return kMediaHeaderSize;
  }
  PutU32(h + 40, in_cfg.uChannelMask);
  PutU32(h + 44, in_uFormatTag);
  memcpy(h + 48, in_cfg.eConfigType == kConfigTypeAmbisonic ? kGuidTailAmbisonic : kGuidTailSpeakers, 12);
  PutTag(h + 60, "data");
  PutU32(h + 64, kAllBits);
  return kWaveHeaderSize;
}

void SetWaveHeaderSizes(ZuUInt8* io_pHeader, HeaderKind in_eKind, ZuUInt32 in_uRiffSize, ZuUInt32 in_uDataSize) {
  PutU32(io_pHeader + 4, in_uRiffSize);
  // The data size is the last field of both headers, at 68 - 4 = 64 or 52 - 4 = 48.
  PutU32(io_pHeader + HeaderSize(in_eKind) - 4, in_uDataSize);
}

}  // namespace ZuFileParser
