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

// One call of a fixed or interpolating kernel. Output frames are made in three runs: those that read
// the last value (k = 0) and those near the end of the input go through Checked, which tests every
// frame against the input; the frames between, whose inputs all lie in the buffer, go through
// Unchecked, eight a turn with the index arithmetic in 32 bits and the interpolation in vector
// lanes. Both runs compute each frame with the same operations, so where the cut falls does not
// change a bit.
template <bool kI16, ZuUInt32 kChannels, bool kMapped, bool kRamp>
struct Resampler {
  ZuAudioBuffer* pIn;
  ZuAudioBuffer* pOut;
  ZuInternalPitchState* pState;
  Input<kI16> input;
  ZuUInt32 n, uValid, uInOff, uOutOff, uRoom;
  ZuInt64 iStart, iDelta;
  ZuUInt32 uRamp, uRampInc;
  ZuUInt64 uIndex;
  ZuUInt32 uWritten;

  Resampler(ZuAudioBuffer* io_pIn, ZuAudioBuffer* io_pOut, ZuUInt32 in_uRequested, ZuInternalPitchState* io_pState)
      : pIn(io_pIn),
        pOut(io_pOut),
        pState(io_pState),
        input(io_pIn, kChannels ? kChannels : io_pIn->NumChannels()),
        n(kChannels ? kChannels : io_pIn->NumChannels()),
        uValid(io_pIn->uValidFrames),
        uInOff(io_pState->uInFrameOffset),
        uOutOff(io_pState->uOutFrameOffset),
        uRoom(in_uRequested > uOutOff ? in_uRequested - uOutOff : 0),
        iStart(io_pState->uCurrentFrameSkip),
        iDelta(static_cast<ZuInt64>(io_pState->uTargetFrameSkip) - iStart),
        uRamp(io_pState->uInterpolationRampCount),
        uRampInc(io_pState->uInterpolationRampInc),
        uIndex(io_pState->uFloatIndex),
        uWritten(0) {
    if (kRamp) {
      // The ramp ends exactly at the end of a call.
      const ZuUInt32 uLimit = uRamp < kZuPitchRampEnd ? (kZuPitchRampEnd - uRamp) / uRampInc : 0;
      if (uLimit < uRoom) uRoom = uLimit;
      // An increment that does not divide what is left would stall the ramp short of its end.
      if (uLimit == 0) uRamp = kZuPitchRampEnd;
    }
  }

  ZuReal32* OutAt(ZuUInt32 in_uChannel) const {
    return pOut->GetChannel(OutPlane(pState, in_uChannel, kMapped)) + uOutOff + uWritten;
  }

  // Frames up to in_uLimit written, four a step, each tested against the input; false when the
  // input ran out.
  bool Checked(ZuUInt32 in_uLimit) {
    const S::V4F32 vFracScale = S::Set(kIndexFracScale);
    const S::V4F32 vI16Scale = S::Set(kI16MixScale);
    while (uWritten < in_uLimit) {
      ZuUInt32 k[4], fr[4];
      ZuUInt32 m = 0;
      const ZuUInt32 uMax = in_uLimit - uWritten < 4 ? in_uLimit - uWritten : 4;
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
      if (m == 0) return false;
      for (ZuUInt32 l = m; l < 4; ++l) {
        k[l] = k[0];
        fr[l] = fr[0];
      }
      // The fractions are exact in float.
      const S::V4F32 vFr = S::Mul(S::Set4(static_cast<ZuReal32>(fr[0]), static_cast<ZuReal32>(fr[1]),
                                          static_cast<ZuReal32>(fr[2]), static_cast<ZuReal32>(fr[3])),
                                  vFracScale);
      for (ZuUInt32 c = 0; c < n; ++c) {
        S::V4F32 v;
        // Lanes are built in registers: four scalar stores read back as one vector load would stall,
        // since the stores can't be forwarded to it.
        if (kI16) {
          const auto lane = [&](ZuUInt32 l) {
            const ZuInt64 iLeft = k[l] ? input.At(uInOff + k[l] - 1, c) : pState->iLastValue[c];
            const ZuInt64 iRight = input.At(uInOff + k[l], c);
            return static_cast<ZuReal32>(static_cast<ZuInt32>(iLeft * 65536 + (iRight - iLeft) * fr[l]));
          };
          v = S::Mul(S::Set4(lane(0), lane(1), lane(2), lane(3)), vI16Scale);
        } else {
          const auto left = [&](ZuUInt32 l) { return k[l] ? input.At(uInOff + k[l] - 1, c) : pState->fLastValue[c]; };
          const auto right = [&](ZuUInt32 l) { return input.At(uInOff + k[l], c); };
          const S::V4F32 vL = S::Set4(left(0), left(1), left(2), left(3));
          const S::V4F32 vR = S::Set4(right(0), right(1), right(2), right(3));
          v = S::Add(vL, S::Mul(S::Sub(vR, vL), vFr));
        }
        StoreN(OutAt(c), v, m);
      }
      uWritten += m;
      if (m < uMax) return false;
    }
    return true;
  }

