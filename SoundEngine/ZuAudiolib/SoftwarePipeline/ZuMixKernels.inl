// The kernels, written once over the vector layer named S; included once per form inside its
// namespace (ZuMixKernels::Native, ZuMixKernels::Scalar). Calls into the layer are qualified.

namespace {

typedef S::V4F32 V;

inline ZuUInt32 MinU(ZuUInt32 a, ZuUInt32 b) { return a < b ? a : b; }

// The first in_uCount (below 4) floats, the other lanes 0.
inline V LoadPartial(const ZuReal32* in_p, ZuUInt32 in_uCount) {
  ZuReal32 t[4] = {0.f, 0.f, 0.f, 0.f};
  memcpy(t, in_p, in_uCount * sizeof(ZuReal32));
  return S::Load(t);
}
inline void StorePartial(ZuReal32* out_p, V in_v, ZuUInt32 in_uCount) {
  ZuReal32 t[4];
  S::Store(t, in_v);
  memcpy(out_p, t, in_uCount * sizeof(ZuReal32));
}
inline void StorePartialOrWhole(ZuReal32* out_p, V in_v, ZuUInt32 in_uCount) {
  if (in_uCount == 4)
    S::Store(out_p, in_v);
  else
    StorePartial(out_p, in_v, in_uCount);
}

// Gains of consecutive blocks of 4 frames: frame k (counted from the ramp's start) gets
// start + (k + 1) x step. The frame numbers are exact in float, so every form rounds the same two
// operations and the error does not grow along the buffer.
struct BlockRamp {
  V start;
  V step;
  V lanes;  // k + 1 for each lane of the next block
  BlockRamp(ZuReal32 in_fStart, ZuReal32 in_fStep, ZuUInt32 in_uFirstFrame = 0)
      : start(S::Set(in_fStart)), step(S::Set(in_fStep)), lanes(S::Add(S::Set((ZuReal32)in_uFirstFrame), Steps1234())) {}
  V Next() {
    const V g = S::Add(start, S::Mul(lanes, step));
    lanes = S::Add(lanes, S::Set(4.f));
    return g;
  }
  static V Steps1234() { return S::Set4(1.f, 2.f, 3.f, 4.f); }
};

// The constant gain in the shape of a BlockRamp.
struct ConstGain {
  V g;
  explicit ConstGain(ZuReal32 in_fGain) : g(S::Set(in_fGain)) {}
  V Next() const { return g; }
};

// Scaled to 16-bit full scale: NaN becomes 0 and the value is clamped in float before truncation,
// so out-of-range lanes saturate the same way in every form.
inline S::V4I32 ToInt16Lanes(V in_v) {
  V v = S::CastI32ToF32(S::AndI(S::CastF32ToI32(in_v), S::CmpEq(in_v, in_v)));  // NaN lanes to 0
  v = S::Min(S::Max(v, S::Set(-32768.f)), S::Set(32767.f));
  return S::TruncToI32(v);
}
inline void StoreInt16(ZuInt16* out_p, V in_v) { S::StoreSatI16(out_p, ToInt16Lanes(in_v)); }
inline void StoreInt16Partial(ZuInt16* out_p, V in_v, ZuUInt32 in_uCount) {
  ZuInt16 t[4];
  S::StoreSatI16(t, ToInt16Lanes(in_v));
  memcpy(out_p, t, in_uCount * sizeof(ZuInt16));
}

// ---- plain gain ----

// out = in x gain over n frames, with the block ramp from in_fPrev to in_fNext, or the constant gain
// when both are equal. Output samples are floats or, scaled by the caller, 16-bit integers.
inline void GainPlane(const ZuReal32* in_p, ZuReal32* out_p, ZuUInt32 in_n, ZuReal32 in_fPrev, ZuReal32 in_fNext) {
  const ZuUInt32 whole = in_n & ~3u, rest = in_n & 3u;
  if (in_fPrev == in_fNext) {
    const V g = S::Set(in_fPrev);
    for (ZuUInt32 i = 0; i < whole; i += 4) S::Store(out_p + i, S::Mul(S::Load(in_p + i), g));
    if (rest) StorePartial(out_p + whole, S::Mul(LoadPartial(in_p + whole, rest), g), rest);
    return;
  }
  BlockRamp ramp(in_fPrev, (in_fNext - in_fPrev) / (ZuReal32)in_n);
  for (ZuUInt32 i = 0; i < whole; i += 4) S::Store(out_p + i, S::Mul(S::Load(in_p + i), ramp.Next()));
  if (rest) StorePartial(out_p + whole, S::Mul(LoadPartial(in_p + whole, rest), ramp.Next()), rest);
}

inline void GainPlaneInt16(const ZuReal32* in_p, ZuInt16* out_p, ZuUInt32 in_n, ZuReal32 in_fPrev,
                           ZuReal32 in_fNext) {
  const ZuUInt32 whole = in_n & ~3u, rest = in_n & 3u;
  if (in_fPrev == in_fNext) {
    const V g = S::Set(in_fPrev);
    for (ZuUInt32 i = 0; i < whole; i += 4) StoreInt16(out_p + i, S::Mul(S::Load(in_p + i), g));
    if (rest) StoreInt16Partial(out_p + whole, S::Mul(LoadPartial(in_p + whole, rest), g), rest);
    return;
  }
  BlockRamp ramp(in_fPrev, (in_fNext - in_fPrev) / (ZuReal32)in_n);
  for (ZuUInt32 i = 0; i < whole; i += 4) StoreInt16(out_p + i, S::Mul(S::Load(in_p + i), ramp.Next()));
  if (rest) StoreInt16Partial(out_p + whole, S::Mul(LoadPartial(in_p + whole, rest), ramp.Next()), rest);
}

// Frames handled for a pair of buffers: never more than either holds.
inline ZuUInt32 FramesOf(const ZuAudioBuffer* in_pIn, const ZuAudioBuffer* in_pOut) {
  return MinU(in_pIn->uMaxFrames, in_pOut->uMaxFrames);
}

// ---- interleaving ----

// A block function takes the gained planes' 4 samples each (at most 8 planes) to 4 output frames.

void BlockStereo(const V* g, ZuReal32* out) {
  S::Store(out, S::ZipLo(g[0], g[1]));
  S::Store(out + 4, S::ZipHi(g[0], g[1]));
}
void Block51(const V* g, ZuReal32* out) {
  V a = g[0], b = g[1], c = g[2], d = g[5];  // FL FR C LFE
  S::Transpose4(a, b, c, d);
  const V lo = S::ZipLo(g[3], g[4]), hi = S::ZipHi(g[3], g[4]);  // surround pairs
  S::Store(out, a);
  S::StoreLo2(out + 4, lo);
  S::Store(out + 6, b);
  S::StoreHi2(out + 10, lo);
  S::Store(out + 12, c);
  S::StoreLo2(out + 16, hi);
  S::Store(out + 18, d);
  S::StoreHi2(out + 22, hi);
}
void Block71(const V* g, ZuReal32* out) {
  V a = g[0], b = g[1], c = g[2], d = g[7];  // FL FR C LFE
  V e = g[3], f = g[4], h = g[5], k = g[6];  // back pair, side pair
  S::Transpose4(a, b, c, d);
  S::Transpose4(e, f, h, k);
  S::Store(out, a);
  S::Store(out + 4, e);
  S::Store(out + 8, b);
  S::Store(out + 12, f);
  S::Store(out + 16, c);
  S::Store(out + 20, h);
  S::Store(out + 24, d);
  S::Store(out + 28, k);
}
void Block51FromStereo(const V* g, ZuReal32* out) {
  const V zero = S::Set(0.f);
  V a = g[0], b = g[1], c = zero, d = zero;
  S::Transpose4(a, b, c, d);
  S::Store(out, a);
  S::StoreLo2(out + 4, zero);
  S::Store(out + 6, b);
  S::StoreLo2(out + 10, zero);
  S::Store(out + 12, c);
  S::StoreLo2(out + 16, zero);
  S::Store(out + 18, d);
  S::StoreLo2(out + 22, zero);
}
void Block71FromStereo(const V* g, ZuReal32* out) {
  const V zero = S::Set(0.f);
  V a = g[0], b = g[1], c = zero, d = zero;
  S::Transpose4(a, b, c, d);
  S::Store(out, a);
  S::Store(out + 4, zero);
  S::Store(out + 8, b);
  S::Store(out + 12, zero);
  S::Store(out + 16, c);
  S::Store(out + 20, zero);
  S::Store(out + 24, d);
  S::Store(out + 28, zero);
}
void Block71From51(const V* g, ZuReal32* out) {
  const V zero = S::Set(0.f);
  V a = g[0], b = g[1], c = g[2], d = g[5];  // FL FR C LFE
  V e = g[3], f = g[4], h = zero, k = zero;  // surround pair to the back slots, sides silent
  S::Transpose4(a, b, c, d);
  S::Transpose4(e, f, h, k);
  S::Store(out, a);
  S::Store(out + 4, e);
  S::Store(out + 8, b);
  S::Store(out + 12, f);
  S::Store(out + 16, c);
  S::Store(out + 20, h);
  S::Store(out + 24, d);
  S::Store(out + 28, k);
}

// The driver of every dedicated interleaver: in_uIn planes of the input, frames of in_uOut channels.
// Buffers of other channel counts go to the portable kernel, which handles any pair.
template <ZuUInt32 in_uIn, ZuUInt32 in_uOut, void (*in_block)(const V*, ZuReal32*)>
void Interleave(ZuAudioBuffer* in_pIn, ZuAudioBuffer* in_pOut, ZuRamp in_gain) {
  if (in_pIn->NumChannels() != in_uIn || in_pOut->NumChannels() != in_uOut) {
    ApplyGainAndInterleaveXY(in_pIn, in_pOut, in_gain);
    return;
  }
  const ZuUInt32 n = FramesOf(in_pIn, in_pOut);
  if (n == 0) return;
  const ZuReal32* planes[8];
  for (ZuUInt32 c = 0; c < in_uIn; ++c) planes[c] = in_pIn->GetChannel(c);
  ZuReal32* out = static_cast<ZuReal32*>(in_pOut->pData);
  BlockRamp ramp(in_gain.fPrev, (in_gain.fNext - in_gain.fPrev) / (ZuReal32)n);
  V g[8];
  const ZuUInt32 whole = n & ~3u, rest = n & 3u;
  for (ZuUInt32 i = 0; i < whole; i += 4) {
    const V gain = ramp.Next();
    for (ZuUInt32 c = 0; c < in_uIn; ++c) g[c] = S::Mul(S::Load(planes[c] + i), gain);
    in_block(g, out + (size_t)i * in_uOut);
  }
  if (rest) {
    const V gain = ramp.Next();
    for (ZuUInt32 c = 0; c < in_uIn; ++c) g[c] = S::Mul(LoadPartial(planes[c] + whole, rest), gain);
    ZuReal32 frames[4 * 8];
    in_block(g, frames);
    memcpy(out + (size_t)whole * in_uOut, frames, rest * in_uOut * sizeof(ZuReal32));
  }
}

// ---- portable kernels ----

// The block ramp over n frames from in_gain.fPrev, the frame at n exactly at in_gain.fNext.
struct ClosedRamp {
  BlockRamp ramp;
  V next, count;
  ClosedRamp(ZuRamp in_gain, ZuUInt32 in_n)
      : ramp(in_gain.fPrev, (in_gain.fNext - in_gain.fPrev) / (ZuReal32)in_n),
        next(S::Set(in_gain.fNext)),
        count(S::Set((ZuReal32)in_n)) {}
  // Gains of frames i .. i + 3 (blocks in order).
  V Next() {
    const V frame = ramp.lanes;
    return S::Select(S::CmpEq(frame, count), next, ramp.Next());
  }
};

// Writes the lanes of a frame vector as float or 16-bit samples.
inline void PutLanes(ZuReal32* out_p, V in_v, ZuUInt32 in_uLanes) { StorePartialOrWhole(out_p, in_v, in_uLanes); }
inline void PutLanes(ZuInt16* out_p, V in_v, ZuUInt32 in_uLanes) {
  const V scaled = S::Mul(in_v, S::Set(32767.f));
  if (in_uLanes == 4)
    StoreInt16(out_p, scaled);
  else
    StoreInt16Partial(out_p, scaled, in_uLanes);
}

// The portable walk: frame by frame, the input's channels in standard order, gained, then zeros for
// the output's extra channels. Blocks of 4 frames; groups of 4 channels are transposed into frame
// vectors and stored at their slots.
template <class T>
void InterleaveXY(ZuAudioBuffer* in_pIn, ZuAudioBuffer* in_pOut, ZuRamp in_gain) {
  const ZuUInt32 n = FramesOf(in_pIn, in_pOut);
  const ZuUInt32 outCh = in_pOut->NumChannels();
  if (n == 0 || outCh == 0) return;
  const ZuUInt32 ch = MinU(in_pIn->NumChannels(), outCh);
  ZuUInt32 offsets[256];
  ZuMixer::PipelineToStandardOffsets(in_pIn->uMaxFrames, in_pIn->channelConfig, offsets);
  const ZuReal32* in = static_cast<const ZuReal32*>(in_pIn->pData);
  T* out = static_cast<T*>(in_pOut->pData);
  const V zero = S::Set(0.f);
  ClosedRamp ramp(in_gain, n);
  for (ZuUInt32 i = 0; i < n; i += 4) {
    const ZuUInt32 count = MinU(4, n - i);
    const V g = ramp.Next();
    T* frames = out + (size_t)i * outCh;
    for (ZuUInt32 c = 0; c < ch; c += 4) {
      const ZuUInt32 lanes = MinU(4, ch - c);
      if (count == 4 && lanes == 4) {  // the common case, without partial loads and stores
        V a = S::Mul(S::Load(in + offsets[c] + i), g), b = S::Mul(S::Load(in + offsets[c + 1] + i), g);
        V d = S::Mul(S::Load(in + offsets[c + 2] + i), g), e = S::Mul(S::Load(in + offsets[c + 3] + i), g);
        S::Transpose4(a, b, d, e);
        PutLanes(frames + c, a, 4);
        PutLanes(frames + outCh + c, b, 4);
        PutLanes(frames + 2 * (size_t)outCh + c, d, 4);
        PutLanes(frames + 3 * (size_t)outCh + c, e, 4);
        continue;
      }
      V f[4];
      for (ZuUInt32 l = 0; l < 4; ++l) {
        const ZuReal32* p = in + offsets[c + (l < lanes ? l : 0)] + i;
        f[l] = l < lanes ? S::Mul(count == 4 ? S::Load(p) : LoadPartial(p, count), g) : zero;
      }
      S::Transpose4(f[0], f[1], f[2], f[3]);
      for (ZuUInt32 k = 0; k < count; ++k) PutLanes(frames + (size_t)k * outCh + c, f[k], lanes);
    }
    if (outCh > ch)
      for (ZuUInt32 k = 0; k < count; ++k) memset(frames + (size_t)k * outCh + ch, 0, (outCh - ch) * sizeof(T));
  }
}

// ---- mixing ----

// out[k] += in[k] x the gain of frame k, from a BlockRamp (a mix cut into spans continues exactly
// when the ramp starts at the span's first frame) or a ConstGain.
template <class G>
inline void MixSpan(ZuReal32* io_pOut, const ZuReal32* in_pIn, ZuUInt32 in_n, G in_gain) {
  ZuUInt32 i = 0;
  for (; i + 16 <= in_n; i += 16) {
    const V g0 = in_gain.Next(), g1 = in_gain.Next(), g2 = in_gain.Next(), g3 = in_gain.Next();
    S::Store(io_pOut + i, S::Add(S::Load(io_pOut + i), S::Mul(S::Load(in_pIn + i), g0)));
    S::Store(io_pOut + i + 4, S::Add(S::Load(io_pOut + i + 4), S::Mul(S::Load(in_pIn + i + 4), g1)));
    S::Store(io_pOut + i + 8, S::Add(S::Load(io_pOut + i + 8), S::Mul(S::Load(in_pIn + i + 8), g2)));
    S::Store(io_pOut + i + 12, S::Add(S::Load(io_pOut + i + 12), S::Mul(S::Load(in_pIn + i + 12), g3)));
  }
  for (; i + 4 <= in_n; i += 4)
    S::Store(io_pOut + i, S::Add(S::Load(io_pOut + i), S::Mul(S::Load(in_pIn + i), in_gain.Next())));
  if (i < in_n) {
    const ZuUInt32 rest = in_n - i;
    StorePartial(io_pOut + i,
                 S::Add(LoadPartial(io_pOut + i, rest), S::Mul(LoadPartial(in_pIn + i, rest), in_gain.Next())), rest);
  }
}

// The gain of a path for a block of 4 frames, from the block's frame numbers k + 1 (counted from the
// ramp's start), which the paths of one pass share: the ramp's start + (k + 1) x step, as BlockRamp
// computes it, or a constant.
struct RampAt {
  V start, step;
  RampAt(ZuReal32 in_fStart, ZuReal32 in_fStep) : start(S::Set(in_fStart)), step(S::Set(in_fStep)) {}
  V At(V in_lanes) const { return S::Add(start, S::Mul(in_lanes, step)); }
};
struct ConstAt {
  V g;
  explicit ConstAt(ZuReal32 in_fGain) : g(S::Set(in_fGain)) {}
  V At(V) const { return g; }
};

// Frame numbers k + 1 of the first block of a span that starts at frame in_uFirstFrame, exact in float.
inline V FirstLanes(ZuUInt32 in_uFirstFrame) { return S::Add(S::Set((ZuReal32)in_uFirstFrame), BlockRamp::Steps1234()); }

// One input into two outputs in one pass over it: each output gets the operations MixSpan gives it.
// The input must not be one of the outputs (the two may be the same plane).
template <class G0, class G1>
inline void MixSpan2(ZuReal32* io_pOut0, ZuReal32* io_pOut1, const ZuReal32* in_pIn, ZuUInt32 in_n, G0 in_g0,
                     G1 in_g1, ZuUInt32 in_uFirstFrame) {
  V l0 = FirstLanes(in_uFirstFrame), l1 = S::Add(l0, S::Set(4.f));
  const V four = S::Set(4.f), eight = S::Set(8.f);
  // A pointer-sized index, as in MixConstGroup: no 32-bit index to widen at every access.
  const size_t n = in_n;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const V x0 = S::Load(in_pIn + i), x1 = S::Load(in_pIn + i + 4);
    const V a0 = in_g0.At(l0), a1 = in_g0.At(l1), b0 = in_g1.At(l0), b1 = in_g1.At(l1);
    l0 = S::Add(l0, eight);
    l1 = S::Add(l1, eight);
    S::Store(io_pOut0 + i, S::Add(S::Load(io_pOut0 + i), S::Mul(x0, a0)));
    S::Store(io_pOut0 + i + 4, S::Add(S::Load(io_pOut0 + i + 4), S::Mul(x1, a1)));
    S::Store(io_pOut1 + i, S::Add(S::Load(io_pOut1 + i), S::Mul(x0, b0)));
    S::Store(io_pOut1 + i + 4, S::Add(S::Load(io_pOut1 + i + 4), S::Mul(x1, b1)));
  }
  for (; i + 4 <= n; i += 4, l0 = S::Add(l0, four)) {
    const V x = S::Load(in_pIn + i);
    S::Store(io_pOut0 + i, S::Add(S::Load(io_pOut0 + i), S::Mul(x, in_g0.At(l0))));
    S::Store(io_pOut1 + i, S::Add(S::Load(io_pOut1 + i), S::Mul(x, in_g1.At(l0))));
  }
  if (i < n) {
    const ZuUInt32 rest = (ZuUInt32)(n - i);
    const V x = LoadPartial(in_pIn + i, rest);
    StorePartial(io_pOut0 + i, S::Add(LoadPartial(io_pOut0 + i, rest), S::Mul(x, in_g0.At(l0))), rest);
    StorePartial(io_pOut1 + i, S::Add(LoadPartial(io_pOut1 + i, rest), S::Mul(x, in_g1.At(l0))), rest);
  }
}

