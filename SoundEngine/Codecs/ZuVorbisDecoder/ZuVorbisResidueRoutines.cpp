#include "ZuVorbisResidueRoutines.h"

#include "ZU/SoundEngine/Common/ZuSimd.h"

namespace ZuVorbis {

namespace {

// Values of a partition go to consecutive lines of one channel.
struct MonoPolicy {
  static void Add(int32_t** v, int offset, int i, int32_t value) { v[0][offset + i] += value; }
  static constexpr int kChannels = 1;
};

// Values of a partition go alternately to channel 0 and channel 1, starting with channel 0.
struct StereoPolicy {
  static void Add(int32_t** v, int offset, int i, int32_t value) { v[i & 1][offset + (i >> 1)] += value; }
  static constexpr int kChannels = 2;
};

template <class Policy, int D>
struct ExpandRecursive {
  static constexpr int kDim = D;
  using P = Policy;
  // Values i to i + D - 1 of the partition (of n x channels values); those past the end are dropped.
  static void Expand(const ResidueBook& rb, uint32_t leaf, int32_t** v, int offset, int i, int total) {
    for (int k = 0; k < D && i + k < total; ++k) Policy::Add(v, offset, i + k, rb.Value(leaf, uint32_t(k)));
  }
};

using ExpandEntry1Stereo = ExpandRecursive<StereoPolicy, 1>;

template <int W>
struct Leaf {
  static constexpr int kWidth = W;
};
using LeafByte = Leaf<1>;
using LeafWord = Leaf<2>;

template <class Expand, class LeafW>
int vorbis_book_decodev_add_t(const codebook* book, int32_t** v, int offset, oggpack_buffer* opb, int n) {
  const ResidueBook& rb = *book->pResidueParams;
  const int total = n * Expand::P::kChannels;
  int i = 0;
  // Whole entries first, without a test per value; then the entry that passes the end.
  for (; i + Expand::kDim <= total; i += Expand::kDim) {
    const int leaf = zu_vorbis_book_decode(book, opb);
    if (leaf < 0) return -1;
    for (int k = 0; k < Expand::kDim; ++k) Expand::P::Add(v, offset, i + k, rb.Value(uint32_t(leaf), uint32_t(k)));
  }
  for (; i < total; i += Expand::kDim) {
    const int leaf = zu_vorbis_book_decode(book, opb);
    if (leaf < 0) return -1;
    Expand::Expand(rb, uint32_t(leaf), v, offset, i, total);
  }
  return 0;
}

using namespace ZuSimd;

// The 4 values of lane parameters for the multiplicand fields at bit k x q_bits of a replicated leaf.
inline V4I32 LaneValues(const ResidueBook& rb, V4I32 leaves) {
  const V4I32 fields = AndI(leaves, SetI4(rb.mask_simd[0], rb.mask_simd[1], rb.mask_simd[2], rb.mask_simd[3]));
  V4I32 p = MulLoU16(fields, SetI4(rb.q_del_simd[0], rb.q_del_simd[1], rb.q_del_simd[2], rb.q_del_simd[3]));
  // The product is below 2^31, so a logical shift equals the arithmetic one.
  switch (rb.shift_simd) {
#define ZU_VORBIS_SHIFT(N) \
  case N:                  \
    p = ShrI<N>(p);        \
    break;
    ZU_VORBIS_SHIFT(1) ZU_VORBIS_SHIFT(2) ZU_VORBIS_SHIFT(3) ZU_VORBIS_SHIFT(4) ZU_VORBIS_SHIFT(5) ZU_VORBIS_SHIFT(6)
    ZU_VORBIS_SHIFT(7) ZU_VORBIS_SHIFT(8) ZU_VORBIS_SHIFT(9) ZU_VORBIS_SHIFT(10) ZU_VORBIS_SHIFT(11)
    ZU_VORBIS_SHIFT(12) ZU_VORBIS_SHIFT(13)
#undef ZU_VORBIS_SHIFT
    default:
      break;
  }
  return AddI(p, SetI4(rb.add_simd[0], rb.add_simd[1], rb.add_simd[2], rb.add_simd[3]));
}

inline void AddLanes(int32_t* line, V4I32 values) {
  const V4I32 sum = AddI(LoadI32At(line, line + 1, line + 2, line + 3), values);
  for (int k = 0; k < 4; ++k) line[k] = LaneI(sum, k);
}

// Mono, dimension 2: two entries per 4 lanes.
template <class LeafW>
int vorbis_book_decodev_add_SIMD_2(const codebook* book, int32_t** v, int offset, oggpack_buffer* opb, int n) {
  const ResidueBook& rb = *book->pResidueParams;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const int a = zu_vorbis_book_decode(book, opb);
    if (a < 0) return -1;
    const int b = zu_vorbis_book_decode(book, opb);
    if (b < 0) {
      v[0][offset + i] += rb.Value(uint32_t(a), 0);
      v[0][offset + i + 1] += rb.Value(uint32_t(a), 1);
      return -1;
    }
    AddLanes(v[0] + offset + i, LaneValues(rb, SetI4(a, a, b, b)));
  }
  return vorbis_book_decodev_add_t<ExpandRecursive<MonoPolicy, 2>, LeafW>(book, v, offset + i, opb, n - i);
}

// Two channels: the lanes' values go alternately to channel 0 and channel 1.
inline void AddStereo(int32_t** v, int line, V4I32 values) {
  v[0][line] += LaneI(values, 0);
  v[1][line] += LaneI(values, 1);
  v[0][line + 1] += LaneI(values, 2);
  v[1][line + 1] += LaneI(values, 3);
}

// One entry per step while a whole step fits in the n lines; the rest by the scalar routine of the
// same layout.
template <int LinesPerEntry, class Tail, class LeafW, class Step>
int DecodeByEntry(const codebook* book, int32_t** v, int offset, oggpack_buffer* opb, int n, Step step) {
  const ResidueBook& rb = *book->pResidueParams;
  int i = 0;
  for (; i + LinesPerEntry <= n; i += LinesPerEntry) {
    const int a = zu_vorbis_book_decode(book, opb);
    if (a < 0) return -1;
    step(rb, uint32_t(a), v, offset + i);
  }
  return vorbis_book_decodev_add_t<Tail, LeafW>(book, v, offset + i, opb, n - i);
}

// Mono, dimension 4: one entry per 4 lanes.
template <class LeafW>
int vorbis_book_decodev_add_SIMD_4(const codebook* book, int32_t** v, int offset, oggpack_buffer* opb, int n) {
  return DecodeByEntry<4, ExpandRecursive<MonoPolicy, 4>, LeafW>(
      book, v, offset, opb, n, [](const ResidueBook& rb, uint32_t a, int32_t** out, int line) {
        AddLanes(out[0] + line, LaneValues(rb, SetI(int32_t(a))));
      });
}

template <class LeafW>
int vorbis_book_decodev_add_SIMD_4_2ch(const codebook* book, int32_t** v, int offset, oggpack_buffer* opb, int n) {
  return DecodeByEntry<2, ExpandRecursive<StereoPolicy, 4>, LeafW>(
      book, v, offset, opb, n, [](const ResidueBook& rb, uint32_t a, int32_t** out, int line) {
        AddStereo(out, line, LaneValues(rb, SetI(int32_t(a))));
      });
}

template <class LeafW>
int vorbis_book_decodev_add_SIMD_8_2ch(const codebook* book, int32_t** v, int offset, oggpack_buffer* opb, int n) {
  return DecodeByEntry<4, ExpandRecursive<StereoPolicy, 8>, LeafW>(
      book, v, offset, opb, n, [](const ResidueBook& rb, uint32_t a, int32_t** out, int line) {
        AddStereo(out, line, LaneValues(rb, SetI(int32_t(a))));
        AddStereo(out, line + 2, LaneValues(rb, SetI(int32_t(a >> (4 * rb.q_bits)))));
      });
}

#define ZU_VORBIS_SCALAR_ROUTINES(L)                                                             \
  vorbis_book_decodev_add_t<ExpandRecursive<MonoPolicy, 1>, L>,                                  \
      vorbis_book_decodev_add_t<ExpandRecursive<MonoPolicy, 2>, L>,                              \
      vorbis_book_decodev_add_t<ExpandRecursive<MonoPolicy, 4>, L>,                              \
      vorbis_book_decodev_add_t<ExpandRecursive<MonoPolicy, 8>, L>,                              \
      vorbis_book_decodev_add_t<ExpandEntry1Stereo, L>,                                          \
      vorbis_book_decodev_add_t<ExpandRecursive<StereoPolicy, 2>, L>,                            \
      vorbis_book_decodev_add_t<ExpandRecursive<StereoPolicy, 4>, L>,                            \
      vorbis_book_decodev_add_t<ExpandRecursive<StereoPolicy, 8>, L>

// Mono dimension 8 has no 4-lane form: the scalar routine stands in.
#define ZU_VORBIS_SIMD_ROUTINES(L)                                                               \
  vorbis_book_decodev_add_t<ExpandRecursive<MonoPolicy, 1>, L>, vorbis_book_decodev_add_SIMD_2<L>, \
      vorbis_book_decodev_add_SIMD_4<L>, vorbis_book_decodev_add_t<ExpandRecursive<MonoPolicy, 8>, L>, \
      vorbis_book_decodev_add_t<ExpandEntry1Stereo, L>,                                          \
      vorbis_book_decodev_add_t<ExpandRecursive<StereoPolicy, 2>, L>,                            \
      vorbis_book_decodev_add_SIMD_4_2ch<L>, vorbis_book_decodev_add_SIMD_8_2ch<L>

}  // namespace

