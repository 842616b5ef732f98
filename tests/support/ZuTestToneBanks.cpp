/*
 * Builds banks in memory so that a test can post an event and have a known signal come out of the
 * engine. For each sound the media is placed first, then sound, action and event items are
 * appended, tied together by ID: the event names the action and the action targets the sound.
 * Streamed and loose media are written to disk while the bank is built, and they stay there until
 * RemoveToneMedia gets the same sounds and folder.
 */
#include "ZuTestToneBanks.h"

#include <unistd.h>

#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuSoundParams.h"
#include "ZuTestBankWriter.h"
#include "ZuTestHircWriter.h"
#include "ZuTestMediaWriter.h"

namespace ZuTest {

namespace {

const ZuUInt32 kPcmCodec = 0x00010001;

// Drops the leading four-byte ID of a written body, because HircItemSpec carries the ID in a field
// of its own. The body must hold at least four bytes.
std::vector<ZuUInt8> AfterID(const std::vector<ZuUInt8>& in_body) { return {in_body.begin() + 4, in_body.end()}; }

}  // namespace

std::vector<ZuUInt8> ToneInitBank(ZuUInt32 in_bankID, ZuUInt32 in_masterBus) {
  HircBus master;
  master.id = in_masterBus;
  master.deviceShareset = ZuDevice::kSystemShareSet;
  BankHeaderSpec h;
  h.uBankID = in_bankID;
  BankWriter w;
  w.Header(h).Hierarchy({{ZuBank::HIRCType_Bus, master.id, AfterID(WriteBusBody(master))}});
  return w.Bytes();
}

std::vector<ZuUInt8> ToneSoundBank(ZuUInt32 in_bankID, ZuUInt32 in_masterBus, const std::vector<ToneSound>& in_sounds,
                                   const std::string& in_banksDir, const std::vector<ToneMixer>& in_mixers) {
  return ToneSoundBank(in_bankID, in_masterBus, in_sounds, in_banksDir, in_mixers, ToneBankExtras());
}

std::vector<ZuUInt8> ToneSoundBank(ZuUInt32 in_bankID, ZuUInt32 in_masterBus, const std::vector<ToneSound>& in_sounds,
                                   const std::string& in_banksDir, const std::vector<ToneMixer>& in_mixers,
                                   const ToneBankExtras& in_extras) {
  std::vector<MediaSpec> media;
  std::vector<HircItemSpec> items;
  for (const ToneMixer& m : in_mixers) {
    HircNodeBase node;
    node.overrideBus = in_masterBus;
    items.push_back({ZuBank::HIRCType_ActorMixer, m.id, AfterID(WriteActorMixerBody(m.id, node, m.children))});
  }
  for (const ToneSound& s : in_sounds) {
    ZuUInt8 uStreamType = ZuBank::SourceType_Data;
    ZuUInt32 uInMemorySize = (ZuUInt32)s.file.size();
    if (s.bStreamed) {
      if (!BankWriter::WriteMediaFile(in_banksDir, s.mediaID, s.file)) return {};
      uStreamType = ZuBank::SourceType_Streaming;
      // None of the file is in the bank, so the source record declares zero bytes in memory.
      uInMemorySize = 0;
    } else if (s.bLoose) {
      // A loose sound keeps the in-memory source type and its full size, yet adds no entry to
      // media, so the bank itself has no bytes for it.
      if (!BankWriter::WriteMediaFile(in_banksDir, s.mediaID, s.file)) return {};
    } else {
      media.push_back({s.mediaID, s.file, 0});
    }
    HircNodeBase node;
    // Under a mixer the bus override stays 0 and routing comes from the parent, which got the
    // master bus above.
    node.overrideBus = s.parent ? 0 : in_masterBus;
    node.parent = s.parent;
    if (s.bLoop) node.props.push_back({ZuPropID_Loop, 0});
    ByteWriter sound;
    sound.Raw(BankWriter::SourceRecord(kPcmCodec, uStreamType, s.mediaID, uInMemorySize, 0));
    WriteNodeBase(sound, node);
    // This body is assembled without an ID in front, so AfterID is not applied as it is for the
    // action and event.
    items.push_back({ZuBank::HIRCType_Sound, s.soundID, sound.Bytes()});
    HircAction play;
    play.id = s.actionID;
    play.type = ZuActionType_Play;
    play.target = s.soundID;
    play.params = PlayActionParams(in_bankID);
    items.push_back({ZuBank::HIRCType_Action, play.id, AfterID(WriteActionBody(play))});
    items.push_back({ZuBank::HIRCType_Event, s.eventID, AfterID(WriteEventBody(s.eventID, {s.actionID}))});
  }
  BankHeaderSpec h;
  h.uBankID = in_bankID;
  BankWriter w;
  w.Header(h);
  if (in_extras.bUnreadableData) {
    // The index entry claims 4096 bytes while the data holds 16. This branch replaces the media
    // gathered above, even when some sounds are in the bank.
    w.MediaIndex({{in_sounds.empty() ? 1u : in_sounds[0].mediaID, 0, 4096}}).Data(std::vector<ZuUInt8>(16, 0));
  } else if (!media.empty()) {
    w.Media(media);
  }
  items.insert(items.end(), in_extras.items.begin(), in_extras.items.end());
  w.Hierarchy(items);
  if (!in_extras.names.empty()) w.BankNames(in_extras.names);
  return w.Bytes();
}

void RemoveToneMedia(const std::vector<ToneSound>& in_sounds, const std::string& in_banksDir) {
  for (const ToneSound& s : in_sounds)
    if (s.bStreamed || s.bLoose) unlink((in_banksDir + "/Media/" + std::to_string(s.mediaID) + ".fem").c_str());
  // rmdir only removes an empty folder, so media written for another bank keep it in place.
  rmdir((in_banksDir + "/Media").c_str());
}

std::vector<ZuUInt8> ConstantPcmFile(ZuUInt16 in_uChannels, ZuUInt32 in_uFrames, ZuInt16 in_iLevel) {
  std::vector<ZuUInt8> pcm;
  pcm.reserve((size_t)in_uFrames * in_uChannels * 2);
  const ZuUInt16 u = (ZuUInt16)in_iLevel;
  for (ZuUInt32 i = 0; i < in_uFrames * in_uChannels; ++i) {
    // Low byte first: a level of -2 is 0xFFFE and is stored as FE, FF.
    pcm.push_back((ZuUInt8)(u & 0xFF));
    pcm.push_back((ZuUInt8)(u >> 8));
  }
  return Media::File({Media::FmtChunk(Media::Format::Pcm16(in_uChannels, 48000)), Media::DataChunk(pcm)});
}

}  // namespace ZuTest
