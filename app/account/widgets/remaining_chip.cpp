/*
 * Shows the remaining plan time or data on a button and keeps it current. Clicks, timer ticks and
 * model changes each update RemainingChipState first and then call redraw(), which copies the
 * state into the labels. The state decides when the one-second timer runs, through a hook the chip
 * adds to its services. Those services reach the model, the API client and the VPN controller at
 * call time and give plain fallback values when one is gone.
 */
#include "account/widgets/remaining_chip.h"

#include "account/user_model.h"
#include "backend/api_client.h"
#include "connection/vpn_controller.h"
#include "connection/widgets/home_dialogs.h"
#include "connection/widgets/location_dialogs.h"
#include "backend/config_service.h"
#include "foundation/app_models.h"
#include "foundation/icon_font.h"
#include "foundation/page_guard.h"
#include "foundation/service_provider.h"
#include "foundation/theme.h"
#include "foundation/widgets/app_dialog.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/icon_glyph.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <qcoro/qcorotimer.h>

using namespace std::chrono_literals;

namespace app {

namespace {

const QColor usedUpRed = QColor::fromRgba(0xFFF44336);
constexpr int timeIcon = 0xE038;
constexpr int dataIcon = 0xE660;

// Parameters are taken by value because the coroutine outlives its caller's arguments.
QCoro::Task<> showNoticeLater(bool signedIn, std::function<void()> closed)
{
    co_await QCoro::sleepFor(350ms);
    // The root is looked up after the delay, so a window opened or closed meanwhile is respected.
    // The QPointer then covers a root that goes while the dialog is open.
    const QPointer<AppRoot> root(AppRoot::current());
    DialogAnswer answer;
    if (root)
        answer = co_await showDialogAnswer(root, planExpiredDialog(signedIn, root->configValue()));
    // Runs even when there was no root to show the notice on, so the caller always learns that it
    // is over, and it runs before any navigation.
    runHook(closed);
    if (root)
        navigateToStoreOrShare(root->context(), answer);
}

}  // namespace

RemainingChipServices appRemainingChipServices(std::shared_ptr<UserModel> model, const AccountPageServices& account)
{
    RemainingChipServices services;
    // The callbacks hold the model weakly, so keeping them does not keep it alive. Once it is gone
    // they report zero time, "0 B", no order and not signed in.
    std::weak_ptr<UserModel> weak = model;
    services.remainingTime = [weak] {
        const auto held = weak.lock();
        return held ? held->remainingPlanTime() : std::chrono::seconds(0);
    };
    services.dataText = [weak] {
        const auto held = weak.lock();
        return held ? held->remainingDataText() : QStringLiteral("0 B");
    };
    services.orderId = [weak]() -> std::optional<QString> {
        const auto held = weak.lock();
        return held && held->current() ? held->current()->oid : std::nullopt;
    };
    services.signedIn = [weak] {
        const auto held = weak.lock();
        return held && held->isSignedIn();
    };
    // The client is resolved at each call, so one that appears later is used; until then the host
    // counts as unavailable.
    services.hostAvailable = [client = account.client] {
        const auto asked = provided(client);
        return asked && asked->hosts().hostHealthy();
    };
    services.turnOff = [vpn = account.vpn] {
        if (const auto controller = provided(vpn))
            startDetached(controller->turnOff(), QStringLiteral("[remaining] turn-off"));
    };
    services.showNotice = [](bool signedIn, std::function<void()> closed) {
        startDetached(showNoticeLater(signedIn, std::move(closed)), QStringLiteral("[remaining] plan expired"));
    };
    // Unlike the client and the controller, this is resolved once, here, and keeps the value it
    // has now.
    services.secure = provided(account.secure);
    return services;
}

RemainingChip::RemainingChip(std::shared_ptr<UserModel> model, RemainingChipServices services, QWidget* parent)
    : QPushButton(parent), model_(std::move(model)), state_([&services, this] {
          // state_ is initialised before ticker_, so the hook captures `this` and reads the
          // pointer only when it runs. It must not be called until the member initialisers are
          // done.
          services.setTicker = [this](bool running) {
              if (running)
                  ticker_->start();
              else
                  ticker_->stop();
          };
          // The explicit move is needed: `services` is captured by reference, and a plain return
          // would copy it.
          return std::move(services);
      }()),
      ticker_(new QTimer(this)), icon_(nullptr), label_(new QLabel), value_(new QLabel)
{
    setObjectName(QStringLiteral("remaining_chip"));
    setCursor(Qt::PointingHandCursor);
    setFlat(true);
    ticker_->setInterval(1s);
    connect(ticker_, &QTimer::timeout, this, &RemainingChip::tick);
    label_->setObjectName(QStringLiteral("remaining_chip_label"));
    value_->setObjectName(QStringLiteral("remaining_chip_value"));
    for (QLabel* line : {label_, value_}) {
        line->setAlignment(Qt::AlignCenter);
        line->setTextFormat(Qt::PlainText);
        // Lets presses on the text pass through to the button beneath, so the whole chip can be
        // clicked; the icon needs the same.
        line->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    icon_ = iconGlyph(timeIcon, 18, currentTheme().colours().primary, QStringLiteral("remaining_chip_icon"));
    icon_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(icon_);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(0);
    lines->addWidget(label_);
    lines->addWidget(value_);
    row->addLayout(lines);
    setMinimumWidth(130);
    setMinimumHeight(44);
    connect(this, &QPushButton::clicked, this, [this] {
        state_.flip();
        redraw();
    });
    // A null model is accepted; the chip then gets no change signals.
    if (model_)
        connect(model_.get(), &UserModel::changed, this, [this] {
            state_.recompute();
            redraw();
        });
    // The figures are computed before the first drawing, which would otherwise show a state that
    // was never filled.
    state_.recompute();
    redraw();
}

void RemainingChip::tick()
{
    state_.tick();
    redraw();
}

void RemainingChip::redraw()
{
    const bool data = state_.showsData();
    label_->setText(translated(data ? QStringLiteral("data_left") : QStringLiteral("time_left")));
    value_->setText(data ? state_.dataText() : state_.timeText());
    // Only the quantity on show decides the colour: with data used up but time left, the time view
    // stays uncoloured.
    const bool usedUp = data ? state_.dataExhausted() : state_.timeExpired();
    // The sheet is set in both cases, since that is what removes the red after a renewal. The
    // colour goes in as "#f44336".
    value_->setStyleSheet(usedUp ? QStringLiteral("color: %1; font-weight: 700;").arg(usedUpRed.name())
                                 : QStringLiteral("font-weight: 700;"));
    icon_->setText(iconGlyphText(data ? dataIcon : timeIcon));
}

QWidget* makeRemainingChip(const AccountPageServices& account)
{
    const auto model = provided(account.user);
    if (!model)
        return nullptr;
    // The chip is made without a parent, so the caller has to put it in a layout or delete it.
    return new RemainingChip(model, appRemainingChipServices(model, account));
}

}  // namespace app