const ZuVorbisDecodeFn DecodeFunctions_SIMD[16] = {ZU_VORBIS_SIMD_ROUTINES(LeafByte), ZU_VORBIS_SIMD_ROUTINES(LeafWord)};
const ZuVorbisDecodeFn DecodeFunctions_Scalar[16] = {ZU_VORBIS_SCALAR_ROUTINES(LeafByte),
                                                     ZU_VORBIS_SCALAR_ROUTINES(LeafWord)};

void zu_vorbis_choose_routines(const codebook* book, ResidueBook& rb) {
  const int log2dim = book->dim == 1 ? 0 : book->dim == 2 ? 1 : book->dim == 4 ? 2 : 3;
  const int index = (book->dec_leafw - 1) * 8 + log2dim;
  const int q = rb.q_bits;
  int64_t tq = rb.q_delShift;
  rb.shift_simd = 0;
  if (book->dim != 8 && 3 * q > 8) {
    // The delta with 3 x q_bits fraction bits, so that the lanes shifted right keep their precision.
    tq = int64_t(rb.q_delShift) * (int64_t(1) << (3 * q - 8));
    rb.shift_simd = 3 * q - 8;
  }
  for (int k = 0; k < 4; ++k) {
    rb.add_simd[k] = rb.add;
    const int lane = book->dim == 2 ? (k & 1) : k;
    rb.mask_simd[k] = int32_t(uint32_t(rb.mask) << (lane * q));
    rb.q_del_simd[k] = int32_t(tq >> (lane * q));
  }
  // The lanes multiply by a 16-bit delta.
  const bool lanesFit = tq >= 0 && tq * rb.mask <= 65535 && rb.shift_simd <= 13;
  const ZuVorbisDecodeFn* table = lanesFit ? DecodeFunctions_SIMD : DecodeFunctions_Scalar;
  rb.Decode = table[index];
  rb.DecodeStereo = table[4 + index];
}

}  // namespace ZuVorbis
