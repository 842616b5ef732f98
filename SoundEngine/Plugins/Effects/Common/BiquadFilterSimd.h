// Biquad filters for the effects: the nine-shape design, and the direct-form-I recursion
// y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2] run over four lanes: four outputs
// of one channel (mono block), two outputs of two channels (pair block) or one output of four
// channels (quad block). The mono block is the engine's one expansion of the recursion.
#pragma once

#include "ZU/SoundEngine/Common/IZuPluginMemAlloc.h"
#include "ZU/SoundEngine/Common/ZuBiquad.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuSimd.h"

namespace DSP {

// Of a fixed type: a value that comes from a bank as a number can be checked without undefined behaviour.
enum FilterType : ZuUInt32 {
  FilterType_LowShelf = 0,
  FilterType_Peaking = 1,
  FilterType_HighShelf = 2,
  FilterType_LowPass = 3,
  FilterType_HighPass = 4,
  FilterType_BandPass = 5,
  FilterType_Notch = 6,
  FilterType_LowShelfQ = 7,
  FilterType_HighShelfQ = 8,
};

// Normalised coefficients of a design. Out-of-range settings are bounded first: a type outside 0..8
// gives the identity, Q is at least 0.01, the frequency lies in [1 Hz, 0.45 fs], the gain within
// +-96 dB; NaN takes the lower bound.
void ComputeBiquadDesign(FilterType in_eType, float in_fSampleRate, float in_fFreq, float in_fGain, float in_fQ,
                         ZU::ZuBiquadCoefficients& out_c);

namespace SIMD {

// The mono block: 8 vectors C0..C7 (32 floats) giving four consecutive outputs from four inputs and
// the state x[-1], x[-2], y[-1], y[-2].
const ZuUInt32 kMonoBlockFloats = 32;
void SetMonoBlock(float* out_pBlock, float b0, float b1, float b2, float a1, float a2);
// in_uFrames a multiple of 4; io_pState holds x[n-1], x[n-2], y[n-1], y[n-2]; in place allowed.
void ProcessMonoBlock(const float* in_pBlock, float* io_pState, const float* in_pIn, float* out_pOut,
                      ZuUInt32 in_uFrames);
// Mono blocks over one buffer one after the other (each stage's whole output the next one's input),
// in one pass: stage j filters a group of four frames while stage j-1 filters the next one, so the
// stages' recursions overlap. The same bits as ProcessMonoBlock stage by stage. in_uFrames a multiple
// of 4; in place or into a buffer that does not overlap the input.
void ProcessMonoCascade(const float* const* in_ppBlocks, float* const* io_ppStates, ZuUInt32 in_uCount,
                        const float* in_pIn, float* out_pOut, ZuUInt32 in_uFrames);

// One mono-block stage held in registers: its eight vectors and x[n-1], x[n-2], y[n-1], y[n-2], each
// broadcast in a vector (a stage's last two outputs are the next stage's last two inputs, so one
// broadcast serves both). For loops that make a filter's input four frames at a time themselves.
struct MonoStage {
  ZuSimd::V4F32 c[8];
  ZuSimd::V4F32 x1, x2, y1, y2;

