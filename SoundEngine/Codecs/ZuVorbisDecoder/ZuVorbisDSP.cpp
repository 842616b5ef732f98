/*
 * Turns a stream of size-prefixed packets into planar float frames. DecodeVorbis chooses the work
 * memory and DecodeVorbisInternal walks the packets: vorbis_dsp_synthesis leaves one transformed
 * block per channel in vd->work, and vorbis_dsp_pcmout overlaps it with the previous block's part
 * in vd->mdctright. The work memory lasts for one call only, so vorbis_shift_dct must move the
 * part the next block needs into mdctright before the call ends. A voice needs vd->csi set, then
 * vorbis_dsp_init, then vorbis_dsp_restart before its first packet, and vorbis_dsp_clear at the
 * end.
 */
#include "ZuVorbisDSP.h"

#include <string.h>

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "ZuVorbisBookMath.h"
#include "ZuVorbisCodebookMgr.h"
#include "ZuVorbisTables.h"

namespace ZuVorbis {


namespace {

// Work memory of one call on the stack at most (so the call stays within 16 KiB of stack, whichever
// thread runs it); above it, the work memory is allocated with the DSP state, at the voice's start,
// so that decoding allocates nothing.
constexpr uint32_t kMaxStackWork = 15 * 1024;

// Index of a block size in the per-size tables: 256 gives 0, 512 gives 1, 2048 gives 3.
int SizeIndex(int n) {
  int s = 0;
  while ((256 << s) < n) ++s;
  return s;
}

// ---------------------------------------------------------------------------------------------------
// Floor 1

int RenderPoint(int x0, int y0, int x1, int y1, int x) {
  // The offset is rounded towards y0 whichever way the line slopes: from (0, 10) to (4, 5) at x =
  // 1, 5 * 1 / 4 = 1 gives 9. The two posts must differ in x.
  const int dy = y1 - y0, adx = x1 - x0;
  const int ady = dy < 0 ? -dy : dy;
  const int off = ady * (x - x0) / adx;
  return dy < 0 ? y0 - off : y0 + off;
}

}  // namespace

bool floor1_inverse1(vorbis_dsp_state* vd, const vorbis_info_floor1* f, int* fit) {
  oggpack_buffer* opb = &vd->opb;
  const codebook* books = vd->csi->book_param;
  // A clear first bit means that the channel has no floor in this packet; nothing more is read for
  // it.
  if (oggpack_read(opb, 1) != 1) return false;
  const int range = quant_look[f->mult - 1];
  // A range that is no power of two leaves codes above it: a range of 86 would take 7 bits, which
  // reach 127. The clamp further down deals with those.
  const int ybits = int(zu_vorbis_ilog(uint32_t(range - 1)));
  fit[0] = int(oggpack_read(opb, ybits));
  fit[1] = int(oggpack_read(opb, ybits));
  for (int i = 0, j = 2; i < f->partitions; ++i) {
    const floor1class& c = f->Class[f->partitionclass[i]];
    // One class codeword carries the subbook choice for each dimension, class_subs bits at a time
    // from the low end. With class_subs = 2, cval = 13 picks subbook 1, then 13 >> 2 = 3.
    const int csub = (1 << c.class_subs) - 1;
    int cval = 0;
    if (c.class_subs) {
      cval = zu_vorbis_book_decode(&books[c.class_book], opb);
      if (cval < 0) return false;
    }
    for (int k = 0; k < c.class_dim; ++k) {
      const uint8_t book = c.class_subbook[cval & csub];
      cval >>= c.class_subs;
      // 255 marks a subbook without a codebook: no bits are read, and the zero makes the post take
      // its predicted value below.
      if (book != 255) {
        const int v = zu_vorbis_book_decode(&books[book], opb);
        if (v < 0) return false;
        fit[j + k] = v;
      } else {
        fit[j + k] = 0;
      }
    }
    j += c.class_dim;
  }
  // Values read beyond the packet's end mean nothing, so the whole floor is dropped rather than
  // kept in part.
  if (opb->overrun) return false;

  // Amplitudes. Values past the range (a corrupt packet) are clamped, so the curve stays in its table.
  const int top = range - 1;
  fit[0] = fit[0] > top ? top : fit[0];
  fit[1] = fit[1] > top ? top : fit[1];
  for (int i = 2; i < f->posts; ++i) {
    // Both neighbours must already have their final values, since the prediction is drawn between
    // them. Bit 15 is only a flag and is masked off before the arithmetic.
    const int lo = f->loneighbor[i - 2], hi = f->hineighbor[i - 2];
    const int predicted = RenderPoint(f->postlist[lo], fit[lo] & 0x7FFF, f->postlist[hi], fit[hi] & 0x7FFF,
                                      f->postlist[i]);
    const int hiroom = range - predicted, loroom = predicted;
    // Offsets alternate around the prediction while both sides have room, then continue on the
    // roomier side. With range 128 and predicted 100, room is 56: val 10 gives +5 and 105, val 11
    // gives -6 and 94, and val 60 gives -1 - (60 - 28) = -33 and 67.
    const int room = (hiroom < loroom ? hiroom : loroom) * 2;
    const int val = fit[i];
    if (val) {
      int y;
      if (val >= room)
        y = hiroom > loroom ? val - loroom : -1 - (val - hiroom);
      else
        y = (val & 1) ? -((val + 1) >> 1) : val >> 1;
      y += predicted;
      y = y < 0 ? 0 : y > top ? top : y;
      fit[i] = y;
      // A coded post needs both its neighbours as ends of line segments, so they count as used
      // even if they were only predicted.
      fit[lo] &= 0x7FFF;
      fit[hi] &= 0x7FFF;
    } else {
      // The predicted value is kept beside the flag because later posts may predict from it, while
      // floor1_inverse2 skips it when drawing.
      fit[i] = predicted | 0x8000;
    }
  }
  return true;
}

namespace {

// Integer line drawing without a division per step; x1 is left out because the next segment starts
// there. From y 0 to 5 over 3 steps, base is 1, sy is 2 and ady is 2, so y runs 0, 1, 3 and would
// reach 5 at x1. x1 must lie above x0.
void RenderLine(int n, int x0, int x1, int y0, int y1, float* d, const float* table) {
  const int dy = y1 - y0, adx = x1 - x0;
  const int base = dy / adx;
  const int sy = dy < 0 ? base - 1 : base + 1;
  int ady = (dy < 0 ? -dy : dy) - (base < 0 ? -base : base) * adx;
  int y = y0, err = 0;
  // Clipped only after the slope is worked out, so a segment that crosses n keeps its true
  // steepness.
  if (x1 > n) x1 = n;
  if (x0 < x1) d[x0] = table[y];
  for (int x = x0 + 1; x < x1; ++x) {
    err += ady;
    if (err >= adx) {
      err -= adx;
      y += sy;
    } else {
      y += base;
    }
    d[x] = table[y];
  }
}

}  // namespace

// Walks the posts through forward_index, which must list them by rising x, and joins the used ones
// with line segments. Multiplying by mult brings the coarse Y values back to table steps; each
// product has to stay below 256, the table's length.
void floor1_inverse2(const vorbis_info_floor1* f, const int* fit, int end, float* curve, const float* table) {
  int lx = 0, ly = fit[f->forward_index[0]] * f->mult, hx = 0;
  for (int j = 1; j < f->posts; ++j) {
    const int current = f->forward_index[j];
    // An unused post adds no corner: the segment runs on to the next used one.
    if (fit[current] & 0x8000) continue;
    const int hy = fit[current] * f->mult;
    hx = f->postlist[current];
    RenderLine(end, lx, hx, ly, hy, curve, table);
    lx = hx;
    ly = hy;
    if (lx >= end) break;
  }
  // Lines beyond the last post hold its level. When the loop stopped at end, hx is already there
  // and nothing is written.
  for (int x = hx; x < end; ++x) curve[x] = table[ly];
}

namespace {

struct ScaledFloorTable {
  float v[256];
  ScaledFloorTable() {
    for (int i = 0; i < 256; ++i) v[i] = fFLOOR_fromdB_LOOKUP[i] * (1.0f / 256.0f);
  }
};

}  // namespace

const float* FloorTable() {
  // Built once, on the first call; the language makes concurrent first callers wait until it is
  // complete.
  static const ScaledFloorTable s_table;
  return s_table.v;
}

namespace {

// ---------------------------------------------------------------------------------------------------
// Inverse MDCT: the n/2 spectral lines become the n/2 values of their DCT-IV, from which the block
// follows by symmetry: values n/4 to n/2 - 1 give the left half of the block, values 0 to n/4 - 1 the
// right half. Computed in place through a complex transform of n/4 points.

void mdct_backward(int n, float* buf, const float* floor, int end, const Tables& t) {
  const int s = SizeIndex(n);
  const int M = n / 2, L = n / 4;
  const float* pre = t.pre[s];
  const float* post = t.post[s];
  // The lines arrive as integers in the same memory; they are read through memcpy.
  auto line = [buf, end, floor](int i) {
    // The floor curve is filled only below end, so lines from there on are taken as zero without
    // reading it.
    if (i >= end) return 0.f;
    int32_t v;
    memcpy(&v, buf + i, sizeof(v));
    return float(v) * floor[i];
  };
  // Pre-rotation: z[k] = (X[2k] + i X[M - 1 - 2k]) e^{-i pi (4k + 1) / 4M}. Entries k and L - 1 - k read
  // and write the same four values, so they go together.
  for (int k = 0; k < L / 2; ++k) {
    const int k2 = L - 1 - k;
    const int a = 2 * k, b = M - 1 - 2 * k, c = 2 * k2, d = M - 1 - 2 * k2;
    // All four values are read before the first write, because the writes land on the same places.
    // For n = 256 and k = 0 these are 0, 127, 126 and 1.
    const float xa = line(a), xb = line(b), xc = line(c), xd = line(d);
    buf[2 * k] = xa * pre[2 * k] - xb * pre[2 * k + 1];
    buf[2 * k + 1] = xa * pre[2 * k + 1] + xb * pre[2 * k];
    buf[2 * k2] = xc * pre[2 * k2] - xd * pre[2 * k2 + 1];
    buf[2 * k2 + 1] = xc * pre[2 * k2 + 1] + xd * pre[2 * k2];
  }
  // Complex transform of L points, decimation in time.
  const uint16_t* rev = t.bitrev[s];
  for (int k = 0; k < L; ++k) {
    const int r = rev[k];
    // Each pair is swapped only from its lower index; without the test the second visit would undo
    // the swap.
    if (r > k) {
      float tr = buf[2 * k], ti = buf[2 * k + 1];
      buf[2 * k] = buf[2 * r];
      buf[2 * k + 1] = buf[2 * r + 1];
      buf[2 * r] = tr;
      buf[2 * r + 1] = ti;
    }
  }
  // The first two stages at once: their factors are 1 and -i.
  for (int base = 0; base < L; base += 4) {
    float* x = buf + 2 * base;
    const float a0r = x[0] + x[2], a0i = x[1] + x[3], a1r = x[0] - x[2], a1i = x[1] - x[3];
    const float a2r = x[4] + x[6], a2i = x[5] + x[7], a3r = x[4] - x[6], a3i = x[5] - x[7];
    x[0] = a0r + a2r;
    x[1] = a0i + a2i;
    x[4] = a0r - a2r;
    x[5] = a0i - a2i;
    // Multiplying a3 by -i turns (re, im) into (im, -re), so the step needs only additions and
    // crossed components.
    x[2] = a1r + a3i;
    x[3] = a1i - a3r;
    x[6] = a1r - a3i;
    x[7] = a1i + a3r;
  }
  // Then two stages per pass over the data (the same butterflies, half the passes): stage len on the
  // pairs (a, b) and (c, d), stage 2 len on (a, c) and (b, d).
  const float* tw = t.twiddle[s];
  int len = 8;
  // Each pass covers stages len and 2 len, hence the factor 4. With L = 64 the passes start at 8
  // and 32 and finish the transform; with L = 128 they leave stage 128 over.
  for (; 2 * len <= L; len *= 4) {
    const int h = len / 2;
    const float* w1 = tw;
    // The factors lie stage after stage: len / 2 complex values for stage len, then len values for
    // stage 2 len.
    const float* w2 = tw + 2 * h;
    for (int base = 0; base < L; base += 2 * len) {
      float* pa = buf + 2 * base;
      float* pb = pa + 2 * h;
      float* pc = pa + 2 * len;
      float* pd = pc + 2 * h;
      for (int j = 0; j < h; ++j) {
        const float w1r = w1[2 * j], w1i = w1[2 * j + 1];
        const float br = pb[2 * j] * w1r - pb[2 * j + 1] * w1i, bi = pb[2 * j] * w1i + pb[2 * j + 1] * w1r;
        const float dr = pd[2 * j] * w1r - pd[2 * j + 1] * w1i, di = pd[2 * j] * w1i + pd[2 * j + 1] * w1r;
        const float a1r = pa[2 * j] + br, a1i = pa[2 * j + 1] + bi, b1r = pa[2 * j] - br, b1i = pa[2 * j + 1] - bi;
        const float c1r = pc[2 * j] + dr, c1i = pc[2 * j + 1] + di, d1r = pc[2 * j] - dr, d1i = pc[2 * j + 1] - di;
        const float w2r = w2[2 * j], w2i = w2[2 * j + 1];
        // In stage 2 len, b and d are the second halves of their groups, so their factors start h
        // entries later than those of a and c.
        const float w3r = w2[2 * (j + h)], w3i = w2[2 * (j + h) + 1];
        const float cr = c1r * w2r - c1i * w2i, ci = c1r * w2i + c1i * w2r;
        const float er = d1r * w3r - d1i * w3i, ei = d1r * w3i + d1i * w3r;
        pa[2 * j] = a1r + cr;
        pa[2 * j + 1] = a1i + ci;
        pc[2 * j] = a1r - cr;
        pc[2 * j + 1] = a1i - ci;
        pb[2 * j] = b1r + er;
        pb[2 * j + 1] = b1i + ei;
        pd[2 * j] = b1r - er;
        pd[2 * j + 1] = b1i - ei;
      }
    }
    // Skips the factors of both stages just done, so tw stands at those of the next stage.
    tw += 2 * h + 2 * len;
  }
  // The single stage left when the number of stages does not pair up.
  if (len <= L) {
    const int halfLen = len / 2;
    for (int base = 0; base < L; base += len) {
      float* p = buf + 2 * base;
      float* q = p + 2 * halfLen;
      for (int j = 0; j < halfLen; ++j) {
        const float wr = tw[2 * j], wi = tw[2 * j + 1];
        const float qr = q[2 * j] * wr - q[2 * j + 1] * wi, qi = q[2 * j] * wi + q[2 * j + 1] * wr;
        const float pr = p[2 * j], pi = p[2 * j + 1];
        q[2 * j] = pr - qr;
        q[2 * j + 1] = pi - qi;
        p[2 * j] = pr + qr;
        p[2 * j + 1] = pi + qi;
      }
    }
  }
  // Post-rotation: t[m] = Z[m] e^{-i pi m / M}; u[2m] = Re t[m], u[M - 1 - 2m] = -Im t[m].
  for (int m = 0; m < L / 2; ++m) {
    const int m2 = L - 1 - m;
    const float ar = buf[2 * m], ai = buf[2 * m + 1];
    const float br = buf[2 * m2], bi = buf[2 * m2 + 1];
    const float tar = ar * post[2 * m] - ai * post[2 * m + 1], tai = ar * post[2 * m + 1] + ai * post[2 * m];
    const float tbr = br * post[2 * m2] - bi * post[2 * m2 + 1], tbi = br * post[2 * m2 + 1] + bi * post[2 * m2];
    buf[2 * m] = tar;
    buf[M - 1 - 2 * m] = -tai;
    buf[2 * m2] = tbr;
    buf[M - 1 - 2 * m2] = -tbi;
  }
}

// ---------------------------------------------------------------------------------------------------
// Mapping 0

// Per-call scratch beside the channels' values, carved from the work memory.
struct Scratch {
  float* curve;      // one floor curve, long block / 2 values
  uint8_t* classes;  // class numbers: channels x long block / 2
  int* fit;          // floor values: channels x kVorbisMaxPosts
  int* nonzero;      // per channel, three arrays
  // The floor flags as read from the packet, kept because coupling changes nonzero.
  int* used;
  // The nonzero flags of one submap's channels, packed in the same order as subvec.
  int* subnz;
  int32_t** vec;     // per channel, two arrays
  int32_t** subvec;
};

// Lays the arrays out behind the channels' values, the pointers first and the bytes last, so that
// each type stays aligned when work is 16-byte aligned. The sizes must match ZuVorbisWorkSize: an
// array added here has to be counted there too.
Scratch CarveScratch(void* work, int channels, int nlong) {
  Scratch s;
  uint8_t* p = static_cast<uint8_t*>(work) + sizeof(float) * size_t(channels) * size_t(nlong / 2);
  s.vec = reinterpret_cast<int32_t**>(p);
  s.subvec = s.vec + channels;
  p += sizeof(int32_t*) * 2 * size_t(channels);
  s.curve = reinterpret_cast<float*>(p);
  p += sizeof(float) * size_t(nlong / 2);
  s.fit = reinterpret_cast<int*>(p);
  s.nonzero = s.fit + size_t(channels) * kVorbisMaxPosts;
  s.used = s.nonzero + channels;
  s.subnz = s.used + channels;
  s.classes = reinterpret_cast<uint8_t*>(s.subnz + channels);
  return s;
}

// Follows the order of the packet: the floors of all channels, then the residues submap by submap.
// Only then can coupling be undone and each channel be multiplied by its curve and transformed.
void mapping_inverse(vorbis_dsp_state* vd, const vorbis_info_mapping* map, int n, const Scratch& sc) {
  const codec_setup_info* csi = vd->csi;
  const int channels = vd->channels;
  int* nonzero = sc.nonzero;
  int32_t** vec = sc.vec;
  float* curve = sc.curve;
  for (int c = 0; c < channels; ++c) {
    const int sub = map->submaps > 1 ? map->chmuxlist[c] : 0;
    const vorbis_info_floor1* f = &csi->floor_param[map->submaplist[sub].floor];
    nonzero[c] = floor1_inverse1(vd, f, sc.fit + c * kVorbisMaxPosts) ? 1 : 0;
    // The integer residue and the float output share one buffer; mdct_backward converts it in
    // place.
    vec[c] = reinterpret_cast<int32_t*>(vd->work[c]);
    // Coupling reads both vectors of a pair, so one that receives no residue has to read as zeros.
    memset(vec[c], 0, sizeof(int32_t) * size_t(n / 2));
  }
  int* used = sc.used;
  memcpy(used, nonzero, sizeof(int) * size_t(channels));
  for (int s = 0; s < map->coupling_steps; ++s) {
    const coupling_step& step = map->coupling[s];
    // Either channel of a pair can only be rebuilt from both magnitude and angle, so one floor is
    // enough to have both residues decoded.
    if (nonzero[step.mag] || nonzero[step.ang]) nonzero[step.mag] = nonzero[step.ang] = 1;
  }
  for (int s = 0; s < map->submaps; ++s) {
    int32_t** subvec = sc.subvec;
    int* subnz = sc.subnz;
    int count = 0;
    for (int c = 0; c < channels; ++c) {
      if (map->submaps > 1 && map->chmuxlist[c] != s) continue;
      subvec[count] = vec[c];
      subnz[count++] = nonzero[c];
    }
    res_inverse(vd, &csi->residue_param[map->submaplist[s].residue], subvec, subnz, count, n, sc.classes);
  }
  // Square-polar inverse coupling, last step first.
  for (int s = map->coupling_steps - 1; s >= 0; --s) {
    int32_t* pm = vec[map->coupling[s].mag];
    int32_t* pa = vec[map->coupling[s].ang];
    // Without branches, so the loop runs 4 values at a time: flip is the angle with the magnitude's sign
    // turned against it.
    for (int i = 0; i < n / 2; ++i) {
      // With m = 10, a = 3 gives the pair (10, 7) and a = -3 gives (7, 10). With m = -10, the same
      // angles give (-10, -7) and (-7, -10).
      const int32_t m = pm[i], a = pa[i];
      const int32_t flip = m > 0 ? -a : a;
      const bool up = a > 0;
      pm[i] = up ? m : m - flip;
      pa[i] = up ? m + flip : m;
    }
  }
  const Tables& t = GetTables();
  const float* table = FloorTable();
  for (int c = 0; c < channels; ++c) {
    const int sub = map->submaps > 1 ? map->chmuxlist[c] : 0;
    float* out = vd->work[c];
    // Tests the flags from before coupling: a channel without a floor is silent, even if its pair
    // gave it a residue.
    if (!used[c]) {
      memset(out, 0, sizeof(float) * size_t(n / 2));
      continue;
    }
    const vorbis_info_floor1* f = &csi->floor_param[map->submaplist[sub].floor];
    const vorbis_info_residue* r = &csi->residue_param[map->submaplist[sub].residue];
    // Lines above the residue's end carry nothing, so neither the curve nor the transform input is
    // worked out for them.
    const int end = r->end < n / 2 ? r->end : n / 2;
    floor1_inverse2(f, sc.fit + c * kVorbisMaxPosts, end, curve, table);
    mdct_backward(n, out, curve, end, t);
  }
  // The work memory now holds a block whose right part has not been saved yet, which is what
  // vorbis_shift_dct checks.
  vd->state.bShiftedDCT = false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------

uint32_t ZuVorbisWorkSize(const codec_setup_info* csi, int channels) {
  const uint32_t half = uint32_t(csi->blocksizes[1]) / 2;
  // Per channel its values, class numbers, floor values, flags and vector pointers; one floor curve.
  const uint32_t perChannel = half * 5 + uint32_t(sizeof(int)) * (kVorbisMaxPosts + 3) + 2 * uint32_t(sizeof(int32_t*));
  // Stereo with blocks of 2048 has half = 1024, so the half-block arrays alone take 2 * 5120 +
  // 4096 = 14336 bytes; floor values, flags and pointers come on top.
  const uint32_t bytes = uint32_t(channels) * perChannel + half * 4;
  return (bytes + 15) & ~15u;
}

// Needs vd->csi, whose long block size fixes all the sizes. Returns 0, or -1 when an allocation
// fails, after freeing what it had taken.
int vorbis_dsp_init(vorbis_dsp_state* vd, int channels) {
  const int quarter = vd->csi->blocksizes[1] / 4;
  vd->channels = channels;
  vd->work = static_cast<float**>(ZU::MemoryMgr::Malign(ZuMemID_Processing, sizeof(float*) * 2 * size_t(channels), 16));
  if (!vd->work) return -1;
  // The two pointer arrays share one allocation, which is freed through vd->work.
  vd->mdctright = vd->work + channels;
  const size_t rightBytes = (sizeof(float) * size_t(quarter) * size_t(channels) + 15) & ~size_t(15);
  float* right = static_cast<float*>(ZU::MemoryMgr::Malign(ZuMemID_Processing, rightBytes, 16));
  if (!right) {
    ZU::MemoryMgr::Free(ZuMemID_Processing, vd->work);
    // Nulled because vorbis_dsp_clear frees whatever these still point to.
    vd->work = vd->mdctright = nullptr;
    return -1;
  }
  memset(right, 0, rightBytes);
  const uint32_t workSize = ZuVorbisWorkSize(vd->csi, channels);
  vd->largeWork = nullptr;
  // Uses the same limit as DecodeVorbis, which looks for largeWork exactly when the size is above
  // it.
  if (workSize > kMaxStackWork && !(vd->largeWork = ZU::MemoryMgr::Malign(ZuMemID_Processing, workSize, 16))) {
    ZU::MemoryMgr::Free(ZuMemID_Processing, right);
    ZU::MemoryMgr::Free(ZuMemID_Processing, vd->work);
    vd->work = vd->mdctright = nullptr;
    return -1;
  }
  for (int c = 0; c < channels; ++c) {
    // There is no block to point at until vorbis_dsp_synthesis sets these to the caller's work
    // memory.
    vd->work[c] = nullptr;
    // All channels' saved parts lie in one block, so entry 0 is the address to free.
    vd->mdctright[c] = right + size_t(c) * size_t(quarter);
  }
  vd->state = vorbis_dsp_substate();
  return 0;
}

void vorbis_dsp_restart(vorbis_dsp_state* vd, uint32_t extraBegin, uint32_t extraEnd) {
  // -1 marks a fresh start: the next packet has no predecessor to overlap with, so it only primes
  // the state and yields no frames.
  vd->state.out_begin = vd->state.out_end = -1;
  vd->state.extra_samples_begin = extraBegin;
  vd->state.extra_samples_end = extraEnd;
}

void vorbis_dsp_clear(vorbis_dsp_state* vd) {
  // Must come before work is freed, because the mdctright array itself lies in that allocation.
  if (vd->mdctright) ZU::MemoryMgr::Free(ZuMemID_Processing, vd->mdctright[0]);
  if (vd->work) ZU::MemoryMgr::Free(ZuMemID_Processing, vd->work);
  if (vd->largeWork) ZU::MemoryMgr::Free(ZuMemID_Processing, vd->largeWork);
  vd->work = vd->mdctright = nullptr;
  vd->largeWork = nullptr;
}

// Saves values 0 to n/4 - 1 of the current block, the ones its right half is built from. It runs
// at most once per block thanks to the flag, and needs state.W to be still the size of the block
// in vd->work.
void vorbis_shift_dct(vorbis_dsp_state* vd) {
  if (vd->state.bShiftedDCT) return;
  const int quarter = vd->csi->blocksizes[vd->state.W] / 4;
  for (int c = 0; c < vd->channels; ++c) memcpy(vd->mdctright[c], vd->work[c], sizeof(float) * size_t(quarter));
  vd->state.bShiftedDCT = true;
}

void vorbis_dsp_synthesis(vorbis_dsp_state* vd, ogg_packet* op, void* workMem, uint32_t workSize) {
  const codec_setup_info* csi = vd->csi;
  const int channels = vd->channels;
  const int nlong = csi->blocksizes[1];
  (void)workSize;
  float* base = static_cast<float*>(workMem);
  // Packets decoded within one call get the same memory, so a preceding block that yielded no
  // frames is still in place for vorbis_shift_dct below, and is overwritten only afterwards.
  for (int c = 0; c < channels; ++c) vd->work[c] = base + size_t(c) * size_t(nlong / 2);

  oggpack_readinit(&vd->opb, op->packet, op->bytes);
  // One bit selects the mode, so only the first two can be reached; in a setup with a single mode,
  // a set bit falls back to mode 0.
  int mode = int(oggpack_read(&vd->opb, 1));
  if (mode >= csi->modes) mode = csi->modes - 1;
  const vorbis_info_mode& m = csi->mode_param[mode];
  // The previous block's right part lives in mdctright from here on.
  vorbis_shift_dct(vd);
  vd->state.lW = vd->state.W;
  vd->state.W = m.blockflag;
  const int nl = csi->blocksizes[vd->state.lW], nw = csi->blocksizes[vd->state.W];
  vorbis_dsp_substate& s = vd->state;
  if (s.out_begin == -1) {
    s.out_begin = s.out_end = 0;
    // The next block can yield at most half a long block, 1024 frames for 2048. If at least that
    // many are still to be skipped, this block will never be heard and its spectrum need not be
    // decoded.
    if (s.extra_samples_begin >= uint32_t(nlong / 2)) return;
  } else {
    s.out_begin = 0;
    // Output runs from the centre of the previous block to the centre of this one: 256 followed by
    // 2048 gives 64 + 512 = 576 frames.
    s.out_end = nl / 4 + nw / 4;
    if (s.extra_samples_begin) {
      if (s.extra_samples_begin <= uint32_t(s.out_end)) {
        s.out_begin = int(s.extra_samples_begin);
        s.extra_samples_begin = 0;
      } else {
        // The skip may span several blocks. With 1500 to skip and 1024 frames here, nothing is
        // pending now and 476 remain for the next block, which then starts at frame 476.
        s.extra_samples_begin -= uint32_t(s.out_end);
        s.out_begin = s.out_end;
        if (s.extra_samples_begin >= uint32_t(nlong / 2)) return;
      }
    }
    if (vd->eos) {
      // The end trim is capped at the block's own frames and never moves the end before out_begin:
      // 1024 frames with 200 to trim leave 824.
      const int trimmed = s.out_end - int(s.extra_samples_end > uint32_t(s.out_end) ? uint32_t(s.out_end) : s.extra_samples_end);
      s.out_end = trimmed > s.out_begin ? trimmed : s.out_begin;
    }
  }
  mapping_inverse(vd, &csi->map_param[m.mapping], nw, CarveScratch(workMem, channels, nlong));
}

namespace {

// Value r of the previous block's right half (from its centre), from its saved right part.
inline float RightHalf(const float* right, int quarter, int r) {
  // The half is symmetric about its middle, so a quarter block of saved values is enough to
  // rebuild it.
  return r < quarter ? -right[quarter - 1 - r] : -right[r - quarter];
}
// Value i of the current block's left half.
inline float LeftHalf(const float* u, int quarter, int i) {
  // Reads only values n/4 to n/2 - 1, the part vorbis_shift_dct does not save; the second quarter
  // mirrors the first with its sign changed.
  return i < quarter ? u[i + quarter] : -u[3 * quarter - 1 - i];
}

// Frames [from, to) of the overlap between the previous block (pn) and the current one (cn).
void mdct_unroll_lap(int pn, int cn, const float* right, const float* u, int from, int to, float* out,
                     const Tables& t) {
  const int pq = pn / 4, cq = cn / 4;
  if (pn == cn) {
    const float* w = t.window[SizeIndex(cn)];
    const int half = cn / 2;
    for (int j = from; j < to; ++j)
      *out++ = RightHalf(right, pq, j) * w[half - 1 - j] + LeftHalf(u, cq, j) * w[j];
  } else if (pn > cn) {
    // The long block's flat part, then the short slope centred on its three-quarter point.
    const float* w = t.window[SizeIndex(cn)];
    // For 2048 followed by 256, the first 512 - 64 = 448 frames come from the long block alone and
    // the next 128 are cross-faded, 576 in all.
    const int flat = pq - cq, slope = cn / 2;
    for (int j = from; j < to; ++j) {
      if (j < flat) {
        *out++ = RightHalf(right, pq, j);
      } else {
        const int i = j - flat;
        *out++ = RightHalf(right, pq, j) * w[slope - 1 - i] + LeftHalf(u, cq, i) * w[i];
      }
    }
  } else {
    const float* w = t.window[SizeIndex(pn)];
    // For 256 followed by 2048, the long block joins at its value 448, since its window is zero
    // before that. After 128 frames of slope it continues alone.
    const int slope = pn / 2, lead = cq - pq;
    for (int j = from; j < to; ++j) {
      const int i = j + lead;
      if (j < slope)
        *out++ = RightHalf(right, pq, j) * w[slope - 1 - j] + LeftHalf(u, cq, i) * w[j];
      else
        *out++ = LeftHalf(u, cq, i);
    }
  }
}

}  // namespace

int vorbis_dsp_pcmout(vorbis_dsp_state* vd, float* pcm, int samples, int idxLFE) {
  vorbis_dsp_substate& s = vd->state;
  // The -1 of a fresh start counts as nothing pending.
  const int pending = s.out_begin >= 0 ? s.out_end - s.out_begin : 0;
  if (!pcm) return pending;
  const int n = samples < pending ? samples : pending;
  if (n <= 0) return 0;
  const codec_setup_info* csi = vd->csi;
  const int pn = csi->blocksizes[s.lW], cn = csi->blocksizes[s.W];
  const Tables& t = GetTables();
  const int channels = vd->channels;
  for (int c = 0; c < channels; ++c) {
    // The LFE channel goes to the last plane and those behind it move up by one. With six channels
    // and idxLFE = 3, channel 3 goes to plane 5, 4 to 3 and 5 to 4.
    const int plane = c < idxLFE ? c : c == idxLFE ? channels - 1 : c - 1;
    mdct_unroll_lap(pn, cn, vd->mdctright[c], vd->work[c], s.out_begin, s.out_begin + n,
                    pcm + size_t(samples) * size_t(plane), t);
  }
  // Has to follow the overlap, since it replaces the previous block's part that the loop just
  // read. For the same reason a caller should take all pending frames in one call.
  vorbis_shift_dct(vd);
  s.out_begin += n;
  return n;
}

int ZuVorbisLFEIndex(ZuChannelConfig config) {
  const uint32_t mask = config.uChannelMask;
  // An index above every channel number leaves the planes in channel order.
  if (!(mask & ZU_SPEAKER_LOW_FREQUENCY)) return int(config.uNumChannels) + 1;
  return ((mask & ZU_SPEAKER_FRONT_LEFT) ? 1 : 0) + ((mask & ZU_SPEAKER_FRONT_RIGHT) ? 1 : 0) +
         ((mask & ZU_SPEAKER_FRONT_CENTER) ? 1 : 0);
}

void DecodeVorbisInternal(ZuTremorInfo* ti, uint16_t maxPacket, uint8_t* input, float*& outBuf, uint32_t& outSize,
                          void* work, uint32_t workSize) {
  vorbis_dsp_state* vd = &ti->VorbisDSPState;
  ZuTremorReturnInfo& ri = ti->ReturnInfo;
  ri.uFramesProduced = 0;
  uint32_t offset = 0;
  const uint32_t size = ti->uInputDataSize;
  uint8_t* copy = nullptr;
  auto freeCopy = [&]() {
    if (copy) ZU::MemoryMgr::Free(ZuMemID_Processing, copy);
    copy = nullptr;
  };
  for (;;) {
    if (size - offset < 2) break;
    // The size prefix is 16 bits, low byte first, and does not count itself.
    const uint32_t bytes = uint32_t(input[offset]) | uint32_t(input[offset + 1]) << 8;
    if (bytes > maxPacket) {
      freeCopy();
      // The saved part must be secured on the failure exits too, because vd->work points into
      // memory that ends with the call.
      vorbis_shift_dct(vd);
      ri.eDecoderStatus = ZU_Fail;
      ri.uInputBytesConsumed = offset;
      return;
    }
    // A packet that is not complete yet stays unconsumed, so the caller can offer it again with
    // more data behind it.
    if (ri.eDecoderState == END_OF_STREAM || bytes > size - offset - 2) break;
    const uint32_t end = offset + 2 + bytes;
    ogg_packet op = {};
    op.packet = input + offset + 2;
    op.bytes = long(bytes);
    freeCopy();
    // A packet that ends 3 bytes before the end of the input, for example, is copied and followed
    // by 8 zero bytes.
    if (size - end < 8) {
      // The bit reader reads up to 8 bytes past the packet.
      copy = static_cast<uint8_t*>(ZU::MemoryMgr::Malloc(ZuMemID_Processing, bytes + 8));
      if (!copy) {
        vorbis_shift_dct(vd);
        ri.eDecoderStatus = ZU_Fail;
        ri.uInputBytesConsumed = offset;
        return;
      }
      memcpy(copy, op.packet, bytes);
      memset(copy + bytes, 0, 8);
      op.packet = copy;
    }
    // Only a packet that ends exactly with the last input is the final one; this flag starts the
    // end trim in vorbis_dsp_synthesis.
    vd->eos = end == size && ti->bNoMoreInputPackets;
    if (vd->eos) ri.eDecoderState = END_OF_STREAM;
    vorbis_dsp_synthesis(vd, &op, work, workSize);
    freeCopy();
    const int n = vorbis_dsp_pcmout(vd, nullptr, 0, 0);
    // A priming packet or one skipped whole yields nothing, so decoding moves on to the next
    // packet within the same call.
    if (n <= 0) {
      offset = end;
      continue;
    }
    ri.uInputBytesConsumed = end;
    const uint32_t need = uint32_t(n) * uint32_t(vd->channels) * 4u;
    // The buffer only grows and is reused between calls. The caller owns it and gets the new
    // pointer and size through the references; the old contents are not carried over.
    if (outSize < need) {
      float* grown = static_cast<float*>(ZU::MemoryMgr::Malign(ZuMemID_Processing, need, 16));
      if (!grown) {
        vorbis_shift_dct(vd);
        ti->uRequestedFrames = 0;
        ri.eDecoderStatus = ZU_Fail;
        return;
      }
      if (outBuf) ZU::MemoryMgr::Free(ZuMemID_Processing, outBuf);
      outBuf = grown;
      outSize = need;
    }
    // Passing n as the plane length puts the planes n frames apart, whatever the buffer's
    // capacity.
    vorbis_dsp_pcmout(vd, outBuf, n, ZuVorbisLFEIndex(ti->channelConfig));
    ti->uRequestedFrames = ri.uFramesProduced = uint32_t(n);
    ri.eDecoderStatus = ri.eDecoderState == END_OF_STREAM ? ZU_NoMoreData : ZU_DataReady;
    return;
  }
  ri.eDecoderStatus = ZU_NoDataReady;
  // Counts the packets that were decoded without yielding frames, so they are not offered again.
  ri.uInputBytesConsumed = offset;
  // The work memory does not outlive the call.
  vorbis_shift_dct(vd);
}

namespace {

// Kept out of line so that the large array takes up stack only when this path is chosen.
__attribute__((noinline)) void DecodeOnStack(ZuTremorInfo* ti, uint16_t maxPacket, uint8_t* input, float*& outBuf,
                                             uint32_t& outSize, uint32_t workSize) {
  alignas(16) uint8_t work[kMaxStackWork];
  DecodeVorbisInternal(ti, maxPacket, input, outBuf, outSize, work, workSize);
}

}  // namespace

void DecodeVorbis(ZuTremorInfo* ti, uint16_t maxPacket, uint8_t* input, float*& outBuf, uint32_t& outSize) {
  const uint32_t workSize = ZuVorbisWorkSize(ti->VorbisDSPState.csi, ti->VorbisDSPState.channels);
  if (workSize <= kMaxStackWork) {
    DecodeOnStack(ti, maxPacket, input, outBuf, outSize, workSize);
    return;
  }
  void* work = ti->VorbisDSPState.largeWork;
  // A setup above the stack limit can only be decoded with the block that vorbis_dsp_init
  // allocates.
  if (!work) {
    ti->ReturnInfo.uFramesProduced = 0;
    ti->ReturnInfo.eDecoderStatus = ZU_Fail;
    return;
  }
  DecodeVorbisInternal(ti, maxPacket, input, outBuf, outSize, work, workSize);
}

}  // namespace ZuVorbis
