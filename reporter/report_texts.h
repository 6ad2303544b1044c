#pragma once

#include <cstddef>
#include <string_view>

// The reporter's texts and limits, the same in the Qt build and the Windows
// build; plain C++ so that both include it.
namespace corvane::reporter {

// Every report starts with this line; the file is trimmed at these lines.
inline constexpr std::string_view kReportStartLine = "======== Corvane bug report ========\n";
inline constexpr std::size_t kReportFileLimit = 100000;
inline constexpr char kReportFileName[] = "bugreport.txt";
// The folder next to the report file that holds the mail's attachments.
inline constexpr char kMailFolderName[] = "mail";
inline constexpr char kScreenshotFileName[] = "screenshot.png";

// The report's lists of threads, modules and processes stop after this many.
inline constexpr int kMostListed = 400;
// How many of the latest raised exceptions the reporter keeps, to show where
// the one reported was raised.
inline constexpr std::size_t kKeptRaisePoints = 8;

// The crash dialog.
inline constexpr char kErrorText[] = "An error occurred in the application.";
inline constexpr char kSendButtonText[] = "send bug report";
inline constexpr char kShowButtonText[] = "show bug report";
inline constexpr char kContinueButtonText[] = "continue application";
inline constexpr char kRestartButtonText[] = "restart application";
inline constexpr char kCloseButtonText[] = "close application";
inline constexpr char kRestartFailedText[] = "The application could not be restarted.";
inline constexpr char kViewerTitle[] = "bug report";
inline constexpr char kSendFailedText[] = "Sorry, sending the bug report didn't work.";
// Follows kSendFailedText when the report was saved; %1 is the report file.
inline constexpr char kSavedReportText[] = "The bug report was saved to \"%1\".";

// The send assistant.
inline constexpr char kAssistantTitle[] = "Send Assistant";
inline constexpr char kContactPageTitle[] = "Contact Information";
inline constexpr char kNameLabel[] = "your name:";
inline constexpr char kEmailLabel[] = "your e-mail:";
inline constexpr char kDetailsPageTitle[] = "Error Details";
inline constexpr char kDetailsQuestion[] = "What were you doing when the error occurred?";
inline constexpr char kScreenshotPageTitle[] = "Screenshot Configuration";
inline constexpr char kAttachScreenshotText[] = "attach a screenshot of the program's window";
// The lines the assistant's answers add at the top of the mailed report.
inline constexpr char kContactNameField[] = "contact name       : ";
inline constexpr char kContactEmailField[] = "contact e-mail     : ";
inline constexpr char kUserDoingField[] = "what the user was doing:\n";

// The mail that carries the report.
inline constexpr char kMailSubject[] = "bug report";
inline constexpr char kMailBody[] = "please find the bug report attached";

}  // namespace corvane::reporter
