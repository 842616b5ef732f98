/*
 * Turns float channels into interleaved 16-bit frames, either channel by channel or folded down to
 * stereo. Both paths apply a linear gain ramp over the frames. The downmix looks up which input
 * channels feed left and right for a speaker mask, then adds them one after another into a cleared
 * output, with a scale per speaker group. SupportsDownMix must be asked first, because a mask
 * without an entry in the table contributes nothing.
 */
#include "SoundEngine/Plugins/Effects/ZuRecorder/ZuRecorderConvert.h"

#include "ZU/SoundEngine/Common/ZuDecibel.h"

namespace {

constexpr ZuUInt32 kStandard = 1;
constexpr ZuUInt32 kFL = 0x1, kFR = 0x2, kFC = 0x4, kLFE = 0x8;
constexpr ZuUInt32 kDownMixAll = 0x637;  // FL FR FC BL BR SL SR

// NaN compares false both ways and lands on 0.
ZuReal32 Saturate(ZuReal32 in_f, ZuReal32 in_fMin, ZuReal32 in_fMax) {
  if (in_f > in_fMax) return in_fMax;
  if (in_f < in_fMin) return in_fMin;
  return in_f == in_f ? in_f : 0.0f;
}

// Full scale is symmetric: 1.0 gives 32767 and -1.0 gives -32767, so -32768 is not produced here.
// 0.5 gives 16383.5, cut to 16383.
ZuInt16 ToPcm(ZuReal32 in_f) { return (ZuInt16)(Saturate(in_f, -1.0f, 1.0f) * 32767.0f); }

bool HasLFE(ZuChannelConfig in_cfg) { return in_cfg.eConfigType == kStandard && (in_cfg.uChannelMask & kLFE); }

struct Contribution {
  ZuUInt8 uLeft, uRight;  // input channels
  ZuUInt8 uLevel;         // 0 centre, 1 front, 2 surround, 3 rear
};

enum { C = 0, F = 1, S = 2, R = 3 };

// The contributions of each mask, in the order they are added (the LFE comes after).
ZuUInt32 Contributions(ZuUInt32 in_uMask, Contribution* out_p) {
  const ZuUInt32 m = in_uMask & 0x63F;
  // With all seven speakers present, other bits such as height channels are ignored. Otherwise the
  // LFE bit is dropped, so 0x60F and 0x607 share a case; the LFE is last in the buffer and does
  // not shift the other indices.
  const ZuUInt32 all = (in_uMask & kDownMixAll) == kDownMixAll ? kDownMixAll : (m & ~kLFE);
  switch (all) {
    case 0x3: out_p[0] = {0, 1, F}; return 1;
    case 0x4: out_p[0] = {0, 0, C}; return 1;
    case 0x7: out_p[0] = {2, 2, C}; out_p[1] = {0, 1, F}; return 2;
    case 0x603: out_p[0] = {0, 1, F}; out_p[1] = {2, 3, S}; return 2;
    case 0x607: out_p[0] = {2, 2, C}; out_p[1] = {0, 1, F}; out_p[2] = {3, 4, S}; return 3;
    case 0x633: out_p[0] = {0, 1, F}; out_p[1] = {2, 3, R}; out_p[2] = {4, 5, S}; return 3;
    case kDownMixAll:
      out_p[0] = {2, 2, C}; out_p[1] = {0, 1, F}; out_p[2] = {3, 4, R}; out_p[3] = {5, 6, S};
      return 4;
    default: return 0;
  }
}

void AddContribution(const ZuReal32* in_pIn, ZuUInt32 in_uFrames, ZuReal32 in_fScale, ZuReal32 in_fGain0,
                     ZuReal32 in_fGainStep, ZuInt16* io_pOut) {
  for (ZuUInt32 n = 0; n < in_uFrames; ++n) {
    const ZuReal32 g = in_fGain0 + (ZuReal32)n * in_fGainStep;
    // Saturated in float: a loud level or sample would otherwise pass the integer range.
    const ZuInt32 v = (ZuInt32)Saturate(in_fScale * g * in_pIn[n], -32768.0f, 32767.0f);
    // Clamping after every addition makes the order matter: 30000 + 10000 stops at 32767, and
    // adding -10000 then gives 22767, not 30000. The stride of 2 leaves the other side untouched.
    const ZuInt32 sum = io_pOut[2 * n] + v;
    io_pOut[2 * n] = (ZuInt16)(sum > 32767 ? 32767 : (sum < -32768 ? -32768 : sum));
  }
}

}  // namespace

