// The ZevedUvu synthesizer against a per-sample model (zevedluvu_reference.py) of its oscillators,
// modulation, widths, combination, white noise and glides; then its pitch by mode, note and
// transposition, the oversampling's effect on aliasing, noise colour changes, the scratch taken at
// Init, channels, and bad input.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "SoundEngine/Plugins/Common/ZuColoredNoise.h"
#include "SoundEngine/Plugins/Effects/Common/BiquadFilterSimd.h"
#include "SoundEngine/Plugins/Sources/ZuZevedUvu/ZuZevedUvuParams.h"
#include "support/ZuTestPluginParamWriter.h"
#include "support/ZuTestRandom.h"
#include "support/ZuTestReferenceVectors.h"
#include "support/ZuTestSourceHost.h"

namespace {

const ZuUInt32 kZevedUvu = 148;
const double kPi = 3.14159265358979323846;

ZuTest::ZevedUvuBlock BlockOf(ZuTest::ReferenceFields& in_c) {
  ZuTest::ZevedUvuBlock b;
  b.iFreqMode = (int32_t)in_c["freqmode"][0];
  b.fBaseFreq = (float)in_c["base"][0];
  b.iOpMode = (int32_t)in_c["opmode"][0];
  b.fOutputDb = (float)in_c["out"][0];
  b.iNoiseType = (int32_t)in_c["noise"][0];
  b.fNoiseDb = (float)in_c["noisedb"][0];
  b.fFmAmount = (float)in_c["fm"][0];
  b.bOverSampling = in_c["over"][0] != 0;
  for (int k = 0; k < 2; ++k) {
    const std::string s = std::to_string(k + 1);
    b.iWave[k] = (int32_t)in_c["w" + s][0];
    b.bInvert[k] = in_c["inv" + s][0] != 0;
    b.iTranspose[k] = (int32_t)in_c["t" + s][0];
    b.fLevelDb[k] = (float)in_c["l" + s][0];
    b.fPwm[k] = (float)in_c["pwm" + s][0];
  }
  return b;
}

// The live changes a model case makes after its first buffer, by parameter ID.
void ApplyChanges(ZuTest::SourceUnderTest& io_src, ZuTest::ReferenceFields& in_c) {
  const struct {
    const char* name;
    ZuPluginParamID id;
  } kLive[] = {{"base", ZUZEVEDUVUPARAMID_BASEFREQ},     {"out", ZUZEVEDUVUPARAMID_OUTPUTLEVEL},
               {"noisedb", ZUZEVEDUVUPARAMID_NOISELEVEL}, {"fm", ZUZEVEDUVUPARAMID_FMAMOUNT},
               {"t1", ZUZEVEDUVUPARAMID_OSC1TRANSPOSE},  {"l1", ZUZEVEDUVUPARAMID_OSC1LEVEL},
               {"pwm1", ZUZEVEDUVUPARAMID_OSC1PWM},      {"t2", ZUZEVEDUVUPARAMID_OSC2TRANSPOSE},
               {"l2", ZUZEVEDUVUPARAMID_OSC2LEVEL},      {"pwm2", ZUZEVEDUVUPARAMID_OSC2PWM}};
  for (const auto& l : kLive) {
    const double v = in_c[std::string("next_") + l.name][0];
    if (v != in_c[l.name][0]) {
      ASSERT_EQ(ZU_Success, io_src.SetFloat(l.id, (float)v));
    }
  }
}

// The oversampled stream filtered down by the three low-pass stages in turn, every fourth sample (the
// source maps each group of four at once: the same filter but for rounding).
std::vector<float> Decimate(const std::vector<double>& in_x, size_t in_uFrames) {
  // The three filters live outside the loop so that their memory carries from one block to the
  // next. Each block holds in_uFrames groups of four samples, and the last of each group is kept:
  // with 2 frames, samples 3 and 7 of 8. The cutoff is 0.375 x 48000 = 18000 Hz at a rate of 192
  // kHz, and a partial block at the end is dropped.
  DSP::BiquadFilterMonoSIMD f[3];
  for (auto& s : f) s.ComputeCoefs(DSP::FilterType_LowPass, 192000.0f, 0.375f * 48000.0f, 0.0f, 1.0f);
  std::vector<float> out;
  for (size_t b = 0; b + 4 * in_uFrames <= in_x.size(); b += 4 * in_uFrames) {
    std::vector<float> buf(in_x.begin() + b, in_x.begin() + b + 4 * in_uFrames);
    for (auto& s : f) s.ProcessBuffer(buf.data(), (ZuUInt32)buf.size());
    for (size_t k = 0; k < in_uFrames; ++k) out.push_back(buf[4 * k + 3]);
  }
  return out;
}

TEST(ZevedUvu, MatchesTheModel) {
  const char* szPath = getenv("FENVO_ZEVEDUVU_REFERENCE");
  ASSERT_NE(nullptr, szPath);
  ZuTest::ReferenceCases cases;
  ASSERT_TRUE(ZuTest::ReadReferenceCases(szPath, cases));
  ASSERT_GE(cases.size(), 10u);
  for (auto& named : cases) {
    SCOPED_TRACE(named.first);
    ZuTest::ReferenceFields& c = named.second;
    ZuTest::CountingPluginAlloc alloc;
    ZuTest::SourceUnderTest src(alloc, kZevedUvu);
    if (c["note"][0] != 0) src.Context().SetNoteOn((ZuUInt8)c["note"][0], 100);
    ASSERT_EQ(ZU_Success, src.Create(BlockOf(c).Bytes()));
    const size_t uFrames = (size_t)c["frames"][0];
    const unsigned uBuffers = (unsigned)c["buffers"][0];
    for (unsigned b = 0; b < uBuffers; ++b) {
      // The first buffer plays the block's own values and the changes come just before the second,
      // so they start on a buffer boundary, at frame uFrames.
      if (b == 1) ApplyChanges(src, c);
      ZuAudioBuffer& out = src.Run((ZuUInt16)uFrames);
      EXPECT_EQ(uFrames, out.uValidFrames);
      EXPECT_EQ(ZU_DataReady, out.eState);
    }
    const bool bOver = c["over"][0] != 0;
    std::vector<float> x;
    if (bOver) x = Decimate(c["x"], uFrames);
    else x.assign(c["x"].begin(), c["x"].end());
    const std::vector<float>& y = src.Out()[0];
    ASSERT_EQ(x.size(), y.size());
    double worst = 0;
    size_t at = 0;
    for (size_t i = 0; i < x.size(); ++i)
      if (fabs((double)x[i] - y[i]) > worst) worst = fabs((double)x[i] - y[i]), at = i;
    EXPECT_LE(worst, 2e-5) << "at " << at;
  }
}

// |DFT| x 2 / n of in_x at in_fHz: a sine's amplitude at its own frequency, and near 0 one or more
// whole hertz away (the window is one second).
double Amplitude(const std::vector<float>& in_x, double in_fHz) {
  double re = 0, im = 0;
  // The sums against a cosine and a sine together make the result independent of phase. A unit
  // sine of a whole number of hertz over 48000 samples gives a magnitude of 24000, and 2 / n turns
  // that into 1. The rate is fixed at 48000.
  for (size_t i = 0; i < in_x.size(); ++i) {
    const double w = 2.0 * kPi * in_fHz * (double)i / 48000.0;
    re += in_x[i] * cos(w);
    im += in_x[i] * sin(w);
  }
  return 2.0 * sqrt(re * re + im * im) / (double)in_x.size();
}

// The host's output grows with each Run, so the result also holds what was rendered before this
// call, not just these buffers.
std::vector<float> Render(ZuTest::SourceUnderTest& io_src, unsigned in_uBuffers, ZuUInt16 in_uFrames = 480) {
  for (unsigned b = 0; b < in_uBuffers; ++b) io_src.Run(in_uFrames);
  return io_src.Out()[0];
}

TEST(ZevedUvu, PitchFollowsModeNoteAndTransposition) {
  const float kNaN = nanf("");
  // Notes follow 440 x 2^((note - 69) / 12) Hz, so note 48 is 130.81 Hz. Transposition is held to
  // 3600 cents either way, which takes 440 Hz to 3520 at most and 55 at least. A frequency given
  // directly is held between 8 and 19999 Hz.
  const struct {
    const char* what;
    int32_t iMode;
    float fBase;
    int iNoteType;  // 0 none, else the MIDI type with note 60 or the given note
    int iNote;
    int32_t iTranspose;
    double fExpected;
  } kCases[] = {
      {"note 69", 1, 0.0f, 0x90, 69, 0, 440.0},
      {"note 60", 1, 0.0f, 0x90, 60, 0, 261.6255653},
      {"note 48 by a note-off", 1, 0.0f, 0x80, 48, 0, 130.8127827},
      {"no event plays note 48", 1, 0.0f, 0, 0, 0, 130.8127827},
      {"aftertouch plays note 48", 1, 0.0f, 0xA0, 72, 0, 130.8127827},
      {"velocity 0 keeps its note", 1, 0.0f, 0x90, 57, 0, 220.0},
      {"specified 0 Hz is 8 Hz", 0, 0.0f, 0, 0, 0, 8.0},
      {"specified NaN is 8 Hz", 0, kNaN, 0, 0, 0, 8.0},
      {"specified 30 kHz is 1 Hz below the oscillators' top", 0, 30000.0f, 0, 0, 0, 19999.0},
      {"an octave up", 0, 440.0f, 0, 0, 1200, 880.0},
      {"+5000 cents is three octaves", 0, 440.0f, 0, 0, 5000, 3520.0},
      {"-5000 cents is three octaves down", 0, 440.0f, 0, 0, -5000, 55.0},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.what);
    ZuTest::ZevedUvuBlock b;
    b.iFreqMode = k.iMode;
    b.fBaseFreq = k.fBase;
    b.bOverSampling = false;
    b.fLevelDb[1] = -96.0f;
    b.fNoiseDb = -96.0f;
    b.iTranspose[0] = k.iTranspose;
    ZuTest::CountingPluginAlloc alloc;
    ZuTest::SourceUnderTest src(alloc, kZevedUvu);
    if (k.iNoteType) {
      // SetNoteOn fills the event and the type is then overwritten, which can turn it into a
      // note-off or an aftertouch with the same note. Only the row with note 57 gets velocity 0.
      // Rows with a type of 0 set no event.
      src.Context().SetNoteOn((ZuUInt8)k.iNote, k.iNoteType == 0x90 && k.iNote == 57 ? 0 : 90);
      src.Context().m_midiEvent.byType = (ZuUInt8)k.iNoteType;
    }
    ASSERT_EQ(ZU_Success, src.Create(b.Bytes()));
    const std::vector<float> y = Render(src, 100);
    ASSERT_EQ(48000u, y.size());
    EXPECT_GT(Amplitude(y, k.fExpected), 0.9) << k.fExpected;
    // Over one second of signal, a tone's neighbour 1 Hz away is close to zero, so a pitch that
    // was off by a hertz would fail here as well as above.
    EXPECT_LT(Amplitude(y, k.fExpected + 1.0), 0.05);
    if (k.fExpected > 9.0) {
      EXPECT_LT(Amplitude(y, k.fExpected - 1.0), 0.05);
    }
  }
}

