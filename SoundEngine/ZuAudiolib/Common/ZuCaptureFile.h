// Output capture files: a WAV file (extensible format, markers as cue points and labels) written
// through a replaceable writer, by default one that writes through the stream manager.
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuAudioMarker.h"
#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

class IZuStdStream;

namespace ZuFileParser {
enum FormatTag : ZuUInt32 { Int16 = 1, Float = 3 };
}

class IZuCaptureWriter {
 public:
  virtual ZURESULT StartCapture(const ZuOSChar* in_pszName, const void* in_pHeader, ZuUInt32 in_uHeaderSize) = 0;
  virtual ZURESULT StopCapture(const void* in_pHeader, ZuUInt32 in_uHeaderSize) = 0;
  virtual ZURESULT PassAudioData(const void* in_pData, ZuUInt32 in_uSize) = 0;
  virtual ZURESULT WriteGenericData(const void* in_pData, ZuUInt32 in_uSize) = 0;
  virtual void Destroy() = 0;

 protected:
  virtual ~IZuCaptureWriter() {}
};

class IZuCaptureWriterFactory {
 public:
  virtual IZuCaptureWriter* CreateWriter() = 0;

 protected:
  virtual ~IZuCaptureWriterFactory() {}
};

// Writes through a standard stream of the stream manager; the host's I/O hook resolves the name.
class FileCaptureWriter : public IZuCaptureWriter {
 public:
  FileCaptureWriter() : m_pCaptureStream(nullptr) {}

  // A name that is not a plain file name (a separator, "." or "..", a control character) is refused.
  ZURESULT StartCapture(const ZuOSChar* in_pszName, const void* in_pHeader, ZuUInt32 in_uHeaderSize) override;
  ZURESULT StopCapture(const void* in_pHeader, ZuUInt32 in_uHeaderSize) override;
  ZURESULT PassAudioData(const void* in_pData, ZuUInt32 in_uSize) override;
  ZURESULT WriteGenericData(const void* in_pData, ZuUInt32 in_uSize) override;
  void Destroy() override;

  static bool IsPlainFileName(const ZuOSChar* in_pszName);

 private:
  ZURESULT Write(const void* in_pData, ZuUInt32 in_uSize, ZuPriority in_priority);
  void CloseStream();

  IZuStdStream* m_pCaptureStream;
};

class FileCaptureWriterFactory : public IZuCaptureWriterFactory {
 public:
  static FileCaptureWriterFactory& Instance();
  IZuCaptureWriter* CreateWriter() override;
};

class ZuCaptureFile {
 public:
  static constexpr ZuUInt32 kHeaderSize = 68;
  // RIFF size with this many sample bytes and these markers; past 32 bits the file cannot hold it.
  static ZuUInt64 RiffSize(ZuUInt64 in_uDataSize, ZuUInt32 in_uNumMarkers, ZuUInt64 in_uLabelBytes);

  explicit ZuCaptureFile(IZuCaptureWriter* in_pWriter);
  ~ZuCaptureFile();

  void BuildHeader(ZuUInt32 in_uSampleRate, ZuFileParser::FormatTag in_eFormat, ZuChannelConfig in_cfg);
  ZURESULT Start(const ZuOSChar* in_pszName);

  // Sample data that would take the RIFF size past 32 bits is refused (ZU_InvalidFileSize) and the
  // file stays valid at its current length.
  ZURESULT PassSampleData(const void* in_pData, ZuUInt32 in_uSize);
  ZURESULT AddOutputCaptureMarker(const char* in_pszText, ZuUInt32 in_uLength);
  // Writes the marker chunks and the final header, then frees the file; it must not be used after.
  ZURESULT StopCapture();

  ZuUInt32 BlockAlign() const { return m_uBlockAlign; }
  ZuUInt32 DataSize() const { return m_uDataSize; }
  ZuUInt32 MarkerCount() const { return m_uMarkerCount; }
  const ZuUInt8* Header() const { return m_Header; }

 private:
  ZURESULT WriteMarkerChunks();
  void FreeMarkers();
  ZuUInt64 LabelBytes() const;

  typedef ZuArray<ZuAudioMarker, const ZuAudioMarker&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> MarkerList;

  ZuUInt8 m_Header[kHeaderSize];
  MarkerList m_lstMarkers;
  ZuUInt32 m_uMarkerCount;
  ZuUInt32 m_uDataSize;
  ZuUInt32 m_uBlockAlign;
  IZuCaptureWriter* m_pWriter;
};

class ZuCaptureMgr {
 public:
  static ZuCaptureMgr& Instance();

  // Null when no writer could be made, the file could not be allocated, or the writer's start failed.
  virtual ZuCaptureFile* StartCapture(const ZuOSChar* in_pszName, ZuUInt32 in_uSampleRate,
                                      ZuUInt32 in_uBitsPerSample, ZuFileParser::FormatTag in_eFormat,
                                      ZuChannelConfig in_channelConfig);
  void SetWriter(IZuCaptureWriterFactory* in_pFactory) { m_pWriterFactory = in_pFactory; }
  IZuCaptureWriterFactory* GetWriter();

 protected:
  ZuCaptureMgr() : m_pWriterFactory(nullptr) {}
  virtual ~ZuCaptureMgr() {}

  IZuCaptureWriterFactory* m_pWriterFactory;
};
