/*
 * Shifts pitch by reading a delay line at a different speed from the one it is written at. Each
 * channel has its own ring, write offset and fractional delay, while the rate difference is
 * shared. ProcessChannel moves the delay by that difference per sample and crossfades two taps
 * half a line apart, so that the jump when the delay wraps falls where its tap is silent. Init
 * must succeed before processing, and SetPitchFactor has to follow it because Init sets the
 * difference back to 0.
 */
#include "SoundEngine/Plugins/Common/ZuDelayPitchShift.h"

#include <math.h>
#include <string.h>

#include <new>

#include "SoundEngine/Plugins/Common/ZuPluginParamValue.h"

namespace ZU {
namespace DSP {

namespace {
const float kMaxWindowMs = 60000.0f;
const ZuUInt32 kMinLength = 8;
// This is 2^28 frames, so a line of 4-byte floats takes at most 2^30 bytes.
const float kMaxFrames = 268435456.0f;
}  // namespace

ZuUInt32 ZuDelayPitchShift::WindowFrames(float in_fMs, ZuUInt32 in_uSampleRate) {
  const float fMs = ZuPluginClamp(in_fMs, 0.0f, kMaxWindowMs);
  const float fFrames = floorf(fMs * 0.001f * (float)in_uSampleRate);
  // A rate no engine runs at could still not wrap the length or its size in bytes.
  return fFrames < kMaxFrames ? (ZuUInt32)fFrames : (ZuUInt32)kMaxFrames;
}

// Rounds up to a multiple of 4 with a floor of 8: 441 frames become 444, and 0 become 8. An even
// length lets the two taps sit exactly half a line apart.
ZuUInt32 ZuDelayPitchShift::LineLength(float in_fMs, ZuUInt32 in_uSampleRate) {
  const ZuUInt32 uLength = (WindowFrames(in_fMs, in_uSampleRate) + 3u) & ~3u;
  return uLength < kMinLength ? kMinLength : uLength;
}

ZURESULT ZuDelayPitchShift::Init(IZuPluginMemAlloc* in_pAllocator, float in_fMaxDelayTimeMs,
                                 unsigned int in_uNumChannels, unsigned int in_uSampleRate) {
  Term(in_pAllocator);
  m_fReadWriteRateDelta = 0.0f;
  if (in_uNumChannels == 0) return ZU_Success;
  const ZuUInt32 uLength = LineLength(in_fMaxDelayTimeMs, in_uSampleRate);
  m_DelayLines = static_cast<CZuDelayLineMemory<float>*>(
      in_pAllocator->Malloc(sizeof(CZuDelayLineMemory<float>) * in_uNumChannels, __FILE__, __LINE__));
  if (!m_DelayLines) return ZU_InsufficientMemory;
  // All lines are constructed before anything else can fail, because Term reads the pointers of
  // every line, including those a failed allocation kept Init from reaching.
  for (ZuUInt32 c = 0; c < in_uNumChannels; ++c) ::new (&m_DelayLines[c]) CZuDelayLineMemory<float>();
  // Set as soon as the lines exist, so Term can walk them after a later failure. Memory from a
  // partial Init is held until Term or the next Init.
  m_uNumChannels = in_uNumChannels;
  m_uDelayLength = uLength;
  m_fFractDelay = static_cast<float*>(in_pAllocator->Malloc(sizeof(float) * in_uNumChannels, __FILE__, __LINE__));
  if (!m_fFractDelay) return ZU_InsufficientMemory;
  for (ZuUInt32 c = 0; c < in_uNumChannels; ++c) {
    CZuDelayLineMemory<float>& line = m_DelayLines[c];
    line.m_ppDelay = static_cast<float**>(in_pAllocator->Malloc(sizeof(float*), __FILE__, __LINE__));
    if (!line.m_ppDelay) return ZU_InsufficientMemory;
    line.m_ppDelay[0] = static_cast<float*>(in_pAllocator->Malign(sizeof(float) * uLength, 16, __FILE__, __LINE__));
    if (!line.m_ppDelay[0]) return ZU_InsufficientMemory;
    line.m_uNumChannels = 1;
    line.m_uDelayLineLength = uLength;
  }
  // Silent from the start, so an Execute before the first Reset reads no stale memory.
  Reset();
  return ZU_Success;
}

// Frees each line's samples before the pointer array that holds them, and the lines last. The
// cleared members make a second call harmless.
void ZuDelayPitchShift::Term(IZuPluginMemAlloc* in_pAllocator) {
  if (m_DelayLines) {
    for (ZuUInt32 c = 0; c < m_uNumChannels; ++c) {
      CZuDelayLineMemory<float>& line = m_DelayLines[c];
      if (!line.m_ppDelay) continue;
      if (line.m_ppDelay[0]) in_pAllocator->Free(line.m_ppDelay[0]);
      in_pAllocator->Free(line.m_ppDelay);
    }
    in_pAllocator->Free(m_DelayLines);
  }
  if (m_fFractDelay) in_pAllocator->Free(m_fFractDelay);
  m_DelayLines = nullptr;
  m_fFractDelay = nullptr;
  m_uNumChannels = 0;
  m_uDelayLength = 0;
}

// Clears the sound and the positions but keeps the pitch factor.
void ZuDelayPitchShift::Reset() {
  if (!IsReady()) return;
  for (ZuUInt32 c = 0; c < m_uNumChannels; ++c) {
    CZuDelayLineMemory<float>& line = m_DelayLines[c];
    if (line.m_ppDelay && line.m_ppDelay[0]) memset(line.m_ppDelay[0], 0, sizeof(float) * line.m_uDelayLineLength);
    line.m_uOffset = 0;
    m_fFractDelay[c] = 0.0f;
  }
}

void ZuDelayPitchShift::SetPitchFactor(float in_fPitchFactor) {
  if (in_fPitchFactor != 1.0f) {
    // The read position moves 1 - delta samples per sample written, which is the factor: 2 gives a
    // delta of -1 and 0.5 gives 0.5.
    m_fReadWriteRateDelta = 1.0f - in_fPitchFactor;
    return;
  }
  m_fReadWriteRateDelta = 0.0f;
  // With the delay held at 0 the crossfade rests on the second tap, so the output is the input
  // half a line late rather than a mix of two delays.
  if (m_fFractDelay)
    for (ZuUInt32 c = 0; c < m_uNumChannels; ++c) m_fFractDelay[c] = 0.0f;
}

void ZuDelayPitchShift::ProcessChannel(const float* in_pIn, float* out_pOut, unsigned int in_uFrames,
                                       unsigned int in_uChannel) {
  // Returning here leaves the output buffer untouched.
  if (!IsReady() || in_uChannel >= m_uNumChannels) return;
  CZuDelayLineMemory<float>& line = m_DelayLines[in_uChannel];
  float* buf = line.m_ppDelay[0];
  if (!buf) return;
  const ZuUInt32 L = m_uDelayLength;
  const ZuUInt32 uH = L / 2;
  const float fL = (float)L, fH = (float)uH, fInvH = 1.0f / fH;
  const float delta = m_fReadWriteRateDelta;
  float D = m_fFractDelay[in_uChannel];
  ZuUInt32 w = line.m_uOffset;
  for (unsigned int n = 0; n < in_uFrames; ++n) {
    D += delta;
    if (D >= fL)
      D -= fL;
    else if (D < 0.0f)
      D += fL;
    // Rounding can leave D at L after the addition; the taps need it below L.
    if (!(D < fL)) D = 0.0f;
    // w - D split into whole samples and a fraction, so the fraction is exact whatever w is and the
    // second tap, H whole samples further back, shares it. D >= 0: truncation is the floor.
    const ZuInt32 iWhole = (ZuInt32)D;
    const float fFrac = D - (float)iWhole;
    ZuInt32 i1 = (ZuInt32)w - iWhole;
    float a = 0.0f;
    // Interpolation runs forward from the older sample: with w = 10 and D = 3.25 the position is
    // 6.75, so i1 becomes 6, a is 0.75, and the tap takes a quarter of sample 6 and three quarters
    // of sample 7.
    if (fFrac > 0.0f) {
      i1 -= 1;
      a = 1.0f - fFrac;
    }
    // One addition is enough: D is below L, so i1 is never under -L.
    if (i1 < 0) i1 += (ZuInt32)L;
    const ZuUInt32 u1 = (ZuUInt32)i1;
    const ZuUInt32 u1n = u1 + 1 == L ? 0 : u1 + 1;
    // Half a line back, with the wrap chosen first so the unsigned subtraction cannot go below 0.
    const ZuUInt32 u2 = u1 >= uH ? u1 - uH : u1 + (L - uH);
    const ZuUInt32 u2n = u2 + 1 == L ? 0 : u2 + 1;
    const float t1 = buf[u1] * (1.0f - a) + buf[u1n] * a;
    const float t2 = buf[u2] * (1.0f - a) + buf[u2n] * a;
    // Written after both taps are read, since a tap may still need the oldest sample in this slot.
    // Reading the input before the output is stored also lets both be the same buffer.
    buf[w] = in_pIn[n];
    // The second tap's weight is |D - H| / H: 0 at D = H, where the first tap plays alone, and 1
    // at D = 0 or L, where the first tap wraps unheard.
    out_pOut[n] = t1 + (t2 - t1) * (fabsf(D - fH) * fInvH);
    if (++w == L) w = 0;
  }
  // The delay and write offset are saved per channel, so the next block carries on from here.
  m_fFractDelay[in_uChannel] = D;
  line.m_uOffset = w;
}

}  // namespace DSP
}  // namespace ZU
