#pragma once

#include <QLabel>
#include <QWidget>

namespace corvane::ui {

// A sunken line along the bottom edge of the control's rectangle, the
// separator above the Close button.
class TBevel : public QWidget {
    Q_OBJECT

public:
    explicit TBevel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A picture stretched to the control's size that reports a click.
class TImage : public QLabel {
    Q_OBJECT

public:
    explicit TImage(QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool pressed_ = false;
};

// A label that grows to fit its caption but never below its designed size.
class TAutoSizeLabel : public QLabel {
    Q_OBJECT

public:
    TAutoSizeLabel(const QString& caption, const QRect& designed, QWidget* parent, QWidget* buddy = nullptr);

    void setCaption(const QString& caption);

private:
    QSize designedSize_;
};

}  // namespace corvane::ui