// Harmonics of a 5 kHz sawtooth above half the rate fold back onto whole kilohertz that are not
// multiples of 5; running the oscillators at four times the rate and filtering them down removes most.
TEST(ZevedUvu, OversamplingReducesAliasing) {
  double folded[2], kept[2];
  for (int over = 0; over < 2; ++over) {
    ZuTest::ZevedUvuBlock b;
    b.fBaseFreq = 5000.0f;
    b.iWave[0] = 3;
    b.fLevelDb[1] = -96.0f;
    b.fNoiseDb = -96.0f;
    b.bOverSampling = over != 0;
    ZuTest::CountingPluginAlloc alloc;
    ZuTest::SourceUnderTest src(alloc, kZevedUvu);
    ASSERT_EQ(ZU_Success, src.Create(b.Bytes()));
    std::vector<float> y = Render(src, 100);
    y.erase(y.begin(), y.begin() + 4800);  // past the filters' start
    // The 24000 samples left are half a second, in which each whole kilohertz makes a whole number
    // of cycles (1 kHz makes 500), so the components do not leak into each other's amplitudes.
    y.resize(4800 * 5);
    folded[over] = kept[over] = 0;
    // Multiples of 5 kHz (5, 10 and 15) go to kept and the other sixteen frequencies to folded. At
    // 48 kHz the sixth harmonic, 30 kHz, folds to 18 and the seventh, 35 kHz, to 13. Squares are
    // added, so both sums are energies.
    for (int kHz = 1; kHz < 20; ++kHz) {
      const double a = Amplitude(y, kHz * 1000.0);
      (kHz % 5 ? folded : kept)[over] += a * a;
    }
  }
  // The harmonics must be present before the ratios below divide by them. For energies, a factor
  // of 0.01 is 20 dB.
  EXPECT_GT(kept[0], 0.1);
  EXPECT_GT(kept[1], 0.1);
  // Energy folded below 20 kHz, relative to the harmonics': at least 20 dB less with oversampling.
  EXPECT_LT(folded[1] / kept[1], 0.01 * folded[0] / kept[0]) << folded[0] << " " << folded[1];
}

