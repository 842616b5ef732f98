// Tremor exports the names libvorbis does, so it is opened on its own (RTLD_DEEPBIND keeps its calls
// inside itself) and called through the addresses it gives.
#include <dlfcn.h>
#include <ogg/ogg.h>
#include <tremor/ivorbiscodec.h>

#include <string>
#include <type_traits>

#include "ZuBenchVorbisPackets.h"
#include "ZuBenchVorbisRef.h"

namespace ZuBench {

namespace {

// Uses the types of Tremor's own header; the unnamed namespace keeps it distinct from the
// libvorbis table of the same name. Samples are 32-bit integers because Tremor decodes in fixed
// point. The pointers can be called only after Load has returned true.
struct Api {
  typedef vorbis_info Info;
  typedef vorbis_comment Comment;
  typedef vorbis_dsp_state Dsp;
  typedef vorbis_block Block;
  typedef ogg_int32_t Sample;
  void (*info_init)(vorbis_info*);
  void (*info_clear)(vorbis_info*);
  void (*comment_init)(vorbis_comment*);
  void (*comment_clear)(vorbis_comment*);
  int (*headerin)(vorbis_info*, vorbis_comment*, ogg_packet*);
  int (*synthesis_init)(vorbis_dsp_state*, vorbis_info*);
  void (*dsp_clear)(vorbis_dsp_state*);
  int (*block_init)(vorbis_dsp_state*, vorbis_block*);
  int (*block_clear)(vorbis_block*);
  int (*synthesis)(vorbis_block*, ogg_packet*);
  int (*blockin)(vorbis_dsp_state*, vorbis_block*);
  int (*pcmout)(vorbis_dsp_state*, ogg_int32_t***);
  int (*read)(vorbis_dsp_state*, int);

  bool Load() {
    // The handle is not closed, as the addresses stored below point into the library for as long
    // as the table is used.
    void* lib = dlopen("libvorbisidec.so.1", RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    if (!lib) return false;
    bool ok = true;
    auto get = [&](auto& fn, const char* name) {
      // The cast takes its type from the member being filled, so each signature is written once,
      // in the declarations above. A missing name yields null and turns ok false for good, though
      // the remaining lookups still run.
      fn = reinterpret_cast<typename std::remove_reference<decltype(fn)>::type>(dlsym(lib, name));
      ok = ok && fn;
    };
    get(info_init, "vorbis_info_init");
    get(info_clear, "vorbis_info_clear");
    get(comment_init, "vorbis_comment_init");
    get(comment_clear, "vorbis_comment_clear");
    get(headerin, "vorbis_synthesis_headerin");
    get(synthesis_init, "vorbis_synthesis_init");
    get(dsp_clear, "vorbis_dsp_clear");
    get(block_init, "vorbis_block_init");
    get(block_clear, "vorbis_block_clear");
    get(synthesis, "vorbis_synthesis");
    get(blockin, "vorbis_synthesis_blockin");
    get(pcmout, "vorbis_synthesis_pcmout");
    get(read, "vorbis_synthesis_read");
    return ok;
  }
};

class Tremor : public VorbisReference {
 public:
  Tremor(const Api& api, const std::vector<uint8_t>& ogg) : m_api(api) {
    std::string why;
    if (fenvo_vorbis_tool::ReadOggPackets(ogg.data(), ogg.size(), m_read, why)) m_packets = OggPackets(m_read);
  }
  // Three header packets and at least one more, as the template indexes the first three unchecked.
  // A stream that could not be read has none.
  bool Valid() const { return m_packets.size() > 3; }

  uint64_t DecodeAll() override { return DecodeAllWith(m_api, m_packets); }

 private:
  Api m_api;
  std::vector<fenvo_vorbis_tool::OggPacket> m_read;
  // Records pointing into m_read, so the two live and die together.
  std::vector<ogg_packet> m_packets;
};

}  // namespace

VorbisReference* CreateTremorReference(const std::vector<uint8_t>& ogg) {
  static Api api;
  // The library is loaded on the first call only, and its result is kept: after a failure each
  // later call returns null without trying again. The table is declared first because this
  // initialiser fills it.
  static const bool loaded = api.Load();
  if (!loaded) return nullptr;
  Tremor* r = new Tremor(api, ogg);
  if (!r->Valid()) {
    delete r;
    return nullptr;
  }
  return r;
}

}  // namespace ZuBench
