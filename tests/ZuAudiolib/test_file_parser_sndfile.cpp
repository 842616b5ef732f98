// The media parser over files that an outside writer (libsndfile) made: its cue and instrument chunks
// give the same cue positions and loop points that libsndfile reads back, and its extensible format
// record's speaker mask becomes a standard configuration. Skipped where libsndfile is not installed.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuFileParserBase.h"
#include "SoundEngine/ZuAudiolib/Common/ZuMarkers.h"
#include "support/ZuTestMemHooks.h"

#if FENVO_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace {

#if FENVO_HAVE_SNDFILE

struct Written {
  std::vector<uint8_t> bytes;
  SF_CUES cues;
  SF_INSTRUMENT instrument;
};

// Writes frames of 16-bit PCM with cues and a forward loop (end exclusive, as libsndfile counts it),
// then reads the file's bytes and what libsndfile itself reads back of its chunks.
bool WriteWithSndfile(int in_channels, const std::vector<uint32_t>& in_cueFrames, uint32_t in_uLoopStart,
                      uint32_t in_uLoopEnd, Written& out) {
  char path[] = "/tmp/fenvo_sndfile_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  close(fd);
  SF_INFO info;
  memset(&info, 0, sizeof(info));
  info.samplerate = 48000;
  info.channels = in_channels;
  info.format = SF_FORMAT_WAVEX | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path, SFM_WRITE, &info);
  if (!f) return false;
  SF_CUES cues;
  memset(&cues, 0, sizeof(cues));
  cues.cue_count = (uint32_t)in_cueFrames.size();
  for (size_t i = 0; i < in_cueFrames.size(); ++i) {
    cues.cue_points[i].indx = (int32_t)(i + 1);
    cues.cue_points[i].position = in_cueFrames[i];
    cues.cue_points[i].fcc_chunk = 0x61746164;  // "data"
    cues.cue_points[i].sample_offset = in_cueFrames[i];
  }
  SF_INSTRUMENT inst;
  memset(&inst, 0, sizeof(inst));
  inst.basenote = 60;
  inst.velocity_hi = 127;
  inst.key_hi = 127;
  inst.loop_count = 1;
  inst.loops[0].mode = SF_LOOP_FORWARD;
  inst.loops[0].start = in_uLoopStart;
  inst.loops[0].end = in_uLoopEnd;
  inst.loops[0].count = 0;
  bool ok = sf_command(f, SFC_SET_CUE, &cues, sizeof(cues)) == SF_TRUE &&
            sf_command(f, SFC_SET_INSTRUMENT, &inst, sizeof(inst)) == SF_TRUE;
  std::vector<short> pcm(4000 * (size_t)in_channels);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = (short)i;
  ok = ok && sf_writef_short(f, pcm.data(), 4000) == 4000;
  sf_close(f);

  SF_INFO rinfo;
  memset(&rinfo, 0, sizeof(rinfo));
  SNDFILE* r = ok ? sf_open(path, SFM_READ, &rinfo) : nullptr;
  ok = r && sf_command(r, SFC_GET_CUE, &out.cues, sizeof(out.cues)) == SF_TRUE &&
       sf_command(r, SFC_GET_INSTRUMENT, &out.instrument, sizeof(out.instrument)) == SF_TRUE;
  if (r) sf_close(r);

  FILE* in = fopen(path, "rb");
  if (in) {
    int c;
    while ((c = fgetc(in)) != EOF) out.bytes.push_back((uint8_t)c);
    fclose(in);
  }
  unlink(path);
  return ok && !out.bytes.empty();
}

TEST(FileParserSndfile, CuesAndLoopsWrittenByAnOutsideWriterAreFound) {
  ASSERT_EQ(ZU_Success, ZuTest::MemHooks::InitMemoryMgr());
  const struct {
    int channels;
    uint32_t uConfig;
  } cases[] = {{1, 0x4101}, {2, 0x3102}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channels);
    Written w;
    ASSERT_TRUE(WriteWithSndfile(c.channels, {2500, 100, 1200}, 1000, 2000, w));
    ZuFileParser::FormatInfo format;
    CZuMarkers markers;
    ZuUInt32 uLoopStart, uLoopEnd, uDataSize, uDataOffset;
    ASSERT_EQ(ZU_Success, ZuFileParser::Parse(w.bytes.data(), (ZuUInt32)w.bytes.size(), format, &markers, uLoopStart,
                                              uLoopEnd, uDataSize, uDataOffset, nullptr, nullptr, false));
    EXPECT_EQ(c.channels, format.format.nChannels);
    EXPECT_EQ(c.uConfig, format.uChannelConfig) << "the extensible record's speaker mask, converted";
    EXPECT_EQ(4000u * 2 * c.channels, uDataSize);
    ASSERT_LE((size_t)uDataOffset + uDataSize, w.bytes.size());
    EXPECT_EQ(0, w.bytes[uDataOffset]) << "the first sample is 0";
    EXPECT_EQ(1, w.bytes[uDataOffset + 2]);

    ASSERT_EQ(w.cues.cue_count, markers.Count());
    std::vector<uint32_t> theirs, ours;
    for (uint32_t i = 0; i < w.cues.cue_count; ++i) theirs.push_back(w.cues.cue_points[i].position);
    std::sort(theirs.begin(), theirs.end());
    for (uint32_t i = 0; i < markers.Count(); ++i) ours.push_back(markers.Get(i)->dwPosition);
    EXPECT_EQ(theirs, ours);
    EXPECT_EQ((std::vector<uint32_t>{100, 1200, 2500}), ours);

    ASSERT_EQ(1, w.instrument.loop_count);
    EXPECT_EQ(w.instrument.loops[0].start, uLoopStart);
    EXPECT_EQ(1000u, uLoopStart);
    // libsndfile's loop end is one past the last frame; the smpl record (and the parse) hold the last.
    EXPECT_EQ(w.instrument.loops[0].end, uLoopEnd + 1);
    EXPECT_EQ(1999u, uLoopEnd);
    markers.Free();
  }
  ZuTest::MemHooks::TermMemoryMgr();
}

#else

TEST(FileParserSndfile, CuesAndLoopsWrittenByAnOutsideWriterAreFound) {
  GTEST_SKIP() << "libsndfile is not installed for this build";
}

#endif

}  // namespace
