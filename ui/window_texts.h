#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

// What the Qt window and the native Windows window both show, and the
// measures both keep: in one place, so that the two builds say the same.
namespace corvane::ui {

inline constexpr std::string_view kWindowCaption = "UTF-8 Encoder/Decoder";
inline constexpr std::string_view kOperationLabel = "Operation";
inline constexpr std::string_view kDecodeCaption = " &decode from UTF-8";
inline constexpr std::string_view kEncodeCaption = " &encode to UTF-8";
inline constexpr std::string_view kUnicode2AnsiCaption = " convert from unicode to &ansi";
inline constexpr std::string_view kInputFolderLabel = "&Input folder";
inline constexpr std::string_view kOutputFolderLabel = "&Output folder";
inline constexpr std::string_view kCloseCaption = "&Close";
inline constexpr std::string_view kProgressBeforeFirstRun = "...";
inline constexpr std::string_view kFontFace = "Tahoma";

// The client area as designed, in pixels at 96 dpi.
inline constexpr int kClientWidth = 554;
inline constexpr int kClientHeight = 342;
// The progress label repaints at most about 30 times a second.
inline constexpr std::chrono::milliseconds kProgressRepaintInterval{33};

// The progress while files are converted, and the count at the end.
inline std::string ProgressText(std::int32_t count) { return "Processed " + std::to_string(count) + " files..."; }
inline std::string FinishedText(std::int32_t count) { return "Processed " + std::to_string(count) + " files."; }

// The operations' tooltips: which way each converts, ansi naming the ANSI
// code page.
inline std::string DecodeHint(std::string_view ansi) { return "UTF-8 \u2192 " + std::string(ansi); }
inline std::string EncodeHint(std::string_view ansi) { return std::string(ansi) + " \u2192 UTF-8"; }
inline std::string Unicode2AnsiHint(std::string_view ansi) { return "UTF-16 LE \u2192 " + std::string(ansi); }

}  // namespace corvane::ui
