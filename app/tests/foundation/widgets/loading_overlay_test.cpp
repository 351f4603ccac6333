/*
 * Checks the ways a loading overlay closes: hidden through its controller, hidden before it was
 * shown, hidden while a dialog covers it, and cancelled by its button. The fixture starts a
 * coroutine that awaits the overlay and then sets a shared flag, so a test reads from the flag
 * whether the wait is over. Closing needs turns of the event loop, so the tests settle between
 * acting and reading. A controller already used or hidden is the exception: its flag is set by the
 * time the call returns.
 */
#include "foundation/widgets/loading_overlay.h"

#include "foundation/widgets/app_dialog.h"
#include "foundation/widgets/modal_overlay.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPushButton>
#include <gtest/gtest.h>

namespace app {
namespace {

class LoadingOverlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host_.resize(420, 720);
        host_.show();
    }

    std::shared_ptr<bool> open(std::shared_ptr<LoadingOverlay> controller, std::optional<QString> cancel = std::nullopt)
    {
        auto closed = std::make_shared<bool>(false);
        // The coroutine outlives the lambda object, so the lambda captures nothing and takes all
        // it needs as parameters, which are kept in the coroutine's frame. It runs at once up to
        // its first suspension, so the overlay is already built when open returns.
        [](QWidget* host, std::shared_ptr<LoadingOverlay> shown, std::optional<QString> label,
           std::shared_ptr<bool> slot) -> QCoro::Task<> {
            co_await LoadingOverlay::show(shown, host, QStringLiteral("Working"), label);
            *slot = true;
        }(&host_, controller, cancel, closed);
        return closed;
    }

    static void settle()
    {
        // One turn may post work for the next, so a single pass could stop halfway through a
        // close.
        for (int turn = 0; turn < 5; ++turn)
            QCoreApplication::processEvents();
        // Closed overlays go on deleteLater, which no event loop runs here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QWidget host_;
};

TEST_F(LoadingOverlayTest, HidingClosesTheShownOverlay)
{
    auto controller = LoadingOverlay::init();
    auto closed = open(controller);
    settle();
    ASSERT_NE(host_.findChild<QWidget*>(QStringLiteral("loading_overlay")), nullptr);
    EXPECT_FALSE(*closed);
    hideLoadingDialog(*controller);
    settle();
    EXPECT_TRUE(*closed);
    // One showing per controller.
    auto again = open(controller);
    // Read without settling: showing a used controller must finish within the call itself.
    EXPECT_TRUE(*again);
}

TEST_F(LoadingOverlayTest, HidingBeforeShowingRetiresTheController)
{
    auto controller = LoadingOverlay::init();
    hideLoadingDialog(*controller);
    auto closed = open(controller);
    EXPECT_TRUE(*closed);
    EXPECT_TRUE(ModalOverlay::openOn(&host_).isEmpty());
}

TEST_F(LoadingOverlayTest, ACoveredOverlayWaitsUntilItIsOnTopAgain)
{
    auto controller = LoadingOverlay::init();
    auto closed = open(controller);
    settle();
    AppDialogOptions options;
    options.message = QStringLiteral("over it");
    // Opened after the loading overlay, the dialog lies on top of it, so the hide request below
    // meets a covered overlay and has to wait.
    [](QWidget* host, AppDialog* dialog) -> QCoro::Task<> {
        co_await showDialog(host, dialog);
    }(&host_, AppDialog::create(options));
    hideLoadingDialog(*controller);
    settle();
    EXPECT_FALSE(*closed);
    // Dismissing the dialog uncovers the overlay, which then closes on the earlier request; hide
    // isn't called again.
    host_.findChild<QPushButton*>(QStringLiteral("popup_dismiss_button"))->click();
    settle();
    EXPECT_TRUE(*closed);
}

TEST_F(LoadingOverlayTest, TheCancelLabelClosesTheOverlay)
{
    auto closed = open(LoadingOverlay::init(), QStringLiteral("Cancel"));
    host_.findChild<QPushButton*>(QStringLiteral("loading_cancel_button"))->click();
    settle();
    EXPECT_TRUE(*closed);
}

}  // namespace
}  // namespace app
