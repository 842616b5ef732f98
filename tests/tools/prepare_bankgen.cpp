// Writes the banks of the preparation render test with the tests' bank writer:
//   Init.bnk     the master bus on the "System" audio device, and the events (with the names of the
//                banks they play from):
//                  "Play"         a 1 kHz half-scale sine of 1 s, sound of Sounds.bnk
//                  "PlaySurface"  a switch container of Surface.bnk on the switch group "Surface"
//   Sounds.bnk   the sound, its medium a loose file (Media/<id>.fem) only; its "DATA" is one no
//                load can read, which a structure-only preparation never does
//   Surface.bnk  the container: Grass (default) a looping 300 Hz sine, Gravel a looping 500 Hz sine,
//                both loose files; step mode, so a playing value plays on after a change
//
//   prepare_bankgen DIR
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuSoundParams.h"
#include "ZuRenderTestBanks.h"

namespace {

using namespace ZuTest;
using namespace ZuRenderTestBanks;

const ZuUInt32 kToneMedia = 720001, kGrassMedia = 720002, kGravelMedia = 720003;

HircItemSpec Sound(ZuUInt32 in_id, ZuUInt32 in_media, const std::vector<ZuUInt8>& in_file, ZuUInt32 in_parent,
                   ZuUInt32 in_bus, bool in_bLoop) {
  HircNodeBase node;
  node.parent = in_parent;
  node.overrideBus = in_bus;
  if (in_bLoop) node.props.push_back({ZuPropID_Loop, 0});
  ByteWriter sound;
  sound.Raw(BankWriter::SourceRecord(kPcmCodec, ZuBank::SourceType_Data, in_media, (ZuUInt32)in_file.size(), 0));
  WriteNodeBase(sound, node);
  return {ZuBank::HIRCType_Sound, in_id, sound.Bytes()};
}

HircItemSpec PlayFrom(ZuUInt32 in_id, ZuUInt32 in_target, ZuUInt32 in_bank) {
  HircAction play;
  play.id = in_id;
  play.type = ZuActionType_Play;
  play.target = in_target;
  play.params = PlayActionParams(in_bank);
  return {ZuBank::HIRCType_Action, in_id, AfterID(WriteActionBody(play))};
}

bool Write(const std::string& in_dir, ZuUInt32 in_masterBus) {
  const ZuUInt32 sounds = ZU::SoundEngine::GetBankIDFromString("Sounds.bnk");
  const ZuUInt32 surface = ZU::SoundEngine::GetBankIDFromString("Surface.bnk");
  // The 1 kHz tone: a whole number of periods, from its peak so that frame 0 is loud.
  std::vector<ZuUInt8> pcm;
  for (ZuUInt32 f = 0; f < kRate; ++f) {
    const ZuUInt16 u = (ZuUInt16)(ZuInt16)lround(0.5 * cos(2.0 * M_PI * 1000.0 * f / kRate) * 32767.0);
    pcm.push_back((ZuUInt8)(u & 0xFF));
    pcm.push_back((ZuUInt8)(u >> 8));
  }
  const std::vector<ZuUInt8> tone = Media::File({Media::FmtChunk(Media::Format::Pcm16(1, kRate)), Media::DataChunk(pcm)});
  const std::vector<ZuUInt8> grass = SineFile(300, kRate), gravel = SineFile(500, kRate);
  if (!BankWriter::WriteMediaFile(in_dir, kToneMedia, tone) || !BankWriter::WriteMediaFile(in_dir, kGrassMedia, grass) ||
      !BankWriter::WriteMediaFile(in_dir, kGravelMedia, gravel))
    return false;

  BankWriter s;
  s.Header(Header("Sounds.bnk"))
      .MediaIndex({{kToneMedia, 0, 4096}})
      .Data(std::vector<ZuUInt8>(16, 0))
      .Hierarchy({Sound(730001, kToneMedia, tone, 0, in_masterBus, false)});
  if (!s.WriteNamed(in_dir, "Sounds")) return false;

  HircSwitchCntr cntr;
  cntr.id = 740001;
  cntr.node.overrideBus = in_masterBus;
  cntr.group = Hash("Surface");
  cntr.defaultValue = Hash("Grass");
  cntr.children = {740002, 740003};
  cntr.packages = {{Hash("Grass"), {740002}}, {Hash("Gravel"), {740003}}};
  BankWriter w;
  w.Header(Header("Surface.bnk"))
      .Hierarchy({Sound(740002, kGrassMedia, grass, cntr.id, 0, true), Sound(740003, kGravelMedia, gravel, cntr.id, 0, true),
                  {ZuBank::HIRCType_SwitchCntr, cntr.id, AfterID(WriteSwitchCntrBody(cntr))}});
  if (!w.WriteNamed(in_dir, "Surface")) return false;

  HircBus master;
  master.id = in_masterBus;
  master.deviceShareset = kSystemShareSet;
  BankWriter init;
  init.Header(Header("Init.bnk"))
      .Hierarchy({{ZuBank::HIRCType_Bus, master.id, AfterID(WriteBusBody(master))},
                  PlayFrom(750001, 730001, sounds),
                  {ZuBank::HIRCType_Event, Hash("Play"), AfterID(WriteEventBody(Hash("Play"), {750001}))},
                  PlayFrom(750002, cntr.id, surface),
                  {ZuBank::HIRCType_Event, Hash("PlaySurface"), AfterID(WriteEventBody(Hash("PlaySurface"), {750002}))}})
      .BankNames({{sounds, "Sounds"}, {surface, "Surface"}});
  return init.WriteNamed(in_dir, "Init");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: prepare_bankgen DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  mkdir(dir.c_str(), 0755);
  if (!Write(dir, Hash("Master Audio Bus"))) {
    fprintf(stderr, "prepare_bankgen: cannot write the banks into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
