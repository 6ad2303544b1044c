#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>

namespace corvane::reporter::test {

// Waits (in the running event loop) for a modal window other than `previous`
// to appear and then calls act on it. After a timeout the test fails and every
// modal window is closed, so a missing dialog cannot hang the test.
QPointer<QTimer> WhenModalShows(std::function<void(QWidget*)> act, QWidget* previous = nullptr);
// Stops waiting for a modal window that may legitimately never come.
void StopWatching(const QPointer<QTimer>& watch);

// The texts of all push buttons of a window, in layout order.
std::vector<std::string> ButtonTexts(QWidget* window);
// Clicks the push button with this text; fails the test when there is none.
void ClickButton(QWidget* window, const QString& text);
// Runs the event loop until done() or the timeout; false on timeout.
bool ProcessUntil(const std::function<bool()>& done, int timeoutMs = 10000);

}  // namespace corvane::reporter::test