// Two inputs into two outputs in one pass: each output sample gets input 0's product, then input 1's,
// the operations of two MixSpan2 passes in their order. No input may be an output, and the outputs
// must be apart. G is RampAt or, when every path is constant, ConstAt (in_g[input][output]).
template <class G>
inline void MixTwoSpan2(ZuReal32* io_pOut0, ZuReal32* io_pOut1, const ZuReal32* in_pIn0, const ZuReal32* in_pIn1,
                        ZuUInt32 in_n, const G (&in_g)[2][2], ZuUInt32 in_uFirstFrame) {
  V l0 = FirstLanes(in_uFirstFrame), l1 = S::Add(l0, S::Set(4.f));
  const V four = S::Set(4.f), eight = S::Set(8.f);
  // out + x0 g0 + x1 g1 for output in_o.
  const auto two = [&](V in_acc, V in_x0, V in_x1, V in_lanes, ZuUInt32 in_o) {
    return S::Add(S::Add(in_acc, S::Mul(in_x0, in_g[0][in_o].At(in_lanes))), S::Mul(in_x1, in_g[1][in_o].At(in_lanes)));
  };
  // A pointer-sized index, as in MixConstGroup: no 32-bit index to widen at every access.
  const size_t n = in_n;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const V x00 = S::Load(in_pIn0 + i), x01 = S::Load(in_pIn0 + i + 4);
    const V x10 = S::Load(in_pIn1 + i), x11 = S::Load(in_pIn1 + i + 4);
    S::Store(io_pOut0 + i, two(S::Load(io_pOut0 + i), x00, x10, l0, 0));
    S::Store(io_pOut0 + i + 4, two(S::Load(io_pOut0 + i + 4), x01, x11, l1, 0));
    S::Store(io_pOut1 + i, two(S::Load(io_pOut1 + i), x00, x10, l0, 1));
    S::Store(io_pOut1 + i + 4, two(S::Load(io_pOut1 + i + 4), x01, x11, l1, 1));
    l0 = S::Add(l0, eight);
    l1 = S::Add(l1, eight);
  }
  for (; i + 4 <= n; i += 4, l0 = S::Add(l0, four)) {
    const V x0 = S::Load(in_pIn0 + i), x1 = S::Load(in_pIn1 + i);
    S::Store(io_pOut0 + i, two(S::Load(io_pOut0 + i), x0, x1, l0, 0));
    S::Store(io_pOut1 + i, two(S::Load(io_pOut1 + i), x0, x1, l0, 1));
  }
  if (i < n) {
    const ZuUInt32 rest = (ZuUInt32)(n - i);
    const V x0 = LoadPartial(in_pIn0 + i, rest), x1 = LoadPartial(in_pIn1 + i, rest);
    StorePartial(io_pOut0 + i, two(LoadPartial(io_pOut0 + i, rest), x0, x1, l0, 0), rest);
    StorePartial(io_pOut1 + i, two(LoadPartial(io_pOut1 + i, rest), x0, x1, l0, 1), rest);
  }
}

