/*
 * Builds the page with the log-in button and the title, and turns the guest flow's screen calls
 * into overlays and dialogs over that page. A press on the button runs the flow, which reaches the
 * page again through HomeGuestScreen. That class holds the page by a guard, because a coroutine
 * can still be waiting on a dialog when the page is deleted. The two overlay controllers live in
 * the page, where the screen sets and clears them. The flow's services come from the service
 * locator, and its callbacks look their service up again at each call.
 */
#include "account/widgets/home_page.h"

#include "account/user_model.h"
#include "account/widgets/account_dialogs.h"
#include "account/widgets/sign_in_prompt.h"
#include "backend/config_service.h"
#include "backend/web_contents.h"
#include "foundation/analytics_service.h"
#include "foundation/app_models.h"
#include "foundation/icon_font.h"
#include "foundation/locale_model.h"
#include "foundation/page_guard.h"
#include "foundation/service_locator.h"
#include "foundation/settings_store.h"
#include "foundation/startup.h"
#include "foundation/widgets/app_dialog.h"
#include "foundation/theme.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/icon_glyph.h"
#include "foundation/widgets/loading_overlay.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

namespace {

// The person in a circle.
constexpr int loginGlyph = 0xE853;

// Shows `controller`'s overlay over `host` without waiting for it to close.
void showOverlay(const std::shared_ptr<LoadingOverlay>& controller, QWidget* host)
{
    if (!host)
        return;
    // The controller and host are passed as arguments, not captured: a coroutine keeps its
    // parameters in its own frame, while captures would die with the temporary lambda at the end
    // of this statement.
    runGuarded([](std::shared_ptr<LoadingOverlay> shown, QPointer<QWidget> over) -> QCoro::Task<> {
        if (over) {
            QCoro::Task<std::optional<bool>> showing = LoadingOverlay::show(std::move(shown), over);
            co_await std::move(showing);
        }
    }(controller, host));
}

// Takes the pointer by reference so that the page's own member is cleared too. A second call finds
// null and does nothing.
void hideOverlay(std::shared_ptr<LoadingOverlay>& controller)
{
    if (controller)
        hideLoadingDialog(*controller);
    controller.reset();
}

}  // namespace

// The home page as the guest flow's screen; it outlives the page, and
// answers as a screen no longer shown once the page has gone.
class HomeGuestScreen final : public GuestScreen {
public:
    explicit HomeGuestScreen(HomePage* page) : page_(guardPage(page)) {}

    bool isShown() const override { return bool(page_); }

    void showLoading() override
    {
        if (HomePage* page = page_.get()) {
            // The controller is stored before the overlay is shown, so hideLoading has something
            // to hide however early it comes.
            page->loading_ = LoadingOverlay::init();
            showOverlay(page->loading_, accountDialogHost(page));
        }
    }
    void hideLoading() override
    {
        if (HomePage* page = page_.get())
            hideOverlay(page->loading_);
    }

    void openSlotOverlay() override
    {
        if (HomePage* page = page_.get()) {
            page->slot_ = LoadingOverlay::init();
            showOverlay(page->slot_, accountDialogHost(page));
        }
    }
    void closeSlotOverlay() override
    {
        if (HomePage* page = page_.get())
            hideOverlay(page->slot_);
    }
    bool slotOverlayOpen() const override
    {
        // Open means that the page still exists, slot_ is set and no hide was requested on it. The
        // last test covers an overlay asked to hide while slot_ still points to it.
        const HomePage* page = page_.get();
        return page && page->slot_ && !page->slot_->hideRequested();
    }

    QCoro::Task<DialogAnswer> showOfferDialog() override
    {
        // Without a page or a host there is nobody to ask, and the flow gets the empty answer.
        QWidget* host = accountDialogHost(page_.get());
        if (!host)
            co_return std::nullopt;
        QCoro::Task<DialogAnswer> showing = showDialogAnswer(host, guestOfferDialog());
        co_return co_await std::move(showing);
    }
    // The app:: prefix is needed here and in the next method: inside the class the plain name
    // finds the member, which hides the free function that takes a page.
    QCoro::Task<> showAccountRequiredDialog() override { return app::showAccountRequiredDialog(page_.get()); }
    QCoro::Task<> showGuestStatusDialog() override { return app::showGuestStatusDialog(page_.get()); }
    QCoro::Task<> showGuestModeOffDialog() override { return showPlain(guestModeOffDialog()); }
    QCoro::Task<> showGuestSuccessDialog() override { return showPlain(guestModeSuccessDialog()); }
    QCoro::Task<> showGuestFailedDialog(QString message) override
    {
        // The page can be deleted while the dialog is open. The QPointer then reads null after the
        // wait, so routing never receives a dangling pointer.
        const QPointer<QWidget> page = page_.get();
        QWidget* host = accountDialogHost(page);
        if (!host)
            co_return;
        QCoro::Task<DialogAnswer> showing = showDialogAnswer(host, guestModeFailedDialog(message));
        const DialogAnswer answer = co_await std::move(showing);
        QCoro::Task<> routing = routeAccountDialogResult(page, false, std::nullopt, answer);
        co_await std::move(routing);
    }
    void openAccountPage(const QString& route) override
    {
        // The route is passed where a dialog's answer would go, so opening a page directly takes
        // the same path as choosing it in a dialog.
        runGuarded(routeAccountDialogResult(page_.get(), false, std::nullopt, route));
    }
    // The connect road joins the home page with the home screen; until then
    // the page's log-in button, which never connects, is its only caller.
    QCoro::Task<> toggleConnection() override { co_return; }

private:
    // Takes over `dialog`, which the caller has already built. With no host to show it on, it has
    // to be deleted here or it would leak.
    QCoro::Task<> showPlain(AppDialog* dialog)
    {
        QWidget* host = accountDialogHost(page_.get());
        if (!host) {
            delete dialog;
            co_return;
        }
        QCoro::Task<std::optional<bool>> showing = showDialog(host, dialog);
        co_await std::move(showing);
    }

