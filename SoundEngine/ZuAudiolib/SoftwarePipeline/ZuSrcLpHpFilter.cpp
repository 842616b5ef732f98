/*
 * Owns the memory behind one voice's two filter stages and turns their 0 to 100 values into biquad
 * coefficients. The setters only record a target and mark it dirty; the batch later examines the
 * records and calls the coefficient designs. Init must succeed before the batch will run the
 * filter, and the state lives until Term, a new Init or a Transfer to another filter.
 */
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuSrcLpHpFilter.h"

#include <math.h>
#include <string.h>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuFilterCutoffMapping.h"

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

namespace ZU {

ZuInternalBQFState* ZuInternalBQFState::AllocateBqfState(ZuUInt32 in_uNumChannels) {
  // One allocation holds both stages; with 2 channels, 4 memories follow the fields, low-pass ones
  // at 0 and 1, high-pass ones at 2 and 3.
  const size_t uSize = kZuBqfMemsOffset + 2 * (size_t)in_uNumChannels * sizeof(ZuBiquadMemories);
  void* pMem = MemoryMgr::Malign(ZuMemID_ProcessingPlugin, uSize, 16);
  if (!pMem) return nullptr;
  memset(pMem, 0, uSize);
  ZuInternalBQFState* pState = static_cast<ZuInternalBQFState*>(pMem);
  pState->m_pLPFMems = pState->LPFMems();
  pState->m_pHPFMems = pState->HPFMems(in_uNumChannels);
  return pState;
}

void ZuInternalBQFState::FreeBqfState(ZuInternalBQFState* in_pState) {
  if (in_pState) MemoryMgr::Free(ZuMemID_ProcessingPlugin, in_pState);
}

}  // namespace ZU

CZuSrcLpHpFilter::CZuSrcLpHpFilter() : m_pInternalBQFState(nullptr), m_channelConfig() {
  m_LPFParams.Reset();
  m_HPFParams.Reset();
}

ZURESULT CZuSrcLpHpFilter::Init(ZuChannelConfig in_channelConfig) {
  // Frees the earlier block, so a repeated Init does not leak it.
  Term();
  m_channelConfig = in_channelConfig;
  m_pInternalBQFState = ZU::ZuInternalBQFState::AllocateBqfState(in_channelConfig.uNumChannels);
  return m_pInternalBQFState ? ZU_Success : ZU_Fail;
}

void CZuSrcLpHpFilter::Term() {
  ZU::ZuInternalBQFState::FreeBqfState(m_pInternalBQFState);
  m_pInternalBQFState = nullptr;
}

void CZuSrcLpHpFilter::Transfer(CZuSrcLpHpFilter& io_from) {
  // Without this test, Term would free the very state about to be taken over.
  if (&io_from == this) return;
  Term();
  m_pInternalBQFState = io_from.m_pInternalBQFState;
  io_from.m_pInternalBQFState = nullptr;
  m_channelConfig = io_from.m_channelConfig;
  m_LPFParams = io_from.m_LPFParams;
  m_HPFParams = io_from.m_HPFParams;
}

ZURESULT CZuSrcLpHpFilter::ChangeChannelConfig(ZuChannelConfig in_channelConfig) {
  Term();
  // The new block's coefficients are zero, so the records must be dirty again for the batch to
  // compute them.
  m_LPFParams.Reset();
  m_HPFParams.Reset();
  return Init(in_channelConfig);
}

void CZuSrcLpHpFilter::ResetRamp() {
  m_LPFParams.bFirstSet = 1;
  m_HPFParams.bFirstSet = 1;
  // Both stages' memories are contiguous, so one memset from the low-pass pointer clears them all.
  if (m_pInternalBQFState)
    memset(m_pInternalBQFState->m_pLPFMems, 0, 2 * sizeof(ZU::ZuBiquadMemories) * m_channelConfig.uNumChannels);
}

void CZuSrcLpHpFilter::SetTargetParam(ZuBQFParams& io_params, ZuReal32 in_fValue) {
  const ZuReal32 fValue = in_fValue > 100.f ? 100.f : (in_fValue > 0.f ? in_fValue : 0.f);  // NaN gives 0
  // Repeating the same value leaves the record clean and costs the batch no update.
  if (fValue != io_params.fTargetPar) {
    io_params.fTargetPar = fValue;
    io_params.bTargetDirty = 1;
  }
}

namespace {
const ZuReal32 kPi = 3.1415927f;
const ZuReal32 kSqrt2 = 1.4142135f;
}  // namespace

void ZuLpfParamEval::ComputeCoefs(ZuReal32 in_fValue, ZuReal32 in_fSampleRate, ZU::ZuBiquadCoefficients& out_coefs) {
  const ZuReal32 w = ZuFilterCutoffMapping::_EvalCutoff(in_fValue, in_fSampleRate) * kPi / in_fSampleRate;
  // With a cutoff at a quarter of the sample rate, w is pi/4 and k is 1, giving b0 = 0.293, a1 = 0
  // and a2 = 0.172.
  const ZuReal32 k = 1.f / tanf(w);
  const ZuReal32 k2 = k * k;
  const ZuReal32 b0 = 1.f / (kSqrt2 * k + 1.f + k2);
  out_coefs.fB0 = b0;
  out_coefs.fB1 = 2.f * b0;
  out_coefs.fB2 = b0;
  out_coefs.fA1 = b0 * (2.f - 2.f * k2);
  out_coefs.fA2 = b0 * (1.f - kSqrt2 * k + k2);
}

void ZuHpfParamEval::ComputeCoefs(ZuReal32 in_fValue, ZuReal32 in_fSampleRate, ZU::ZuBiquadCoefficients& out_coefs) {
  const ZuReal32 w = ZuFilterCutoffMapping::_EvalCutoff(100.f - in_fValue, in_fSampleRate) * kPi / in_fSampleRate;
  const ZuReal32 k = tanf(w);
  const ZuReal32 s = k * k + 1.f;
  const ZuReal32 r = kSqrt2 * k;
  const ZuReal32 b0 = 1.f / (s + r);
  out_coefs.fB0 = b0;
  // b0 + b1 + b2 is 0, so a constant input is filtered out.
  out_coefs.fB1 = -2.f * b0;
  out_coefs.fB2 = b0;
  out_coefs.fA1 = -2.f * b0 * (1.f - k * k);
  out_coefs.fA2 = b0 * (s - r);
}