// White noise of the first Random() draw, exactly; a colour change restarts the generator with the
// next draw. The oscillators are ring-modulated at -96 dB each (below 3e-10).
TEST(ZevedUvu, NoiseIsSeededFromTheEngineAndRestartsOnAColourChange) {
  ZuTest::ZevedUvuBlock b;
  b.iOpMode = 1;
  b.fLevelDb[0] = b.fLevelDb[1] = -96.0f;
  b.bOverSampling = false;
  ZuTest::CountingPluginAlloc alloc;
  ZuTest::SourceUnderTest src(alloc, kZevedUvu);
  src.Context().Global().SetRandomSeed(77);
  ASSERT_EQ(ZU_Success, src.Create(b.Bytes()));
  ZuUInt64 uState = 77;
  DSP::CZuColoredNoise white, red;
  // The order matters: ExpectedDraw moves uState on, so white gets the first draw after 77 and red
  // the second, matching the source's draws at creation and at the colour change.
  white.Init(DSP::CZuColoredNoise::NOISECOLOR_WHITE, 48000.0f, ZuTest::ExpectedDraw(uState));
  red.Init(DSP::CZuColoredNoise::NOISECOLOR_RED, 48000.0f, ZuTest::ExpectedDraw(uState));
  std::vector<float> expected(300);
  white.GenerateBuffer(expected.data(), 100);
  src.Run(100);
  const float fRed = 2.0f;
  ASSERT_EQ(ZU_Success, src.SetFloat(ZUZEVEDUVUPARAMID_NOISETYPE, fRed));
  // The red generator fills 200 samples in one go while the source plays them as two buffers of
  // 100, so the source's noise state has to carry over from one buffer to the next.
  red.GenerateBuffer(expected.data() + 100, 200);
  src.Run(100);
  src.Run(100);
  const std::vector<float>& y = src.Out()[0];
  ASSERT_EQ(300u, y.size());
  for (size_t i = 0; i < y.size(); ++i) ASSERT_NEAR(expected[i], y[i], 1e-9) << i;
}

