#pragma once

// The account page (route "account"): the greeting with the shown name (a
// phone-like name without its prefix and punctuation), the edit button to
// "accountManage", the level row (the level's badge, its icon while none
// resolves), the status card and the user's plans (the two slots of
// `accountPageSections`, which the store pages fill; the status card shows
// `AccountSummary` plainly until then) and, when the remote switch
// "acc_deletion_status" was on as the page opened, the deletion button.
// Without a signed-in user it asks for an account once drawn, except after
// its own successful deletion.
//
// Objects: "account_page", "account_greeting", "account_edit_button",
// "account_level", "account_summary", "delete_account_button".

#include "account/pages/account_page_services.h"
#include "foundation/api_host_status.h"
#include "foundation/config_values.h"
#include "foundation/widgets/app_page.h"

#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace app {

class PageFrame;
class UserModel;

// The account status card's state: the remaining time (counted down by a
// 60-second countdown in the last hour), the traffic and the points, and
// which of time and traffic shows first. UI-free.
class AccountSummary {
public:
    struct Facts {
        std::chrono::seconds remaining{0};
        QString dataText = QStringLiteral("0 B");
        int points = 0;
    };

    // On every change of the user model; `setCountdown` starts or stops the
    // 60-second countdown that calls `tick`.
    void update(const Facts& facts, const std::function<void(bool running)>& setCountdown);
    void tick(const std::function<void(bool running)>& setCountdown);

    std::chrono::seconds remaining() const { return remaining_; }
    const QString& dataText() const { return dataText_; }
    bool dataExhausted() const { return dataExhausted_; }
    int points() const { return points_; }
    bool timeExpired() const { return timeExpired_; }
    bool showsData() const { return showData_; }
    bool countingDown() const { return counting_; }

private:
    std::chrono::seconds remaining_{0};
    QString dataText_;
    bool dataExhausted_ = false;
    int points_ = 0;
    bool timeExpired_ = false;
    bool showData_ = false;
    bool counting_ = false;
};

// The two slots of the account page that the store pages fill: the status
// card (given the page's summary) and the list of the user's plans.
struct AccountPageSections {
    std::function<QWidget*(const AccountSummary& summary)> statusCard;
    std::function<QWidget*()> myPlans;
};
AccountPageSections& accountPageSections();

class AccountPage final : public AppPage {
    Q_OBJECT

public:
    // The deletion is offered while the switch "acc_deletion_status" of
    // `featureEnabled` is on when the page is made; it runs over `services`.
    AccountPage(std::shared_ptr<UserModel> model, const FeatureSwitches& featureEnabled,
                ApiHostActions hostActions = {}, AccountPageServices services = {}, QWidget* parent = nullptr);

    const AccountSummary& summary() const { return summary_; }
    bool deleteAllowed() const { return deleteAllowed_; }
    bool deleted() const { return deleted_; }
    QString shownName() const { return shownName_; }
    QString level() const { return level_; }
    void retranslate() override;

private:
    void onModelChanged();
    void redrawSummary();
    void startDeletion();

    AccountPageServices services_;
    std::shared_ptr<UserModel> model_;
    PageFrame* frame_;
    QLabel* greeting_;
    QLabel* levelText_;
    QVBoxLayout* badgeBox_;
    QLabel* summaryText_ = nullptr;
    QPushButton* edit_;
    QPushButton* delete_ = nullptr;
    AccountSummary summary_;
    QTimer countdown_;
    QString shownName_;
    QString level_ = QStringLiteral("free");
    QString badgeLevel_;
    bool deleteAllowed_ = false;
    bool deleted_ = false;
};

// The page of the user model of `services`, looked up as it is made.
QWidget* makeAccountPage(AccountPageServices services, const FeatureSwitches& featureEnabled,
                         ApiHostActions hostActions = {});

// Lays `body` into `page` as the scrolling body of a page frame titled
// `title`, with the page's host actions.
PageFrame* setScrollingFrame(QWidget* page, QWidget* body, const QString& title, const ApiHostActions& hostActions,
                             std::shared_ptr<AssetResolver> assets);

}  // namespace app
