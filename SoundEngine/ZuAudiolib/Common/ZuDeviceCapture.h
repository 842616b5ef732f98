// What an output device copies to its captures: the capture records (a WAV file, or a game callback
// given each frame), the conversion of a frame into a record's buffer (ambisonics to FuMa), the mix
// of the passthrough and the objects into the captured frame, and the delivery at the frame's end.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuCaptureFile.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPan.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuPipelineBuffer.h"
#include "ZU/SoundEngine/Common/ZuRamp.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineOutputs.h"

struct ZuAudioObjects;


class ZuBaseCaptureCallbackStruct {
 public:
  ZuBaseCaptureCallbackStruct(ZuCaptureCallbackFunc in_pFunc, void* in_pCookie, ZuChannelConfig in_cfg,
                              ZuUInt32 in_uFrames);
  virtual ~ZuBaseCaptureCallbackStruct();

  // Gain ramp and interleave of in into the record's buffer.
  virtual void ApplyGain(ZuAudioBuffer& in_buffer, ZuRamp in_ramp) = 0;
  virtual bool IsValid() = 0;
  virtual void DoCallbackFunc() = 0;

  // The frame into the record's buffer (resized to the input's configuration when it differs);
  // ambisonic input is reordered and weighted to FuMa first.
  void ConvertForCapture(ZuAudioBuffer& in_buffer, ZuRamp in_ramp);
  // At the device's frame end: a silent frame when nothing was captured, then delivery.
  void FrameEnd();

  ZuBaseCaptureCallbackStruct* pNextItem;
  ZuCaptureCallbackFunc m_pZuCaptureCallbackFunc;
  void* m_pCookie;
  ZuPipelineBuffer m_CaptureBuffer;
};

class ZuFileCaptureCallbackStruct : public ZuBaseCaptureCallbackStruct {
 public:
  // The file is started at once; the record stays, invalid, when it cannot be.
  ZuFileCaptureCallbackStruct(const ZuOSChar* in_pszName, ZuChannelConfig in_cfg, ZuUInt32 in_uFrames);
  ~ZuFileCaptureCallbackStruct() override;  // stops the file

  void ApplyGain(ZuAudioBuffer& in_buffer, ZuRamp in_ramp) override;
  bool IsValid() override { return m_pCapture != nullptr; }
  void DoCallbackFunc() override;

  ZuCaptureFile* m_pCapture;
};

class ZuMemoryCaptureCallbackStruct : public ZuBaseCaptureCallbackStruct {
 public:
  ZuMemoryCaptureCallbackStruct(ZuCaptureCallbackFunc in_pFunc, void* in_pCookie, ZuOutputDeviceID in_idDevice,
                                ZuChannelConfig in_cfg, ZuUInt32 in_uFrames);

  void ApplyGain(ZuAudioBuffer& in_buffer, ZuRamp in_ramp) override;
  bool IsValid() override { return m_pZuCaptureCallbackFunc != nullptr; }
  void DoCallbackFunc() override;

  ZuOutputDeviceID m_idDevice;
};

namespace ZuDeviceCapture {

extern const ZuUInt32 s_uAcnToFumaIndices[16];
extern const ZuReal32 s_fToSN3D[16];

ZuFileCaptureCallbackStruct* AllocFileRecord(const ZuOSChar* in_pszName, ZuChannelConfig in_cfg);
ZuMemoryCaptureCallbackStruct* AllocMemoryRecord(ZuCaptureCallbackFunc in_pFunc, void* in_pCookie,
                                                 ZuOutputDeviceID in_idDevice, ZuChannelConfig in_cfg);
void DeallocRecord(ZuBaseCaptureCallbackStruct* in_pRecord);

// One pushed frame into every record from in_pFirst: with a passthrough mix (in_bPassthrough) or
// objects, the capture frame is the main mix with both panned into it through the speaker info.
void CaptureSinkData(ZuBaseCaptureCallbackStruct* in_pFirst, ZuAudioBuffer* in_pMain, ZuAudioBuffer* in_pPassthrough,
                     const ZuAudioObjects& in_objects, ZuRamp in_ramp, bool in_bPassthrough,
                     CZuSpeakerPan::SpeakerInfo* in_pSpeakerInfo);

// The name a capture uses: a copy with a decimal counter before the last '.', at the start without
// one; the counter counts up from 0 as devices join (0: out.wav -> out0.wav, 10 -> out10.wav).
class NameTemplate {
 public:
  NameTemplate() : m_pszName(nullptr), m_pszBase(nullptr), m_uInsertAt(0), m_uCounter(0) {}
  ~NameTemplate() { Term(); }
  ZURESULT Init(const char* in_pszName);
  void Term();
  bool IsSet() const { return m_pszName != nullptr; }
  // The next device's name (counter + 1); null when the name cannot be made.
  const char* Next();
  const char* Current() const { return m_pszName; }

 private:
  ZURESULT Build();
  char* m_pszName;
  char* m_pszBase;
  ZuUInt32 m_uInsertAt;
  ZuUInt32 m_uCounter;
};

}  // namespace ZuDeviceCapture
