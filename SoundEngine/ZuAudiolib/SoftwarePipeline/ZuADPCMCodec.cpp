/*
 * Decodes two 4-bit ADPCM formats to 16-bit PCM, one channel per call, writing with a stride of
 * the channel count so that the channels interleave. The IMA path runs each code through
 * DecodeSample, which carries a predictor and a step index forward. The second path extrapolates
 * from the last two samples and corrects the result by a table entry chosen by level and code.
 * Both restart their state from the header of every 36-byte sub-block, so blocks decode
 * independently. The format checks accept only block sizes that match this layout.
 */
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuADPCMCodec.h"

namespace {

// Assembles a little-endian value byte by byte, so the source needs no alignment. The bytes FE FF
// give 0xFFFE, which is -2.
inline ZuInt16 ReadI16(const ZuUInt8* in_p) { return (ZuInt16)(ZuUInt16)(in_p[0] | (in_p[1] << 8)); }

inline ZuInt32 Clamp16(ZuInt32 in_i) { return in_i < -32768 ? -32768 : (in_i > 32767 ? 32767 : in_i); }

// The step table's differences for the three magnitude bits, and the next index for every code,
// laid out ahead so that a sample costs two lookups. Built from StepTbl and IndexTbl's rule.
struct ImaTables {
  // The largest entry is 15 x 32767 / 8 = 61438, which fits 16 bits only because the type is
  // unsigned.
  ZuUInt16 diff[89][8];
  ZuUInt8 next[89][16];
  constexpr ImaTables() : diff(), next() {
    for (ZuUInt32 i = 0; i < 89; ++i) {
      const ZuUInt32 uStep = (ZuUInt32)CZuADPCMCodec::StepTbl[i];
      for (ZuUInt32 n = 0; n < 8; ++n) diff[i][n] = (ZuUInt16)(((n * 2 + 1) * uStep) / 8);
      for (ZuUInt32 n = 0; n < 16; ++n) {
        // Signed, because the adjustment can be negative: index 0 with code 0 gives -1, held at 0,
        // and index 88 with code 7 gives 96, held at 88. As every stored index lies within 0..88,
        // only the starting index has to be checked by a caller.
        const ZuInt32 j = (ZuInt32)i + CZuADPCMCodec::IndexTbl[n];
        next[i][n] = (ZuUInt8)(j < 0 ? 0 : (j > 88 ? 88 : j));
      }
    }
  }
};
// Evaluated at compile time, so the tables are ready before any static initializer could decode.
constexpr ImaTables kIma;

}  // namespace

// The step index must already be within 0..88, as it is not checked here. With predictor 100,
// index 0 and code 15, the difference is 15 x 7 / 8 = 13, bit 3 makes it negative, the predictor
// becomes 87 and the index 8. Shift-and-add would have given 7 + 3 + 1 + 0 = 11.
ZuInt16 CZuADPCMCodec::DecodeSample(ZuUInt8 in_uCode, ZuInt32& io_iPredictor, ZuUInt8& io_uStepIndex) {
  // diff = ((n & 7) x 2 + 1) x step / 8 with a truncating division: rounds differently from the
  // shift-and-add form.
  const ZuInt32 iDiff = kIma.diff[io_uStepIndex][in_uCode & 7];
  // The clamped value is stored back, not just returned, so the next code builds on the saturated
  // sample.
  io_iPredictor = Clamp16((in_uCode & 8) ? io_iPredictor - iDiff : io_iPredictor + iDiff);
  // Must follow the difference lookup, which uses the index from before this code.
  io_uStepIndex = kIma.next[io_uStepIndex][in_uCode & 15];
  return (ZuInt16)io_iPredictor;
}

// For a further channel the caller starts the source one sub-block (36 bytes) later and the output
// one sample later. Header bytes 0 and 1 hold the first sample, byte 2 the step index; byte 3 is
// not read.
ZURESULT CZuADPCMCodec::Decode(const ZuUInt8* in_pSrc, ZuUInt8* out_pDst, ZuUInt32 in_uBlocks, ZuUInt32 in_uBlockAlign,
                               ZuUInt32 in_uChannels) {
  ZuInt16* pDst = reinterpret_cast<ZuInt16*>(out_pDst);
  for (ZuUInt32 b = 0; b < in_uBlocks; ++b, in_pSrc += in_uBlockAlign) {
    ZuInt32 iPredictor = ReadI16(in_pSrc);
    // Media never holds a larger index; one that does must not read past the table.
    ZuUInt8 uIndex = in_pSrc[2] > kMaxStepIndex ? kMaxStepIndex : in_pSrc[2];
    *pDst = (ZuInt16)iPredictor;
    pDst += in_uChannels;
    // 31 bytes give 62 samples. With the header's sample and the low nibble of byte 35 that makes
    // 64; the high nibble of byte 35 is left unread, as the next block brings its own predictor.
    for (ZuUInt32 i = 4; i < 35; ++i) {
      *pDst = DecodeSample(in_pSrc[i] & 15, iPredictor, uIndex);
      pDst += in_uChannels;
      *pDst = DecodeSample(in_pSrc[i] >> 4, iPredictor, uIndex);
      pDst += in_uChannels;
    }
    *pDst = DecodeSample(in_pSrc[35] & 15, iPredictor, uIndex);
    pDst += in_uChannels;
  }
  return ZU_Success;
}

