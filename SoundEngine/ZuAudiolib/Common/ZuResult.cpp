/*
 * Turns a numeric result code into a fixed text name by indexing one constant table. The table
 * position is the code itself, so the order of the strings is the data and no search takes place.
 * Codes outside the table, and gaps inside it, give the same fallback text, so a caller gets a
 * printable string either way.
 */
#include "ZU/SoundEngine/Common/ZuResult.h"

// Each string must sit at the index equal to its code: ZU_InvalidFile is code 7 and so the eighth
// entry. A code without a name keeps an "Unknown Error" placeholder, because dropping the line
// would shift every later name down by one. Add a new code's name at the end, with its index
// beside it.
const char* const g_aZuResultNames[ZU_RESULT_NAME_COUNT] = {
    "ZU_NotImplemented",  // 0
    "Unknown Error",  // 1
    "ZU_Fail",  // 2
    "ZU_PartialSuccess",  // 3
    "ZU_NotCompatible",  // 4
    "ZU_AlreadyConnected",  // 5
    "Unknown Error",  // 6
    "ZU_InvalidFile",  // 7
    "ZU_AudioFileHeaderTooLarge",  // 8
    "ZU_MaxReached",  // 9
    "Unknown Error",  // 10
    "Unknown Error",  // 11
    "Unknown Error",  // 12
    "Unknown Error",  // 13
    "ZU_InvalidID",  // 14
    "ZU_IDNotFound",  // 15
    "ZU_InvalidInstanceID",  // 16
    "ZU_NoMoreData",  // 17
    "Unknown Error",  // 18
    "Unknown Error",  // 19
    "ZU_InvalidStateGroup",  // 20
    "ZU_ChildAlreadyHasAParent",  // 21
    "ZU_InvalidLanguage",  // 22
    "ZU_CannotAddItselfAsAChild",  // 23
    "Unknown Error",  // 24
    "Unknown Error",  // 25
    "Unknown Error",  // 26
    "Unknown Error",  // 27
    "Unknown Error",  // 28
    "Unknown Error",  // 29
    "Unknown Error",  // 30
    "ZU_InvalidParameter",  // 31
    "Unknown Error",  // 32
    "Unknown Error",  // 33
    "Unknown Error",  // 34
    "ZU_ElementAlreadyInList",  // 35
    "ZU_PathNotFound",  // 36
    "ZU_PathNoVertices",  // 37
    "ZU_PathNotRunning",  // 38
    "ZU_PathNotPaused",  // 39
    "ZU_PathNodeAlreadyInList",  // 40
    "ZU_PathNodeNotInList",  // 41
    "Unknown Error",  // 42
    "ZU_DataNeeded",  // 43
    "ZU_NoDataNeeded",  // 44
    "ZU_DataReady",  // 45
    "ZU_NoDataReady",  // 46
    "Unknown Error",  // 47
    "Unknown Error",  // 48
    "Unknown Error",  // 49
    "Unknown Error",  // 50
    "Unknown Error",  // 51
    "ZU_InsufficientMemory",  // 52
    "ZU_Cancelled",  // 53
    "ZU_UnknownBankID",  // 54
    "Unknown Error",  // 55
    "ZU_BankReadError",  // 56
    "ZU_InvalidSwitchType",  // 57
    "Unknown Error",  // 58
    "Unknown Error",  // 59
    "Unknown Error",  // 60
    "Unknown Error",  // 61
    "Unknown Error",  // 62
    "ZU_FormatNotReady",  // 63
    "ZU_WrongBankVersion",  // 64
    "Unknown Error",  // 65
    "ZU_FileNotFound",  // 66
    "ZU_DeviceNotReady",  // 67
    "Unknown Error",  // 68
    "ZU_BankAlreadyLoaded",  // 69
    "Unknown Error",  // 70
    "ZU_RenderedFX",  // 71
    "ZU_ProcessNeeded",  // 72
    "ZU_ProcessDone",  // 73
    "ZU_MemManagerNotInitialized",  // 74
    "ZU_StreamMgrNotInitialized",  // 75
    "ZU_SSEInstructionsNotSupported",  // 76
    "ZU_Busy",  // 77
    "ZU_UnsupportedChannelConfig",  // 78
    "ZU_PluginMediaNotAvailable",  // 79
    "ZU_MustBeVirtualized",  // 80
    "ZU_CommandTooLarge",  // 81
    "ZU_RejectedByFilter",  // 82
    "ZU_InvalidCustomPlatformName",  // 83
    "ZU_DLLCannotLoad",  // 84
    "ZU_DLLPathNotFound",  // 85
    "ZU_NoJavaVM",  // 86
    "ZU_OpenSLError",  // 87
    "ZU_PluginNotRegistered",  // 88
    "ZU_DataAlignmentError",  // 89
    "ZU_DeviceNotCompatible",  // 90
    "ZU_DuplicateUniqueID",  // 91
    "ZU_InitBankNotLoaded",  // 92
    "ZU_DeviceNotFound",  // 93
    "ZU_PlayingIDNotFound",  // 94
    "ZU_InvalidFloatValue",  // 95
    "ZU_FileFormatMismatch",  // 96
    "ZU_NoDistinctListener",  // 97
    "ZU_ACP_Error",  // 98
    "ZU_ResourceInUse",  // 99
    "ZU_InvalidBankType",  // 100
    "ZU_AlreadyInitialized",  // 101
    "ZU_NotInitialized",  // 102
    "ZU_FilePermissionError",  // 103
    "ZU_UnknownFileError",  // 104
    "ZU_TooManyConcurrentOperations",  // 105
    "ZU_InvalidFileSize",  // 106
    "ZU_Deferred",  // 107
    "ZU_FilePathTooLong",  // 108
    "ZU_InvalidState",  // 109
};

// Ties the table size to the last code: 109 + 1 gives 110 entries. A code added after
// ZU_InvalidState means changing this line, the count and the table together. Only the size is
// tested here, so the order of the strings rests on the numbered comments.
static_assert(ZU_InvalidState + 1 == ZU_RESULT_NAME_COUNT, "the name table follows the result codes");

// The returned pointer refers to static text, so the caller must not free it and may keep it.
const char* ZuGetResultName(int in_eResult) {
  // The parameter is a signed int, so both ends need a test: -1 and 110 give the fallback, while 0
  // and 109 are looked up.
  if (in_eResult < 0 || in_eResult >= ZU_RESULT_NAME_COUNT) return "Unknown Error";
  return g_aZuResultNames[in_eResult];
}
