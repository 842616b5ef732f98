// Every audio buffer, the running modulator instances are gathered into batches of up to 16 per kind,
// their outputs computed (one value, or one per frame for audio-rate users) and finished instances
// retired. Audio thread under the global lock.
#pragma once

#include "ZU/SoundEngine/Common/ZuModulatorTypes.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

class CZuModulatorCtx;

struct CZuModulatorBatchBase {
  CZuModulatorBatchBase* pNextItem = nullptr;
};

template <class T_PARAMS, class T_OUTPUT>
struct CZuModulatorBatch : public CZuModulatorBatchBase {
  static constexpr ZuUInt32 kCapacity = 16;
  T_PARAMS* m_params = nullptr;
  T_OUTPUT* m_outputs = nullptr;
  CZuModulatorCtx* m_ctxs[kCapacity];
  ZuUInt32 m_uParams = 0;
  ZuUInt32 m_uOutputs = 0;
  ZuUInt32 m_uBufferSizeNeeded = 0;
  ZuUInt32 m_uBufferSizeAllocated = 0;
  ZuReal32* m_pBuffer = nullptr;
};

typedef CZuModulatorBatch<ZuLFOParams, ZuLFOOutput> CZuLFOBatch;
typedef CZuModulatorBatch<ZuEnvelopeParams, ZuEnvelopeOutput> CZuEnvelopeBatch;
typedef CZuModulatorBatch<ZuTimeModParams, ZuTimeModOutput> CZuTimeModBatch;

// The envelope over one buffer: the single-value form when out_pBuffer is null, else one value per
// frame into out_pBuffer[0, frames).
void ZuEnvelopeProcess(const ZuEnvelopeParams& in_params, ZuUInt32 in_uFrames, ZuEnvelopeOutput& io_out,
                       ZuReal32* out_pBuffer);
// The time line over one buffer.
void ZuTimeModProcess(const ZuTimeModParams& in_params, ZuUInt32 in_uFrames, ZuUInt32 in_uSampleRate,
                      ZuTimeModOutput& io_out, ZuReal32* out_pBuffer);
// The LFO over one buffer; the output's oscillator state is the one to carry on with.
void ZuLFOProcess(const ZuLFOParams& in_params, ZuUInt32 in_uFrames, ZuLFOOutput& io_out, ZuReal32* out_pBuffer);

class CZuModulatorEngine {
 public:
  CZuModulatorEngine() {}
  ~CZuModulatorEngine() { Term(); }

  // Takes a reference; appended at the end.
  void AddContext(CZuModulatorCtx* in_pCtx);
  ZURESULT ProcessModulators(ZuUInt32 in_uFrames);
  void Term();

  template <class T>
  struct BatchList {
    T* pFirst = nullptr;
    ZuUInt32 Count() const {
      ZuUInt32 n = 0;
      for (T* p = pFirst; p; p = static_cast<T*>(p->pNextItem)) ++n;
      return n;
    }
  };

  CZuModulatorCtx* m_pFirstCtx = nullptr;
  CZuModulatorCtx* m_pLastCtx = nullptr;
  ZuUInt32 m_uNumCtx = 0;
  BatchList<CZuEnvelopeBatch> m_envBatches;
  BatchList<CZuLFOBatch> m_lfoBatches;
  BatchList<CZuTimeModBatch> m_timeBatches;

 private:
  CZuModulatorEngine(const CZuModulatorEngine&) = delete;
  CZuModulatorEngine& operator=(const CZuModulatorEngine&) = delete;
};
