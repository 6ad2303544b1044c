#include "ui/uControls.h"

#include <algorithm>
#include <stdexcept>

#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>

namespace corvane::ui {

TBevel::TBevel(QWidget* parent) : QWidget(parent) {}

void TBevel::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    const int bottom = height() - 1;
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(0, bottom - 1, width() - 1, bottom - 1);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(0, bottom, width() - 1, bottom);
}

TImage::TImage(QWidget* parent) : QLabel(parent) {
    setScaledContents(true);
    setCursor(Qt::PointingHandCursor);
}

TImage::~TImage() = default;

void TImage::SetVectorPicture(const QString& forLightWindow, const QString& forDarkWindow) {
    forLightWindow_ = std::make_unique<QSvgRenderer>(forLightWindow);
    forDarkWindow_ = std::make_unique<QSvgRenderer>(forDarkWindow);
    if (!forLightWindow_->isValid() || !forDarkWindow_->isValid()) {
        throw std::runtime_error("cannot read the picture " + forLightWindow.toStdString());
    }
    update();
}

bool TImage::OnDarkWindow() const {
    const QWidget* behind = parentWidget() != nullptr ? parentWidget() : this;
    return behind->palette().color(behind->backgroundRole()).lightnessF() < 0.5;
}

void TImage::paintEvent(QPaintEvent* event) {
    if (!forLightWindow_) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    (OnDarkWindow() ? forDarkWindow_ : forLightWindow_)->render(&painter, QRectF(rect()));
}

void TImage::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void TImage::mouseReleaseEvent(QMouseEvent* event) {
    const bool wasPressed = pressed_;
    pressed_ = false;
    event->accept();
    if (wasPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit Clicked();
    }
}

TAutoSizeLabel::TAutoSizeLabel(const QString& caption, const QRect& designed, QWidget* parent, QWidget* buddy)
    : QLabel(parent), designedSize_(designed.size()) {
    move(designed.topLeft());
    // The buddy comes first: only then is "&" an accelerator mark, not text.
    setBuddy(buddy);
    setCaption(caption);
}

void TAutoSizeLabel::setCaption(const QString& caption) {
    setText(caption);
    FitCaption();
}

void TAutoSizeLabel::FitCaption() {
    // A fixed size, not just a size: for a widget whose size cannot vary, a
    // new text does not ask the window to lay out again (an event per text).
    setFixedSize(designedSize_.expandedTo(sizeHint()));
}

TThrottledCaption::TThrottledCaption(TAutoSizeLabel* label, std::chrono::milliseconds interval)
    : QObject(label), label_(label), interval_(interval) {
    deferredRepaint_.setSingleShot(true);
    connect(&deferredRepaint_, &QTimer::timeout, this, &TThrottledCaption::AllowRepaint);
}

void TThrottledCaption::Show(const QString& caption) {
    const std::chrono::milliseconds waited(sinceRepaint_.isValid() ? sinceRepaint_.elapsed() : interval_.count());
    const bool intervalOver = waited >= interval_;
    if (intervalOver && !deferredRepaint_.isActive()) {
        label_->setCaption(caption);
        sinceRepaint_.start();
        return;
    }
    // While updates are off, the label takes the caption without asking to
    // be painted; turning them on again paints the caption it has then.
    // Measuring the text for the label's size waits until then as well.
    label_->setUpdatesEnabled(false);
    label_->setText(caption);
    if (!deferredRepaint_.isActive()) {
        deferredRepaint_.start(std::max(interval_ - waited, std::chrono::milliseconds(0)));
    }
}

void TThrottledCaption::ShowNow(const QString& caption) {
    deferredRepaint_.stop();
    label_->setCaption(caption);
    AllowRepaint();
}

void TThrottledCaption::AllowRepaint() {
    label_->FitCaption();
    label_->setUpdatesEnabled(true);
    label_->update();
    sinceRepaint_.start();
}

}  // namespace corvane::ui
