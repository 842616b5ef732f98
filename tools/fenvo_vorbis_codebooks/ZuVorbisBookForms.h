// Codebooks in their two forms: as Vorbis I setups carry them, and as the engine's library packs them.
// Shared by the library tool and by the tests' media writer; no codec library is needed here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fenvo_vorbis_tool {

// Least significant bit first, from the least significant bit of the first byte.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t bytes) : m_data(data), m_bits(bytes * 8) {}
  uint32_t Read(unsigned n);  // n <= 32; past the end reads zeros and sets Overrun
  bool Overrun() const { return m_overrun; }
  size_t Position() const { return m_pos; }
  void Seek(size_t bit) { m_pos = bit; }

 private:
  const uint8_t* m_data;
  size_t m_bits;
  size_t m_pos = 0;
  bool m_overrun = false;
};

class BitWriter {
 public:
  void Write(uint32_t value, unsigned n);
  void CopyFrom(BitReader& in, size_t bits);
  size_t Bits() const { return m_bits; }
  const std::vector<uint8_t>& Bytes() const { return m_bytes; }

 private:
  std::vector<uint8_t> m_bytes;
  size_t m_bits = 0;
};

unsigned Ilog(uint32_t v);
uint32_t Lookup1Values(uint32_t entries, uint32_t dim);

struct VorbisBook {
  uint32_t dim = 0, entries = 0;
  bool ordered = false, sparse = false;
  std::vector<uint8_t> lengths;  // 0: unused entry
  uint32_t lookupType = 0;
  uint32_t minRaw = 0, deltaRaw = 0, valueBits = 0;
  bool sequence = false;
  std::vector<uint32_t> values;
  size_t firstBit = 0, endBit = 0;  // where it sat in its setup packet

  bool operator==(const VorbisBook& o) const {
    return dim == o.dim && entries == o.entries && ordered == o.ordered && sparse == o.sparse &&
           lengths == o.lengths && lookupType == o.lookupType && minRaw == o.minRaw && deltaRaw == o.deltaRaw &&
           valueBits == o.valueBits && sequence == o.sequence && values == o.values;
  }
  bool operator!=(const VorbisBook& o) const { return !(*this == o); }
};

bool ReadVorbisBook(BitReader& in, VorbisBook& book);
void WriteVorbisBook(const VorbisBook& book, BitWriter& out);

// Bits of the largest lookup value, and the largest leaf value over the used entries (the entry number,
// or with a lookup its multiplicands packed at that many bits each, first digit lowest).
unsigned ValueBits(const VorbisBook& book);
uint32_t MaxLeafValue(const VorbisBook& book);

// The library form: 4-bit dimension, 14-bit entries, explicit length width, 1-bit lookup flag.
bool CanPack(const VorbisBook& book, std::string& why);
void PackBook(const VorbisBook& book, BitWriter& out);
std::vector<uint8_t> PadPacked(const BitWriter& packed);  // floor(bits / 8) + 1 bytes
bool ReadPackedBook(BitReader& in, VorbisBook& book);

struct VorbisSetup {
  unsigned blockLog2[2] = {0, 0};
  std::vector<VorbisBook> books;
  BitWriter records;           // floors, residues, mappings and modes in the engine's packed form
  std::vector<bool> modeLong;  // block flag per mode
};

// Reads identification and setup headers; false with the reason when the engine cannot play the setup.
bool ParseVorbisSetup(const uint8_t* ident, size_t identBytes, const uint8_t* setup, size_t setupBytes,
                      int channels, VorbisSetup& out, std::string& why);

std::string Sha1Hex(const std::vector<uint8_t>& bytes);

}  // namespace fenvo_vorbis_tool