// out[k] += in[k] x (start + (in_uFirstFrame + k + 1) x step): a mix cut into spans continues exactly.
inline void MixRampSpan(ZuReal32* io_pOut, const ZuReal32* in_pIn, ZuUInt32 in_n, ZuReal32 in_fStart,
                        ZuReal32 in_fStep, ZuUInt32 in_uFirstFrame) {
  MixSpan(io_pOut, in_pIn, in_n, BlockRamp(in_fStart, in_fStep, in_uFirstFrame));
}

inline void MixConstSpan(ZuReal32* io_pOut, const ZuReal32* in_pIn, ZuUInt32 in_n, ZuReal32 in_fGain) {
  MixSpan(io_pOut, in_pIn, in_n, ConstGain(in_fGain));
}

// How one input reaches one output in the matrix mix.
struct MixPath {
  ZuReal32 fStart;  // A
  ZuReal32 fStep;   // D
  enum { Skip, Constant, Ramp } eKind;
};
inline MixPath ChooseMixPath(ZuReal32 in_fPrevGain, ZuReal32 in_fNextGain, ZuRamp in_att, ZuReal32 in_fOneOverN) {
  MixPath p;
  p.fStart = in_fPrevGain * in_att.fPrev;
  p.fStep = (in_fNextGain * in_att.fNext - p.fStart) * in_fOneOverN;
  if (fabsf(p.fStep) > ZuMixKernels::kEpsilon)
    p.eKind = MixPath::Ramp;
  else if (fabsf(p.fStart) > ZuMixKernels::kEpsilon)
    p.eKind = MixPath::Constant;
  else
    p.eKind = MixPath::Skip;
  return p;
}

inline void MixPathSpan(ZuReal32* io_pOut, const ZuReal32* in_pIn, ZuUInt32 in_n, const MixPath& in_p,
                        ZuUInt32 in_uFirstFrame) {
  if (in_p.eKind == MixPath::Ramp)
    MixRampSpan(io_pOut, in_pIn, in_n, in_p.fStart, in_p.fStep, in_uFirstFrame);
  else if (in_p.eKind == MixPath::Constant)
    MixConstSpan(io_pOut, in_pIn, in_n, in_p.fStart);
}

// Two mixed (not skipped) paths of one input, one pass over it.
inline void MixPathSpan2(ZuReal32* io_pOut0, ZuReal32* io_pOut1, const ZuReal32* in_pIn, ZuUInt32 in_n,
                         const MixPath& in_p0, const MixPath& in_p1, ZuUInt32 in_uFirstFrame) {
  const bool r0 = in_p0.eKind == MixPath::Ramp, r1 = in_p1.eKind == MixPath::Ramp;
  const RampAt ramp0(in_p0.fStart, in_p0.fStep), ramp1(in_p1.fStart, in_p1.fStep);
  const ConstAt const0(in_p0.fStart), const1(in_p1.fStart);
  if (r0 && r1)
    MixSpan2(io_pOut0, io_pOut1, in_pIn, in_n, ramp0, ramp1, in_uFirstFrame);
  else if (r0)
    MixSpan2(io_pOut0, io_pOut1, in_pIn, in_n, ramp0, const1, in_uFirstFrame);
  else if (r1)
    MixSpan2(io_pOut0, io_pOut1, in_pIn, in_n, const0, ramp1, in_uFirstFrame);
  else
    MixSpan2(io_pOut0, io_pOut1, in_pIn, in_n, const0, const1, in_uFirstFrame);
}

// One input into an output pair by its two paths: one pass over it when both mix and it is neither
// output (the two outputs may be the same plane).
inline void MixPairPaths(ZuReal32* io_pOut0, ZuReal32* io_pOut1, const ZuReal32* in_pIn, ZuUInt32 in_n,
                         const MixPath& in_p0, const MixPath& in_p1, ZuUInt32 in_uFirstFrame) {
  if (in_p0.eKind != MixPath::Skip && in_p1.eKind != MixPath::Skip && in_pIn != io_pOut0 && in_pIn != io_pOut1) {
    MixPathSpan2(io_pOut0, io_pOut1, in_pIn, in_n, in_p0, in_p1, in_uFirstFrame);
    return;
  }
  MixPathSpan(io_pOut0, in_pIn, in_n, in_p0, in_uFirstFrame);
  MixPathSpan(io_pOut1, in_pIn, in_n, in_p1, in_uFirstFrame);
}

// One input into in_uNumOutputs outputs, two outputs a pass; the span starts at frame in_uOffset of
// the buffer (of the output planes and of the ramps).
void MixInputIntoOutputs(const ZuReal32* in_pIn, ZuReal32* const* io_ppOut, ZuUInt32 in_uOffset, ZuUInt32 in_n,
                         ZuRamp in_att, const ZuReal32* in_pPrev, const ZuReal32* in_pNext, ZuReal32 in_fOneOverN,
                         ZuUInt32 in_uNumOutputs) {
  ZuUInt32 o = 0;
  for (; o + 2 <= in_uNumOutputs; o += 2) {
    const MixPath p0 = ChooseMixPath(in_pPrev[o], in_pNext[o], in_att, in_fOneOverN);
    const MixPath p1 = ChooseMixPath(in_pPrev[o + 1], in_pNext[o + 1], in_att, in_fOneOverN);
    MixPairPaths(io_ppOut[o] + in_uOffset, io_ppOut[o + 1] + in_uOffset, in_pIn, in_n, p0, p1, in_uOffset);
  }
  if (o < in_uNumOutputs)
    MixPathSpan(io_ppOut[o] + in_uOffset, in_pIn, in_n, ChooseMixPath(in_pPrev[o], in_pNext[o], in_att, in_fOneOverN),
                in_uOffset);
}

// ---- several inputs a pass ----

// Inputs are mixed kMixGroup at a time, then kMixGroupSmall, then one by one: each output block is
// loaded and stored once for a group. Eight inputs' gains into two outputs outnumber the registers;
// x86 reads the rest as memory operands, NEON would reload them, so it groups four.
#if defined(ZU_SIMD_NEON)
constexpr ZuUInt32 kMixGroup = 4;
#else
constexpr ZuUInt32 kMixGroup = 8;
#endif
constexpr ZuUInt32 kMixGroupSmall = 4;

