/*
 * Shows the user names offered for recovery and hands the chosen one back through the router. The
 * constructor builds the widgets once and starts loadUsernames() detached; that coroutine fills
 * names_ and selected_, while loading_ marks the wait. rebuildChoices() turns these three fields
 * into visible widgets, so a change to them has to be followed by a call to it. finish() ends the
 * page by popping its route with the selected name as the result.
 */
#include "account/pages/recovery_page.h"

#include "account/user_model.h"
#include "account/widgets/form_field.h"
#include "backend/config_service.h"
#include "foundation/app_models.h"
#include "foundation/locale_model.h"
#include "foundation/page_guard.h"
#include "foundation/service_provider.h"
#include "foundation/theme.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/icon_glyph.h"
#include "foundation/widgets/page_frame.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QVBoxLayout>

namespace app {

namespace {

const QChar maskCharacter(0x2022);

QString translatedOr(const QString& key, const QString& fallback)
{
    return translateKey(AppModels::instance().locale(), key, fallback);
}

QString firstOf(const QStringList& keys)
{
    return translateFirstOf(AppModels::instance().locale(), keys);
}

bool isMasked(const QString& name)
{
    return name.contains(maskCharacter);
}

}  // namespace

RecoveryPage::RecoveryPage(AccountPageServices services, ApiHostActions hostActions, QWidget* parent)
    : AppPage(parent), services_(std::move(services)),
      sectionTitle_(formLabel("recovered_username_section_title", QStringLiteral("font-weight: 700;"))),
      options_(formLabel("recover_username_options_msg", QStringLiteral("font-size: 12px;"))),
      spinner_(new QProgressBar), choices_(new QWidget), choiceColumn_(new QVBoxLayout(choices_)),
      button_(new QPushButton), empty_(formLabel("recovered_username_empty")),
      helpTitle_(formLabel("more_help_section_title", QStringLiteral("font-weight: 700;"))),
      help_(formLabel("user_account_recovery_msg"))
{
    setObjectName(QStringLiteral("recovery_page"));
    spinner_->setObjectName(QStringLiteral("recovery_spinner"));
    // A minimum and maximum of 0 put QProgressBar in its busy mode, which moves without a known
    // percentage.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setMaximumHeight(4);
    choiceColumn_->setContentsMargins(0, 0, 0, 0);
    button_->setObjectName(QStringLiteral("recovery_button"));
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(24, 12, 24, 24);
    column->addWidget(sectionTitle_);
    column->addWidget(options_);
    column->addWidget(spinner_);
    column->addWidget(choices_);
    column->addWidget(button_);
    column->addWidget(empty_);
    column->addSpacing(16);
    column->addWidget(helpTitle_);
    column->addWidget(help_);
    column->addStretch();
    PageFrameOptions frame;
    frame.title = translated(QStringLiteral("recover_username_title"));
    frame.hostActions = std::move(hostActions);
    frame.assets = services_.assets;
    frame_ = new PageFrame(body, std::move(frame));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame_);
    connect(button_, &QPushButton::clicked, this, &RecoveryPage::finish);
    retranslate();
    startDetached(loadUsernames(), QStringLiteral("[recovery] names"));
}

void RecoveryPage::retranslate()
{
    frame_->setTitle(translated(QStringLiteral("recover_username_title")));
    sectionTitle_->setText(translated(QStringLiteral("recovered_username_section_title")));
    // The fallback is empty, so a locale without this text hides the label instead of leaving a
    // blank line.
    const QString options = translatedOr(QStringLiteral("recover_username_options_msg"), QString());
    options_->setText(options);
    options_->setVisible(!options.isEmpty());
    empty_->setText(translated(QStringLiteral("recovered_username_empty_msg")));
    helpTitle_->setText(translated(QStringLiteral("more_help_section_title")));
    help_->setText(firstOf({QStringLiteral("user_account_recovery_msg"), QStringLiteral("user_recovery_msg")}));
    rebuildChoices();
}

QCoro::Task<> RecoveryPage::loadUsernames()
{
    // The page can be destroyed while the request is awaited, so members are touched after that
    // only once this guard has been checked.
    const auto page = guardPage(this);
    loading_ = true;
    rebuildChoices();
    // The loading state ends on every path, the expired-session one too
    // (which calls neither callback).
    const auto done = qScopeGuard([page] {
        if (!page)
            return;
        page->loading_ = false;
        page->rebuildChoices();
    });
    const auto model = provided(services_.user);
    if (!model)
        co_return;
    // Stays unset when the request fails, since the error callback drops the error; the page then
    // shows its empty text, as it does for an empty list.
    std::optional<QStringList> received;
    co_await model->fetchContactUsernames([](std::exception_ptr) {},
                                          [&received](const QStringList& names) { received = names; });
    if (!page)
        co_return;
    names_ = received.value_or(QStringList());
    // The first name is preselected, so the button has a result to give without a click. The
    // rebuild that shows it comes from the scope guard, which runs when the coroutine ends and so
    // sees both new values.
    selected_ = names_.isEmpty() ? std::nullopt : std::optional<QString>(names_.first());
}

void RecoveryPage::rebuildChoices()
{
    while (QLayoutItem* item = choiceColumn_->takeAt(0)) {
        // takeAt() hands over the layout item but does not delete the widget. That goes through
        // deleteLater() because this method also runs inside the clicked handler of one of these
        // radio buttons, and deleting the sender at once would destroy it in the middle of its own
        // signal.
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    spinner_->setVisible(loading_);
    // Exactly one of three states shows: the spinner while loading, the choices with the button,
    // or the empty text.
    const bool hasNames = !loading_ && !names_.isEmpty();
    choices_->setVisible(hasNames);
    button_->setVisible(hasNames);
    empty_->setVisible(!loading_ && names_.isEmpty());
    if (!hasNames)
        return;
    const QString main = colourCss(currentTheme().colours().primary);
    for (int index = 0; index < names_.size(); ++index) {
        const QString& name = names_.at(index);
        auto* choice = new QRadioButton(name);
        choice->setObjectName(QStringLiteral("recovered_name_%1").arg(index));
        const bool chosen = selected_ == name;
        choice->setChecked(chosen);
        choice->setStyleSheet(chosen ? QStringLiteral("font-weight: 700; color: %1;").arg(main)
                                     : QStringLiteral("font-weight: 700;"));
        // The name is captured by value, so the handler does not depend on names_. The whole list
        // is rebuilt because the chosen colour is fixed when a button is made.
        connect(choice, &QRadioButton::clicked, this, [this, name] {
            selected_ = name;
            rebuildChoices();
        });
        choiceColumn_->addWidget(choice);
    }
    // A masked name cannot be filled in, so the button then offers only the way to the login:
    // "anna" tries login_pre_filled_cred first, "an••" uses go_to_login_btn straight away.
    button_->setText(selected_ && !isMasked(*selected_)
                         ? firstOf({QStringLiteral("login_pre_filled_cred"), QStringLiteral("go_to_login_btn")})
                         : translated(QStringLiteral("go_to_login_btn")));
}

void RecoveryPage::finish()
{
    const QString name = selected_.value_or(QString());
    AppRoot* root = AppRoot::current();
    if (!root || !root->router().canPop())
        return;
    root->router().pop(isMasked(name) ? QString() : name);
}

QWidget* makeRecoveryPage(AccountPageServices services, ApiHostActions hostActions)
{
    return new RecoveryPage(std::move(services), std::move(hostActions));
}

}  // namespace app
