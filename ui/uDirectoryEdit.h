#pragma once

#include <functional>

#include <QString>
#include <QWidget>

class QLineEdit;
class QToolButton;

namespace corvane::ui {

// A folder path field: free text, plus a button at its right end that opens
// the desktop's folder picker. The program only ever reads the text.
class TDirectoryEdit : public QWidget {
    Q_OBJECT

public:
    // Asks the user for a folder, starting in the given one (empty: the
    // picker's own default). Returns an empty string when cancelled.
    using FolderPicker = std::function<QString(QWidget* parent, const QString& startFolder)>;

    explicit TDirectoryEdit(QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);

    QLineEdit* LineEdit() const { return field_; }
    QToolButton* BrowseButton() const { return browse_; }

    // Replaces the desktop picker, so tests can choose without a dialog.
    void setFolderPicker(FolderPicker picker);

    // The folder the picker starts in: the field's text when it names an
    // existing folder, else the folder part of it (the text may end in a
    // file-name pattern) when that exists, otherwise empty.
    QString StartFolder() const;

    // A chosen folder as the field shows it: native separators, no trailing one.
    static QString DisplayPath(const QString& chosenFolder);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Browse();

    QLineEdit* field_;
    QToolButton* browse_;
    FolderPicker picker_;
};

}  // namespace corvane::ui
