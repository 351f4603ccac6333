#pragma once

#include "account/pages/account_page_services.h"
#include "account/remaining_chip_state.h"

#include <QPushButton>

class QLabel;
class QTimer;

namespace app {

class UserModel;

// The remaining-time chip at the start of the home screen's status row
// over `RemainingChipState`: an icon and two centred lines ("time_left" or
// "data_left", then the value, red once that quantity is used up); a press
// shows the other quantity. It recomputes on every change of the user model
// and keeps one one-second ticker, stopped when it goes.
//
// Objects: "remaining_chip", "remaining_chip_label", "remaining_chip_value".
class RemainingChip final : public QPushButton {
    Q_OBJECT

public:
    // `services` less the ticker, which the chip runs itself.
    RemainingChip(std::shared_ptr<UserModel> model, RemainingChipServices services, QWidget* parent = nullptr);

    const RemainingChipState& state() const { return state_; }
    // The ticker's second, as the timer runs it.
    void tick();

private:
    void redraw();

    std::shared_ptr<UserModel> model_;
    RemainingChipState state_;
    QTimer* ticker_;
    QLabel* icon_;
    QLabel* label_;
    QLabel* value_;
};

// The services the running app gives the chip: `model`'s times, texts and
// order, the availability of the API host of the client of `account`, the
// turn-off of its VPN controller and the plan-expired notice over the app
// root, 350 ms after the expiry, whose answer opens the store or the share
// page.
RemainingChipServices appRemainingChipServices(std::shared_ptr<UserModel> model, const AccountPageServices& account);

// The chip over the user model of `account`; null before one exists.
QWidget* makeRemainingChip(const AccountPageServices& account);

}  // namespace app
