/*
 * Builds RIFF/WAVE bytes from the bottom up: small helpers append little-endian values, the Body
 * functions lay out the contents of one chunk, the Chunk functions add its tag, and Chunks and
 * File put sizes, pad bytes and the RIFF header around them. PcmFile goes through these steps from
 * a single PcmSpec. Field values are not checked against each other, so a test can state a wrong
 * size or count on purpose. No state is kept between calls, but DataOffset must follow the same
 * layout and padding rules as Chunks and File.
 */
#include "ZuTestMediaWriter.h"

#include "ZuTestWrappedMedia.h"

#include <string.h>

namespace ZuTest {
namespace Media {

namespace {

void PutU16(std::vector<uint8_t>& io_out, uint16_t in_v) {
  io_out.push_back((uint8_t)in_v);
  io_out.push_back((uint8_t)(in_v >> 8));
}

// Shifting makes the order independent of the host: 0x11223344 goes out as 44 33 22 11.
void PutU32(std::vector<uint8_t>& io_out, uint32_t in_v) {
  for (int i = 0; i < 4; ++i) io_out.push_back((uint8_t)(in_v >> (8 * i)));
}

// Copies the bit pattern rather than converting the value, so 1.0f goes out as 00 00 80 3F.
void PutF32(std::vector<uint8_t>& io_out, float in_f) {
  uint32_t bits;
  memcpy(&bits, &in_f, sizeof(bits));
  PutU32(io_out, bits);
}

// Writes exactly four bytes whatever the length: a shorter tag is filled with spaces and a longer
// one is cut, so that the size field after it stays in place.
void PutTag(std::vector<uint8_t>& io_out, const std::string& in_tag) {
  for (size_t i = 0; i < 4; ++i) io_out.push_back(i < in_tag.size() ? (uint8_t)in_tag[i] : (uint8_t)' ');
}

void Append(std::vector<uint8_t>& io_out, const std::vector<uint8_t>& in_bytes) {
  io_out.insert(io_out.end(), in_bytes.begin(), in_bytes.end());
}

// Each mask has as many bits set as there are channels, for example 0x60F with four low bits and
// two high ones for 6. The 0 for other counts tells Pcm16 to leave the mask out.
uint32_t StandardMask(uint16_t in_nChannels) {
  switch (in_nChannels) {
    case 1: return 0x4;
    case 2: return 0x3;
    case 4: return 0x603;
    case 6: return 0x60F;
    case 8: return 0x63F;
    default: return 0;
  }
}

}  // namespace

Format Format::Pcm16(uint16_t in_nChannels, uint32_t in_uRate) {
  Format f;
  f.nChannels = in_nChannels;
  f.nSamplesPerSec = in_uRate;
  f.nBlockAlign = (uint16_t)(in_nChannels * 2);
  f.nAvgBytesPerSec = in_uRate * f.nBlockAlign;
  const uint32_t uMask = StandardMask(in_nChannels);
  // The channel count sits in the low bits, a 1 at bit 8 and the mask from bit 12 up. Stereo gives
  // 0x3000 | 0x100 | 2 = 0x3102, the default of Format; 3 channels have no mask here and give
  // plain 3.
  f.uChannelConfig = uMask ? (uMask << 12) | (1u << 8) | in_nChannels : in_nChannels;
  return f;
}

// The fixed fields add up to 24 bytes and their order is the layout. cbSize is written as given
// and does not grow with the extension, so a caller that adds one sets cbSize too.
std::vector<uint8_t> FormatBody(const Format& in_format) {
  std::vector<uint8_t> b;
  PutU16(b, in_format.wFormatTag);
  PutU16(b, in_format.nChannels);
  PutU32(b, in_format.nSamplesPerSec);
  PutU32(b, in_format.nAvgBytesPerSec);
  PutU16(b, in_format.nBlockAlign);
  PutU16(b, in_format.wBitsPerSample);
  PutU16(b, in_format.cbSize);
  PutU16(b, in_format.wSamplesPerBlock);
  PutU32(b, in_format.uChannelConfig);
  Append(b, in_format.extension);
  return b;
}

// Four bytes of count, then 24 bytes per point, so two points make 52 bytes. A stated count
// changes only the count field: with 5 stated and two points given, the body still ends after the
// second.
std::vector<uint8_t> CueBody(const std::vector<CuePoint>& in_points, const uint32_t* in_pStatedCount) {
  std::vector<uint8_t> b;
  PutU32(b, in_pStatedCount ? *in_pStatedCount : (uint32_t)in_points.size());
  for (const CuePoint& p : in_points) {
    PutU32(b, p.uID);
    PutU32(b, p.uPosition);
    // The rest of a cue point: data chunk ID "data", chunk start, block start, sample offset.
    PutTag(b, "data");
    PutU32(b, 0);
    PutU32(b, 0);
    PutU32(b, p.uPosition);
  }
  return b;
}

// The text "Hi" with its zero makes 4 + 2 + 1 = 7 bytes, an odd body that Chunks then pads.
std::vector<uint8_t> LablBody(uint32_t in_uCueID, const std::string& in_text, bool in_bTerminate) {
  std::vector<uint8_t> b;
  PutU32(b, in_uCueID);
  b.insert(b.end(), in_text.begin(), in_text.end());
  if (in_bTerminate) b.push_back(0);
  return b;
}

// The head takes 36 bytes and each loop 24, so one loop without sampler data makes 60. The loop
// IDs count up from 0 in list order.
std::vector<uint8_t> SmplBody(const std::vector<Loop>& in_loops, uint32_t in_uSamplerData,
                              const uint32_t* in_pStatedLoops) {
  std::vector<uint8_t> b;
  PutU32(b, 0);        // manufacturer
  PutU32(b, 0);        // product
  PutU32(b, 20833);    // sample period (ns)
  PutU32(b, 60);       // MIDI unity note
  PutU32(b, 0);        // pitch fraction
  PutU32(b, 0);        // SMPTE format
  PutU32(b, 0);        // SMPTE offset
  PutU32(b, in_pStatedLoops ? *in_pStatedLoops : (uint32_t)in_loops.size());
  PutU32(b, in_uSamplerData);
  uint32_t uID = 0;
  for (const Loop& l : in_loops) {
    PutU32(b, uID++);
    PutU32(b, 0);  // forward
    PutU32(b, l.uStart);
    PutU32(b, l.uEnd);
    PutU32(b, 0);  // fraction
    PutU32(b, 0);  // play count: forever
  }
  b.insert(b.end(), in_uSamplerData, 0);
  return b;
}

// A 16-byte head, then 6 bytes per point without padding between them: three points make 34 bytes.
std::vector<uint8_t> AnalysisBody(const Analysis& in_analysis) {
  std::vector<uint8_t> b;
  PutF32(b, in_analysis.fLoudnessNormalizationGain);
  PutF32(b, in_analysis.fDownmixNormalizationGain);
  PutU32(b, in_analysis.bStateCount ? in_analysis.uStatedCount : (uint32_t)in_analysis.points.size());
  PutF32(b, in_analysis.fEnvelopePeak);
  for (const EnvelopePoint& p : in_analysis.points) {
    PutU32(b, p.uPosition);
    PutU16(b, p.uAttenuation);
  }
  return b;
}

// Sub-chunks get their own headers and pads from Chunks, so the size later written for the list
// covers the type tag and those pads as well.
std::vector<uint8_t> ListBody(const std::string& in_type, const std::vector<Chunk>& in_chunks) {
  std::vector<uint8_t> b;
  PutTag(b, in_type);
  Append(b, Chunks(in_chunks));
  return b;
}

Chunk FmtChunk(const Format& in_format) { return Chunk("fmt ", FormatBody(in_format)); }
Chunk CueChunk(const std::vector<CuePoint>& in_points) { return Chunk("cue ", CueBody(in_points)); }
Chunk LablChunk(uint32_t in_uCueID, const std::string& in_text) {
  return Chunk("labl", LablBody(in_uCueID, in_text));
}
Chunk AdtlList(const std::vector<Chunk>& in_labels) { return Chunk("LIST", ListBody("adtl", in_labels)); }
Chunk SmplChunk(const std::vector<Loop>& in_loops) { return Chunk("smpl", SmplBody(in_loops)); }
Chunk AnalysisChunk(const Analysis& in_analysis) { return Chunk("zud ", AnalysisBody(in_analysis)); }
Chunk DataChunk(const std::vector<uint8_t>& in_data) { return Chunk("data", in_data); }

std::vector<uint8_t> Chunks(const std::vector<Chunk>& in_chunks) {
  std::vector<uint8_t> out;
  for (const Chunk& c : in_chunks) {
    PutTag(out, c.tag);
    // The size leaves out the 8-byte header and the pad: a 7-byte body states 7 but takes 8 + 7 +
    // 1 = 16 bytes.
    PutU32(out, c.bStateSize ? c.uStatedSize : (uint32_t)c.body.size());
    Append(out, c.body);
    // Padding goes by the real body length, never by the stated size, so a false size does not
    // shift the chunks that follow.
    if ((c.body.size() & 1) && c.bPad) out.push_back(c.uPadByte);
  }
  return out;
}

std::vector<uint8_t> File(const std::vector<Chunk>& in_chunks, const uint32_t* in_pRiffSize) {
  const std::vector<uint8_t> body = Chunks(in_chunks);
  std::vector<uint8_t> out;
  PutTag(out, "RIFF");
  // The 4 added bytes are the "WAVE" tag, which the RIFF size covers along with the chunks.
  PutU32(out, in_pRiffSize ? *in_pRiffSize : (uint32_t)(body.size() + 4));
  PutTag(out, "WAVE");
  Append(out, body);
  return out;
}

int16_t RampSample(uint32_t in_uFrame, uint32_t in_uChannel, uint32_t in_uNumChannels) {
  // Going through uint16_t keeps the low 16 bits: frame 20000, channel 1 of 2 is sample 40001,
  // stored as -25535. In stereo the ramp repeats after 32768 frames.
  return (int16_t)(uint16_t)(in_uFrame * in_uNumChannels + in_uChannel);
}

std::vector<uint8_t> RampPcm16(uint32_t in_uFrames, uint32_t in_uNumChannels) {
  std::vector<uint8_t> b;
  b.reserve((size_t)in_uFrames * in_uNumChannels * 2);
  for (uint32_t f = 0; f < in_uFrames; ++f)
    for (uint32_t c = 0; c < in_uNumChannels; ++c) PutU16(b, (uint16_t)RampSample(f, c, in_uNumChannels));
  return b;
}

std::vector<Chunk> PcmChunks(const PcmSpec& in_spec) {
  std::vector<Chunk> chunks;
  chunks.push_back(FmtChunk(Format::Pcm16(in_spec.nChannels, in_spec.uRate)));
  if (!in_spec.cues.empty()) {
    chunks.push_back(CueChunk(in_spec.cues));
    // Labels are written only along with cues; labels in a spec without cues are dropped.
    if (!in_spec.labels.empty()) {
      std::vector<Chunk> labels;
      for (const auto& l : in_spec.labels) labels.push_back(LablChunk(l.first, l.second));
      chunks.push_back(AdtlList(labels));
    }
  }
  if (in_spec.bLoop) chunks.push_back(SmplChunk({in_spec.loop}));
  if (in_spec.bAnalysis) chunks.push_back(AnalysisChunk(in_spec.analysis));
  if (!in_spec.seekTable.empty()) chunks.push_back(Chunk("seek", in_spec.seekTable));
  chunks.insert(chunks.end(), in_spec.extraBeforeData.begin(), in_spec.extraBeforeData.end());
  chunks.push_back(DataChunk(RampPcm16(in_spec.uFrames, in_spec.nChannels)));
  return chunks;
}

std::vector<uint8_t> PcmFile(const PcmSpec& in_spec) { return File(PcmChunks(in_spec)); }

// Counts real body sizes, not stated ones, as the bytes are laid out. With only a 24-byte "fmt "
// in front, the result is 12 + 8 + 24 + 8 = 52. Without a "data" chunk it is the length of the
// whole file.
uint32_t DataOffset(const std::vector<Chunk>& in_chunks) {
  uint32_t uOffset = 12;
  for (const Chunk& c : in_chunks) {
    uOffset += 8;
    if (c.tag == "data") return uOffset;
    uOffset += (uint32_t)c.body.size() + ((c.body.size() & 1) && c.bPad ? 1 : 0);
  }
  return uOffset;
}

std::vector<uint8_t> Wrapped(uint32_t in_uTag, const std::vector<uint8_t>& in_media, uint8_t in_uHashByte) {
  return WrappedMedia(in_uTag, {{"hash", std::vector<uint8_t>(16, in_uHashByte)}, {"data", in_media}});
}

// A length beyond the end gives a full copy, so this can shorten the bytes but not extend them.
std::vector<uint8_t> Cut(const std::vector<uint8_t>& in_bytes, size_t in_uLength) {
  const size_t uLength = in_uLength < in_bytes.size() ? in_uLength : in_bytes.size();
  return std::vector<uint8_t>(in_bytes.begin(), in_bytes.begin() + uLength);
}

// The checked at() throws std::out_of_range past the end instead of growing the vector. The bytes
// that still fit have been overwritten by then.
void PutU32At(std::vector<uint8_t>& io_bytes, size_t in_uOffset, uint32_t in_uValue) {
  for (int i = 0; i < 4; ++i) io_bytes.at(in_uOffset + i) = (uint8_t)(in_uValue >> (8 * i));
}

void PutU16At(std::vector<uint8_t>& io_bytes, size_t in_uOffset, uint16_t in_uValue) {
  io_bytes.at(in_uOffset) = (uint8_t)in_uValue;
  io_bytes.at(in_uOffset + 1) = (uint8_t)(in_uValue >> 8);
}

}  // namespace Media
}  // namespace ZuTest
