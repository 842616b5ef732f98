/*
 * Lays out a converted Vorbis stream as a media file and wires it into bank items. MakeVorbisFem
 * first computes packet offsets and frame ends, derives the seek table and loop fields from them,
 * and only then writes the format and data chunks. PlaceVorbisMedia decides how much of that file
 * goes into the bank and returns the source record, which AddPlayedSound wraps in a sound with its
 * action and event.
 */
#include "ZuTestVorbisMedia.h"

#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuIdHash.h"
#include "ZU/SoundEngine/Common/ZuSoundParams.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "ZuTestHircWriter.h"

namespace ZuTest {

namespace {

void U16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void U32(std::vector<uint8_t>& b, uint32_t v) {
  U16(b, v & 0xFFFF);
  U16(b, v >> 16);
}

}  // namespace

// A running sum of frames per packet: packetFrames of 0, 576, 1024, 1024 give ends 0, 576, 1600,
// 2624.
std::vector<uint32_t> VorbisPacketEnds(const fenvo_vorbis_tool::ConvertedVorbis& m) {
  std::vector<uint32_t> ends;
  uint32_t sum = 0;
  for (uint32_t f : m.packetFrames) ends.push_back(sum += f);
  return ends;
}

VorbisMediaFile MakeVorbisFem(const fenvo_vorbis_tool::ConvertedVorbis& m, const VorbisMediaSpec& spec) {
  VorbisMediaFile out;
  const std::vector<uint32_t> ends = VorbisPacketEnds(m);
  const size_t n = m.packets.size();
  // Byte offset of each packet (and of the end) from the end of the seek table.
  std::vector<uint32_t> offsets(n + 1);
  // Setup and packets each have a two-byte size in front. With 100 setup bytes and packets of 50
  // and 60 the offsets are 102, 154 and 216.
  offsets[0] = uint32_t(2 + m.setup.size());
  for (size_t i = 0; i < n; ++i) offsets[i + 1] = offsets[i] + uint32_t(2 + m.packets[i].size());

  std::vector<uint8_t> table;
  if (spec.uSeekEvery) {
    // With a point every 1000 frames and ends 0, 576, 1600, 2624, packet 1 is passed over, packet
    // 2 gives a point at 1600 and moves next to 2000, and packet 3 gives one at 2624.
    uint32_t prevFrame = 0, prevOffset = 0, next = spec.uSeekEvery;
    for (size_t k = 1; k < n; ++k) {
      if (ends[k] < next) continue;
      // Entries are differences from the previous point, and each must fit in 16 bits. The frame
      // is the packet's end but the offset is its start, because a packet decoded first only
      // primes the overlap.
      U16(table, ends[k] - prevFrame);
      U16(table, offsets[k] - prevOffset);
      out.seekFrames.push_back(ends[k]);
      prevFrame = ends[k];
      prevOffset = offsets[k];
      while (next <= ends[k]) next += spec.uSeekEvery;
    }
  }

  VorbisFields& f = out.fields;
  f.uChannelConfig = ZU::ChannelConfig::Serialize(ZU::ChannelConfig::Standard(m.channelMask));
  f.dwTotalPCMFrames = m.totalFrames;
  f.dwSeekTableSize = uint32_t(table.size());
  f.dwVorbisDataOffset = f.dwSeekTableSize + offsets[0];
  f.uMaxPacketSize = m.maxPacketSize;
  f.uLastGranuleExtra = uint16_t(m.lastGranuleExtra);
  f.dwDecodeAllocSize = m.decodeAllocSize;
  f.uHashCodebook = m.hash;
  f.uBlockSizes[0] = m.blockLog2[0];
  f.uBlockSizes[1] = m.blockLog2[1];
  // Loop region: the packet restarted at primes the overlap, so it is the one whose end is at or
  // before the loop start; the region ends with the first packet that reaches past the loop end.
  const uint32_t loopStart = spec.bLoop ? spec.uLoopStart : 0;
  // Loop ends are inclusive, so the whole media ends at totalFrames - 1.
  const uint32_t loopEnd = spec.bLoop ? spec.uLoopEnd : m.totalFrames - 1;
  // With those ends and a loop from 1000 to 1999, p stops at packet 1 (end 576), leaving 424
  // frames to skip.
  size_t p = 0;
  while (p + 1 < n && ends[p + 1] <= loopStart) ++p;
  // Packet 0 completes no frames, so the search starts at 1; at least two packets are needed. In
  // the same example q reaches packet 3 (end 2624), which leaves 624 frames past the loop end.
  size_t q = 1;
  while (q + 1 < n && ends[q] < loopEnd + 1) ++q;
  f.dwLoopStartPacketOffset = offsets[p];
  f.uLoopBeginExtra = uint16_t(loopStart - ends[p]);
  // The start of the packet after q, so the region's end offset is exclusive.
  f.dwLoopEndPacketOffset = offsets[q + 1];
  f.uLoopEndExtra = uint16_t(ends[q] > loopEnd + 1 ? ends[q] - (loopEnd + 1) : 0);

  Media::Format fmt;
  fmt.wFormatTag = 0xFFFF;
  fmt.nChannels = uint16_t(m.channels);
  fmt.nSamplesPerSec = m.sampleRate;
  // offsets[n] is counted from the end of the seek table, so adding the table gives the size of
  // the whole data body.
  const uint64_t dataBytes = offsets[n] + table.size();
  fmt.nAvgBytesPerSec = m.totalFrames ? uint32_t(dataBytes * m.sampleRate / m.totalFrames) : 0;
  fmt.nBlockAlign = uint16_t(m.channels * 4);
  fmt.wBitsPerSample = 0;
  // Two bytes of wSamplesPerBlock, four of channel configuration and the 42-byte Vorbis header
  // below.
  fmt.cbSize = 48;
  fmt.wSamplesPerBlock = 0;
  // The edit runs after every field is computed and before any is written. The channel
  // configuration is copied from f afterwards, so a change to it must be made there and not in
  // fmt.
  if (spec.editFormat) spec.editFormat(fmt, f);
  fmt.uChannelConfig = f.uChannelConfig;
  std::vector<uint8_t>& x = fmt.extension;
  // The order of these writes is the header's layout, low byte first.
  U32(x, f.dwTotalPCMFrames);
  U32(x, f.dwLoopStartPacketOffset);
  U32(x, f.dwLoopEndPacketOffset);
  U16(x, f.uLoopBeginExtra);
  U16(x, f.uLoopEndExtra);
  U32(x, f.dwSeekTableSize);
  U32(x, f.dwVorbisDataOffset);
  U16(x, f.uMaxPacketSize);
  U16(x, f.uLastGranuleExtra);
  U32(x, f.dwDecodeAllocSize);
  U32(x, f.dwDecodeX64AllocSize);
  U32(x, f.uHashCodebook);
  x.push_back(f.uBlockSizes[0]);
  x.push_back(f.uBlockSizes[1]);

  std::vector<uint8_t> data = table;
  U16(data, uint32_t(m.setup.size()));
  data.insert(data.end(), m.setup.begin(), m.setup.end());
  const std::vector<uint8_t> packets = fenvo_vorbis_tool::SizePrefixed(m, 0, n);
  data.insert(data.end(), packets.begin(), packets.end());
  // The sizes and offsets in the header are already fixed, so they go on describing the data as it
  // was before this edit.
  if (spec.editData) spec.editData(data);

  std::vector<Media::Chunk> chunks = {Media::FmtChunk(fmt)};
  if (spec.bLoop) chunks.push_back(Media::SmplChunk({{spec.uLoopStart, spec.uLoopEnd}}));
  chunks.push_back(Media::DataChunk(data));
  // Taken from the same chunk list as the file, since a "smpl" chunk moves the data further back.
  out.uDataOffset = Media::DataOffset(chunks);
  out.bytes = Media::File(chunks);
  return out;
}

std::vector<uint8_t> PlaceVorbisMedia(const std::string& in_dir, uint32_t in_id, const std::vector<uint8_t>& in_file,
                                      VorbisPlace in_where, std::vector<MediaSpec>& io_media, uint32_t in_uHead) {
  const uint32_t kVorbisCodec = 0x00040001;
  if (in_where != VorbisPlace::InBank && !BankWriter::WriteMediaFile(in_dir, in_id, in_file)) return {};
  uint8_t uType = ZuBank::SourceType_Data;
  uint32_t uInMemory = uint32_t(in_file.size());
  if (in_where == VorbisPlace::InBank) {
    io_media.push_back({in_id, in_file, 0});
  } else if (in_where == VorbisPlace::Streamed) {
    uType = ZuBank::SourceType_Streaming;
    uInMemory = 0;
  } else {
    uType = ZuBank::SourceType_PrefetchStreaming;
    // The head is capped at the file size: with in_uHead 2048, a file of 1500 bytes goes into the
    // bank whole.
    uInMemory = in_uHead < in_file.size() ? in_uHead : uint32_t(in_file.size());
    io_media.push_back({in_id, std::vector<uint8_t>(in_file.begin(), in_file.begin() + uInMemory), 0});
  }
  return BankWriter::SourceRecord(kVorbisCodec, uType, in_id, uInMemory, 0);
}

void AddPlayedSound(std::vector<HircItemSpec>& io_items, uint32_t in_sound, const std::vector<uint8_t>& in_source,
                    uint32_t in_bus, uint32_t in_action, const char* in_pszEvent, int in_loops) {
  const auto afterID = [](const std::vector<uint8_t>& in_body) { return std::vector<uint8_t>(in_body.begin() + 4, in_body.end()); };
  HircNodeBase node;
  node.overrideBus = in_bus;
  // One play needs no property; 0 is written out, as it means for ever.
  if (in_loops != 1) node.props.push_back({ZuPropID_Loop, uint32_t(in_loops)});
  ByteWriter sound;
  sound.Raw(in_source);
  WriteNodeBase(sound, node);
  io_items.push_back({ZuBank::HIRCType_Sound, in_sound, sound.Bytes()});
  HircAction play;
  play.id = in_action;
  play.type = ZuActionType_Play;
  play.target = in_sound;
  play.params = {4, 0, 0, 0, 0, 0, 0, 0, 0};  // linear fade curve, no bank of its own
  const uint32_t eventID = ZU::SoundEngine::GetIDFromString(in_pszEvent);
  io_items.push_back({ZuBank::HIRCType_Action, play.id, afterID(WriteActionBody(play))});
  io_items.push_back({ZuBank::HIRCType_Event, eventID, afterID(WriteEventBody(eventID, {play.id}))});
}

}  // namespace ZuTest
