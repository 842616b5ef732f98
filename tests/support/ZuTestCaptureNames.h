// A capture writer factory that writes nothing: it keeps the names files are opened under and
// counts the bytes written after the sample data (marker chunks).
#pragma once

#include <string>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuCaptureFile.h"

namespace ZuTest {

struct CaptureNames : public IZuCaptureWriterFactory {
  struct Writer : public IZuCaptureWriter {
    explicit Writer(CaptureNames& in_owner) : owner(in_owner) {}
    ZURESULT StartCapture(const ZuOSChar* in_pszName, const void*, ZuUInt32) override {
      owner.names.push_back(in_pszName);
      return ZU_Success;
    }
    ZURESULT StopCapture(const void*, ZuUInt32) override { return ZU_Success; }
    ZURESULT PassAudioData(const void*, ZuUInt32) override { return ZU_Success; }
    ZURESULT WriteGenericData(const void*, ZuUInt32 in_uSize) override {
      owner.genericBytes += in_uSize;
      return ZU_Success;
    }
    void Destroy() override { delete this; }
    CaptureNames& owner;
  };
  IZuCaptureWriter* CreateWriter() override { return new Writer(*this); }

  std::vector<std::string> names;
  ZuUInt32 genericBytes = 0;
};

}  // namespace ZuTest
