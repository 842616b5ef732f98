// Seam: stands in for the renderer of playback instances until playback exists; its end-of-buffer
// calls only record themselves.
#pragma once

class CZuUsageSlot;

class CZuURenderer {
 public:
  // Voices playing a bank being unloaded stop without fade; voices reading game media let go of it.
  static void StopAllUsingThisSlot(CZuUsageSlot* in_pSlot);
  static void DropAllUsingMedia(const void* in_pMedia);
  static void GarbageCollectActiveNodes();
  static void PerformContextNotif();
};
