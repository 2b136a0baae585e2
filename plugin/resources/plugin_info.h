// Identity of the effect, shared by the property list and the shell.
#pragma once

#include <cstdint>

namespace pelko::info {

inline constexpr const char *kName = "Pelko CRT";
inline constexpr const char *kMatchName = "PELKO CRT";
inline constexpr const char *kCategory = "Pelko";
inline constexpr const char *kEntryPoint = "EffectMain";
// Our choice: a reserved example domain until a support site exists.
inline constexpr const char *kSupportURL = "https://pelko.example/crt/support";

inline constexpr int kMajorVersion = 1;
inline constexpr int kMinorVersion = 1;
// PF_VERSION(1, 1, 0, release, 1)
inline constexpr uint32_t kVersionWord = 0x00088601;
inline constexpr int kApiVersionMajor = 13;
inline constexpr int kApiVersionMinor = 29;
inline constexpr int kPiPLVersionMajor = 2;
inline constexpr int kPiPLVersionMinor = 0;
inline constexpr int32_t kReservedInfo = 8;

// WIDE_TIME_INPUT | NON_PARAM_VARY | DEEP_COLOR_AWARE
inline constexpr int32_t kOutFlags = 0x02000006;
// PARAM_GROUP_START_COLLAPSED_FLAG | SUPPORTS_SMART_RENDER | FLOAT_COLOR_AWARE | SUPPORTS_THREADED_RENDERING
inline constexpr int32_t kOutFlags2 = 0x08001408;

}  // namespace pelko::info
