#include "ui/uCommonGUIGeneric.h"

#include <utility>

#include <QDesktopServices>

namespace corvane::ui {
namespace {

ShellOpener& CurrentOpener() {
    static ShellOpener opener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return opener;
}

}  // namespace

void ShellOpen(const QString& target) {
    // Accepts both addresses and local paths, as the shell does.
    const QUrl url = QUrl::fromUserInput(target, QString(), QUrl::AssumeLocalFile);
    if (!url.isValid()) {
        return;
    }
    [[maybe_unused]] const bool opened = CurrentOpener()(url);
}

ShellOpener SetShellOpener(ShellOpener opener) { return std::exchange(CurrentOpener(), std::move(opener)); }

}  // namespace corvane::ui
