// The backend's dialogs as widgets: the host-failure dialog's variants and
// the backup-domain dialog with its QR code and saved image.
#include "backend/widgets/backup_domain_dialog.h"
#include "foundation/asset_paths.h"
#include "foundation/widgets/qr_code.h"
#include "backend/widgets/host_failure_dialog.h"

#include "foundation/analytics_service.h"
#include "foundation/app_models.h"
#include "foundation/locale_model.h"
#include "foundation/widgets/app_dialog.h"

#include "harness/app_test_fixture.h"
#include "harness/recording_analytics.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>

namespace app::testing {
namespace {

// Builds the dialogs directly, finds their child widgets by object name, presses their buttons and
// compares what comes out: label texts, recorded analytics events, transient messages and the file
// written to disk. The fixture supplies the backup-domain dialog with an English text table, a
// recorder behind an analytics service and a callback that collects messages in a vector. The
// tests that save process a bounded number of event rounds after the click before they look at the
// outcome.
class BackendWidgetsTest : public AppTestFixture {
protected:
    void SetUp() override
    {
        AppTestFixture::SetUp();
        AppModels::instance().reset();
        model.loadBuiltInTable(QStringLiteral(BRASK_L10N_SOURCE_DIR), QStringLiteral("en"));
    }
    void TearDown() override
    {
        AppModels::instance().reset();
        AppTestFixture::TearDown();
    }

    // Comparing the whole returned list with a list of one text also checks that exactly one label
    // bears the name.
    QStringList labelTexts(const QWidget& widget, const char* name) const
    {
        QStringList texts;
        for (const QLabel* label : widget.findChildren<QLabel*>(QString::fromLatin1(name)))
            texts.append(label->text());
        return texts;
    }

    LocaleModel model;
    // Must stay declared above services, whose initializer reads it; members are initialized in
    // declaration order.
    std::shared_ptr<RecordingAnalytics> analytics = std::make_shared<RecordingAnalytics>();
    // The service is made once, when the lambda is built, so repeated calls return the same object
    // and all events reach the one recorder.
    BackupDomainServices services{
        .analytics = [service = std::make_shared<AnalyticsService>(analytics)] { return service; }};
    std::vector<QString> messages;
    TransientMessage showMessage = [this](const QString& text, std::chrono::milliseconds) { messages.push_back(text); };
};

TEST_F(BackendWidgetsTest, HostFailureDialogShowsTheLinesAndTheVariantsButton)
{
    for (const bool trouble : {true, false}) {
        SCOPED_TRACE(trouble);
        HostFailureDialogContent content;
        content.title = QStringLiteral("No connection");
        content.lines = {QStringLiteral("first failure"), QStringLiteral("second failure")};
        content.connectionTrouble = trouble;
        content.buttonText = trouble ? QStringLiteral("Repair") : QStringLiteral("Try again later");
        std::unique_ptr<AppDialog> dialog(makeHostFailureDialog(content, std::make_shared<AssetResolver>()));
        EXPECT_EQ(dialog->lines(), content.lines);
        auto* button = dialog->findChild<QPushButton*>(QStringLiteral("popup_dismiss_button"));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), content.buttonText);
        // An unset property also reads as false, so it is the pass with trouble set that proves
        // the property is written.
        EXPECT_EQ(dialog->property("repairOffer").toBool(), trouble);
    }
}

TEST_F(BackendWidgetsTest, QrCodeFitsItsBoundOnWhiteWithPadding)
{
    const QImage code = qrCodeImage(QStringLiteral("https://backup.example.org/"), 187);
    ASSERT_FALSE(code.isNull());
    // 187 is an upper bound in pixels, not the exact side; with the equality below it limits the
    // width too.
    EXPECT_LE(code.height(), 187);
    EXPECT_EQ(code.width(), code.height());
    // Walks ten pixels inward along the diagonal from two opposite corners. Together with the
    // black pixel at (10, 10) this pins the padding at the top left to exactly ten pixels.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(code.pixelColor(i, i), QColor(Qt::white));
        EXPECT_EQ(code.pixelColor(code.width() - 1 - i, code.height() - 1 - i), QColor(Qt::white));
    }
    // The finder pattern's dark corner sits just inside the padding.
    EXPECT_EQ(code.pixelColor(10, 10), QColor(Qt::black));
    // Text that cannot be drawn within the bound gives a null image, not a larger or shortened
    // code, so a caller has to check isNull().
    EXPECT_TRUE(qrCodeImage(QString(2000, QLatin1Char('x')), 187).isNull());

    // The payment form: level L holds more in the same space, on nothing.
    QrCodeStyle payment;
    payment.level = QrCodeStyle::Level::low;
    payment.transparent = true;
    const QImage clear = qrCodeImage(QStringLiteral("https://pay.example.org/checkout/20001"), 200, payment);
    ASSERT_FALSE(clear.isNull());
    EXPECT_EQ(clear.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(clear.pixelColor(10, 10), QColor(Qt::black));
    EXPECT_LE(clear.width(), 200);
}

