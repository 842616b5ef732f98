// Writer of engine media (.fem) bytes, laid out from the documented chunk tables without the engine's
// parser: a RIFF/WAVE container whose chunks a test lists in any order, with any field values, stated
// sizes that differ from the bodies, any pad byte, and cuts. PCM data is a ramp: sample n of the data
// (frame f, channel c of C channels: n = f * C + c) holds n mod 2^16, so a pulled sample names its frame
// and channel.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace ZuTest {

namespace Media {

// One chunk as it is written: tag, body, then one pad byte after an odd body.
struct Chunk {
  std::string tag;  // four characters
  std::vector<uint8_t> body;
  bool bStateSize = false;  // write uStatedSize as the size instead of the body's
  uint32_t uStatedSize = 0;
  bool bPad = true;  // after an odd body
  uint8_t uPadByte = 0;

  Chunk() {}
  Chunk(const std::string& in_tag, const std::vector<uint8_t>& in_body) : tag(in_tag), body(in_body) {}
  Chunk& StatedSize(uint32_t in_uSize) {
    bStateSize = true;
    uStatedSize = in_uSize;
    return *this;
  }
  Chunk& Pad(bool in_bPad, uint8_t in_uByte = 0) {
    bPad = in_bPad;
    uPadByte = in_uByte;
    return *this;
  }
};

// The 24-byte extensible format record; every field as given.
struct Format {
  uint16_t wFormatTag = 0xFFFE;
  uint16_t nChannels = 2;
  uint32_t nSamplesPerSec = 48000;
  uint32_t nAvgBytesPerSec = 48000 * 4;
  uint16_t nBlockAlign = 4;
  uint16_t wBitsPerSample = 16;
  uint16_t cbSize = 6;
  uint16_t wSamplesPerBlock = 0;
  uint32_t uChannelConfig = 0x3102;        // stereo, standard
  std::vector<uint8_t> extension;          // codec extension after the 24 bytes
  // 16-bit PCM of the given channels and rate, standard configuration of the usual speakers.
  static Format Pcm16(uint16_t in_nChannels, uint32_t in_uRate = 48000);
};

struct CuePoint {
  uint32_t uID;
  uint32_t uPosition;
};

struct EnvelopePoint {
  uint32_t uPosition;
  uint16_t uAttenuation;
};

struct Analysis {
  float fLoudnessNormalizationGain = 1.f;
  float fDownmixNormalizationGain = 1.f;
  float fEnvelopePeak = 0.f;
  std::vector<EnvelopePoint> points;
  bool bStateCount = false;  // write uStatedCount instead of the number of points
  uint32_t uStatedCount = 0;
};

struct Loop {
  uint32_t uStart;
  uint32_t uEnd;  // inclusive
};

std::vector<uint8_t> FormatBody(const Format& in_format);
// The count written is the number of points unless in_pStatedCount gives another.
std::vector<uint8_t> CueBody(const std::vector<CuePoint>& in_points, const uint32_t* in_pStatedCount = nullptr);
// Cue identifier, then the text bytes (a terminating zero only when in_bTerminate).
std::vector<uint8_t> LablBody(uint32_t in_uCueID, const std::string& in_text, bool in_bTerminate = true);
// The 36-byte head (loops counted unless in_pStatedLoops), the loop records, in_uSamplerData zero bytes.
std::vector<uint8_t> SmplBody(const std::vector<Loop>& in_loops, uint32_t in_uSamplerData = 0,
                              const uint32_t* in_pStatedLoops = nullptr);
std::vector<uint8_t> AnalysisBody(const Analysis& in_analysis);
// The list type, then the chunks laid out as sub-chunks.
std::vector<uint8_t> ListBody(const std::string& in_type, const std::vector<Chunk>& in_chunks);

Chunk FmtChunk(const Format& in_format);
Chunk CueChunk(const std::vector<CuePoint>& in_points);
Chunk LablChunk(uint32_t in_uCueID, const std::string& in_text);
Chunk AdtlList(const std::vector<Chunk>& in_labels);
Chunk SmplChunk(const std::vector<Loop>& in_loops);
Chunk AnalysisChunk(const Analysis& in_analysis);
Chunk DataChunk(const std::vector<uint8_t>& in_data);

// The chunks laid out one after another (no RIFF header).
std::vector<uint8_t> Chunks(const std::vector<Chunk>& in_chunks);
// "RIFF", size (the bytes after the first 8 unless in_pRiffSize), "WAVE", then the chunks.
std::vector<uint8_t> File(const std::vector<Chunk>& in_chunks, const uint32_t* in_pRiffSize = nullptr);

// 16-bit ramp PCM of in_uFrames frames.
int16_t RampSample(uint32_t in_uFrame, uint32_t in_uChannel, uint32_t in_uNumChannels);
std::vector<uint8_t> RampPcm16(uint32_t in_uFrames, uint32_t in_uNumChannels);

// A typical playable PCM medium: "fmt ", then the optional cue list with an "adtl" list of labels,
// "smpl" loop, "zud " analysis, "seek" table, and "data" with the ramp.
struct PcmSpec {
  uint16_t nChannels = 2;
  uint32_t uRate = 48000;
  uint32_t uFrames = 1000;
  std::vector<CuePoint> cues;
  std::vector<std::pair<uint32_t, std::string>> labels;  // cue ID, text
  bool bLoop = false;
  Loop loop = {0, 0};
  bool bAnalysis = false;
  Analysis analysis;
  std::vector<uint8_t> seekTable;  // written when not empty
  std::vector<Chunk> extraBeforeData;  // e.g. unknown chunks
};
std::vector<Chunk> PcmChunks(const PcmSpec& in_spec);
std::vector<uint8_t> PcmFile(const PcmSpec& in_spec);
// Offset of the "data" body in a file laid out by File(): 12 + every chunk before "data" with pads.
uint32_t DataOffset(const std::vector<Chunk>& in_chunks);

// A medium as a bank stores it inside a wrapper: in_uTag (the media ID, "PLUG" or "MIDI"), a 16-byte
// "hash" of in_uHashByte, then the medium as "data".
std::vector<uint8_t> Wrapped(uint32_t in_uTag, const std::vector<uint8_t>& in_media, uint8_t in_uHashByte = 0x11);

// Corruption on demand.
std::vector<uint8_t> Cut(const std::vector<uint8_t>& in_bytes, size_t in_uLength);
void PutU32At(std::vector<uint8_t>& io_bytes, size_t in_uOffset, uint32_t in_uValue);
void PutU16At(std::vector<uint8_t>& io_bytes, size_t in_uOffset, uint16_t in_uValue);

}  // namespace Media

}  // namespace ZuTest
