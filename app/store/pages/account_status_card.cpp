/*
 * Shows a plan button and a points button, fed from the current user. dependencyPass reads the
 * user into the fields, starts or stops the minute timer and picks the view; render then paints,
 * mostly from those fields. A change of the user runs a full pass, while the toggle and a language
 * change only paint again. Minute ticks lower the stored time without reading the clock, and the
 * next pass replaces it with a fresh value.
 */
#include "store/pages/account_status_card.h"

#include "account/user.h"
#include "account/user_model.h"
#include "foundation/app_models.h"
#include "foundation/clock.h"
#include "foundation/locale_model.h"
#include "foundation/navigation_context.h"
#include "foundation/route_opener.h"
#include "foundation/service_provider.h"
#include "foundation/startup.h"
#include "foundation/theme.h"
#include "foundation/icon_font.h"
#include "foundation/widgets/icon_glyph.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace app {

namespace {

using namespace std::chrono_literals;

// Null without a user model or a current user. The pointer leads into data the model holds, so use
// it within the calling method and do not keep it.
const User* currentUser(const StorePageServices& services)
{
    const auto user = provided(services.user);
    return user && user->current() ? &*user->current() : nullptr;
}

// The labels come back through the reference and pointer arguments, because render() fills them
// later. They are made without a parent; the layouts hand them to the button's widget tree, which
// then owns them.
QPushButton* cardButton(const QString& name, QLabel*& label, QLabel*& value, QLabel** icon)
{
    auto* button = new QPushButton;
    button->setObjectName(name);
    button->setMinimumHeight(60);
    button->setCursor(Qt::PointingHandCursor);
    const bool brask = currentTheme().isBrask();
    button->setStyleSheet(
        brask ? QStringLiteral("QPushButton { background: white; border-radius: 12px; }")
              : QStringLiteral("QPushButton { background: #222222; border: 1px solid #0eba6c; border-radius: 12px; }"));
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(6);
    *icon = new QLabel;
    row->addWidget(*icon);
    auto* block = new QWidget;
    block->setMinimumWidth(150);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    label = new QLabel;
    // Any name other than "plan_status_button" gets the points names.
    label->setObjectName(name == QLatin1String("plan_status_button") ? QStringLiteral("plan_status_label")
                                                                     : QStringLiteral("points_label"));
    value = new QLabel;
    value->setObjectName(name == QLatin1String("plan_status_button") ? QStringLiteral("plan_status_value")
                                                                     : QStringLiteral("points_value"));
    value->setWordWrap(true);
    column->addWidget(label);
    column->addWidget(value);
    row->addWidget(block, 1);
    // A button does not grow to its layout by itself: without this the row
    // squeezes the label and value to their first letters.
    button->setMinimumSize(row->totalMinimumSize().expandedTo(QSize(0, 60)));
    return button;
}

}  // namespace

