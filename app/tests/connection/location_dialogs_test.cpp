// The region test's screens on a real app root, offscreen: the progress
// overlay with its texts, closed by the test or cancelled by the user; the
// VIP and SVIP location dialogs and where their buttons lead; the no-server
// dialog.
#include "connection/widgets/location_dialogs.h"

#include "vpn_controller_fixture.h"

#include "foundation/app_models.h"
#include "foundation/locale_model.h"
#include "foundation/widgets/modal_overlay.h"
#include "harness/shown_app_root.h"

#include <QLabel>
#include <QPushButton>

namespace app::testing {
namespace {

// Every test gets a fresh root with the "nodes" page pushed and the English table loaded. A dialog
// call returns a task that stays pending while the dialog is open, so the helpers find its widgets
// through the topmost overlay of root_.
class LocationDialogsTest : public VpnControllerFixture {
protected:
    void SetUp() override
    {
        VpnControllerFixture::SetUp();
        // The models outlive a single test, so the reset comes before the table is loaded and
        // before the root that uses it is built.
        AppModels::instance().reset();
        AppModels::instance().locale().loadBuiltInTable(QStringLiteral(BRASK_L10N_SOURCE_DIR), QStringLiteral("en"));
        root_ = shownAppRoot();
        root_->router().push(text("nodes"));
    }

    void TearDown() override
    {
        // A test that stopped at a failed assertion can leave an overlay open. It is closed
        // without a result while the root it sits on still exists.
        for (ModalOverlay* overlay : ModalOverlay::openOn(root_.get()))
            overlay->close(std::nullopt);
        root_.reset();
        AppModels::instance().reset();
        VpnControllerFixture::TearDown();
    }

    QWidget* topPanel() const
    {
        // The last overlay of the list counts as the topmost. With none open the result is null,
        // which the helpers below turn into an empty string or a null button, so they can be
        // polled before a dialog appears.
        const QList<ModalOverlay*> open = ModalOverlay::openOn(root_.get());
        return open.isEmpty() ? nullptr : open.last()->panel();
    }
    QString topPanelName() const { return topPanel() ? topPanel()->objectName() : QString(); }
    template <typename W>
    QString textOf(const char* name) const
    {
        const W* widget = topPanel() ? topPanel()->findChild<W*>(text(name)) : nullptr;
        return widget ? widget->text() : QString();
    }
    QPushButton* button(const char* name) const
    {
        return topPanel() ? topPanel()->findChild<QPushButton*>(text(name)) : nullptr;
    }
    static QString translated(const char* key) { return translateKey(AppModels::instance().locale(), text(key)); }

    // Pumps events until the task is ready, then moves it into run() for the result, so a caller
    // must not use the task afterwards. The check is an EXPECT because an ASSERT cannot stand in a
    // function that returns a value.
    template <typename T>
    static T finished(QCoro::Task<T>& task)
    {
        EXPECT_TRUE(pumpUntil([&task] { return task.isReady(); }));
        return run(std::move(task));
    }

    AppRootRegionTestScreens screens_;
    std::unique_ptr<AppRoot> root_;
};

TEST_F(LocationDialogsTest, TheProgressOverlayShowsItsTextsAndTellsACancelFromAHide)
{
    const QString message = translated("region_select");
    // A missing label also reads as an empty string, so an empty translation would let the
    // comparison below pass without any text shown.
    ASSERT_FALSE(message.isEmpty());
    // Each closing way twice: a showing must leave its texts intact for the next.
    for (const bool cancel : {false, true, false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "hidden");
        // The task is held, not awaited: it ends when the overlay closes, with true for a cancel
        // and false for hideProgress().
        QCoro::Task<bool> showing = screens_.showProgress(text("region_select"), text("cancel_node_test"));
        ASSERT_TRUE(pumpUntil([this] { return topPanelName() == text("loading_overlay"); }));
        EXPECT_EQ(textOf<QLabel>("loading_message"), message);
        ASSERT_NE(button("loading_cancel_button"), nullptr);
        EXPECT_EQ(button("loading_cancel_button")->text(), translated("cancel_node_test"));
        if (cancel)
            button("loading_cancel_button")->click();
        else
            screens_.hideProgress();
        EXPECT_EQ(finished(showing), cancel);
        // The next round waits for the same panel name, so the old overlay must be gone or that
        // wait would end on it.
        EXPECT_TRUE(pumpUntil([this] { return topPanel() == nullptr; }));
    }
    EXPECT_EQ(translated("region_select"), message);
}

TEST_F(LocationDialogsTest, TheLocationDialogsLeadToTheStoreOrTheSharePage)
{
    struct Case {
        bool svip;
        const char* userType;
        const char* press;
        const char* title;
        const char* route;
        QVariant storeArguments;
    };
    // The dismiss button is not a plain close here: it leads to the store, and the share button to
    // the share page. In the SVIP case the store also receives the map with type "vip"; the other
    // two expect no arguments.
    const Case cases[] = {
        {false, "free", "popup_dismiss_button", "vip_location_not_allowed_title", "store", QVariant()},
        {false, "free", "popup_action_share", "vip_location_not_allowed_title", "share", QVariant()},
        {true, "vip", "popup_dismiss_button", "svip_location_not_allowed_title", "store",
         QVariantMap{{text("type"), text("vip")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.title) + " " + c.press);
        // The round before left the router on the store or share page, so each one starts again
        // from "nodes".
        root_->router().go(text("nodes"));
        QCoro::Task<> showing = screens_.showLocationNotAllowed(c.svip, text(c.userType));
        ASSERT_TRUE(pumpUntil([this] { return button("popup_action_share") != nullptr; }));
        EXPECT_EQ(textOf<QLabel>("popup_title"), translated(c.title));
        // The key comes from the user type: "free" gives "free_user", whose text must appear
        // somewhere in the line.
        EXPECT_TRUE(textOf<QLabel>("popup_line").contains(translated((std::string(c.userType) + "_user").c_str())))
            << textOf<QLabel>("popup_line").toStdString();
        EXPECT_EQ(button("popup_action_share")->text(), translated("share_and_earn"));
        button(c.press)->click();
        finished(showing);
        EXPECT_EQ(root_->router().top().name, text(c.route));
        EXPECT_EQ(root_->router().top().extra, c.storeArguments);
    }
}

TEST_F(LocationDialogsTest, TheNoServerDialogSaysSoAndCloses)
{
    QCoro::Task<> showing = screens_.showNoServer();
    ASSERT_TRUE(pumpUntil([this] { return topPanelName() == text("region_no_server"); }));
    EXPECT_EQ(textOf<QLabel>("popup_line"), translated("region_no_server"));
    button("popup_dismiss_button")->click();
    finished(showing);
    // No pumping here: the overlay must already be gone when the task ends. The route below must
    // also be unchanged, since this dialog leads nowhere.
    EXPECT_EQ(topPanel(), nullptr);
    EXPECT_EQ(root_->router().top().name, text("nodes"));
}

}  // namespace
}  // namespace app::testing