// f(0), f(1), ..., f(K - 1) in that order, written out by the compiler.
template <class F, size_t... I>
inline void ForEachIndex(F& in_f, std::index_sequence<I...>) {
  (in_f(std::integral_constant<ZuUInt32, (ZuUInt32)I>()), ...);
}
template <ZuUInt32 K, class F>
inline void ForEachIndex(F&& in_f) {
  ForEachIndex(in_f, std::make_index_sequence<K>());
}

// The group's K inputs into one output (kTwo false) or two, every path a constant gain: each output
// lane gets out + x0 g0, then + x1 g1, ..., the operations and order of K single mixes.
template <bool kTwo, ZuUInt32 K>
inline void MixConstGroup(ZuReal32* io_pOut0, ZuReal32* io_pOut1, const ZuReal32* const* in_ppIn, ZuUInt32 in_n,
                          const ZuReal32 (*in_pGains)[kMixGroup]) {
  const ZuReal32* in[K];
  V ga[K], gb[K];
  ForEachIndex<K>([&](auto k) {
    in[k] = in_ppIn[k];
    ga[k] = S::Set(in_pGains[0][k]);
    gb[k] = S::Set(in_pGains[kTwo ? 1 : 0][k]);
  });
  // A pointer-sized index that the loop compares with the whole count: every plane is addressed from
  // it, with no 32-bit index to widen each step. Eight frames a turn halve the loop's own work; each
  // lane still adds the inputs in order. The three steps are written out: a shared step taking its
  // loads as functions kept the gains out of registers and cost the render 40 % more instructions.
  const size_t whole = in_n & ~(size_t)3;
  size_t i = 0;
  for (const size_t pairs = in_n & ~(size_t)7; i < pairs; i += 8) {
    V acc0 = S::Load(io_pOut0 + i), acc1 = kTwo ? S::Load(io_pOut1 + i) : acc0;
    V acc2 = S::Load(io_pOut0 + i + 4), acc3 = kTwo ? S::Load(io_pOut1 + i + 4) : acc2;
    ForEachIndex<K>([&](auto k) {
      const V x = S::Load(in[k] + i);
      acc0 = S::Add(acc0, S::Mul(x, ga[k]));
      if (kTwo) acc1 = S::Add(acc1, S::Mul(x, gb[k]));
      const V y = S::Load(in[k] + i + 4);
      acc2 = S::Add(acc2, S::Mul(y, ga[k]));
      if (kTwo) acc3 = S::Add(acc3, S::Mul(y, gb[k]));
    });
    S::Store(io_pOut0 + i, acc0);
    if (kTwo) S::Store(io_pOut1 + i, acc1);
    S::Store(io_pOut0 + i + 4, acc2);
    if (kTwo) S::Store(io_pOut1 + i + 4, acc3);
  }
  if (i < whole) {
    V acc0 = S::Load(io_pOut0 + i), acc1 = kTwo ? S::Load(io_pOut1 + i) : acc0;
    ForEachIndex<K>([&](auto k) {
      const V x = S::Load(in[k] + i);
      acc0 = S::Add(acc0, S::Mul(x, ga[k]));
      if (kTwo) acc1 = S::Add(acc1, S::Mul(x, gb[k]));
    });
    S::Store(io_pOut0 + i, acc0);
    if (kTwo) S::Store(io_pOut1 + i, acc1);
    i += 4;
  }
  if (i < in_n) {
    const ZuUInt32 rest = in_n - (ZuUInt32)i;
    V acc0 = LoadPartial(io_pOut0 + i, rest), acc1 = kTwo ? LoadPartial(io_pOut1 + i, rest) : acc0;
    ForEachIndex<K>([&](auto k) {
      const V x = LoadPartial(in[k] + i, rest);
      acc0 = S::Add(acc0, S::Mul(x, ga[k]));
      if (kTwo) acc1 = S::Add(acc1, S::Mul(x, gb[k]));
    });
    StorePartial(io_pOut0 + i, acc0, rest);
    if (kTwo) StorePartial(io_pOut1 + i, acc1, rest);
  }
}

// True when no two outputs share a plane and no input is an output: only then may inputs be mixed
// output by output instead of input by input with the same result. Wide layouts mix one by one.
inline bool PlanesApart(const ZuReal32* const* in_ppIn, ZuUInt32 in_uNumInputs, ZuReal32* const* in_ppOut,
                        ZuUInt32 in_uNumOutputs) {
  if (in_uNumOutputs > 16) return false;
  for (ZuUInt32 o = 0; o < in_uNumOutputs; ++o)
    for (ZuUInt32 p = o + 1; p < in_uNumOutputs; ++p)
      if (in_ppOut[o] == in_ppOut[p]) return false;
  for (ZuUInt32 i = 0; i < in_uNumInputs; ++i)
    for (ZuUInt32 o = 0; o < in_uNumOutputs; ++o)
      if (in_ppIn[i] == in_ppOut[o]) return false;
  return true;
}

inline bool CanMixInGroups(const ZuReal32* const* in_ppIn, ZuUInt32 in_uNumInputs, ZuReal32* const* in_ppOut,
                           ZuUInt32 in_uNumOutputs) {
  return in_uNumInputs >= kMixGroupSmall && PlanesApart(in_ppIn, in_uNumInputs, in_ppOut, in_uNumOutputs);
}

// A two-channel input (in_ppIn[0], in_ppIn[1], planes apart from the outputs and each other) into
// in_uNumOutputs outputs, the span starting at frame in_uOffset: each output pair whose four paths all
// mix takes one pass over both inputs; a constant path there is a ramp of step 0, whose gain
// start + (k + 1) x 0 is the constant exactly. Every output sample gets input 0's product, then
// input 1's, as two MixInputIntoOutputs calls give it.
void MixTwoInputsIntoOutputs(const ZuReal32* const* in_ppIn, ZuReal32* const* io_ppOut, ZuUInt32 in_uOffset,
                             ZuUInt32 in_n, const ZuRamp* in_pAtt, const ZuReal32* const* in_ppPrev,
                             const ZuReal32* const* in_ppNext, ZuReal32 in_fOneOverN, ZuUInt32 in_uNumOutputs) {
  ZuUInt32 o = 0;
  for (; o + 2 <= in_uNumOutputs; o += 2) {
    ZuReal32* out0 = io_ppOut[o] + in_uOffset;
    ZuReal32* out1 = io_ppOut[o + 1] + in_uOffset;
    MixPath p[2][2];
    bool bMix = true, bConst = true;
    for (ZuUInt32 i = 0; i < 2; ++i)
      for (ZuUInt32 j = 0; j < 2; ++j) {
        p[i][j] = ChooseMixPath(in_ppPrev[i][o + j], in_ppNext[i][o + j], in_pAtt[i], in_fOneOverN);
        bMix = bMix && p[i][j].eKind != MixPath::Skip;
        bConst = bConst && p[i][j].eKind == MixPath::Constant;
      }
    if (bConst) {
      const ConstAt g[2][2] = {{ConstAt(p[0][0].fStart), ConstAt(p[0][1].fStart)},
                               {ConstAt(p[1][0].fStart), ConstAt(p[1][1].fStart)}};
      MixTwoSpan2(out0, out1, in_ppIn[0], in_ppIn[1], in_n, g, in_uOffset);
    } else if (bMix) {
      const auto ramp = [](const MixPath& in_p) {
        return RampAt(in_p.fStart, in_p.eKind == MixPath::Ramp ? in_p.fStep : 0.f);
      };
      const RampAt g[2][2] = {{ramp(p[0][0]), ramp(p[0][1])}, {ramp(p[1][0]), ramp(p[1][1])}};
      MixTwoSpan2(out0, out1, in_ppIn[0], in_ppIn[1], in_n, g, in_uOffset);
    } else {
      for (ZuUInt32 i = 0; i < 2; ++i) MixPairPaths(out0, out1, in_ppIn[i], in_n, p[i][0], p[i][1], in_uOffset);
    }
  }
  if (o < in_uNumOutputs)
    for (ZuUInt32 i = 0; i < 2; ++i)
      MixPathSpan(io_ppOut[o] + in_uOffset, in_ppIn[i], in_n,
                  ChooseMixPath(in_ppPrev[i][o], in_ppNext[i][o], in_pAtt[i], in_fOneOverN), in_uOffset);
}

// K inputs into all outputs, one or two outputs a pass, the span starting at frame in_uOffset of the
// outputs (and of the ramps); the paths of a pass that are not all constant gains are mixed input by
// input, as MixInputIntoOutputs would.
template <ZuUInt32 K>
void MixGroupIntoOutputs(const ZuReal32* const* in_ppIn, ZuReal32* const* io_ppOut, ZuUInt32 in_uOffset, ZuUInt32 in_n,
                         const ZuRamp* in_pAtt, const ZuReal32* const* in_ppPrev, const ZuReal32* const* in_ppNext,
                         ZuReal32 in_fOneOverN, ZuUInt32 in_uNumOutputs) {
  static_assert(K <= kMixGroup, "a group holds at most kMixGroup inputs");
  for (ZuUInt32 o = 0; o < in_uNumOutputs; o += 2) {
    ZuReal32* out0 = io_ppOut[o] + in_uOffset;
    ZuReal32* out1 = o + 1 < in_uNumOutputs ? io_ppOut[o + 1] + in_uOffset : out0;
    const ZuUInt32 outs = MinU(2, in_uNumOutputs - o);
    MixPath p[2][K];
    ZuReal32 gains[2][kMixGroup] = {};
    bool bConst = true;
    for (ZuUInt32 j = 0; j < outs; ++j)
      for (ZuUInt32 k = 0; k < K; ++k) {
        p[j][k] = ChooseMixPath(in_ppPrev[k][o + j], in_ppNext[k][o + j], in_pAtt[k], in_fOneOverN);
        gains[j][k] = p[j][k].fStart;
        bConst = bConst && p[j][k].eKind == MixPath::Constant;
      }
    if (bConst && outs == 2) {
      MixConstGroup<true, K>(out0, out1, in_ppIn, in_n, gains);
    } else if (bConst) {
      MixConstGroup<false, K>(out0, out0, in_ppIn, in_n, gains);
    } else {
      for (ZuUInt32 k = 0; k < K; ++k) {
        if (outs == 2)
          MixPairPaths(out0, out1, in_ppIn[k], in_n, p[0][k], p[1][k], in_uOffset);
        else
          MixPathSpan(out0, in_ppIn[k], in_n, p[0][k], in_uOffset);
      }
    }
  }
}

