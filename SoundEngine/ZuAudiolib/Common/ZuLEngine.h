// Seam: stands in for the lower engine (voices, buses, output) until the voice pipeline exists. It
// renders nothing and records every call; the buffer count comes from the output manager.
#pragma once

#include "ZU/SoundEngine/Common/ZuJobMgr.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuLEngine {
 public:
  // The buffers the output devices need now (the output manager's data-needed count).
  static ZuUInt32 GetNumBufferNeededAndSubmit();
  static void DoGraphReeval();
  // Renders one buffer as jobs after io_job; io_job becomes the job that finishes the render.
  static void PerformAsync(ZU::JobMgr::Job& io_job);
  // The audio thread's notifications; the end one terminates the output manager.
  static void OnThreadStart();
  static void OnThreadEnd();
  // Every voice context recomputes its parameters on its next frame.
  static void SetAllCtxDirty();
};
