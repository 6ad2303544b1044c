// The pieces the window is built from: the folder field, the logo picture and
// the shell opener behind it, and the application object's error routing.

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

#include <QDir>
#include <QEvent>
#include <QImage>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include "ui/uCommonGUIGeneric.h"
#include "reporter/reporter.h"
#include "ui/uApplication.h"
#include "ui/uControls.h"
#include "ui/uDirectoryEdit.h"

using corvane::ui::TDirectoryEdit;

namespace {

// Throws from its event handler, as a failing batch run does from the timer.
class ThrowingObject : public QObject {
public:
    explicit ThrowingObject(bool standard) : standard_(standard) {}

    bool event(QEvent* event) override {
        if (event->type() == QEvent::User) {
            if (standard_) {
                throw std::runtime_error("disk on fire");
            }
            // An int does not derive from std::exception, so this takes the path of a handler that
            // has no message to read.
            throw 42;
        }
        // Other events keep their normal handling, so only a User event throws.
        return QObject::event(event);
    }

private:
    bool standard_;
};

// The logo as the window shows it: 163 x 65 on a window of the given colour.
class LogoOnWindow {
public:
    // The image is a child of the window but also a member. Declared after window_, it is built
    // second and destroyed first, so it leaves its parent before the parent would delete its
    // children.
    explicit LogoOnWindow(const QColor& windowColour) : image_(&window_) {
        QPalette palette = window_.palette();
        palette.setColor(QPalette::Button, windowColour);
        window_.setPalette(palette);
        window_.setBackgroundRole(QPalette::Button);
        window_.resize(200, 100);
        image_.setGeometry(0, 0, 163, 65);
        image_.SetVectorPicture(":/corvane/logo.svg", ":/corvane/logo-dark.svg");
        window_.show();  // a hidden widget does not render
    }

    corvane::ui::TImage& Image() { return image_; }

    // The logo drawn at a scale, over the window's colour.
    QImage Render(qreal scale) {
        // The size is in device pixels and rounds: at 1.5, 163 x 65 becomes 244.5 x 97.5 and then
        // 245 x 98. With the ratio set below, the widget still paints in its logical 163 x 65
        // units and fills the picture.
        QImage picture((QSizeF(image_.size()) * scale).toSize(), QImage::Format_RGB32);
        picture.setDevicePixelRatio(scale);
        picture.fill(window_.palette().color(QPalette::Button));
        // Empty flags leave out the widget's background, so the fill above must supply the colour
        // behind the logo.
        image_.render(&picture, QPoint(), QRegion(), QWidget::RenderFlags());  // the window's colour shows through
        return picture;
    }

private:
    QWidget window_;
    corvane::ui::TImage image_;
};

// Relative luminance as the web accessibility guidelines define it: each sRGB channel is made
// linear, then weighted. The weights add up to 1, so black gives 0 and white gives 1.
double Luminance(QRgb colour) {
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(colour)) + 0.7152 * channel(qGreen(colour)) + 0.0722 * channel(qBlue(colour));
}