TEST(ZevedUvu, ScratchIsTakenAtInitAndBuffersAllocateNothing) {
  for (bool bOver : {false, true}) {
    ZuTest::ZevedUvuBlock b;
    b.bOverSampling = bOver;
    // Allocation 1 is the parameter object, 2 the source, 3 its scratch.
    {
      ZuTest::CountingPluginAlloc alloc;
      // The failure falls on the scratch, when the two objects already exist. Term must still
      // release them, and it is called by hand because the count is read while the host is in
      // scope.
      alloc.m_uFailAt = 3;
      ZuTest::SourceUnderTest src(alloc, kZevedUvu);
      EXPECT_EQ(ZU_InsufficientMemory, src.Create(b.Bytes()));
      src.Term();
      EXPECT_EQ(0, alloc.m_iLive);
    }
    ZuTest::CountingPluginAlloc alloc;
    ZuTest::SourceUnderTest src(alloc, kZevedUvu), longer(alloc, kZevedUvu);
    // Only src is told of 64 frames, and before Create, since the scratch is taken then. The other
    // source keeps its context's own limit and serves as the reference. Of the lengths below, 200
    // and 65 exceed the 64.
    src.Context().Global().m_uMaxBufferLength = 64;
    ASSERT_EQ(ZU_Success, src.Create(b.Bytes()));
    ASSERT_EQ(ZU_Success, longer.Create(b.Bytes()));
    // Taken after both sources are created: if the count is the same after the buffers, neither
    // allocated while rendering.
    const unsigned uCalls = alloc.m_uCalls;
    // Buffers longer than the engine announced run in passes and sound the same; odd lengths too.
    for (ZuUInt16 n : {200, 13, 64, 65, 1}) {
      EXPECT_EQ(n, src.Run(n).uValidFrames);
      longer.Run(n);
    }
    EXPECT_EQ(uCalls, alloc.m_uCalls);
    // Oversampled, the decimation's steps of three groups fall elsewhere in passes: rounding apart.
    const std::vector<float>&a = longer.Out()[0], &o = src.Out()[0];
    ASSERT_EQ(a.size(), o.size());
    for (size_t i = 0; i < a.size(); ++i) {
      if (bOver)
        ASSERT_NEAR(a[i], o[i], 1e-6f) << i;
      else
        ASSERT_EQ(a[i], o[i]) << i;
    }
    src.Term();
    longer.Term();
    EXPECT_EQ(0, alloc.m_iLive);
  }
}

