// 256 looping ADPCM voices (stereo IMA-style, then the second variant) decoding 512-frame buffers
// from memory streams, as a fraction of the 512-frame buffer period at 48 kHz, beside libsndfile
// decoding an IMA ADPCM WAV of the same length and channels with sf_readf_short, 256 handles.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <string.h>

#include <memory>
#include <vector>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuSrcFileADPCM.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "bench/ZuBenchEngineIO.h"
#include "bench/ZuBenchRatio.h"
#include "tests/support/ZuTestAdpcmWriter.h"

namespace {

const ZuUInt32 kVoices = 256;
const ZuUInt32 kFrames = 512;
// Four seconds, 192000 frames, which is exactly 375 buffers of 512.
const ZuUInt32 kMediaFrames = 48000 * 4;
const ZuUInt16 kChannels = 2;

// Built on the first call and then kept, so both encoders work from the same samples.
const std::vector<int16_t>& Signal() {
  static std::vector<int16_t> pcm = ZuTest::Adpcm::Sine(kMediaFrames, kChannels, 48000, 440.0);
  return pcm;
}

// One encoded file per variant, made on first use and shared by all voices. The voices keep
// pointers into these bytes, so the vectors must not change after they are filled. Any tag other
// than kTagIma selects the second vector.
std::vector<ZuUInt8>& Media(uint16_t in_uTag) {
  static std::vector<ZuUInt8> ima, pt;
  std::vector<ZuUInt8>& bytes = in_uTag == ZuTest::Adpcm::kTagIma ? ima : pt;
  if (bytes.empty()) {
    ZuTest::Adpcm::Spec spec;
    spec.uTag = in_uTag;
    spec.nChannels = kChannels;
    spec.uRate = 48000;
    spec.pcm = Signal();
    const std::vector<uint8_t> file = ZuTest::Adpcm::Make(spec).bytes;
    bytes.assign(file.begin(), file.end());
  }
  return bytes;
}

// The members point at each other, so a Voice must stay at its address; ZuDecode therefore holds
// each one through a unique_ptr. pSrc is declared last and so is destroyed first, while the pbi it
// was given still exists.
struct Voice {
  CZuSource source;
  CZuPBI pbi;
  CZuVPLSrcCbxNode cbx;
  std::unique_ptr<CZuSrcFileADPCM> pSrc;

