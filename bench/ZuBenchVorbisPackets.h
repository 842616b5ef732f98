// The stream's packets as libogg's records, pointing into the read packets (which must outlive them).
#pragma once
#include <ogg/ogg.h>

#include <vector>

#include "fenvo_vorbis_convert/ZuVorbisConvert.h"

namespace ZuBench {

inline std::vector<ogg_packet> OggPackets(std::vector<fenvo_vorbis_tool::OggPacket>& io_read) {
  std::vector<ogg_packet> out;
  for (size_t i = 0; i < io_read.size(); ++i) {
    ogg_packet op = {};
    op.packet = io_read[i].bytes.data();
    op.bytes = long(io_read[i].bytes.size());
    op.b_o_s = i == 0;
    op.e_o_s = io_read[i].eos;
    op.granulepos = io_read[i].granulepos;
    op.packetno = int64_t(i);
    out.push_back(op);
  }
  return out;
}

// One whole decode through a library's synthesis calls (libvorbis's or Tremor's, which share their
// names and shapes); Api gives the calls and the library's own types.
template <class Api>
uint64_t DecodeAllWith(const Api& api, std::vector<ogg_packet>& io_packets) {
  typename Api::Info vi;
  typename Api::Comment vc;
  api.info_init(&vi);
  api.comment_init(&vc);
  for (size_t i = 0; i < 3; ++i) api.headerin(&vi, &vc, &io_packets[i]);
  typename Api::Dsp vd;
  typename Api::Block vb;
  api.synthesis_init(&vd, &vi);
  api.block_init(&vd, &vb);
  uint64_t frames = 0;
  for (size_t i = 3; i < io_packets.size(); ++i) {
    if (api.synthesis(&vb, &io_packets[i]) == 0) api.blockin(&vd, &vb);
    typename Api::Sample** pcm;
    int n;
    while ((n = api.pcmout(&vd, &pcm)) > 0) {
      frames += uint64_t(n);
      api.read(&vd, n);
    }
  }
  api.block_clear(&vb);
  api.dsp_clear(&vd);
  api.comment_clear(&vc);
  api.info_clear(&vi);
  return frames;
}

}  // namespace ZuBench
