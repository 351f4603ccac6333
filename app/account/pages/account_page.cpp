/*
 * Builds the account page and keeps it in step with the user model. The constructor lays out the
 * widgets once. Afterwards each change signal runs onModelChanged, which derives the level and
 * shown name, feeds fresh facts to the summary and ends in retranslate, where the texts are
 * written. The summary holds no timer of its own: it asks for one through a callback, and the
 * page's timer calls its tick and redraws. Deletion runs as a detached coroutine that may outlast
 * the page.
 */
#include "account/pages/account_page.h"

#include "account/account_inputs.h"
#include "account/recommended_plan.h"
#include "account/user_model.h"
#include "account/widgets/account_deletion.h"
#include "account/widgets/account_dialogs.h"
#include "backend/config_service.h"
#include "foundation/app_models.h"
#include "foundation/asset_paths.h"
#include "foundation/config_values.h"
#include "foundation/page_guard.h"
#include "foundation/service_provider.h"
#include "foundation/theme.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/async_asset_image.h"
#include "foundation/widgets/icon_glyph.h"
#include "foundation/widgets/page_frame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace app {

namespace {

// An unknown level falls back to the free badge. Only %1 is filled in here, so "vip" gives
// "assets/images/themes/{{theme}}/vip_badge.png", with the theme mark still in the path passed to
// pendingAssetPath.
QString badgeTemplate(const QString& level)
{
    const QString name = level == QLatin1String("vip") ? QStringLiteral("vip")
        : level == QLatin1String("regular")            ? QStringLiteral("regular")
                                                       : QStringLiteral("free");
    return QStringLiteral("assets/images/themes/{{theme}}/%1_badge.png").arg(name);
}

// Falls back to the free icon for the same levels as badgeTemplate, so a new level has to be added
// to both. The 28 matches the glyph size and badge width used in onModelChanged.
LevelIcon levelIconOf(const QString& level)
{
    if (level == QLatin1String("vip"))
        return vipLevelIcon(28);
    if (level == QLatin1String("regular"))
        return regularLevelIcon(28);
    return freeLevelIcon(28);
}

QLabel* plainLabel(const char* name)
{
    auto* label = new QLabel;
    label->setObjectName(QString::fromLatin1(name));
    // With the default automatic format, a user name that contains markup would be drawn as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// The status card as this subsystem shows it until the store pages bring theirs.
QLabel* plainSummaryCard()
{
    QLabel* card = plainLabel("account_summary");
    card->setStyleSheet(QStringLiteral("QLabel { border: 1px solid #BDBDBD; border-radius: 8px; padding: 12px; }"));
    return card;
}

}  // namespace

void AccountSummary::update(const Facts& facts, const std::function<void(bool)>& setCountdown)
{
    dataText_ = facts.dataText;
    // An exact match on the text, which is also the default of Facts; an empty figure written in
    // any other unit would count as traffic left.
    dataExhausted_ = dataText_ == QLatin1String("0 B");
    points_ = facts.points;
    remaining_ = facts.remaining;
    // Starts in the last hour: 3599 seconds qualify, 3600 do not. The counting_ check keeps
    // further updates within that hour from restarting the timer, which would put off the next
    // tick each time.
    if (remaining_ >= 1s && remaining_ < 1h && !counting_) {
        timeExpired_ = false;
        counting_ = true;
        runHook(setCountdown, true);
    } else if (remaining_ < 1s) {
        timeExpired_ = true;
        if (counting_) {
            counting_ = false;
            runHook(setCountdown, false);
        }
    }
    // The order changes only when exactly one of the two has run out, and the one still left goes
    // first. With both left or both used up, the earlier order stays.
    if (!timeExpired_ && dataExhausted_)
        showData_ = true;
    else if (timeExpired_ && !dataExhausted_)
        showData_ = false;
}

// Each call stands for one elapsed minute. From 150 seconds the ticks leave 90, then 30, and the
// third one expires the plan. That last tick leaves remaining_ at 30, so readers must check
// timeExpired() before using the figure.
void AccountSummary::tick(const std::function<void(bool)>& setCountdown)
{
    // The bound is 61 rather than 60 so that at least one second remains after the subtraction;
    // exactly 60 seconds left counts as expired.
    if (remaining_ < 61s) {
        counting_ = false;
        runHook(setCountdown, false);
        timeExpired_ = true;
        return;
    }
    remaining_ -= 60s;
}

AccountPageSections& accountPageSections()
{
    // Created on the first call and shared by all pages. The page constructor reads the slots
    // once, so they have to be filled before a page is made.
    static AccountPageSections sections;
    return sections;
}

AccountPage::AccountPage(std::shared_ptr<UserModel> model, const FeatureSwitches& featureEnabled,
                         ApiHostActions hostActions, AccountPageServices services, QWidget* parent)
    : AppPage(parent), services_(std::move(services)), model_(std::move(model)),
      greeting_(plainLabel("account_greeting")), levelText_(plainLabel("account_level")), badgeBox_(new QVBoxLayout),
      edit_(new QPushButton)
{
    setObjectName(QStringLiteral("account_page"));
    // Read once: a switch that changes later does not affect an open page. An empty function
    // counts as off.
    deleteAllowed_ = featureEnabled && featureEnabled(QStringLiteral("acc_deletion_status"));
    // Must equal the 60 seconds that AccountSummary::tick subtracts, or the shown time drifts from
    // the real one.
    countdown_.setInterval(60s);
    connect(&countdown_, &QTimer::timeout, this, [this] {
        summary_.tick([this](bool running) { running ? countdown_.start() : countdown_.stop(); });
        redrawSummary();
    });

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 12, 20, 20);
    column->setSpacing(12);
    greeting_->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 700;"));
    auto* top = new QHBoxLayout;
    top->addWidget(greeting_, 1);
    edit_->setObjectName(QStringLiteral("account_edit_button"));
    edit_->setCursor(Qt::PointingHandCursor);
    connect(edit_, &QPushButton::clicked, this, [] {
        if (AppRoot* root = AppRoot::current())
            root->router().push(QStringLiteral("accountManage"));
    });
    top->addWidget(edit_);
    column->addLayout(top);
    auto* levelRow = new QHBoxLayout;
    badgeBox_->setContentsMargins(0, 0, 0, 0);
    levelRow->addLayout(badgeBox_);
    levelRow->addWidget(levelText_, 1);
    column->addLayout(levelRow);
    const AccountPageSections& sections = accountPageSections();
    // The card receives a reference to the page's own summary_, not a copy, so it can read later
    // values. When the slot is empty or returns null, the plain label takes its place; otherwise
    // summaryText_ stays null and redrawSummary does nothing.
    QWidget* card = sections.statusCard ? sections.statusCard(summary_) : nullptr;
    if (!card) {
        summaryText_ = plainSummaryCard();
        card = summaryText_;
    }
    column->addWidget(card);
    if (sections.myPlans)
        if (QWidget* plans = sections.myPlans())
            column->addWidget(plans);
    if (deleteAllowed_) {
        delete_ = new QPushButton;
        delete_->setObjectName(QStringLiteral("delete_account_button"));
        delete_->setCursor(Qt::PointingHandCursor);
        connect(delete_, &QPushButton::clicked, this, &AccountPage::startDeletion);
        column->addWidget(delete_, 0, Qt::AlignHCenter);
    }
    column->addStretch();
    // Has to come before the first retranslate, which uses frame_ unchecked.
    frame_ =
        setScrollingFrame(this, body, translated(QStringLiteral("my_account_title")), hostActions, services_.assets);

