#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::reporter::win32 {

// What the user told the send assistant.
struct AssistantAnswers {
    std::string name;     // UTF-8
    std::string email;    // UTF-8
    std::string details;  // UTF-8, lines ended by "\n"
    bool attachScreenshot = false;
};

// "Send Assistant", modal to owner, with its three pages: "Contact
// Information", "Error Details" and "Screenshot Configuration". Nothing when
// the user cancels.
std::optional<AssistantAnswers> AskSendAssistant(HWND owner, bool screenshotAvailable);

// The report as mailed: the answers' lines above the report.
std::string AttachedReport(const AssistantAnswers& answers, const std::string& report);

// A picture of a window as it shows, top row first, 0x00RRGGBB per pixel.
struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

// The window's picture; nothing for a minimised or missing window.
std::optional<Screenshot> CaptureWindow(HWND window);

// The picture as a PNG file of 8-bit colour (a palette of 216 colours).
// Throws std::runtime_error when it cannot be encoded.
std::string EightBitPng(const Screenshot& screenshot);

}  // namespace corvane::reporter::win32