TEST_F(BackendWidgetsTest, BackupDomainDialogSavesItsCaptureRegionAndCloses)
{
    const QString directory = rootPath(QStringLiteral("pictures"));
    BackupDomainDialog dialog(model, QStringLiteral("https://backup.example.org/"), directory, showMessage, services);
    dialog.resize(360, 560);
    dialog.show();
    ASSERT_NE(dialog.findChild<QLabel*>(QStringLiteral("backup_domain_qr")), nullptr);
    EXPECT_EQ(labelTexts(dialog, "backup_domain_title"),
              QStringList{translateKey(model, QStringLiteral("backup_domain"))});
    // The outer optional tells whether the signal has arrived, the inner one is the result it
    // carried. A dialog that closed without a result would therefore still end the wait below.
    std::optional<std::optional<bool>> closed;
    QObject::connect(&dialog, &BackupDomainDialog::finished,
                     [&closed](std::optional<bool> result) { closed = result; });

    dialog.findChild<QPushButton*>(QStringLiteral("share_action_code_save"))->click();
    // Checked before any events are processed: the event has to be recorded during the click
    // itself.
    EXPECT_EQ(analytics->events.size(), 1u);
    EXPECT_EQ(analytics->events[0].first, QStringLiteral("save_backup_domain"));
    // Stops as soon as the dialog reports its end; after five rounds the assertion fails instead
    // of the test hanging.
    for (int turn = 0; turn < 5 && !closed; ++turn)
        QCoreApplication::processEvents();
    ASSERT_TRUE(closed);
    EXPECT_EQ(*closed, true);
    const QImage saved(directory + QStringLiteral("/brask_backup_qr_code.png"));
    ASSERT_FALSE(saved.isNull());
    // The region's size is in logical pixels and the file's in device pixels: at a ratio of 2, a
    // region of 300 by 400 is saved as 600 by 800.
    EXPECT_EQ(saved.size(), dialog.captureRegion()->size() * dialog.captureRegion()->devicePixelRatio());
    EXPECT_EQ(messages, std::vector<QString>{QStringLiteral("Saved as brask_backup_qr_code.png")});
}

TEST_F(BackendWidgetsTest, BackupDomainDialogFallsBackToTheBuiltInAddressAndTellsAFailedSave)
{
    // A plain file stands where the dialog expects its directory, so no image can be created below
    // that path.
    QFile blocker(rootPath(QStringLiteral("not-a-directory")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    BackupDomainDialog dialog(model, QString(), blocker.fileName(), showMessage, services);
    EXPECT_EQ(dialog.address(), QStringLiteral("https://www.example.org/"));
    dialog.show();
    dialog.findChild<QPushButton*>(QStringLiteral("share_action_code_save"))->click();
    for (int turn = 0; turn < 5 && messages.empty(); ++turn)
        QCoreApplication::processEvents();
    // The list must hold the failure text alone, so a success message sent as well would fail
    // here.
    EXPECT_EQ(messages, std::vector<QString>{translateKey(model, QStringLiteral("image_save_fail_msg"))});
}

TEST_F(BackendWidgetsTest, AnAddressTooLongForTheCodeIsShownAsText)
{
    const QString address = QStringLiteral("https://backup.example.org/") + QString(2500, QLatin1Char('a'));
    BackupDomainDialog dialog(model, address, rootPath(QStringLiteral("p")), showMessage, services);
    // The code's label is absent altogether, not merely left empty.
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("backup_domain_qr")), nullptr);
    EXPECT_EQ(labelTexts(dialog, "backup_domain_address"), QStringList{address});
}

}  // namespace
}  // namespace app::testing
