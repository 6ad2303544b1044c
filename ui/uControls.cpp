#include "ui/uControls.h"

#include <QMouseEvent>
#include <QPainter>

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

void TImage::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void TImage::mouseReleaseEvent(QMouseEvent* event) {
    const bool wasPressed = pressed_;
    pressed_ = false;
    event->accept();
    if (wasPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit clicked();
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
    resize(designedSize_.expandedTo(sizeHint()));
}

}  // namespace corvane::ui