// Rows of a speaker matrix are padded to a multiple of 4 floats.
inline ZuUInt32 RowStride(ZuUInt32 in_uNumOutputs) { return (in_uNumOutputs + 3u) & ~3u; }

// ---- biquads ----

// Up to 4 channels of one section, one channel per lane, in transposed direct form II.
struct BiquadLanes {
  V b0, b1, b2, a1, a2;
  V s1, s2;          // the states
  V x1, x2, y1, y2;  // the last two inputs and outputs

  void Begin(ZU::ZuBiquadCoefficients* const* in_ppCoefs, ZU::ZuBiquadMemories* const* in_ppMem, ZuUInt32 in_uLanes) {
    ZuReal32 t[9][4];
    memset(t, 0, sizeof(t));
    for (ZuUInt32 l = 0; l < in_uLanes; ++l) {
      const ZU::ZuBiquadCoefficients& c = *in_ppCoefs[l];
      const ZU::ZuBiquadMemories& m = *in_ppMem[l];
      t[0][l] = c.fB0;
      t[1][l] = c.fB1;
      t[2][l] = c.fB2;
      t[3][l] = c.fA1;
      t[4][l] = c.fA2;
      t[5][l] = m.fX1;
      t[6][l] = m.fX2;
      t[7][l] = m.fY1;
      t[8][l] = m.fY2;
    }
    b0 = S::Load(t[0]);
    b1 = S::Load(t[1]);
    b2 = S::Load(t[2]);
    a1 = S::Load(t[3]);
    a2 = S::Load(t[4]);
    x1 = S::Load(t[5]);
    x2 = S::Load(t[6]);
    y1 = S::Load(t[7]);
    y2 = S::Load(t[8]);
    s1 = S::Sub(S::Sub(S::Add(S::Mul(b1, x1), S::Mul(b2, x2)), S::Mul(a1, y1)), S::Mul(a2, y2));
    s2 = S::Sub(S::Mul(b2, x1), S::Mul(a2, y1));
  }
  V Step(V x) {
    const V y = Recur(x);
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
  // The recursion alone, for a caller that keeps the last inputs and outputs a block at a time.
  V Recur(V x) {
    const V y = S::Add(S::Mul(b0, x), s1);
    s1 = S::Add(S::Sub(S::Mul(b1, x), S::Mul(a1, y)), s2);
    s2 = S::Sub(S::Mul(b2, x), S::Mul(a2, y));
    return y;
  }
  void End(ZU::ZuBiquadMemories* const* io_ppMem, ZuUInt32 in_uLanes) const {
    ZuReal32 t[4][4];
    S::Store(t[0], y2);
    S::Store(t[1], y1);
    S::Store(t[2], x2);
    S::Store(t[3], x1);
    for (ZuUInt32 l = 0; l < in_uLanes; ++l) {
      ZU::ZuBiquadMemories& m = *io_ppMem[l];
      m.fY2 = Flush(t[0][l]);
      m.fY1 = Flush(t[1][l]);
      m.fX2 = Flush(t[2][l]);
      m.fX1 = Flush(t[3][l]);
    }
  }
  static ZuReal32 Flush(ZuReal32 in_f) { return fabsf(in_f) < ZuMixKernels::kBiquadDenormalLimit ? 0.f : in_f; }
};

// A group of up to 4 channels through one section or two in cascade. Lanes without a channel read
// a zero block and write into a sink, so every group runs the same vector code.
struct BiquadGroup;
inline void RunGroups(BiquadGroup* const* in_ppGroups, ZuUInt32 in_uGroups, ZuUInt32 in_n);

struct BiquadGroup {
  BiquadLanes q[2];
  ZuUInt32 uSections;
  ZuUInt32 uLanes;
  const ZuReal32* pIn[4];
  ZuReal32* pOut[4];
  ZuUInt32 uInStep[4];
  ZuUInt32 uOutStep[4];
  ZuReal32 zero[4];
  ZuReal32 sink[4];

  // Filters in_n frames; the lane pointers move on by in_n (or stay on the zero block and sink).
  void Run(ZuUInt32 in_n);
  // The sections' values and the lane pointers are copied into locals for the loop: the float stores
  // could otherwise (no strict aliasing) overwrite the members, and the states would go through
  // memory at every frame.
  template <ZuUInt32 K>
  void RunSections(ZuUInt32 in_n) {
    BiquadLanes s0 = q[0], s1 = q[1];
    const ZuReal32* in0 = pIn[0];
    const ZuReal32* in1 = pIn[1];
    const ZuReal32* in2 = pIn[2];
    const ZuReal32* in3 = pIn[3];
    ZuReal32* out0 = pOut[0];
    ZuReal32* out1 = pOut[1];
    ZuReal32* out2 = pOut[2];
    ZuReal32* out3 = pOut[3];
    const size_t is0 = uInStep[0], is1 = uInStep[1], is2 = uInStep[2], is3 = uInStep[3];
    const size_t os0 = uOutStep[0], os1 = uOutStep[1], os2 = uOutStep[2], os3 = uOutStep[3];
    const auto frame = [&](V x) {
      V y = s0.Step(x);
      if (K == 2) y = s1.Step(y);
      return y;
    };
    const ZuUInt32 whole = in_n & ~3u, rest = in_n & 3u;
    for (ZuUInt32 i = 0; i < whole; i += 4) {
      V a = S::Load(in0), b = S::Load(in1), c = S::Load(in2), d = S::Load(in3);
      S::Transpose4(a, b, c, d);
      a = frame(a);
      b = frame(b);
      c = frame(c);
      d = frame(d);
      S::Transpose4(a, b, c, d);
      S::Store(out0, a);
      S::Store(out1, b);
      S::Store(out2, c);
      S::Store(out3, d);
      in0 += 4 * is0, in1 += 4 * is1, in2 += 4 * is2, in3 += 4 * is3;
      out0 += 4 * os0, out1 += 4 * os1, out2 += 4 * os2, out3 += 4 * os3;
    }
    if (rest) {
      V f[4] = {LoadPartial(in0, rest), LoadPartial(in1, rest), LoadPartial(in2, rest), LoadPartial(in3, rest)};
      S::Transpose4(f[0], f[1], f[2], f[3]);
      for (ZuUInt32 k = 0; k < rest; ++k) f[k] = frame(f[k]);
      S::Transpose4(f[0], f[1], f[2], f[3]);
      StorePartial(out0, f[0], rest);
      StorePartial(out1, f[1], rest);
      StorePartial(out2, f[2], rest);
      StorePartial(out3, f[3], rest);
      in0 += rest * is0, in1 += rest * is1, in2 += rest * is2, in3 += rest * is3;
      out0 += rest * os0, out1 += rest * os1, out2 += rest * os2, out3 += rest * os3;
    }
    q[0] = s0;
    if (K == 2) q[1] = s1;
    pIn[0] = in0, pIn[1] = in1, pIn[2] = in2, pIn[3] = in3;
    pOut[0] = out0, pOut[1] = out1, pOut[2] = out2, pOut[3] = out3;
  }
  void SetPlanes(const ZuReal32* const* in_ppIn, ZuReal32* const* in_ppOut, ZuUInt32 in_uLanes) {
    uLanes = in_uLanes;
    for (ZuUInt32 l = 0; l < 4; ++l) {
      const bool used = l < in_uLanes;
      pIn[l] = used ? in_ppIn[l] : zero;
      pOut[l] = used ? in_ppOut[l] : sink;
      uInStep[l] = used ? 1 : 0;
      uOutStep[l] = used ? 1 : 0;
      zero[l] = 0.f;
    }
  }
  // Output planes of a scratch block of 4 x in_uStride floats.
  void SetOutputScratch(ZuReal32* in_pScratch, ZuUInt32 in_uStride) {
    for (ZuUInt32 l = 0; l < uLanes; ++l) pOut[l] = in_pScratch + (size_t)l * in_uStride;
  }
};

// One section of a group in locals, as RunSections has them, the last two inputs and outputs taken
// once a block instead of every frame: two of these side by side fit the registers.
struct SectionLoop {
  BiquadLanes q;
  const ZuReal32* in[4];
  ZuReal32* out[4];
  size_t is[4], os[4];