  explicit Voice(std::vector<ZuUInt8>& io_media) {
    source.m_sSrcTypeInfo.Type = SrcTypeMemory;
    source.m_sSrcTypeInfo.dwID = 0x20001;
    pbi.m_pSource = &source;
    pbi.m_pCbx = &cbx;
    pbi.m_LoopCount = 0;
    pbi.m_bRequiresPreBuffering = false;
    pbi.m_mediaRef.pDataPtr = io_media.data();
    pbi.m_mediaRef.uDataSize = (ZuUInt32)io_media.size();
  }
};

void ZuDecode(benchmark::State& state, uint16_t in_uTag) {
  // Frame size and core rate are global settings, put in place before any voice is created or
  // started.
  ZuAudioLibSettings::g_uNumSamplesPerFrame = kFrames;
  ZuAudioLibSettings::g_pipelineCoreFrequency = 48000;
  std::vector<std::unique_ptr<Voice>> voices;
  for (ZuUInt32 i = 0; i < kVoices; ++i) {
    voices.emplace_back(new Voice(Media(in_uTag)));
    voices.back()->pSrc.reset(new CZuSrcFileADPCM(&voices.back()->pbi));
    if (voices.back()->pSrc->StartStream(nullptr, 0) != ZU_Success) {
      state.SkipWithError("start failed");
      return;
    }
    // The voices play from different places, as voices do.
    for (ZuUInt32 k = 0; k < i % 64; ++k) {
      ZuVPLState s;
      voices.back()->pSrc->GetBuffer(s);
      voices.back()->pSrc->ReleaseBuffer();
    }
  }
  ZuUInt64 uFrames = 0;
  for (auto _ : state) {
    for (auto& v : voices) {
      ZuVPLState s;
      v->pSrc->GetBuffer(s);
      benchmark::DoNotOptimize(s.pData);
      uFrames += s.uValidFrames;
      // Each GetBuffer is paired with a ReleaseBuffer before the voice is asked for more.
      v->pSrc->ReleaseBuffer();
    }
  }
  benchmark::DoNotOptimize(uFrames);
  // One item is one buffer period for all 256 voices, not one voice. The fraction printed at the
  // end relies on this, and RefDecode counts the same way.
  state.SetItemsProcessed(state.iterations());
  for (auto& v : voices) {
    v->pSrc->StopStream();
    v->cbx.m_PendingMarkers.Term();
  }
}

// A WAV in memory that libsndfile reads through its virtual I/O.
struct MemFile {
  const std::vector<unsigned char>* pBytes;
  sf_count_t pos;
};
sf_count_t VLength(void* p) { return (sf_count_t) static_cast<MemFile*>(p)->pBytes->size(); }
// The position is clamped to the file: with 1000 bytes, 10 past the end gives 1000, and 50 back
// from 20 gives 0. VRead depends on this, as its remaining count then cannot be negative.
sf_count_t VSeek(sf_count_t off, int whence, void* p) {
  MemFile* f = static_cast<MemFile*>(p);
  const sf_count_t size = (sf_count_t)f->pBytes->size();
  sf_count_t to = whence == SEEK_SET ? off : (whence == SEEK_CUR ? f->pos + off : size + off);
  f->pos = to < 0 ? 0 : (to > size ? size : to);
  return f->pos;
}
sf_count_t VRead(void* ptr, sf_count_t n, void* p) {
  MemFile* f = static_cast<MemFile*>(p);
  const sf_count_t left = (sf_count_t)f->pBytes->size() - f->pos;
  if (n > left) n = left;
  memcpy(ptr, f->pBytes->data() + f->pos, (size_t)n);
  f->pos += n;
  return n;
}
sf_count_t VTell(void* p) { return static_cast<MemFile*>(p)->pos; }

// Growing memory for the writer.
struct MemOut {
  std::vector<unsigned char> bytes;
  sf_count_t pos = 0;
};
sf_count_t OLength(void* p) { return (sf_count_t) static_cast<MemOut*>(p)->bytes.size(); }
// Unlike VSeek this does not stop at the end, so the writer may move past it; OWrite then grows
// the vector and the gap is filled with zeros.
sf_count_t OSeek(sf_count_t off, int whence, void* p) {
  MemOut* f = static_cast<MemOut*>(p);
  f->pos = whence == SEEK_SET ? off : (whence == SEEK_CUR ? f->pos + off : (sf_count_t)f->bytes.size() + off);
  return f->pos;
}
sf_count_t ORead(void* ptr, sf_count_t n, void* p) {
  MemOut* f = static_cast<MemOut*>(p);
  // Negative when the position lies past the end, hence the tests for n > 0 below.
  const sf_count_t left = (sf_count_t)f->bytes.size() - f->pos;
  if (n > left) n = left;
  if (n > 0) memcpy(ptr, f->bytes.data() + f->pos, (size_t)n);
  f->pos += n > 0 ? n : 0;
  return n > 0 ? n : 0;
}
sf_count_t OWrite(const void* ptr, sf_count_t n, void* p) {
  MemOut* f = static_cast<MemOut*>(p);
  // Grows only when the write passes the end: at position 90 of 100 bytes, 20 more make 110. A
  // write further back replaces bytes in place, as libsndfile needs when it returns to update the
  // header.
  if ((size_t)(f->pos + n) > f->bytes.size()) f->bytes.resize((size_t)(f->pos + n));
  memcpy(f->bytes.data() + f->pos, ptr, (size_t)n);
  f->pos += n;
  return n;
}
sf_count_t OTell(void* p) { return static_cast<MemOut*>(p)->pos; }

const std::vector<unsigned char>& ImaWav() {
  static MemOut out;
  if (out.bytes.empty()) {
    SF_VIRTUAL_IO io = {OLength, OSeek, ORead, OWrite, OTell};
    SF_INFO info;
    memset(&info, 0, sizeof(info));
    info.samplerate = 48000;
    info.channels = kChannels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM;
    SNDFILE* f = sf_open_virtual(&io, SFM_WRITE, &info, &out);
    if (f) {
      sf_writef_short(f, Signal().data(), kMediaFrames);
      // Closing flushes the last block and the final header, so the bytes are complete only from
      // here on. If the open failed, the vector stays empty and RefDecode reports that it cannot
      // open it.
      sf_close(f);
    }
  }
  return out.bytes;
}

void RefDecode(benchmark::State& state) {
  const std::vector<unsigned char>& wav = ImaWav();
  SF_VIRTUAL_IO io = {VLength, VSeek, VRead, nullptr, VTell};
  // Created at full size at once, because each handle keeps the address of its MemFile and a
  // reallocation would break it.
  std::vector<MemFile> files(kVoices, MemFile{&wav, 0});
  std::vector<SNDFILE*> handles(kVoices, nullptr);
  for (ZuUInt32 i = 0; i < kVoices; ++i) {
    SF_INFO info;
    // libsndfile expects the format field to be zero when it opens a file for reading.
    memset(&info, 0, sizeof(info));
    handles[i] = sf_open_virtual(&io, SFM_READ, &info, &files[i]);
    if (!handles[i]) {
      state.SkipWithError("libsndfile open failed");
      return;
    }
    // The same starting offsets as the voices in ZuDecode, at most 63 buffers in.
    sf_seek(handles[i], (sf_count_t)(i % 64) * kFrames, SEEK_SET);
  }
  std::vector<short> out(kFrames * kChannels);
  for (auto _ : state) {
    for (SNDFILE* h : handles) {
      // A short read means the end of the file. The handle is rewound for the next round and the
      // missing frames are not made up in this one.
      if (sf_readf_short(h, out.data(), kFrames) < (sf_count_t)kFrames) sf_seek(h, 0, SEEK_SET);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(state.iterations());
  for (SNDFILE* h : handles) sf_close(h);
}

}  // namespace

int main(int argc, char** argv) {
  if (!ZuBenchInitEngineIO()) return 1;
  benchmark::RegisterBenchmark("Zu/256StereoVoices512Frames/ima", ZuDecode, ZuTest::Adpcm::kTagIma);
  benchmark::RegisterBenchmark("Ref/256StereoVoices512Frames/ima", RefDecode);
  benchmark::RegisterBenchmark("Zu/256StereoVoices512Frames/second-variant", ZuDecode, ZuTest::Adpcm::kTagPt);
  // 512 frames at 48 kHz.
  const int result = ZuRunBenchmarksWithBufferFractions(argc, argv, 512.0 / 48000.0 * 1e9);
  // Engine I/O is ended only after every run has finished, and the result is kept until then.
  ZuBenchTermEngineIO();
  return result;
}