  // Four output frames: the input frames k - 1 they lie after and their fractions, kept in both
  // halves of each lane.
  struct Quad {
    ZuUInt32 k[4];  // k - 1
    S::V4I32 vFrac;
  };
  static ZuUInt32 FracPair(ZuUInt32 in_uIndex) { return (in_uIndex & 0xFFFFu) * 0x10001u; }

  // The index of four frames a step in 32 bits: the fixed skip, the fractions stepped in vector
  // lanes (the fraction of a sum is the 16-bit sum of the fractions).
  struct FixedSteps {
    ZuUInt32 i, s;
    S::V4I32 vFrac, vFracStep;
    FixedSteps(ZuUInt32 in_i, ZuUInt32 in_s)
        : i(in_i),
          s(in_s),
          vFrac(S::SetI4(static_cast<ZuInt32>(FracPair(in_i)), static_cast<ZuInt32>(FracPair(in_i + in_s)),
                         static_cast<ZuInt32>(FracPair(in_i + 2 * in_s)),
                         static_cast<ZuInt32>(FracPair(in_i + 3 * in_s)))),
          vFracStep(S::SetI(static_cast<ZuInt32>(FracPair(4 * in_s)))) {}
    Quad Next() {
      Quad q;
      q.k[0] = (i - kZuPitchIndexOne) >> 16;
      q.k[1] = (i + s - kZuPitchIndexOne) >> 16;
      q.k[2] = (i + 2 * s - kZuPitchIndexOne) >> 16;
      q.k[3] = (i + 3 * s - kZuPitchIndexOne) >> 16;
      i += 4 * s;
      q.vFrac = vFrac;
      vFrac = S::AddI16(vFrac, vFracStep);
      return q;
    }
  };
  // The ramp's index in 32 bits: the skip c + (t - c) x r / 1024 is c + floor((t - c) x r / 1024),
  // since c x (1024 - r) + t x r is not negative, and (t - c) x r steps by (t - c) x increment.
  struct RampSteps {
    ZuUInt32 i, c;
    ZuInt32 acc, accStep;
    Quad Next() {
      Quad q;
      ZuUInt32 f[4];
      for (ZuUInt32 l = 0; l < 4; ++l) {
        q.k[l] = (i - kZuPitchIndexOne) >> 16;
        f[l] = FracPair(i);
        acc += accStep;
        i += c + static_cast<ZuUInt32>(acc >> 10);
      }
      q.vFrac = S::SetI4(static_cast<ZuInt32>(f[0]), static_cast<ZuInt32>(f[1]), static_cast<ZuInt32>(f[2]),
                         static_cast<ZuInt32>(f[3]));
      return q;
    }
  };