  explicit SectionLoop(const BiquadGroup& in_g) : q(in_g.q[0]) {
    for (ZuUInt32 l = 0; l < 4; ++l) {
      in[l] = in_g.pIn[l];
      out[l] = in_g.pOut[l];
      is[l] = in_g.uInStep[l];
      os[l] = in_g.uOutStep[l];
    }
  }
  void Block() {
    V a = S::Load(in[0]), b = S::Load(in[1]), c = S::Load(in[2]), d = S::Load(in[3]);
    S::Transpose4(a, b, c, d);
    V ya = q.Recur(a), yb = q.Recur(b), yc = q.Recur(c), yd = q.Recur(d);
    q.x2 = c;
    q.x1 = d;
    q.y2 = yc;
    q.y1 = yd;
    S::Transpose4(ya, yb, yc, yd);
    S::Store(out[0], ya);
    S::Store(out[1], yb);
    S::Store(out[2], yc);
    S::Store(out[3], yd);
    Advance(4);
  }
  void Tail(ZuUInt32 in_uRest) {
    V f[4] = {LoadPartial(in[0], in_uRest), LoadPartial(in[1], in_uRest), LoadPartial(in[2], in_uRest),
              LoadPartial(in[3], in_uRest)};
    S::Transpose4(f[0], f[1], f[2], f[3]);
    for (ZuUInt32 k = 0; k < in_uRest; ++k) f[k] = q.Step(f[k]);
    S::Transpose4(f[0], f[1], f[2], f[3]);
    for (ZuUInt32 l = 0; l < 4; ++l) StorePartial(out[l], f[l], in_uRest);
    Advance(in_uRest);
  }
  void Advance(ZuUInt32 in_n) {
    for (ZuUInt32 l = 0; l < 4; ++l) {
      in[l] += in_n * is[l];
      out[l] += in_n * os[l];
    }
  }
  void Save(BiquadGroup& io_g) const {
    io_g.q[0] = q;
    for (ZuUInt32 l = 0; l < 4; ++l) {
      io_g.pIn[l] = in[l];
      io_g.pOut[l] = out[l];
    }
  }
};

// G groups of one section, side by side a block each per turn when there are two: their recursions
// do not depend on each other, so the two chains of dependent operations overlap.
template <ZuUInt32 G>
void RunSectionLoops(BiquadGroup* const* in_ppGroups, ZuUInt32 in_n) {
  SectionLoop a(*in_ppGroups[0]), b(*in_ppGroups[G - 1]);
  const ZuUInt32 blocks = in_n / 4;
  // The second group runs a block behind: planes one buffer apart in memory (4 KiB strides) would
  // otherwise put its loads at the addresses, less whole pages, of the first group's stores just
  // before, which the processor takes for a dependency.
  if (blocks) a.Block();
  for (ZuUInt32 i = 1; i < blocks; ++i) {
    a.Block();
    if (G == 2) b.Block();
  }
  if (G == 2 && blocks) b.Block();
  if (in_n & 3u) {
    a.Tail(in_n & 3u);
    if (G == 2) b.Tail(in_n & 3u);
  }
  a.Save(*in_ppGroups[0]);
  if (G == 2) b.Save(*in_ppGroups[1]);
}

inline void BiquadGroup::Run(ZuUInt32 in_n) {
  BiquadGroup* self = this;
  if (uSections == 2)
    RunSections<2>(in_n);
  else
    RunSectionLoops<1>(&self, in_n);
}

// Each lane gets the operations of Run. Two sections side by side outnumber the registers and go
// slower: those groups run one after the other.
inline void RunGroups(BiquadGroup* const* in_ppGroups, ZuUInt32 in_uGroups, ZuUInt32 in_n) {
  if (in_uGroups == 2 && in_ppGroups[0]->uSections == 1)
    RunSectionLoops<2>(in_ppGroups, in_n);
  else
    for (ZuUInt32 g = 0; g < in_uGroups; ++g) in_ppGroups[g]->Run(in_n);
}

// Coefficients and memories of the filters of a call: stage-major coefficient rows, one memory per channel.
struct BiquadSet {
  ZU::ZuBiquadCoefficients** ppCoefs[2];
  ZU::ZuBiquadMemories** ppMem[2];
  ZuUInt32 uSections;
  ZuUInt32* pStageFrames;  // null: one stage of uTotal frames
  ZuUInt32 uStages;
  ZuUInt32 uNumChannels;
  ZuUInt32 uTotal;
};

// Walks the stages of one or two groups of channels: Begin takes a stage's coefficients and the memories,
// End writes the memories back, as one call per stage; the states run on inside a stage even when
// it is filtered in several spans.
struct StageWalker {
  const BiquadSet* pSet;
  BiquadGroup* pGroups[2];
  ZuUInt32 uGroups;
  ZuUInt32 uFirst;  // first channel of the first group; the second starts 4 channels on
  ZuUInt32 uStage;
  ZuUInt32 uDone;   // frames of the current stage done
  bool bBegun;

  ZuUInt32 StageFrames(ZuUInt32 s) const { return pSet->pStageFrames ? pSet->pStageFrames[s] : pSet->uTotal; }
  void Begin() {
    for (ZuUInt32 g = 0; g < uGroups; ++g) {
      const ZuUInt32 first = uFirst + 4 * g;
      for (ZuUInt32 k = 0; k < pSet->uSections; ++k)
        pGroups[g]->q[k].Begin(pSet->ppCoefs[k] + (size_t)uStage * pSet->uNumChannels + first, pSet->ppMem[k] + first,
                               pGroups[g]->uLanes);
    }
    bBegun = true;
  }
  void End() {
    for (ZuUInt32 g = 0; g < uGroups; ++g)
      for (ZuUInt32 k = 0; k < pSet->uSections; ++k)
        pGroups[g]->q[k].End(pSet->ppMem[k] + uFirst + 4 * g, pGroups[g]->uLanes);
    bBegun = false;
    ++uStage;
    uDone = 0;
  }
  // Filters the next in_n frames; stages begin and end inside, and a stage whose frames are all
  // done (or that has none) writes its memories as soon as it is reached.
  void Span(ZuUInt32 in_n) {
    while (uStage < pSet->uStages) {
      const ZuUInt32 frames = StageFrames(uStage);
      if (!bBegun) Begin();
      if (uDone == frames) {
        End();
        continue;
      }
      if (in_n == 0) break;
      const ZuUInt32 take = MinU(frames - uDone, in_n);
      RunGroups(pGroups, uGroups, take);
      uDone += take;
      in_n -= take;
    }
  }
};

inline ZuUInt32 TotalFrames(const ZuUInt32* in_pStageFrames, ZuUInt32 in_uStages) {
  ZuUInt32 total = 0;
  for (ZuUInt32 s = 0; s < in_uStages; ++s) total += in_pStageFrames[s];
  return total;
}

// Filters every channel of the set from its input to its output planes, 8 channels a pass. The
// second group of a pass stays behind the first: it reads a block only after the first has written
// it, and writes one only after the first has read it, so planes shared between the groups see the
// order of one group after the other.
void FilterChannels(const BiquadSet& in_set, ZuReal32** in_ppIn, ZuReal32** io_ppOut) {
  BiquadGroup groups[2];
  groups[0].uSections = groups[1].uSections = in_set.uSections;
  for (ZuUInt32 first = 0; first < in_set.uNumChannels; first += 8) {
    const ZuUInt32 lanes = MinU(8, in_set.uNumChannels - first);
    groups[0].SetPlanes(in_ppIn + first, io_ppOut + first, MinU(4, lanes));
    if (lanes > 4) groups[1].SetPlanes(in_ppIn + first + 4, io_ppOut + first + 4, lanes - 4);
    StageWalker w = {&in_set, {&groups[0], &groups[1]}, lanes > 4 ? 2u : 1u, first, 0, 0, false};
    w.Span(in_set.uTotal);
  }
}

// Filters the inputs group by group into a stack scratch, at most kFilterMixChunkFrames at a time,
// and mixes each span into the outputs; the filters' states and the ramps run on across spans, so the
// result equals filtering the whole buffer and then mixing it.
void FilterAndMix(const BiquadSet& in_set, ZuReal32** in_ppIn, ZuReal32** io_ppOut, ZuRamp* in_pAtt,
                  const ZuReal32** in_ppPrev, const ZuReal32** in_ppNext, ZuUInt32 in_uNumOutputs) {
  const ZuUInt32 kChunk = ZuMixKernels::kFilterMixChunkFrames;
  ZuReal32 scratch[4 * ZuMixKernels::kFilterMixChunkFrames];
  const ZuUInt32 total = in_set.uTotal;
  const ZuReal32 oneOverN = total ? 1.f / (ZuReal32)total : 0.f;
  BiquadGroup group;
  group.uSections = in_set.uSections;
  for (ZuUInt32 first = 0; first < in_set.uNumChannels; first += 4) {
    const ZuUInt32 lanes = MinU(4, in_set.uNumChannels - first);
    ZuReal32* scratchPlanes[4];
    for (ZuUInt32 l = 0; l < 4; ++l) scratchPlanes[l] = scratch + (size_t)l * kChunk;
    group.SetPlanes(in_ppIn + first, scratchPlanes, lanes);
    StageWalker w = {&in_set, {&group, nullptr}, 1, first, 0, 0, false};
    const bool bGroups = lanes == kMixGroupSmall && CanMixInGroups(scratchPlanes, lanes, io_ppOut, in_uNumOutputs);
    ZuUInt32 offset = 0;
    do {
      const ZuUInt32 len = MinU(kChunk, total - offset);
      group.SetOutputScratch(scratch, kChunk);
      w.Span(len);
      if (len && bGroups)
        MixGroupIntoOutputs<kMixGroupSmall>(scratchPlanes, io_ppOut, offset, len, in_pAtt + first,
                                            in_ppPrev + first, in_ppNext + first, oneOverN, in_uNumOutputs);
      else if (len)
        for (ZuUInt32 l = 0; l < lanes; ++l)
          MixInputIntoOutputs(scratch + (size_t)l * kChunk, io_ppOut, offset, len, in_pAtt[first + l],
                              in_ppPrev[first + l], in_ppNext[first + l], oneOverN, in_uNumOutputs);
      offset += len;
    } while (offset < total);
  }
}

}  // namespace

// ---- entry points ----

void ApplyGainN_V4F32(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer, ZuRamp in_gain) {
  const ZuUInt32 n = FramesOf(in_pInputBuffer, in_pOutputBuffer);
  const ZuUInt32 outCh = in_pOutputBuffer->NumChannels();
  if (n == 0 || outCh == 0) return;
  const ZuUInt32 ch = MinU(in_pInputBuffer->NumChannels(), outCh);
  for (ZuUInt32 c = 0; c < ch; ++c)
    GainPlane(in_pInputBuffer->GetChannel(c), in_pOutputBuffer->GetChannel(c), n, in_gain.fPrev, in_gain.fNext);
  for (ZuUInt32 c = ch; c < outCh; ++c) memset(in_pOutputBuffer->GetChannel(c), 0, n * sizeof(ZuReal32));
}

