// The folder picker leaves nothing behind between sessions. The test runs
// with a private home and configuration folder (set before the application
// starts, as the locations are read once) and looks there after using the
// desktop's picker.

#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "ui/uApplication.h"
#include "ui/uDirectoryEdit.h"

using corvane::ui::TDirectoryEdit;

namespace {

// Opens the folder picker from a directory edit's browse button, answers it, and checks that the
// home folder holds no file but the one the test planted. A repeating timer gives the answer,
// because the click that opens the modal dialog returns only after the dialog has closed. main
// creates the private home and points the environment at it before the application exists; the
// test reaches it through this shared pointer, which is null until then.
QTemporaryDir* privateHome = nullptr;

// The Hidden flag lets the walk see dot files and enter dot folders such as .config, where
// settings would land; without it a leftover there would go unnoticed.
QStringList FilesUnder(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files.append(it.next());
    }
    return files;
}

}  // namespace

class FolderPickerTest : public QObject {
    Q_OBJECT

private slots:
    void PickerStoresNothing_data() {
        QTest::addColumn<bool>("choose");
        QTest::addColumn<bool>("othersSettings");
        QTest::newRow("folder chosen") << true << false;
        QTest::newRow("cancelled") << false << false;
        // Settings another Qt program keeps there are neither read nor rewritten.
        QTest::newRow("another program's settings in place") << true << true;
    }

    void PickerStoresNothing() {
        QFETCH(bool, choose);
        QFETCH(bool, othersSettings);
        const QString othersFile = privateHome->path() + "/.config/QtProject.conf";
        const QByteArray othersContent = "[FileDialog]\nlastVisited=file:///elsewhere\nhistory=file:///elsewhere\n";
        // The rows share one home, so a file planted by one row would be counted in the next.
        // Removing a file that is not there just fails, and the result is ignored.
        QFile::remove(othersFile);
        if (othersSettings) {
            QDir().mkpath(privateHome->path() + "/.config");
            QFile file(othersFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(othersContent);
        }
        QTemporaryDir chosen;
        TDirectoryEdit edit;
        edit.setText(chosen.path() + "/*.txt");
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));

        QString startedIn;
        bool sawDialog = false;
        QTimer answer;
        answer.setInterval(50);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            // A tick that comes before the dialog is up leaves the timer running, so the next try
            // follows 50 ms later.
            if (dialog == nullptr) {
                return;
            }
            sawDialog = true;
            answer.stop();
            startedIn = dialog->directory().absolutePath();
            if (choose) {
                // accept() is protected in QFileDialog, so it is called by name through the
                // meta-object; reject() is public.
                QMetaObject::invokeMethod(dialog, "accept");
            } else {
                dialog->reject();
            }
        });
        answer.start();
        QTest::mouseClick(edit.BrowseButton(), Qt::LeftButton);

        QVERIFY(sawDialog);
        QCOMPARE(startedIn, chosen.path());
        QCOMPARE(edit.text(), choose ? chosen.path() : chosen.path() + "/*.txt");
        QCOMPARE(FilesUnder(privateHome->path()), othersSettings ? QStringList{othersFile} : QStringList());
        if (othersSettings) {
            QFile file(othersFile);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), othersContent);
        }
    }
};

int main(int argc, char** argv) {
    QTemporaryDir home(QDir::tempPath() + "/corvane-home-XXXXXX");
    privateHome = &home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    // With these unset, the data, cache and state locations fall back to folders under HOME, where
    // FilesUnder looks.
    for (const char* variable : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        qunsetenv(variable);
    }
    corvane::ui::TApplication application(argc, argv);
    FolderPickerTest test;
    const int failures = QTest::qExec(&test, argc, argv);
    return failures;
}

#include "folder_picker_test.moc"
