#include "ZuTestAdpcmWriter.h"

#include <math.h>
#include <stdlib.h>

namespace ZuTest {
namespace Adpcm {

namespace {

const int16_t kStep[89] = {7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
                           25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
                           88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
                           307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
                           1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
                           3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
                           12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
const int8_t kIndexAdjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
const int32_t kD[16] = {-28, -20, -14, -10, -7, -5, -3, -1, 1, 3, 5, 7, 10, 14, 20, 28};
const int32_t kS[16] = {2, 2, 1, 1, 0, 0, 0, -1, -1, 0, 0, 0, 1, 1, 2, 2};

int32_t Clamp16(int64_t in_i) { return in_i < -32768 ? -32768 : (in_i > 32767 ? 32767 : (int32_t)in_i); }
int16_t Rd16(const uint8_t* in_p) { return (int16_t)(uint16_t)(in_p[0] | (in_p[1] << 8)); }
void Wr16(uint8_t* out_p, int32_t in_i) {
  out_p[0] = (uint8_t)(in_i & 0xFF);
  out_p[1] = (uint8_t)((in_i >> 8) & 0xFF);
}
void PutNibble(uint8_t* io_pCodes, uint32_t in_uIndex, uint8_t in_uCode) {
  if (in_uIndex & 1)
    io_pCodes[in_uIndex >> 1] = (uint8_t)((io_pCodes[in_uIndex >> 1] & 0x0F) | (in_uCode << 4));
  else
    io_pCodes[in_uIndex >> 1] = (uint8_t)((io_pCodes[in_uIndex >> 1] & 0xF0) | in_uCode);
}
uint8_t GetNibble(const uint8_t* in_pCodes, uint32_t in_uIndex) {
  return (in_uIndex & 1) ? (uint8_t)(in_pCodes[in_uIndex >> 1] >> 4) : (uint8_t)(in_pCodes[in_uIndex >> 1] & 15);
}

// One channel's sub-block: 64 samples in (stride in_nChannels), 36 bytes out, 64 decoded samples.
void EncodeImaSub(const int16_t* in_pSamples, uint32_t in_uStride, uint8_t& io_uIndex, uint8_t* out_pSub,
                  int16_t* out_pDecoded) {
  int32_t p = in_pSamples[0];
  Wr16(out_pSub, p);
  out_pSub[2] = io_uIndex;
  out_pSub[3] = 0;
  out_pDecoded[0] = (int16_t)p;
  for (uint32_t k = 1; k < kSamplesPerBlock; ++k) {
    const int32_t target = in_pSamples[k * in_uStride];
    uint8_t best = 0;
    int64_t bestErr = -1;
    for (uint8_t code = 0; code < 16; ++code) {
      int32_t pp = p;
      uint8_t ii = io_uIndex;
      const int64_t err = llabs((int64_t)ImaStep(code, pp, ii) - target);
      if (bestErr < 0 || err < bestErr) {
        bestErr = err;
        best = code;
      }
    }
    out_pDecoded[k] = ImaStep(best, p, io_uIndex);
    PutNibble(out_pSub + 4, k - 1, best);
  }
}

void EncodePtSub(const int16_t* in_pSamples, uint32_t in_uStride, uint8_t* out_pSub, int16_t* out_pDecoded) {
  // Every start level is tried; the one with the least squared error is kept.
  std::vector<uint8_t> bestSub;
  std::vector<int16_t> bestDec;
  double bestTotal = -1.0;
  for (uint32_t startLevel = 0; startLevel < 12; ++startLevel) {
    std::vector<uint8_t> sub(kSubBlockSize, 0);
    std::vector<int16_t> dec(kSamplesPerBlock);
    int32_t s1 = in_pSamples[0], s2 = in_pSamples[in_uStride];
    Wr16(&sub[0], s1);
    Wr16(&sub[2], s2);
    sub[4] = (uint8_t)startLevel;
    dec[0] = (int16_t)s1;
    dec[1] = (int16_t)s2;
    uint32_t level = startLevel;
    double total = 0;
    for (uint32_t k = 2; k < kSamplesPerBlock; ++k) {
      const int32_t target = in_pSamples[k * in_uStride];
      uint8_t best = 0;
      int64_t bestErr = -1;
      for (uint8_t code = 0; code < 16; ++code) {
        const int64_t err = llabs((int64_t)Clamp16(2LL * s2 - s1 + PtDifference(level, code)) - target);
        if (bestErr < 0 || err < bestErr) {
          bestErr = err;
          best = code;
        }
      }
      const int32_t s = Clamp16(2LL * s2 - s1 + PtDifference(level, best));
      level = PtNextLevel(level, best);
      s1 = s2;
      s2 = s;
      dec[k] = (int16_t)s;
      PutNibble(&sub[5], k - 2, best);
      total += (double)bestErr * (double)bestErr;
    }
    if (bestTotal < 0 || total < bestTotal) {
      bestTotal = total;
      bestSub = sub;
      bestDec = dec;
    }
  }
  for (uint32_t i = 0; i < kSubBlockSize; ++i) out_pSub[i] = bestSub[i];
  for (uint32_t k = 0; k < kSamplesPerBlock; ++k) out_pDecoded[k] = bestDec[k];
}

}  // namespace

int16_t ImaStep(uint8_t in_uCode, int32_t& io_iPredictor, uint8_t& io_uIndex) {
  const uint8_t uIndex = io_uIndex > 88 ? 88 : io_uIndex;
  const int32_t step = kStep[uIndex];
  const int32_t diff = ((in_uCode & 7) * 2 + 1) * step / 8;
  io_iPredictor = Clamp16((in_uCode & 8) ? (int64_t)io_iPredictor - diff : (int64_t)io_iPredictor + diff);
  const int32_t next = (int32_t)uIndex + kIndexAdjust[in_uCode & 7];
  io_uIndex = (uint8_t)(next < 0 ? 0 : (next > 88 ? 88 : next));
  return (int16_t)io_iPredictor;
}

int32_t PtDifference(uint32_t in_uLevel, uint32_t in_uCode) {
  const uint32_t L = in_uLevel > 11 ? 11 : in_uLevel;
  return L == 0 ? kD[in_uCode & 15] / 2 : kD[in_uCode & 15] * (1 << (L - 1));
}

uint32_t PtNextLevel(uint32_t in_uLevel, uint32_t in_uCode) {
  const int32_t L = (int32_t)(in_uLevel > 11 ? 11 : in_uLevel) + kS[in_uCode & 15];
  return (uint32_t)(L < 0 ? 0 : (L > 11 ? 11 : L));
}

Encoded Encode(uint16_t in_uTag, const std::vector<int16_t>& in_pcm, uint16_t in_nChannels) {
  Encoded out;
  const uint32_t C = in_nChannels;
  const uint32_t uInFrames = (uint32_t)(in_pcm.size() / C);
  const uint32_t uBlocks = (uInFrames + kSamplesPerBlock - 1) / kSamplesPerBlock;
  std::vector<int16_t> padded((size_t)uBlocks * kSamplesPerBlock * C, 0);
  for (size_t i = 0; i < (size_t)uInFrames * C; ++i) padded[i] = in_pcm[i];
  out.uFrames = uBlocks * kSamplesPerBlock;
  out.data.assign((size_t)uBlocks * kSubBlockSize * C, 0);
  out.decoded.assign(padded.size(), 0);
  std::vector<uint8_t> indices(C, 0);
  std::vector<int16_t> dec(kSamplesPerBlock);
  for (uint32_t b = 0; b < uBlocks; ++b) {
    for (uint32_t c = 0; c < C; ++c) {
      const int16_t* pIn = &padded[((size_t)b * kSamplesPerBlock) * C + c];
      uint8_t* pSub = &out.data[((size_t)b * C + c) * kSubBlockSize];
      if (in_uTag == kTagIma)
        EncodeImaSub(pIn, C, indices[c], pSub, dec.data());
      else
        EncodePtSub(pIn, C, pSub, dec.data());
      for (uint32_t k = 0; k < kSamplesPerBlock; ++k) out.decoded[((size_t)b * kSamplesPerBlock + k) * C + c] = dec[k];
    }
  }
  return out;
}

std::vector<int16_t> Decode(uint16_t in_uTag, const std::vector<uint8_t>& in_data, uint16_t in_nChannels) {
  const uint32_t C = in_nChannels;
  const size_t uAlign = (size_t)kSubBlockSize * C;
  const size_t uBlocks = in_data.size() / uAlign;
  std::vector<int16_t> out(uBlocks * kSamplesPerBlock * C);
  for (size_t b = 0; b < uBlocks; ++b) {
    for (uint32_t c = 0; c < C; ++c) {
      const uint8_t* s = &in_data[b * uAlign + (size_t)c * kSubBlockSize];
      int16_t* d = &out[(b * kSamplesPerBlock) * C + c];
      if (in_uTag == kTagIma) {
        int32_t p = Rd16(s);
        uint8_t idx = s[2] > 88 ? 88 : s[2];
        d[0] = (int16_t)p;
        for (uint32_t k = 1; k < kSamplesPerBlock; ++k) d[k * C] = ImaStep(GetNibble(s + 4, k - 1), p, idx);
      } else {
        int32_t s1 = Rd16(s), s2 = Rd16(s + 2);
        uint32_t level = s[4] > 11 ? 11 : s[4];
        d[0] = (int16_t)s1;
        d[C] = (int16_t)s2;
        for (uint32_t k = 2; k < kSamplesPerBlock; ++k) {
          const uint8_t code = GetNibble(s + 5, k - 2);
          const int32_t v = Clamp16(2LL * s2 - s1 + PtDifference(level, code));
          level = PtNextLevel(level, code);
          s1 = s2;
          s2 = v;
          d[k * C] = (int16_t)v;
        }
      }
    }
  }
  return out;
}

std::vector<int16_t> Sine(uint32_t in_uFrames, uint16_t in_nChannels, uint32_t in_uRate, double in_fHz,
                          double in_fAmplitude) {
  std::vector<int16_t> out((size_t)in_uFrames * in_nChannels);
  for (uint32_t f = 0; f < in_uFrames; ++f)
    for (uint32_t c = 0; c < in_nChannels; ++c)
      out[(size_t)f * in_nChannels + c] =
          (int16_t)lrint(in_fAmplitude * sin(2.0 * M_PI * in_fHz * f / in_uRate + c * M_PI / 2));
  return out;
}

std::vector<int16_t> Noise(uint32_t in_uFrames, uint16_t in_nChannels, uint32_t in_uSeed, int32_t in_iAmplitude) {
  uint64_t state = in_uSeed * 6364136223846793005ull + 1442695040888963407ull;
  std::vector<int16_t> out((size_t)in_uFrames * in_nChannels);
  for (int16_t& s : out) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    s = (int16_t)((int32_t)((state >> 33) % (2u * in_iAmplitude + 1)) - in_iAmplitude);
  }
  return out;
}

Media::Format FormatOf(uint16_t in_uTag, uint16_t in_nChannels, uint32_t in_uRate) {
  Media::Format f = Media::Format::Pcm16(in_nChannels, in_uRate);
  f.wFormatTag = in_uTag;
  f.nBlockAlign = (uint16_t)(kSubBlockSize * in_nChannels);
  f.wBitsPerSample = 4;
  f.nAvgBytesPerSec = in_uRate * f.nBlockAlign / kSamplesPerBlock;
  f.wSamplesPerBlock = (uint16_t)kSamplesPerBlock;
  return f;
}

File Make(const Spec& in_spec) {
  File out;
  const std::vector<int16_t> pcm = in_spec.pcm.empty() ? Noise(in_spec.uFrames, in_spec.nChannels, 7) : in_spec.pcm;
  out.encoded = Encode(in_spec.uTag, pcm, in_spec.nChannels);
  Media::Format f = FormatOf(in_spec.uTag, in_spec.nChannels, in_spec.uRate);
  if (in_spec.iTagWritten >= 0) f.wFormatTag = (uint16_t)in_spec.iTagWritten;
  if (in_spec.iFormatChannels >= 0) f.nChannels = (uint16_t)in_spec.iFormatChannels;
  if (in_spec.iBlockAlign >= 0) f.nBlockAlign = (uint16_t)in_spec.iBlockAlign;
  if (in_spec.iBitsPerSample >= 0) f.wBitsPerSample = (uint16_t)in_spec.iBitsPerSample;
  if (in_spec.iChannelConfig >= 0) f.uChannelConfig = (uint32_t)in_spec.iChannelConfig;
  std::vector<Media::Chunk> chunks;
  chunks.push_back(Media::FmtChunk(f));
  if (!in_spec.cues.empty()) chunks.push_back(Media::CueChunk(in_spec.cues));
  if (in_spec.bLoop) chunks.push_back(Media::SmplChunk({in_spec.loop}));
  if (in_spec.bAnalysis) chunks.push_back(Media::AnalysisChunk(in_spec.analysis));
  chunks.insert(chunks.end(), in_spec.extraChunks.begin(), in_spec.extraChunks.end());
  std::vector<uint8_t> data = out.encoded.data;
  data.insert(data.end(), in_spec.trailing.begin(), in_spec.trailing.end());
  Media::Chunk dataChunk = Media::DataChunk(data);
  if (in_spec.bStateDataSize) dataChunk.StatedSize(in_spec.uDataSize);
  chunks.push_back(dataChunk);
  out.bytes = Media::File(chunks);
  out.uDataOffset = (uint32_t)(out.bytes.size() - data.size() - (data.size() & 1));
  return out;
}

void SetSubBlockByte(File& io_file, uint16_t in_nChannels, uint32_t in_uBlock, uint32_t in_uChannel, uint32_t in_uByte,
                     uint8_t in_uValue) {
  const size_t uAt = ((size_t)in_uBlock * in_nChannels + in_uChannel) * kSubBlockSize + in_uByte;
  io_file.encoded.data[uAt] = in_uValue;
  io_file.bytes[io_file.uDataOffset + uAt] = in_uValue;
  // The tag is that of the encoding: a step-index byte belongs to tag 2, a level byte to 0x8311.
  const uint16_t uTag = in_uByte == 2 ? kTagIma : (in_uByte == 4 ? kTagPt : kTagIma);
  io_file.encoded.decoded = Decode(uTag, io_file.encoded.data, in_nChannels);
}

}  // namespace Adpcm
}  // namespace ZuTest