// The block size must be exact, for example 72 bytes for stereo, because Decode relies on fixed
// 36-byte sub-blocks.
bool CZuADPCMCodec::IsValidImaAdpcmFormat(const ZuFileParser::WaveFormatEx& in_format) {
  return in_format.wFormatTag == ZuFileParser::FormatTag_ADPCM && in_format.nChannels >= 1 &&
         in_format.wBitsPerSample == 4 && in_format.nBlockAlign == (ZuUInt16)(kSubBlockSize * in_format.nChannels);
}

// difference(L, n) = D[n] x 2^(L-1) for L >= 1, D[n] / 2 toward zero for L = 0; next(L, n) = L + S[n]
// within 0..11, with D = [-28, -20, -14, -10, -7, -5, -3, -1, 1, 3, 5, 7, 10, 14, 20, 28] and
// S = [2, 2, 1, 1, 0, 0, 0, -1, -1, 0, 0, 0, 1, 1, 2, 2].
const PtADPCM::Difference PtADPCM::DifferenceTbl[12][16] = {
    {{-14, 2}, {-10, 2}, {-7, 1}, {-5, 1}, {-3, 0}, {-2, 0}, {-1, 0}, {0, 0}, {0, 0}, {1, 0}, {2, 0}, {3, 0}, {5, 1}, {7, 1}, {10, 2}, {14, 2}},
    {{-28, 3}, {-20, 3}, {-14, 2}, {-10, 2}, {-7, 1}, {-5, 1}, {-3, 1}, {-1, 0}, {1, 0}, {3, 1}, {5, 1}, {7, 1}, {10, 2}, {14, 2}, {20, 3}, {28, 3}},
    {{-56, 4}, {-40, 4}, {-28, 3}, {-20, 3}, {-14, 2}, {-10, 2}, {-6, 2}, {-2, 1}, {2, 1}, {6, 2}, {10, 2}, {14, 2}, {20, 3}, {28, 3}, {40, 4}, {56, 4}},
    {{-112, 5}, {-80, 5}, {-56, 4}, {-40, 4}, {-28, 3}, {-20, 3}, {-12, 3}, {-4, 2}, {4, 2}, {12, 3}, {20, 3}, {28, 3}, {40, 4}, {56, 4}, {80, 5}, {112, 5}},
    {{-224, 6}, {-160, 6}, {-112, 5}, {-80, 5}, {-56, 4}, {-40, 4}, {-24, 4}, {-8, 3}, {8, 3}, {24, 4}, {40, 4}, {56, 4}, {80, 5}, {112, 5}, {160, 6}, {224, 6}},
    {{-448, 7}, {-320, 7}, {-224, 6}, {-160, 6}, {-112, 5}, {-80, 5}, {-48, 5}, {-16, 4}, {16, 4}, {48, 5}, {80, 5}, {112, 5}, {160, 6}, {224, 6}, {320, 7}, {448, 7}},
    {{-896, 8}, {-640, 8}, {-448, 7}, {-320, 7}, {-224, 6}, {-160, 6}, {-96, 6}, {-32, 5}, {32, 5}, {96, 6}, {160, 6}, {224, 6}, {320, 7}, {448, 7}, {640, 8}, {896, 8}},
    {{-1792, 9}, {-1280, 9}, {-896, 8}, {-640, 8}, {-448, 7}, {-320, 7}, {-192, 7}, {-64, 6}, {64, 6}, {192, 7}, {320, 7}, {448, 7}, {640, 8}, {896, 8}, {1280, 9}, {1792, 9}},
    {{-3584, 10}, {-2560, 10}, {-1792, 9}, {-1280, 9}, {-896, 8}, {-640, 8}, {-384, 8}, {-128, 7}, {128, 7}, {384, 8}, {640, 8}, {896, 8}, {1280, 9}, {1792, 9}, {2560, 10}, {3584, 10}},
    {{-7168, 11}, {-5120, 11}, {-3584, 10}, {-2560, 10}, {-1792, 9}, {-1280, 9}, {-768, 9}, {-256, 8}, {256, 8}, {768, 9}, {1280, 9}, {1792, 9}, {2560, 10}, {3584, 10}, {5120, 11}, {7168, 11}},
    {{-14336, 11}, {-10240, 11}, {-7168, 11}, {-5120, 11}, {-3584, 10}, {-2560, 10}, {-1536, 10}, {-512, 9}, {512, 9}, {1536, 10}, {2560, 10}, {3584, 10}, {5120, 11}, {7168, 11}, {10240, 11}, {14336, 11}},
    {{-28672, 11}, {-20480, 11}, {-14336, 11}, {-10240, 11}, {-7168, 11}, {-5120, 11}, {-3072, 11}, {-1024, 10}, {1024, 10}, {3072, 11}, {5120, 11}, {7168, 11}, {10240, 11}, {14336, 11}, {20480, 11}, {28672, 11}},
};

