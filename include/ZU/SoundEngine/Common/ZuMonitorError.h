// Error codes of the engine's monitoring messages, as the plug-in checks and the media parser give them.
#pragma once

namespace ZU {
namespace Monitor {

enum ErrorCode {
  ErrorCode_NoError = 0,
  ErrorCode_PluginExecutionInvalid = 10,
  ErrorCode_InvalidAudioFileHeader = 16,
  ErrorCode_AudioFileHeaderTooLarge = 17,
  ErrorCode_NotEnoughMemoryToStart = 33,
  ErrorCode_PluginVersionMismatch = 44,
  ErrorCode_FileFormatMismatch = 62,
  ErrorCode_VorbisDecodeError = 63,
  ErrorCode_OpusDecodeError = 71,
  ErrorCode_SinkOpenSL = 105,
};

}  // namespace Monitor
}  // namespace ZU
