#pragma once

// The two poster pages: "sharePoster" (`SharePosterPage`, the referral code
// and link) and "giftCode" (`GiftPosterPage`, one store credit). Each shows
// its poster, the personalisation card and the action panel (the gift page
// only while the card is unused, and a status card with the card's dates).
//
// The texts the user types reach the poster at once and the settings 500 ms
// after the last keystroke (and when the page closes), at most 500
// characters each: every settings write rewrites the preferences file.
// Saving goes to Downloads, sharing through a private temporary folder.
// UI thread only.
//
// Objects: "sharePoster" and "giftCode" (the pages), "poster_scroll", "poster_draw" (the
// capture layer), "gift_status_card", "gift_expiry_box", "gift_used_box",
// "gift_redeemer", "gift_redeemed_date", "gift_created_date".

#include "rewards/rewards_page_services.h"
#include "foundation/api_host_status.h"
#include "foundation/navigation_context.h"
#include "foundation/route_records.h"
#include "foundation/ui_timer.h"
#include "foundation/widgets/app_page.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;

namespace app {

class AppRoot;
class PageFrame;
class PosterLinkPanel;
class PosterPersonalizeCard;
class PosterView;
class RemoteImages;
class ShareSheet;
class SettingsStore;
class UiTimer;

inline constexpr int posterTextLimit = 500;

// What both pages share: the fields, the poster, the delayed settings write.
class PosterPage : public AppPage {
    Q_OBJECT

public:
    ~PosterPage() override;

    static QString defaultSenderName();
    static constexpr auto drawKey = "poster_draw";

    QLineEdit* signatureField() const { return signature_; }
    QPlainTextEdit* messageField() const { return message_; }
    PosterView* poster() const { return poster_; }
    // Writes the settings the typing left pending now; each page flushes
    // when it closes, so that nothing typed is lost.
    void flushSettings();

protected:
    // The poster's remote pictures load through `images` (none: the built-in
    // ones show); the poster and its link are shared through `shareSheet`;
    // the delayed settings write waits on a timer of `timers`; the copied
    // link's and code's messages show on `context`; the frame shows
    // `hostActions`.
    PosterPage(RewardsPageServices services, RemoteImages* images, std::shared_ptr<ShareSheet> shareSheet,
               const UiTimerFactory& timers, ContextPointer context, ApiHostActions hostActions = {},
               QWidget* parent = nullptr);

    // The page's column under its title; `title` is the frame's title.
    void buildFrame(const QString& title);
    void setFieldTexts(const QString& signature, const QString& message);
    // Cuts the fields to the limit; gives whether anything was cut.
    void limitTexts();
    // Writes what `pendingSettings` gives 500 ms from now (the last call wins).
    void scheduleSettingsWrite();
    virtual void writeSettings() = 0;
    // Stops the delayed write; whether one was pending.
    bool takePendingSettings();
    void savePoster(const QString& fileName, const QString& successText);
    void sharePoster(const QString& fileName);
    // Re-creates the cards under the poster; the fields survive.
    void replaceCards(PosterPersonalizeCard* personalize, PosterLinkPanel* panel, QWidget* status);

    RewardsPageServices services_;
    RemoteImages* images_;
    ApiHostActions hostActions_;
    const std::shared_ptr<ShareSheet> shareSheet_;
    ContextPointer context_;
    std::shared_ptr<SettingsStore> settings_;
    QLineEdit* signature_;
    QPlainTextEdit* message_;
    PosterView* poster_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    PageFrame* frame_ = nullptr;

private:
    std::unique_ptr<UiTimer> settingsTimer_;
    bool settingsPending_ = false;
    QPointer<QWidget> personalize_;
    QPointer<QWidget> panel_;
    QPointer<QWidget> status_;
};

class SharePosterPage final : public PosterPage {
    Q_OBJECT

public:
    SharePosterPage(RewardsPageServices services, std::optional<QString> uid, std::optional<QString> referralLink,
                    RemoteImages* images, std::shared_ptr<ShareSheet> shareSheet, const UiTimerFactory& timers,
                    ContextPointer context, ApiHostActions hostActions = {}, QWidget* parent = nullptr);
    ~SharePosterPage() override;

    static QString defaultMessage();
    void retranslate() override;
    void changed();
    void reset();

private:
    void rebuild();
    void writeSettings() override;

    std::optional<QString> routeUid_;
    std::optional<QString> routeLink_;
    QString shownCode_;
    QString shownLink_;
};

class GiftPosterPage final : public PosterPage {
    Q_OBJECT

public:
    GiftPosterPage(RewardsPageServices services, std::optional<StoreCredit> card, std::optional<QString> cardNo,
                   std::optional<QString> giftLink, RemoteImages* images, std::shared_ptr<ShareSheet> shareSheet,
                   const UiTimerFactory& timers, ContextPointer context, ApiHostActions hostActions = {},
                   QWidget* parent = nullptr);
    ~GiftPosterPage() override;

    QString defaultMessage() const;
    const std::optional<StoreCredit>& shownCard() const { return card_; }
    QString code() const;
    QString fileName() const;
    void retranslate() override;
    void keepTexts();
    void resetTexts();
    void saveTexts();

private:
    void startTexts();
    void lookUp(const QString& number);
    void rebuild();
    void redrawPoster();
    QString ownLink() const;
    bool unused() const;
    bool used() const;
    bool textsChanged() const;
    QWidget* statusCard() const;
    void writeSettings() override;

    std::optional<StoreCredit> card_;
    std::optional<QString> cardNo_;
    std::optional<QString> giftLink_;
    std::optional<bool> shownUnused_;
    PosterPersonalizeCard* personalizeCard_ = nullptr;
};

// Registers "sharePoster" and "giftCode" on the app root; the posters'
// pictures load through the cache `images` gives when a page is built, and
// the pages share through `shareSheet` and time with `timers`.
// What the pages reach of the app they ask `services` for.
void registerPosterPages(AppRoot& root, std::function<RemoteImages*()> images, std::shared_ptr<ShareSheet> shareSheet,
                         UiTimerFactory timers, RewardsPageServices services);

}  // namespace app
