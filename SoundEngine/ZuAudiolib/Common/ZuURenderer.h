// Seam: stands in for the renderer of playback instances until playback exists; its end-of-buffer
// calls only record themselves.
#pragma once

class CZuURenderer {
 public:
  static void GarbageCollectActiveNodes();
  static void PerformContextNotif();
};
