/*
 * Walks tagged, sized chunks in a memory buffer with a bounds-checked cursor and reports values
 * and pointers into that buffer, copying no audio. Parse takes one chunk header at a time, hands
 * the body to a small reader on its own cursor, steps over the pad byte and stops at the audio
 * data. Two flags in Parse keep the order: cue points and audio need the format first, and labels
 * need the cue points. The hash reader and the wrapper readers run shorter walks over the same
 * chunk layout. Pointers handed out stay valid only as long as the caller's buffer.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuFileParserBase.h"

#include "SoundEngine/ZuAudiolib/Common/ZuMarkers.h"
#include "ZU/SoundEngine/Common/ZuReadCursor.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

using ZuFileParser::FourCC;
using ZuFileParser::kChunkHeaderSize;

namespace {

// FourCC puts the first letter in the lowest byte, so a tag compares directly with a u32 read in
// little-endian order.
const ZuUInt32 kTagRiff = FourCC('R', 'I', 'F', 'F');
const ZuUInt32 kTagWave = FourCC('W', 'A', 'V', 'E');
const ZuUInt32 kTagFmt = FourCC('f', 'm', 't', ' ');
const ZuUInt32 kTagCue = FourCC('c', 'u', 'e', ' ');
const ZuUInt32 kTagList = FourCC('L', 'I', 'S', 'T');
const ZuUInt32 kTagLabl = FourCC('l', 'a', 'b', 'l');
const ZuUInt32 kTagSmpl = FourCC('s', 'm', 'p', 'l');
const ZuUInt32 kTagZud = FourCC('z', 'u', 'd', ' ');
const ZuUInt32 kTagSeek = FourCC('s', 'e', 'e', 'k');
const ZuUInt32 kTagData = FourCC('d', 'a', 't', 'a');
const ZuUInt32 kTagHash = FourCC('h', 'a', 's', 'h');
const ZuUInt32 kTagPlug = FourCC('P', 'L', 'U', 'G');
const ZuUInt32 kTagMidi = FourCC('M', 'I', 'D', 'I');

const ZuUInt64 kMaxOffset = 0xFFFFFFFFull;  // no byte of a medium lies at or beyond 4 GiB
// Seven u32 fields precede the loop count in the "smpl" head: 7 * 4 = 28.
const ZuUInt32 kSmplNumLoopsOffset = 28;
// 36 + 8 = 44, so the loop's start lies at bytes 44-47 of the body and its end at 48-51.
const ZuUInt32 kSmplFirstLoopStartOffset = ZuFileParser::kSmplHeadSize + 8;  // after identifier and type

// A chunk of the walk: its tag, its stated size, and where its body starts.
struct Chunk {
  ZuUInt32 uTag;
  // Body bytes only: neither the 8-byte header nor the pad byte is counted.
  ZuUInt32 uSize;
  // Counted from the start of the buffer, so it serves both as a reported offset and for forming
  // pointers.
  ZuUInt32 uBodyStart;
};

// The walk's step over what follows a body of odd size: a zero pad byte is stepped over, any other
// byte starts the next chunk. A body that ends the buffer leaves the pad to the next buffer: false.
bool StepOverPad(ZuReadCursor& io_cursor, ZuUInt32 in_uChunkSize) {
  // Even sizes have no pad. For a body of 5 bytes the sixth is examined: 0 is skipped, while a
  // letter is taken as the start of the next tag.
  if (!(in_uChunkSize & 1)) return true;
  if (io_cursor.AtEnd()) return false;
  if (*io_cursor.Current() == 0) io_cursor.Skip(1);
  return true;
}

// The chunk's end, its pad byte included, must be addressable by a 32-bit offset.
bool EndsWithin4GiB(const Chunk& in_chunk) {
  // The sum is made in 64 bits because 32 would wrap: a body at 20 with size 0xFFFFFFF0 ends at
  // 0x100000004, which would look like 4.
  return (ZuUInt64)in_chunk.uBodyStart + in_chunk.uSize + (in_chunk.uSize & 1) <= kMaxOffset;
}

// Fills the markers from a "cue " body. The cursor is a copy, so reading here does not move the
// walk in Parse. io_bCueRead is set only on success, and from then on Parse ignores further "cue "
// chunks and starts to accept labels.
ZURESULT ReadCuePoints(ZuReadCursor in_body, CZuMarkers& io_markers, bool& io_bCueRead) {
  const ZuUInt32 uCount = in_body.U32();
  if (!in_body.Ok()) return ZU_InvalidFile;
  // An empty list still counts as read, though with no markers there is nothing for a label to
  // attach to.
  if (uCount == 0) {
    io_bCueRead = true;
    return ZU_Success;
  }
  // The points must lie in the body: a count is never trusted for an allocation of its own.
  if (!in_body.CountFits(uCount, ZuFileParser::kCuePointSize)) return ZU_InvalidFile;
  const ZURESULT eAlloc = io_markers.Allocate(uCount);
  if (eAlloc != ZU_Success) return eAlloc;
  for (ZuUInt32 i = 0; i < uCount; ++i) {
    ZuAudioMarker& marker = io_markers.m_pMarkers[i];
    marker.dwIdentifier = in_body.U32();
    marker.dwPosition = in_body.U32();
    // Labels arrive in later chunks, if at all, so a marker starts without one.
    marker.strLabel = nullptr;
    marker.dwLabelSize = 0;
    // Only the first two u32 fields are used; the other 16 of the 24 bytes are skipped to reach
    // the next point.
    in_body.Skip(ZuFileParser::kCuePointSize - 8);
  }
  // Sorting waits until every marker is filled. Labels are matched by identifier, not by index, so
  // the new order does not disturb them.
  io_markers.Sort();
  io_bCueRead = true;
  return ZU_Success;
}

// Attaches a "labl" body to the marker it names: a u32 cue identifier, then text up to the end of
// the body. A body of 14 bytes gives 10 bytes of text. If two markers share the identifier, the
// first in sorted order gets the label.
ZURESULT ReadLabel(ZuReadCursor in_body, CZuMarkers& io_markers) {
  const ZuUInt32 uCueID = in_body.U32();
  if (!in_body.Ok()) return ZU_InvalidFile;
  const ZuUInt32 uLength = in_body.Remaining();
  for (ZuUInt32 i = 0; i < io_markers.Count(); ++i) {
    if (io_markers.m_pMarkers[i].dwIdentifier != uCueID) continue;
    return io_markers.SetLabel(i, reinterpret_cast<const char*>(in_body.Current()), uLength);
  }
  return ZU_Success;  // a label of no known cue is dropped
}

// Reads the first loop of a "smpl" body and ignores any others. With a loop count of 0 the outputs
// keep their values, which Parse has set to 0; otherwise the body must hold at least 52 bytes.
ZURESULT ReadLoop(ZuReadCursor in_body, ZuUInt32& out_uLoopStart, ZuUInt32& out_uLoopEnd) {
  in_body.Skip(kSmplNumLoopsOffset);
  const ZuUInt32 uNumLoops = in_body.U32();
  if (!in_body.Ok()) return ZU_InvalidFile;
  if (uNumLoops == 0) return ZU_Success;
  in_body.Seek(kSmplFirstLoopStartOffset);
  const ZuUInt32 uStart = in_body.U32();
  const ZuUInt32 uEnd = in_body.U32();
  if (!in_body.Ok()) return ZU_InvalidFile;
  // Written only after both reads succeeded, so a truncated loop never leaves a start without its
  // end.
  out_uLoopStart = uStart;
  out_uLoopEnd = uEnd;
  return ZU_Success;
}

bool AnalysisFits(const void* in_pData, ZuUInt32 in_uSize) {
  ZuFileParser::AnalysisData head;
  return ZuFileParser::ReadAnalysisData(in_pData, in_uSize, head);
}

// Narrows pointer and size to the "data" body if the blob is a wrapper with this tag. With a
// 16-byte hash the body starts at 8 (wrapper header) + 8 + 16 (hash chunk) + 8 (data header) = 40.
// Both arguments change only when "data" is found, so a false result leaves them as they were.
bool GetWrappedData(ZuUInt32 in_tag, ZuUInt8*& io_pData, ZuUInt32& io_uSize) {
  ZuUInt8* const pBlob = io_pData;
  const ZuUInt32 uSize = io_uSize;
  // A wrapper header and one chunk header take 16 bytes. Anything longer also makes the
  // subtraction of the header size below unable to wrap.
  if (!pBlob || uSize <= 16) return true;
  ZuReadCursor cursor(pBlob, uSize);
  const ZuUInt32 uTag = cursor.U32();
  const ZuUInt32 uWrapperSize = cursor.U32();
  if (uTag != in_tag) return true;
  // Peek at the first chunk's tag without moving: the walk starts at its header.
  ZuReadCursor peek = cursor;
  // A matching first word is not enough, as raw data could begin with the same four bytes; the
  // "hash" tag must follow the wrapper header too.
  if (peek.U32() != kTagHash) return true;
  if (uWrapperSize > uSize - kChunkHeaderSize) return false;

  for (;;) {
    // At least a chunk header lies in the cursor here.
    const ZuUInt32 uChunkTag = cursor.U32();
    const ZuUInt32 uChunk = cursor.U32();
    // Checked before "data" is accepted, because a wrapped body must lie whole in the blob, unlike
    // the audio in Parse.
    if (uChunk > cursor.Remaining()) return false;
    if (uChunkTag == kTagData) {
      io_pData = pBlob + cursor.Position();
      io_uSize = uChunk;
      return true;
    }
    // Odd sizes are padded by one byte whatever it holds; the next header must follow whole.
    if (!cursor.Skip(uChunk) || !cursor.Skip(uChunk & 1) || !cursor.Has(kChunkHeaderSize)) return false;
  }
}

}  // namespace

// Reads field by field, 24 bytes in all, and advances the caller's cursor. The single check at the
// end covers all the reads, and on failure the partly filled record is cleared.
bool ZuFileParser::ReadWaveFormatExtensible(ZuReadCursor& io_cursor, WaveFormatExtensible& out_format) {
  out_format.wFormatTag = io_cursor.U16();
  out_format.nChannels = io_cursor.U16();
  out_format.nSamplesPerSec = io_cursor.U32();
  out_format.nAvgBytesPerSec = io_cursor.U32();
  out_format.nBlockAlign = io_cursor.U16();
  out_format.wBitsPerSample = io_cursor.U16();
  out_format.cbSize = io_cursor.U16();
  out_format.wSamplesPerBlock = io_cursor.U16();
  out_format.uChannelConfig = io_cursor.U32();
  if (io_cursor.Ok()) return true;
  out_format = WaveFormatExtensible();
  return false;
}

bool ZuFileParser::ReadWaveFormatExtensible(const void* in_pBody, ZuUInt32 in_uSize,
                                            WaveFormatExtensible& out_format) {
  ZuReadCursor cursor(in_pBody, in_uSize);
  return ReadWaveFormatExtensible(cursor, out_format);
}

// A stereo mask of 0x3 with 2 channels has count byte 3, which differs from 2, so it converts to
// 0x3102: mask 3, type 1, count 2. Passing 0x3102 in again returns it unchanged, since its type
// and count now agree.
ZuUInt32 ZuFileParser::ConvertChannelConfig(ZuUInt32 in_uChannelConfig, ZuUInt16 in_nChannels) {
  const ZuUInt32 uType = (in_uChannelConfig >> 8) & 0xF;
  const ZuUInt32 uCount = in_uChannelConfig & 0xFF;
  if (uType <= ZU_ChannelConfigType_Ambisonic && uCount == in_nChannels) return in_uChannelConfig;
  return ZU::ChannelConfig::Serialize(ZU::ChannelConfig::Standard(in_uChannelConfig));
}

bool ZuFileParser::ReadAnalysisData(const void* in_pData, ZuUInt32 in_uSize, AnalysisData& out_head) {
  ZuReadCursor cursor(in_pData, in_uSize);
  out_head.fLoudnessNormalizationGain = cursor.F32();
  out_head.fDownmixNormalizationGain = cursor.F32();
  out_head.uNumEnvelopePoints = cursor.U32();
  out_head.fEnvelopePeak = cursor.F32();
  // The count is checked against what is left after the 16-byte head: 3 points need 18 more bytes,
  // 34 in total.
  if (cursor.CountFits(out_head.uNumEnvelopePoints, kEnvelopePointSize)) return true;
  out_head = AnalysisData();
  return false;
}

bool ZuFileParser::ReadEnvelopePoint(const void* in_pData, ZuUInt32 in_uSize, ZuUInt32 in_uIndex,
                                     EnvelopePoint& out_point) {
  out_point = EnvelopePoint();
  AnalysisData head;
  if (!ReadAnalysisData(in_pData, in_uSize, head) || in_uIndex >= head.uNumEnvelopePoints) return false;
  // The head's count fits the bytes, so the point's offset is below in_uSize.
  ZuReadCursor cursor(in_pData, in_uSize);
  // Point 2 starts at 16 + 2 * 6 = 28.
  cursor.Seek(kAnalysisHeadSize + in_uIndex * kEnvelopePointSize);
  out_point.uPosition = cursor.U32();
  out_point.uAttenuation = cursor.U16();
  return cursor.Ok();
}

// Walks from offset 12 to the "data" header. In the smallest file the "fmt " body starts at 20,
// the "data" header at 44 and the audio at 52. ZU_AudioFileHeaderTooLarge asks for a longer
// buffer, and a new call starts over from the first byte.
ZURESULT ZuFileParser::Parse(const void* in_pBuffer, ZuUInt32 in_uSize, FormatInfo& out_formatInfo,
                             CZuMarkers* out_pMarkers, ZuUInt32& out_uLoopStart, ZuUInt32& out_uLoopEnd,
                             ZuUInt32& out_uDataSize, ZuUInt32& out_uDataOffset,
                             AnalysisDataChunk* out_pAnalysisDataChunk, SeekInfo* out_pSeekTableInfo,
                             bool in_bStandardChannelFormat) {
  if (!in_pBuffer || in_uSize == 0) return ZU_InvalidParameter;
  // The "smpl" chunk is optional, so zeros stand for no loop.
  out_uLoopStart = 0;
  out_uLoopEnd = 0;

  ZuReadCursor cursor(in_pBuffer, in_uSize);
  const ZuUInt32 uRiff = cursor.U32();
  cursor.U32();  // RIFF size, never read
  const ZuUInt32 uWave = cursor.U32();
  if (!cursor.Ok() || uRiff != kTagRiff || uWave != kTagWave) return ZU_InvalidFile;

  const ZuUInt8* const pBase = static_cast<const ZuUInt8*>(in_pBuffer);
  bool bFormatRead = false;
  bool bCueRead = false;
  for (;;) {
    if (!cursor.Has(kChunkHeaderSize)) return ZU_AudioFileHeaderTooLarge;
    Chunk chunk;
    chunk.uTag = cursor.U32();
    chunk.uSize = cursor.U32();
    chunk.uBodyStart = cursor.Position();

    // Handled before the size checks below, which demand that a body lies whole in the buffer.
    if (chunk.uTag == kTagData) {
      if (!bFormatRead) return ZU_InvalidFile;
      // The data may reach past the buffer (it is streamed), but not past what 32 bits address.
      if ((ZuUInt64)chunk.uBodyStart + chunk.uSize > kMaxOffset) return ZU_InvalidFile;
      out_uDataSize = chunk.uSize;
      out_uDataOffset = chunk.uBodyStart;
      return ZU_Success;
    }
    // Comes before the buffer check so that an impossible size is reported as an invalid file, not
    // as a request for more bytes that could never suffice.
    if (!EndsWithin4GiB(chunk)) return ZU_InvalidFile;
    if (chunk.uSize > cursor.Remaining()) return ZU_AudioFileHeaderTooLarge;

    if (chunk.uTag == kTagList) {
      // Its sub-chunks are walked as if they were top-level; the list type is not looked at.
      if (!cursor.Skip(4)) return ZU_AudioFileHeaderTooLarge;
      continue;
    }

    // The body gets its own cursor, bounded to the chunk, so a reader cannot run into the next
    // one. The main cursor must stand behind the body afterwards, where StepOverPad looks for the
    // pad.
    ZuReadCursor body = cursor.Sub(chunk.uSize);
    ZURESULT eResult = ZU_Success;
    if (chunk.uTag == kTagFmt) {
      // The first "fmt " chunk wins; later ones are skipped.
      if (!bFormatRead) {
        // Too short for the extensible record: nothing beyond the chunk is read as format.
        if (chunk.uSize < kWaveFormatExtensibleSize) return ZU_InvalidFile;
        out_formatInfo.uFormatSize = chunk.uSize;
        // Taken before the decoding below, which moves the body cursor 24 bytes on.
        out_formatInfo.pFormat = body.Current();
        ReadWaveFormatExtensible(body, out_formatInfo.format);
        const WaveFormatExtensible& format = out_formatInfo.format;
        out_formatInfo.uChannelConfig = in_bStandardChannelFormat
                                            ? format.uChannelConfig
                                            : ConvertChannelConfig(format.uChannelConfig, format.nChannels);
        bFormatRead = true;
      }
    } else if (chunk.uTag == kTagCue) {
      // The order is enforced even when the caller asked for no markers.
      if (!bFormatRead) return ZU_InvalidFile;
      if (out_pMarkers && !bCueRead) eResult = ReadCuePoints(body, *out_pMarkers, bCueRead);
    } else if (chunk.uTag == kTagLabl) {
      // Labels that come before the cue points are skipped, as there is no marker yet to hold
      // them.
      if (out_pMarkers && bCueRead && out_pMarkers->Count() > 0) eResult = ReadLabel(body, *out_pMarkers);
    } else if (chunk.uTag == kTagSmpl) {
      eResult = ReadLoop(body, out_uLoopStart, out_uLoopEnd);
    } else if (chunk.uTag == kTagZud) {
      if (out_pAnalysisDataChunk) {
        if (!AnalysisFits(body.Current(), chunk.uSize)) return ZU_InvalidFile;
        out_pAnalysisDataChunk->uDataSize = chunk.uSize;
        out_pAnalysisDataChunk->pData = pBase + chunk.uBodyStart;
      }
    } else if (chunk.uTag == kTagSeek) {
      // The table is only located here; its contents are not checked.
      if (out_pSeekTableInfo) {
        out_pSeekTableInfo->uSeekChunkSize = chunk.uSize;
        out_pSeekTableInfo->pSeekTable = pBase + chunk.uBodyStart;
      }
    }
    if (eResult != ZU_Success) return eResult;
    if (!StepOverPad(cursor, chunk.uSize)) return ZU_AudioFileHeaderTooLarge;
  }
}

// Accepts a RIFF/WAVE file or a "MIDI" or "PLUG" wrapper, and returns a pointer into the caller's
// buffer. Unlike Parse it steps over a "LIST" chunk whole. The outputs are written only on
// success.
ZURESULT ZuFileParser::ReadContentHash(const void* in_pBuffer, ZuUInt32 in_uSize, const ZuUInt8*& out_pHash,
                                       ZuUInt32* out_puHashSize) {
  if (!in_pBuffer || in_uSize == 0) return ZU_InvalidParameter;
  ZuReadCursor cursor(in_pBuffer, in_uSize);
  const ZuUInt32 uFirst = cursor.U32();
  cursor.U32();
  const ZuUInt32 uThird = cursor.U32();
  if (!cursor.Ok()) return ZU_InvalidFile;
  if (uFirst == kTagMidi || uFirst == kTagPlug) {
    // In a wrapper the third word is already the first chunk's tag, so the walk goes back to
    // offset 8. In a RIFF file it is "WAVE", and the walk goes on from 12.
    cursor.Seek(kChunkHeaderSize);
  } else if (uFirst != kTagRiff || uThird != kTagWave) {
    return ZU_InvalidFile;
  }
  for (;;) {
    if (!cursor.Has(kChunkHeaderSize)) return ZU_AudioFileHeaderTooLarge;
    const ZuUInt32 uTag = cursor.U32();
    const ZuUInt32 uSize = cursor.U32();
    // Tested before the size, so audio reaching past the buffer gives ZU_Fail and not a request
    // for more bytes.
    if (uTag == kTagData) return ZU_Fail;  // the hash precedes the data
    if (uSize > cursor.Remaining()) return ZU_AudioFileHeaderTooLarge;
    if (uTag == kTagHash) {
      out_pHash = cursor.Current();
      if (out_puHashSize) *out_puHashSize = uSize;
      return ZU_Success;
    }
    cursor.Skip(uSize);
    if (!StepOverPad(cursor, uSize)) return ZU_AudioFileHeaderTooLarge;
  }
}

// Meant for failed results: whatever is not listed, ZU_Success and ZU_InsufficientMemory included,
// becomes the invalid header message.
ZU::Monitor::ErrorCode ZuFileParser::ParseResultToMonitorMessage(ZURESULT in_eResult) {
  switch (in_eResult) {
    case ZU_AudioFileHeaderTooLarge:
      return ZU::Monitor::ErrorCode_AudioFileHeaderTooLarge;
    case ZU_FileFormatMismatch:
      return ZU::Monitor::ErrorCode_FileFormatMismatch;
    default:
      return ZU::Monitor::ErrorCode_InvalidAudioFileHeader;
  }
}

// The media ID itself is the wrapper's tag, so a wrapper carrying another ID comes back unchanged,
// as if it were not wrapped.
bool ZuFileParser::GetMediaData(ZuUniqueID in_mediaID, ZuUInt8*& io_pData, ZuUInt32& io_uSize) {
  return GetWrappedData(in_mediaID, io_pData, io_uSize);
}

bool ZuFileParser::GetPluginMediaData(ZuUInt8*& io_pData, ZuUInt32& io_uSize) {
  return GetWrappedData(kTagPlug, io_pData, io_uSize);
}

bool ZuFileParser::GetMidiMediaData(ZuUInt8*& io_pData, ZuUInt32& io_uSize) {
  return GetWrappedData(kTagMidi, io_pData, io_uSize);
}
