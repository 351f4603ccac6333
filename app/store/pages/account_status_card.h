#pragma once

// The account page's row of two buttons: the plan button (when the plan
// ends, or how much data is left; pressing it flips the view, and a pass
// that finds exactly one problem shows that one) and the points button
// (the referral centre). The card follows the user model; in the last hour
// of a plan one minute timer lowers the time left. `timeUp` is derived at
// every pass, so a renewal clears it. UI thread only.

#include "foundation/clock.h"
#include "foundation/navigation_context.h"
#include "store/store_page_services.h"

#include <QWidget>

#include <chrono>

class QLabel;
class QPushButton;
class QTimer;

namespace app {

class UserModel;

// Objects: "account_status_card", "plan_status_button" with
// "plan_status_label" and "plan_status_value", "points_button" with
// "points_value".
class AccountStatusCard final : public QWidget {
    Q_OBJECT

public:
    struct Options {
        // Off in tests, which step the minute themselves.
        bool tickEveryMinute = true;
        // The time the plan's remainder is counted to.
        const Clock* clock = &systemClock();
    };

    // The card shows the user of `services`; the points button opens the
    // referral centre on `context`.
    AccountStatusCard(StorePageServices services, ContextPointer context, QWidget* parent = nullptr)
        : AccountStatusCard(std::move(services), std::move(context), Options{}, parent)
    {}
    AccountStatusCard(StorePageServices services, ContextPointer context, Options options, QWidget* parent = nullptr);

    std::chrono::seconds remaining() const { return remaining_; }
    bool timeUp() const { return timeUp_; }
    bool dataExhausted() const { return dataExhausted_; }
    bool showDataLeft() const { return showDataLeft_; }
    bool countingDown() const { return countingDown_; }
    int points() const { return points_; }

    void dependencyPass();
    // One minute of the countdown.
    void minuteTick();
    void togglePlanView();
    void retranslate();

private:
    void render();
    void stopCountdown();

    StorePageServices services_;
    ContextPointer context_;
    Options options_;
    std::chrono::seconds remaining_{0};
    QString dataLeftText_;
    bool timeUp_ = false;
    bool dataExhausted_ = false;
    bool showDataLeft_ = false;
    bool countingDown_ = false;
    int points_ = 0;

    QTimer* minuteTimer_ = nullptr;
    QPushButton* planButton_ = nullptr;
    QLabel* planIcon_ = nullptr;
    QLabel* planLabel_ = nullptr;
    QLabel* planValue_ = nullptr;
    QPushButton* pointsButton_ = nullptr;
    QLabel* pointsIcon_ = nullptr;
    QLabel* pointsLabel_ = nullptr;
    QLabel* pointsValue_ = nullptr;
};

}  // namespace app
