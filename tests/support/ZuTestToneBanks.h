// Banks for tests that play through the whole engine: the Init bank (the master bus on the System
// device) and a bank of sounds routed to it, each with a play event, its media in the bank or
// streamed from the banks folder.
#pragma once

#include <string>
#include <vector>

#include "ZU/SoundEngine/Common/ZuTypes.h"
#include "ZuTestBankWriter.h"

namespace ZuTest {

struct ToneSound {
  ZuUInt32 soundID;
  ZuUInt32 mediaID;
  ZuUInt32 actionID;
  ZuUInt32 eventID;
  std::vector<ZuUInt8> file;  // the media file
  bool bStreamed;             // from <banks>/Media/<mediaID>.fem
  bool bLoop;                 // for ever
  ZuUInt32 parent = 0;        // an actor-mixer routed to the master bus; 0: routed there itself
  bool bLoose = false;        // in memory, but a loose file <banks>/Media/<mediaID>.fem, not in the bank
};

// An actor-mixer routed to the master bus, with its children's IDs.
struct ToneMixer {
  ZuUInt32 id;
  std::vector<ZuUInt32> children;
};

std::vector<ZuUInt8> ToneInitBank(ZuUInt32 in_bankID, ZuUInt32 in_masterBus);
// Streamed media are written into in_banksDir; an empty bank when that fails.
// The mixers' items come first.
std::vector<ZuUInt8> ToneSoundBank(ZuUInt32 in_bankID, ZuUInt32 in_masterBus, const std::vector<ToneSound>& in_sounds,
                                   const std::string& in_banksDir, const std::vector<ToneMixer>& in_mixers = {});
// What else a tone bank holds: items after the sounds' (other actions and events), "STID" names, and
// a media index and "DATA" that no load can read (an entry past the end of the data).
struct ToneBankExtras {
  std::vector<HircItemSpec> items;
  std::vector<BankNameSpec> names;
  bool bUnreadableData = false;
};
std::vector<ZuUInt8> ToneSoundBank(ZuUInt32 in_bankID, ZuUInt32 in_masterBus, const std::vector<ToneSound>& in_sounds,
                                   const std::string& in_banksDir, const std::vector<ToneMixer>& in_mixers,
                                   const ToneBankExtras& in_extras);
// Removes the streamed media ToneSoundBank wrote.
void RemoveToneMedia(const std::vector<ToneSound>& in_sounds, const std::string& in_banksDir);
// A 48 kHz 16-bit media file of in_uFrames frames, every sample in_iLevel.
std::vector<ZuUInt8> ConstantPcmFile(ZuUInt16 in_uChannels, ZuUInt32 in_uFrames, ZuInt16 in_iLevel);

}  // namespace ZuTest
