// Seam: stands in for the voice pipeline's cached audio buffers until the pipeline exists; the
// end-of-buffer clean-up only records itself.
#pragma once

class ZuPipelineBufferBase {
 public:
  static void GarbageCollectFreeListBuckets();
};
