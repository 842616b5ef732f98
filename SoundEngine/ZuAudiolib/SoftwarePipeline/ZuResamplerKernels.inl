// The resampler kernels, included once per vector form inside a namespace that defines S as that form.
// Each step works on four output frames: their 16.16 indices are worked out in integers, then the
// interpolation runs on vectors. Integer products are 64-bit: (right - left) x fraction reaches
// 65535 x 65535 and the ramp's c x 1024 reaches 2^41.

namespace {

const ZuReal32 kIndexFracScale = 1.0f / 65536.0f;
const ZuReal32 kI16Scale = 1.0f / 32768.0f;
const ZuReal32 kI16MixScale = 1.0f / 2147483648.0f;

// Samples of planes and of 16-bit frames are read by bytes: the memory may be only 2-byte aligned.
inline ZuReal32 ReadF32(const ZuReal32* in_p, ZuUInt32 in_u) {
  ZuReal32 f;
  memcpy(&f, reinterpret_cast<const unsigned char*>(in_p) + static_cast<size_t>(in_u) * sizeof(ZuReal32),
         sizeof(f));
  return f;
}
inline ZuInt32 ReadI16(const void* in_p, size_t in_u) {
  ZuInt16 i;
  memcpy(&i, static_cast<const unsigned char*>(in_p) + in_u * sizeof(ZuInt16), sizeof(i));
  return i;
}
inline void StoreN(ZuReal32* out_p, const S::V4F32& in_v, ZuUInt32 in_uCount) {
  if (in_uCount == 4) {
    S::Store(out_p, in_v);
    return;
  }
  ZuReal32 tmp[4];
  S::Store(tmp, in_v);
  memcpy(out_p, tmp, in_uCount * sizeof(ZuReal32));
}

// Eight mono frames.
inline void I16x8ToF32(const ZuInt16* in_p, ZuReal32* out_p) {
  S::V4F32 a, b;
  S::LoadI16x8AsF32(in_p, a, b);
  S::Store(out_p, a);
  S::Store(out_p + 4, b);
}

// n mono frames into one plane. The loop steps pointers: indices would cost a widening per access;
// it takes 32 frames a step, since its own counting costs nearly as much as the conversion of 8.
// The vector conversions give the bits of the scalar tail's product.
inline void I16MonoToF32(const ZuInt16* in_p, ZuReal32* out_p, ZuUInt32 in_n) {
  for (; in_n >= 32; in_n -= 32, in_p += 32, out_p += 32) {
    I16x8ToF32(in_p, out_p);
    I16x8ToF32(in_p + 8, out_p + 8);
    I16x8ToF32(in_p + 16, out_p + 16);
    I16x8ToF32(in_p + 24, out_p + 24);
  }
  for (; in_n >= 8; in_n -= 8, in_p += 8, out_p += 8) I16x8ToF32(in_p, out_p);
  if (in_n >= 4) {
    S::Store(out_p, S::LoadI16AsF32(in_p));
    in_n -= 4, in_p += 4, out_p += 4;
  }
  for (ZuUInt32 f = 0; f < in_n; ++f) out_p[f] = static_cast<ZuReal32>(ReadI16(in_p, f)) * kI16Scale;
}

// n interleaved stereo frames into two planes.
inline void I16StereoToF32(const ZuInt16* in_p, ZuReal32* out_pL, ZuReal32* out_pR, ZuUInt32 in_n) {
  S::V4F32 l, r;
  for (; in_n >= 8; in_n -= 8, in_p += 16, out_pL += 8, out_pR += 8) {
    S::LoadI16PairsAsF32(in_p, l, r);
    S::Store(out_pL, l);
    S::Store(out_pR, r);
    S::LoadI16PairsAsF32(in_p + 8, l, r);
    S::Store(out_pL + 4, l);
    S::Store(out_pR + 4, r);
  }
  if (in_n >= 4) {
    S::LoadI16PairsAsF32(in_p, l, r);
    S::Store(out_pL, l);
    S::Store(out_pR, r);
    in_n -= 4, in_p += 8, out_pL += 4, out_pR += 4;
  }
  for (ZuUInt32 f = 0; f < in_n; ++f) {
    out_pL[f] = static_cast<ZuReal32>(ReadI16(in_p, 2 * static_cast<size_t>(f))) * kI16Scale;
    out_pR[f] = static_cast<ZuReal32>(ReadI16(in_p, 2 * static_cast<size_t>(f) + 1)) * kI16Scale;
  }
}

// n frames of one channel of interleaved 16-bit frames of in_uStride samples into a plane; the
// lanes are built in registers from the strided samples.
inline void I16StridedToF32(const ZuInt16* in_p, ZuUInt32 in_uStride, ZuReal32* out_p, ZuUInt32 in_n) {
  const S::V4F32 vScale = S::Set(kI16Scale);
  const size_t s = in_uStride;
  const auto at = [&](size_t in_u) { return static_cast<ZuReal32>(ReadI16(in_p, in_u)); };
  for (; in_n >= 4; in_n -= 4, in_p += 4 * s, out_p += 4)
    S::Store(out_p, S::Mul(S::Set4(at(0), at(s), at(2 * s), at(3 * s)), vScale));
  for (ZuUInt32 f = 0; f < in_n; ++f) out_p[f] = at(f * s) * kI16Scale;
}

inline ZuUInt32 OutPlane(const ZuInternalPitchState* in_pState, ZuUInt32 in_uChannel, bool in_bMapped) {
  return in_bMapped ? in_pState->uChannelMapping[in_uChannel] : in_uChannel;
}

// Frame in_uFrame (absolute in the buffer) of channel in_uChannel.
template <bool kI16>
struct Input;
template <>
struct Input<true> {
  const void* p;
  ZuUInt32 uChannels;
  Input(const ZuAudioBuffer* in_pBuf, ZuUInt32 in_uChannels) : p(in_pBuf->pData), uChannels(in_uChannels) {}
  ZuInt32 At(ZuUInt32 in_uFrame, ZuUInt32 in_uChannel) const {
    return ReadI16(p, static_cast<size_t>(in_uFrame) * uChannels + in_uChannel);
  }
  const ZuInt16* Frame(ZuUInt32 in_uFrame) const {
    return reinterpret_cast<const ZuInt16*>(static_cast<const unsigned char*>(p) +
                                            static_cast<size_t>(in_uFrame) * uChannels * sizeof(ZuInt16));
  }
};
template <>
struct Input<false> {
  const ZuAudioBuffer* pBuf;
  Input(const ZuAudioBuffer* in_pBuf, ZuUInt32) : pBuf(in_pBuf) {}
  ZuReal32 At(ZuUInt32 in_uFrame, ZuUInt32 in_uChannel) const {
    return ReadF32(pBuf->GetChannel(in_uChannel), in_uFrame);
  }
};

inline ZURESULT FinishOutput(ZuAudioBuffer* io_pOut, ZuUInt32 in_uWritten, ZuUInt32 in_uRequested,
                             ZuInternalPitchState* io_pState) {
  io_pOut->uValidFrames = static_cast<ZuUInt16>(in_uWritten);
  if (in_uWritten >= in_uRequested) return ZU_DataReady;
  io_pState->uOutFrameOffset = in_uWritten;
  return ZU_DataNeeded;
}

template <bool kI16>
void KeepLastValues(const Input<kI16>& in_input, ZuUInt32 in_uFrame, ZuUInt32 in_uChannels,
                    ZuInternalPitchState* io_pState) {
  for (ZuUInt32 c = 0; c < in_uChannels; ++c) {
    if (kI16)
      io_pState->iLastValue[c] = static_cast<ZuInt16>(in_input.At(in_uFrame, c));
    else
      io_pState->fLastValue[c] = static_cast<ZuReal32>(in_input.At(in_uFrame, c));
  }
}

template <bool kI16, ZuUInt32 kChannels, bool kMapped>
ZURESULT Bypass(ZuAudioBuffer* io_pIn, ZuAudioBuffer* io_pOut, ZuUInt32 in_uRequested, ZuInternalPitchState* io_pState) {
  const ZuUInt32 n = kChannels ? kChannels : io_pIn->NumChannels();
  const ZuUInt32 uValid = io_pIn->uValidFrames;
  const ZuUInt32 uInOff = io_pState->uInFrameOffset;
  const ZuUInt32 uOutOff = io_pState->uOutFrameOffset;
  const ZuUInt32 uRoom = in_uRequested > uOutOff ? in_uRequested - uOutOff : 0;
  const ZuUInt32 m = uRoom < uValid ? uRoom : uValid;
  const Input<kI16> input(io_pIn, n);
  if constexpr (kI16 && kChannels == 1) {
    I16MonoToF32(input.Frame(uInOff), io_pOut->GetChannel(OutPlane(io_pState, 0, kMapped)) + uOutOff, m);
  } else if constexpr (kI16 && kChannels == 2) {
    I16StereoToF32(input.Frame(uInOff), io_pOut->GetChannel(OutPlane(io_pState, 0, kMapped)) + uOutOff,
                   io_pOut->GetChannel(OutPlane(io_pState, 1, kMapped)) + uOutOff, m);
  } else {
    for (ZuUInt32 c = 0; c < n; ++c) {
      ZuReal32* pOut = io_pOut->GetChannel(OutPlane(io_pState, c, kMapped)) + uOutOff;
      if constexpr (kI16) {
        I16StridedToF32(input.Frame(uInOff) + c, n, pOut, m);
      } else if (m) {
        memcpy(pOut, reinterpret_cast<const unsigned char*>(io_pIn->GetChannel(c)) + uInOff * sizeof(ZuReal32),
               m * sizeof(ZuReal32));
      }
    }
  }
  if (m) KeepLastValues<kI16>(input, uInOff + m - 1, n, io_pState);
  io_pState->uFloatIndex = kZuPitchIndexOne;
  io_pIn->uValidFrames = static_cast<ZuUInt16>(uValid - m);
  io_pState->uInFrameOffset = (uValid - m) ? uInOff + m : 0;
  return FinishOutput(io_pOut, uOutOff + m, in_uRequested, io_pState);
}

template <bool kI16, ZuUInt32 kChannels, bool kMapped, bool kRamp>
ZURESULT Resample(ZuAudioBuffer* io_pIn, ZuAudioBuffer* io_pOut, ZuUInt32 in_uRequested,
                  ZuInternalPitchState* io_pState) {
  const ZuUInt32 n = kChannels ? kChannels : io_pIn->NumChannels();
  const ZuUInt32 uValid = io_pIn->uValidFrames;
  const ZuUInt32 uInOff = io_pState->uInFrameOffset;
  const ZuUInt32 uOutOff = io_pState->uOutFrameOffset;
  ZuUInt32 uRoom = in_uRequested > uOutOff ? in_uRequested - uOutOff : 0;
  const ZuInt64 iStart = io_pState->uCurrentFrameSkip;
  const ZuInt64 iDelta = static_cast<ZuInt64>(io_pState->uTargetFrameSkip) - iStart;
  ZuUInt32 uRamp = io_pState->uInterpolationRampCount;
  const ZuUInt32 uRampInc = io_pState->uInterpolationRampInc;
  if (kRamp) {
    // The ramp ends exactly at the end of a call.
    const ZuUInt32 uLimit = uRamp < kZuPitchRampEnd ? (kZuPitchRampEnd - uRamp) / uRampInc : 0;
    if (uLimit < uRoom) uRoom = uLimit;
    // An increment that does not divide what is left would stall the ramp short of its end.
    if (uLimit == 0) uRamp = kZuPitchRampEnd;
  }
  const Input<kI16> input(io_pIn, n);
  ZuUInt64 uIndex = io_pState->uFloatIndex;
  ZuUInt32 uWritten = 0;
  const S::V4F32 vFracScale = S::Set(kIndexFracScale);
  const S::V4F32 vI16Scale = S::Set(kI16MixScale);
  while (uWritten < uRoom) {
    ZuUInt32 k[4], fr[4];
    ZuUInt32 m = 0;
    const ZuUInt32 uMax = uRoom - uWritten < 4 ? uRoom - uWritten : 4;
    for (; m < uMax; ++m) {
      const ZuUInt32 kk = static_cast<ZuUInt32>(uIndex >> 16);
      if (kk >= uValid) break;
      k[m] = kk;
      fr[m] = static_cast<ZuUInt32>(uIndex & 0xFFFF);
      if (kRamp) {
        uRamp += uRampInc;
        uIndex += static_cast<ZuUInt64>((iStart * 1024 + iDelta * static_cast<ZuInt64>(uRamp)) / 1024);
      } else {
        uIndex += static_cast<ZuUInt64>(iStart);
      }
    }
    if (m == 0) break;
    for (ZuUInt32 l = m; l < 4; ++l) {
      k[l] = k[0];
      fr[l] = fr[0];
    }
    // The fractions are exact in float.
    const S::V4F32 vFr = S::Mul(S::Set4(static_cast<ZuReal32>(fr[0]), static_cast<ZuReal32>(fr[1]),
                                        static_cast<ZuReal32>(fr[2]), static_cast<ZuReal32>(fr[3])),
                                vFracScale);
    ZuReal32* pOutBase = nullptr;
    for (ZuUInt32 c = 0; c < n; ++c) {
      pOutBase = io_pOut->GetChannel(OutPlane(io_pState, c, kMapped)) + uOutOff + uWritten;
      S::V4F32 v;
      // Lanes are built in registers: four scalar stores read back as one vector load would stall,
      // since the stores can't be forwarded to it.
      if (kI16) {
        const auto lane = [&](ZuUInt32 l) {
          const ZuInt64 iLeft = k[l] ? input.At(uInOff + k[l] - 1, c) : io_pState->iLastValue[c];
          const ZuInt64 iRight = input.At(uInOff + k[l], c);
          return static_cast<ZuReal32>(static_cast<ZuInt32>(iLeft * 65536 + (iRight - iLeft) * fr[l]));
        };
        v = S::Mul(S::Set4(lane(0), lane(1), lane(2), lane(3)), vI16Scale);
      } else {
        const auto left = [&](ZuUInt32 l) {
          return k[l] ? input.At(uInOff + k[l] - 1, c) : io_pState->fLastValue[c];
        };
        const auto right = [&](ZuUInt32 l) { return input.At(uInOff + k[l], c); };
        const S::V4F32 vL = S::Set4(left(0), left(1), left(2), left(3));
        const S::V4F32 vR = S::Set4(right(0), right(1), right(2), right(3));
        v = S::Add(vL, S::Mul(S::Sub(vR, vL), vFr));
      }
      StoreN(pOutBase, v, m);
    }
    uWritten += m;
    if (m < uMax) break;
  }
  const ZuUInt32 kEnd = static_cast<ZuUInt32>(uIndex >> 16);
  const ZuUInt32 uConsumed = kEnd < uValid ? kEnd : uValid;
  if (uConsumed) KeepLastValues<kI16>(input, uInOff + uConsumed - 1, n, io_pState);
  io_pState->uFloatIndex = static_cast<ZuUInt32>(uIndex - static_cast<ZuUInt64>(uConsumed) * 65536);
  if (kRamp) io_pState->uInterpolationRampCount = uRamp;
  io_pIn->uValidFrames = static_cast<ZuUInt16>(uValid - uConsumed);
  io_pState->uInFrameOffset = kEnd < uValid ? uInOff + kEnd : 0;
  return FinishOutput(io_pOut, uOutOff + uWritten, in_uRequested, io_pState);
}

}  // namespace

