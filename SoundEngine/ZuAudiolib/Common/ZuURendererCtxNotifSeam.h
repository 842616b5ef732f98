// Seam: stands in for the renderer's context-notification queue until it is built. Notifications
// are kept in order (and recorded as "CZuURenderer::EnqueueContextNotif", argument state | reason
// << 8); DeliverAll does what the end of the frame does with them.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace ZuCtxNotifSeam {
ZuUInt32 Pending();
// Each voice hears of its notification; a voice to destroy leaves the voice list and the lower
// engine's queue, is terminated and freed.
void DeliverAll();
// Every voice still listed leaves the list and the lower engine's queue, is terminated and freed.
void TerminateListed();
// Forgets what is pending without delivering.
void Reset();
}  // namespace ZuCtxNotifSeam
