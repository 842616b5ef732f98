/*
 * Turns incoming sample blocks into a RIFF/WAVE file. The manager makes a writer and a capture
 * object that owns it, and the start puts a provisional header at the front of the file. Samples
 * then go straight to the writer, while markers wait in memory. The stop appends the marker chunks
 * behind the samples, rewrites the header with the real sizes and frees the capture object. The
 * order is therefore one start, any mix of samples and markers, then one stop.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuCaptureFile.h"

#include <string.h>

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuWaveHeader.h"
#include "ZU/SoundEngine/Common/IZuStreamMgr.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

namespace {

using ZuFileParser::PutTag;
using ZuFileParser::PutU16;
using ZuFileParser::PutU32;

// Largest value the 32-bit RIFF size field can hold; it also stands in the provisional header
// until the stop replaces it.
constexpr ZuUInt32 kMaxRiffSize = 0xFFFFFFFFu;

// RIFF chunks begin at even offsets, so an odd label is followed by one zero byte: length 5 gives
// 1, length 6 gives 0.
ZuUInt32 LabelPad(ZuUInt32 in_uLength) { return in_uLength & 1u; }

}  // namespace

// ---- writer

bool FileCaptureWriter::IsPlainFileName(const ZuOSChar* in_pszName) {
  if (!in_pszName || !in_pszName[0]) return false;
  if (strcmp(in_pszName, ".") == 0 || strcmp(in_pszName, "..") == 0) return false;
  for (const ZuOSChar* p = in_pszName; *p; ++p) {
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would be
    // negative there and fall under the 0x20 test.
    const unsigned char c = (unsigned char)*p;
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

ZURESULT FileCaptureWriter::StartCapture(const ZuOSChar* in_pszName, const void* in_pHeader, ZuUInt32 in_uHeaderSize) {
  // While a stream is open a further start succeeds without doing anything; the new name and
  // header are ignored.
  if (m_pCaptureStream) return ZU_Success;
  if (!IsPlainFileName(in_pszName)) return ZU_InvalidParameter;
  ZU::IZuStreamMgr* pMgr = ZU::IZuStreamMgr::Get();
  if (!pMgr) return ZU_StreamMgrNotInitialized;
  // Company 0, not language-specific, not cached, no prefetch, no directory hash: the defaults.
  ZuFileSystemFlags flags;
  flags.uCodecID = 1;
  ZuFileOpenData open;
  open.pszFileName = in_pszName;
  open.fileID = ZU_INVALID_FILE_ID;
  open.pFlags = &flags;
  open.eOpenMode = ZU_OpenModeWriteOvrwr;
  IZuStdStream* pStream = nullptr;
  const ZURESULT eOpen = pMgr->CreateStd(open, pStream, true);
  if (eOpen != ZU_Success) return eOpen;
  if (!pStream) return ZU_Fail;
  // Stored before the header goes out, because Write reaches the stream through this member.
  m_pCaptureStream = pStream;
  const ZURESULT eWrite = Write(in_pHeader, in_uHeaderSize, 100);
  // Closing here clears the member, so a later start opens a new stream instead of returning
  // early.
  if (eWrite != ZU_Success) CloseStream();
  return eWrite;
}

ZURESULT FileCaptureWriter::Write(const void* in_pData, ZuUInt32 in_uSize, ZuPriority in_priority) {
  if (!m_pCaptureStream) return ZU_Fail;
  if (in_uSize == 0) return ZU_Success;
  ZuUInt32 uWritten = 0;
  const ZURESULT e = m_pCaptureStream->Write(const_cast<void*>(in_pData), in_uSize, true, in_priority, 0.f, uWritten);
  // A stream may report success and still take fewer bytes. That counts as failure, since the
  // sizes in the header rely on complete writes.
  if (e == ZU_Success && uWritten != in_uSize) return ZU_Fail;
  return e;
}

ZURESULT FileCaptureWriter::PassAudioData(const void* in_pData, ZuUInt32 in_uSize) {
  return Write(in_pData, in_uSize, 0);
}

ZURESULT FileCaptureWriter::WriteGenericData(const void* in_pData, ZuUInt32 in_uSize) {
  return Write(in_pData, in_uSize, 0);
}

ZURESULT FileCaptureWriter::StopCapture(const void* in_pHeader, ZuUInt32 in_uHeaderSize) {
  if (!m_pCaptureStream) return ZU_Fail;
  // The final header replaces the provisional one in place, so it must have the same size or it
  // would run into the samples.
  ZURESULT e = m_pCaptureStream->SetPosition(0, ZU_MoveBegin);
  if (e == ZU_Success) e = Write(in_pHeader, in_uHeaderSize, 0);
  // Runs after a failed seek or rewrite too: the error is returned, but the stream does not stay
  // open.
  CloseStream();
  return e;
}

void FileCaptureWriter::CloseStream() {
  if (m_pCaptureStream) m_pCaptureStream->Destroy();
  m_pCaptureStream = nullptr;
}

void FileCaptureWriter::Destroy() {
  CloseStream();
  // The object sits in memory from the engine's allocator, so it is destroyed by hand and freed
  // under the same pool ID.
  this->~FileCaptureWriter();
  ZU::MemoryMgr::Free(ZuMemID_Object, this);
}

FileCaptureWriterFactory& FileCaptureWriterFactory::Instance() {
  static FileCaptureWriterFactory s_factory;
  return s_factory;
}

IZuCaptureWriter* FileCaptureWriterFactory::CreateWriter() {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(FileCaptureWriter));
  return p ? ::new (p) FileCaptureWriter() : nullptr;
}

// ---- file

ZuUInt64 ZuCaptureFile::RiffSize(ZuUInt64 in_uDataSize, ZuUInt32 in_uNumMarkers, ZuUInt64 in_uLabelBytes) {
  // 60 is the 68-byte header less the 8 bytes of RIFF tag and size, which the RIFF size does not
  // count.
  ZuUInt64 u = 60 + in_uDataSize;
  // The fixed 24 are the 12-byte starts of the cue and LIST chunks; each cue point adds 24 more.
  // With 1000 data bytes and one 5-byte label (12 + 5 + 1 = 18) the result is 1060 + 24 + 24 + 18
  // = 1126.
  if (in_uNumMarkers) u += 24 + 24ull * in_uNumMarkers + in_uLabelBytes;
  return u;
}

ZuCaptureFile::ZuCaptureFile(IZuCaptureWriter* in_pWriter)
    : m_Header(), m_uMarkerCount(0), m_uDataSize(0), m_uBlockAlign(1), m_pWriter(in_pWriter) {}

ZuCaptureFile::~ZuCaptureFile() {
  FreeMarkers();
  if (m_pWriter) m_pWriter->Destroy();
}

void ZuCaptureFile::BuildHeader(ZuUInt32 in_uSampleRate, ZuFileParser::FormatTag in_eFormat, ZuChannelConfig in_cfg) {
  const ZuUInt32 uBytes = in_eFormat == ZuFileParser::Int16 ? 2 : 4;
  // Bytes in one sample frame: 4 for 16-bit stereo, 24 for six float channels. Marker positions
  // are derived from it.
  m_uBlockAlign = in_cfg.uNumChannels * uBytes;
  ZuFileParser::BuildWaveHeader(m_Header, ZuFileParser::Header_Wave, in_uSampleRate, uBytes, (ZuUInt32)in_eFormat, in_cfg);
  ZuFileParser::SetWaveHeaderSizes(m_Header, ZuFileParser::Header_Wave, kMaxRiffSize, 0);
}

ZURESULT ZuCaptureFile::Start(const ZuOSChar* in_pszName) {
  if (!m_pWriter) return ZU_Fail;
  return m_pWriter->StartCapture(in_pszName, m_Header, kHeaderSize);
}

ZuUInt64 ZuCaptureFile::LabelBytes() const {
  ZuUInt64 u = 0;
  for (ZuUInt32 i = 0; i < m_lstMarkers.Length(); ++i)
    u += 12 + (ZuUInt64)m_lstMarkers[i].dwLabelSize + LabelPad(m_lstMarkers[i].dwLabelSize);
  return u;
}

ZURESULT ZuCaptureFile::PassSampleData(const void* in_pData, ZuUInt32 in_uSize) {
  if (!in_pData || !m_pWriter) return ZU_Fail;
  // Computed in 64 bits, so the sum cannot wrap before the comparison. Pending markers count as
  // well, as their chunks still have to fit at the stop.
  if (RiffSize((ZuUInt64)m_uDataSize + in_uSize, m_lstMarkers.Length(), LabelBytes()) > kMaxRiffSize)
    return ZU_InvalidFileSize;
  const ZURESULT e = m_pWriter->PassAudioData(in_pData, in_uSize);
  if (e == ZU_Success) m_uDataSize += in_uSize;
  return e;
}

ZURESULT ZuCaptureFile::AddOutputCaptureMarker(const char* in_pszText, ZuUInt32 in_uLength) {
  if (!m_pWriter) return ZU_Fail;
  if (!in_pszText && in_uLength) return ZU_InvalidParameter;
  // The limit is tested as if the marker were already in the list, so the stop has no size check
  // to make.
  const ZuUInt64 uLabels = LabelBytes() + 12 + (ZuUInt64)in_uLength + LabelPad(in_uLength);
  if (RiffSize(m_uDataSize, m_lstMarkers.Length() + 1, uLabels) > kMaxRiffSize) return ZU_InvalidFileSize;
  char* pCopy = nullptr;
  if (in_uLength) {
    pCopy = static_cast<char*>(ZU::MemoryMgr::Malloc(ZuMemID_Object, in_uLength));
    if (!pCopy) return ZU_InsufficientMemory;
    // The label is kept as a private copy without a terminator; its length travels in dwLabelSize.
    memcpy(pCopy, in_pszText, in_uLength);
  }
  ZuAudioMarker marker{};
  marker.dwIdentifier = m_uMarkerCount + 1;
  // Byte count turned into a frame index: 9600 bytes at block align 4 give frame 2400. The test
  // avoids dividing by zero when the format has no channels.
  marker.dwPosition = m_uBlockAlign ? m_uDataSize / m_uBlockAlign : 0;
  marker.strLabel = pCopy;
  marker.dwLabelSize = in_uLength;
  if (!m_lstMarkers.AddLast(marker)) {
    if (pCopy) ZU::MemoryMgr::Free(ZuMemID_Object, pCopy);
    return ZU_InsufficientMemory;
  }
  ++m_uMarkerCount;
  return ZU_Success;
}

// Expects a writer and at least one marker. Cue points and labels are linked by the marker's
// identifier, and the first failed write ends the work.
ZURESULT ZuCaptureFile::WriteMarkerChunks() {
  const ZuUInt32 n = m_lstMarkers.Length();
  ZuUInt8 buf[24];
  PutTag(buf, "cue ");
  PutU32(buf + 4, 4 + 24 * n);
  PutU32(buf + 8, n);
  ZURESULT e = m_pWriter->WriteGenericData(buf, 12);
  for (ZuUInt32 i = 0; i < n && e == ZU_Success; ++i) {
    const ZuAudioMarker& m = m_lstMarkers[i];
    PutU32(buf, m.dwIdentifier);
    PutU32(buf + 4, m.dwPosition);
    PutTag(buf + 8, "data");
    PutU32(buf + 12, 0);
    PutU32(buf + 16, 0);
    PutU32(buf + 20, m.dwPosition);
    e = m_pWriter->WriteGenericData(buf, 24);
  }
  if (e != ZU_Success) return e;
  PutTag(buf, "LIST");
  PutU32(buf + 4, (ZuUInt32)(4 + LabelBytes()));
  PutTag(buf + 8, "adtl");
  e = m_pWriter->WriteGenericData(buf, 12);
  for (ZuUInt32 i = 0; i < n && e == ZU_Success; ++i) {
    const ZuAudioMarker& m = m_lstMarkers[i];
    PutTag(buf, "labl");
    // The chunk size covers the identifier and the text but not the pad byte: a 5-byte label is
    // stored as size 9. The enclosing LIST size does include the pad.
    PutU32(buf + 4, m.dwLabelSize + 4);
    PutU32(buf + 8, m.dwIdentifier);
    e = m_pWriter->WriteGenericData(buf, 12);
    if (e == ZU_Success && m.dwLabelSize) e = m_pWriter->WriteGenericData(m.strLabel, m.dwLabelSize);
    if (e == ZU_Success && LabelPad(m.dwLabelSize)) {
      const ZuUInt8 zero = 0;
      e = m_pWriter->WriteGenericData(&zero, 1);
    }
  }
  return e;
}

void ZuCaptureFile::FreeMarkers() {
  // The list holds raw pointers, so the label copies must go before the list itself.
  for (ZuUInt32 i = 0; i < m_lstMarkers.Length(); ++i)
    if (m_lstMarkers[i].strLabel) ZU::MemoryMgr::Free(ZuMemID_Object, m_lstMarkers[i].strLabel);
  m_lstMarkers.Term();
}

ZURESULT ZuCaptureFile::StopCapture() {
  if (!m_pWriter) {
    this->~ZuCaptureFile();
    ZU::MemoryMgr::Free(ZuMemID_Object, this);
    return ZU_Success;
  }
  const ZuUInt32 n = m_lstMarkers.Length();
  // A failed marker write still leaves the header consistent with the bytes that follow the data.
  ZuUInt64 uRiff = RiffSize(m_uDataSize, 0, 0);
  if (n && WriteMarkerChunks() == ZU_Success) uRiff = RiffSize(m_uDataSize, n, LabelBytes());
  PutU32(m_Header + 4, (ZuUInt32)uRiff);
  PutU32(m_Header + 64, m_uDataSize);
  const ZURESULT e = m_pWriter->StopCapture(m_Header, kHeaderSize);
  // The object frees itself, so the result was put in a local first; no member may be read from
  // here on.
  this->~ZuCaptureFile();
  ZU::MemoryMgr::Free(ZuMemID_Object, this);
  return e;
}

// ---- manager

ZuCaptureMgr& ZuCaptureMgr::Instance() {
  static ZuCaptureMgr s_mgr;
  return s_mgr;
}

IZuCaptureWriterFactory* ZuCaptureMgr::GetWriter() {
  // The default is filled in on demand, so passing null to SetWriter brings it back at the next
  // call.
  if (!m_pWriterFactory) m_pWriterFactory = &FileCaptureWriterFactory::Instance();
  return m_pWriterFactory;
}

ZuCaptureFile* ZuCaptureMgr::StartCapture(const ZuOSChar* in_pszName, ZuUInt32 in_uSampleRate, ZuUInt32,
                                          ZuFileParser::FormatTag in_eFormat, ZuChannelConfig in_channelConfig) {
  IZuCaptureWriter* pWriter = GetWriter()->CreateWriter();
  if (!pWriter) return nullptr;
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(ZuCaptureFile));
  if (!p) {
    // The writer has no owner yet and must be destroyed here; once the capture object exists, its
    // destructor does that.
    pWriter->Destroy();
    return nullptr;
  }
  ZuCaptureFile* pFile = ::new (p) ZuCaptureFile(pWriter);
  pFile->BuildHeader(in_uSampleRate, in_eFormat, in_channelConfig);
  if (pFile->Start(in_pszName) != ZU_Success) {
    pFile->~ZuCaptureFile();
    ZU::MemoryMgr::Free(ZuMemID_Object, pFile);
    return nullptr;
  }
  return pFile;
}
