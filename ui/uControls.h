#pragma once

#include <chrono>
#include <memory>

#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcutEvent>
#include <QTimer>
#include <QWidget>

class QSvgRenderer;

namespace corvane::ui {

// A button whose accelerator (Alt+letter) acts at once, as a click at that
// moment would. Qt's own buttons turn an accelerator into a click about
// 100 ms later; during a batch run that click arrives a file late, or after
// the run has ended, when Stop has become Start again.
template <typename Button>
class TImmediateAccelerator : public Button {
public:
    using Button::Button;

protected:
    bool event(QEvent* event) override {
        if (event->type() != QEvent::Shortcut || static_cast<QShortcutEvent*>(event)->isAmbiguous()) {
            return Button::event(event);
        }
        if (this->isEnabled()) {
            if (this->isCheckable() && (this->focusPolicy() & Qt::ClickFocus) != 0) {
                this->setFocus(Qt::ShortcutFocusReason);
            }
            this->click();
        }
        return true;
    }
};

using TButton = TImmediateAccelerator<QPushButton>;
using TRadioButton = TImmediateAccelerator<QRadioButton>;

// A sunken line along the bottom edge of the control's rectangle, the
// separator above the Close button.
class TBevel : public QWidget {
    Q_OBJECT

public:
    explicit TBevel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A picture stretched to the control's size that reports a click. A vector
// picture is drawn at the screen's own resolution, so it stays sharp at any
// scale; it comes in two versions, one for light and one for dark windows.
class TImage : public QLabel {
    Q_OBJECT

public:
    explicit TImage(QWidget* parent = nullptr);
    ~TImage() override;

    void SetVectorPicture(const QString& forLightWindow, const QString& forDarkWindow);
    // True when the window behind the picture is dark.
    bool OnDarkWindow() const;

signals:
    void Clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::unique_ptr<QSvgRenderer> forLightWindow_;
    std::unique_ptr<QSvgRenderer> forDarkWindow_;
    bool pressed_ = false;
};

// A label that grows to fit its caption but never below its designed size.
class TAutoSizeLabel : public QLabel {
    Q_OBJECT

public:
    TAutoSizeLabel(const QString& caption, const QRect& designed, QWidget* parent, QWidget* buddy = nullptr);

    void setCaption(const QString& caption);
    // Fits the label to a caption given with QLabel::setText.
    void FitCaption();

private:
    QSize designedSize_;
};

// Sets a label's caption at once but lets the label repaint at most once per
// interval; the latest caption is painted when the interval is over. A run
// through thousands of small files a second would otherwise spend its time
// painting counts that nobody can read.
class TThrottledCaption : public QObject {
    Q_OBJECT

public:
    TThrottledCaption(TAutoSizeLabel* label, std::chrono::milliseconds interval);

    // The caption changes now; the repaint waits for the interval.
    void Show(const QString& caption);
    // The caption changes and is painted without delay, e.g. the last one of a run.
    void ShowNow(const QString& caption);

private:
    void AllowRepaint();

    TAutoSizeLabel* label_;
    std::chrono::milliseconds interval_;
    QElapsedTimer sinceRepaint_;
    QTimer deferredRepaint_;
};

}  // namespace corvane::ui