#define ZU_RESAMPLER_KERNEL(name, body) \
  ZURESULT name(ZuAudioBuffer* i, ZuAudioBuffer* o, ZuUInt32 r, ZuInternalPitchState* s) { return body(i, o, r, s); }

ZU_RESAMPLER_KERNEL(Bypass_I16_1ChanV4F32, (Bypass<true, 1, true>))
ZU_RESAMPLER_KERNEL(Bypass_I16_2ChanV4F32, (Bypass<true, 2, true>))
ZU_RESAMPLER_KERNEL(Bypass_I16_NChanV4F32, (Bypass<true, 0, true>))
ZU_RESAMPLER_KERNEL(Bypass_Native_NChan, (Bypass<false, 0, true>))
ZU_RESAMPLER_KERNEL(Fixed_I16_1ChanV4F32, (Resample<true, 1, true, false>))
ZU_RESAMPLER_KERNEL(Fixed_I16_2ChanV4F32, (Resample<true, 2, true, false>))
ZU_RESAMPLER_KERNEL(Fixed_I16_NChanV4F32, (Resample<true, 0, true, false>))
ZU_RESAMPLER_KERNEL(Fixed_Native_1ChanV4F32, (Resample<false, 1, true, false>))
ZU_RESAMPLER_KERNEL(Fixed_Native_2ChanV4F32, (Resample<false, 2, true, false>))
ZU_RESAMPLER_KERNEL(Fixed_Native_NChanV4F32, (Resample<false, 0, false, false>))
ZU_RESAMPLER_KERNEL(Interpolating_I16_1Chan, (Resample<true, 1, true, true>))
ZU_RESAMPLER_KERNEL(Interpolating_I16_2Chan, (Resample<true, 2, true, true>))
ZU_RESAMPLER_KERNEL(Interpolating_I16_NChan, (Resample<true, 0, true, true>))
ZU_RESAMPLER_KERNEL(Interpolating_Native_1Chan, (Resample<false, 1, true, true>))
ZU_RESAMPLER_KERNEL(Interpolating_Native_2Chan, (Resample<false, 2, true, true>))
ZU_RESAMPLER_KERNEL(Interpolating_Native_NChan, (Resample<false, 0, true, true>))

#undef ZU_RESAMPLER_KERNEL
