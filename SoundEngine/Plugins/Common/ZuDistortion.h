// Waveshaping distortion with four curves, its pre-gain and output gain ramped over a buffer. Each
// curve has a scalar and a 4-lane form giving the same bits.
#pragma once

#include "ZU/SoundEngine/Common/ZuAudioBuffer.h"
#include "ZU/SoundEngine/Common/ZuSimd.h"

namespace DSP {

namespace DistortionCurves {

ZuReal32 Overdrive(ZuReal32 in_x);
ZuSimd::V4F32 Overdrive_V4F32(ZuSimd::V4F32 in_x);
ZuReal32 Heavy(ZuReal32 in_x);
ZuSimd::V4F32 Heavy_V4F32(ZuSimd::V4F32 in_x);
ZuReal32 Clip(ZuReal32 in_x);
ZuSimd::V4F32 Clip_V4F32(ZuSimd::V4F32 in_x);

// The fuzz's steepness and offset, from the tone alone.
struct FuzzShape {
  ZuReal32 fDist;
  ZuReal32 fQ;
};
FuzzShape MakeFuzzShape(ZuReal32 in_fTone);
ZuReal32 Fuzz(ZuReal32 in_x, const FuzzShape& in_shape);
ZuSimd::V4F32 Fuzz_V4F32(ZuSimd::V4F32 in_x, const FuzzShape& in_shape);

// 10^(-drive / 100) with the fast exponential; 1 at drive 0.
ZuReal32 OutputGain(ZuReal32 in_fDrive);
// 4 x 5^(drive / 50) - 3.
ZuReal32 DriveGain(ZuReal32 in_fDrive);

}  // namespace DistortionCurves

class CZuDistortion {
 public:
  enum DistortionType : ZuUInt32 {
    DistortionType_None = 0,
    DistortionType_Overdrive = 1,
    DistortionType_Heavy = 2,
    DistortionType_Fuzz = 3,
    DistortionType_Clip = 4,
  };

  CZuDistortion()
      : m_eDistortionType(DistortionType_None),
        m_fDrive(0.0f),
        m_fPrevDrive(0.0f),
        m_fDriveGain(0.0f),
        m_fPrevDriveGain(0.0f),
        m_fTone(0.0f),
        m_fPrevTone(0.0f) {}

  // Drive and tone are bounded to 0..100 (NaN 0); a type above Clip is Clip.
  void SetParameters(DistortionType in_eType, ZuReal32 in_fDrive, ZuReal32 in_fTone, bool in_bFirstSet);
  void ProcessBuffer(ZuAudioBuffer* io_pBuffer);
  // One plane of in_uFrames samples with the gains ramped from their previous to their current values.
  void ProcessChannel(ZuReal32* io_pPlane, ZuUInt32 in_uFrames) const;

  // The gains' ramps over a buffer of in_uFrames frames, as ProcessChannel takes them.
  struct Ramp {
    ZuReal32 fPre0, fPreStep, fGain0, fGainStep;
    DistortionCurves::FuzzShape fuzz;
  };
  Ramp MakeRamp(ZuUInt32 in_uFrames) const;
  // Frames in_uFirst.. of two interleaved channels (L R L R ...) of the buffer in_ramp was made for:
  // each sample as ProcessChannel would give it at its frame.
  void ProcessInterleavedPair(const Ramp& in_ramp, ZuReal32* io_p, ZuUInt32 in_uFirst, ZuUInt32 in_uFrames) const;
  // A buffer is done: its end values start the next buffer's ramps (ProcessBuffer does this itself).
  void FinishBuffer();

  DistortionType Type() const { return m_eDistortionType; }
  ZuReal32 DriveGainValue() const { return m_fDriveGain; }

 private:
  ZuReal32 PreGain(ZuReal32 in_fDriveGain, ZuReal32 in_fTone) const;
  template <ZuUInt32 kChannels>
  void Run(const Ramp& in_ramp, ZuReal32* io_p, ZuUInt32 in_uFirst, ZuUInt32 in_uFrames) const;

  DistortionType m_eDistortionType;
  ZuReal32 m_fDrive;
  ZuReal32 m_fPrevDrive;
  ZuReal32 m_fDriveGain;
  ZuReal32 m_fPrevDriveGain;
  ZuReal32 m_fTone;
  ZuReal32 m_fPrevTone;
};

}  // namespace DSP
