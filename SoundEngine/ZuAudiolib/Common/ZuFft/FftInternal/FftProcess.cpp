/*
 * Plans a mixed-radix FFT and runs it. The complex size is split into factors, the factors become
 * an ordered list of stage kinds, and that list fixes the block widths, the twiddle tables and
 * their offsets in a single memory block. The sizing call and the filling call each derive the
 * plan afresh from the type and bin count, so both must go through the same helpers or the tables
 * would overrun the block. The kernel then walks the stored stages, merging the first two and the
 * last two into single passes where it can, and alternates buffers so that the last pass lands in
 * the output.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuFft/FftInternal/FftProcess.h"

#include <math.h>
#include <stddef.h>
#include <stdint.h>

#include "SoundEngine/ZuAudiolib/Common/ZuFft/FftInternal/FftStages.h"

namespace ZuFft {

namespace {

// The radix counts of a size. has8 marks that one of the r4 fours absorbed a leftover factor of 2
// and runs as a radix-8 stage, so r4 still counts it. For 480, r3 = 1, r4 = 2, r5 = 1 and has8 =
// 1, which means the radices 8, 3, 5 and 4.
struct Factors {
  ZuUInt32 r3, r4, r5, has8, remaining;
  bool full;
};

Factors Factorise(ZuUInt32 N) {
  Factors f = {0, 0, 0, 0, N, false};
  // Zero is divisible by everything, so the loops below would never end on it.
  if (N == 0) return f;
  ZuUInt32 R = N;
  while (R % 3 == 0) R /= 3, ++f.r3;
  while (R % 4 == 0) R /= 4, ++f.r4;
  while (R % 5 == 0) R /= 5, ++f.r5;
  // With the fours gone, at most one factor of 2 is left. It needs a four to join, so 8 becomes
  // one radix-8 stage, while 2 or 6 keeps the 2 in remaining for the generic stage.
  if (f.r4 > 0 && R % 2 == 0) {
    f.has8 = 1;
    R /= 2;
  }
  f.remaining = R;
  f.full = R == 1;
  return f;
}

// A real transform treats its samples as half as many complex points: 1024 reals run as 512
// complex bins.
ZuUInt32 CpxSize(FftInputType in_eType, ZuUInt32 in_uNumBins) {
  return in_eType == FftInputType_Real ? in_uNumBins / 2 : in_uNumBins;
}

// Counts the stages of a plan; 0 when there is none.
ZuUInt32 PlannedStages(FftInputType in_eType, ZuUInt32 in_uNumBins) {
  if (in_uNumBins == 0) return 0;
  // An odd count of reals cannot be paired into complex points.
  if (in_eType == FftInputType_Real && (in_uNumBins & 1u)) return 0;
  const ZuUInt32 N = CpxSize(in_eType, in_uNumBins);
  const Factors f = Factorise(N);
  // What is left goes to one generic stage as a whole, prime or not: 77 stays a single factor of
  // 77, and 1031 is refused.
  if (!f.full && f.remaining > kMaxGenericFactor) return 0;
  return GetNumStages(N) + (in_eType == FftInputType_Real ? 1u : 0u);
}

// Table length in cpx_bin entries for a stage of M blocks. A radix-r stage stores r - 1 twiddles a
// block, since the one for q = 0 is always 1. The radix-8 stage runs only on a single block, where
// every twiddle is 1, so it falls to the default and gets none.
ZuUInt32 TwiddleEntries(FftSimdStage in_eKind, ZuUInt32 M, ZuUInt32 N) {
  switch (in_eKind) {
    case Fft_Radix3_Scalar:
    case Fft_Radix3_SIMD: return 2 * M;
    case Fft_Radix4_Scalar:
    case Fft_Radix4_SIMD: return 3 * M;
    case Fft_Radix4_Fin: return SplitTwiddleEntries(3, M);
    case Fft_Radix5_Scalar:
    case Fft_Radix5_SIMD: return 4 * M;
    case Fft_Generic: return N;
    case Fft_CpxToReal: return 2 * N;
    default: return 0;
  }
}

// Rounds the running offset up to the alignment, which must be a power of two, and reserves the
// size there. From offset 56, a 16-aligned request starts at 64.
size_t SubAlloc(size_t& io_offset, size_t in_uSize, size_t in_uAlignment) {
  io_offset = (io_offset + in_uAlignment - 1) & ~(in_uAlignment - 1);
  const size_t pos = io_offset;
  io_offset += in_uSize;
  return pos;
}

// The layout of a plan: offsets from the block's start; tables aligned on 16 bytes from the pointer
// array's start (which is itself 16-aligned when the block is).
struct Layout {
  size_t pointers, tables[kMaxStages], blockSizes, numBlocks, forward, inverse, end;
};

void ComputeLayout(const FftSimdStage* in_pKinds, ZuUInt32 in_uStages, ZuUInt32 N, Layout& out_layout) {
  size_t offset = 0;
  SubAlloc(offset, sizeof(FftConfig), 1);
  out_layout.pointers = SubAlloc(offset, sizeof(cpx_bin*) * in_uStages, 16);
  ZuUInt32 M = 1;
  for (ZuUInt32 s = 0; s < in_uStages; ++s) {
    // M is the product of the radices before this stage, which is its block count. InitFftConfig
    // gets the same number from the widths, and the two must agree for each table to fit the room
    // reserved here.
    const ZuUInt32 r = StageRadix(in_pKinds[s]);
    const ZuUInt32 uEntries = PassesToFinal(in_pKinds, in_uStages, s, M) ? SplitTwiddleEntries(r - 1, M)
                                                                          : TwiddleEntries(in_pKinds[s], M, N);
    out_layout.tables[s] = SubAlloc(offset, sizeof(cpx_bin) * uEntries, 16);
    M *= r;
  }
  out_layout.blockSizes = SubAlloc(offset, sizeof(ZuUInt32) * in_uStages, 4);
  out_layout.numBlocks = SubAlloc(offset, sizeof(ZuUInt32) * in_uStages, 4);
  out_layout.forward = SubAlloc(offset, sizeof(pfunc_fft_stage) * in_uStages, 8);
  out_layout.inverse = SubAlloc(offset, sizeof(pfunc_fft_stage) * in_uStages, 8);
  out_layout.end = offset;
}

// The twiddle W^index = exp(-2 pi i index / N), with the forward sign. Both directions share the
// tables built from it.
cpx_bin Unit(ZuUInt32 in_uIndex, ZuUInt32 N) {
  const float a = (6.2831855f / (float)N) * (float)in_uIndex;
  return {cosf(a), -sinf(a)};
}

}  // namespace

// Adds to the radix 3, 4 and 5 counts but only sets the radix-8 and generic ones, so the caller
// must initialise all five.
void GetStageComposition(ZuUInt32 in_uNumCpxBins, ZuUInt32* io_pRadix3, ZuUInt32* io_pRadix4, ZuUInt32* io_pRadix5,
                         ZuUInt32* io_pRadix8, ZuUInt32* io_pGeneric) {
  const Factors f = Factorise(in_uNumCpxBins);
  *io_pRadix3 += f.r3;
  *io_pRadix4 += f.r4 - f.has8;
  *io_pRadix5 += f.r5;
  if (f.has8) *io_pRadix8 = 1;
  if (!f.full) *io_pGeneric = 1;
}

ZuUInt32 GetNumStages(ZuUInt32 in_uNumCpxBins) {
  const Factors f = Factorise(in_uNumCpxBins);
  // The radix-8 stage is already counted in r4.
  return f.r3 + f.r4 + f.r5 + (f.full ? 0u : 1u);
}

ZuUInt32 StageRadix(FftSimdStage in_eKind) {
  switch (in_eKind) {
    case Fft_Radix8_Stage0_Scalar:
    case Fft_Radix8_Stage0: return 8;
    case Fft_Radix3_Scalar:
    case Fft_Radix3_SIMD: return 3;
    case Fft_Radix4_Scalar:
    case Fft_Radix4_SIMD:
    case Fft_Radix4_Fin: return 4;
    case Fft_Radix5_Scalar:
    case Fft_Radix5_SIMD: return 5;
    // The generic and real-spectrum stages report 1 so that they leave the running width and block
    // count as they are. The generic stage thus sees the whole remaining factor as its width.
    default: return 1;
  }
}

// Orders the stages as 8, 4s, 3s, 5s, then a held-back radix-4 or the generic stage, then the
// real-spectrum stage. w is the length still to be split, so each SIMD test asks whether the width
// after the stage is a multiple of 4. For N = 480 this gives radix 8, 3 and 5 with widths 60, 20
// and 4, then the final radix 4 with width 1.
void DetermineFftStages(FftSimdStage* out_pStages, FftInputType in_eType, ZuUInt32 in_uNumBins) {
  const ZuUInt32 N = CpxSize(in_eType, in_uNumBins);
  const Factors f = Factorise(N);
  ZuUInt32 s = 0, w = N;
  if (f.has8) {
    out_pStages[s++] = N % 32 == 0 ? Fft_Radix8_Stage0 : Fft_Radix8_Stage0_Scalar;
    w /= 8;
  }
  ZuUInt32 uRadix4 = f.r4 - f.has8;
  // One radix-4 stage is kept for the end only when no generic stage has to take that place.
  const bool bMoveLast = uRadix4 > 0 && f.full;
  if (bMoveLast) --uRadix4;
  for (ZuUInt32 k = 0; k < uRadix4; ++k, w /= 4) out_pStages[s++] = w % 16 == 0 ? Fft_Radix4_SIMD : Fft_Radix4_Scalar;
  for (ZuUInt32 k = 0; k < f.r3; ++k, w /= 3) out_pStages[s++] = w % 12 == 0 ? Fft_Radix3_SIMD : Fft_Radix3_Scalar;
  for (ZuUInt32 k = 0; k < f.r5; ++k, w /= 5) out_pStages[s++] = w % 20 == 0 ? Fft_Radix5_SIMD : Fft_Radix5_Scalar;
  if (bMoveLast)
    out_pStages[s++] = N % 16 == 0 ? Fft_Radix4_Fin : Fft_Radix4_Scalar;
  else if (!f.full)
    out_pStages[s++] = Fft_Generic;
  if (in_eType == FftInputType_Real) out_pStages[s++] = Fft_CpxToReal;
}

// Reads only the first Q M entries and writes after them, so those must be filled beforehand. For
// Q = 3, pair 1 and q = 2, the pair layout reads entries 10 and 11, the block layout 8 and 11. The
// split form serves (a wr - b wi, b wr + a wi) as (a, b) times (wr, wr) plus (b, a) times (-wi,
// wi).
void SplitTwiddles(ZuUInt32 in_uPerBlock, ZuUInt32 in_uNumBlocks, bool in_bPairLayout, cpx_bin* io_pTable) {
  const ZuUInt32 Q = in_uPerBlock;
  cpx_bin* pSplit = io_pTable + SplitTwiddleOffset(Q, in_uNumBlocks);
  for (ZuUInt32 p = 0; p < in_uNumBlocks / 2; ++p)
    for (ZuUInt32 q = 0; q < Q; ++q) {
      const cpx_bin w0 = in_bPairLayout ? io_pTable[p * 2 * Q + 2 * q] : io_pTable[2 * p * Q + q];
      const cpx_bin w1 = in_bPairLayout ? io_pTable[p * 2 * Q + 2 * q + 1] : io_pTable[(2 * p + 1) * Q + q];
      cpx_bin* pOut = pSplit + p * 4 * Q + q * 4;
      pOut[0] = {w0.r, w0.r};
      pOut[1] = {w1.r, w1.r};
      pOut[2] = {-w0.i, w0.i};
      pOut[3] = {-w1.i, w1.i};
    }
}

bool PassesToFinal(const FftSimdStage* in_pKinds, ZuUInt32 in_uStages, ZuUInt32 in_uStage, ZuUInt32 in_uNumBlocks) {
  // The final radix-4 kind has width 1, so the stage before it has width 4. An even block count is
  // needed because the split table holds pairs of blocks.
  if (in_uStage + 1 >= in_uStages || in_pKinds[in_uStage + 1] != Fft_Radix4_Fin || in_uNumBlocks % 2 != 0) return false;
  const ZuUInt32 r = StageRadix(in_pKinds[in_uStage]);
  return r == 3 || r == 4 || r == 5;
}

pfunc_fft_stage StageFunction(FftSimdStage in_eKind, FftProcessMode in_eMode) {
#define ZU_FFT_PICK(fn) (in_eMode == FftProcessMode_Forward ? &fn<FftProcessMode_Forward> : &fn<FftProcessMode_Inverse>)
  switch (in_eKind) {
    case Fft_Generic: return ZU_FFT_PICK(RadixGeneric_StageFin_Scalar);
    // The scalar radix kinds run the 4-lane code too (it pairs blocks where a width is odd): the same values.
    case Fft_Radix8_Stage0_Scalar:
    case Fft_Radix8_Stage0: return ZU_FFT_PICK(Radix8_Stage0_V4F32);
    case Fft_Radix3_Scalar:
    case Fft_Radix3_SIMD: return ZU_FFT_PICK(Radix3_Stage_V4F32);
    case Fft_Radix4_Scalar:
    case Fft_Radix4_SIMD: return ZU_FFT_PICK(Radix4_Stage_V4F32);
    case Fft_Radix5_Scalar:
    case Fft_Radix5_SIMD: return ZU_FFT_PICK(Radix5_Stage_V4F32);
    case Fft_Radix4_Fin: return ZU_FFT_PICK(Radix4_StageFinal_V4F32);
    case Fft_CpxToReal: return ZU_FFT_PICK(CpxToReal_V4F32);
    default: return nullptr;
  }
#undef ZU_FFT_PICK
}

// Repeats the planning on the stack without touching any block. The stage limit is checked first
// because the local arrays hold kMaxStages entries.
ZuUInt32 GetFftConfigSize(FftInputType in_eType, ZuUInt32 in_uNumBins) {
  const ZuUInt32 uStages = PlannedStages(in_eType, in_uNumBins);
  if (uStages == 0 || uStages > kMaxStages) return 0;
  FftSimdStage kinds[kMaxStages];
  DetermineFftStages(kinds, in_eType, in_uNumBins);
  Layout layout;
  ComputeLayout(kinds, uStages, CpxSize(in_eType, in_uNumBins), layout);
  return layout.end > 0xFFFFFFFFu ? 0 : (ZuUInt32)layout.end;
}

// Lays the plan out behind out_config, which must be the start of the whole block. The stored
// pointers are absolute addresses into that block, so a filled plan cannot be moved or copied
// bytewise to another place.
void InitFftConfig(FftConfig& out_config, FftInputType in_eType, ZuUInt32 in_uNumBins, ZU::ZuSIMDProcessorSupport) {
  const ZuUInt32 uStages = PlannedStages(in_eType, in_uNumBins);
  if (uStages == 0 || uStages > kMaxStages) return;
  const ZuUInt32 N = CpxSize(in_eType, in_uNumBins);
  FftSimdStage kinds[kMaxStages];
  DetermineFftStages(kinds, in_eType, in_uNumBins);
  Layout layout;
  ComputeLayout(kinds, uStages, N, layout);
  uint8_t* pBase = reinterpret_cast<uint8_t*>(&out_config);
  out_config.numStages = uStages;
  out_config.numBins = in_uNumBins;
  out_config.inputType = in_eType;
  out_config.ppTwiddleTable = reinterpret_cast<cpx_bin**>(pBase + layout.pointers);
  out_config.pBinBlockSizes = reinterpret_cast<ZuUInt32*>(pBase + layout.blockSizes);
  out_config.pNumBlocks = reinterpret_cast<ZuUInt32*>(pBase + layout.numBlocks);
  out_config.pfForwardStages = reinterpret_cast<pfunc_fft_stage*>(pBase + layout.forward);
  out_config.pfInverseStages = reinterpret_cast<pfunc_fft_stage*>(pBase + layout.inverse);
  ZuUInt32 L = N;
  for (ZuUInt32 s = 0; s < uStages; ++s) {
    const FftSimdStage kind = kinds[s];
    const ZuUInt32 r = StageRadix(kind);
    L /= r;
    // Since N = r M L, this is the number of blocks entering the stage. For N = 480 the widths 60,
    // 20, 4, 1 go with the block counts 1, 8, 24, 120.
    const ZuUInt32 M = (N / r) / L;
    out_config.pBinBlockSizes[s] = L;
    out_config.pNumBlocks[s] = M;
    out_config.pfForwardStages[s] = StageFunction(kind, FftProcessMode_Forward);
    out_config.pfInverseStages[s] = StageFunction(kind, FftProcessMode_Inverse);
    cpx_bin* t = reinterpret_cast<cpx_bin*>(pBase + layout.tables[s]);
    out_config.ppTwiddleTable[s] = t;
    switch (kind) {
      case Fft_Generic:
        for (ZuUInt32 n = 0; n < N; ++n) t[n] = Unit(n, N);
        break;
      case Fft_CpxToReal:
        for (ZuUInt32 k = 0; k < N; ++k) {
          // Half of exp(-2 pi i k / numBins): the angle steps over the real size, which is twice
          // N.
          const float a = (float)k * 6.2831855f / (float)in_uNumBins;
          t[k] = {0.5f * cosf(a), -0.5f * sinf(a)};
        }
        for (ZuUInt32 k = N; k < 2 * N; ++k) t[k] = {0.0f, 0.0f};
        break;
      case Fft_Radix4_Fin:
        // This kind is chosen only when N is a multiple of 16, so M = N / 4 is even and j + 1
        // stays in range. For j = 2 and q = 3, entries 10 and 11 get W^6 and W^9.
        for (ZuUInt32 j = 0; j < M; j += 2)
          for (ZuUInt32 q = 1; q <= 3; ++q) {
            t[(j / 2) * 6 + 2 * (q - 1)] = Unit(q * j, N);
            t[(j / 2) * 6 + 2 * (q - 1) + 1] = Unit(q * (j + 1), N);
          }
        SplitTwiddles(3, M, true, t);
        break;
      default:
        // Radix 8 has no room reserved for a table, so nothing may be written for it. For N = 48,
        // the radix-3 stage has L = 4 and M = 4, and j = 1, q = 2 puts W^8 in entry 3.
        if (r > 1 && r != 8)
          for (ZuUInt32 j = 0; j < M; ++j)
            for (ZuUInt32 q = 1; q < r; ++q) t[j * (r - 1) + q - 1] = Unit((q * j * L) % N, N);
        // Must follow the fill above, which it reads, and must ask the same question as
        // ComputeLayout, which reserved the extra room.
        if (PassesToFinal(kinds, uStages, s, M)) SplitTwiddles(r - 1, M, false, t);
        break;
    }
  }
}

// Runs the planned passes from the input to the output. The scratch block must be apart from both,
// as passes read one buffer while writing the other. An empty plan leaves the output untouched.
void FftKernel(const cpx_bin* in_pIn, cpx_bin* out_pOut, void* io_pScratch, FftProcessMode in_eMode,
               const FftConfig& in_config) {
  const ZuUInt32 uStages = in_config.numStages;
  if (uStages == 0) return;
  const ZuUInt32 N = CpxSize(in_config.inputType, in_config.numBins);
  const bool bReal = in_config.inputType == FftInputType_Real;
  const bool bRealInverse = bReal && in_eMode == FftProcessMode_Inverse;
  const pfunc_fft_stage* pStages =
      in_eMode == FftProcessMode_Forward ? in_config.pfForwardStages : in_config.pfInverseStages;
  // The last two complex stages run as one pass where they are a stage of width 4 with an even block
  // count and the final radix-4 stage: one pass less over the buffers.
  const ZuUInt32 uComplex = uStages - (bReal ? 1u : 0u);
  pfunc_fft_pass_to_final pfFused = nullptr;
  if (uComplex >= 2 && in_config.pBinBlockSizes[uComplex - 2] == 4 && in_config.pNumBlocks[uComplex - 2] % 2 == 0)
    pfFused = in_eMode == FftProcessMode_Forward
                  ? PassToFinal<FftProcessMode_Forward>(pStages[uComplex - 2], pStages[uComplex - 1])
                  : PassToFinal<FftProcessMode_Inverse>(pStages[uComplex - 2], pStages[uComplex - 1]);
  // The first two stages run as one pass where the first is one block and the second has an even width,
  // unless the second is already the one run with the final stage.
  pfunc_fft_first_pass pfFirst = nullptr;
  if (uComplex >= 2 && in_config.pNumBlocks[0] == 1 && in_config.pBinBlockSizes[1] % 2 == 0 &&
      !(pfFused && uComplex - 2 <= 1))
    pfFirst = in_eMode == FftProcessMode_Forward ? FirstTwoStages<FftProcessMode_Forward>(pStages[0], pStages[1])
                                                 : FirstTwoStages<FftProcessMode_Inverse>(pStages[0], pStages[1]);
  // Must equal the number of passes the loop really makes, since its parity picks the first
  // target. With N = 480 complex, four stages become two passes when both merges are found: the
  // first writes the scratch and the second the output. Three passes would start in the output
  // instead.
  const ZuUInt32 uPasses = uStages - (pfFused ? 1u : 0u) - (pfFirst ? 1u : 0u);
  cpx_bin* pScratch = static_cast<cpx_bin*>(io_pScratch);
  cpx_bin* pWrite = (uPasses & 1u) ? out_pOut : pScratch;
  const cpx_bin* pRead = in_pIn;
  for (ZuUInt32 n = 0; n < uStages; ++n) {
    // The inverse of a real transform undoes the real-spectrum stage first.
    const ZuUInt32 s = bRealInverse ? (n == 0 ? uStages - 1 : n - 1) : n;
    if (pfFirst && s == 0) {
      // Only the second stage's table is handed over: the first stage has one block, so its
      // twiddles are all 1.
      pfFirst(N, pRead, in_config.ppTwiddleTable[1], pWrite);
      ++n;
    } else if (pfFused && s == uComplex - 2) {
      pfFused(N, in_config.pNumBlocks[s], pRead, in_config.ppTwiddleTable[s], in_config.ppTwiddleTable[s + 1], pWrite);
      // The merged pass has also done the next stage, so the loop skips it. This holds in the
      // shifted order of a real inverse too, where the complex stages still follow one another.
      ++n;
    } else {
      pStages[s](N, in_config.pBinBlockSizes[s], in_config.pNumBlocks[s], pRead, in_config.ppTwiddleTable[s], pWrite);
    }
    pRead = pWrite;
    pWrite = pWrite == out_pOut ? pScratch : out_pOut;
  }
}

}  // namespace ZuFft