  // left + (right - left) x fraction of four frames, 16-bit: left x 65536 + (right - left) x the
  // 16-bit fraction, exact in 32 bits, then scaled; in_leftHi is left x 65536.
  static S::V4F32 LerpI16(S::V4I32 in_left, S::V4I32 in_right, S::V4I32 in_leftHi, S::V4I32 in_frac) {
    const S::V4I32 v = S::AddI(in_leftHi, S::MulLoU16(S::SubI(in_right, in_left), in_frac));
    return S::Mul(S::I32ToF32(v), S::Set(kI16MixScale));
  }
  static S::V4F32 LerpF32(S::V4I32 in_left, S::V4I32 in_right, S::V4I32 in_frac) {
    const S::V4F32 vL = S::CastI32ToF32(in_left), vR = S::CastI32ToF32(in_right);
    const S::V4F32 vFr = S::Mul(S::I32ToF32(S::AndI(in_frac, S::SetI(0xFFFF))), S::Set(kIndexFracScale));
    return S::Add(vL, S::Mul(S::Sub(vR, vL), vFr));
  }

  // The four frames of every channel of a quad at io_ppOut (for one and two channels; more take their
  // planes on the way), in_uAt frames on.
  void Store(const Quad& in_q, ZuReal32* const* in_ppOut, ZuUInt32 in_uAt) const {
    const ZuUInt32 ch = kChannels ? kChannels : n;
    if constexpr (kI16) {
      const unsigned char* b = reinterpret_cast<const unsigned char*>(input.Frame(uInOff));
      const size_t frameBytes = static_cast<size_t>(ch) * sizeof(ZuInt16);
      // Frame k - 1 of each lane.
      const unsigned char* p0 = b + in_q.k[0] * frameBytes;
      const unsigned char* p1 = b + in_q.k[1] * frameBytes;
      const unsigned char* p2 = b + in_q.k[2] * frameBytes;
      const unsigned char* p3 = b + in_q.k[3] * frameBytes;
      if constexpr (kChannels == 1) {
        // Left in the low half of each word, right in the high half.
        const S::V4I32 w = S::LoadI32At(p0, p1, p2, p3);
        const S::V4I32 hi = S::ShlI<16>(w);
        S::Store(in_ppOut[0] + in_uAt, LerpI16(S::SarI<16>(hi), S::SarI<16>(w), hi, in_q.vFrac));
      } else if constexpr (kChannels == 2) {
        // Frames k - 1 and k, each a word of the two channels.
        S::V4I32 w0, w1;
        S::LoadI32PairsAt(p0, p1, p2, p3, w0, w1);
        const S::V4I32 hi0 = S::ShlI<16>(w0);
        S::Store(in_ppOut[0] + in_uAt, LerpI16(S::SarI<16>(hi0), S::SarI<16>(S::ShlI<16>(w1)), hi0, in_q.vFrac));
        S::Store(in_ppOut[1] + in_uAt, LerpI16(S::SarI<16>(w0), S::SarI<16>(w1),
                                               S::AndI(w0, S::SetI(static_cast<ZuInt32>(0xFFFF0000u))), in_q.vFrac));
      } else {
        for (ZuUInt32 c = 0; c < ch; ++c) {
          const size_t o = c * sizeof(ZuInt16), r = o + frameBytes;
          const S::V4I32 left = S::SetI4(ReadI16(p0 + o, 0), ReadI16(p1 + o, 0), ReadI16(p2 + o, 0), ReadI16(p3 + o, 0));
          const S::V4I32 right = S::SetI4(ReadI16(p0 + r, 0), ReadI16(p1 + r, 0), ReadI16(p2 + r, 0), ReadI16(p3 + r, 0));
          S::Store(OutAt(c) + in_uAt, LerpI16(left, right, S::ShlI<16>(left), in_q.vFrac));
        }
      }
    } else {
      for (ZuUInt32 c = 0; c < ch; ++c) {
        const ZuReal32* plane = pIn->GetChannel(c) + uInOff;
        S::V4I32 left, right;
        S::LoadI32PairsAt(plane + in_q.k[0], plane + in_q.k[1], plane + in_q.k[2], plane + in_q.k[3], left, right);
        S::Store((kChannels ? in_ppOut[c] : OutAt(c)) + in_uAt, LerpF32(left, right, in_q.vFrac));
      }
    }
  }