namespace ZuRecorderConvert {

// Keep this list in step with Contributions: an accepted mask without a case there would lose its
// channels. A lone centre (0x4) is refused, so mono stays one channel; 0x8 is accepted and
// consists of the LFE alone.
bool SupportsDownMix(ZuChannelConfig in_cfg) {
  if (in_cfg.eConfigType == kStandard && (in_cfg.uChannelMask & kDownMixAll) == kDownMixAll) return true;
  switch (in_cfg.uChannelMask & 0x63F) {
    case 0x633: case 0x63B: case 0x607: case 0x60F: case 0x603: case 0x60B:
    case 0x7: case 0xF: case 0x3: case 0xB: case 0xC: case 0x8:
      return true;
    default: return false;
  }
}

ZuReal32 LevelToScale(ZuReal32 in_fLevelDb) {
  if (in_fLevelDb == 0.0f) return 32767.0f;
  // The negated comparison also sends NaN to 0. A level of -3 dB passes and gives about 32767 x
  // 0.708 = 23197.
  if (!(in_fLevelDb * 0.05f >= -37.0f)) return 0.0f;
  return 32767.0f * ZuMath::dBToLin(in_fLevelDb);
}

void Interleave(const ZuAudioBuffer& in_buffer, ZuUInt32 in_uFrames, ZuReal32 in_fGain0, ZuReal32 in_fGainStep,
                ZuInt16* out_pFrames) {
  const ZuChannelConfig cfg = in_buffer.channelConfig;
  const ZuUInt32 uChannels = cfg.uNumChannels;
  // The LFE (last in the buffer) goes after the front channels that exist, as the speaker mask orders them.
  const bool bLFE = HasLFE(cfg);
  // The number of front channels is the LFE's slot. For mask 0x60F with six channels p is 3:
  // channels 0 to 2 stay, 3 and 4 move to slots 4 and 5, and the LFE, channel 5, takes slot 3.
  const ZuUInt32 p = (cfg.uChannelMask & kFL ? 1 : 0) + (cfg.uChannelMask & kFR ? 1 : 0) + (cfg.uChannelMask & kFC ? 1 : 0);
  for (ZuUInt32 ch = 0; ch < uChannels; ++ch) {
    ZuUInt32 slot = ch;
    if (bLFE && uChannels > 0) {
      if (ch == uChannels - 1) slot = p < uChannels ? p : uChannels - 1;
      else if (ch >= p) slot = ch + 1;
    }
    const ZuReal32* pIn = in_buffer.GetChannel(ch);
    for (ZuUInt32 n = 0; n < in_uFrames; ++n)
      out_pFrames[n * uChannels + slot] = ToPcm(pIn[n] * (in_fGain0 + (ZuReal32)n * in_fGainStep));
  }
}

void DownMix(const ZuAudioBuffer& in_buffer, ZuUInt32 in_uFrames, const ZuRecorderRTPCParams& in_levels,
             ZuReal32 in_fGain0, ZuReal32 in_fGainStep, ZuInt16* out_pFrames) {
  // AddContribution adds to what is already there, so the frames must start at zero.
  for (ZuUInt32 i = 0; i < 2 * in_uFrames; ++i) out_pFrames[i] = 0;
  // The order must match the enum C, F, S, R, whose values index this array. Levels are converted
  // once per call, so a level change steps at a buffer boundary while the gain ramps.
  const ZuReal32 scale[4] = {LevelToScale(in_levels.fCenter), LevelToScale(in_levels.fFront),
                             LevelToScale(in_levels.fSurround), LevelToScale(in_levels.fRear)};
  const ZuChannelConfig cfg = in_buffer.channelConfig;
  Contribution c[4];
  const ZuUInt32 uCount = Contributions(cfg.uChannelMask, c);
  for (ZuUInt32 i = 0; i < uCount; ++i) {
    // If the mask names a channel the buffer lacks, the whole pair is skipped rather than read out
    // of range.
    if (c[i].uLeft >= cfg.uNumChannels || c[i].uRight >= cfg.uNumChannels) continue;
    const ZuReal32 k = scale[c[i].uLevel];
    AddContribution(in_buffer.GetChannel(c[i].uLeft), in_uFrames, k, in_fGain0, in_fGainStep, out_pFrames);
    AddContribution(in_buffer.GetChannel(c[i].uRight), in_uFrames, k, in_fGain0, in_fGainStep, out_pFrames + 1);
  }
  if ((cfg.uChannelMask & kLFE) && cfg.uNumChannels > 0) {
    const ZuReal32 kL = LevelToScale(in_levels.fLFE);
    const ZuReal32* pLFE = in_buffer.GetChannel(cfg.uNumChannels - 1);
    AddContribution(pLFE, in_uFrames, kL, in_fGain0, in_fGainStep, out_pFrames);
    AddContribution(pLFE, in_uFrames, kL, in_fGain0, in_fGainStep, out_pFrames + 1);
  }
}

}  // namespace ZuRecorderConvert
