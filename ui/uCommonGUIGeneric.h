#pragma once

#include <functional>

#include <QString>
#include <QUrl>

namespace corvane::ui {

// Hands a document or web address to the desktop's default handler. A
// failure (no browser, no such file) is ignored: nothing is shown.
void ShellOpen(const QString& target);

// What ShellOpen calls to open a URL; returns whether it worked. The default
// uses the desktop services. Tests install their own; returns the previous one.
using ShellOpener = std::function<bool(const QUrl&)>;
ShellOpener SetShellOpener(ShellOpener opener);

}  // namespace corvane::ui
