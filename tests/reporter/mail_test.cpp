// The send assistant and the hand-over of the mail to the user's mail program.
#include <sys/stat.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWizard>

#include "modal_helper.h"
#include "reporter/send_assistant.h"
#include "reporter_fixture.h"

namespace corvane::reporter::test {
namespace {

const QStringList kMailHead = {"--utf8", "--subject", "bug report", "--body", "please find the bug report attached"};

class SendAssistantTest : public ReporterFixture {
protected:
    void SetUp() override {
        ReporterFixture::SetUp();
        report_.message = QStringLiteral("Cannot create file \"/out/a.txt\". No such file or directory");
        report_.text = "======== Corvane bug report ========\nexception message  : Cannot create file\n";
        report_.mailFolder = StateFolder() / "mail";
        report_.screenshot = QImage(120, 60, QImage::Format_ARGB32);
        QPainter painter(&report_.screenshot);
        painter.fillRect(report_.screenshot.rect(), QLinearGradient(0, 0, 120, 60));
        painter.fillRect(10, 10, 40, 20, Qt::darkBlue);
    }

    QString Attachment(const char* name) const {
        return QString::fromStdString((report_.mailFolder / name).string());
    }

    // Fills in the three pages and finishes; records the failure message, if any.
    void RunAssistant(bool attachScreenshot) {
        QPointer<QTimer> failureWatch;
        WhenModalShows([this, attachScreenshot, &failureWatch](QWidget* window) {
            auto* wizard = static_cast<QWizard*>(window);
            pages_.push_back(wizard->currentPage()->title().toStdString());
            wizard->findChild<QLineEdit*>(QStringLiteral("contactName"))->setText(QStringLiteral("Ada Example"));
            wizard->findChild<QLineEdit*>(QStringLiteral("contactEmail"))->setText(QStringLiteral("ada@example.org"));
            wizard->next();
            pages_.push_back(wizard->currentPage()->title().toStdString());
            wizard->findChild<QPlainTextEdit*>(QStringLiteral("errorDetails"))->setPlainText(QStringLiteral("converting"));
            wizard->next();
            pages_.push_back(wizard->currentPage()->title().toStdString());
            wizard->findChild<QCheckBox*>(QStringLiteral("attachScreenshot"))->setChecked(attachScreenshot);
            failureWatch = WhenModalShows(
                [this](QWidget* box) {
                    failure_ = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->text().toStdString();
                    box->close();
                },
                wizard);
            wizard->button(QWizard::FinishButton)->click();
        });
        RunSendAssistant(nullptr, report_, CurrentHooks().mail);
        StopWatching(failureWatch);
    }

    ErrorReport report_;
    std::vector<std::string> pages_;
    std::string failure_;
};

TEST_F(SendAssistantTest, AsksOnThreePagesThenHandsTheReportToXdgEmail) {
    RunAssistant(false);

    EXPECT_EQ(pages_, (std::vector<std::string>{"Contact Information", "Error Details", "Screenshot Configuration"}));
    EXPECT_EQ(mailProgram_, QStringLiteral("/usr/bin/xdg-email"));
    EXPECT_EQ(mailArguments_, kMailHead + QStringList({"--attach", Attachment("bugreport.txt")}));
    const std::string attached = ReadFile(Attachment("bugreport.txt").toStdString());
    EXPECT_NE(attached.find("Ada Example"), std::string::npos);
    EXPECT_NE(attached.find("ada@example.org"), std::string::npos);
    EXPECT_NE(attached.find("converting"), std::string::npos);
    EXPECT_NE(attached.find(report_.text), std::string::npos);
    struct stat info {};
    ASSERT_EQ(stat(Attachment("bugreport.txt").toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(failure_, "");
}

TEST_F(SendAssistantTest, AttachesAnEightBitScreenshotWhenChosen) {
    RunAssistant(true);

    const QStringList expected = kMailHead + QStringList({"--attach", Attachment("bugreport.txt"), "--attach",
                                                          Attachment("screenshot.png")});
    EXPECT_EQ(mailArguments_, expected);
    const std::string png = ReadFile(Attachment("screenshot.png").toStdString());
    ASSERT_GT(png.size(), 26u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(static_cast<int>(png[24]), 8) << "bit depth";
    EXPECT_EQ(static_cast<int>(png[25]), 3) << "colour type: palette";
    EXPECT_EQ(QImage(Attachment("screenshot.png")).size(), QSize(120, 60));
}

TEST_F(SendAssistantTest, FailedHandOverShowsTheFailureText) {
    mailSucceeds_ = false;
    RunAssistant(false);
    EXPECT_EQ(failure_, "Sorry, sending the bug report didn't work.");
}

struct MailtoCase {
    const char* name;
    bool opens;
    const char* expectedFailure;
};

void PrintTo(const MailtoCase& c, std::ostream* out) { *out << c.name; }

class MailtoFallbackTest : public SendAssistantTest, public ::testing::WithParamInterface<MailtoCase> {};

TEST_P(MailtoFallbackTest, UsesAMailtoLinkWhereXdgEmailIsMissing) {
    QUrl opened;
    CurrentHooks().mail.findProgram = [](const QString&) { return QString(); };
    CurrentHooks().mail.openUrl = [&](const QUrl& url) {
        opened = url;
        return GetParam().opens;
    };
    RunAssistant(false);

    EXPECT_TRUE(mailProgram_.isEmpty());
    EXPECT_EQ(opened.toString(QUrl::FullyEncoded).toStdString(),
              "mailto:?subject=bug%20report&body=please%20find%20the%20bug%20report%20attached");
    EXPECT_EQ(failure_, GetParam().expectedFailure);
}

INSTANTIATE_TEST_SUITE_P(Results, MailtoFallbackTest,
                         ::testing::Values(MailtoCase{"Opened", true, ""},
                                           MailtoCase{"Failed", false, "Sorry, sending the bug report didn't work."}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SendAssistantTest, CancellingSendsNothing) {
    WhenModalShows([](QWidget* wizard) { static_cast<QWizard*>(wizard)->reject(); });
    RunSendAssistant(nullptr, report_, CurrentHooks().mail);
    EXPECT_TRUE(mailProgram_.isEmpty());
    EXPECT_FALSE(std::filesystem::exists(report_.mailFolder / "bugreport.txt"));
}

}  // namespace
}  // namespace corvane::reporter::test
