#pragma once

// `ShareHomeCard`: the home screen's small "share" card; a press opens the
// referral centre (route "share") on the root's context. Its label turns
// black while it has the keyboard focus.
//
// Objects: "share_home_card", "share_home_card_icon", "share_home_card_label".

#include "rewards/rewards_page_services.h"
#include "foundation/navigation_context.h"

#include <QPushButton>

class QLabel;

namespace app {

class ShareHomeCard final : public QPushButton {
    Q_OBJECT

public:
    explicit ShareHomeCard(ContextPointer context, QWidget* parent = nullptr);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void redraw();

    ContextPointer context_;
    QLabel* icon_;
    QLabel* label_;
};

// The status cards of the home screen: in the brask theme a column of the
// remaining-time chip, the check-in card and the share card, 10 apart; in
// the default theme the check-in and share cards, which share the status
// row equally with the chip. The share card opens its page on `context`.
// The check-in card is made over `services.rewards`, the chip by
// `services.remainingChip` (none: no chip).
struct HomeStatusCardServices {
    RewardsPageServices rewards;
    std::function<QWidget*()> remainingChip;
};
QWidget* homeStatusCards(const HomeStatusCardServices& services, bool brask, const ContextPointer& context);

}  // namespace app
