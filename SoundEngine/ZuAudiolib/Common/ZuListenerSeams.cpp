// Seam: the listener's ray computation for voices, until 3-D positioning computes rays.
#include "SoundEngine/ZuAudiolib/Common/ZuBehavioralCtx.h"
#include "ZU/SoundEngine/Common/Zu3DListener.h"

void CZuListener::ComputeVolumeRays(CZuBehavioralCtx* in_pCtx, ZuVolumeDataArray& io_rays) {
  (void)in_pCtx;
  ZuSeamCalls::Record("CZuListener::ComputeVolumeRays", io_rays.Length());
}