void ApplyGainMono_V4F32(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer, ZuRamp in_gain) {
  const ZuUInt32 n = FramesOf(in_pInputBuffer, in_pOutputBuffer);
  if (n == 0 || in_pInputBuffer->NumChannels() == 0 || in_pOutputBuffer->NumChannels() == 0) return;
  GainPlane(in_pInputBuffer->GetChannel(0), in_pOutputBuffer->GetChannel(0), n, in_gain.fPrev, in_gain.fNext);
}

void ApplyGainNInt16_V4F32(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer, ZuRamp in_gain) {
  const ZuUInt32 n = FramesOf(in_pInputBuffer, in_pOutputBuffer);
  const ZuUInt32 outCh = in_pOutputBuffer->NumChannels();
  if (n == 0 || outCh == 0) return;
  const ZuUInt32 ch = MinU(in_pInputBuffer->NumChannels(), outCh);
  ZuInt16* out = static_cast<ZuInt16*>(in_pOutputBuffer->pData);
  const ZuReal32 prev = in_gain.fPrev * 32767.f, next = in_gain.fNext * 32767.f;
  for (ZuUInt32 c = 0; c < ch; ++c) GainPlaneInt16(in_pInputBuffer->GetChannel(c), out + (size_t)c * n, n, prev, next);
  if (outCh > ch) memset(out + (size_t)ch * n, 0, (size_t)(outCh - ch) * n * sizeof(ZuInt16));
}

void ApplyGainAndInterleaveStereo_V4F32(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer,
                                        ZuRamp in_gain) {
  Interleave<2, 2, BlockStereo>(in_pInputBuffer, in_pOutputBuffer, in_gain);
}

void ApplyGainAndInterleaveStereoInt16_V4F32(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer,
                                             ZuRamp in_gain) {
  if (in_pInputBuffer->NumChannels() != 2 || in_pOutputBuffer->NumChannels() != 2) {
    ApplyGainAndInterleaveXYInt16(in_pInputBuffer, in_pOutputBuffer, in_gain);
    return;
  }
  const ZuUInt32 n = FramesOf(in_pInputBuffer, in_pOutputBuffer);
  if (n == 0) return;
  const ZuReal32* l = in_pInputBuffer->GetChannel(0);
  const ZuReal32* r = in_pInputBuffer->GetChannel(1);
  ZuInt16* out = static_cast<ZuInt16*>(in_pOutputBuffer->pData);
  const V scale = S::Set(32767.f);
  BlockRamp ramp(in_gain.fPrev, (in_gain.fNext - in_gain.fPrev) / (ZuReal32)n);
  const ZuUInt32 whole = n & ~3u, rest = n & 3u;
  for (ZuUInt32 i = 0; i < whole; i += 4) {
    const V g = ramp.Next();
    const V gl = S::Mul(S::Load(l + i), g), gr = S::Mul(S::Load(r + i), g);
    StoreInt16(out + 2 * i, S::Mul(S::ZipLo(gl, gr), scale));
    StoreInt16(out + 2 * i + 4, S::Mul(S::ZipHi(gl, gr), scale));
  }
  if (rest) {
    const V g = ramp.Next();
    const V gl = S::Mul(LoadPartial(l + whole, rest), g), gr = S::Mul(LoadPartial(r + whole, rest), g);
    ZuInt16 t[8];
    StoreInt16(t, S::Mul(S::ZipLo(gl, gr), scale));
    StoreInt16(t + 4, S::Mul(S::ZipHi(gl, gr), scale));
    memcpy(out + 2 * whole, t, 2 * rest * sizeof(ZuInt16));
  }
}

void ApplyGainAndInterleave51_V4F32(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer,
                                    ZuRamp in_gain) {
  Interleave<6, 6, Block51>(in_pInputBuffer, in_pOutputBuffer, in_gain);
}

void ApplyGainAndInterleave71_V4F32(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer,
                                    ZuRamp in_gain) {
  Interleave<8, 8, Block71>(in_pInputBuffer, in_pOutputBuffer, in_gain);
}

void ApplyGainAndInterleave51FromStereo_V4F32(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer,
                                              ZuRamp in_gain) {
  Interleave<2, 6, Block51FromStereo>(in_pInputBuffer, in_pOutputBuffer, in_gain);
}

void ApplyGainAndInterleave71FromStereo_V4F32(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer,
                                              ZuRamp in_gain) {
  Interleave<2, 8, Block71FromStereo>(in_pInputBuffer, in_pOutputBuffer, in_gain);
}

void ApplyGainAndInterleave71From51_V4F32(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer,
                                          ZuRamp in_gain) {
  Interleave<6, 8, Block71From51>(in_pInputBuffer, in_pOutputBuffer, in_gain);
}

void MixChannelRamp_V4F32(ZuReal32* io_pDestData, const ZuReal32* in_pSourceData, ZuReal32 in_fVolume,
                          ZuReal32 in_fVolumeDelta, ZuUInt32 in_uNumSamples) {
  MixRampSpan(io_pDestData, in_pSourceData, in_uNumSamples, in_fVolume, in_fVolumeDelta, 0);
}

void MixChannelNonRamp_V4F32(ZuReal32* io_pDestData, const ZuReal32* in_pSourceData, ZuReal32 in_fVolume,
                             ZuUInt32 in_uNumSamples) {
  MixConstSpan(io_pDestData, in_pSourceData, in_uNumSamples, in_fVolume);
}

void MixChannel_V4F32(ZuReal32* in_pSourceData, ZuReal32* in_pDestData, ZuReal32 in_fVolume, ZuReal32 in_fVolumeDelta,
                      ZuUInt32 in_uNumSamples, ZuUInt32 in_uFirstFrame) {
  if (fabsf(in_fVolumeDelta) >= ZuMixKernels::kEpsilon)
    MixRampSpan(in_pDestData, in_pSourceData, in_uNumSamples, in_fVolume, in_fVolumeDelta, in_uFirstFrame);
  else if (fabsf(in_fVolume) >= ZuMixKernels::kEpsilon)
    MixChannelNonRamp_V4F32(in_pDestData, in_pSourceData, in_fVolume, in_uNumSamples);
}

void ProcessMix_V4F32(ZuReal32** in_ppInputData, ZuReal32** io_ppOutputData, ZuRamp* in_pAttenuations,
                      const ZuReal32** in_ppMxVectorPrev, const ZuReal32** in_ppMxVectorNext, ZuUInt32 in_uNumSamples,
                      ZuUInt32 in_uNumInputs, ZuUInt32 in_uNumOutputs) {
  if (in_uNumSamples == 0 || in_uNumInputs == 0 || in_uNumOutputs == 0) return;
  const ZuReal32 oneOverN = 1.f / (ZuReal32)in_uNumSamples;
  if (in_uNumInputs == 2 && PlanesApart(in_ppInputData, 2, io_ppOutputData, in_uNumOutputs)) {
    MixTwoInputsIntoOutputs(in_ppInputData, io_ppOutputData, 0, in_uNumSamples, in_pAttenuations, in_ppMxVectorPrev,
                            in_ppMxVectorNext, oneOverN, in_uNumOutputs);
    return;
  }
  ZuUInt32 i = 0;
  if (CanMixInGroups(in_ppInputData, in_uNumInputs, io_ppOutputData, in_uNumOutputs)) {
    for (; i + kMixGroup <= in_uNumInputs; i += kMixGroup)
      MixGroupIntoOutputs<kMixGroup>(in_ppInputData + i, io_ppOutputData, 0, in_uNumSamples, in_pAttenuations + i,
                                     in_ppMxVectorPrev + i, in_ppMxVectorNext + i, oneOverN, in_uNumOutputs);
    for (; i + kMixGroupSmall <= in_uNumInputs; i += kMixGroupSmall)
      MixGroupIntoOutputs<kMixGroupSmall>(in_ppInputData + i, io_ppOutputData, 0, in_uNumSamples,
                                          in_pAttenuations + i, in_ppMxVectorPrev + i, in_ppMxVectorNext + i,
                                          oneOverN, in_uNumOutputs);
  }
  for (; i < in_uNumInputs; ++i)
    MixInputIntoOutputs(in_ppInputData[i], io_ppOutputData, 0, in_uNumSamples, in_pAttenuations[i],
                        in_ppMxVectorPrev[i], in_ppMxVectorNext[i], oneOverN, in_uNumOutputs);
}

void MixNinNChannels_V4F32(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer, ZuRamp& in_attenuation,
                           const ZuReal32* in_mxPrevVolumes, const ZuReal32* in_mxNextVolumes,
                           ZuReal32 /*in_fOneOverNumSamples*/, ZuUInt32 in_uNumSamples) {
  const ZuUInt32 n = MinU(in_uNumSamples, FramesOf(in_pInputBuffer, in_pOutputBuffer));
  const ZuUInt32 inCh = in_pInputBuffer->NumChannels(), outCh = in_pOutputBuffer->NumChannels();
  if (n != 0 && inCh != 0 && outCh != 0) {
    ZuReal32* outs[256];
    for (ZuUInt32 o = 0; o < outCh; ++o) outs[o] = in_pOutputBuffer->GetChannel(o);
    const ZuUInt32 stride = RowStride(outCh);
    const ZuReal32 oneOverN = 1.f / (ZuReal32)n;
    const ZuReal32* ins[2] = {in_pInputBuffer->GetChannel(0), inCh == 2 ? in_pInputBuffer->GetChannel(1) : nullptr};
    if (inCh == 2 && PlanesApart(ins, 2, outs, outCh)) {
      const ZuRamp att[2] = {in_attenuation, in_attenuation};
      const ZuReal32* prev[2] = {in_mxPrevVolumes, in_mxPrevVolumes + stride};
      const ZuReal32* next[2] = {in_mxNextVolumes, in_mxNextVolumes + stride};
      MixTwoInputsIntoOutputs(ins, outs, 0, n, att, prev, next, oneOverN, outCh);
    } else {
      for (ZuUInt32 i = 0; i < inCh; ++i)
        MixInputIntoOutputs(in_pInputBuffer->GetChannel(i), outs, 0, n, in_attenuation,
                            in_mxPrevVolumes + (size_t)i * stride, in_mxNextVolumes + (size_t)i * stride, oneOverN,
                            outCh);
    }
  }
  if (in_pOutputBuffer->uValidFrames < n) in_pOutputBuffer->uValidFrames = (ZuUInt16)n;
}