TEST(ZevedUvu, FillsEveryChannelAndResetRestartsThePhases) {
  ZuTest::ZevedUvuBlock b;
  b.fBaseFreq = 300.0f;
  b.iWave[1] = 2;
  b.fFmAmount = 30.0f;
  b.fNoiseDb = -96.0f;
  ZuTest::CountingPluginAlloc alloc;
  ZuTest::SourceUnderTest src(alloc, kZevedUvu);
  ASSERT_EQ(ZU_Success, src.Create(b.Bytes(), ZuTest::SourceFormat(48000, ZU::ChannelConfig::Standard(0x3F))));
  src.Run(256);
  // Reset comes between two equal runs of 256 frames, and the two halves are then compared
  // exactly, so a phase that kept its place would show. The mask 0x3F has six bits, hence six
  // channels.
  ASSERT_EQ(ZU_Success, src.Source()->Reset());
  src.Run(256);
  const auto& out = src.Out();
  ASSERT_EQ(6u, out.size());
  for (size_t c = 1; c < 6; ++c) EXPECT_EQ(out[0], out[c]) << c;
  EXPECT_EQ(std::vector<float>(out[0].begin(), out[0].begin() + 256),
            std::vector<float>(out[0].begin() + 256, out[0].end()));
  EXPECT_FLOAT_EQ(0.0f, src.Source()->GetDuration());
  EXPECT_FLOAT_EQ(1.0f, src.Source()->GetEnvelope());
  ZuUInt32 uSkip = 100;
  EXPECT_EQ(ZU_NotImplemented, src.Source()->TimeSkip(uSkip));
  EXPECT_EQ(ZU_Success, src.Source()->StopLooping());
  EXPECT_EQ(ZU_Success, src.Source()->Seek(10));
}

// The cast holds only for a host created with kZevedUvu. The reference points into the host's own
// parameter object, so it shows later changes and must not outlive that object.
const ZuZevedUvuParams& ParamsOf(ZuTest::SourceUnderTest& in_src) {
  return static_cast<CZuZevedUvuParams*>(in_src.Params())->m_Params;
}

