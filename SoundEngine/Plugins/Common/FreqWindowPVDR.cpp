/*
 * Builds synthesis spectra for a phase vocoder by integrating phase gradients outwards from the
 * loudest bins, and splits a stereo pair of spectra into centre and sides. AllocPVDR must succeed
 * before ComputeVocoderSpectrum, which takes three successive polar frames and writes the spectrum
 * for the middle one. The caller keeps two arrays between calls, the last time gradients and the
 * last synthesis phases, and the first call must ask for them to be initialised. Multiply and
 * StereoCenterCut work on complex bins, so they belong before the conversion to polar form.
 */
#include "SoundEngine/Plugins/Common/FreqWindowPVDR.h"

#include <math.h>
#include <string.h>

#include "ZU/SoundEngine/Common/ZuMath.h"
#include "ZU/SoundEngine/Common/ZuSimd.h"

namespace DSP {

namespace {
const float kPi = 3.1415927f;
const float kTwoPi = 6.2831855f;
const float kInvTwoPi = 0.15915494f;
}  // namespace

// When the second allocation fails the first table stays allocated, and Term releases it.
ZURESULT CZuPhaseCorrectionPVDR::Init(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_uFFTSize) {
  Term(in_pAllocator);
  const ZuUInt32 uBins = in_uFFTSize / 2 + 1;
  m_pPhaseCorrection =
      static_cast<ZuFft::cpx_bin*>(in_pAllocator->Malign(uBins * sizeof(ZuFft::cpx_bin), 16, __FILE__, __LINE__));
  if (!m_pPhaseCorrection) return ZU_InsufficientMemory;
  m_pPhaseCorrectionInv =
      static_cast<ZuFft::cpx_bin*>(in_pAllocator->Malign(uBins * sizeof(ZuFft::cpx_bin), 16, __FILE__, __LINE__));
  if (!m_pPhaseCorrectionInv) return ZU_InsufficientMemory;
  const float fHalf = (float)(in_uFFTSize / 2);
  for (ZuUInt32 k = 0; k < uBins; ++k) {
    // For an even size the angle is pi * k, so the factors alternate between about +1 and -1: with
    // N = 1024 and k = 3 it is 3 pi, giving -1. Multiplying a spectrum by them rotates its time
    // block by half its length.
    const float angle = kTwoPi * fHalf * (float)k / (float)in_uFFTSize;
    m_pPhaseCorrection[k].r = cosf(angle);
    m_pPhaseCorrection[k].i = sinf(angle);
    m_pPhaseCorrectionInv[k].r = m_pPhaseCorrection[k].r;
    m_pPhaseCorrectionInv[k].i = -m_pPhaseCorrection[k].i;
  }
  return ZU_Success;
}

void CZuPhaseCorrectionPVDR::Term(IZuPluginMemAlloc* in_pAllocator) {
  if (m_pPhaseCorrection) in_pAllocator->Free(m_pPhaseCorrection);
  if (m_pPhaseCorrectionInv) in_pAllocator->Free(m_pPhaseCorrectionInv);
  m_pPhaseCorrection = m_pPhaseCorrectionInv = nullptr;
}

void CZuFreqWindowPVDR::Multiply(const ZuFft::cpx_bin* in_pFactors) {
  if (!in_pFactors || !m_pfFreqData) return;
  for (ZuUInt32 k = 0; k < m_uFFTSize / 2; ++k) {
    // Both operands are copied first because the real part is overwritten before the imaginary
    // part is computed.
    const ZuFft::cpx_bin x = m_pfFreqData[k], c = in_pFactors[k];
    m_pfFreqData[k].r = x.r * c.r - x.i * c.i;
    m_pfFreqData[k].i = x.r * c.i + x.i * c.r;
  }
}

// Finds per bin the share a of the sum L + R that leaves the two remainders at right angles to
// each other, then moves that share to the centre. L = R = 1 gives a = 0.5, centre 1 and sides 0;
// L = 1, R = 0 gives a = 0 and changes nothing. For L = 1, R = 0.5, a is 1/3, the centre 0.5 and
// the sides 0.5 and 0.
void CZuFreqWindowPVDR::StereoCenterCut(ZuUInt32 in_uFFTSize, CZuFreqWindowPVDR& io_left, CZuFreqWindowPVDR& io_right,
                                        CZuFreqWindowPVDR& out_centre) {
  namespace S = ZuSimd;
  const ZuUInt32 M = in_uFFTSize / 2;
  float* l = reinterpret_cast<float*>(io_left.Bins());
  float* r = reinterpret_cast<float*>(io_right.Bins());
  float* z = reinterpret_cast<float*>(out_centre.Bins());
  // Two bins per vector (re, im, re, im); the lane pairs share their bin's factor.
  ZuUInt32 k = 0;
  for (; k + 2 <= M; k += 2) {
    const S::V4F32 vl = S::Load(l + 2 * k), vr = S::Load(r + 2 * k);
    const S::V4F32 s = S::Add(vl, vr), d = S::Sub(vl, vr);
    const S::V4F32 s2 = S::Mul(s, s), d2 = S::Mul(d, d);
    const S::V4F32 sumS = S::Add(s2, S::SwapPairs(s2)), sumD = S::Add(d2, S::SwapPairs(d2));
    const S::V4F32 ratio = S::Mul(sumD, ZuMath::RecipRefined_V4F32(sumS));
    S::V4F32 a = S::Sub(S::Set(0.5f), S::Mul(S::Set(0.5f), ZuMath::SqrtEstimate_V4F32(ratio)));
    // A vanishing sum makes the ratio meaningless, so such a bin gets no centre and its sides stay
    // as they are.
    a = S::Select(S::CmpGt(sumS, S::Set(1e-38f)), a, S::Set(0.0f));
    const S::V4F32 vz = S::Mul(a, s);
    S::Store(z + 2 * k, vz);
    S::Store(l + 2 * k, S::Sub(vl, vz));
    S::Store(r + 2 * k, S::Sub(vr, vz));
  }
  // Runs through bin M inclusive, so it takes bin M alone when M is even, and the last two bins
  // when M is odd.
  for (; k <= M; ++k) {
    const float sr = l[2 * k] + r[2 * k], si = l[2 * k + 1] + r[2 * k + 1];
    const float dr = l[2 * k] - r[2 * k], di = l[2 * k + 1] - r[2 * k + 1];
    const float s2 = sr * sr + si * si, d2 = dr * dr + di * di;
    const float a = s2 > 1e-38f ? 0.5f - 0.5f * sqrtf(d2 / s2) : 0.0f;
    z[2 * k] = a * sr;
    z[2 * k + 1] = a * si;
    l[2 * k] -= z[2 * k];
    l[2 * k + 1] -= z[2 * k + 1];
    r[2 * k] -= z[2 * k];
    r[2 * k + 1] -= z[2 * k + 1];
  }
  out_centre.SetReady(true);
  out_centre.SetPolar(false);
}

// Subtracts the nearest whole number of turns: for 4.0, t is about 0.637, r is 1 and the result
// about -2.283.
float CZuFreqWindowPVDR::PrincipalArg(float in_x) {
  const float t = in_x * kInvTwoPi;
  // Far values (and NaN) are left to the wrap that follows every synthesis.
  if (!(fabsf(t) < 8388608.0f)) return in_x;
  const float r = t > 0.0f ? truncf(t + 0.5f) : truncf(t - 0.5f);
  return in_x - kTwoPi * r;
}

float CZuFreqWindowPVDR::WrapPhase(float in_x) {
  if (!(fabsf(in_x) < 1e30f)) return 0.0f;  // no NaN or inf phase reaches the output
  // fmodf keeps the sign of its first argument, hence the extra turn for negatives: -4.0 becomes
  // -0.858, then 5.425, then about 2.283.
  float y = fmodf(in_x + kPi, kTwoPi);
  if (y < 0.0f) y += kTwoPi;
  return y - kPi;
}

// A failure part way leaves the earlier blocks allocated for FreePVDR to release. FreePVDR must
// also precede a repeated call, because Alloc frees only the spectrum itself.
ZURESULT CZuVocoderWindowPVDR::AllocPVDR(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_uFFTSize,
                                         CZuRandomValues* in_pRandGenerator) {
  ZURESULT r = Alloc(in_pAllocator, in_uFFTSize);
  if (r != ZU_Success) return r;
  m_pRandGenerator = in_pRandGenerator;
  const ZuUInt32 uBins = in_uFFTSize / 2 + 1;
  // Room for two entries per bin: one tagged -1 for the previous frame and one tagged 0 for the
  // current frame.
  m_uHeapCapacity = 2 * uBins;
  m_pHeap = static_cast<HeapEntry*>(in_pAllocator->Malloc(m_uHeapCapacity * sizeof(HeapEntry), __FILE__, __LINE__));
  if (!m_pHeap) return ZU_InsufficientMemory;
  m_pbInSet = static_cast<ZuUInt8*>(in_pAllocator->Malloc(uBins, __FILE__, __LINE__));
  if (!m_pbInSet) return ZU_InsufficientMemory;
  memset(m_pbInSet, 0, uBins);
  m_pfScratch = static_cast<float*>(in_pAllocator->Malign(2 * uBins * sizeof(float), 16, __FILE__, __LINE__));
  if (!m_pfScratch) return ZU_InsufficientMemory;
  return ZU_Success;
}

void CZuVocoderWindowPVDR::FreePVDR(IZuPluginMemAlloc* in_pAllocator) {
  if (m_pHeap) in_pAllocator->Free(m_pHeap);
  if (m_pbInSet) in_pAllocator->Free(m_pbInSet);
  if (m_pfScratch) in_pAllocator->Free(m_pfScratch);
  m_pHeap = nullptr;
  m_pbInSet = nullptr;
  m_pfScratch = nullptr;
  m_uHeapSize = m_uHeapCapacity = m_uSetCount = 0;
  Free(in_pAllocator);
}

// Keeps the smallest key at the root. Callers pass negated magnitudes, so the loudest bin is
// popped first.
void CZuVocoderWindowPVDR::HeapPush(float in_fKey, ZuInt16 in_iTag, ZuInt16 in_iBin) {
  if (m_uHeapSize >= m_uHeapCapacity) return;  // cannot happen: every bin enters once per tag
  ZuUInt32 i = m_uHeapSize++;
  const HeapEntry e = {in_fKey, {in_iTag, in_iBin}};
  while (i > 0) {
    const ZuUInt32 parent = (i - 1) / 2;
    if (!(m_pHeap[parent].fKey > e.fKey)) break;
    m_pHeap[i] = m_pHeap[parent];
    i = parent;
  }
  m_pHeap[i] = e;
}

// Needs a heap that is not empty. The last entry sinks from the root while a child has a smaller
// key; when it was the only entry, nothing is written back.
CZuVocoderWindowPVDR::HeapEntry CZuVocoderWindowPVDR::HeapPop() {
  const HeapEntry root = m_pHeap[0];
  const HeapEntry last = m_pHeap[--m_uHeapSize];
  ZuUInt32 i = 0;
  for (;;) {
    const ZuUInt32 left = 2 * i + 1, right = left + 1;
    ZuUInt32 next = i;
    float fNextKey = last.fKey;
    if (left < m_uHeapSize && m_pHeap[left].fKey < fNextKey) {
      next = left;
      fNextKey = m_pHeap[left].fKey;
    }
    if (right < m_uHeapSize && m_pHeap[right].fKey < fNextKey) next = right;
    if (next == i) break;
    m_pHeap[i] = m_pHeap[next];
    i = next;
  }
  if (m_uHeapSize > 0) m_pHeap[i] = last;
  return root;
}

void CZuVocoderWindowPVDR::ComputeVocoderSpectrum(const ZuPolar* U, const ZuPolar* V, const ZuPolar* W,
                                                  float* io_pPreviousDeltaTime, float* io_pPreviousSynthPhases,
                                                  ZuUInt32 in_uHopSizeIn, ZuUInt32 in_uHopSizeOut, bool in_bInitPhases,
                                                  float in_fTolerance) {
  const ZuUInt32 N = m_uFFTSize, M = N / 2;
  const float Ha = (float)in_uHopSizeIn, Hs = (float)in_uHopSizeOut;
  const float fInv2Ha = 1.0f / (2.0f * Ha);
  float* dt = m_pfScratch;
  float* df = m_pfScratch + M + 1;
  ZuPolar* out = Polar();
  for (ZuUInt32 k = 0; k <= M; ++k) {
    // The expected advance in the direction of the stored phases, which are negated arguments: a bin's
    // argument grows by 2 pi Ha k / N per hop, so its stored phase falls by as much.
    const float w = -(kTwoPi * Ha * (float)k / (float)N);
    if (in_bInitPhases) {
      // With no frame before U, the first of the two advances is measured from a phase of 0.
      io_pPreviousDeltaTime[k] =
          ((w + PrincipalArg(U[k].fPhase - w)) + (w + PrincipalArg(V[k].fPhase - U[k].fPhase - w))) * fInv2Ha;
      io_pPreviousSynthPhases[k] = U[k].fPhase;
    }
    // Mean of the advances U to V and V to W, per input sample. Removing the expected advance w
    // before wrapping and adding it back keeps whole turns that the wrapped phases cannot show.
    dt[k] = ((w + PrincipalArg(V[k].fPhase - U[k].fPhase - w)) + (w + PrincipalArg(W[k].fPhase - V[k].fPhase - w))) *
            fInv2Ha;
    const float below = k > 0 ? V[k - 1].fPhase : 0.0f;
    const float above = k < M ? V[k + 1].fPhase : 0.0f;
    // Mean phase step to the two neighbouring bins, divided by the input hop, so that multiplying
    // by the output hop later scales it by Hs / Ha. A neighbour beyond either end counts as phase
    // 0.
    df[k] = (PrincipalArg(V[k].fPhase - below) + PrincipalArg(above - V[k].fPhase)) * fInv2Ha;
  }
  float fMax = 0.0f;
  for (ZuUInt32 k = 0; k < M; ++k) {
    fMax = V[k].fMag > fMax ? V[k].fMag : fMax;
    fMax = U[k].fMag > fMax ? U[k].fMag : fMax;
  }
  const float absTol = in_fTolerance * fMax;
  m_uHeapSize = 0;
  m_uSetCount = 0;
  for (ZuUInt32 k = 0; k <= M; ++k) {
    // Silence (a threshold of 0) has nothing to integrate from: random phases.
    if (V[k].fMag < absTol || absTol == 0.0f) {
      const ZuUInt32 state = m_pRandGenerator ? m_pRandGenerator->GenerateValue() : 0u;
      // Without a generator the state is 0, so such bins all get the phase -pi.
      out[k].fPhase = (float)state * 4.595893e-09f - kPi;
      m_pbInSet[k] = 0;
    } else {
      m_pbInSet[k] = 1;
      ++m_uSetCount;
      // Seeds the heap with the bin's previous-frame magnitude. Every bin in the set has such an
      // entry, so each can get a phase through time even if no neighbour reaches it.
      HeapPush(-U[k].fMag, -1, (ZuInt16)k);
    }
  }
  const float fHalfHs = 0.5f * Hs;
  while (m_uSetCount > 0 && m_uHeapSize > 0) {
    const HeapEntry e = HeapPop();
    // Going through the unsigned type restores bin numbers above 32767, which are negative in the
    // 16-bit field.
    const ZuUInt32 k = (ZuUInt32)(ZuUInt16)e.item[1];
    if (e.item[0] == -1) {
      // A bin already reached from a neighbour has left the set, so its time entry is dropped and
      // its phase is assigned only once.
      if (m_pbInSet[k]) {
        // Trapezoidal step over the output hop: with Hs = 512 and both gradients 0.01 the phase
        // advances by 5.12. It needs last call's values, so both arrays are overwritten only in
        // the final loop.
        out[k].fPhase = io_pPreviousSynthPhases[k] + fHalfHs * (io_pPreviousDeltaTime[k] + dt[k]);
        m_pbInSet[k] = 0;
        --m_uSetCount;
        HeapPush(-V[k].fMag, 0, (ZuInt16)k);
      }
    } else if (e.item[0] == 0) {
      // A bin with a settled phase passes it to unset neighbours on either side, adding the
      // frequency gradient upwards and subtracting it downwards. Each neighbour then joins the
      // heap under its current magnitude, so phase spreads from peaks towards quieter bins.
      if (k + 1 <= M && m_pbInSet[k + 1]) {
        out[k + 1].fPhase = out[k].fPhase + fHalfHs * (df[k] + df[k + 1]);
        m_pbInSet[k + 1] = 0;
        --m_uSetCount;
        HeapPush(-V[k + 1].fMag, 0, (ZuInt16)(k + 1));
      }
      if (k >= 1 && m_pbInSet[k - 1]) {
        out[k - 1].fPhase = out[k].fPhase - fHalfHs * (df[k] + df[k - 1]);
        m_pbInSet[k - 1] = 0;
        --m_uSetCount;
        HeapPush(-V[k - 1].fMag, 0, (ZuInt16)(k - 1));
      }
    }
  }
  for (ZuUInt32 k = 0; k <= M; ++k) {
    out[k].fMag = V[k].fMag;
    io_pPreviousDeltaTime[k] = dt[k];
    // The wrapped phase is stored for the next call as well, so the running phases stay small and
    // keep their float precision.
    const float p = WrapPhase(out[k].fPhase);
    out[k].fPhase = p;
    io_pPreviousSynthPhases[k] = p;
  }
  m_bReady = m_bPolar = true;
}

}  // namespace DSP
