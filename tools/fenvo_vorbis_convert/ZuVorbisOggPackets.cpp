// Ogg pages to packets through libogg (kept apart from the engine's headers, whose bit reader shares
// libogg's type names).
#include <ogg/ogg.h>

#include <cstring>

#include "ZuVorbisConvert.h"

namespace fenvo_vorbis_tool {

// Stops at the first page that does not come out whole; packets gathered before that are kept.
bool ReadOggPackets(const uint8_t* data, size_t bytes, std::vector<OggPacket>& out, std::string& why) {
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buf = ogg_sync_buffer(&sync, long(bytes));
  std::memcpy(buf, data, bytes);
  ogg_sync_wrote(&sync, long(bytes));
  ogg_stream_state stream;
  bool started = false;
  ogg_page page;
  while (ogg_sync_pageout(&sync, &page) == 1) {
    if (!started) {
      ogg_stream_init(&stream, ogg_page_serialno(&page));
      started = true;
    } else if (ogg_page_serialno(&page) != stream.serialno) {
      // The first page's serial number selects the stream, so pages of others are skipped.
      continue;
    }
    ogg_stream_pagein(&stream, &page);
    ogg_packet op;
    int r;
    while ((r = ogg_stream_packetout(&stream, &op)) != 0) {
      // A negative result marks a gap in the data; later packets can still follow.
      if (r < 0) continue;
      OggPacket p;
      // The packet memory belongs to libogg and is reused, hence the copy.
      p.bytes.assign(op.packet, op.packet + op.bytes);
      p.granulepos = op.granulepos;
      p.eos = op.e_o_s != 0;
      out.push_back(std::move(p));
    }
  }
  if (started) ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  // ConvertOggVorbis indexes the three header packets without checking the count itself.
  if (out.size() < 3) {
    why = "fewer than three packets";
    return false;
  }
  return true;
}

}  // namespace fenvo_vorbis_tool
