// The recorder's parameters: downmix levels read at every buffer, and the file settings.
#pragma once

#include "ZU/SoundEngine/Common/IZuPlugin.h"

struct ZuRecorderRTPCParams {
  ZuReal32 fCenter;  // dB, stereo downmix levels
  ZuReal32 fFront;
  ZuReal32 fSurround;
  ZuReal32 fRear;
  ZuReal32 fLFE;
};

constexpr ZuUInt32 kZuRecorderMaxPathLength = 259;

struct ZuRecorderNonRTPCParams {
  ZuInt16 iFormat;                    // 0 WAVE file, any other value the engine media header
  ZuInt16 iAmbisonicChannelOrdering;  // 0 AmbiX, 1 FuMa
  char szFilename[kZuRecorderMaxPathLength + 1];
  bool bDownmixToStereo;
  bool bApplyDownstreamVolume;
};

struct ZuRecorderFXParams {
  ZuRecorderRTPCParams RTPC;
  ZuRecorderNonRTPCParams NonRTPC;
};

enum ZuRecorderParamID : ZuPluginParamID {
  ZURECORDERPARAMID_CENTER = 0,
  ZURECORDERPARAMID_REAR = 1,
  ZURECORDERPARAMID_UNUSED = 2,
  ZURECORDERPARAMID_DOWNMIXTOSTEREO = 3,
  ZURECORDERPARAMID_FRONT = 4,
  ZURECORDERPARAMID_SURROUND = 5,
  ZURECORDERPARAMID_LFE = 6,
  ZURECORDERPARAMID_FORMAT = 7,
  ZURECORDERPARAMID_APPLYDOWNSTREAMVOLUME = 8,
  ZURECORDERPARAMID_FILENAME = 9,
  ZURECORDERPARAMID_AMBISONICORDERING = 10,
};

class CZuRecorderFXParams : public IZuPluginParam, public ZuRecorderFXParams {
 public:
  CZuRecorderFXParams();
  CZuRecorderFXParams(const CZuRecorderFXParams& in_rCopy);

  IZuPluginParam* Clone(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) override;

  // The file is opened for overwrite below the I/O hook's folder: only a relative path of plain
  // components (letters, digits, '_', '-', '.', separated by single '/', none made of dots only)
  // stays inside it. The empty path (never record) is accepted.
  static bool IsSafePath(const char* in_pszPath);

 private:
  void SetDefaults();
};
