/*
 * Makes repeatable Ogg Vorbis test streams and decodes them with libvorbis for comparison. The
 * signal depends only on the parameters, and its planes go through the encoder in chunks whose
 * finished pages are appended to one byte vector. The reference decoder splits such a file back
 * into packets, feeds the three headers and then the audio, and gathers one plane per channel.
 */
#include "ZuTestVorbisStreams.h"

#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fenvo_vorbis_convert/ZuVorbisConvert.h"

namespace ZuTest {

std::vector<std::vector<float>> VorbisTestSignal(const VorbisEncodeParams& p) {
  const size_t frames = size_t(p.seconds * double(p.rate));
  std::vector<std::vector<float>> out(size_t(p.channels), std::vector<float>(frames));
  // The generator runs on from one channel to the next, so every channel gets different noise from
  // a single seed.
  uint32_t state = p.seed * 2654435761u + 1;
  const double pi = 3.14159265358979323846;
  for (int c = 0; c < p.channels; ++c) {
    const double tone = 110.0 * (c + 1) * 1.5;
    for (size_t i = 0; i < frames; ++i) {
      state = state * 1664525u + 1013904223u;
      // The upper 24 bits are scaled to the range from -1 up to, but not including, 1.
      const double noise = (double(state >> 8) / double(1u << 24)) * 2.0 - 1.0;
      const double t = double(i) / double(p.rate);
      // A sweep from 50 Hz to near the Nyquist frequency over the signal.
      const double f1 = 0.45 * double(p.rate);
      // The phase is the integral of a frequency rising linearly from 50 Hz to f1, which is 19845
      // Hz at a rate of 44100.
      const double sweep = std::sin(2 * pi * (50.0 * t + (f1 - 50.0) * t * t / (2 * p.seconds)));
      const double tones = std::sin(2 * pi * tone * t) + 0.5 * std::sin(2 * pi * tone * 2.7 * t + c);
      // Loud and quiet stretches, so blocks switch between long and short.
      const double envelope = (i / size_t(p.rate / 8 + 1)) % 2 ? 1.0 : 0.05;
      // The weights sum to at most 0.15 + 0.25 + 0.2 * 1.5 = 0.7, so the signal stays below full
      // scale.
      out[size_t(c)][i] = float(envelope * (0.15 * noise + 0.25 * sweep + 0.2 * tones));
    }
  }
  return out;
}

namespace {

void AppendPage(std::vector<uint8_t>& out, const ogg_page& page) {
  out.insert(out.end(), page.header, page.header + page.header_len);
  out.insert(out.end(), page.body, page.body + page.body_len);
}

}  // namespace

std::vector<uint8_t> EncodeOggVorbis(const VorbisEncodeParams& p) { return EncodeOggVorbis(p, VorbisTestSignal(p)); }

std::vector<uint8_t> EncodeOggVorbis(const VorbisEncodeParams& p, const std::vector<std::vector<float>>& signal) {
  std::vector<uint8_t> out;
  // Only the first plane's length is looked at; the others must match it, because the copy below
  // reads that many frames from each.
  if (signal.empty() || signal.size() != size_t(p.channels) || signal[0].empty()) return out;
  vorbis_info vi;
  vorbis_info_init(&vi);
  // The managed rate is per channel: 64 with two channels asks for 128000 bit/s. The -1 arguments
  // leave the upper and lower limits unset.
  int r = p.managedKbps ? vorbis_encode_setup_managed(&vi, p.channels, p.rate, -1, p.managedKbps * 1000 * p.channels, -1)
                        : vorbis_encode_setup_vbr(&vi, p.channels, p.rate, p.quality);
  // Coupling can only be changed between the setup call and vorbis_encode_setup_init, which fixes
  // the settings.
  if (r == 0 && !p.coupling) {
    int coupling = 0;
    r = vorbis_encode_ctl(&vi, OV_ECTL_COUPLING_SET, &coupling);
  }
  if (r == 0) r = vorbis_encode_setup_init(&vi);
  if (r != 0) {
    vorbis_info_clear(&vi);
    return out;
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, int(p.seed));
  ogg_packet h0, h1, h2;
  vorbis_analysis_headerout(&vd, &vc, &h0, &h1, &h2);
  ogg_stream_packetin(&os, &h0);
  ogg_stream_packetin(&os, &h1);
  ogg_stream_packetin(&os, &h2);
  // Flushing closes the header pages, so that audio starts on a fresh page as the Vorbis mapping
  // to Ogg requires.
  ogg_page page;
  while (ogg_stream_flush(&os, &page)) AppendPage(out, page);

  const size_t frames = signal[0].size();
  const size_t chunk = 1024;
  bool eos = false;
  for (size_t pos = 0; !eos;) {
    const size_t n = pos < frames ? std::min(chunk, frames - pos) : 0;
    if (n) {
      float** buf = vorbis_analysis_buffer(&vd, int(n));
      for (int c = 0; c < p.channels; ++c) std::memcpy(buf[c], signal[size_t(c)].data() + pos, n * sizeof(float));
    }
    // Once the signal is used up n is 0, which tells libvorbis that the stream ends and lets it
    // emit the last blocks.
    vorbis_analysis_wrote(&vd, int(n));
    pos += n;
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet op;
      while (vorbis_bitrate_flushpacket(&vd, &op)) {
        ogg_stream_packetin(&os, &op);
        while (ogg_stream_pageout(&os, &page)) {
          AppendPage(out, page);
          if (ogg_page_eos(&page)) eos = true;
        }
      }
    }
    if (n == 0 && !eos) {
      while (ogg_stream_flush(&os, &page)) {
        AppendPage(out, page);
        if (ogg_page_eos(&page)) eos = true;
      }
      // Ends the outer loop even if no page carried the end mark.
      eos = true;
    }
  }
  // The encoder state refers to vi, so the info is cleared last.
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

bool DecodeOggVorbisReference(const std::vector<uint8_t>& ogg, std::vector<std::vector<float>>& out) {
  std::vector<fenvo_vorbis_tool::OggPacket> packets;
  std::string why;
  if (!fenvo_vorbis_tool::ReadOggPackets(ogg.data(), ogg.size(), packets, why)) return false;
  vorbis_info vi;
  vorbis_comment vc;
  vorbis_info_init(&vi);
  vorbis_comment_init(&vc);
  bool ok = true;
  for (size_t i = 0; i < 3 && ok; ++i) {
    ogg_packet op = {};
    op.packet = packets[i].bytes.data();
    op.bytes = long(packets[i].bytes.size());
    // libvorbis accepts the identification header only when it is marked as the beginning of the
    // stream.
    op.b_o_s = i == 0;
    ok = vorbis_synthesis_headerin(&vi, &vc, &op) == 0;
  }
  if (ok) {
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_synthesis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    out.assign(size_t(vi.channels), {});
    for (size_t i = 3; i < packets.size(); ++i) {
      ogg_packet op = {};
      op.packet = packets[i].bytes.data();
      op.bytes = long(packets[i].bytes.size());
      // The end mark and granule position let libvorbis trim the last block to the true length.
      op.e_o_s = packets[i].eos;
      op.granulepos = packets[i].granulepos;
      op.packetno = int64_t(i);
      // A packet that fails to decode is passed over without changing the return value. The first
      // audio packet yields no samples, as it has nothing to overlap with.
      if (vorbis_synthesis(&vb, &op) == 0) vorbis_synthesis_blockin(&vd, &vb);
      float** pcm;
      int n;
      while ((n = vorbis_synthesis_pcmout(&vd, &pcm)) > 0) {
        for (int c = 0; c < vi.channels; ++c) out[size_t(c)].insert(out[size_t(c)].end(), pcm[c], pcm[c] + n);
        // Marks the samples as consumed; without it the loop would get the same ones again.
        vorbis_synthesis_read(&vd, n);
      }
    }
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
  }
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return ok;
}

}  // namespace ZuTest