// Bytes out of range, cut blocks and non-finite values: every field lands in its range and the
// output stays finite.
TEST(ZevedUvu, BlockValuesAreHeldInTheirRanges) {
  // The values go past both ends: choices below the range land on the first entry and those above
  // it on the last, such as wave -128 on sine and 9 on sawtooth. Numbers are held likewise, and a
  // NaN width becomes 0.
  ZuTest::ZevedUvuBlock b;
  b.iFreqMode = 7;
  b.iOpMode = -1;
  b.iNoiseType = 100;
  b.iWave[0] = -128;
  b.iWave[1] = 9;
  b.iTranspose[0] = 99999;
  b.iTranspose[1] = -99999;
  b.fPwm[0] = nanf("");
  b.fPwm[1] = 1e30f;
  b.fFmAmount = -5.0f;
  b.fBaseFreq = INFINITY;
  b.fOutputDb = nanf("");
  b.fNoiseDb = 1e30f;
  b.fLevelDb[0] = -INFINITY;
  ZuTest::CountingPluginAlloc alloc;
  ZuTest::SourceUnderTest src(alloc, kZevedUvu);
  ASSERT_EQ(ZU_Success, src.Create(b.Bytes()));
  const ZuZevedUvuParams& p = ParamsOf(src);
  EXPECT_EQ(ZuZevedUvuFrequencyMode_MidiNote, p.eFreqMode);
  EXPECT_EQ(ZuZevedUvuOperationMode_Mix, p.eOpMode);
  EXPECT_EQ(ZuZevedUvuNoiseType_Purple, p.eNoiseType);
  EXPECT_EQ(ZuZevedUvuWaveType_Sine, p.eOsc1Waveform);
  EXPECT_EQ(ZuZevedUvuWaveType_Sawtooth, p.eOsc2Waveform);
  EXPECT_EQ(3600, p.iOsc1Transpose);
  EXPECT_EQ(-3600, p.iOsc2Transpose);
  EXPECT_EQ(0.0f, p.fOsc1Pwm);
  EXPECT_EQ(100.0f, p.fOsc2Pwm);
  EXPECT_EQ(0.0f, p.fFmAmount);
  for (int i = 0; i < 20; ++i) src.Run(128);
  for (float f : src.Out()[0]) ASSERT_TRUE(isfinite(f));

  // A block cut anywhere is refused and leaves the defaults.
  const std::vector<uint8_t> whole = ZuTest::ZevedUvuBlock().Bytes();
  ASSERT_EQ(48u, whole.size());
  for (size_t cut = 1; cut < whole.size(); ++cut) {
    CZuZevedUvuParams params;
    // The marker 123 shows that a refused block leaves the old value: the length has to be found
    // short before the base frequency is stored.
    params.m_Params.fBaseFreq = 123.0f;
    EXPECT_EQ(ZU_InvalidParameter, params.SetParamsBlock(whole.data(), (ZuUInt32)(whole.size() - cut))) << cut;
    EXPECT_EQ(123.0f, params.m_Params.fBaseFreq);
  }
}

