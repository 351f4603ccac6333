/*
 * Shows progress, errors and pictures while the app starts. The page creates a StartupPageState in
 * its constructor, updates its labels and bar on each changed signal and starts the launch
 * sequence on its first show. In the other direction, the state uses the page as its prompts: the
 * privacy policy and notification questions appear as dialogs, and their outcome comes back
 * through awaited tasks. The state is shared and may outlive the page, so the destructor tells it
 * that the page is going.
 */
#include "foundation/widgets/startup_page.h"

#include "foundation/app_models.h"
#include "foundation/asset_paths.h"
#include "foundation/config_values.h"
#include "foundation/route_names.h"
#include "foundation/startup.h"
#include "foundation/startup_page_state.h"
#include "foundation/theme.h"
#include "foundation/widgets/app_dialog.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/async_asset_image.h"

#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

namespace app {

namespace {

const QColor actionBlue = QColor::fromRgba(0xFF2196F3);

// The privacy text: HTML when it looks like HTML, else plain black text.
QWidget* privacyContent(const ConfigValueSource& configValue)
{
    const QString text = translated(QStringLiteral("privacy_policy_contents"));
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("privacy_policy_content"));
    label->setWordWrap(true);
    // The format is set outright, so QLabel's own guess at rich text is not used.
    label->setTextFormat(looksLikeHtml(configValue, text) ? Qt::RichText : Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color: black;"));
    return label;
}

// Leaves the text format at QLabel's default, which detects rich text itself, unlike the privacy
// text above.
QWidget* blackText(const QString& key, const char* name)
{
    auto* label = new QLabel(translated(key));
    label->setObjectName(QLatin1String(name));
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: black;"));
    return label;
}

}  // namespace

// context_ and configValue_ are copied out of services before it is moved into the state, and
// assets_ is looked up from context_, so context_ has to be initialised before assets_. The column
// is built once here; later changes touch only the percent text, the bar and the error line.
StartupPage::StartupPage(StartupPageServices services, QWidget* parent)
    : AppPage(parent), context_(services.context), configValue_(services.configValue), assets_(assetsOf(context_))
{
    setObjectName(QStringLiteral("startup_page"));
    // The state keeps a non-owning view of the page as its prompts: the page
    // outlives every question it shows, and the state is told when it leaves.
    state_ = std::make_shared<StartupPageState>(std::move(services),
                                                std::shared_ptr<StartupPrompts>(std::shared_ptr<void>(), this));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(40, 40, 40, 40);
    // This stretch and the one at the end keep the content centred vertically.
    column->addStretch();
    auto* logo = asyncAssetImage(
        assets_, assets_->pendingIconAsset(QStringLiteral("assets/images/alias/{{source}}/logo{{lang}}.png")),
        {.colour = std::nullopt, .placeholder = nullptr, .height = 120, .width = std::nullopt});
    logo->setObjectName(QStringLiteral("startup_logo"));
    column->addWidget(logo, 0, Qt::AlignHCenter);
    percent_ = new QLabel;
    percent_->setObjectName(QStringLiteral("startup_progress_text"));
    percent_->setAlignment(Qt::AlignCenter);
    column->addWidget(percent_);
    bar_ = new QProgressBar;
    bar_->setObjectName(QStringLiteral("startup_progress"));
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(6);
    column->addWidget(bar_);
    error_ = new QLabel;
    error_->setObjectName(QStringLiteral("startup_error"));
    error_->setWordWrap(true);
    error_->setAlignment(Qt::AlignCenter);
    error_->setStyleSheet(QStringLiteral("color: #F44336;"));
    column->addWidget(error_);
    auto* loading = asyncAssetImage(
        assets_, assets_->pendingAssetPath(QStringLiteral("assets/images/themes/{{theme}}/loading.png")),
        {.colour = std::nullopt, .placeholder = nullptr, .height = 48, .width = std::nullopt});
    loading->setObjectName(QStringLiteral("startup_loading"));
    column->addWidget(loading, 0, Qt::AlignHCenter);
    column->addStretch();
    // The page frame's title icon is wanted right after start-up; resolving it
    // now fills the cache before the first page frame asks.
    assets_->resolveThemedAsset(QStringLiteral("assets/images/alias/{{source}}/icon.png"));
    connect(state_.get(), &StartupPageState::changed, this, &StartupPage::rebuild);
    // Fills in the starting values without waiting for the first changed signal.
    rebuild();
}

StartupPage::~StartupPage()
{
    // Another holder may keep the shared state alive after the page is gone, and its prompts
    // pointer does not own the page, so it must learn here that the page can no longer be asked.
    state_->unmount();
}

void StartupPage::rebuild()
{
    // The bar counts in thousandths: a fraction of 0.375 sets 375 of 1000.
    bar_->setValue(int(state_->progressFraction() * 1000));
    percent_->setText(state_->progressText());
    error_->setText(state_->errorText().value_or(QString()));
    // Hidden without an error, so that the empty label takes no room in the column.
    error_->setVisible(bool(state_->errorText()));
}

void StartupPage::showEvent(QShowEvent* event)
{
    AppPage::showEvent(event);
    // Show events come again whenever the page is hidden and shown, but the launch sequence must
    // start only once.
    if (started_)
        return;
    started_ = true;
    // After the first frame, so that the page is on screen before the loads begin.
    QTimer::singleShot(0, this, [state = state_] { runGuarded(state->runLaunchSequence()); });
}

// The app root when the page stands in it, so that its dialogs carry the
// root's fonts and styles like every other; the window otherwise.
QWidget* StartupPage::overlayHost()
{
    AppRoot* root = AppRoot::current();
    // The ancestor test matters because a current root may exist while this page stands outside
    // it.
    return root && root->isAncestorOf(this) ? static_cast<QWidget*>(root) : window();
}

ConfirmDialog* makePrivacyPolicyDialog(ConfigValueSource configValue)
{
    ConfirmOptions options;
    options.title = translated(QStringLiteral("privacy_policy_title"));
    // The builder holds its own config source, since it can be called after this function has
    // returned.
    options.content = {[configValue = std::move(configValue)] { return privacyContent(configValue); }};
    options.confirmLabel = translated(QStringLiteral("privacy_policy_agree"));
    options.cancelLabel = translated(QStringLiteral("privacy_policy_decline"));
    return new ConfirmDialog(std::move(options));
}

QCoro::Task<bool> StartupPage::askPrivacyPolicy()
{
    const std::optional<bool> answer = co_await showDialog(overlayHost(), makePrivacyPolicyDialog(configValue_), false);
    // A dialog that closes without an answer counts as a refusal.
    co_return answer.value_or(false);
}

QCoro::Task<> StartupPage::showNotificationPermission()
{
    ConfirmOptions options;
    options.title = translated(QStringLiteral("notification_permission_dialog_title"));
    options.content = {[] {
        return blackText(QStringLiteral("notification_permission_dialog_text"), "notification_permission_text");
    }};
    options.confirmLabel = translated(QStringLiteral("ios_settings"));
    options.confirmColour = actionBlue;
    options.cancelLabel = translated(QStringLiteral("cancel"));
    const std::optional<bool> answer = co_await showDialog(overlayHost(), new ConfirmDialog(options));
    // Anything but a true answer leaves the settings unopened.
    if (answer.value_or(false))
        openLinkQuietly(context_, QLatin1String(notificationSettingsLink));
}

void StartupPage::paintEvent(QPaintEvent*)
{
    if (currentTheme().isBrask())
        return;
    const QPixmap background(
        assets_->assetFilePath(QStringLiteral("assets/images/themes/kivrun/background_plain.jpg")));
    // A missing or unreadable picture leaves the page without a background image.
    if (background.isNull())
        return;
    QPainter painter(this);
    painter.drawPixmap(rect(), background.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
}

}  // namespace app
