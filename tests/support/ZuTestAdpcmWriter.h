// ADPCM media for tests: encoders for both 4-bit variants of codec 2 (tag 2, IMA-style; tag 0x8311,
// second-order with a difference level) written from the decoding rules alone. Each encoder runs the
// decoder's state as it goes, so the decode of whatever it writes is known exactly: Encoded::decoded
// is what a correct decoder must give, sample for sample. Files take every header field as given.
#pragma once

#include <stdint.h>

#include <vector>

#include "ZuTestMediaWriter.h"

namespace ZuTest {
namespace Adpcm {

const uint16_t kTagIma = 0x0002;
const uint16_t kTagPt = 0x8311;
const uint32_t kSamplesPerBlock = 64;
const uint32_t kSubBlockSize = 36;

// The decoding rules, one code at a time (index and level clamped to their tables).
int16_t ImaStep(uint8_t in_uCode, int32_t& io_iPredictor, uint8_t& io_uIndex);
int32_t PtDifference(uint32_t in_uLevel, uint32_t in_uCode);
uint32_t PtNextLevel(uint32_t in_uLevel, uint32_t in_uCode);

struct Encoded {
  std::vector<uint8_t> data;     // whole blocks of 36 bytes per channel
  std::vector<int16_t> decoded;  // interleaved, one frame per 64-sample block position
  uint32_t uFrames = 0;          // frames in decoded (whole blocks)
};

// Interleaved 16-bit input of in_nChannels channels; the last block is padded with silence.
Encoded Encode(uint16_t in_uTag, const std::vector<int16_t>& in_pcm, uint16_t in_nChannels);
// The expected decode of any data, by the rules (a partial last block is not decoded).
std::vector<int16_t> Decode(uint16_t in_uTag, const std::vector<uint8_t>& in_data, uint16_t in_nChannels);

// Test signals, interleaved: a sine of in_fHz at in_fAmplitude on every channel (channel c shifted
// by c x 90 degrees), or seeded noise.
std::vector<int16_t> Sine(uint32_t in_uFrames, uint16_t in_nChannels, uint32_t in_uRate, double in_fHz,
                          double in_fAmplitude = 12000.0);
std::vector<int16_t> Noise(uint32_t in_uFrames, uint16_t in_nChannels, uint32_t in_uSeed, int32_t in_iAmplitude = 8000);

struct Spec {
  uint16_t uTag = kTagIma;
  uint16_t nChannels = 1;
  uint32_t uRate = 32000;
  uint32_t uFrames = 64 * 10;
  std::vector<int16_t> pcm;  // interleaved; empty: Noise(uFrames, nChannels, 7)
  // Header fields as written; -1: as the encoding says.
  int32_t iFormatChannels = -1;
  int32_t iBlockAlign = -1;
  int32_t iBitsPerSample = -1;
  int64_t iChannelConfig = -1;
  int32_t iTagWritten = -1;
  bool bLoop = false;
  Media::Loop loop = {0, 0};
  bool bAnalysis = false;
  Media::Analysis analysis;
  std::vector<Media::CuePoint> cues;
  std::vector<Media::Chunk> extraChunks;  // before "data" (e.g. "JUNK" to place the data)
  std::vector<uint8_t> trailing;  // bytes after the blocks inside "data" (a partial block)
  bool bStateDataSize = false;    // write uDataSize as the "data" size
  uint32_t uDataSize = 0;
};

struct File {
  std::vector<uint8_t> bytes;
  Encoded encoded;
  uint32_t uDataOffset = 0;  // file offset of the first block
};

File Make(const Spec& in_spec);
Media::Format FormatOf(uint16_t in_uTag, uint16_t in_nChannels, uint32_t in_uRate);
// Writes byte in_uByte of channel in_uChannel's sub-block of block in_uBlock (step index: byte 2
// for tag 2; level: byte 4 for 0x8311), and the file's expected decode is recomputed.
void SetSubBlockByte(File& io_file, uint16_t in_nChannels, uint32_t in_uBlock, uint32_t in_uChannel, uint32_t in_uByte,
                     uint8_t in_uValue);

}  // namespace Adpcm
}  // namespace ZuTest
