// Seam: the listener's ray computation for voices, until 3-D positioning computes rays.
#include "SoundEngine/ZuAudiolib/Common/ZuBehavioralCtx.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "ZU/SoundEngine/Common/Zu3DListener.h"

// Both listener calls only record that they were made, and leave the caller's rays and filter
// values as they came in.
void CZuListener::ComputeVolumeRays(CZuBehavioralCtx* in_pCtx, ZuVolumeDataArray& io_rays) {
  (void)in_pCtx;
  ZuSeamCalls::Record("CZuListener::ComputeVolumeRays", io_rays.Length());
}

void CZuListener::ComputeFiltering3D(CZuBehavioralCtx* in_pCtx, ZuGameObjectID in_listener, ZuUInt32 in_eConnectionType,
                                     ZuReal32& io_fLPF, ZuReal32& io_fHPF) {
  (void)in_pCtx;
  (void)io_fLPF;
  (void)io_fHPF;
  // One number carries both arguments: listener 3 with connection type 2 is recorded as 14.
  ZuSeamCalls::Record("CZuListener::ComputeFiltering3D", (ZuUInt64)in_listener * 4u + in_eConnectionType);
}