    if (model_)
        connect(model_.get(), &UserModel::changed, this, &AccountPage::onModelChanged);
    retranslate();
    // Shows the model's present state at once instead of waiting for its first change signal.
    onModelChanged();
}

// Also the last drawing step of onModelChanged, so it works from the stored shownName_ and level_.
// The level text's key is built from the level: "vip" looks up "vip_user".
void AccountPage::retranslate()
{
    frame_->setTitle(translated(QStringLiteral("my_account_title")));
    edit_->setText(translated(QStringLiteral("account_edit")));
    if (delete_)
        delete_->setText(translated(QStringLiteral("delete_account")));
    greeting_->setText(translated(QStringLiteral("user_greeting")).replace(QStringLiteral("{username}"), shownName_));
    levelText_->setText(translated(level_ + QStringLiteral("_user")));
    redrawSummary();
}

void AccountPage::onModelChanged()
{
    const std::optional<User>* current = model_ ? &model_->current() : nullptr;
    const bool has = current && current->has_value();
    level_ = has ? (*current)->type : QStringLiteral("free");
    shownName_ = has ? (*current)->name.value_or(QString()) : QString();
    // Comes before retranslate, so the greeting gets the stripped form.
    if (isPhoneLike(services_.configValue, shownName_))
        shownName_ = stripPhoneText(services_.configValue, shownName_);
    // Changes that leave the level alone, such as new points, keep the existing badge and avoid
    // loading the image again. badgeLevel_ starts empty, so the first named level builds one.
    if (badgeLevel_ != level_) {
        badgeLevel_ = level_;
        clearLayout(badgeBox_);
        const LevelIcon icon = levelIconOf(level_);
        const QColor colour = icon.colour ? QColor::fromRgba(*icon.colour) : currentTheme().colours().primary;
        badgeBox_->addWidget(
            asyncAssetImage(services_.assets, services_.assets->pendingAssetPath(badgeTemplate(level_)),
                            {.colour = std::nullopt,
                             .placeholder = iconGlyph(icon.codePoint, 28, colour, QStringLiteral("account_level_icon")),
                             .height = std::nullopt,
                             .width = 28}));
    }
    // Without a model the defaults stand: no time, "0 B" and no points, which the summary takes as
    // expired and exhausted.
    AccountSummary::Facts facts;
    if (model_) {
        facts.remaining = model_->remainingPlanTime();
        facts.dataText = model_->remainingDataText();
        facts.points = has ? (*current)->point : 0;
    }
    summary_.update(facts, [this](bool running) { running ? countdown_.start() : countdown_.stop(); });
    retranslate();
    // Runs on every model change, not just on opening, so a sign-out while the page is open leads
    // to the prompt as well.
    if (model_ && model_->isSignedIn()) {
        runHook(model_->hooks().startPageTour, QStringLiteral("account"));
    } else if (!deleted_) {
        promptSignIn(this);
    }
}