AccountStatusCard::AccountStatusCard(StorePageServices services, ContextPointer context, Options options,
                                     QWidget* parent)
    : QWidget(parent), services_(std::move(services)), context_(std::move(context)), options_(options)
{
    setObjectName(QStringLiteral("account_status_card"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(20);
    row->addStretch(1);
    planButton_ = cardButton(QStringLiteral("plan_status_button"), planLabel_, planValue_, &planIcon_);
    pointsButton_ = cardButton(QStringLiteral("points_button"), pointsLabel_, pointsValue_, &pointsIcon_);
    row->addWidget(planButton_);
    row->addWidget(pointsButton_);
    row->addStretch(1);

    minuteTimer_ = new QTimer(this);
    // Must match the 60 s that minuteTick takes off.
    minuteTimer_->setInterval(60s);
    connect(minuteTimer_, &QTimer::timeout, this, &AccountStatusCard::minuteTick);
    connect(planButton_, &QPushButton::clicked, this, &AccountStatusCard::togglePlanView);
    connect(pointsButton_, &QPushButton::clicked, this, [context = context_] {
        OpenRouteOptions route;
        route.replace = true;
        runGuarded(openRoute(QStringLiteral("share"), context, std::move(route)));
    });
    if (const auto user = provided(services_.user))
        connect(user.get(), &UserModel::changed, this, &AccountStatusCard::dependencyPass);
    // Placed inside another page, the card follows the language itself.
    connect(&AppModels::instance().locale(), &LocaleModel::changed, this, &AccountStatusCard::retranslate);
    // Comes last, because the pass uses the timer and the labels made above.
    dependencyPass();
}

void AccountStatusCard::dependencyPass()
{
    const User* user = currentUser(services_);
    dataLeftText_ = remainingDataText(user);
    // Compared as text, so it depends on remainingDataText writing an empty allowance exactly as
    // "0 B".
    dataExhausted_ = dataLeftText_ == QLatin1String("0 B");
    points_ = user ? user->point : 0;
    remaining_ = remainingPlanTime(user, options_.clock->now());
    // Derived afresh at every pass: a renewed plan is no longer up.
    timeUp_ = remaining_ < 1s;
    // Under 1 s the plan is up, from 1 s to under 1 h it counts down, from 1 h on no countdown
    // runs: 59 min 59 s starts the timer, 60 min does not.
    if (timeUp_) {
        stopCountdown();
    } else if (remaining_ < 1h) {
        // A running countdown is left alone; starting the timer again at each change of the user
        // would push the next tick back by up to a minute.
        if (!countingDown_) {
            countingDown_ = true;
            if (options_.tickEveryMinute)
                minuteTimer_->start();
        }
    } else {
        stopCountdown();
    }
    // A running plan at "0 B" switches to the data view, an ended plan with data left to the
    // expiry. With both problems or neither the view stays, so the user's own toggle survives such
    // a pass.
    if (!timeUp_ && dataExhausted_)
        showDataLeft_ = true;
    else if (timeUp_ && !dataExhausted_)
        showDataLeft_ = false;
    render();
}

void AccountStatusCard::minuteTick()
{
    if (!countingDown_)
        return;
    // The last tick is the one that finds 60 s or less: from 150 s, two ticks leave 90 s and then
    // 30 s, and the third sets the time up.
    if (remaining_ <= 60s) {
        stopCountdown();
        timeUp_ = true;
        render();
        return;
    }
    // Nothing is painted here: the card shows the end date, not the minutes left, so the visible
    // text stays the same.
    remaining_ -= 60s;
}

// Clearing the flag matters as much as stopping the timer, since dependencyPass starts it again
// only when the flag is false.
void AccountStatusCard::stopCountdown()
{
    countingDown_ = false;
    minuteTimer_->stop();
}

void AccountStatusCard::togglePlanView()
{
    showDataLeft_ = !showDataLeft_;
    render();
}

void AccountStatusCard::retranslate()
{
    render();
}

void AccountStatusCard::render()
{
    const bool brask = currentTheme().isBrask();
    const QString plain = brask ? QStringLiteral("black") : QStringLiteral("white");
    const QString red = QStringLiteral("#f44336");
    const int planCode = showDataLeft_ ? (brask ? 0xe660 : 0xf691) : (brask ? 0xe662 : 0xe038);
    planIcon_->setText(iconGlyphText(planCode));
    planIcon_->setStyleSheet(iconFontCss(24, QColor(plain)));
    pointsIcon_->setText(iconGlyphText(brask ? 0xe389 : 0xe1a1));
    pointsIcon_->setStyleSheet(iconFontCss(24, QColor(plain)));
    const QString labelCss = QStringLiteral("font-size: 10pt; color: %1;").arg(plain);
    planLabel_->setStyleSheet(labelCss);
    pointsLabel_->setStyleSheet(labelCss);
    if (showDataLeft_) {
        planLabel_->setText(translated(QStringLiteral("data_left")));
        planValue_->setTextFormat(Qt::PlainText);
        planValue_->setText(dataLeftText_);
        planValue_->setStyleSheet(QStringLiteral("font-size: 12pt; color: %1;").arg(dataExhausted_ ? red : plain));
    } else {
        planLabel_->setText(translated(QStringLiteral("expiry")));
        const User* user = currentUser(services_);
        planValue_->setTextFormat(Qt::PlainText);
        // The end time is read from the user at each paint, as no field holds it, and is shown in
        // local time. Without a user or an end time the text says "not applicable".
        if (user && user->endTime) {
            const QDateTime end = user->endTime->toLocalTime();
            planValue_->setText(end.toString(QStringLiteral("yyyy-MM-dd ")) + end.toString(QStringLiteral("HH:mm")));
        } else {
            planValue_->setText(translated(QStringLiteral("not_applicable")));
        }
        planValue_->setStyleSheet(QStringLiteral("font-size: 12pt; color: %1;").arg(timeUp_ ? red : plain));
    }
    pointsLabel_->setText(translated(QStringLiteral("my_point")));
    pointsValue_->setText(QString::number(points_));
    pointsValue_->setStyleSheet(QStringLiteral("font-size: 12pt; color: %1;").arg(plain));
}

}  // namespace app