// Each sample continues the line through the previous two, plus a correction. From samples 100 and
// 110 at level 0, code 15 gives 2 x 110 - 100 + 14 = 134 and moves to level 2. The first two
// outputs are the given samples themselves, so n samples consume n - 2 codes.
ZURESULT PtADPCM::Decode(ZuInt16* out_pDst, const ZuUInt8* in_pSrc, ZuUInt32 in_uSamples, ZuUInt32 in_uChannels,
                         ZuInt16 in_iSample1, ZuInt16 in_iSample2, ZuUInt8 in_uLevel) {
  if (in_uSamples == 0) return ZU_Success;
  // Limits the row for the first lookup; later levels come from the table, whose entries stay
  // within 0..11.
  ZuUInt32 uLevel = in_uLevel > kMaxLevel ? kMaxLevel : in_uLevel;
  ZuInt32 s1 = in_iSample1;
  ZuInt32 s2 = in_iSample2;
  *out_pDst = (ZuInt16)s1;
  out_pDst += in_uChannels;
  if (in_uSamples == 1) return ZU_Success;
  *out_pDst = (ZuInt16)s2;
  out_pDst += in_uChannels;
  for (ZuUInt32 k = 0; k + 2 < in_uSamples; ++k) {
    const ZuUInt32 uCode = (k & 1) ? (in_pSrc[k >> 1] >> 4) : (in_pSrc[k >> 1] & 15);
    const Difference& d = DifferenceTbl[uLevel][uCode];
    // Before clamping, the sum can go far beyond 16 bits, so it is worked out in 32.
    const ZuInt32 s = Clamp16(2 * s2 - s1 + d.iDiff);
    *out_pDst = (ZuInt16)s;
    out_pDst += in_uChannels;
    uLevel = d.uNextLevel;
    s1 = s2;
    s2 = s;
  }
  return ZU_Success;
}

// The sample count is per channel: 150 samples decode as 64, 64 and 22. Each sub-block starts with
// two 16-bit samples and a level byte, then 31 bytes of codes, which together fill its 36 bytes.
ZURESULT PtADPCM::DecodeBlocks(ZuInt16* out_pDst, const ZuUInt8* in_pSrc, ZuUInt32 in_uSamples, ZuUInt32 in_uBlockAlign,
                               ZuUInt32 in_uChannels) {
  const ZuUInt32 kPerBlock = CZuADPCMCodec::kSamplesPerBlock;
  while (in_uSamples > 0) {
    const ZuUInt32 n = in_uSamples < kPerBlock ? in_uSamples : kPerBlock;
    Decode(out_pDst, in_pSrc + 5, n, in_uChannels, ReadI16(in_pSrc), ReadI16(in_pSrc + 2), in_pSrc[4]);
    out_pDst += kPerBlock * in_uChannels;
    in_pSrc += in_uBlockAlign;
    // Subtracting n rather than 64 lets a partial last block bring the unsigned count to exactly
    // 0.
    in_uSamples -= n;
  }
  return ZU_Success;
}

bool PtADPCM::IsValidPtAdpcmFormat(const ZuFileParser::WaveFormatEx& in_format) {
  return in_format.wFormatTag == ZuFileParser::FormatTag_ADPCMFem && in_format.nChannels >= 1 &&
         in_format.nBlockAlign == (ZuUInt16)(CZuADPCMCodec::kSubBlockSize * in_format.nChannels);
}
