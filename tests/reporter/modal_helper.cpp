/*
 * Drives modal dialogs from a test while the code under test is blocked in the dialog's own event
 * loop. A repeating timer looks for the window there and hands it to a callback, which can read
 * the window's buttons or click one. When the expected window or button does not turn up, the test
 * fails and windows are closed, so that the blocked call can return.
 */
#include "modal_helper.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace corvane::reporter::test {
namespace {

constexpr int kPollMs = 10;
constexpr int kTimeoutMs = 10000;

void CloseAllModals() {
    while (QWidget* modal = QApplication::activeModalWidget()) modal->close();
}

}  // namespace

QPointer<QTimer> WhenModalShows(std::function<void(QWidget*)> act, QWidget* previous) {
    auto* poll = new QTimer;
    auto deadline = QDeadlineTimer(kTimeoutMs);
    // Becomes null once the previous window is destroyed, so a new window at the same address
    // still counts as new.
    QPointer<QWidget> before(previous);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, deadline, before, act = std::move(act)] {
        QWidget* modal = QApplication::activeModalWidget();
        const bool isNew = modal != nullptr && (before.isNull() || modal != before.data()) && modal->isVisible();
        if (isNew) {
            // deleteLater keeps the timer, and with it this lambda and act, alive until act has
            // returned.
            poll->deleteLater();
            poll->stop();
            act(modal);
        } else if (deadline.hasExpired()) {
            poll->deleteLater();
            poll->stop();
            ADD_FAILURE() << "no modal window appeared";
            CloseAllModals();
        }
    });
    poll->start(kPollMs);
    return poll;
}

void StopWatching(const QPointer<QTimer>& watch) {
    if (watch.isNull()) return;
    watch->stop();
    watch->deleteLater();
}

std::vector<std::string> ButtonTexts(QWidget* window) {
    std::vector<std::string> texts;
    for (const QPushButton* button : window->findChildren<QPushButton*>()) {
        if (button->isVisible()) texts.push_back(button->text().toStdString());
    }
    return texts;
}

void ClickButton(QWidget* window, const QString& text) {
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        if (button->text() == text) {
            button->click();
            return;
        }
    }
    ADD_FAILURE() << "no button \"" << text.toStdString() << "\"";
    window->close();
}

bool ProcessUntil(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        // done() is tested before the deadline, so it runs at least once even with a timeout of 0.
        if (deadline.hasExpired()) return false;
        QApplication::processEvents(QEventLoop::AllEvents, kPollMs);
    }
    return true;
}

}  // namespace corvane::reporter::test