// The lighter colour always goes on top, so the order of the arguments does not matter. Equal
// colours give 1, and black against white gives 1.05 / 0.05 = 21.
double ContrastRatio(QRgb a, QRgb b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The lettering's part of a rendered logo: right of the mark, which ends at
// 61 of the 170 units the logo is drawn in.
QRect LetteringArea(const QImage& picture) {
    // Starts at 63 units, not 61, to leave a margin for the mark's soft edge. Scaling by the
    // picture's width makes it fit every render scale: a width of 163 gives column 60, and 326
    // gives 120.
    const int left = picture.width() * 63 / 170;
    return QRect(left, 0, picture.width() - left, picture.height());
}

struct LetteringMeasure {
    double contrast = 1.0;   // strongest contrast of a pixel against the window
    double edgeShare = 0.0;  // of the pixels the lettering touches, those only partly covered
};

// Works in three passes over the lettering: the strongest contrast, then the luminance farthest
// from the window's, then how far each pixel lies between those two luminances. Luminance distance
// is used so that the same code serves dark letters on a light window and light letters on a dark
// one.
LetteringMeasure MeasureLettering(const QImage& picture, QRgb window) {
    const QRect area = LetteringArea(picture);
    LetteringMeasure measure;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            measure.contrast = std::max(measure.contrast, ContrastRatio(picture.pixel(x, y), window));
        }
    }
    // The farthest luminance stands for a fully inked pixel, so its distance from the window is
    // the full scale and no share below can exceed 1.
    const double inkDistance = std::abs(Luminance(window) - [&] {
        double farthest = Luminance(window);
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const double l = Luminance(picture.pixel(x, y));
                if (std::abs(l - Luminance(window)) > std::abs(farthest - Luminance(window))) farthest = l;
            }
        }
        return farthest;
    }());
    int touched = 0;
    int partly = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            // 0 is bare window and 1 is full ink. Up to 0.1 counts as untouched and from 0.9 as
            // solid; a share of 0.5 adds to both touched and partly.
            const double share = std::abs(Luminance(picture.pixel(x, y)) - Luminance(window)) / inkDistance;
            touched += share > 0.1 ? 1 : 0;
            partly += share > 0.1 && share < 0.9 ? 1 : 0;
        }
    }
    // With no lettering found the result is 1.0, the blurriest value, so an empty picture cannot
    // pass as a sharp one.
    measure.edgeShare = touched == 0 ? 1.0 : double(partly) / touched;
    return measure;
}

}  // namespace

// QTest::qExec runs the private slots as tests. A slot whose name ends in _data fills the table
// for the slot it is named after, which then runs once per row and reads its columns with QFETCH
// under the same names and types.
class ControlsTest : public QObject {
    Q_OBJECT

private slots:
    // The picker starts in the field's folder: the whole text when it is a
    // folder, else the part before the last separator (a pattern or a file
    // name follows it) when that is a folder.
    void PickerStartsInTheFieldsFolder_data() {
        QTest::addColumn<QString>("fieldText");
        QTest::addColumn<QString>("startFolder");
        // Static, so that the folder still exists when the rows run after this function has
        // returned; it is removed at program exit.
        static QTemporaryDir root;
        QDir(root.path()).mkpath("in/sub");
        const QString in = root.path() + "/in";
        QTest::newRow("existing folder") << in << in;
        QTest::newRow("pattern in an existing folder") << in + "/*.txt" << in;
        QTest::newRow("file name in an existing folder") << in + "/a.txt" << in;
        // The whole text is no folder, so the last part is dropped just as a file name would be.
        QTest::newRow("missing last folder") << in + "/no-such-folder" << in;
        // Only one part is dropped. What remains is still no folder, so the picker gets an empty
        // start instead of a search further up.
        QTest::newRow("pattern in a missing folder") << in + "/no-such-folder/*.txt" << QString();
        // Cutting before the only separator would leave nothing, so the root needs its separator
        // kept.
        QTest::newRow("pattern at the root") << "/*.txt"
                                             << "/";
        QTest::newRow("pattern alone") << "*.txt" << QString();
        QTest::newRow("empty field") << QString() << QString();
    }

    void PickerStartsInTheFieldsFolder() {
        QFETCH(QString, fieldText);
        QFETCH(QString, startFolder);
        TDirectoryEdit edit;
        edit.setText(fieldText);
        // A marker no row expects, since an empty start is a valid result and would otherwise look
        // the same as a picker that never ran.
        QString startedAt = "not called";
        edit.setFolderPicker([&](QWidget*, const QString& start) {
            startedAt = start;
            return QString();
        });
        QTest::mouseClick(edit.BrowseButton(), Qt::LeftButton);
        QCOMPARE(startedAt, startFolder);
        QCOMPARE(edit.text(), fieldText);  // cancelled: the text stays
    }

