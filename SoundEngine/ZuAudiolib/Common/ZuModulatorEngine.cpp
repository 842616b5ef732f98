/*
 * Runs the running modulator instances through several passes for each audio buffer. Instances are
 * ticked and their parameters copied into batches by kind, then each entry gets an output slot
 * and, for audio-rate use, a slice of its batch's buffer. The three process functions then work on
 * params and outputs alone, without touching the instances. Game sync targets are notified next,
 * and ended instances are unlinked last, so an instance that has ended is still in the list for
 * the notification. Batches and their buffers are kept from one call to the next, so an instance's
 * output pointer holds good only until the next call lays the outputs out again.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuModulatorEngine.h"

#include <math.h>
#include <string.h>

#include <new>

#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuModulator.h"
#include "ZU/SoundEngine/Common/ZuModulatorCtx.h"

namespace {

// Slices hold whole groups of 4 floats, whatever the frame count.
ZuUInt32 Round4Up(ZuUInt32 in_n) { return (in_n + 3u) & ~3u; }
// Lengths of the buffer form: (n + 2) rounded down to a multiple of 4.
ZuUInt64 R4(ZuUInt64 in_n) { return (in_n + 2u) & ~(ZuUInt64)3u; }

ZuReal32 Max(ZuReal32 a, ZuReal32 b) { return a > b ? a : b; }

// The segments of one buffer of an envelope. Positions are on the envelope's time line, in 64 bits.
struct EnvWalk {
  // Null in the single-value form: the segments are still walked, but no frames are written.
  ZuReal32* pBuf;
  // The buffer covers [base, end) and t is the next position to handle, so frame t lives at pBuf[t
  // - base].
  ZuUInt64 base, end, t;
  // v is the level at t, handed from one ramp to the next.
  ZuReal32 v, peak;
  bool bClamp;

  ZuUInt64 StopAt(ZuUInt64 in_segEnd) const { return in_segEnd < end ? in_segEnd : end; }
  // Moves in a straight line from the current level up to the segment's end or the buffer's end. A
  // segment that ended before t is skipped, so the caller can list every segment in order without
  // working out where the buffer starts.
  void Ramp(ZuUInt64 in_segEnd, ZuReal32 in_step) {
    const ZuUInt64 stop = StopAt(in_segEnd);
    if (t >= stop) return;
    // Fits in 32 bits, as the distance is at most the buffer's frame count.
    const ZuUInt32 n = (ZuUInt32)(stop - t);
    const ZuReal32 v0 = v;
    if (pBuf) {
      ZuReal32* p = pBuf + (t - base);
      ZuUInt32 i = 0;
      // Groups of 4: {v, v + step, v + 2 step, v + 3 step}, each later group 4 steps on.
      for (; i + 4 <= n; i += 4) {
        const ZuReal32 g = v0 + (ZuReal32)i * in_step;
        p[i] = g;
        p[i + 1] = g + in_step;
        p[i + 2] = g + 2.f * in_step;
        p[i + 3] = g + 3.f * in_step;
      }
      for (; i < n; ++i) p[i] = v0 + (ZuReal32)i * in_step;
    }
    // Computed from v0 in one go, so both forms get the same end level before clamping and no
    // rounding error builds up frame by frame.
    ZuReal32 v1 = v0 + (ZuReal32)n * in_step;
    if (bClamp) v1 = v1 < 0.f ? 0.f : (v1 > 1.f ? 1.f : v1);
    // A straight line is highest at one of its ends, so these two values are enough for the peak.
    peak = Max(peak, Max(v0, v1));
    v = v1;
    t = stop;
  }
  // Leaves v and peak alone: a ramp after a fill goes on from the level before it, and the caller
  // must raise the peak itself.
  void Fill(ZuUInt64 in_segEnd, ZuReal32 in_value) {
    const ZuUInt64 stop = StopAt(in_segEnd);
    if (t >= stop) return;
    if (pBuf)
      for (ZuUInt64 i = t; i < stop; ++i) pBuf[i - base] = in_value;
    t = stop;
  }
};

template <class T>
T* NewBatch() {
  // Three allocations that succeed or fail together, so a batch in a list has both arrays. The
  // audio buffer is left to PrepareBuffer.
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(T));
  if (!p) return nullptr;
  T* b = ::new (p) T();
  b->m_params = static_cast<decltype(b->m_params)>(
      ZU::MemoryMgr::Malign(ZuMemID_Object, sizeof(*b->m_params) * T::kCapacity, 16));
  b->m_outputs = static_cast<decltype(b->m_outputs)>(
      ZU::MemoryMgr::Malign(ZuMemID_Object, sizeof(*b->m_outputs) * T::kCapacity, 16));
  if (!b->m_params || !b->m_outputs) {
    if (b->m_params) ZU::MemoryMgr::Free(ZuMemID_Object, b->m_params);
    if (b->m_outputs) ZU::MemoryMgr::Free(ZuMemID_Object, b->m_outputs);
    b->~T();
    ZU::MemoryMgr::Free(ZuMemID_Object, p);
    return nullptr;
  }
  return b;
}

template <class T>
void FreeBatch(T* in_p) {
  // Does not unlink the batch, so callers read pNextItem first. Only the buffer may be null here,
  // since it is made on demand.
  if (in_p->m_pBuffer) ZU::MemoryMgr::Free(ZuMemID_Object, in_p->m_pBuffer);
  ZU::MemoryMgr::Free(ZuMemID_Object, in_p->m_params);
  ZU::MemoryMgr::Free(ZuMemID_Object, in_p->m_outputs);
  in_p->~T();
  ZU::MemoryMgr::Free(ZuMemID_Object, in_p);
}

template <class T>
void FreeAfter(T* in_p) {
  // Keeps in_p itself and cuts the list behind it.
  T* p = static_cast<T*>(in_p->pNextItem);
  in_p->pNextItem = nullptr;
  while (p) {
    T* next = static_cast<T*>(p->pNextItem);
    FreeBatch(p);
    p = next;
  }
}

template <class T>
void FreeAll(CZuModulatorEngine::BatchList<T>& io_list) {
  T* p = io_list.pFirst;
  io_list.pFirst = nullptr;
  while (p) {
    T* next = static_cast<T*>(p->pNextItem);
    FreeBatch(p);
    p = next;
  }
}

// The gathering of one kind: the batch in use and the list it belongs to.
template <class T>
struct Gatherer {
  CZuModulatorEngine::BatchList<T>* pList;
  T* pCur;
  T* pLast;

  // Empties the counts but keeps the memory. m_uBufferSizeAllocated is left as it is, so
  // PrepareBuffer can use last time's buffer again.
  void Start(CZuModulatorEngine::BatchList<T>& io_list) {
    pList = &io_list;
    pCur = io_list.pFirst;
    pLast = nullptr;
    for (T* p = io_list.pFirst; p; p = static_cast<T*>(p->pNextItem)) {
      p->m_uParams = p->m_uOutputs = 0;
      p->m_uBufferSizeNeeded = 0;
      pLast = p;
    }
  }
  // The next params entry, a batch added when all are full; null when none can be had.
  T* Slot() {
    // The 17th entry moves on to the second batch, whose count Start has already cleared. pCur
    // becomes null past the tail, which is why a new batch can be linked straight after pLast. The
    // caller raises m_uParams itself once the entry is filled.
    if (pCur && pCur->m_uParams == T::kCapacity) pCur = static_cast<T*>(pCur->pNextItem);
    if (!pCur) {
      T* b = NewBatch<T>();
      if (!b) return nullptr;
      if (pLast) pLast->pNextItem = b;
      else pList->pFirst = b;
      pLast = pCur = b;
    }
    return pCur;
  }
  void Trim() {
    // The last batch used, less than half full: the ones after it go.
    T* p = pCur ? pCur : pList->pFirst;
    // With 20 entries the second batch holds 4, fewer than 8, so a third is freed. With 24 it
    // holds 8 and the spare stays, which avoids freeing and allocating again when the count hovers
    // around a batch boundary.
    if (p && p->m_uParams < T::kCapacity / 2) FreeAfter(p);
  }
};

// The outputs of one batch's entries for audio rate: their slices in the batch buffer. False when the
// buffer cannot be had (the outputs then keep their initial values).
template <class T>
bool PrepareBuffer(T& io_b) {
  // The buffer only grows. The old one is freed before the new one is asked for, as its contents
  // are not needed any more.
  if (io_b.m_uBufferSizeNeeded > io_b.m_uBufferSizeAllocated) {
    if (io_b.m_pBuffer) ZU::MemoryMgr::Free(ZuMemID_Object, io_b.m_pBuffer);
    // Cleared before the allocation so that after a failure the size agrees with the null pointer
    // and the next call tries again.
    io_b.m_uBufferSizeAllocated = 0;
    io_b.m_pBuffer = static_cast<ZuReal32*>(
        ZU::MemoryMgr::Malign(ZuMemID_Object, (size_t)io_b.m_uBufferSizeNeeded * sizeof(ZuReal32), 16));
    if (!io_b.m_pBuffer) return false;
    io_b.m_uBufferSizeAllocated = io_b.m_uBufferSizeNeeded;
  }
  ZuReal32* p = io_b.m_pBuffer;
  for (ZuUInt32 i = 0; i < io_b.m_uOutputs; ++i) {
    const ZuUInt32 n = io_b.m_params[i].m_uBufferSize;
    io_b.m_outputs[i].m_pBuffer = n ? p : nullptr;
    // Whole groups of 4 floats are 16 bytes, so each slice starts on the 16-byte alignment of the
    // buffer. With 6 frames the slices start at 0, 8, 16, and an entry with no buffer takes no
    // room.
    p += Round4Up(n);
  }
  return true;
}

bool TakesPart(const CZuModulatorCtx* in_p) {
  if (in_p->IsFinishedOrTerminated()) return false;
  const ZuModulatorScope s = in_p->Scope();
  // The second test needs at least one voice that is not paused, except for Global scope. With 0
  // voices and 0 paused, 0 < 0 fails, so a GameObject instance without voices is left out too.
  return (s >= ZuModulatorScope_GameObject || in_p->m_iVoiceCount > 0) &&
         (s == ZuModulatorScope_Global || in_p->m_iPausedCount < in_p->m_iVoiceCount);
}

}  // namespace

// Lays the envelope out on a time line: silence up to off, two attack halves of H frames (up to K,
// then up to 1), decay to sus, a hold until R, then the release. Each buffer walks the whole list
// of segments, and EnvWalk skips or cuts those outside it. In the buffer form lengths are rounded
// to groups of 4 frames.
void ZuEnvelopeProcess(const ZuEnvelopeParams& in_p, ZuUInt32 in_uFrames, ZuEnvelopeOutput& io_out,
                       ZuReal32* out_pBuffer) {
  const bool bBuf = out_pBuffer != nullptr;
  const ZuReal32 S = in_p.m_fStartValue, K = in_p.m_fCurve, sus = in_p.m_fSustain;
  // An attack of 100 gives H = 50 for a single value and 52 for a buffer. An attack of 3 gives 1
  // and 0, which is why the no-attack test differs between the forms; in both it holds exactly
  // when H is 0.
  const ZuUInt64 H = bBuf ? R4(in_p.m_uAttack / 2) : in_p.m_uAttack / 2;
  const ZuUInt64 decay = bBuf ? R4(in_p.m_uDecay) : in_p.m_uDecay;
  const ZuUInt64 release = bBuf ? R4(in_p.m_uRelease) : in_p.m_uRelease;
  const bool bNoAttack = bBuf ? H == 0 : in_p.m_uAttack <= 1;
  const ZuUInt64 off = in_p.m_uStartOffsetFrames & ~3u;
  ZuUInt64 R = (bBuf ? R4(in_p.m_uReleaseFrame) : (ZuUInt64)in_p.m_uReleaseFrame) + off;
  const ZuUInt64 e = in_p.m_uElapsedFrames;
  // The elapsed count already includes this buffer, so its first frame lies in_uFrames earlier.
  ZuUInt64 f = e >= in_uFrames ? e - in_uFrames : 0;
  io_out.m_fPeak = S;
  io_out.m_eNextState = ZuModulatorState_Invalid;
  // A start value above 0 enters the attack part way: k is the position where the curve reaches S.
  // With H = 100 and K = 0.5, S = 0.25 gives 50 and S = 0.75 gives 150. R moves by the same amount
  // as f, so the time left until the release is unchanged.
  if (S > 0.f) {
    ZuReal64 k;
    // The order of the cases keeps the divisors away from 0: K = 1 does not reach 1 - K with S >=
    // K, and K = 0 does not reach S * H / K.
    if (K >= 1.f && S >= K) k = (ZuReal64)H;  // the curve's top is the attack's middle
    else if (S >= K || K <= 0.f) k = (ZuReal64)H + ((ZuReal64)S - K) * (ZuReal64)H / (1.0 - K);
    else k = (ZuReal64)S * (ZuReal64)H / K;
    ZuUInt64 ki = (isfinite(k) && k > 0.0) ? (ZuUInt64)ZuModulatorSatFrames(k) : 0;
    if (bBuf) ki = R4(ki);
    f += ki;
    R += ki;
  }
  EnvWalk w;
  w.pBuf = out_pBuffer;
  w.base = w.t = f;
  w.end = f + in_uFrames;
  // Past position 0 the walk goes on from the last output, so the level has no jump between
  // buffers.
  w.v = f == 0 ? S : in_p.m_fPreviousOutput;
  w.peak = io_out.m_fPeak;
  w.bClamp = bBuf;
  // The frames are 0 but v keeps its level, and v is what m_fOutput reports when the buffer ends
  // inside the offset. The attack therefore still starts from the right level in a later buffer.
  if (w.t < off) {
    w.peak = Max(w.peak, 0.f);
    w.Fill(off, 0.f);
  }
  // A release during the attack cuts the halves short: both ends are limited to R.
  const ZuUInt64 a1 = off + H < R ? off + H : R;
  const ZuUInt64 a2 = off + 2 * H < R ? off + 2 * H : R;
  const ZuReal32 hf = (ZuReal32)H;
  // With no attack hf is 0, so the steps are set to 0 instead of dividing by it.
  w.Ramp(a1, bNoAttack ? 0.f : K / hf);
  w.Ramp(a2, bNoAttack ? 0.f : (1.f - K) / hf);
  const ZuReal32 dstep = decay ? (sus - 1.f) / (ZuReal32)decay : 0.f;
  const ZuUInt64 dFull = a2 + decay;
  w.Ramp(dFull < R ? dFull : R, dstep);
  ZuUInt64 P = 0;
  ZuReal32 Lp = sus, pstep = 0.f;
  // The release came before the decay was over, so the level at R may still be above sus. The
  // first P frames of the release bring it down to the line that falls from sus at R to 0 at R +
  // release.
  if (R < dFull) {
    // The level the attack had reached when it ended or was cut. With H = 100, K = 0.5 and a
    // release 150 frames in, this is (50 + 0.5 * (100 - 50)) / 100 = 0.75.
    const ZuReal32 L = bNoAttack ? 1.f : ((ZuReal32)(a2 - a1) + K * ((ZuReal32)(a1 - off) - (ZuReal32)(a2 - a1))) / hf;
    if (L > sus) {
      // Frames the decay slope needs to get from L down to sus; 0 for a flat decay, which leaves P
      // at 0.
      const ZuReal64 need = dstep != 0.f ? floor(((ZuReal64)L - sus) / fabs((ZuReal64)dstep)) : 0.0;
      ZuReal64 smallest = (ZuReal64)release;
      if ((ZuReal64)(dFull - R) < smallest) smallest = (ZuReal64)(dFull - R);
      if (need < smallest) smallest = need;
      P = (ZuUInt64)(smallest / 2);
      if (bBuf) P = R4(P);
      // A release of 0 frames has no share of the sustain to give back.
      const ZuReal64 term = release ? (ZuReal64)P * sus / (ZuReal64)release : 0.0;
      // The step from the level at R to sus - term. With L = 1, sus = 0.5, a decay of 100 from a2
      // = 100, R = 120 and a release of 100, P is 40 and term 0.2: the level goes from 0.9 to 0.3
      // in steps of -0.015. The test keeps P = 0 out of the division.
      if (smallest >= 2 && P > 0)
        pstep = (ZuReal32)(((ZuReal64)dstep * ((ZuReal64)a2 - (ZuReal64)R) - ((ZuReal64)L - sus) - term) / (ZuReal64)P);
      Lp = (ZuReal32)(sus + term);
    }
  }
  // Sustain holds the level reached.
  if (w.t < R) {
    const ZuReal32 hold = w.v;
    w.Fill(R, hold);
    w.peak = Max(w.peak, hold);
  }
  w.Ramp(R + P, pstep);
  const ZuUInt64 relEnd = R + release;
  // Rounding can make P equal to the release: a release of 4 halves to 2, which R4 takes to 4. The
  // test avoids dividing by 0 then, and for a release of 0.
  w.Ramp(relEnd, release > P ? -Lp / (ZuReal32)(release - P) : 0.f);
  // A release that ends exactly with the buffer is not finished yet; the next buffer reports it.
  if (relEnd < w.end) {
    io_out.m_eNextState = ZuModulatorState_Finished;
    w.peak = Max(w.peak, 0.f);
    w.Fill(w.end, 0.f);
    io_out.m_fOutput = 0.f;
  } else {
    io_out.m_fOutput = w.v;
  }
  io_out.m_fPeak = w.peak;
}

void ZuTimeModProcess(const ZuTimeModParams& in_p, ZuUInt32 in_uFrames, ZuUInt32 in_uSampleRate,
                      ZuTimeModOutput& io_out, ZuReal32* out_pBuffer) {
  io_out.m_eNextState = ZuModulatorState_Invalid;
  const ZuUInt32 d = in_p.m_uDuration;
  ZuUInt32 n = in_p.m_uElapsedFrames;
  // A duration of 0 never wraps.
  if (d > 0 && d < n && n < in_p.m_uLoopsDuration) n %= d;
  ZuReal64 value;
  if (n < in_p.m_uReleaseFrame) {
    value = (ZuReal64)(d < n ? d : n) / (ZuReal64)in_uSampleRate;
  } else {
    value = (ZuReal64)d / (ZuReal64)in_uSampleRate;
    io_out.m_eNextState = ZuModulatorState_Finished;
  }
  const ZuReal32 v = (ZuReal32)value;
  // Time advances once per buffer: all its frames get the same value.
  if (out_pBuffer)
    for (ZuUInt32 i = 0; i < in_uFrames; ++i) out_pBuffer[i] = v;
  io_out.m_fPeak = Max(v, 0.f);
  io_out.m_fOutput = v;
}

void ZuLFOProcess(const ZuLFOParams& in_p, ZuUInt32 in_uFrames, ZuLFOOutput& io_out, ZuReal32* out_pBuffer) {
  using namespace DSP::LFO;
  io_out.m_eNextState = ZuModulatorState_Invalid;
  // Works on a copy, so the output carries a state even when the waveform is out of range and
  // nothing is produced.
  io_out.m_lfo = in_p.m_lfo;
  DSP::LFO::State& s = io_out.m_lfo;
  // Sine phase runs over 2 pi and the other wrapped waveforms over 1. The random waveform's phase
  // is left unwrapped.
  if (s.eWaveform == WAVEFORM_SINE) s.fPhase = fmodf(s.fPhase, kTwoPi);
  else if (s.eWaveform != WAVEFORM_RND) s.fPhase = fmodf(s.fPhase, 1.f);
  if (s.eWaveform >= WAVEFORM_NUM) {
    // Nothing is produced: the output is 0.
    if (out_pBuffer) memset(out_pBuffer, 0, in_uFrames * sizeof(ZuReal32));
    io_out.m_fOutput = io_out.m_fPeak = 0.f;
    return;
  }
  const ZuUInt32 e = in_p.m_uElapsedFrames, A = in_p.m_uAttack;
  const ZuReal32 D = in_p.m_fDepth;
  const ZuUInt32 eStart = e - in_uFrames;  // unsigned, as the ramp test wants
  // When fewer frames have elapsed than the buffer holds, eStart wraps: 100 - 512 becomes
  // 4294966884, which is not below A, so full depth is used. An attack of 0 also gives full depth,
  // without a division by 0.
  const ZuReal32 dStart = eStart < A ? D * (ZuReal32)eStart / (ZuReal32)A : D;
  DSP::MonoLFO<DSP::Unipolar, DSP::ModulatorLFOOutputPolicy> lfo;
  lfo.m_state = s;
  DSP::ModulatorLFOOutputPolicy policy;
  if (in_p.m_uBufferSize && out_pBuffer) {
    // Depth moves across the buffer: with an attack of 1000, 250 frames and 500 elapsed it goes
    // from a quarter to half of D.
    const ZuReal32 dEnd = e < A ? D * (ZuReal32)e / (ZuReal32)A : D;
    lfo.ProduceBuffer(out_pBuffer, in_uFrames, dEnd, dStart, in_p.m_DspParams.fPWM, policy);
    // Needs at least one frame.
    io_out.m_fOutput = out_pBuffer[in_uFrames - 1];
    // Taken from the depth, without scanning the samples.
    io_out.m_fPeak = dEnd;
  } else {
    if (in_uFrames > 1) {
      // Only one sample is made, so the phase first skips the other frames: 511 steps for a buffer
      // of 512.
      lfo.m_state.fPhase += lfo.m_state.fPhaseDelta * (ZuReal32)(in_uFrames - 1);
      const ZuReal32 P = Period(lfo.m_state.eWaveform);
      if (lfo.m_state.eWaveform != WAVEFORM_RND) lfo.m_state.fPhase = fmodf(lfo.m_state.fPhase, P);
    }
    ZuReal32 v = 0.f;
    lfo.ProduceBuffer(&v, 1, dStart, dStart, in_p.m_DspParams.fPWM, policy);
    io_out.m_fOutput = io_out.m_fPeak = v;
  }
  io_out.m_lfo = lfo.m_state;
}

void CZuModulatorEngine::AddContext(CZuModulatorCtx* in_pCtx) {
  // This reference is given back when the instance is retired in ProcessModulators or in Term. The
  // link is inside the instance, so it can be in one such list at a time.
  in_pCtx->AddRef();
  in_pCtx->pNextItem = nullptr;
  if (m_pLastCtx) m_pLastCtx->pNextItem = in_pCtx;
  else m_pFirstCtx = in_pCtx;
  m_pLastCtx = in_pCtx;
  ++m_uNumCtx;
}

ZURESULT CZuModulatorEngine::ProcessModulators(ZuUInt32 in_uFrames) {
  Gatherer<CZuLFOBatch> lfo;
  Gatherer<CZuEnvelopeBatch> env;
  Gatherer<CZuTimeModBatch> tm;
  lfo.Start(m_lfoBatches);
  env.Start(m_envBatches);
  tm.Start(m_timeBatches);
  ZURESULT res = ZU_Success;
  CZuModulatorCtx* pStop = nullptr;  // the first instance left out after a failure
  for (CZuModulatorCtx* p = m_pFirstCtx; p; p = p->pNextItem) {
    // Comes before the test below, so instances that take no part in this buffer are ticked as
    // well.
    p->Tick(in_uFrames);
    if (!TakesPart(p)) continue;
    bool bOk = false;
    switch (p->Modulator()->Type()) {
      case ZuModulatorType_LFO:
        if (CZuLFOBatch* b = lfo.Slot()) {
          static_cast<CZuLFOCtx*>(p)->FillParams(b->m_params[b->m_uParams]);
          // The count goes up only once the entry is filled, and m_params, m_ctxs and m_outputs
          // share the same index.
          b->m_ctxs[b->m_uParams++] = p;
          bOk = true;
        }
        break;
      case ZuModulatorType_Envelope:
        if (CZuEnvelopeBatch* b = env.Slot()) {
          b->m_params[b->m_uParams] = static_cast<CZuEnvelopeCtx*>(p)->m_params;
          b->m_ctxs[b->m_uParams++] = p;
          bOk = true;
        }
        break;
      default:
        if (CZuTimeModBatch* b = tm.Slot()) {
          b->m_params[b->m_uParams] = static_cast<CZuTimeModCtx*>(p)->m_params;
          b->m_ctxs[b->m_uParams++] = p;
          bOk = true;
        }
        break;
    }
    if (!bOk) {
      // What has been gathered so far is still processed; instances without an entry end up with a
      // null m_pOutput.
      res = ZU_InsufficientMemory;
      pStop = p;
      break;
    }
  }
  lfo.Trim();
  env.Trim();
  tm.Trim();

  // Outputs, in the order the entries were made; the heads come from the contexts as they are now.
  auto layOut = [](auto* in_pFirst, ZuUInt32 in_uFrames) {
    for (auto* b = in_pFirst; b; b = static_cast<decltype(in_pFirst)>(b->pNextItem)) {
      for (ZuUInt32 i = 0; i < b->m_uParams; ++i) {
        CZuModulatorCtx* c = b->m_ctxs[i];
        auto& params = b->m_params[i];
        auto& out = b->m_outputs[i];
        // These are the values an instance sees if its batch gets no buffer and is not processed.
        memset(static_cast<void*>(&out), 0, sizeof(out));
        out.m_eNextState = ZuModulatorState_Invalid;
        ZuModulatorParams& head = params;
        const ZuReal32 fPrev = c->m_fLastOutput;
        head.m_eState = c->State();
        head.m_uStartOffsetFrames = c->m_uStartOffsetFrames;
        head.m_uReleaseFrame = c->m_uReleaseFrame;
        head.m_uElapsedFrames = c->m_uElapsedFrames;
        head.m_fPreviousOutput = fPrev;
        // 0 selects the single-value form: PrepareBuffer then hands out a null slice.
        head.m_uBufferSize = c->m_uBufferSizeNeeded ? in_uFrames : 0;
        // Must round as PrepareBuffer does, or the slices would not fit the total.
        b->m_uBufferSizeNeeded += Round4Up(head.m_uBufferSize);
        c->m_pOutput = &out;
        ++b->m_uOutputs;
      }
    }
  };
  // Pointers from the previous call may lead into batches Trim has just freed, so all are cleared
  // before layOut sets the ones in use.
  for (CZuModulatorCtx* p = m_pFirstCtx; p; p = p->pNextItem) p->m_pOutput = nullptr;
  layOut(m_lfoBatches.pFirst, in_uFrames);
  layOut(m_envBatches.pFirst, in_uFrames);
  layOut(m_timeBatches.pFirst, in_uFrames);

  for (CZuLFOBatch* b = m_lfoBatches.pFirst; b; b = static_cast<CZuLFOBatch*>(b->pNextItem)) {
    // A failure ends this kind only; the other kinds are still processed.
    if (!PrepareBuffer(*b)) break;
    for (ZuUInt32 i = 0; i < b->m_uOutputs; ++i)
      ZuLFOProcess(b->m_params[i], in_uFrames, b->m_outputs[i], b->m_outputs[i].m_pBuffer);
  }
  for (CZuEnvelopeBatch* b = m_envBatches.pFirst; b; b = static_cast<CZuEnvelopeBatch*>(b->pNextItem)) {
    if (!PrepareBuffer(*b)) break;
    for (ZuUInt32 i = 0; i < b->m_uOutputs; ++i)
      ZuEnvelopeProcess(b->m_params[i], in_uFrames, b->m_outputs[i], b->m_outputs[i].m_pBuffer);
  }
  const ZuUInt32 sr = ZuAudioLibSettings::g_pipelineCoreFrequency;
  for (CZuTimeModBatch* b = m_timeBatches.pFirst; b; b = static_cast<CZuTimeModBatch*>(b->pNextItem)) {
    if (!PrepareBuffer(*b)) break;
    for (ZuUInt32 i = 0; i < b->m_uOutputs; ++i)
      ZuTimeModProcess(b->m_params[i], in_uFrames, sr, b->m_outputs[i], b->m_outputs[i].m_pBuffer);
  }
  (void)pStop;

  for (CZuModulatorCtx* p = m_pFirstCtx; p; p = p->pNextItem) p->NotifyGameSyncTargets();

  CZuModulatorCtx* pPrev = nullptr;
  for (CZuModulatorCtx* p = m_pFirstCtx; p;) {
    // Read first, as Release may destroy the instance.
    CZuModulatorCtx* pNext = p->pNextItem;
    // Up to NoteOrEvent scope an instance ends with its last voice; wider scopes stay until they
    // are finished or terminated.
    const bool bNoVoice = p->Scope() <= ZuModulatorScope_NoteOrEvent && p->m_iVoiceCount <= 0;
    if (p->IsFinishedOrTerminated() || bNoVoice) {
      if (pPrev) pPrev->pNextItem = pNext;
      else m_pFirstCtx = pNext;
      // Keeps AddContext appending to a live tail, or to an empty list when the last instance
      // goes.
      if (m_pLastCtx == p) m_pLastCtx = pPrev;
      --m_uNumCtx;
      p->pNextItem = nullptr;
      p->Term();
      p->Release();
    } else {
      pPrev = p;
    }
    p = pNext;
  }
  return res;
}

void CZuModulatorEngine::Term() {
  while (CZuModulatorCtx* p = m_pFirstCtx) {
    // The head moves on before the instance is ended, so the list does not hold it during its own
    // Term and Release.
    m_pFirstCtx = p->pNextItem;
    p->pNextItem = nullptr;
    p->MarkFinished();
    p->Term();
    p->Release();
  }
  m_pLastCtx = nullptr;
  m_uNumCtx = 0;
  // Batches go after the instances, whose m_pOutput points into them. The lists are left empty, so
  // a second call, such as the destructor's, finds nothing to do.
  FreeAll(m_lfoBatches);
  FreeAll(m_envBatches);
  FreeAll(m_timeBatches);
}