TEST(ZevedUvu, LiveValuesAreHeldInTheirRanges) {
  CZuZevedUvuParams params;
  ZuZevedUvuParams& p = params.m_Params;
  auto set = [&](ZuPluginParamID in_id, float in_f) { return params.SetParam(in_id, &in_f, 4); };
  // The readers are captureless lambdas, which convert to plain function pointers, and return
  // double so that enumerations, flags, integers and floats share one comparison. The rows run in
  // order on one object: the NaN wave and the NaN transposition follow rows that left 3 and -3600,
  // so their expected 0 must have been written. Transposition drops the fraction toward zero,
  // -700.9 giving -700, and a level of -200 is stored as it is.
  const struct {
    ZuPluginParamID id;
    float value;
    double expected;
    double (*read)(const ZuZevedUvuParams&);
  } kCases[] = {
      {ZUZEVEDUVUPARAMID_FREQMODE, 5.0f, 1, [](const ZuZevedUvuParams& q) { return (double)q.eFreqMode; }},
      {ZUZEVEDUVUPARAMID_FREQMODE, -3.0f, 0, [](const ZuZevedUvuParams& q) { return (double)q.eFreqMode; }},
      {ZUZEVEDUVUPARAMID_OPMODE, 1.0f, 1, [](const ZuZevedUvuParams& q) { return (double)q.eOpMode; }},
      {ZUZEVEDUVUPARAMID_NOISETYPE, 1e9f, 3, [](const ZuZevedUvuParams& q) { return (double)q.eNoiseType; }},
      {ZUZEVEDUVUPARAMID_OSC1WAVEFORM, 2.0f, 2, [](const ZuZevedUvuParams& q) { return (double)q.eOsc1Waveform; }},
      {ZUZEVEDUVUPARAMID_OSC2WAVEFORM, 4.0f, 3, [](const ZuZevedUvuParams& q) { return (double)q.eOsc2Waveform; }},
      {ZUZEVEDUVUPARAMID_OSC2WAVEFORM, nanf(""), 0, [](const ZuZevedUvuParams& q) { return (double)q.eOsc2Waveform; }},
      {ZUZEVEDUVUPARAMID_OSC1TRANSPOSE, 5000.0f, 3600, [](const ZuZevedUvuParams& q) { return (double)q.iOsc1Transpose; }},
      {ZUZEVEDUVUPARAMID_OSC1TRANSPOSE, -700.9f, -700, [](const ZuZevedUvuParams& q) { return (double)q.iOsc1Transpose; }},
      {ZUZEVEDUVUPARAMID_OSC2TRANSPOSE, -INFINITY, -3600, [](const ZuZevedUvuParams& q) { return (double)q.iOsc2Transpose; }},
      {ZUZEVEDUVUPARAMID_OSC2TRANSPOSE, nanf(""), 0, [](const ZuZevedUvuParams& q) { return (double)q.iOsc2Transpose; }},
      {ZUZEVEDUVUPARAMID_OSC1PWM, 150.0f, 100, [](const ZuZevedUvuParams& q) { return (double)q.fOsc1Pwm; }},
      {ZUZEVEDUVUPARAMID_OSC2PWM, nanf(""), 0, [](const ZuZevedUvuParams& q) { return (double)q.fOsc2Pwm; }},
      {ZUZEVEDUVUPARAMID_FMAMOUNT, -1.0f, 0, [](const ZuZevedUvuParams& q) { return (double)q.fFmAmount; }},
      {ZUZEVEDUVUPARAMID_OSC1INVERT, 0.5f, 0, [](const ZuZevedUvuParams& q) { return (double)q.bOsc1Invert; }},
      {ZUZEVEDUVUPARAMID_OSC2INVERT, 3.0f, 1, [](const ZuZevedUvuParams& q) { return (double)q.bOsc2Invert; }},
      {ZUZEVEDUVUPARAMID_OVERSAMPLING, 0.0f, 0, [](const ZuZevedUvuParams& q) { return (double)q.bOverSampling; }},
      {ZUZEVEDUVUPARAMID_OVERSAMPLING, 1.0f, 1, [](const ZuZevedUvuParams& q) { return (double)q.bOverSampling; }},
      {ZUZEVEDUVUPARAMID_OSC1LEVEL, -200.0f, -200, [](const ZuZevedUvuParams& q) { return (double)q.fOsc1Level; }},
  };
  for (const auto& k : kCases) {
    EXPECT_EQ(ZU_Success, set(k.id, k.value));
    EXPECT_EQ(k.expected, k.read(p)) << k.id << " " << k.value;
  }
  // The oversampling flag as a bank's 16-bit integer.
  const ZuUInt16 uOn = 0x0100;
  p.bOverSampling = false;
  EXPECT_EQ(ZU_Success, params.SetParam(ZUZEVEDUVUPARAMID_OVERSAMPLING, &uOn, 2));
  EXPECT_TRUE(p.bOverSampling);
  // Null values and short sizes are refused; unknown IDs are accepted and change nothing.
  const float f = 1.0f;
  for (ZuPluginParamID id : {1, 2, 8, 11, 17, 18, 0, 19, 500}) EXPECT_EQ(ZU_InvalidParameter, params.SetParam(id, nullptr, 4)) << id;
  for (ZuPluginParamID id : {1, 2, 8, 11, 17})
    for (ZuUInt32 size = 0; size < 4; ++size) EXPECT_EQ(ZU_InvalidParameter, params.SetParam(id, &f, size)) << id;
  EXPECT_EQ(ZU_InvalidParameter, params.SetParam(18, &f, 0));
  const ZuZevedUvuParams before = p;
  for (ZuPluginParamID id : {0, 19, 500}) EXPECT_EQ(ZU_Success, params.SetParam(id, &f, 4)) << id;
  EXPECT_EQ(0, memcmp(&before, &p, sizeof(p)));
}

