// A mixed-radix, self-sorting (Stockham) FFT: natural order in and out, no bit reversal. A size is
// planned once into one caller-allocated block of stage functions and twiddle tables; a transform runs
// the stages in turn between its output and one scratch buffer, never in place, never allocating.
#pragma once

#include "ZU/SoundEngine/Common/ZuProcessorFeatures.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace ZuFft {

struct cpx_bin {
  float r;
  float i;
};

enum FftInputType : ZuUInt32 { FftInputType_Cpx = 0, FftInputType_Real = 1 };
enum FftProcessMode : ZuUInt32 { FftProcessMode_Forward = 0, FftProcessMode_Inverse = 1 };

enum FftSimdStage : ZuUInt32 {
  Fft_Generic = 0,
  Fft_Radix8_Stage0_Scalar = 1,
  Fft_Radix3_Scalar = 2,
  Fft_Radix4_Scalar = 3,
  Fft_Radix5_Scalar = 4,
  Fft_Radix8_Stage0 = 5,
  Fft_Radix3_SIMD = 6,
  Fft_Radix4_SIMD = 7,
  Fft_Radix5_SIMD = 8,
  Fft_Radix4_Fin = 9,
  Fft_CpxToReal = 10,
  Fft_Stages_Count = 11,
};

typedef void (*pfunc_fft_stage)(ZuUInt32 numCpxBins, ZuUInt32 binBlockSize, ZuUInt32 numBlocks, const cpx_bin* input,
                                const cpx_bin* twiddles, cpx_bin* output);

struct FftConfig {
  cpx_bin** ppTwiddleTable;
  ZuUInt32* pBinBlockSizes;
  ZuUInt32* pNumBlocks;
  pfunc_fft_stage* pfForwardStages;
  pfunc_fft_stage* pfInverseStages;
  ZuUInt32 numStages;
  ZuUInt32 numBins;
  FftInputType inputType;
};

// The largest factor the direct DFT stage takes (its points sit on the stack).
const ZuUInt32 kMaxGenericFactor = 1024;
// At most this many stages: every radix is at least 3, so a 32-bit size has fewer.
const ZuUInt32 kMaxStages = 24;

// Bytes of the plan; 0 when there is none: a complex transform of one point, a real transform of an
// odd (or zero) size, or a remaining factor above kMaxGenericFactor.
ZuUInt32 GetFftConfigSize(FftInputType in_eType, ZuUInt32 in_uNumBins);
// Fills a block of GetFftConfigSize bytes; leaves it untouched when that size is 0.
void InitFftConfig(FftConfig& out_config, FftInputType in_eType, ZuUInt32 in_uNumBins,
                   ZU::ZuSIMDProcessorSupport in_eSupport);
inline ZuUInt32 GetFftTempSize(const FftConfig& in_config) { return in_config.numBins * 8u; }

void FftKernel(const cpx_bin* in_pIn, cpx_bin* out_pOut, void* io_pScratch, FftProcessMode in_eMode,
               const FftConfig& in_config);

inline void FftCpx(const cpx_bin* in_pIn, cpx_bin* out_pOut, void* io_pScratch, const FftConfig& in_config) {
  FftKernel(in_pIn, out_pOut, io_pScratch, FftProcessMode_Forward, in_config);
}
inline void IfftCpx(const cpx_bin* in_pIn, cpx_bin* out_pOut, void* io_pScratch, const FftConfig& in_config) {
  FftKernel(in_pIn, out_pOut, io_pScratch, FftProcessMode_Inverse, in_config);
}
// numBins real samples in, numBins/2 + 1 bins out.
inline void FftReal(const float* in_pIn, cpx_bin* out_pOut, void* io_pScratch, const FftConfig& in_config) {
  FftKernel(reinterpret_cast<const cpx_bin*>(in_pIn), out_pOut, io_pScratch, FftProcessMode_Forward, in_config);
}
inline void IfftReal(const cpx_bin* in_pIn, float* out_pOut, void* io_pScratch, const FftConfig& in_config) {
  FftKernel(in_pIn, reinterpret_cast<cpx_bin*>(out_pOut), io_pScratch, FftProcessMode_Inverse, in_config);
}

// Internal operations, open to tests.
void GetStageComposition(ZuUInt32 in_uNumCpxBins, ZuUInt32* io_pRadix3, ZuUInt32* io_pRadix4, ZuUInt32* io_pRadix5,
                         ZuUInt32* io_pRadix8, ZuUInt32* io_pGeneric);
ZuUInt32 GetNumStages(ZuUInt32 in_uNumCpxBins);
// Writes the kinds of the stages (GetNumStages, plus one for a real transform).
void DetermineFftStages(FftSimdStage* out_pStages, FftInputType in_eType, ZuUInt32 in_uNumBins);
pfunc_fft_stage StageFunction(FftSimdStage in_eKind, FftProcessMode in_eMode);
ZuUInt32 StageRadix(FftSimdStage in_eKind);
// The split copy of a table of Q twiddles a block for M blocks (M even), for stages that run blocks j and
// j + 1 side by side: from entry Q M, 4 Q entries a pair of blocks, for each q (wr0, wr0, wr1, wr1) then
// (-wi0, wi0, -wi1, wi1). Read as they are, each product is two multiplies, one pair swap and an add (a
// subtract inverse). The final radix-4 stage's table (Q = 3) always ends with it; the plan's pairs there
// are W^j, W^(j+1), W^2j, W^(2j+2), W^3j, W^(3j+3). The stage of width 4 run in one pass with the final
// stage has one too, after its block table (W^(jL), W^(2jL), ... a block).
inline ZuUInt32 SplitTwiddleOffset(ZuUInt32 in_uPerBlock, ZuUInt32 in_uNumBlocks) {
  return in_uPerBlock * in_uNumBlocks;
}
inline ZuUInt32 SplitTwiddleEntries(ZuUInt32 in_uPerBlock, ZuUInt32 in_uNumBlocks) {
  return in_uPerBlock * in_uNumBlocks + 4 * in_uPerBlock * (in_uNumBlocks / 2);
}
// Writes the split copy from the table's first Q M entries, laid out in pairs of blocks (the final
// stage's) or block after block.
void SplitTwiddles(ZuUInt32 in_uPerBlock, ZuUInt32 in_uNumBlocks, bool in_bPairLayout, cpx_bin* io_pTable);
// Whether stage s of these kinds, of M blocks, runs in one pass with the final radix-4 stage after it.
bool PassesToFinal(const FftSimdStage* in_pKinds, ZuUInt32 in_uStages, ZuUInt32 in_uStage, ZuUInt32 in_uNumBlocks);

}  // namespace ZuFft