    PageGuard<HomePage> page_;
};

// model_ copies its pointer out of `services` here, before the constructor body moves `services`
// into the flow.
HomePage::HomePage(GuestFlowServices services, QWidget* parent) : AppPage(parent), model_(services.model)
{
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    bar->addStretch();
    login_ = new QPushButton(iconGlyphText(loginGlyph));
    login_->setObjectName(QStringLiteral("home_login_button"));
    login_->setCursor(Qt::PointingHandCursor);
    login_->setFlat(true);
    login_->setStyleSheet(QStringLiteral("QPushButton#home_login_button { font-family: \"%1\"; font-size: 28px; "
                                         "background: transparent; border: none; color: %2; padding: 4px; }")
                              .arg(iconFontFamily(), colourCss(currentTheme().colours().primary)));
    connect(login_, &QPushButton::clicked, this, &HomePage::pressLogin);
    // The bar belongs to no widget yet, so the button gets the page as its parent only when the
    // bar is added to the page's layout.
    bar->addWidget(login_);
    layout->addLayout(bar);
    // This stretch and the one after the title share the spare height equally, which keeps the
    // title centred below the bar.
    layout->addStretch();
    title_ = new QLabel;
    title_->setObjectName(QStringLiteral("page_title"));
    title_->setAlignment(Qt::AlignCenter);
    title_->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: bold;"));
    layout->addWidget(title_);
    layout->addStretch();
    // The flow comes after the widgets and takes what is left of `services`, so nothing below may
    // read that parameter again.
    flow_ = GuestFlow::create(std::move(services), std::make_shared<HomeGuestScreen>(this));
    if (model_)
        connect(model_, &UserModel::changed, this, &HomePage::updateFromModel);
    // Sets the button's first state, as the signal reports later changes only. Both calls use
    // login_ and so must follow its creation.
    updateFromModel();
    retranslate();
}

void HomePage::retranslate()
{
    const LocaleModel& locale = AppModels::instance().locale();
    title_->setText(appDisplayName(locale));
    login_->setToolTip(translateKey(locale, QStringLiteral("login")));
}

void HomePage::updateFromModel() { login_->setVisible(model_ && !model_->isSignedIn()); }

// The flow's task is started and not waited for, so the click handler returns while dialogs may
// still be open.
void HomePage::pressLogin() { runGuarded(flow_->pressLogin()); }

GuestFlowServices appGuestFlowServices()
{
    ServiceLocator& locator = ServiceLocator::instance();
    GuestFlowServices services;
    // This is a plain pointer that HomePage keeps as model_, so the model has to outlive the page.
    services.model = locator.readyOrNull<UserModel>().get();
    services.settings = locator.readyOrNull<SettingsStore>();
    services.refreshConfig = []() -> QCoro::Task<> {
        // No maximum age: fetched anew unless a fetch runs already.
        if (const auto config = ServiceLocator::instance().readyOrNull<ConfigService>()) {
            // `config` stays in the coroutine's frame during the wait, which holds the service
            // until the refresh has ended.
            QCoro::Task<RefreshOutcome> refreshing = config->refreshConfig(RefreshConfigOptions{});
            co_await std::move(refreshing);
        }
    };
    services.prepareContent = [](const QString& placement) {
        // Preparation runs in the background and the flow does not wait for it. Without the
        // service the call does nothing.
        if (const auto contents = ServiceLocator::instance().readyOrNull<WebContents>())
            runGuarded(contents->prepareContentItem(placement));
    };
    services.logEvent = [](const QString& name, const Json& parameters) {
        if (const auto analytics = ServiceLocator::instance().readyOrNull<AnalyticsService>())
            analytics->logEvent(name, parameters);
    };
    return services;
}

void registerGuestPages(AppRoot& root)
{
    // Each request builds a new page with freshly gathered services, so a model that became ready
    // after registration is still picked up.
    root.setPageBuilder(QStringLiteral("home"), [](const PageRequest&) { return new HomePage(appGuestFlowServices()); });
    registerSignInPromptPages(root);
}

}  // namespace app
