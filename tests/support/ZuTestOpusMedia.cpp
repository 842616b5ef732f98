/*
 * Makes Opus test media from a synthetic signal and decodes it again for comparison. EncodeOggOpus
 * produces one OggOpusStream holding both the paged Ogg bytes and the bare packets, with the
 * pre-skip, length and mapping needed to interpret them. The two Make functions wrap one form or
 * the other in a media file through FormatHead and Finish. The reference decoders work from the
 * same two forms, one through opusfile and the other through a libopus decoder fed packet by
 * packet.
 */
#include "ZuTestOpusMedia.h"

#include <cmath>
#include <cstring>
#include <string>

#include "SoundEngine/Codecs/ZuOpusDecoder/ZuOpusLibs.h"

namespace ZuTest {

namespace {

// Appends the low bytes of v, lowest first, and drops the rest: 48000 in 4 bytes gives 80 BB 00
// 00.
void PutLE(std::vector<uint8_t>& b, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

void AppendPages(ogg_stream_state& os, std::vector<uint8_t>& out, bool flush, uint32_t* lastPage) {
  ogg_page og;
  // Flushing forces out a partly filled page, while pageout waits until libogg has enough data.
  // lastPage is overwritten for each page before its bytes are added, so it ends as the offset
  // where the final page starts.
  while (flush ? ogg_stream_flush(&os, &og) : ogg_stream_pageout(&os, &og)) {
    if (lastPage) *lastPage = uint32_t(out.size());
    out.insert(out.end(), og.header, og.header + og.header_len);
    out.insert(out.end(), og.body, og.body + og.body_len);
  }
}

float Signal(uint32_t f, int c) {
  const double t = double(f) / 48000.0;
  // Each channel has its own low tone (220 Hz, 330 Hz, ...), so swapped channels show up. The
  // amplitudes add to at most 0.5, which leaves headroom.
  return float(0.4 * std::sin(2.0 * M_PI * (220.0 + 110.0 * c) * t) + 0.1 * std::sin(2.0 * M_PI * 3100.0 * t + c));
}

}  // namespace

OggOpusStream EncodeOggOpus(const OpusEncodeParams& p) {
  OggOpusStream s;
  int err = 0, streams = 0, coupled = 0;
  unsigned char mapping[255];
  OpusMSEncoder* enc = nullptr;
  if (p.family == 1) {
    enc = opus_multistream_surround_encoder_create(48000, p.channels, 1, &streams, &coupled, mapping,
                                                   OPUS_APPLICATION_AUDIO, &err);
  } else {
    // Family 0 stereo is one coupled stream. Otherwise each channel is a mono stream of its own: 4
    // channels of family 255 give 4 streams, none coupled, with an identity mapping.
    coupled = p.family == 0 && p.channels == 2 ? 1 : 0;
    streams = p.channels - coupled;
    for (int i = 0; i < p.channels; ++i) mapping[i] = uint8_t(i);
    enc = opus_multistream_encoder_create(48000, p.channels, streams, coupled, mapping, OPUS_APPLICATION_AUDIO, &err);
  }
  if (!enc || err != OPUS_OK) return s;
  if (p.bitrate) opus_multistream_encoder_ctl(enc, OPUS_SET_BITRATE(p.bitrate));
  opus_int32 lookahead = 0;
  opus_multistream_encoder_ctl(enc, OPUS_GET_LOOKAHEAD(&lookahead));
  s.channels = p.channels;
  s.family = p.family;
  s.preSkip = int(lookahead);
  s.frameSize = p.frameSize;
  s.uChannelConfig = p.uChannelConfig;
  s.mapping.assign(mapping, mapping + p.channels);

  ogg_stream_state os;
  ogg_stream_init(&os, 0x5A55);
  std::vector<uint8_t> head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, uint8_t(p.channels)};
  PutLE(head, uint32_t(s.preSkip), 2);
  PutLE(head, 48000, 4);
  PutLE(head, 0, 2);
  head.push_back(uint8_t(p.family));
  // Family 0 implies its layout, so its header ends here without stream counts or a mapping table.
  if (p.family != 0) {
    head.push_back(uint8_t(streams));
    head.push_back(uint8_t(coupled));
    head.insert(head.end(), mapping, mapping + p.channels);
  }
  std::vector<uint8_t> tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
  const std::string vendor = "fenvo tests";
  PutLE(tags, uint32_t(vendor.size()), 4);
  tags.insert(tags.end(), vendor.begin(), vendor.end());
  PutLE(tags, 0, 4);
  ogg_packet op = {};
  op.packet = head.data();
  op.bytes = long(head.size());
  op.b_o_s = 1;
  ogg_stream_packetin(&os, &op);
  // Ogg Opus wants the identification header alone on its page, and audio to begin on a new page
  // after the tags, hence a flush after each.
  AppendPages(os, s.ogg, true, nullptr);
  op = {};
  op.packet = tags.data();
  op.bytes = long(tags.size());
  op.packetno = 1;
  ogg_stream_packetin(&os, &op);
  AppendPages(os, s.ogg, true, nullptr);

