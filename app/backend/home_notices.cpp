/*
 * Shows the home pop-up, the plan expiry bar and the store notice, and passes the home screen's
 * update requests on. HomeScreenNotices starts its asynchronous work detached, so its callers
 * never wait. The pop-up runs from show through waitForClose to onClosed, with showing_ raised for
 * that whole stretch and the count of closings written at its end. The store notice keeps no count
 * and ends by applying the pending coupon if the page is still there.
 */
#include "backend/home_notices.h"

#include "backend/config_service.h"
#include "backend/update_service.h"
#include "foundation/app_models.h"
#include "foundation/config_values.h"
#include "foundation/locale_model.h"
#include "foundation/route_opener.h"
#include "foundation/secure_settings.h"
#include "foundation/settings_store.h"
#include "foundation/user_account.h"

namespace app {

namespace {

using namespace std::chrono_literals;

const QString noticeKey = QStringLiteral("homeNotice");
const QString countKey = QStringLiteral("homeNoticePopupCount");

}  // namespace

HomePopup::HomePopup(std::shared_ptr<SettingsStore> settings, NoticeSources sources)
    : settings_(std::move(settings)), sources_(std::move(sources))
{}

// The stored count is read once; from then on count_ is the working copy, and each change is
// written back to the settings.
int HomePopup::noticeCount()
{
    if (!count_)
        count_ = int(settings_->getInt(countKey).value_or(0));
    return *count_;
}

QCoro::Task<> HomePopup::show(std::shared_ptr<HomeNoticeScreen> screen)
{
    if (showing_)
        co_return;
    const QString notice = sources_.configText(QStringLiteral("home_popup"));
    if (notice.isEmpty()) {
        // Forgetting the last notice lets the same text, published again later, pass as a new one
        // once the limit has been reached.
        if (sources_.secure)
            sources_.secure->write(noticeKey, QString());
        co_return;
    }
    const int limit = sources_.popupDisplayLimit();
    // With a limit of 3, closings bring the count to 1, 2 and 3; from then on the same text stays
    // away, while a different one starts again from 0.
    if (noticeCount() >= limit) {
        if (sources_.secure && sources_.secure->read(noticeKey) == notice)
            co_return;
        // Another notice: its closings count from 0.
        notShowAgain_ = false;
        count_ = 0;
        settings_->setInt(countKey, 0);
        // The count is now 0, so this stops the pop-up only for a limit of 0 or less.
        if (0 >= limit)
            co_return;
    }
    // Raised before the link check is awaited, so a second trigger meanwhile
    // (the app coming back to the foreground) cannot open a second pop-up.
    showing_ = true;
    const QString link = sources_.configText(QStringLiteral("home_popup_link"));
    const bool linkOpens = co_await sources_.canOpenLink(link);
    // The screen may have gone during the link check. Lowering the flag without counting a closing
    // lets the next trigger try again.
    if (!screen->isShown()) {
        showing_ = false;
        co_return;
    }
    const LocaleModel& locale = AppModels::instance().locale();
    NoticeDialog dialog;
    dialog.title = translateKey(locale, QStringLiteral("notice_home_title"));
    dialog.message = notice;
    dialog.buttonLabel =
        translateKey(locale, linkOpens ? QStringLiteral("popup_redirect") : QStringLiteral("popup_dismiss"));
    dialog.redirect = linkOpens;
    dialog.checked = notShowAgain_;
    dialog.checkLabel = translateKey(locale, QStringLiteral("not_show_again"));
    // Detached so that show returns while the dialog is open; showing_ stays raised until onClosed
    // lowers it.
    startDetached(waitForClose(std::move(screen), std::move(dialog), notice, link, linkOpens),
                  QStringLiteral("[notice] home pop-up"));
}

// The texts are taken by value because this coroutine outlives the call of show whose locals they
// come from.
QCoro::Task<> HomePopup::waitForClose(std::shared_ptr<HomeNoticeScreen> screen, NoticeDialog dialog, QString notice,
                                      QString link, bool linkOpens)
{
    std::optional<bool> result;
    try {
        // The box writes through at each change, so onClosed sees its latest state however the
        // dialog ends.
        const std::function<void(bool)> onCheck = [this](bool value) { notShowAgain_ = value; };
        result = co_await screen->showNotice(std::move(dialog), onCheck);
    } catch (...) {
        // A failed dialog counts as a closing without a result: the flag is lowered and no link
        // opens, then the error goes on to the detached task.
        onClosed(std::nullopt, notice, link, linkOpens);
        throw;
    }
    onClosed(result, notice, link, linkOpens);
}

void HomePopup::onClosed(const std::optional<bool>& result, const QString& notice, const QString& link, bool linkOpens)
{
    if (sources_.secure)
        sources_.secure->write(noticeKey, notice);
    showing_ = false;
    // Ticking the box puts the count straight at the limit. Only the count is stored, so it is
    // what keeps the notice away after a restart.
    count_ = notShowAgain_ ? sources_.popupDisplayLimit() : noticeCount() + 1;
    settings_->setInt(countKey, *count_);
    if (linkOpens && result == true)
        sources_.launchLink(link, QStringLiteral("launch_url_home_notice"));
}

namespace PlanExpiryNotice {

void show(HomeNoticeScreen& screen, const NoticeSources& sources)
{
    const UserAccount* user = sources.user ? sources.user() : nullptr;
    if (!user || !user->isSignedIn())
        return;
    // The division drops part days: 7 days and 23 hours give 7 and still show the bar, while 8
    // full days do not.
    const qint64 days = user->remainingPlanTime().count() / (24 * 3600);
    if (days > 7 || user->planType() == QLatin1String("free"))
        return;
    const QString text = translateKey(AppModels::instance().locale(), QStringLiteral("expiry_notice"), std::nullopt,
                                      nullptr, Json{{"days", QString::number(days).toStdString()}});
    screen.showMessage(text, 10s, QColor(0xEF, 0x53, 0x50));
}

}  // namespace PlanExpiryNotice

// The sources are copied into sources_ before they are moved into popup_. Members are initialised
// in declaration order, so sources_ must stay declared ahead of popup_.
HomeScreenNotices::HomeScreenNotices(std::shared_ptr<HomeNoticeScreen> screen, std::shared_ptr<SettingsStore> settings,
                                     NoticeSources sources)
    : screen_(std::move(screen)), sources_(sources), popup_(std::move(settings), std::move(sources))
{}

void HomeScreenNotices::showHomePopup()
{
    startDetached(popup_.show(screen_), QStringLiteral("[notice] home pop-up"));
}

void HomeScreenNotices::showPlanExpiryNotice()
{
    PlanExpiryNotice::show(*screen_, sources_);
}

void HomeScreenNotices::applyChannelReset()
{
    // The service is asked for at each call, so a request made before it is ready is dropped, not
    // queued.
    if (const auto updates = sources_.updates ? sources_.updates() : nullptr)
        startDetached(updates->applyChannelReset(), QStringLiteral("[update] channel reset"));
}

void HomeScreenNotices::checkForUpdate()
{
    if (const auto updates = sources_.updates ? sources_.updates() : nullptr)
        startDetached(updates->checkForUpdate(false, false, false), QStringLiteral("[update] check"));
}

namespace ShopPopup {

QCoro::Task<> show(std::shared_ptr<StorePageHooks> page, NoticeSources sources)
{
    const QString text = sources.configText(QStringLiteral("shop_popup"));
    if (text.isEmpty()) {
        page->applyPendingCoupon();
        co_return;
    }
    const QString link = sources.configText(QStringLiteral("shop_popup_link"));
    const bool linkOpens = co_await sources.canOpenLink(link);
    if (!page->isShown())
        co_return;
    const std::optional<bool> answer = co_await page->showStoreNoticeDialog(text, linkOpens);
    // The launch does not depend on the page still being shown, but the coupon does. The coupon is
    // applied whatever the answer was.
    if (linkOpens && answer == true)
        sources.launchLink(link, QStringLiteral("launch_url_shop_notice"));
    if (page->isShown())
        page->applyPendingCoupon();
}

}  // namespace ShopPopup

}  // namespace app