TEST(ZevedUvu, InitNeedsParametersAndARate) {
  ZuTest::CountingPluginAlloc alloc;
  ZuTest::SourceUnderTest host(alloc, kZevedUvu);
  ASSERT_NE(nullptr, host.Record());
  ZuTest::TestSourceContext ctx;
  CZuZevedUvuParams params;
  // Pass 0 has a valid rate and no parameters, which gives ZU_Fail; pass 1 has parameters and a
  // rate of 0, which gives ZU_InvalidParameter. The host only supplies the plugin's record. The
  // sources are made from it directly, so Term must be called by hand even after a failed Init.
  for (int k = 0; k < 2; ++k) {
    IZuSourcePlugin* pSource = static_cast<IZuSourcePlugin*>(host.Record()->m_pCreateFunc(&alloc));
    ASSERT_NE(nullptr, pSource);
    // Its filter blocks are 16-byte aligned; a plain block on a 32-bit platform is only 8.
    EXPECT_EQ(0u, (uintptr_t)pSource % 16);
    ZuAudioFormat format = ZuTest::SourceFormat(k ? 0 : 48000, ZU::ChannelConfig::Anonymous(1));
    EXPECT_EQ(k ? ZU_InvalidParameter : ZU_Fail, pSource->Init(&alloc, &ctx, k ? &params : nullptr, format));
    pSource->Term(&alloc);
  }
  EXPECT_EQ(0, alloc.m_iLive);
}

}  // namespace

namespace {

// With FENVO_FUZZ_SEED_DIR set, writes ZevedUvu's seeds of fuzz_plugin_params there: byte 0 with the
// entry (21) and the loops in the high nibble, the block's length, the block, an unused host
// format, then live changes of a 2-byte ID and a 4-byte float.
TEST(ZevedUvu, WritesFuzzSeedsWhenAsked) {
  const char* dir = getenv("FENVO_FUZZ_SEED_DIR");
  if (!dir) GTEST_SKIP() << "no seed folder asked for";
  // The first block written has the default settings, this one frequency modulation without
  // oversampling, and the third values out of range: wave -3, a transposition of 100000 and a NaN
  // frequency.
  ZuTest::ZevedUvuBlock fm;
  fm.iWave[0] = 3;
  fm.iWave[1] = 2;
  fm.fFmAmount = 80.0f;
  fm.fPwm[0] = 10.0f;
  fm.bOverSampling = false;
  ZuTest::ZevedUvuBlock odd;
  odd.iFreqMode = 1;
  odd.iOpMode = 1;
  odd.iNoiseType = 3;
  odd.iWave[0] = -3;
  odd.iTranspose[1] = 100000;
  odd.fBaseFreq = nanf("");
  const std::vector<std::vector<uint8_t>> blocks = {ZuTest::ZevedUvuBlock().Bytes(), fm.Bytes(), odd.Bytes()};
  const std::vector<std::pair<ZuInt16, float>> changes = {{5, 2.0f}, {8, 5000.0f}, {17, 150.0f}, {2, 30000.0f}, {12, 9.0f}};
  int n = 0;
  for (const auto& b : blocks) {
    for (uint8_t layout : {0, 1, 2}) {
      ZuTest::ByteWriter w;
      // The length fits one byte, as a block has 48 bytes. A whole file is 88 bytes: 2 in front,
      // the block, 8 of host format and 5 changes of 6.
      w.U8(ZuTest::FuzzPluginPick(21, layout)).U8((uint32_t)b.size());
      for (uint8_t x : b) w.U8(x);
      w.U32(48000).U8(1).U8(32).U8(4).U8(1);
      for (const auto& c : changes) w.U16((uint16_t)c.first).F32(c.second);
      const std::vector<uint8_t> bytes = w.Bytes();
      // n runs on over both loops, so three blocks by three layouts give nine names, ending in 0
      // to 8. A file already there is overwritten. The folder must exist, as fopen does not create
      // it.
      const std::string path = std::string(dir) + "/zeved_uvu_writer_" + std::to_string(n++);
      FILE* f = fopen(path.c_str(), "wb");
      ASSERT_NE(nullptr, f);
      fwrite(bytes.data(), 1, bytes.size(), f);
      fclose(f);
    }
  }
}

}  // namespace