  void From(const float* in_pBlock, const float* in_pState) {
    using namespace ZuSimd;
    for (int r = 0; r < 8; ++r) c[r] = Load(in_pBlock + 4 * r);
    x1 = Set(in_pState[0]);
    x2 = Set(in_pState[1]);
    y1 = Set(in_pState[2]);
    y2 = Set(in_pState[3]);
  }
  void Store(float* out_pState) const {
    out_pState[0] = ZuSimd::Lane(x1, 0);
    out_pState[1] = ZuSimd::Lane(x2, 0);
    out_pState[2] = ZuSimd::Lane(y1, 0);
    out_pState[3] = ZuSimd::Lane(y2, 0);
  }
  // Four outputs from the inputs x, whose lanes xa..xd come broadcast.
  ZuSimd::V4F32 Step(ZuSimd::V4F32 x, ZuSimd::V4F32 xa, ZuSimd::V4F32 xb, ZuSimd::V4F32 xc, ZuSimd::V4F32 xd) {
    using namespace ZuSimd;
    V4F32 y = Mul(c[0], x);
    y = Add(y, Mul(c[1], xc));
    y = Add(y, Mul(c[2], xb));
    y = Add(y, Mul(c[3], xa));
    y = Add(y, Mul(c[4], x1));
    y = Add(y, Mul(c[5], x2));
    y = Add(y, Mul(c[6], y1));
    y = Add(y, Mul(c[7], y2));
    x1 = xd;
    x2 = xc;
    y1 = Set(Lane(y, 3));
    y2 = Set(Lane(y, 2));
    return y;
  }
  ZuSimd::V4F32 Step(ZuSimd::V4F32 x) {
    using namespace ZuSimd;
    return Step(x, Set(Lane(x, 0)), Set(Lane(x, 1)), Set(Lane(x, 2)), Set(Lane(x, 3)));
  }
  // Step of a first-order block (b0 1, b2 and a2 0) with its unit product and zero terms left out:
  // the same values (at most a zero result's sign differs); the x[n-2], y[n-2] states go unused.
  ZuSimd::V4F32 StepFirstOrder(ZuSimd::V4F32 x) {
    using namespace ZuSimd;
    const V4F32 xd = Set(Lane(x, 3));
    V4F32 y = Add(x, Mul(c[1], Set(Lane(x, 2))));
    y = Add(y, Mul(c[2], Set(Lane(x, 1))));
    y = Add(y, Mul(c[3], Set(Lane(x, 0))));
    y = Add(y, Mul(c[4], x1));
    y = Add(y, Mul(c[6], y1));
    x1 = xd;
    y1 = Set(Lane(y, 3));
    return y;
  }
  // One output by the direct recursion (b0, b1, b2, -a1, -a2 are lane 0 of C0 and C4..C7), for a
  // frame that does not fill a group; the state continues in either form.
  float StepOne(float in_x) {
    using namespace ZuSimd;
    const float y = Lane(c[0], 0) * in_x + Lane(c[4], 0) * Lane(x1, 0) + Lane(c[5], 0) * Lane(x2, 0) +
                    Lane(c[6], 0) * Lane(y1, 0) + Lane(c[7], 0) * Lane(y2, 0);
    x2 = x1;
    x1 = Set(in_x);
    y2 = y1;
    y1 = Set(y);
    return y;
  }
};

// Three mono-block stages in series decimated by four: a step of groups of four frames is one linear
// map of the stages' memories (the output memories of each, the input memories of the first) and
// the step's inputs, giving only each group's last output of the last stage. Three groups a step,
// single groups for the rest of a call: one short recursion per twelve frames instead of three long
// ones per four. It differs from the stages in turn (and with where calls split) by rounding only;
// the memories stay the stages' own.
struct MonoDecimator4 {
  static const ZuUInt32 kStages = 3;
  // From the stages' blocks (their coefficients are exact in them), first to last.
  void SetStages(const float* const* in_ppBlocks);
  // in_uGroups groups of four frames in, one frame out each; io_ppStates the stages' memories.
  void Process(float* const* io_ppStates, const float* in_pIn, float* out_pOut, ZuUInt32 in_uGroups) const;

  // Columns (six output memories, two input memories, the inputs) of eight rows in two vectors, for
  // one and three groups a step. Held as vectors so that their loads are known aligned (an operand of
  // the product itself where the processor allows).
  ZuSimd::V4F32 m_vMap1[12][2];
  ZuSimd::V4F32 m_vMap3[20][2];
};

struct BiquadMultiCoefs {
  BiquadMultiCoefs() : m_pCoefs(nullptr), m_uSize(0), m_uCoefFlags(0) {}
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_uChannels, bool in_bMonoProcess);
  void Term(IZuPluginMemAlloc* in_pAllocator);
  void ComputeCoefs(FilterType in_eType, float in_fSampleRate, float in_fFreq, float in_fGain, float in_fQ);

  // Offsets of the blocks that exist, in floats; -1 for an absent block.
  int MonoOffset() const { return (m_uCoefFlags & 1u) ? 0 : -1; }
  int PairOffset() const { return (m_uCoefFlags & 2u) ? ((m_uCoefFlags & 1u) ? 32 : 0) : -1; }
  int QuadOffset() const {
    return (m_uCoefFlags & 4u) ? ((m_uCoefFlags & 1u) ? 32 : 0) + ((m_uCoefFlags & 2u) ? 24 : 0) : -1;
  }

  float* m_pCoefs;
  ZuUInt32 m_uSize;
  ZuUInt32 m_uCoefFlags;
};

struct BiquadMultiMemories {
  BiquadMultiMemories() : m_pMemories(nullptr), m_uSize(0), m_uChannels(0) {}
  float* m_pMemories;
  ZuUInt32 m_uSize;
  ZuUInt32 m_uChannels;
};

struct InPlaceBuffer {
  float* pIo;
};
struct OutOfPlaceBuffer {
  const float* pIn;
  float* pOut;
};

void _SetCoefs(BiquadMultiCoefs& io_coefs, float b0, float b1, float b2, float a1, float a2);

// The state of channel in_uChannel in the layout of the memories: groups of four, a pair, a last one.
// Returns the first float and the lane stride (4 for vector groups, 1 for the last channel).
float* ChannelState(BiquadMultiMemories& io_mem, ZuUInt32 in_uChannel, ZuUInt32& out_uStride);
// b0, b1, b2, -a1, -a2 as held by whichever block exists (each keeps them unrounded); false when none does.
bool DirectCoefs(const BiquadMultiCoefs& in_coefs, float* out_k);

// One channel with the mono block; the 1-3 frames past the last multiple of 4 by the direct recursion.
void ProcessBufferMono_(InPlaceBuffer& io_buffer, ZuUInt32 in_uFrames, ZuUInt32 in_uChannel, BiquadMultiCoefs& in_coefs,
                        BiquadMultiMemories& io_mem);
// Every channel: groups of four with the quad block, a pair with the pair block, a last one with the
// mono block; the 1-3 frames past the last multiple of 4 by the direct recursion.
void ProcessBufferAll(InPlaceBuffer* io_pBuffers, ZuUInt32 in_uFrames, BiquadMultiCoefs& in_coefs,
                      BiquadMultiMemories& io_mem);

template <typename Coefs, typename Memories>
class BiquadFilter {
 public:
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_uChannels, bool in_bMonoProcess);
  void Term(IZuPluginMemAlloc* in_pAllocator);
  void Reset();
  void ComputeCoefs(FilterType in_eType, float in_fSampleRate, float in_fFreq, float in_fGain, float in_fQ) {
    m_coefs.ComputeCoefs(in_eType, in_fSampleRate, in_fFreq, in_fGain, in_fQ);
  }
  // Channel k at in_pBuffer + k x in_uChannelStride; at most 256 channels.
  void ProcessBuffer(float* io_pBuffer, ZuUInt32 in_uFrames, ZuUInt32 in_uChannelStride);
  void ProcessBufferMono(float* io_pChannel, ZuUInt32 in_uFrames, ZuUInt32 in_uChannel) {
    InPlaceBuffer b = {io_pChannel};
    ProcessBufferMono_(b, in_uFrames, in_uChannel, m_coefs, m_memories);
  }

