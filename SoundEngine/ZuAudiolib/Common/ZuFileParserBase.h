// Readers of media files held in memory. Media is a RIFF/WAVE container with the engine's own chunks;
// Parse walks the chunks up to the audio data and reports the format, markers, loop points, analysis
// data, seek table and where the audio starts. Every byte is read through ZuReadCursor: records in
// the media lie at any alignment and are never cast. The caller's bytes are never written.
//
// A bank may also store a medium, plug-in data or MIDI inside a wrapper: a 4-byte tag (the media ID,
// "PLUG" or "MIDI"), a u32 size, then chunks of which the first is "hash" and a later one "data". The
// wrapped-media readers unwrap such a blob to its "data" body.
#pragma once

#include "ZU/SoundEngine/Common/ZuMonitorError.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuMarkers;
class ZuReadCursor;

namespace ZuFileParser {

constexpr ZuUInt32 FourCC(char a, char b, char c, char d) {
  return (ZuUInt32)(ZuUInt8)a | ((ZuUInt32)(ZuUInt8)b << 8) | ((ZuUInt32)(ZuUInt8)c << 16) |
         ((ZuUInt32)(ZuUInt8)d << 24);
}

// Sizes of records as they lie in the media (bytes), not of the structs below.
constexpr ZuUInt32 kChunkHeaderSize = 8;
constexpr ZuUInt32 kWaveFormatExSize = 18;
constexpr ZuUInt32 kWaveFormatExtensibleSize = 24;
constexpr ZuUInt32 kCuePointSize = 24;
constexpr ZuUInt32 kSmplHeadSize = 36;
constexpr ZuUInt32 kSmplLoopSize = 24;
constexpr ZuUInt32 kAnalysisHeadSize = 16;
constexpr ZuUInt32 kEnvelopePointSize = 6;
// RIFF header, "WAVE", "fmt " header, the extensible format record, "data" header.
constexpr ZuUInt32 kFemHeaderSize = 52;

// Format tags of the encodings the engine plays (each codec checks its own).
enum FormatTagValue : ZuUInt16 {
  FormatTag_PCM = 0xFFFE,
  FormatTag_ADPCM = 0x0002,
  FormatTag_ADPCMFem = 0x8311,
  FormatTag_Vorbis = 0xFFFF,
  FormatTag_OpusFem = 0x3041,
  FormatTag_OggOpus = 0x3040,
};

// The format record, decoded. In the media it is packed: 18 bytes for the base, 24 with the
// extension fields (offsets 18 and 20); codec extensions follow at 24.
struct WaveFormatEx {
  ZuUInt16 wFormatTag;
  ZuUInt16 nChannels;
  ZuUInt32 nSamplesPerSec;
  ZuUInt32 nAvgBytesPerSec;
  ZuUInt16 nBlockAlign;
  ZuUInt16 wBitsPerSample;
  ZuUInt16 cbSize;
};

struct WaveFormatExtensible {
  ZuUInt16 wFormatTag;
  ZuUInt16 nChannels;
  ZuUInt32 nSamplesPerSec;
  ZuUInt32 nAvgBytesPerSec;
  ZuUInt16 nBlockAlign;
  ZuUInt16 wBitsPerSample;
  ZuUInt16 cbSize;
  ZuUInt16 wSamplesPerBlock;
  ZuUInt32 uChannelConfig;  // as stored: a ZuChannelConfig, or a legacy speaker mask
};

// Decodes the first 24 bytes of a "fmt " body; false (and zeros) when fewer lie in the cursor.
bool ReadWaveFormatExtensible(ZuReadCursor& io_cursor, WaveFormatExtensible& out_format);
bool ReadWaveFormatExtensible(const void* in_pBody, ZuUInt32 in_uSize, WaveFormatExtensible& out_format);

// The channel configuration to play a format with: a field whose type (bits 8-11) is above 2 or whose
// count (bits 0-7) differs from the channel count is a legacy speaker mask, converted to a standard
// configuration (mask << 12, type 1, one channel per mask bit). Any other field is returned as it is.
ZuUInt32 ConvertChannelConfig(ZuUInt32 in_uChannelConfig, ZuUInt16 in_nChannels);

struct FormatInfo {
  ZuUInt32 uFormatSize;           // size of the "fmt " body, at least 24
  const ZuUInt8* pFormat;         // the "fmt " body in the caller's buffer (codec extensions at 24)
  WaveFormatExtensible format;    // its first 24 bytes, decoded
  // The configuration to play: the stored field, or, when parsed for playing, its conversion from a
  // legacy speaker mask. Codecs take the configuration from here, never from the media bytes.
  ZuUInt32 uChannelConfig;
};

// The head of the "zud " body, decoded; envelope points follow it, 6 bytes each
// (u32 position in sample frames, u16 attenuation), positions ascending.
struct AnalysisData {
  ZuReal32 fLoudnessNormalizationGain;
  ZuReal32 fDownmixNormalizationGain;
  ZuUInt32 uNumEnvelopePoints;
  ZuReal32 fEnvelopePeak;
};

struct EnvelopePoint {
  ZuUInt32 uPosition;
  ZuUInt16 uAttenuation;
};

// The "zud " body as found in the caller's buffer. Parse reports it only when its head and all of
// its envelope points fit in it.
struct AnalysisDataChunk {
  ZuUInt32 uDataSize;
  const ZuUInt8* pData;
};

// False (and zeros) when the head, or the points it counts, do not fit in the bytes.
bool ReadAnalysisData(const void* in_pData, ZuUInt32 in_uSize, AnalysisData& out_head);
// Point in_uIndex of a "zud " body; false when it does not lie within the bytes or the head's count.
bool ReadEnvelopePoint(const void* in_pData, ZuUInt32 in_uSize, ZuUInt32 in_uIndex, EnvelopePoint& out_point);

struct SeekInfo {
  ZuUInt32 uSeekChunkSize;
  const ZuUInt8* pSeekTable;  // codec-defined, in the caller's buffer
};

// Parses a media header in in_pBuffer (in_uSize bytes). Markers, analysis and seek outputs are
// optional: a null one skips its chunk. in_bStandardChannelFormat is true for format queries (the
// stored channel configuration is reported as it is) and false for playing (a legacy mask is
// converted in out_formatInfo.uChannelConfig). Results:
//   ZU_Success                  "data" found after "fmt "; out_uDataOffset counts from the buffer start
//   ZU_AudioFileHeaderTooLarge  the chunks before "data" do not all lie in the buffer: parse more bytes
//   ZU_InvalidFile              not RIFF/WAVE, "cue "/"data" before "fmt ", a malformed chunk, or a
//                               size that cannot lie within 4 GiB
//   ZU_InvalidParameter         null buffer or size 0
//   ZU_InsufficientMemory       the markers could not be allocated
// On failure the outputs already written stay as they are, and markers read so far stay in the
// caller's CZuMarkers, which the caller frees.
ZURESULT Parse(const void* in_pBuffer, ZuUInt32 in_uSize, FormatInfo& out_formatInfo, CZuMarkers* out_pMarkers,
               ZuUInt32& out_uLoopStart, ZuUInt32& out_uLoopEnd, ZuUInt32& out_uDataSize, ZuUInt32& out_uDataOffset,
               AnalysisDataChunk* out_pAnalysisDataChunk, SeekInfo* out_pSeekTableInfo, bool in_bStandardChannelFormat);

// The "hash" body of a media file or of a "MIDI"/"PLUG" wrapped blob. ZU_Fail when "data" comes first.
ZURESULT ReadContentHash(const void* in_pBuffer, ZuUInt32 in_uSize, const ZuUInt8*& out_pHash,
                         ZuUInt32* out_puHashSize = nullptr);

ZU::Monitor::ErrorCode ParseResultToMonitorMessage(ZURESULT in_eResult);

// True with the pointer and size of the "data" body for a wrapped blob, true and unchanged for a blob
// that is not wrapped (or null), false for a wrapper whose chunks do not fit the blob.
bool GetMediaData(ZuUniqueID in_mediaID, ZuUInt8*& io_pData, ZuUInt32& io_uSize);
bool GetPluginMediaData(ZuUInt8*& io_pData, ZuUInt32& io_uSize);
bool GetMidiMediaData(ZuUInt8*& io_pData, ZuUInt32& io_uSize);

}  // namespace ZuFileParser
