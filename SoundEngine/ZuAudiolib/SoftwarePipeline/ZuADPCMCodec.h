// Decoders of the two 4-bit ADPCM variants of codec 2 media. Every block holds one 36-byte
// sub-block per channel coding 64 samples of that channel; both decoders read the sub-blocks of one
// channel and write its samples into interleaved 16-bit frames.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuFileParserBase.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

// The IMA-style variant (format tag 2).
class CZuADPCMCodec {
 public:
  static const ZuUInt32 kSamplesPerBlock = 64;
  static const ZuUInt32 kSubBlockSize = 36;
  static const ZuUInt8 kMaxStepIndex = 88;

  // in_uBlocks sub-blocks of one channel (in_pSrc advancing by in_uBlockAlign per block) into 16-bit
  // samples written every in_uChannels samples of out_pDst.
  static ZURESULT Decode(const ZuUInt8* in_pSrc, ZuUInt8* out_pDst, ZuUInt32 in_uBlocks, ZuUInt32 in_uBlockAlign,
                         ZuUInt32 in_uChannels);
  // One code on the predictor and step index; the new predictor.
  static ZuInt16 DecodeSample(ZuUInt8 in_uCode, ZuInt32& io_iPredictor, ZuUInt8& io_uStepIndex);
  static bool IsValidImaAdpcmFormat(const ZuFileParser::WaveFormatEx& in_format);

  static constexpr ZuInt16 StepTbl[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
  static constexpr ZuInt8 IndexTbl[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};
};

// The second-order predictive variant (format tag 0x8311).
class PtADPCM {
 public:
  static const ZuUInt8 kMaxLevel = 11;
  struct Difference {
    ZuInt16 iDiff;
    ZuUInt8 uNextLevel;
  };

  // in_uSamples samples of one channel from consecutive sub-blocks, 64 per block, the last one
  // possibly partial.
  static ZURESULT DecodeBlocks(ZuInt16* out_pDst, const ZuUInt8* in_pSrc, ZuUInt32 in_uSamples,
                               ZuUInt32 in_uBlockAlign, ZuUInt32 in_uChannels);
  // Codes only, from the given state: sample1, sample2, then one sample per code, low nibble first.
  static ZURESULT Decode(ZuInt16* out_pDst, const ZuUInt8* in_pSrc, ZuUInt32 in_uSamples, ZuUInt32 in_uChannels,
                         ZuInt16 in_iSample1, ZuInt16 in_iSample2, ZuUInt8 in_uLevel);
  static ZuUInt32 GetEncodedSize(ZuUInt32 in_uSamples) { return (in_uSamples + 1) / 2; }
  static bool IsValidPtAdpcmFormat(const ZuFileParser::WaveFormatEx& in_format);

  static const Difference DifferenceTbl[12][16];
};
