/*
 * Conversion runs in one pass: packets are read from the Ogg data, the headers parsed, and each
 * codebook is packed and swapped for its library index. The decoder then sizes the finished setup
 * before any audio packet is touched. Audio packets are rewritten bit by bit while their frame
 * counts accumulate, and the last granule position trims the total. SizePrefixed later serialises
 * a range of the resulting packets.
 */
#include "ZuVorbisConvert.h"

#include <algorithm>
#include <map>

#include "SoundEngine/Codecs/ZuVorbisDecoder/ZuVorbisCodebookLibrary.h"
#include "SoundEngine/Codecs/ZuVorbisDecoder/ZuVorbisCodebookMgr.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "fenvo_vorbis_codebooks/ZuVorbisBookForms.h"

using namespace ZuVorbis;

namespace fenvo_vorbis_tool {

namespace {

// Built on first use and keyed by the exact packed bytes. Entry i ends where entry i + 1 begins,
// and emplace keeps the lowest index when two books are identical.
const std::map<std::vector<uint8_t>, uint32_t>& LibraryIndex() {
  static const std::map<std::vector<uint8_t>, uint32_t> index = [] {
    std::map<std::vector<uint8_t>, uint32_t> m;
    for (uint32_t i = 0; i < ZU::Vorbis::kLibraryBookCount; ++i)
      m.emplace(std::vector<uint8_t>(g_packedCodebooks[i], g_packedCodebooks[i + 1]), i);
    return m;
  }();
  return index;
}

uint32_t MaskFor(int channels) {
  switch (channels) {
    case 1: return ZU_SPEAKER_SETUP_MONO;
    case 2: return ZU_SPEAKER_SETUP_STEREO;
    case 6: return ZU_SPEAKER_SETUP_5POINT1;
    case 8: return ZU_SPEAKER_SETUP_7POINT1;
    default: return 0;
  }
}

}  // namespace

// Pass a fresh out: packets are appended and maxPacketSize only grows. On false, out may be partly
// filled.
bool ConvertOggVorbis(const uint8_t* data, size_t bytes, ConvertedVorbis& out, std::string& why) {
  std::vector<OggPacket> packets;
  if (!ReadOggPackets(data, bytes, packets, why)) return false;
  const std::vector<uint8_t>& ident = packets[0].bytes;
  if (ident.size() < 30) {
    why = "identification header";
    return false;
  }
  out.channels = ident[11];
  out.sampleRate = uint32_t(ident[12]) | uint32_t(ident[13]) << 8 | uint32_t(ident[14]) << 16 | uint32_t(ident[15]) << 24;
  VorbisSetup parsed;
  if (!ParseVorbisSetup(ident.data(), ident.size(), packets[2].bytes.data(), packets[2].bytes.size(), out.channels,
                        parsed, why))
    return false;
  out.blockLog2[0] = uint8_t(parsed.blockLog2[0]);
  out.blockLog2[1] = uint8_t(parsed.blockLog2[1]);
  out.channelMask = MaskFor(out.channels);

  BitWriter setup;
  setup.Write(uint32_t(parsed.books.size() - 1), 8);
  for (const VorbisBook& book : parsed.books) {
    BitWriter packed;
    PackBook(book, packed);
    const auto it = LibraryIndex().find(PadPacked(packed));
    if (it == LibraryIndex().end()) {
      why = "a codebook missing from the library";
      return false;
    }
    setup.Write(it->second, 10);
  }
  BitReader records(parsed.records.Bytes().data(), parsed.records.Bytes().size());
  // Copied as bits because the records rarely start on a byte boundary: three books take 8 + 3 *
  // 10 = 38 bits.
  setup.CopyFrom(records, parsed.records.Bits());
  out.setup = setup.Bytes();

  std::vector<uint8_t> padded = out.setup;
  // The zero bytes pad only this copy; the length passed to the decoder and the hash leave them
  // out.
  padded.resize(padded.size() + 8, 0);
  if (vorbis_setup_decode_alloc_size(padded.data(), long(out.setup.size()), out.channels, out.decodeAllocSize) != 0) {
    why = "the decoder refuses the packed setup";
    return false;
  }
  out.hash = ZuVorbisSetupHash(out.setup.data(), uint32_t(out.setup.size()));

  // Two modes give Ilog(1) = 1 bit; a single mode needs none.
  const unsigned modeBits = Ilog(uint32_t(parsed.modeLong.size() - 1));
  const int sizes[2] = {1 << parsed.blockLog2[0], 1 << parsed.blockLog2[1]};
  int previous = -1;
  uint64_t frames = 0;
  int64_t lastGranule = 0;
  for (size_t i = 3; i < packets.size(); ++i) {
    const std::vector<uint8_t>& body = packets[i].bytes;
    if (body.empty()) continue;
    BitReader in(body.data(), body.size());
    if (in.Read(1) != 0) continue;  // not an audio packet
    const uint32_t mode = in.Read(modeBits);
    if (mode >= parsed.modeLong.size()) {
      why = "audio packet names no mode";
      return false;
    }
    const bool isLong = parsed.modeLong[mode];
    if (isLong) in.Read(2);  // window flags: the block flags of the neighbours say the same
    BitWriter engine;
    engine.Write(mode, 1);
    // With two modes a long packet loses four leading bits and gains one, so its payload moves
    // three bits earlier.
    const size_t rest = body.size() * 8 - in.Position();
    engine.CopyFrom(in, rest);
    out.packets.push_back(engine.Bytes());
    const int current = sizes[isLong ? 1 : 0];
    // Overlapping blocks complete a quarter of each size: 256 then 2048 gives 64 + 512 = 576. The
    // first packet has nothing to overlap.
    const uint32_t produced = previous < 0 ? 0u : uint32_t(previous / 4 + current / 4);
    out.packetFrames.push_back(produced);
    frames += produced;
    previous = current;
    if (packets[i].granulepos >= 0) lastGranule = packets[i].granulepos;
    out.maxPacketSize = uint16_t(std::max<size_t>(out.maxPacketSize, out.packets.back().size()));
  }
  if (out.packets.empty()) {
    why = "no audio packets";
    return false;
  }
  // With 10240 frames decoded and a last granule of 10000, the total is 10000 and the extra 240.
  out.totalFrames = uint32_t(std::min<uint64_t>(frames, uint64_t(lastGranule)));
  out.lastGranuleExtra = uint32_t(frames - out.totalFrames);
  return true;
}

// Sizes are two bytes, low byte first: 300 becomes 0x2C 0x01. An end beyond the packet list is
// clamped.
std::vector<uint8_t> SizePrefixed(const ConvertedVorbis& media, size_t first, size_t end) {
  std::vector<uint8_t> bytes;
  for (size_t i = first; i < end && i < media.packets.size(); ++i) {
    const std::vector<uint8_t>& p = media.packets[i];
    bytes.push_back(uint8_t(p.size()));
    bytes.push_back(uint8_t(p.size() >> 8));
    bytes.insert(bytes.end(), p.begin(), p.end());
  }
  return bytes;
}

}  // namespace fenvo_vorbis_tool
