#pragma once

// `AdBanner`: one picked advertisement, as a banner inside a screen (the
// home footer, the top sites header) or as a pop-up over the window (the
// content preparation's placements). It keeps the placement's open and
// display counts in step with what is on screen, runs the display countdown
// (ticks of "ads_banner_time_multiplier" seconds for a banner, 1 second for
// a pop-up) and a pop-up's auto-dismiss countdown on the ads' delay timer,
// logs "ad_display" once per title, "ad_click_custom" per accepted click and
// "ad_dismiss" when a pop-up closes, and opens the item's link on a click.
//
// A banner gives up its place (releases its open count, then calls its
// hidden action) when its display time is over, when the app's language
// changes or when the signed-in account no longer qualifies; its screen then
// picks again and hands it the new pick (`setPick`), which it shows with a
// fresh countdown unless it is the same ad still counting down. A pop-up
// can be closed only once its display time is over; closing removes its
// overlay. UI thread only.
//
// Objects: "ad_banner" (property "placement", "title"), "ad_label",
// "ad_image", "ad_text", "ad_close" (its text the countdown, or the close
// glyph).

#include "backend/web_contents.h"
#include "foundation/clock.h"
#include "foundation/config_values.h"
#include "foundation/navigation_context.h"

#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QGridLayout;
class QPushButton;

namespace app {

class AdSelection;
class AnalyticsService;
class DelayTimer;
class ModalOverlay;
class UserModel;

// What a banner shows: the placement and the item.
struct AdPick {
    QString placement;
    ContentItem item;
};

// The same placement and the same shown ad: title, type, picture, link,
// behaviour set, body and extra settings (and the content's id where both
// carry one, standing for the loader's own object of each item).
bool sameAd(const AdPick& first, const AdPick& second);

// What a banner reaches of the app, each asked where it is used: the
// account whose changes re-check a shown banner, where its events are
// logged, the selection whose failed units the re-check weighs and the
// configuration's values that set a banner's tick. One left empty, or not
// ready, skips its step (without values a tick is 60 seconds).
struct AdBannerServices {
    std::function<std::shared_ptr<UserModel>()> user;
    std::function<std::shared_ptr<AnalyticsService>()> analytics;
    std::function<AdSelection*()> selection;
    ConfigValueSource configValue;
    // Whether the window is a large screen, where a picture is shown whole
    // rather than cut to cover its place; no when left empty.
    std::function<bool()> largeScreen;
};

class AdBanner final : public QWidget {
    Q_OBJECT

public:
    // `overlay` is the pop-up's overlay entry; none makes a banner. The
    // pictures load through `images` (none: the text shows instead); the
    // countdowns sleep on `timer`; a click opens the item's link on `context`;
    // `clock` tells the time of eligibility and of the click guard.
    AdBanner(AdPick pick, ModalOverlay* overlay, std::function<void()> onHidden, RemoteImages* images,
             std::shared_ptr<DelayTimer> timer, ContextPointer context, AdBannerServices services,
             const Clock* clock = &systemClock(), QWidget* parent = nullptr);
    ~AdBanner() override;

    // A new pick from the screen.
    void setPick(AdPick pick);
    // The pop-up's close control: ignored while display time is left.
    void closePopup();

    const AdPick& pick() const { return pick_; }
    bool isPopup() const { return popup_; }
    // The banner gave up its place (its open count is released).
    bool released() const { return released_; }
    int displayRemaining() const { return displayRemaining_; }
    int dismissRemaining() const { return dismissRemaining_; }
    // 0 full window, 1 floating over a dimmed window, 2 floating alone.
    int presentation() const { return presentation_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QCoro::Task<> countDisplay(QPointer<AdBanner> self, std::shared_ptr<DelayTimer> timer, int generation,
                                      std::chrono::milliseconds tick);
    static QCoro::Task<> countDismiss(QPointer<AdBanner> self, std::shared_ptr<DelayTimer> timer);

    void start();
    void buildMedia();
    QWidget* textBody();
    void startDisplayCountdown();
    void onDisplayTick();
    void onDismissTick();
    void logDisplay();
    void release(bool afterFrame);
    void updateCloseControl();
    void onLanguageChanged();
    void onAccountChanged();
    void closeOverlay(int duration);
    void click();

    AdPick pick_;
    QPointer<ModalOverlay> overlay_;
    const bool popup_;
    std::function<void()> onHidden_;
    RemoteImages* images_;
    const std::shared_ptr<DelayTimer> timer_;
    const ContextPointer context_;
    const AdBannerServices services_;
    const Clock* clock_;
    QString language_;
    bool released_ = false;
    bool closed_ = false;
    int presentation_ = 1;
    int displayRemaining_ = 0;
    int dismissRemaining_ = 0;
    // Every countdown started bumps it; a sleeper of an older one stops.
    int displayGeneration_ = 0;
    bool displayRunning_ = false;
    QSet<QString> loggedTitles_;
    qint64 createdAt_ = 0;

    QGridLayout* body_;
    QPointer<QWidget> media_;
    QPushButton* close_ = nullptr;
};

// The screens' hook: `shown` (a banner of a previous pick, or none) takes
// the new pick, or a new banner is made over the cache `images` gives,
// counting down on `timer`, opening its link on the context `context` gives
// then, reaching `services` and telling the time by `clock`; gives the
// banner to show.
std::function<QWidget*(QWidget* shown, const QString& placement, const ContentItem& item, std::function<void()> hidden)>
adBannerViews(std::function<RemoteImages*()> images, std::shared_ptr<DelayTimer> timer,
              std::function<ContextPointer()> context, AdBannerServices services, const Clock* clock = &systemClock());

// The content preparation's pop-up: an overlay entry over the app root
// hosting the banner, counting down on `timer`, opening its link on the
// root's context and telling the time by `clock`; nothing without a root.
void showAdPopup(const QString& placement, const ContentItem& item, RemoteImages* images,
                 std::shared_ptr<DelayTimer> timer, AdBannerServices services, const Clock* clock = &systemClock());

}  // namespace app
