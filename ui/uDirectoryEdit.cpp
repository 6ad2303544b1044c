#include "ui/uDirectoryEdit.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>

namespace corvane::ui {
namespace {

QString AskDesktopForFolder(QWidget* parent, const QString& startFolder) {
    return QFileDialog::getExistingDirectory(parent, QString(), startFolder);
}

bool IsModifierKey(int key) {
    return (key >= Qt::Key_Shift && key <= Qt::Key_Alt) || key == Qt::Key_AltGr || key == Qt::Key_Super_L ||
           key == Qt::Key_Super_R;
}

}  // namespace

TDirectoryEdit::TDirectoryEdit(QWidget* parent)
    : QWidget(parent), field_(new QLineEdit(this)), browse_(new QToolButton(this)), picker_(AskDesktopForFolder) {
    field_->setObjectName("field");
    browse_->setObjectName("browse");
    browse_->setText("...");
    browse_->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    browse_->setToolTip(tr("Choose a folder"));
    // The button belongs to the field: tabbing skips it, as with a combo box.
    browse_->setFocusPolicy(Qt::NoFocus);
    browse_->setCursor(Qt::ArrowCursor);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(field_, 1);
    layout->addWidget(browse_);

    field_->installEventFilter(this);
    setFocusProxy(field_);
    setFocusPolicy(Qt::StrongFocus);
    connect(browse_, &QToolButton::clicked, this, &TDirectoryEdit::Browse);
}

QString TDirectoryEdit::text() const { return field_->text(); }

void TDirectoryEdit::setText(const QString& text) { field_->setText(text); }

void TDirectoryEdit::setFolderPicker(FolderPicker picker) { picker_ = std::move(picker); }

QString TDirectoryEdit::StartFolder() const {
    const QString current = QDir::fromNativeSeparators(field_->text());
    if (current.isEmpty()) {
        return QString();
    }
    if (QFileInfo(current).isDir()) {
        return current;
    }
    const qsizetype lastSeparator = current.lastIndexOf('/');
    if (lastSeparator < 0) {
        return QString();
    }
    const QString folder = lastSeparator == 0 ? QStringLiteral("/") : current.left(lastSeparator);
    return QFileInfo(folder).isDir() ? folder : QString();
}

// Alt+letter belongs to the window's accelerators. One whose control is
// disabled, or that names no control, reaches the field as a key press;
// it must not type its letter into the path.
bool TDirectoryEdit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Ctrl+Alt is AltGr on some keyboards, which types characters such as a backslash.
        const Qt::KeyboardModifiers modifiers = key->modifiers();
        if ((modifiers & Qt::AltModifier) != 0 && (modifiers & Qt::ControlModifier) == 0 &&
            !IsModifierKey(key->key())) {
            QApplication::beep();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QString TDirectoryEdit::DisplayPath(const QString& chosenFolder) {
    QString path = QDir::cleanPath(chosenFolder);
    // cleanPath keeps the separator only for a root such as "/", which has no
    // shorter form; everything else loses it.
    return QDir::toNativeSeparators(path);
}

void TDirectoryEdit::Browse() {
    const QString chosen = picker_(this, StartFolder());
    if (chosen.isEmpty()) {
        return;
    }
    field_->setText(DisplayPath(chosen));
    field_->setFocus(Qt::OtherFocusReason);
}

}  // namespace corvane::ui
