// Writer of the engine's Vorbis media (.fem): a converted Ogg Vorbis stream laid out as the format chunk
// (24 bytes then the 42-byte Vorbis header), a seek table, the setup packet and the size-prefixed audio
// packets, with the loop fields computed from a sample loop. Every field can be changed before writing.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ZuTestBankWriter.h"
#include "ZuTestMediaWriter.h"
#include "fenvo_vorbis_convert/ZuVorbisConvert.h"

namespace ZuTest {

// Bytes 20 to 65 of the format chunk, as written.
struct VorbisFields {
  uint32_t uChannelConfig = 0;
  uint32_t dwTotalPCMFrames = 0;
  uint32_t dwLoopStartPacketOffset = 0;
  uint32_t dwLoopEndPacketOffset = 0;
  uint16_t uLoopBeginExtra = 0;
  uint16_t uLoopEndExtra = 0;
  uint32_t dwSeekTableSize = 0;
  uint32_t dwVorbisDataOffset = 0;
  uint16_t uMaxPacketSize = 0;
  uint16_t uLastGranuleExtra = 0;
  uint32_t dwDecodeAllocSize = 0;
  uint32_t dwDecodeX64AllocSize = 0;
  uint32_t uHashCodebook = 0;
  uint8_t uBlockSizes[2] = {0, 0};
};

struct VorbisMediaSpec {
  uint32_t uSeekEvery = 0;  // a seek point every this many frames; 0 for no seek table
  bool bLoop = false;       // a "smpl" loop [uLoopStart, uLoopEnd] (inclusive), else the whole media loops
  uint32_t uLoopStart = 0;
  uint32_t uLoopEnd = 0;
  // Changes to the format and its Vorbis fields (and to the data bytes) before they are written.
  std::function<void(Media::Format&, VorbisFields&)> editFormat;
  std::function<void(std::vector<uint8_t>&)> editData;
};

struct VorbisMediaFile {
  std::vector<uint8_t> bytes;
  uint32_t uDataOffset = 0;  // of the data chunk body in the file
  VorbisFields fields;       // as written
  std::vector<uint32_t> seekFrames;  // each seek point's frame
};

// Frames completed by the end of packet i (i = 0 completes none).
std::vector<uint32_t> VorbisPacketEnds(const fenvo_vorbis_tool::ConvertedVorbis& in_media);

VorbisMediaFile MakeVorbisFem(const fenvo_vorbis_tool::ConvertedVorbis& in_media, const VorbisMediaSpec& in_spec);

// Where a bank's sound finds its medium: whole in the bank, streamed from Media/<id>.fem, or streamed
// with the file's first bytes also in the bank (played from there while the stream starts).
enum class VorbisPlace { InBank, Streamed, StreamedWithHead };

// The source record of a Vorbis sound (codec 4) of medium in_id, with the medium placed as asked:
// added to io_media, written into in_dir/Media, or both with only its first in_uHead bytes in the
// bank. Empty when the file cannot be written.
std::vector<uint8_t> PlaceVorbisMedia(const std::string& in_dir, uint32_t in_id, const std::vector<uint8_t>& in_file,
                                      VorbisPlace in_where, std::vector<MediaSpec>& io_media, uint32_t in_uHead = 2048);

// A sound of the given source record routed to in_bus, played in_loops times (0: for ever), and an
// action in_action and event in_pszEvent (its name's hash) that play it, appended to io_items.
void AddPlayedSound(std::vector<HircItemSpec>& io_items, uint32_t in_sound, const std::vector<uint8_t>& in_source,
                    uint32_t in_bus, uint32_t in_action, const char* in_pszEvent, int in_loops = 1);

}  // namespace ZuTest
