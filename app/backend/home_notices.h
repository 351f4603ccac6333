#pragma once

// The small announcements of the home and store pages, driven by the
// account and the remote configuration:
// - `HomePopup`: the notice of "home_popup" (with the link of
//   "home_popup_link") over the home screen, at most "popup_display_limit"
//   closings per notice text, or until closed with "not_show_again" ticked;
//   a new text is shown afresh;
// - `PlanExpiryNotice`: a red bar at the bottom of the main page when a
//   signed-in paying user's plan ends within a week;
// - `ShopPopup`: the store page's notice of "shop_popup" (with the link of
//   "shop_popup_link") before the page applies a coupon it was opened with.
// The pages are reached through small interfaces, so all of it runs
// without widgets in tests. UI thread only.

#include "foundation/navigation_context.h"

#include <QColor>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app {

class SecureSettings;
class SettingsStore;
class UpdateService;
class UserAccount;

// A notice pop-up: an `AppDialog` with its title, the message at the start
// of its lines, one button and, when given, the "not_show_again" box.
struct NoticeDialog {
    QString title;
    QString message;
    QString buttonLabel;
    // The link can be opened: the button leads on rather than only closing.
    bool redirect = false;
    std::optional<bool> checked;
    QString checkLabel;
};

// The home screen as its notices see it.
class HomeNoticeScreen {
public:
    virtual ~HomeNoticeScreen() = default;
    // Whether the home screen is still shown.
    virtual bool isShown() const = 0;
    // Shows the pop-up over the screen; `onCheck` gets each change of its box.
    // Resolves with the result once it closes: true from its button.
    virtual QCoro::Task<std::optional<bool>> showNotice(NoticeDialog dialog, std::function<void(bool)> onCheck) = 0;
    // A transient message at the bottom of the main page.
    virtual void showMessage(const QString& text, std::chrono::milliseconds duration, QColor background) = 0;
};

// The store page as its notice sees it; the store pages bring the real one.
class StorePageHooks {
public:
    virtual ~StorePageHooks() = default;
    virtual bool isShown() const = 0;
    // The store's notice dialog: the text, and a button that leads to the
    // link when `linkOpens`; true when the user confirmed it.
    virtual QCoro::Task<std::optional<bool>> showStoreNoticeDialog(QString text, bool linkOpens) = 0;
    // Puts a coupon the page was opened with into its field.
    virtual void applyPendingCoupon() = 0;
};

// What the notices read of other services; each defaults to the registered
// one (configuration texts and limit, link checks and launches).
struct NoticeSources {
    std::function<QString(const QString& key)> configText;
    std::function<int()> popupDisplayLimit;
    std::function<QCoro::Task<bool>(QString link)> canOpenLink;
    // Launches the link with the system, logging the analytics event named.
    std::function<void(const QString& link, const QString& eventName)> launchLink;
    std::function<UserAccount*()> user;
    // The update service once it is ready (the home screen's channel reset
    // and update check); nothing before, or when left empty.
    std::function<std::shared_ptr<UpdateService>()> updates;
    // Where the pop-up keeps the notice last closed; none: it remembers none.
    std::shared_ptr<SecureSettings> secure;

    // The sources over the registered services (filled in by the update
    // services' registration), checking and launching links on `context`.
    static NoticeSources registered(ContextPointer context);
};

// The home notice pop-up of one home screen. Its state lives as long as the
// screen: the closings counted ("homeNoticePopupCount", read at first use),
// whether the pop-up shows and the state of its box. The notice last closed
// is kept in the sources' secure "homeNotice".
class HomePopup final {
public:
    HomePopup(std::shared_ptr<SettingsStore> settings, NoticeSources sources);

    // Opens the pop-up when it is due, or decides not to; does not wait for
    // it to close. Never two at once: a call while one shows (or is about
    // to) does nothing.
    QCoro::Task<> show(std::shared_ptr<HomeNoticeScreen> screen);
    // `HomeScreenHooks::resume`'s ownPopupOpen.
    bool showing() const { return showing_; }
    int noticeCount();
    bool notShowAgain() const { return notShowAgain_; }

private:
    QCoro::Task<> waitForClose(std::shared_ptr<HomeNoticeScreen> screen, NoticeDialog dialog, QString notice,
                               QString link, bool linkOpens);
    void onClosed(const std::optional<bool>& result, const QString& notice, const QString& link, bool linkOpens);

    std::shared_ptr<SettingsStore> settings_;
    NoticeSources sources_;
    std::optional<int> count_;
    bool showing_ = false;
    bool notShowAgain_ = false;
};

namespace PlanExpiryNotice {
// The red bar of "expiry_notice" for 10 seconds when the signed-in user's
// plan (a paid type) ends within 7 whole days.
void show(HomeNoticeScreen& screen, const NoticeSources& sources);
}  // namespace PlanExpiryNotice

// The home screen's part of self-update and the notices, as its
// `HomeServices` hands them over after the first frame and on resume: the
// pop-up of this screen, the expiry notice, and the channel reset and the
// automatic update check of the sources' `UpdateService`. None waits.
class HomeScreenNotices final {
public:
    HomeScreenNotices(std::shared_ptr<HomeNoticeScreen> screen, std::shared_ptr<SettingsStore> settings,
                      NoticeSources sources);

    void showHomePopup();
    void showPlanExpiryNotice();
    void applyChannelReset();
    // All three flags off, as after the first frame: the mode is then "force".
    void checkForUpdate();
    // `HomeScreenHooks::resume`'s ownPopupOpen.
    bool popupShowing() const { return popup_.showing(); }

private:
    std::shared_ptr<HomeNoticeScreen> screen_;
    NoticeSources sources_;
    HomePopup popup_;
};

namespace ShopPopup {
// The store notice, then the pending coupon; without a notice the coupon at
// once. Nothing more once the page is gone.
QCoro::Task<> show(std::shared_ptr<StorePageHooks> page, NoticeSources sources);
}  // namespace ShopPopup

}  // namespace app