void MixOneInNChannels_V4F32(ZuReal32* in_pInChannel, ZuAudioBuffer* in_pOutputBuffer,
                             ZuChannelConfig in_channelConfigOutNoLfe, ZuRamp& in_attenuation,
                             const ZuReal32* in_pPrevVolumes, const ZuReal32* in_pNextVolumes,
                             ZuReal32 /*in_fOneOverNumSamples*/, ZuUInt32 in_uNumSamples) {
  const ZuUInt32 n = MinU(in_uNumSamples, in_pOutputBuffer->uMaxFrames);
  const ZuUInt32 outCh = MinU(in_channelConfigOutNoLfe.uNumChannels, in_pOutputBuffer->NumChannels());
  if (n == 0 || outCh == 0) return;
  ZuReal32* outs[256];
  for (ZuUInt32 o = 0; o < outCh; ++o) outs[o] = in_pOutputBuffer->GetChannel(o);
  MixInputIntoOutputs(in_pInChannel, outs, 0, n, in_attenuation, in_pPrevVolumes, in_pNextVolumes, 1.f / (ZuReal32)n,
                      outCh);
}

void ProcessBiquadFilter_V4F32(ZuReal32** in_ppInputData, ZuReal32** io_ppOutputData,
                               ZU::ZuBiquadCoefficients** in_ppCoefs, ZU::ZuBiquadMemories** io_ppMemories,
                               ZuUInt32 in_uNumSamples, ZuUInt32 in_uNumChannels) {
  const BiquadSet set = {{in_ppCoefs, nullptr}, {io_ppMemories, nullptr}, 1, nullptr, 1, in_uNumChannels,
                         in_uNumSamples};
  FilterChannels(set, in_ppInputData, io_ppOutputData);
}

void ProcessInterpBiquadFilter_V4F32(ZuReal32** in_ppInputData, ZuReal32** io_ppOutputData,
                                     ZU::ZuBiquadCoefficients** in_ppCoefs, ZU::ZuBiquadMemories** io_ppMemories,
                                     ZuUInt32* in_pNumSamplesPerInterpStage, ZuUInt32 in_uNumInterpStages,
                                     ZuUInt32 in_uNumChannels) {
  const BiquadSet set = {{in_ppCoefs, nullptr}, {io_ppMemories, nullptr}, 1, in_pNumSamplesPerInterpStage,
                         in_uNumInterpStages, in_uNumChannels,
                         TotalFrames(in_pNumSamplesPerInterpStage, in_uNumInterpStages)};
  FilterChannels(set, in_ppInputData, io_ppOutputData);
}

void ProcessPairedBiquadFilter_V4F32(ZuReal32** in_ppInputData, ZuReal32** io_ppOutputData,
                                     ZU::ZuBiquadCoefficients** in_ppCoefs1, ZU::ZuBiquadMemories** io_ppMemories1,
                                     ZU::ZuBiquadCoefficients** in_ppCoefs2, ZU::ZuBiquadMemories** io_ppMemories2,
                                     ZuUInt32 in_uNumSamples, ZuUInt32 in_uNumChannels) {
  const BiquadSet set = {{in_ppCoefs1, in_ppCoefs2}, {io_ppMemories1, io_ppMemories2}, 2, nullptr, 1,
                         in_uNumChannels, in_uNumSamples};
  FilterChannels(set, in_ppInputData, io_ppOutputData);
}

void ProcessPairedInterpBiquadFilter_V4F32(ZuReal32** in_ppInputData, ZuReal32** io_ppOutputData,
                                           ZU::ZuBiquadCoefficients** in_ppCoefs1,
                                           ZU::ZuBiquadMemories** io_ppMemories1,
                                           ZU::ZuBiquadCoefficients** in_ppCoefs2,
                                           ZU::ZuBiquadMemories** io_ppMemories2,
                                           ZuUInt32* in_pNumSamplesPerInterpStage, ZuUInt32 in_uNumInterpStages,
                                           ZuUInt32 in_uNumChannels) {
  const BiquadSet set = {{in_ppCoefs1, in_ppCoefs2}, {io_ppMemories1, io_ppMemories2}, 2,
                         in_pNumSamplesPerInterpStage, in_uNumInterpStages, in_uNumChannels,
                         TotalFrames(in_pNumSamplesPerInterpStage, in_uNumInterpStages)};
  FilterChannels(set, in_ppInputData, io_ppOutputData);
}

void ProcessInterpBiquadFilterAndMix_V4F32(ZuReal32** in_ppInputData, ZU::ZuBiquadCoefficients** in_ppCoefs,
                                           ZU::ZuBiquadMemories** io_ppMemories, ZuReal32** io_pOutputData,
                                           ZuRamp* in_pAttenuations, const ZuReal32** in_ppMxVectorPrev,
                                           const ZuReal32** in_ppMxVectorNext,
                                           ZuUInt32* in_pNumSamplesPerInterpStage, ZuUInt32 in_uNumInterpStages,
                                           ZuUInt32 in_uNumInputs, ZuUInt32 in_uNumOutputs) {
  const BiquadSet set = {{in_ppCoefs, nullptr}, {io_ppMemories, nullptr}, 1, in_pNumSamplesPerInterpStage,
                         in_uNumInterpStages, in_uNumInputs,
                         TotalFrames(in_pNumSamplesPerInterpStage, in_uNumInterpStages)};
  FilterAndMix(set, in_ppInputData, io_pOutputData, in_pAttenuations, in_ppMxVectorPrev, in_ppMxVectorNext,
               in_uNumOutputs);
}

void ProcessPairedInterpBiquadFilterAndMix_V4F32(
    ZuReal32** in_ppInputData, ZU::ZuBiquadCoefficients** in_ppCoefs1, ZU::ZuBiquadMemories** io_ppMemories1,
    ZU::ZuBiquadCoefficients** in_ppCoefs2, ZU::ZuBiquadMemories** io_ppMemories2, ZuReal32** io_pOutputData,
    ZuRamp* in_pAttenuations, const ZuReal32** in_ppMxVectorPrev, const ZuReal32** in_ppMxVectorNext,
    ZuUInt32* in_pNumSamplesPerInterpStage, ZuUInt32 in_uNumInterpStages, ZuUInt32 in_uNumInputs,
    ZuUInt32 in_uNumOutputs) {
  const BiquadSet set = {{in_ppCoefs1, in_ppCoefs2}, {io_ppMemories1, io_ppMemories2}, 2,
                         in_pNumSamplesPerInterpStage, in_uNumInterpStages, in_uNumInputs,
                         TotalFrames(in_pNumSamplesPerInterpStage, in_uNumInterpStages)};
  FilterAndMix(set, in_ppInputData, io_pOutputData, in_pAttenuations, in_ppMxVectorPrev, in_ppMxVectorNext,
               in_uNumOutputs);
}

void ApplyGainAndInterleaveXY(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer, ZuRamp in_gain) {
  InterleaveXY<ZuReal32>(in_pInputBuffer, in_pOutputBuffer, in_gain);
}

void ApplyGainAndInterleaveXYInt16(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer, ZuRamp in_gain) {
  InterleaveXY<ZuInt16>(in_pInputBuffer, in_pOutputBuffer, in_gain);
}

namespace {

// The portable planar gain: planes of the input into the same planes of the output, float or
// (planes of n samples, one after the other) 16-bit; the output's extra planes become 0.
template <bool kInt16>
void GainPlanesClosed(ZuAudioBuffer* in_pIn, ZuAudioBuffer* in_pOut, ZuRamp in_gain) {
  const ZuUInt32 n = FramesOf(in_pIn, in_pOut);
  const ZuUInt32 outCh = in_pOut->NumChannels();
  if (n == 0 || outCh == 0) return;
  const ZuUInt32 ch = MinU(in_pIn->NumChannels(), outCh);
  for (ZuUInt32 c = 0; c < ch; ++c) {
    const ZuReal32* in = in_pIn->GetChannel(c);
    ClosedRamp ramp(in_gain, n);
    for (ZuUInt32 i = 0; i < n; i += 4) {
      const ZuUInt32 count = MinU(4, n - i);
      const V v = S::Mul(count == 4 ? S::Load(in + i) : LoadPartial(in + i, count), ramp.Next());
      if (kInt16) {
        StoreInt16Partial(static_cast<ZuInt16*>(in_pOut->pData) + (size_t)c * n + i, S::Mul(v, S::Set(32767.f)),
                          count);
      } else {
        StorePartialOrWhole(in_pOut->GetChannel(c) + i, v, count);
      }
    }
  }
  if (kInt16)
    memset(static_cast<ZuInt16*>(in_pOut->pData) + (size_t)ch * n, 0, (size_t)(outCh - ch) * n * sizeof(ZuInt16));
  else
    for (ZuUInt32 c = ch; c < outCh; ++c) memset(in_pOut->GetChannel(c), 0, n * sizeof(ZuReal32));
}

}  // namespace

void ApplyGainN(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer, ZuRamp in_gain) {
  GainPlanesClosed<false>(in_pInputBuffer, in_pOutputBuffer, in_gain);
}

void ApplyGainNInt16(ZuAudioBuffer* in_pInputBuffer, ZuAudioBuffer* in_pOutputBuffer, ZuRamp in_gain) {
  GainPlanesClosed<true>(in_pInputBuffer, in_pOutputBuffer, in_gain);
}