  Memories m_memories;
  Coefs m_coefs;
};

typedef BiquadFilter<BiquadMultiCoefs, BiquadMultiMemories> BiquadFilterMultiSIMD;

// One channel's coefficients in the mono block form, held in the object (no allocation). The block
// is 16-byte aligned for the vector loads: whatever holds one needs an aligned allocation.
struct BiquadMonoCoefs {
  BiquadMonoCoefs() { SetMonoBlock(m_pCoefs, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f); }
  void ComputeCoefs(FilterType in_eType, float in_fSampleRate, float in_fFreq, float in_fGain, float in_fQ);
  void SetCoefs(const ZU::ZuBiquadCoefficients& in_c) {
    SetMonoBlock(m_pCoefs, in_c.fB0, in_c.fB1, in_c.fB2, in_c.fA1, in_c.fA2);
  }
  alignas(16) float m_pCoefs[kMonoBlockFloats];
};

// x[n-1], x[n-2], y[n-1], y[n-2].
struct BiquadMonoMemories {
  float m_memories[4];
};

template <>
class BiquadFilter<BiquadMonoCoefs, BiquadMonoMemories> {
 public:
  BiquadFilter() : m_memories(), m_coefs() {}
  void Reset() { m_memories = BiquadMonoMemories(); }
  void ComputeCoefs(FilterType in_eType, float in_fSampleRate, float in_fFreq, float in_fGain, float in_fQ) {
    m_coefs.ComputeCoefs(in_eType, in_fSampleRate, in_fFreq, in_fGain, in_fQ);
  }
  void SetCoefs(const ZU::ZuBiquadCoefficients& in_c) { m_coefs.SetCoefs(in_c); }
  ZU::ZuBiquadMemories Memories() const {
    ZU::ZuBiquadMemories m;
    m.fX1 = m_memories.m_memories[0];
    m.fX2 = m_memories.m_memories[1];
    m.fY1 = m_memories.m_memories[2];
    m.fY2 = m_memories.m_memories[3];
    return m;
  }
  // A frame count that is not a multiple of 4 is first padded with zeros up to the next multiple, in
  // the buffer (which must have room for them); they are filtered too and the memories come from them.
  void ProcessBuffer(float* io_pBuffer, ZuUInt32 in_uFrames);
  // in_uFrames a multiple of 4; in place allowed.
  void Process(const ZuReal32* in_pIn, ZuReal32* out_pOut, ZuUInt32 in_uFrames) {
    ProcessMonoBlock(m_coefs.m_pCoefs, m_memories.m_memories, in_pIn, out_pOut, in_uFrames);
  }

  BiquadMonoMemories m_memories;
  BiquadMonoCoefs m_coefs;
};

// ProcessBuffer of each filter in turn, in one pass (the same padding, the same bits).
void ProcessMonoCascade(BiquadFilter<BiquadMonoCoefs, BiquadMonoMemories>* io_pFilters, ZuUInt32 in_uCount,
                        float* io_pBuffer, ZuUInt32 in_uFrames);

// Filters over the same planes one after the other (each filter's whole output the next one's input):
// for two channels with the pair block, in one pass of up to four stages per frame pair, so that the
// stages' recursions overlap instead of each waiting for the whole buffer of the one before. The same
// bits as running them one by one, which is what other layouts do.
void ProcessCascade(BiquadFilterMultiSIMD* const* in_ppFilters, ZuUInt32 in_uCount, float* io_pBuffer,
                    ZuUInt32 in_uFrames, ZuUInt32 in_uChannelStride);

}  // namespace SIMD

typedef SIMD::BiquadFilter<SIMD::BiquadMonoCoefs, SIMD::BiquadMonoMemories> BiquadFilterMonoSIMD;

}  // namespace DSP
