// Two banks for playback tests: an Init bank with a master bus on the system device, and a bank with
// one stereo 48 kHz PCM sound routed to it, its play action and the event that posts it; more events
// that name no action can come along (a game thread posts them for the traffic alone).
#pragma once

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuBanks.h"
#include "support/ZuTestBankWriter.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestMediaWriter.h"

namespace ZuTest {
namespace PcmSoundBank {

const ZuUInt32 kMasterBus = 900;
const ZuUInt32 kSound = 901;
const ZuUInt32 kMedia = 902;
const ZuUInt32 kAction = 903;
const ZuUInt32 kEvent = 904;
const ZuUInt32 kPcmCodec = 0x00010001;

inline std::vector<ZuUInt8> AfterID(const std::vector<ZuUInt8>& in_body) {
  return {in_body.begin() + 4, in_body.end()};
}

// in_pcm: interleaved stereo. With in_pFx, the sound's effect slot 0 holds that custom effect.
inline ZURESULT Load(const std::vector<ZuInt16>& in_pcm, const std::vector<ZuUInt32>& in_emptyEvents = {},
                     const HircFx* in_pFx = nullptr) {
  HircBus master;
  master.id = kMasterBus;
  master.deviceShareset = ZuDevice::kSystemShareSet;
  BankWriter init;
  init.Header().Hierarchy({{ZuBank::HIRCType_Bus, master.id, AfterID(WriteBusBody(master))}});
  ZuBankID id = 0;
  ZURESULT e = ZU::SoundEngine::LoadBankMemoryCopy(init.Bytes().data(), (ZuUInt32)init.Bytes().size(), id);
  if (e != ZU_Success) return e;

  std::vector<ZuUInt8> bytes;
  for (ZuInt16 s : in_pcm) {
    bytes.push_back((ZuUInt8)(s & 0xFF));
    bytes.push_back((ZuUInt8)((ZuUInt16)s >> 8));
  }
  const std::vector<ZuUInt8> file =
      Media::File({Media::FmtChunk(Media::Format::Pcm16(2, 48000)), Media::DataChunk(bytes)});
  HircNodeBase node;
  node.overrideBus = kMasterBus;
  if (in_pFx) {
    node.bOverrideFx = true;
    node.effects = {{0, in_pFx->id, 0x00}};
  }
  ByteWriter sound;
  sound.Raw(BankWriter::SourceRecord(kPcmCodec, ZuBank::SourceType_Data, kMedia, (ZuUInt32)file.size(), 0));
  WriteNodeBase(sound, node);
  HircAction play;
  play.id = kAction;
  play.type = ZuActionType_Play;
  play.target = kSound;
  play.params = {4, 0, 0, 0, 0, 0, 0, 0, 0};
  BankHeaderSpec h;
  h.uBankID = 2;
  BankWriter demo;
  demo.Header(h).Media({{kMedia, file, 0}});
  std::vector<HircItemSpec> objects = {
      {ZuBank::HIRCType_Sound, kSound, sound.Bytes()},
      {ZuBank::HIRCType_Action, kAction, AfterID(WriteActionBody(play))},
      {ZuBank::HIRCType_Event, kEvent, AfterID(WriteEventBody(kEvent, {kAction}))}};
  if (in_pFx) objects.insert(objects.begin(), {ZuBank::HIRCType_FxCustom, in_pFx->id, AfterID(WriteFxBody(*in_pFx))});
  for (ZuUInt32 ev : in_emptyEvents) objects.push_back({ZuBank::HIRCType_Event, ev, AfterID(WriteEventBody(ev, {}))});
  demo.Hierarchy(objects);
  return ZU::SoundEngine::LoadBankMemoryCopy(demo.Bytes().data(), (ZuUInt32)demo.Bytes().size(), id);
}

}  // namespace PcmSoundBank
}  // namespace ZuTest
