#pragma once

// The home screen's small cards of the rewards: `CheckinCard` (the daily
// check-in with the user's progress) and the small-card button styles that
// it, the remaining-time chip and the share-home card use.
//
// A tap of the check-in card starts the "checkin" content item, then checks
// in once at a time: the account-required dialog for a visitor; with
// "checkin_status" off the check-in-off dialog; otherwise the request, then
// the success dialog (counters from the reply, "check_in" 1) or the failure
// dialog by its reason ("check_in" 0 with the event type), whose
// "share_and_earn" button opens "share" and main button "store". UI thread only.
//
// Objects: "checkin_card", "checkin_card_icon", "checkin_card_label",
// "checkin_card_status"; dialogs "checkin_success_dialog",
// "checkin_failed_dialog", "checkin_off_dialog".

#include "rewards/rewards_page_services.h"
#include "foundation/json.h"

#include <QPushButton>
#include <qcoro/qcorotask.h>

#include <exception>

class QLabel;

namespace app {

class ThemeBase;

// The small home-card button: at least 42 high. Brask: white, corner
// radius 8, no border, padding 5. Default: 0xFF1F3044 with a solid
// 0xFF0EBA6C border, fully rounded ends, padding 10 and 5.
QString themedSmallButtonStyle(const ThemeBase& theme);
// Once a check-in is counted: no fill, padding 10 and 5; brask radius 8
// without border, default the 0xFF0EBA6C border with rounded ends.
QString checkinSmallButtonStyle(const ThemeBase& theme);

class CheckinCard final : public QPushButton {
    Q_OBJECT

public:
    CheckinCard(RewardsPageServices services, QWidget* parent = nullptr);

    QCoro::Task<> checkIn();
    void showCheckinSuccess(const Json& data);
    void showCheckinFailure(std::exception_ptr error);
    bool busy() const { return busy_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void rebuild();
    void tapped();

    RewardsPageServices services_;
    bool busy_ = false;
    bool hovered_ = false;
    QLabel* icon_;
    QLabel* label_;
    QLabel* status_;
};

// The card over the user model of `services`, for the home screen's slots;
// none before the model is ready.
QWidget* makeCheckinCard(const RewardsPageServices& services);

}  // namespace app
