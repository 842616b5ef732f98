// Writes the banks of the modulator render test with the tests' bank writer:
//   Init.bnk  the master bus on the "System" audio device
//   Mod.bnk   event "Play": a 1 kHz sine at half scale, looping for ever, whose volume follows a time
//             modulator (2 s, one loop, not stopping) through 0 s -> -40 dB, 2 s -> 0 dB;
//             event "Wobble": a 500 Hz sine at half scale, looping for ever, whose pitch follows a 1 Hz
//             triangle LFO (depth 100 %, no attack) through 0 -> 0 cents, 1 -> +1200 cents
//
//   modulator_bankgen DIR
#include <math.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuIdHash.h"
#include "ZU/SoundEngine/Common/ZuModulatorTypes.h"
#include "ZU/SoundEngine/Common/ZuSoundParams.h"
#include "support/ZuTestBankWriter.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestMediaWriter.h"
#include "tone_bank_parts.h"

namespace {

using namespace ZuTest;

const ZuUInt32 kRate = 48000;
const ZuUInt32 kPcmCodec = 0x00010001;
const ZuUInt32 kTimeModID = 510001;
const ZuUInt32 kLfoID = 510002;

ZuUInt32 Hash(const char* in_psz) { return ZU::SoundEngine::GetIDFromString(in_psz); }

std::vector<ZuUInt8> HalfScaleSineStereo(double in_fHz) {
  std::vector<ZuUInt8> out;
  for (ZuUInt32 f = 0; f < kRate; ++f) {
    const long s = lround(0.5 * cos(2.0 * M_PI * in_fHz * f / kRate) * 32767.0);
    const ZuUInt16 u = (ZuUInt16)(ZuInt16)s;
    for (int c = 0; c < 2; ++c) {
      out.push_back((ZuUInt8)(u & 0xFF));
      out.push_back((ZuUInt8)(u >> 8));
    }
  }
  return out;
}

HircProp PF(uint8_t in_id, float in_f) { return HircProp{in_id, FloatBits(in_f)}; }
HircProp PI(uint8_t in_id, int32_t in_i) { return HircProp{in_id, (uint32_t)in_i}; }

// A looping sound with one curve on a modulator, its play action and event.
void AddVoice(std::vector<HircItemSpec>& io_items, std::vector<MediaSpec>& io_media, ZuUInt32 in_base, double in_fHz,
              ZuUInt32 in_masterBus, ZuUInt32 in_modID, ZuUInt32 in_prop, std::vector<ZuRTPCGraphPoint> in_points,
              const char* in_pszEvent) {
  const ZuUInt32 mediaID = in_base + 1, soundID = in_base + 2, actionID = in_base + 3;
  const std::vector<ZuUInt8> file =
      Media::File({Media::FmtChunk(Media::Format::Pcm16(2, kRate)), Media::DataChunk(HalfScaleSineStereo(in_fHz))});
  HircNodeBase node;
  node.overrideBus = in_masterBus;
  node.props.push_back({ZuPropID_Loop, 0});
  HircRtpcCurve c;
  c.rtpcID = in_modID;
  c.rtpcType = ZuGameSyncType_Modulator;
  c.rtpcAccum = 2;
  c.paramID = in_prop;
  c.curveID = in_base + 4;
  c.points = in_points;
  node.curves.push_back(c);
  ByteWriter sound;
  sound.Raw(BankWriter::SourceRecord(kPcmCodec, ZuBank::SourceType_Data, mediaID, (ZuUInt32)file.size(), 0));
  WriteNodeBase(sound, node);
  HircAction play;
  play.id = actionID;
  play.type = ZuActionType_Play;
  play.target = soundID;
  play.params = {4, 0, 0, 0, 0, 0, 0, 0, 0};
  const ZuUInt32 eventID = Hash(in_pszEvent);
  io_media.push_back({mediaID, file, 0});
  io_items.push_back({ZuBank::HIRCType_Sound, soundID, sound.Bytes()});
  io_items.push_back({ZuBank::HIRCType_Action, play.id, AfterID(WriteActionBody(play))});
  io_items.push_back({ZuBank::HIRCType_Event, eventID, AfterID(WriteEventBody(eventID, {actionID}))});
}

bool WriteMod(const std::string& in_dir, ZuUInt32 in_masterBus) {
  HircModulator time;
  time.id = kTimeModID;
  time.props = {PF(ZuModulatorPropID_Time_Duration, 2.f), PI(ZuModulatorPropID_Time_Loops, 1),
                PI(ZuModulatorPropID_Envelope_StopPlayback, 0)};
  HircModulator lfo;
  lfo.id = kLfoID;
  lfo.props = {PF(ZuModulatorPropID_Lfo_Depth, 100.f), PF(ZuModulatorPropID_Lfo_Attack, 0.f),
               PF(ZuModulatorPropID_Lfo_Frequency, 1.f), PI(ZuModulatorPropID_Lfo_Waveform, 1)};
  std::vector<HircItemSpec> items = {{ZuBank::HIRCType_TimeMod, kTimeModID, AfterID(WriteModulatorBody(time))},
                                     {ZuBank::HIRCType_Lfo, kLfoID, AfterID(WriteModulatorBody(lfo))}};
  std::vector<MediaSpec> media;
  AddVoice(items, media, 520000, 1000.0, in_masterBus, kTimeModID, ZuPropID_Volume,
           {{0.f, -40.f, ZuCurveInterpolation_Linear}, {2.f, 0.f, ZuCurveInterpolation_Linear}}, "Play");
  AddVoice(items, media, 530000, 500.0, in_masterBus, kLfoID, ZuPropID_Pitch,
           {{0.f, 0.f, ZuCurveInterpolation_Linear}, {1.f, 1200.f, ZuCurveInterpolation_Linear}}, "Wobble");
  BankWriter w;
  w.Header(NamedHeader("Mod.bnk")).Media(media).Hierarchy(items);
  return w.WriteNamed(in_dir, "Mod");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: modulator_bankgen DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  mkdir(dir.c_str(), 0755);
  const ZuUInt32 masterBus = Hash("Master Audio Bus");
  if (!WriteSystemInit(dir, masterBus, GlobalSettingsSpec()) || !WriteMod(dir, masterBus)) {
    fprintf(stderr, "modulator_bankgen: cannot write the banks into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