    void ChosenFolderReplacesTextWithoutTrailingSeparator_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << "/data/in"
                               << "/data/in";
        QTest::newRow("trailing separator") << "/data/in/"
                                            << "/data/in";
        // Separators doubled inside the path are collapsed too, not only those at the end.
        QTest::newRow("doubled separators") << "/data//in//"
                                            << "/data/in";
        QTest::newRow("root keeps its only separator") << "/"
                                                       << "/";
    }

    void ChosenFolderReplacesTextWithoutTrailingSeparator() {
        QFETCH(QString, chosen);
        QFETCH(QString, shown);
        TDirectoryEdit edit;
        // Differs from every expected text, so a pick that changed nothing would fail.
        edit.setText("/old/text/*.txt");
        edit.setFolderPicker([&](QWidget*, const QString&) { return chosen; });
        QTest::mouseClick(edit.BrowseButton(), Qt::LeftButton);
        QCOMPARE(edit.text(), shown);
    }

    void FieldAcceptsTypedText() {
        TDirectoryEdit edit;
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        QTest::keyClicks(edit.LineEdit(), "/data/in/*.txt");
        QCOMPARE(edit.text(), QString("/data/in/*.txt"));
        // The button never takes the focus, and focus given to the whole field goes on to its line
        // edit, so typing lands in the text.
        QCOMPARE(edit.BrowseButton()->focusPolicy(), Qt::NoFocus);
        QCOMPARE(edit.focusProxy(), edit.LineEdit());
    }

    void LogoReadsOnLightAndDarkWindows_data() {
        QTest::addColumn<QColor>("window");
        QTest::addColumn<qreal>("scale");
        for (const auto& [name, colour] :
             {std::pair{"light", QColor("#efefef")}, std::pair{"dark", QColor("#2b2b2b")},
              std::pair{"black", QColor("#000000")}, std::pair{"white", QColor("#ffffff")}}) {
            // Four colours at three scales make twelve rows, each named like "light window at
            // 1.5x".
            for (const qreal scale : {1.0, 1.5, 2.0}) {
                QTest::addRow("%s window at %.1fx", name, scale) << colour << scale;
            }
        }
    }

    void LogoReadsOnLightAndDarkWindows() {
        QFETCH(QColor, window);
        QFETCH(qreal, scale);
        LogoOnWindow logo(window);
        const QImage picture = logo.Render(scale);
        QCOMPARE(picture.size(), (QSizeF(163, 65) * scale).toSize());
        // The name has at least the contrast asked of ordinary text.
        const double contrast = MeasureLettering(picture, window.rgb()).contrast;
        // The measure is the strongest single pixel, so soft edge pixels with less contrast do not
        // fail the row.
        QVERIFY2(contrast >= 4.5, qPrintable(QString("contrast %1").arg(contrast)));
    }

    // Drawn at the screen's resolution, letters keep edges about one pixel
    // wide at every scale, so the share of partly covered pixels falls as the
    // scale grows; a picture made for 1x and enlarged keeps the same share.
    void LogoIsDrawnSharpAtEveryScale() {
        LogoOnWindow logo(QColor("#efefef"));
        const QRgb window = QColor("#efefef").rgb();
        const double atOne = MeasureLettering(logo.Render(1.0), window).edgeShare;
        const double atOneAndHalf = MeasureLettering(logo.Render(1.5), window).edgeShare;
        const double atTwo = MeasureLettering(logo.Render(2.0), window).edgeShare;
        // 326 x 130 is twice 163 x 65, so this has the pixel size of the true 2x drawing but only
        // the detail of the 1x one.
        QImage enlarged = logo.Render(1.0).scaled(QSize(326, 130), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const double enlargedShare = MeasureLettering(enlarged, window).edgeShare;
        const QString figures =
            QString("1x %1, 1.5x %2, 2x %3, 1x enlarged %4").arg(atOne).arg(atOneAndHalf).arg(atTwo).arg(enlargedShare);
        // Checked first as a control: if enlarging also lowered the share, the two limits below
        // would prove nothing about sharpness.
        QVERIFY2(enlargedShare > 0.8 * atOne, qPrintable(figures));  // the measure tells a blur
        // Edge pixels grow with the scale and inked area with its square, so the share should fall
        // to about 1/1.5 = 0.67 here and 1/2 = 0.5 at 2x. The limits of 0.85 and 0.7 leave room
        // for thin strokes and rounding.
        QVERIFY2(atOneAndHalf < 0.85 * atOne, qPrintable(figures));
        QVERIFY2(atTwo < 0.7 * atOne, qPrintable(figures));
    }

    // Both windows exist at once, so the choice has to be made per widget and not once for the
    // program.
    void LogoFollowsTheWindowsColour() {
        LogoOnWindow light(QColor("#efefef"));
        LogoOnWindow dark(QColor("#2b2b2b"));
        QVERIFY(!light.Image().OnDarkWindow());
        QVERIFY(dark.Image().OnDarkWindow());
    }

    void ShellOpenHandsTheTargetToTheOpener_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QUrl>("expected");
        QTest::newRow("web address") << "https://corvane.org/" << QUrl("https://corvane.org/");
        QTest::newRow("local file") << "/tmp/report.txt" << QUrl::fromLocalFile("/tmp/report.txt");
    }

    void ShellOpenHandsTheTargetToTheOpener() {
        QFETCH(QString, target);
        QFETCH(QUrl, expected);
        QList<QUrl> opened;
        auto previous = corvane::ui::SetShellOpener([&](const QUrl& url) {
            opened.append(url);
            return true;
        });
        corvane::ui::ShellOpen(target);
        // Restored before the comparison, because a failing QCOMPARE returns from the function and
        // would leave an opener installed that refers to the dead local list.
        corvane::ui::SetShellOpener(std::move(previous));
        QCOMPARE(opened, QList<QUrl>{expected});
    }

    void ShellOpenIgnoresAFailure() {
        int calls = 0;
        auto previous = corvane::ui::SetShellOpener([&](const QUrl&) {
            ++calls;
            return false;  // as with no browser registered
        });
        corvane::ui::ShellOpen("https://corvane.org/");
        corvane::ui::SetShellOpener(std::move(previous));
        // Exactly one call: the failure is neither retried nor thrown to the caller.
        QCOMPARE(calls, 1);
    }

    void ExceptionsFromHandlersReachTheReporter_data() {
        QTest::addColumn<bool>("standard");
        QTest::addColumn<QString>("message");
        QTest::newRow("std::exception") << true << "disk on fire";
        // The expected message is empty because a thrown int carries no text.
        QTest::newRow("anything else") << false << "";
    }

    void ExceptionsFromHandlersReachTheReporter() {
        QFETCH(bool, standard);
        QFETCH(QString, message);
        int reports = 0;
        QString reportedMessage;
        auto previous = corvane::reporter::SetExceptionHandler([&](std::exception_ptr error) {
            ++reports;
            // An exception_ptr can only be examined by throwing it again. The second catch
            // swallows other types, leaving reportedMessage empty.
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                reportedMessage = e.what();
            } catch (...) {}
        });
        ThrowingObject thrower(standard);
        QEvent event(QEvent::User);
        // The exception must not reach this call: the application catches it, reports it and
        // returns false for the event.
        QVERIFY(!QCoreApplication::sendEvent(&thrower, &event));

        // A posted event goes through the event loop's own dispatch.
        QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
        QCoreApplication::processEvents();
        corvane::reporter::SetExceptionHandler(std::move(previous));

        // One report for the sent event and one for the posted event.
        QCOMPARE(reports, 2);
        QCOMPARE(reportedMessage, message);
    }
};

int main(int argc, char** argv) {
    // Must exist before any widget is made, and must be this type, since its event dispatch is
    // what the exception test exercises.
    corvane::ui::TApplication application(argc, argv);
    ControlsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "controls_test.moc"
