#include "ui/uDirectoryEdit.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>

namespace corvane::ui {
namespace {

QString AskDesktopForFolder(QWidget* parent, const QString& startFolder) {
    return QFileDialog::getExistingDirectory(parent, QString(), startFolder);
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

    setFocusProxy(field_);
    setFocusPolicy(Qt::StrongFocus);
    connect(browse_, &QToolButton::clicked, this, &TDirectoryEdit::Browse);
}

QString TDirectoryEdit::text() const { return field_->text(); }

void TDirectoryEdit::setText(const QString& text) { field_->setText(text); }

void TDirectoryEdit::setFolderPicker(FolderPicker picker) { picker_ = std::move(picker); }

QString TDirectoryEdit::StartFolder() const {
    const QString current = field_->text();
    if (current.isEmpty() || !QFileInfo(current).isDir()) {
        return QString();
    }
    return current;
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