  // The signal, then silence for the encoder's look-ahead, in whole packets.
  const uint32_t needed = p.frames + uint32_t(s.preSkip);
  // Rounded up to whole packets: 48000 frames with a pre-skip of 312 need 48312 samples, so 51
  // packets of 960.
  const uint32_t packets = (needed + uint32_t(p.frameSize) - 1) / uint32_t(p.frameSize);
  // A trim as long as the signal or longer is ignored, which keeps totalFrames from wrapping below
  // zero.
  const uint32_t trim = uint32_t(p.extraTrim) < p.frames ? uint32_t(p.extraTrim) : 0;
  s.totalFrames = p.frames - trim;
  std::vector<float> pcm(size_t(p.frameSize) * size_t(p.channels));
  std::vector<uint8_t> buf(4000 * size_t(p.channels));
  int64_t granule = 0;
  for (uint32_t k = 0; k < packets; ++k) {
    for (int f = 0; f < p.frameSize; ++f)
      for (int c = 0; c < p.channels; ++c) {
        const uint32_t at = k * uint32_t(p.frameSize) + uint32_t(f);
        pcm[size_t(f) * size_t(p.channels) + size_t(c)] = at < p.frames ? Signal(at, c) : 0.f;
      }
    const int n = opus_multistream_encode_float(enc, pcm.data(), p.frameSize, buf.data(), opus_int32(buf.size()));
    if (n < 0) {
      opus_multistream_encoder_destroy(enc);
      ogg_stream_clear(&os);
      return OggOpusStream();
    }
    s.packets.emplace_back(buf.begin(), buf.begin() + n);
    granule += p.frameSize;
    const bool last = k + 1 == packets;
    op = {};
    op.packet = s.packets.back().data();
    op.bytes = n;
    op.packetno = 2 + k;
    op.e_o_s = last ? 1 : 0;
    // The last position marks the true end rather than the packet's end: 48312 instead of 51 * 960
    // = 48960 in the example above. A decoder cuts the surplus 648 samples from that difference.
    op.granulepos = last ? int64_t(s.preSkip) + s.totalFrames : granule;
    ogg_stream_packetin(&os, &op);
    AppendPages(os, s.ogg, last, &s.lastPageOffset);
  }
  opus_multistream_encoder_destroy(enc);
  ogg_stream_clear(&os);
  return s;
}

std::vector<std::vector<float>> DecodeOggOpusReference(const std::vector<uint8_t>& in_ogg) {
  std::vector<std::vector<float>> planes;
  int err = 0;
  OggOpusFile* of = op_open_memory(in_ogg.data(), in_ogg.size(), &err);
  if (!of) return planes;
  const int ch = op_channel_count(of, -1);
  planes.resize(size_t(ch));
  std::vector<float> buf(5760 * size_t(ch));
  for (;;) {
    const int n = op_read_float(of, buf.data(), int(buf.size()), nullptr);
    // A hole reports a gap in the data and decoding can go on after it; zero is the end, and other
    // negative values stop the loop.
    if (n == OP_HOLE) continue;
    if (n <= 0) break;
    for (int f = 0; f < n; ++f)
      for (int c = 0; c < ch; ++c) planes[size_t(c)].push_back(buf[size_t(f) * size_t(ch) + size_t(c)]);
  }
  op_free(of);
  return planes;
}

std::vector<std::vector<float>> DecodePacketsReference(const OggOpusStream& s, size_t in_first, long in_skip) {
  std::vector<std::vector<float>> planes(size_t(s.channels));
  int coupled = 0;
  // The layouts the writer makes: stereo family 0 and family 1 couple as the surround encoder does.
  int err = 0, streams = 0;
  unsigned char mapping[255];
  if (s.family == 1) {
    // Created just to learn the stream and coupled counts, which OggOpusStream does not store. The
    // decoder takes its mapping from the stream itself.
    OpusMSEncoder* probe = opus_multistream_surround_encoder_create(48000, s.channels, 1, &streams, &coupled, mapping,
                                                                    OPUS_APPLICATION_AUDIO, &err);
    if (probe) opus_multistream_encoder_destroy(probe);
  } else {
    coupled = s.family == 0 && s.channels == 2 ? 1 : 0;
    streams = s.channels - coupled;
  }
  OpusMSDecoder* dec =
      opus_multistream_decoder_create(48000, s.channels, streams, coupled, s.mapping.data(), &err);
  if (!dec) return std::vector<std::vector<float>>();
  std::vector<float> buf(5760 * size_t(s.channels));
  int skip = in_skip < 0 ? s.preSkip : int(in_skip);
  // Frames the stream holds from the first decoded sample kept on.
  const int64_t kept = int64_t(s.preSkip) + s.totalFrames - int64_t(in_first) * s.frameSize - skip;
  const size_t limit = kept > 0 ? size_t(kept) : 0;
  for (size_t k = in_first; k < s.packets.size(); ++k) {
    const std::vector<uint8_t>& p = s.packets[k];
    int n = opus_multistream_decode_float(dec, p.data(), opus_int32(p.size()), buf.data(), 5760, 0);
    if (n < 0) break;
    // The skip may span packets: 312 samples over packets of 120 drop 120, 120 and then 72.
    const int drop = n < skip ? n : skip;
    skip -= drop;
    for (int f = drop; f < n && planes[0].size() < limit; ++f)
      for (int c = 0; c < s.channels; ++c) planes[size_t(c)].push_back(buf[size_t(f) * size_t(s.channels) + size_t(c)]);
  }
  opus_multistream_decoder_destroy(dec);
  return planes;
}

namespace {

std::vector<uint8_t> Finish(const OggOpusStream& s, const OpusMediaSpec& spec, std::vector<uint8_t> format,
                            std::vector<uint8_t> seek, std::vector<uint8_t> data) {
  // The edit works on this function's copies before the chunks are built, so the stream stays
  // unchanged and an emptied seek table leaves out its chunk.
  if (spec.edit) spec.edit(format, seek, data);
  std::vector<Media::Chunk> chunks;
  chunks.push_back(Media::Chunk("fmt ", format));
  if (spec.bLoop) chunks.push_back(Media::SmplChunk({{spec.uLoopStart, spec.uLoopEnd}}));
  if (!seek.empty()) chunks.push_back(Media::Chunk("seek", seek));
  chunks.push_back(Media::DataChunk(data));
  (void)s;
  return Media::File(chunks);
}

// Writes the 24 bytes common to both tags; the callers append their own fields from offset 24 on.
std::vector<uint8_t> FormatHead(const OggOpusStream& s, uint16_t tag, uint32_t avgBytes) {
  std::vector<uint8_t> f;
  PutLE(f, tag, 2);
  PutLE(f, uint32_t(s.channels), 2);
  PutLE(f, 48000, 4);
  PutLE(f, avgBytes, 4);
  PutLE(f, 0, 2);
  PutLE(f, 0, 2);
  PutLE(f, 12, 2);
  PutLE(f, tag == 0x3041 ? uint32_t(s.frameSize) : 0u, 2);
  PutLE(f, s.uChannelConfig, 4);
  return f;
}

}  // namespace

std::vector<uint8_t> MakeFemOpus(const OggOpusStream& s, const OpusMediaSpec& spec) {
  std::vector<uint8_t> seek, data;
  for (const std::vector<uint8_t>& p : s.packets) {
    // Bare packets carry no boundaries in the data, so these 16-bit sizes, in packet order, are
    // what separates them.
    PutLE(seek, uint32_t(p.size()), 2);
    data.insert(data.end(), p.begin(), p.end());
  }
  // Whole seconds, but at least 1, so a clip under a second does not divide by zero.
  const uint32_t seconds = s.totalFrames / 48000 ? s.totalFrames / 48000 : 1;
  std::vector<uint8_t> f = FormatHead(s, 0x3041, uint32_t(data.size()) / seconds);
  PutLE(f, s.totalFrames, 4);
  PutLE(f, uint32_t(s.packets.size()), 4);
  PutLE(f, uint32_t(s.preSkip), 2);
  f.push_back(1);
  f.push_back(uint8_t(s.family));
  return Finish(s, spec, f, seek, data);
}

std::vector<uint8_t> MakeOggOpusMedia(const OggOpusStream& s, const OpusMediaSpec& spec) {
  const uint32_t seconds = s.totalFrames / 48000 ? s.totalFrames / 48000 : 1;
  std::vector<uint8_t> f = FormatHead(s, 0x3040, uint32_t(s.ogg.size()) / seconds);
  PutLE(f, s.totalFrames, 4);
  PutLE(f, s.lastPageOffset, 4);
  // Equals the granule position that EncodeOggOpus put on the last packet.
  PutLE(f, uint32_t(s.preSkip) + s.totalFrames, 4);
  return Finish(s, spec, f, std::vector<uint8_t>(), s.ogg);
}

}  // namespace ZuTest
