/*
 * Decodes an Ogg Vorbis stream with the libvorbis linked into the program. The constructor splits
 * the stream into packets once, and each DecodeAll runs them through the shared template with new
 * decoder state, which keeps the Ogg parsing out of the decode and lets it be repeated.
 */
#include <vorbis/codec.h>

#include <string>

#include "ZuBenchVorbisPackets.h"
#include "ZuBenchVorbisRef.h"

namespace ZuBench {

namespace {

// DecodeAllWith calls through these member names, so they must match the ones in Tremor's table.
// The defaults bind them to the linked functions.
struct Api {
  typedef vorbis_info Info;
  typedef vorbis_comment Comment;
  typedef vorbis_dsp_state Dsp;
  typedef vorbis_block Block;
  typedef float Sample;
  void (*info_init)(vorbis_info*) = vorbis_info_init;
  void (*info_clear)(vorbis_info*) = vorbis_info_clear;
  void (*comment_init)(vorbis_comment*) = vorbis_comment_init;
  void (*comment_clear)(vorbis_comment*) = vorbis_comment_clear;
  int (*headerin)(vorbis_info*, vorbis_comment*, ogg_packet*) = vorbis_synthesis_headerin;
  int (*synthesis_init)(vorbis_dsp_state*, vorbis_info*) = vorbis_synthesis_init;
  void (*dsp_clear)(vorbis_dsp_state*) = vorbis_dsp_clear;
  int (*block_init)(vorbis_dsp_state*, vorbis_block*) = vorbis_block_init;
  int (*block_clear)(vorbis_block*) = vorbis_block_clear;
  int (*synthesis)(vorbis_block*, ogg_packet*) = vorbis_synthesis;
  int (*blockin)(vorbis_dsp_state*, vorbis_block*) = vorbis_synthesis_blockin;
  int (*pcmout)(vorbis_dsp_state*, float***) = vorbis_synthesis_pcmout;
  int (*read)(vorbis_dsp_state*, int) = vorbis_synthesis_read;
};

class Libvorbis : public VorbisReference {
 public:
  explicit Libvorbis(const std::vector<uint8_t>& ogg) {
    std::string why;
    if (fenvo_vorbis_tool::ReadOggPackets(ogg.data(), ogg.size(), m_read, why)) m_packets = OggPackets(m_read);
  }
  // DecodeAllWith takes packets 0 to 2 as the headers without checking the count, so a fourth is
  // needed for any audio. A failed read leaves the list empty and is caught here too.
  bool Valid() const { return m_packets.size() > 3; }

  uint64_t DecodeAll() override { return DecodeAllWith(Api(), m_packets); }

 private:
  std::vector<fenvo_vorbis_tool::OggPacket> m_read;
  // Points into the bytes of m_read, which must stay unchanged once this is filled.
  std::vector<ogg_packet> m_packets;
};

}  // namespace

VorbisReference* CreateLibvorbisReference(const std::vector<uint8_t>& ogg) {
  Libvorbis* r = new Libvorbis(ogg);
  if (!r->Valid()) {
    delete r;
    return nullptr;
  }
  return r;
}

}  // namespace ZuBench