void AccountPage::redrawSummary()
{
    if (!summaryText_)
        return;
    const qint64 seconds = summary_.remaining().count();
    // Whole days, rounded down: 277200 seconds (3 days 5 hours) show as 3, and the last hour as 0
    // with the unit. An expired plan shows a bare 0.
    const QString time = summary_.timeExpired()
        ? QStringLiteral("0")
        : QStringLiteral("%1 %2").arg(seconds / 86400).arg(translated(QStringLiteral("day_unit")));
    const QString timeLine = translated(QStringLiteral("time_left")) + QStringLiteral(": ") + time;
    const QString dataLine = translated(QStringLiteral("data_left")) + QStringLiteral(": ") + summary_.dataText();
    const QString points =
        translated(QStringLiteral("my_point")) + QStringLiteral(": ") + QString::number(summary_.points());
    summaryText_->setText((summary_.showsData() ? QStringList{dataLine, timeLine} : QStringList{timeLine, dataLine})
                              .join(QLatin1Char('\n'))
                          + QLatin1Char('\n') + points);
}

void AccountPage::startDeletion()
{
    // The lambda captures nothing and takes its values as parameters, because those are copied
    // into the coroutine's frame, while captures would be gone with the temporary lambda at the
    // first suspension.
    startDetached(
        [](QPointer<AccountPage> page, AccountPageServices services) -> QCoro::Task<> {
            QPointer<QWidget> host = page.data();
            QCoro::Task<std::optional<bool>> requested = requestAccountDeletion(host, std::move(services));
            const std::optional<bool> confirmed = co_await std::move(requested);
            // The page may have been closed during the wait, which leaves the QPointer null. Both
            // no answer and false leave deleted_ unset.
            if (page && confirmed == true)
                page->deleted_ = true;
        }(this, services_),
        QStringLiteral("[account] deletion"));
}

// Ownership passes down the chain: the scroll area takes body and the layout gives the frame to
// page. The page must not have a layout yet, since Qt refuses to install a second one.
PageFrame* setScrollingFrame(QWidget* page, QWidget* body, const QString& title, const ApiHostActions& hostActions,
                             std::shared_ptr<AssetResolver> assets)
{
    auto* scroll = new QScrollArea;
    // Lets body follow the width of the viewport, so its word-wrapped labels break there instead
    // of keeping a fixed size.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(body);
    PageFrameOptions options;
    options.title = title;
    options.hostActions = hostActions;
    options.assets = std::move(assets);
    auto* frame = new PageFrame(scroll, std::move(options));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame);
    return frame;
}

QWidget* makeAccountPage(AccountPageServices services, const FeatureSwitches& featureEnabled,
                         ApiHostActions hostActions)
{
    // Looked up in its own statement, before services is moved from in the next one. A null model
    // is accepted: the page then shows the free level and an empty name.
    std::shared_ptr<UserModel> model = provided(services.user);
    return new AccountPage(std::move(model), featureEnabled, std::move(hostActions), std::move(services));
}

}  // namespace app
