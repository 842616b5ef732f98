// Byte sources and sinks through which containers save and restore their state, and their
// in-memory forms. Counts are signed 32-bit; a negative count is refused.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace ZU {

class IReadBytes {
 public:
  // Copies up to in_cBytes into out_pData; true only when all of them were there.
  virtual bool ReadBytes(void* out_pData, ZuInt32 in_cBytes, ZuInt32& out_cRead) = 0;
  virtual ~IReadBytes() {}
};

class IWriteBytes {
 public:
  virtual bool WriteBytes(const void* in_pData, ZuInt32 in_cBytes, ZuInt32& out_cWritten) = 0;
  virtual ~IWriteBytes() {}
};

class IWriteBuffer : public IWriteBytes {
 public:
  virtual ZuInt32 Count() const = 0;
  virtual ZuUInt8* Bytes() const = 0;
  virtual void SetCount(ZuInt32 in_cBytes) = 0;
  virtual bool Reserve(ZuInt32 in_cBytes) = 0;
  virtual void Clear() = 0;
  virtual ZuUInt8* Detach() = 0;
};

// Reads a caller-owned block; frees nothing.
class ReadBytesMem : public IReadBytes {
 public:
  ReadBytesMem() : m_cBytes(0), m_pBytes(nullptr), m_cPos(0) {}
  ReadBytesMem(const void* in_pBytes, ZuInt32 in_cBytes) { Attach(in_pBytes, in_cBytes); }

  void Attach(const void* in_pBytes, ZuInt32 in_cBytes);

  // Without bytes, false. Otherwise copies what is left of the request, advances the position by
  // the whole request (also past the end) and reports the bytes copied.
  bool ReadBytes(void* out_pData, ZuInt32 in_cBytes, ZuInt32& out_cRead) override;

  ZuInt32 Count() const { return m_cPos; }  // the position
  ZuInt32 Size() const { return m_cBytes; }

 private:
  ZuInt32 m_cBytes;
  const ZuUInt8* m_pBytes;
  ZuInt32 m_cPos;
};

// A growable buffer in a memory category, grown in steps of 1024 bytes. Nothing is written until
// SetMemPool has named the category.
class WriteBytesMem : public IWriteBuffer {
 public:
  static constexpr ZuInt32 kGrowStep = 1024;
  static constexpr ZuMemPoolId kNoPool = -1;

  WriteBytesMem() : m_cBytes(0), m_pBytes(nullptr), m_cPos(0), m_pool(kNoPool) {}
  ~WriteBytesMem() override;

  // False (nothing written) without a category, for a negative count, or when the buffer cannot
  // grow; the old buffer then stays.
  bool WriteBytes(const void* in_pData, ZuInt32 in_cBytes, ZuInt32& out_cWritten) override;

  // Capacity becomes in_cBytes rounded up to a multiple of 1024 (0 frees the buffer); the position
  // is kept within it. False and unchanged on failure.
  bool Grow(ZuInt32 in_cBytes);
  // Grows only when the capacity is below in_cBytes.
  bool Reserve(ZuInt32 in_cBytes) override;

  ZuInt32 Count() const override { return m_cPos; }
  void SetCount(ZuInt32 in_cBytes) override;  // kept within 0 and the capacity
  ZuUInt8* Bytes() const override { return m_pBytes; }
  ZuInt32 Size() const { return m_cBytes; }
  void Clear() override { m_cPos = 0; }
  // The caller takes the buffer and frees it in this writer's category; the writer is left empty.
  ZuUInt8* Detach() override;

  // A buffer made in an earlier category is freed first.
  void SetMemPool(ZuMemPoolId in_pool);
  bool HasValidMemPool() const { return m_pool != kNoPool; }
  ZuMemPoolId GetMemPool() const { return m_pool; }

 private:
  WriteBytesMem(const WriteBytesMem&) = delete;
  WriteBytesMem& operator=(const WriteBytesMem&) = delete;

  void FreeBuffer();

  ZuInt32 m_cBytes;
  ZuUInt8* m_pBytes;
  ZuInt32 m_cPos;
  ZuMemPoolId m_pool;
};

// Writes into a caller-owned buffer of fixed size; a write that does not fit writes nothing.
class WriteBytesBuffer : public IWriteBytes {
 public:
  WriteBytesBuffer() : m_pBytes(nullptr), m_cSize(0), m_cPos(0) {}
  WriteBytesBuffer(void* in_pBytes, ZuInt32 in_cSize) { SetBuffer(in_pBytes, in_cSize); }

  void SetBuffer(void* in_pBytes, ZuInt32 in_cSize);
  bool WriteBytes(const void* in_pData, ZuInt32 in_cBytes, ZuInt32& out_cWritten) override;
  ZuInt32 GetPos() const { return m_cPos; }
  void Clear() { m_cPos = 0; }

 private:
  ZuUInt8* m_pBytes;
  ZuInt32 m_cSize;
  ZuInt32 m_cPos;
};

}  // namespace ZU