  template <class Steps>
  void Turns(Steps& io_steps, ZuUInt32 in_uTurns) {
    ZuReal32* out[2] = {OutAt(0), n > 1 ? OutAt(1) : nullptr};
    for (ZuUInt32 t = 0; t < in_uTurns; ++t) {
      const Quad q0 = io_steps.Next();
      const Quad q1 = io_steps.Next();
      Store(q0, out, 0);
      Store(q1, out, 4);
      out[0] += 8;
      if (n > 1) out[1] += 8;
      uWritten += 8;
    }
  }

  // The frames whose inputs lie in the buffer past its first frame, whole turns of eight.
  void Unchecked() {
    const ZuUInt64 uEnd = static_cast<ZuUInt64>(uValid) << 16;  // first index past the input
    if (uIndex < kZuPitchIndexOne || uIndex >= uEnd) return;
    if (!kRamp) {
      const ZuUInt64 s = static_cast<ZuUInt64>(iStart);
      if (s == 0) return;
      ZuUInt64 uFrames = (uEnd - uIndex + s - 1) / s;  // frames with k below the valid count
      if (uFrames > uRoom - uWritten) uFrames = uRoom - uWritten;
      const ZuUInt32 uTurns = static_cast<ZuUInt32>(uFrames / 8);
      FixedSteps steps(static_cast<ZuUInt32>(uIndex), static_cast<ZuUInt32>(s));
      Turns(steps, uTurns);
      uIndex += static_cast<ZuUInt64>(uTurns) * 8 * s;
      return;
    }
    // 32 bits hold the ramp's products while both skips stay below 2^21 (32 input frames a frame).
    const ZuInt64 iTarget = iStart + iDelta;
    if (iStart >= (1 << 21) || iTarget >= (1 << 21)) return;
    const ZuUInt64 uMaxStep = static_cast<ZuUInt64>(iStart > iTarget ? iStart : iTarget);
    RampSteps steps = {static_cast<ZuUInt32>(uIndex), static_cast<ZuUInt32>(iStart),
                       static_cast<ZuInt32>(iDelta * uRamp), static_cast<ZuInt32>(iDelta * uRampInc)};
    // A turn's last index stays below the end: every frame of it reads inside the input.
    while (uRoom - uWritten >= 8 && uIndex + 8 * uMaxStep < uEnd) {
      Turns(steps, 1);
      uRamp += 8 * uRampInc;
      uIndex = steps.i;
    }
  }

  ZURESULT Run(ZuUInt32 in_uRequested) {
    // Frames that read the last value.
    while (uWritten < uRoom && uIndex < kZuPitchIndexOne)
      if (!Checked(uRoom - uWritten < 4 ? uRoom : uWritten + 4)) break;
    Unchecked();
    Checked(uRoom);
    const ZuUInt32 kEnd = static_cast<ZuUInt32>(uIndex >> 16);
    const ZuUInt32 uConsumed = kEnd < uValid ? kEnd : uValid;
    if (uConsumed) KeepLastValues<kI16>(input, uInOff + uConsumed - 1, n, pState);
    pState->uFloatIndex = static_cast<ZuUInt32>(uIndex - static_cast<ZuUInt64>(uConsumed) * 65536);
    if (kRamp) pState->uInterpolationRampCount = uRamp;
    pIn->uValidFrames = static_cast<ZuUInt16>(uValid - uConsumed);
    pState->uInFrameOffset = kEnd < uValid ? uInOff + kEnd : 0;
    return FinishOutput(pOut, uOutOff + uWritten, in_uRequested, pState);
  }
};

template <bool kI16, ZuUInt32 kChannels, bool kMapped, bool kRamp>
ZURESULT Resample(ZuAudioBuffer* io_pIn, ZuAudioBuffer* io_pOut, ZuUInt32 in_uRequested,
                  ZuInternalPitchState* io_pState) {
  Resampler<kI16, kChannels, kMapped, kRamp> r(io_pIn, io_pOut, in_uRequested, io_pState);
  return r.Run(in_uRequested);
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
