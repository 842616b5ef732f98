/*
 * Feeds libvorbisfile from a byte vector through read, seek and tell callbacks that share one
 * cursor. A voice keeps its decoder open between calls and loops the stream, while the
 * whole-stream read opens a decoder of its own and makes a single pass. Both keep only a pointer
 * to the caller's bytes, so the vector must not go away while they work.
 */
#include "ZuBenchVorbisFile.h"

#include <vorbis/vorbisfile.h>

#include <cstring>

namespace ZuBench {

namespace {

// The stream's bytes as libvorbisfile's callbacks read them.
struct Memory {
  const std::vector<uint8_t>* bytes;
  size_t pos;
};

// Clamps to what is left: with 100 bytes remaining, a request for 8500 items of one byte copies
// 100 and returns 100, and the next call returns 0.
size_t Read(void* out, size_t size, size_t count, void* source) {
  Memory* m = static_cast<Memory*>(source);
  const size_t left = m->bytes->size() - m->pos;
  size_t n = size * count;
  if (n > left) n = left;
  memcpy(out, m->bytes->data() + m->pos, n);
  m->pos += n;
  return size ? n / size : 0;
}

int Seek(void* source, ogg_int64_t offset, int whence) {
  Memory* m = static_cast<Memory*>(source);
  const ogg_int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? ogg_int64_t(m->pos) : ogg_int64_t(m->bytes->size());
  const ogg_int64_t to = base + offset;
  // The end itself is a valid position. Keeping pos at or below the size stops the subtraction in
  // Read from wrapping, and a refused seek leaves pos as it was.
  if (to < 0 || to > ogg_int64_t(m->bytes->size())) return -1;
  m->pos = size_t(to);
  return 0;
}

long Tell(void* source) { return long(static_cast<Memory*>(source)->pos); }

// No close callback, since the bytes belong to the caller.
const ov_callbacks kCallbacks = {Read, Seek, nullptr, Tell};

class Voice : public VorbisFileVoice {
 public:
  explicit Voice(const std::vector<uint8_t>& ogg) : m_memory{&ogg, 0} {
    m_bOpen = ov_open_callbacks(&m_memory, &m_file, nullptr, 0, kCallbacks) == 0;
  }
  ~Voice() override {
    if (m_bOpen) ov_clear(&m_file);
  }
  bool Open() const { return m_bOpen; }

  bool ReadFloat(uint32_t frames) override {
    for (uint32_t got = 0; got < frames;) {
      float** pcm = nullptr;
      int section = 0;
      const long n = ov_read_float(&m_file, &pcm, int(frames - got), &section);
      if (n < 0) return false;
      if (n == 0) {
        // Zero marks the end of the stream, so one request can span the loop point: 1024 frames
        // may take 300 from the end and 724 from the start.
        if (ov_raw_seek(&m_file, 0) != 0) return false;
        continue;
      }
      // The volatile store gives the decoded data a visible use.
      m_sink += pcm[0][0];
      got += uint32_t(n);
    }
    return true;
  }

 private:
  Memory m_memory;
  OggVorbis_File m_file;
  bool m_bOpen = false;
  volatile float m_sink = 0.f;
};

}  // namespace

VorbisFileVoice* OpenVorbisFileVoice(const std::vector<uint8_t>& ogg) {
  Voice* v = new Voice(ogg);
  if (v->Open()) return v;
  delete v;
  return nullptr;
}

uint64_t VorbisFileReadAll(const std::vector<uint8_t>& ogg, std::vector<uint8_t>& out) {
  Memory memory{&ogg, 0};
  OggVorbis_File file;
  if (ov_open_callbacks(&memory, &file, nullptr, 0, kCallbacks) != 0) return 0;
  uint64_t total = 0;
  for (;;) {
    // Makes room for a full 4096-byte read at the current end. The vector never shrinks, so only
    // the first total bytes are valid output.
    if (out.size() < total + 4096) out.resize(total + 4096);
    int section = 0;
    const long n = ov_read(&file, reinterpret_cast<char*>(out.data() + total), 4096, 0, 2, 1, &section);
    if (n <= 0) break;
    total += uint64_t(n);
  }
  ov_clear(&file);
  return total;
}

}  // namespace ZuBench
