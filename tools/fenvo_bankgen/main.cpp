// Writes the demo banks and media with the project's bank writer:
//   Init.bnk   the master bus, on the "System" audio device
//   Demo.bnk   three sounds routed to the master bus, each with a play event:
//                Play_Sine_1kHz  1 s of a 1 kHz sine at half scale, stereo, in the bank
//                Play_Chord      2 s of an A major triad (440, 554.37, 659.26 Hz), stereo, in the bank
//                Play_Stream     2 s of a 250 Hz sine, mono, streamed from Media/<id>.fem
//
//   fenvo_bankgen DIR
#include <math.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuIdHash.h"
#include "support/ZuTestBankWriter.h"
#include "support/ZuTestMediaWriter.h"
#include "support/ZuTestToneBanks.h"

namespace {

using namespace ZuTest;

const ZuUInt32 kRate = 48000;

struct Tone {
  const char* event;
  ZuUInt32 mediaID;
  ZuUInt32 soundID;
  ZuUInt32 actionID;
  ZuUInt16 channels;
  double seconds;
  std::vector<double> hz;
  double amplitude;  // of each partial
  bool bStreamed;
};

ZuUInt32 Hash(const char* in_psz) { return ZU::SoundEngine::GetIDFromString(in_psz); }

// 16-bit PCM of the partials summed, the same on every channel; each starts at its peak (a cosine)
// so the first frame of a sound is not silent.
std::vector<ZuUInt8> PcmBytes(const Tone& in_tone) {
  const ZuUInt32 uFrames = (ZuUInt32)lround(in_tone.seconds * kRate);
  std::vector<ZuUInt8> out;
  out.reserve((size_t)uFrames * in_tone.channels * 2);
  for (ZuUInt32 f = 0; f < uFrames; ++f) {
    double v = 0.0;
    for (double hz : in_tone.hz) v += in_tone.amplitude * cos(2.0 * M_PI * hz * f / kRate);
    const long s = lround(v * 32767.0);
    const ZuUInt16 u = (ZuUInt16)(ZuInt16)(s > 32767 ? 32767 : (s < -32768 ? -32768 : s));
    for (ZuUInt16 c = 0; c < in_tone.channels; ++c) {
      out.push_back((ZuUInt8)(u & 0xFF));
      out.push_back((ZuUInt8)(u >> 8));
    }
  }
  return out;
}

std::vector<ZuUInt8> MediaFile(const Tone& in_tone) {
  return Media::File({Media::FmtChunk(Media::Format::Pcm16(in_tone.channels, kRate)), Media::DataChunk(PcmBytes(in_tone))});
}

BankHeaderSpec Header(const char* in_pszName) {
  BankHeaderSpec h;
  h.uBankID = ZU::SoundEngine::GetBankIDFromString(in_pszName);
  return h;
}

bool WriteInit(const std::string& in_dir, ZuUInt32 in_masterBus) {
  return BankWriter::WriteFile(in_dir + "/Init.bnk", ToneInitBank(Header("Init.bnk").uBankID, in_masterBus));
}

bool WriteDemo(const std::string& in_dir, ZuUInt32 in_masterBus, const std::vector<Tone>& in_tones) {
  std::vector<ToneSound> sounds;
  for (const Tone& t : in_tones)
    sounds.push_back({t.soundID, t.mediaID, t.actionID, Hash(t.event), MediaFile(t), t.bStreamed, false});
  const std::vector<ZuUInt8> bank = ToneSoundBank(Header("Demo.bnk").uBankID, in_masterBus, sounds, in_dir);
  return !bank.empty() && BankWriter::WriteFile(in_dir + "/Demo.bnk", bank);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: fenvo_bankgen DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  mkdir(dir.c_str(), 0755);
  const ZuUInt32 masterBus = Hash("Master Audio Bus");
  const std::vector<Tone> tones = {
      {"Play_Sine_1kHz", 100001, 200001, 300001, 2, 1.0, {1000.0}, 0.5, false},
      {"Play_Chord", 100002, 200002, 300002, 2, 2.0, {440.0, 554.365, 659.255}, 0.25, false},
      {"Play_Stream", 100003, 200003, 300003, 1, 2.0, {250.0}, 0.5, true},
      // The render benchmark's voice, as its peer's mono sources.
      {"Play_Sine_1kHz_Mono", 100004, 200004, 300004, 1, 1.0, {1000.0}, 0.5, false},
  };
  if (!WriteInit(dir, masterBus) || !WriteDemo(dir, masterBus, tones)) {
    fprintf(stderr, "fenvo_bankgen: cannot write the banks into %s\n", dir.c_str());
    return 1;
  }
  printf("%s/Init.bnk: master bus %u on the System device\n", dir.c_str(), masterBus);
  for (const Tone& t : tones)
    printf("%s/Demo.bnk: %s (event %u), %.1f s, %u channel(s)%s\n", dir.c_str(), t.event, Hash(t.event), t.seconds,
           (unsigned)t.channels, t.bStreamed ? ", streamed from Media/" : "");
  return 0;
}
