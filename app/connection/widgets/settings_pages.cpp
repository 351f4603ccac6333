/*
 * Builds the settings page, whose cards open other routes, and the routing mode page with its
 * editor of split rules. Both pages take their state from the VPN controller and redraw when it
 * signals a change; their constructors create the widgets first, then call retranslate, which ends
 * in refresh. A rule edit copies the controller's rules, replaces the list of one mode, stores the
 * result and runs the changed callback, through which the panel saves. Logos and link checks
 * answer later, so their handlers test that the widget still exists before touching it.
 */
#include "connection/widgets/settings_pages.h"

#include "backend/config_service.h"
#include "backend/tours.h"
#include "backend/web_logo.h"
#include "connection/browser/site_logos.h"
#include "connection/country_selection.h"
#include "connection/hive_arguments.h"
#include "connection/routing_mode_choice.h"
#include "connection/vpn_controller.h"
#include "foundation/app_models.h"
#include "foundation/asset_paths.h"
#include "foundation/config_values.h"
#include "foundation/locale_model.h"
#include "foundation/logging.h"
#include "foundation/navigation_context.h"
#include "foundation/page_guard.h"
#include "foundation/route_opener.h"
#include "foundation/settings_store.h"
#include "foundation/startup.h"
#include "foundation/theme.h"
#include "foundation/ui_timer.h"
#include "foundation/widgets/app_dialog.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/icon_glyph.h"
#include "foundation/widgets/page_frame.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace app {
namespace {

using namespace std::chrono_literals;

// The order here is the order in the combo box. Each name is stored in a rule as its matchType and
// also ends the translation key of its label, so "equals" is shown through
// "regex_operator_equals".
const QStringList& matchTypes()
{
    static const QStringList types = {QStringLiteral("wildcard"), QStringLiteral("contains"), QStringLiteral("equals"),
                                      QStringLiteral("startswith"), QStringLiteral("endswith")};
    return types;
}

// Plain text matters because some labels show rule names typed by the user, which must not be read
// as markup. The name becomes the object name, by which the cards find their labels again.
QLabel* plainLabel(const QString& text, const char* name)
{
    auto* label = new QLabel(text);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

bool lightTheme()
{
    return currentTheme().isBrask();
}

// The colour of the mode in the panel's divider and header.
QColor modeColour()
{
    return lightTheme() ? QColor::fromRgba(0xFFF8B500) : QColor::fromRgba(0xFF0EBA6C);
}

// Only "global" has a colour of its own; every other kind, including an unknown or empty one, gets
// the second pair.
QColor kindColour(const QString& kind)
{
    if (kind == QLatin1String("global"))
        return lightTheme() ? QColor::fromRgba(0xFFF8B500) : QColor::fromRgba(0xFFF76525);
    return lightTheme() ? QColor::fromRgba(0xFFEB363A) : QColor::fromRgba(0xFF0EBA6C);
}

// "popup_display_limit" as an integer; 3 when missing or not one.
qint64 popupLimit(const ConfigValueSource& configValue)
{
    const std::optional<QString> text = configText(configValue, QStringLiteral("popup_display_limit"));
    bool ok = false;
    // ok starts as false and only the conversion sets it, so a missing value and a text such as
    // "five" both end at 3, while "0" is kept as 0.
    const qint64 limit = text ? text->toLongLong(&ok) : 0;
    return ok ? limit : 3;
}

QString lowered(const QString& text)
{
    return text.toLower();
}

// A value of an entry as text; a value that is not text counts as empty.
QString textField(const Json& entry, const char* key)
{
    // The tests run from left to right, so the key is looked up only in an object that has it.
    return entry.is_object() && entry.contains(key) && entry[key].is_string() ? textOf(entry[key]) : QString();
}

// Gives an empty list when the entry is no object or has no alias array, so callers need only test
// for emptiness.
QStringList aliasesOf(const Json& entry)
{
    QStringList aliases;
    if (entry.is_object() && entry.contains("aliasURL") && entry["aliasURL"].is_array())
        for (const Json& alias : entry["aliasURL"])
            aliases.append(textOf(alias));
    return aliases;
}

bool isDefaultRule(const QString& name)
{
    return name.toLower() == QLatin1String("default");
}

// Dialogs open over the app root when there is one, otherwise over the window of the page; the
// result is null when both are missing.
QWidget* host(QWidget* page)
{
    if (AppRoot* root = AppRoot::current())
        return root;
    return page ? page->window() : nullptr;
}

}  // namespace

// Picks one of three views: a busy bar while loading, the decoded logo, or a globe-sized glyph
// when there is no logo or it fails to decode. Loading wins even if a logo is given. The chosen
// state is also set as a property on the widget.
QWidget* ruleLogoImage(const QString& logo, bool loading)
{
    QWidget* view = nullptr;
    const char* state = "icon";
    if (loading) {
        auto* bar = new QProgressBar;
        // An empty range makes the bar show endless activity instead of a percentage.
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        view = bar;
        state = "loading";
    } else if (!logo.isEmpty()) {
        // Drops a data URL's prefix: "data:image/png;base64,AAAA" leaves "AAAA". Without a comma
        // lastIndexOf gives -1, so the text is taken from position 0, which is all of it.
        const QImage image = logoImageFromText(logo.mid(logo.lastIndexOf(QLatin1Char(',')) + 1));
        if (!image.isNull()) {
            auto* label = new QLabel;
            // The image keeps its proportions inside the square, so one of 64 by 32 becomes 32 by
            // 16 and is centred.
            label->setPixmap(QPixmap::fromImage(image.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
            label->setAlignment(Qt::AlignCenter);
            view = label;
            state = "image";
        } else {
            appLog(QStringLiteral("[SplitRules] A logo did not decode"));
        }
    }
    if (!view)
        view = iconGlyph(0xE366, 32, lightTheme() ? QColor(Qt::black) : QColor(Qt::white), QStringLiteral("rule_logo"));
    view->setObjectName(QStringLiteral("rule_logo"));
    view->setProperty("state", QString::fromLatin1(state));
    view->setFixedSize(32, 32);
    return view;
}

// --- SettingsPage ------------------------------------------------------------

SettingsPage::SettingsPage(std::shared_ptr<VpnController> vpn, ContextPointer context, ApiHostActions hostActions,
                           std::shared_ptr<ConfigChanges> changes, ConfigValueSource configValue, QWidget* parent)
    : AppPage(parent), vpn_(std::move(vpn)), context_(std::move(context)), configValue_(std::move(configValue))
{
    setObjectName(QStringLiteral("setting"));
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    routing_ = card("setting_routing_mode", QStringLiteral("routingMode"));
    language_ = card("setting_language", QStringLiteral("languages"));
    country_ = card("setting_country", QStringLiteral("country"));
    devices_ = card("device_list", QStringLiteral("unbind"));
    for (QPushButton* entry : {routing_, language_, country_, devices_})
        column->addWidget(entry);
    column->addStretch();

    PageFrameOptions options;
    options.title = translated(QStringLiteral("setting_title"));
    options.hostActions = std::move(hostActions);
    options.assets = assetsOf(context_);
    frame_ = new PageFrame(body, options);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame_);

    // Without a controller the page still works, but the routing card has no subtitle. Both
    // connections name this page as receiver, so Qt drops them when it is destroyed.
    if (vpn_)
        connect(vpn_.get(), &VpnController::changed, this, &SettingsPage::refresh);
    if (changes)
        connect(changes.get(), &ConfigChanges::changed, this, &SettingsPage::refresh);
    // Must come after the frame and the cards exist, because it writes to them without testing for
    // null.
    retranslate();
    startTourOfPage(QStringLiteral("setting"));
}

// Makes a card with empty labels, which retranslate and refresh find by object name and fill in.
// Every card uses the same label names, so a search must start from the card and not from the
// page.
QPushButton* SettingsPage::card(const char* name, const QString& route)
{
    auto* button = new QPushButton;
    button->setObjectName(QLatin1String(name));
    button->setMinimumHeight(56);
    auto* row = new QHBoxLayout(button);
    auto* texts = new QVBoxLayout;
    texts->addWidget(plainLabel(QString(), "card_title"));
    texts->addWidget(plainLabel(QString(), "card_subtitle"));
    row->addLayout(texts, 1);
    row->addWidget(plainLabel(QStringLiteral("\u203a"), "card_arrow"));
    connect(button, &QPushButton::clicked, this, [this, route] { runGuarded(openRoute(route, context_)); });
    return button;
}

void SettingsPage::retranslate()
{
    frame_->setTitle(translated(QStringLiteral("setting_title")));
    const auto title = [](QPushButton* entry, const QString& text) {
        entry->findChild<QLabel*>(QStringLiteral("card_title"))->setText(text);
    };
    const LocaleModel& locale = AppModels::instance().locale();
    title(routing_, translated(QStringLiteral("setting_routing_mode")));
    title(language_, translateFirstOf(locale, {QStringLiteral("setting_language"), QStringLiteral("menu_language")}));
    title(country_, translateFirstOf(locale, {QStringLiteral("setting_country"), QStringLiteral("menu_country")}));
    title(devices_, translated(QStringLiteral("device_list")));
    // The subtitles are translated too, so a change of language has to go through refresh as well.
    refresh();
}

// Rewrites everything on the cards that depends on state: the routing mode and its colour, the
// language, the country, and whether the country card is shown at all.
void SettingsPage::refresh()
{
    const auto subtitle = [](QPushButton* entry) { return entry->findChild<QLabel*>(QStringLiteral("card_subtitle")); };
    if (vpn_) {
        const QString stem = routingModeStem(vpn_->routingModes(), vpn_->routingModeKey());
        QLabel* mode = subtitle(routing_);
        mode->setText(translated(stem + QStringLiteral("_mode")));
        mode->setStyleSheet(QStringLiteral("color: %1;").arg(colourCss(kindColour(vpn_->routingKind()))));
    }
    const LocaleModel& locale = AppModels::instance().locale();
    subtitle(language_)->setText(translated(locale.language()));
    const std::shared_ptr<CountrySelection> country = AppModels::instance().country();
    subtitle(country_)->setText(country ? country->countryDisplayName(locale)
                                        : translated(QStringLiteral("not_applicable")));
    // The routing card is left out because its subtitle has just been given the colour of the
    // mode.
    for (QPushButton* entry : {language_, country_})
        subtitle(entry)->setStyleSheet(QStringLiteral("color: rgba(0, 0, 0, 70%);"));
    subtitle(devices_)->hide();
    // The setting is a list separated by bars and compared in upper case: "cn|ir" becomes CN and
    // IR, which hides the card when the manual country is "ir". An entry ALL hides it whatever the
    // country is.
    const QStringList hidden = configText(configValue_, QStringLiteral("country_setting_hidden"))
                                   .value_or(QString())
                                   .toUpper()
                                   .split(QLatin1Char('|'));
    const QString manual = country ? country->manualCountry().toUpper() : QString();
    // The test for an empty manual country is needed because splitting an empty setting gives a
    // list with one empty string, which would match it and hide the card.
    country_->setVisible(!hidden.contains(QStringLiteral("ALL")) && !(!manual.isEmpty() && hidden.contains(manual)));
}

// --- SplitRuleListEditor -----------------------------------------------------

SplitRuleListEditor::SplitRuleListEditor(std::shared_ptr<VpnController> vpn, QString key, std::function<void()> changed,
                                         SplitRuleServices services, QWidget* parent)
    : QWidget(parent), vpn_(std::move(vpn)), key_(std::move(key)), changed_(std::move(changed)),
      services_(std::move(services)), errorTimer_(services_.timers())
{
    // The error timer is created from the services_ member, not the parameter that was moved from,
    // so services_ must stay declared before errorTimer_ in the class. The timers function is
    // called without a test and must be set, unlike the config and logo lookups, which may be
    // empty.
    setObjectName(QStringLiteral("split_rule_editor"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    selectedTitle_ = plainLabel(QString(), "split_routing_selected_domain_rules");
    column->addWidget(selectedTitle_);
    rules_ = new QVBoxLayout;
    column->addLayout(rules_);

    addTitle_ = plainLabel(QString(), "split_routing_add_rule_title");
    column->addWidget(addTitle_);
    auto* form = new QHBoxLayout;
    matchTypes_ = new QComboBox;
    matchTypes_->setObjectName(QStringLiteral("split_rule_match_type"));
    for (const QString& type : matchTypes())
        matchTypes_->addItem(QString(), type);
    matchTypes_->setCurrentIndex(int(matchTypes().indexOf(matchType_)));
    // Connected only after the box is filled. The first item added to an empty combo box becomes
    // current, and an earlier connection would have overwritten the preset match type with
    // "wildcard".
    connect(matchTypes_, &QComboBox::currentIndexChanged, this,
            [this](int index) { matchType_ = matchTypes_->itemData(index).toString(); });
    form->addWidget(matchTypes_);
    domain_ = new QLineEdit;
    domain_->setObjectName(QStringLiteral("split_rule_domain"));
    form->addWidget(domain_, 1);
    add_ = new QPushButton(QStringLiteral("+"));
    add_->setObjectName(QStringLiteral("split_rule_add"));
    connect(add_, &QPushButton::clicked, this, &SplitRuleListEditor::addTypedDomain);
    connect(domain_, &QLineEdit::returnPressed, this, &SplitRuleListEditor::addTypedDomain);
    form->addWidget(add_);
    column->addLayout(form);
    error_ = plainLabel(QString(), "split_rule_error");
    error_->setStyleSheet(QStringLiteral("color: red; font-size: 10pt;"));
    error_->hide();
    column->addWidget(error_);

    sitesTitle_ = plainLabel(QString(), "split_routing_popular_sites_title");
    column->addWidget(sitesTitle_);
    sites_ = new QVBoxLayout;
    column->addLayout(sites_);

    retranslateForm();
    // Runs before the first build of the lists, so that sites whose logos are being fetched
    // already appear with a busy bar.
    loadPopularSiteLogos();
    rebuildLists();
}

SplitRuleListEditor::~SplitRuleListEditor() = default;

// Sets only the texts of the form; the rows get theirs in rebuildLists. The combo box items keep
// their data, so the selected match type survives a change of language.
void SplitRuleListEditor::retranslateForm()
{
    selectedTitle_->setText(translated(QStringLiteral("split_routing_selected_domain_rules")));
    addTitle_->setText(translated(QStringLiteral("split_routing_add_rule_title")));
    sitesTitle_->setText(translated(QStringLiteral("split_routing_popular_sites_title")));
    for (int i = 0; i < matchTypes_->count(); ++i)
        matchTypes_->setItemText(i,
                                 translated(QStringLiteral("regex_operator_") + matchTypes_->itemData(i).toString()));
    domain_->setPlaceholderText(translated(QStringLiteral("split_routing_add_domain_rule_hint")));
    add_->setToolTip(translated(QStringLiteral("split_routing_add_rule_title")));
    // errorKey_ holds the key and not the text, which lets a visible error be translated again.
    if (errorShown_)
        error_->setText(QStringLiteral("\u26a0 ") + translated(errorKey_));
}

// Returns a copy of the list stored for this editor's mode. A missing or malformed list counts as
// empty, so callers can loop over it or insert into it without a check.
Json SplitRuleListEditor::ruleList() const
{
    const Json& rules = vpn_->splitRouteRules();
    const std::string key = key_.toStdString();
    return rules.is_object() && rules.contains(key) && rules[key].is_array() ? rules[key] : Json::array();
}

// Replaces the list of this mode and keeps those of the other modes, since the whole map is copied
// and set again. This only hands the rules to the controller; callers run changed_ afterwards to
// have them saved.
void SplitRuleListEditor::storeRuleList(Json list)
{
    Json rules = vpn_->splitRouteRules();
    if (!rules.is_object())
        rules = Json::object();
    rules[key_.toStdString()] = std::move(list);
    vpn_->setSplitRouteRules(std::move(rules));
}

// Uses the configured sites once the configuration service is ready and the built-in ones until
// then, so the result can differ between two calls.
Json SplitRuleListEditor::popularSites() const
{
    const auto config = services_.config ? services_.config() : nullptr;
    return config ? config->derived().popularSites : builtInPopularSites();
}

// Starts a fetch for each popular site that has an alias but no logo and is not being fetched
// already. The lists are rebuilt once, when the last pending answer is in: three fetches cause one
// rebuild, not three.
void SplitRuleListEditor::loadPopularSiteLogos()
{
    const Json sites = popularSites();
    const auto logos = services_.logos ? services_.logos() : nullptr;
    if (!sites.is_array() || !logos)
        return;
    for (const Json& site : sites) {
        const QStringList aliases = aliasesOf(site);
        const QString name = textField(site, "name");
        if (aliases.isEmpty() || !textField(site, "logo").isEmpty() || siteLogosLoading_.contains(name))
            continue;
        siteLogosLoading_.insert(name);
        ++siteLogosPending_;
        // The answer may arrive after the editor is gone. The lookup of the configuration is
        // therefore copied, and the logo is stored there before the editor is tested, so that the
        // fetch is still of use to a later editor.
        logos->fetch(aliases.first(),
                     [self = QPointer<SplitRuleListEditor>(this), config = services_.config,
                      name](const SiteLogoAnswer& answer) {
                         if (!answer.logo.isEmpty())
                             if (const auto service = config ? config() : nullptr)
                                 service->setPopularSiteLogo(name, answer.logo);
                         if (!self)
                             return;
                         self->siteLogosLoading_.remove(name);
                         // Every answer counts down, even one without a logo, or the busy bars
                         // would never be replaced.
                         if (--self->siteLogosPending_ == 0)
                             self->rebuildLists();
                     });
    }
}

// Adds the typed domain as the first rule, unless it is empty or already listed. The rule is
// stored and shown at once, and its logo is added when it arrives. On an error the typed text
// stays in the field to be corrected.
void SplitRuleListEditor::addTypedDomain()
{
    QString name = domain_->text().trimmed();
    const QUrl link(name);
    if (link.isValid() && !link.host().isEmpty())
        name = link.host();
    if (name.isEmpty()) {
        showError(QStringLiteral("required_field_empty"));
        return;
    }
    Json list = ruleList();
    // Names are compared without regard to case, so "Example.com" is refused when "example.com" is
    // in the list.
    for (const Json& rule : list)
        if (rule.is_object() && lowered(textField(rule, "name")) == lowered(name)) {
            showError(QStringLiteral("duplicate_entry_msg"));
            return;
        }
    hideError();
    list.insert(list.begin(),
                Json{{"name", name.toStdString()},
                     {"aliasURL", Json::array({name.toStdString()})},
                     {"matchType", matchType_.toStdString()}});
    storeRuleList(std::move(list));
    const QString logoKey = lowered(name);
    const auto logos = services_.logos ? services_.logos() : nullptr;
    if (logos) {
        // Marked before the rebuild at the end of this method, so the new row starts with a busy
        // bar. The key is in lower case, as in the lookup in rebuildLists.
        ruleLogosLoading_.insert(logoKey);
        logos->fetch(name, [self = QPointer<SplitRuleListEditor>(this), logoKey](const SiteLogoAnswer& answer) {
            if (!self)
                return;
            self->ruleLogosLoading_.remove(logoKey);
            if (!answer.logo.isEmpty()) {
                // The list is read again because rules may have been added or removed since the
                // fetch began. The rule is found by name, as its index may have moved, and a logo
                // for a removed rule is dropped.
                Json rules = self->ruleList();
                for (Json& rule : rules)
                    if (rule.is_object() && lowered(textField(rule, "name")) == logoKey) {
                        rule["logo"] = answer.logo.toStdString();
                        self->storeRuleList(std::move(rules));
                        if (self->changed_)
                            self->changed_();
                        // The loop has to end here, since the list it runs over has just been
                        // moved away.
                        break;
                    }
            }
            self->rebuildLists();
        });
    }
    domain_->clear();
    if (changed_)
        changed_();
    rebuildLists();
}

// Copies the whole site entry, with any logo and description, to the front of the rules. A name
// that is already there is ignored without an error message.
void SplitRuleListEditor::addPopularSite(const QString& name)
{
    Json list = ruleList();
    for (const Json& rule : list)
        if (rule.is_object() && lowered(textField(rule, "name")) == lowered(name))
            return;
    // The sites are read again instead of using the entry behind the row, so a logo stored since
    // the row was built comes along.
    const Json sites = popularSites();
    if (!sites.is_array())
        return;
    for (const Json& site : sites)
        if (site.is_object() && textField(site, "name") == name) {
            list.insert(list.begin(), site);
            storeRuleList(std::move(list));
            if (changed_)
                changed_();
            rebuildLists();
            return;
        }
}

void SplitRuleListEditor::removeRule(int index)
{
    Json list = ruleList();
    // The index was fixed when the row was built, so it is checked against the current list before
    // it is used.
    if (index < 0 || index >= int(list.size()))
        return;
    list.erase(list.begin() + index);
    storeRuleList(std::move(list));
    if (changed_)
        changed_();
    rebuildLists();
}

void SplitRuleListEditor::showError(const QString& key)
{
    // Repeating the same error does not extend it: shown at 0 s and raised again at 2 s, it still
    // goes away at 3 s. A different error replaces the text and starts a new three seconds.
    if (errorShown_ && errorKey_ == key)
        return;
    errorTimer_->stop();
    errorShown_ = true;
    errorKey_ = key;
    error_->setText(QStringLiteral("\u26a0 ") + translated(key));
    error_->show();
    errorTimer_->start(3s, false, [self = QPointer<SplitRuleListEditor>(this)] {
        if (self)
            self->hideError();
    });
}

void SplitRuleListEditor::hideError()
{
    // Stops a pending timeout, which could otherwise hide an error shown later.
    errorTimer_->stop();
    errorShown_ = false;
    errorKey_.clear();
    error_->hide();
}

// Builds a row for both lists; the object name decides which kind it is, and the trailing widget
// is the delete or add button. That button takes its own clicks, so using it does not open the
// description.
QWidget* SplitRuleListEditor::row(const Json& entry, const QString& objectName, bool loading, QWidget* trailing)
{
    auto* button = new QPushButton;
    button->setObjectName(objectName);
    const QString name = textField(entry, "name");
    button->setProperty("name", name);
    button->setMinimumHeight(48);
    auto* line = new QHBoxLayout(button);
    line->addWidget(ruleLogoImage(textField(entry, "logo"), loading));
    auto* texts = new QVBoxLayout;
    auto* title =
        plainLabel(isDefaultRule(name) ? translated(QStringLiteral("split_routing_rules_label")) : name, "rule_title");
    title->setMaximumWidth(220);
    texts->addWidget(title);
    // The match type is shown for chosen rules only, and not for the default rule. A rule stored
    // without one is labelled "contains".
    if (objectName == QLatin1String("split_rule_row") && !isDefaultRule(name)) {
        const QString type =
            textField(entry, "matchType").isEmpty() ? QStringLiteral("contains") : textField(entry, "matchType");
        auto* operatorLine = plainLabel(translated(QStringLiteral("regex_operator")) + QStringLiteral(": ")
                                            + translated(QStringLiteral("regex_operator_") + type),
                                        "rule_match_type");
        operatorLine->setStyleSheet(QStringLiteral("font-size: 12pt; color: rgba(0, 0, 0, 70%);"));
        texts->addWidget(operatorLine);
    }
    line->addLayout(texts, 1);
    line->addWidget(trailing);
    // The entry is captured by value, because the list it came from is a temporary copy that is
    // gone by the time of a click.
    connect(button, &QPushButton::clicked, this, [this, entry] { showDescription(entry); });
    return button;
}

// Picks the text in order: the translated explanation for the default rule, else the entry's own
// description, else its aliases joined by commas.
void SplitRuleListEditor::showDescription(const Json& entry)
{
    const QString name = textField(entry, "name");
    QString text = textField(entry, "desc");
    if (isDefaultRule(name))
        text = translated(QStringLiteral("split_routing_rules_desc"));
    else if (text.isEmpty())
        text = aliasesOf(entry).join(QStringLiteral(", "));
    AppDialogOptions options;
    options.message = text;
    options.hideDismiss = true;
    options.showClose = true;
    // The answer of the dialog is discarded, which turns the task into one without a result.
    runGuarded(showDialog(host(this), AppDialog::create(std::move(options))).then([](std::optional<bool>) {}));
}

// Recreates every row from the stored rules and sites, so it has to follow each change to the
// rules or to the loading sets. Sites whose names are among the rules are left out of the second
// list.
void SplitRuleListEditor::rebuildLists()
{
    clearLayout(rules_);
    clearLayout(sites_);
    const Json list = ruleList();
    selectedTitle_->setVisible(!list.empty());
    QSet<QString> chosen;
    // The index counts skipped entries too, so it stays a position in the stored array: with a
    // non-object in the middle of three entries, the second row shown removes index 2.
    for (int index = 0; index < int(list.size()); ++index) {
        const Json& rule = list[size_t(index)];
        if (!rule.is_object())
            continue;
        chosen.insert(textField(rule, "name"));
        auto* remove = new QPushButton(QStringLiteral("\u2715"));
        remove->setObjectName(QStringLiteral("rule_delete"));
        connect(remove, &QPushButton::clicked, this, [this, index] { removeRule(index); });
        rules_->addWidget(row(rule, QStringLiteral("split_rule_row"),
                              ruleLogosLoading_.contains(lowered(textField(rule, "name"))), remove));
    }
    const Json sites = popularSites();
    if (!sites.is_array())
        return;
    for (const Json& site : sites) {
        const QString name = textField(site, "name");
        if (!site.is_object() || chosen.contains(name))
            continue;
        auto* add = new QPushButton(QStringLiteral("+"));
        add->setObjectName(QStringLiteral("popular_site_add"));
        connect(add, &QPushButton::clicked, this, [this, name] { addPopularSite(name); });
        sites_->addWidget(row(site, QStringLiteral("popular_site_row"), siteLogosLoading_.contains(name), add));
    }
}

// --- SplitRulesPanel ---------------------------------------------------------

SplitRulesPanel::SplitRulesPanel(std::shared_ptr<VpnController> vpn, QString key, bool modeListShown,
                                 std::function<void()> toggle, SplitRuleServices services, QWidget* parent)
    : QWidget(parent), key_(std::move(key)), context_(services.context), noticeTimer_(services.timers())
{
    setObjectName(QStringLiteral("split_rules_panel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    divider_ = new QFrame;
    divider_->setFixedHeight(2);
    divider_->setStyleSheet(QStringLiteral("background: %1;").arg(colourCss(modeColour())));
    column->addWidget(divider_);
    auto* header = new QPushButton;
    header->setObjectName(QStringLiteral("split_rules_header"));
    header->setMinimumHeight(52);
    auto* line = new QHBoxLayout(header);
    auto* texts = new QVBoxLayout;
    auto* title = plainLabel(translated(QStringLiteral("routing_mode_rules_title")), "routing_mode_rules_title");
    title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 16pt;"));
    auto* mode = plainLabel(translated(key_ + QStringLiteral("_mode")), "split_rules_mode");
    mode->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 12pt; color: %1;").arg(colourCss(modeColour())));
    texts->addWidget(title);
    texts->addWidget(mode);
    line->addLayout(texts, 1);
    arrow_ = nullptr;
    column->addWidget(header);
    // The callback belongs to the page, which changes the visibility of the mode list and then
    // reports it back through setModeListShown.
    connect(header, &QPushButton::clicked, this, [toggle = std::move(toggle)] {
        if (toggle)
            toggle();
    });
    // The header must already be in the column, because this call finds it among the panel's
    // children and adds the arrow to its layout.
    setModeListShown(modeListShown);
    // Only a mode whose filter text contains "domain" gets an editor; for others the panel is just
    // the header. An unknown mode is read as an empty object.
    if (vpn
        && fieldText(vpn->routingModes().value(key_.toStdString(), Json::object()), "filter")
               .contains(QLatin1String("domain"))) {
        // The services are moved away here, so the context and the timer had to be taken from them
        // earlier, in the initialiser list. The callback holds the controller itself and saves
        // after each edit.
        editor_ = new SplitRuleListEditor(
            vpn, key_, [vpn] { vpn->saveSplitRouteRules(); }, std::move(services));
        column->addWidget(editor_);
    }
}

SplitRulesPanel::~SplitRulesPanel() = default;

// Brings the divider and the arrow in line with the mode list. The arrow is replaced by a new
// glyph on each call, and none exists yet on the first one.
void SplitRulesPanel::setModeListShown(bool shown)
{
    divider_->setVisible(shown);
    auto* header = findChild<QPushButton*>(QStringLiteral("split_rules_header"));
    if (arrow_)
        arrow_->deleteLater();
    arrow_ = iconGlyph(shown ? 0xF0532 : 0xF052F, 24, modeColour(), QStringLiteral("split_rules_arrow"));
    header->layout()->addWidget(arrow_);
}

void SplitRulesPanel::showUpdateNotice()
{
    // Notices within three seconds of the last one are dropped: after one at 0 s, a call at 1 s
    // shows nothing and a call at 4 s shows it again.
    if (noticeShown_)
        return;
    noticeShown_ = true;
    if (isUsable(context_))
        context_->showMessage(translated(QStringLiteral("routing_rules_update_notice")), 3s);
    noticeTimer_->start(3s, false, [self = QPointer<SplitRulesPanel>(this)] {
        if (self)
            self->noticeShown_ = false;
    });
}

// --- RoutingModePage ---------------------------------------------------------

RoutingModePage::RoutingModePage(RoutingModePageServices services, ApiHostActions hostActions, QWidget* parent)
    : AppPage(parent), vpn_(std::move(services.vpn)), settings_(std::move(services.settings)),
      rules_(std::move(services.rules)), logEvent_(std::move(services.logEvent)), context_(std::move(services.context)),
      configValue_(std::move(services.configValue))
{
    setObjectName(QStringLiteral("routingMode"));
    // Without settings, or without a stored value, the count of popups starts at 0.
    popupCount_ = settings_ ? settings_->getInt(QStringLiteral("routeModePopupCount")).value_or(0) : 0;
    // The rules are loaded before retranslate below, which can create the panel and with it an
    // editor that reads them in its constructor.
    if (vpn_)
        vpn_->loadSplitRouteRules();

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    modeList_ = new QWidget;
    modeList_->setObjectName(QStringLiteral("routing_mode_list"));
    auto* list = new QVBoxLayout(modeList_);
    list->setContentsMargins(0, 0, 0, 0);
    auto* header = new QHBoxLayout;
    selectLabel_ = plainLabel(QString(), "split_routing_mode_select_label");
    selectLabel_->setStyleSheet(QStringLiteral("font-weight: bold;"));
    header->addWidget(selectLabel_, 1);
    readMore_ = new QPushButton;
    readMore_->setObjectName(QStringLiteral("routing_read_more"));
    readMore_->setFlat(true);
    auto* readMoreIcon = new QHBoxLayout(readMore_);
    readMoreIcon->setContentsMargins(0, 0, 0, 0);
    readMoreIcon->addWidget(iconGlyph(0xE30B, 18, currentTheme().colours().primary, QStringLiteral("read_more_icon")));
    readMore_->setFixedSize(28, 28);
    // Stays hidden until checkReadMore has found that the link can be opened.
    readMore_->hide();
    connect(readMore_, &QPushButton::clicked, this, [this] {
        // The link is read again at the click, so a configuration that has changed since the check
        // is respected.
        if (const std::optional<QString> link = configText(configValue_, QStringLiteral("routing_mode_read_more_link")))
            runGuarded(openLink(*link, context_).then([](bool) {}));
    });
    header->addWidget(readMore_);
    list->addLayout(header);
    modes_ = new QVBoxLayout;
    list->addLayout(modes_);
    column->addWidget(modeList_);
    panelSlot_ = new QVBoxLayout;
    column->addLayout(panelSlot_);
    column->addStretch();

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(body);
    PageFrameOptions options;
    options.title = translated(QStringLiteral("routing_mode_title"));
    options.hostActions = std::move(hostActions);
    options.assets = assetsOf(context_);
    frame_ = new PageFrame(scroll, options);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame_);

    if (vpn_)
        connect(vpn_.get(), &VpnController::changed, this, &RoutingModePage::refresh);
    retranslate();
    runGuarded(checkReadMore());
}

RoutingModePage::~RoutingModePage() = default;

// Leaves the button hidden when no link is configured. The guard is taken before the wait, and the
// button is touched only if the page still exists after it.
QCoro::Task<> RoutingModePage::checkReadMore()
{
    const auto page = guardPage(this);
    const std::optional<QString> link = configText(configValue_, QStringLiteral("routing_mode_read_more_link"));
    if (!link || link->isEmpty())
        co_return;
    QCoro::Task<bool> asking = canOpenLink(*link, context_);
    const bool available = co_await std::move(asking);
    if (page)
        readMore_->setVisible(available);
}

void RoutingModePage::retranslate()
{
    frame_->setTitle(translated(QStringLiteral("routing_mode_title")));
    selectLabel_->setText(translated(QStringLiteral("split_routing_mode_select_label")));
    refresh();
}

// Rebuilds the mode rows each time but keeps the rules panel as long as it belongs to the current
// mode, so a domain being typed there survives a change signal. Does nothing without a controller.
void RoutingModePage::refresh()
{
    if (!vpn_)
        return;
    modeList_->setVisible(modeListShown_);
    rebuildModes();
    const QString key = vpn_->routingModeKey();
    // The panel needs both the configurable flag, taken as false when missing, and a current mode
    // of kind "split".
    const bool withPanel =
        vpn_->splitModeFlags().value("split_mode_configurable", false) && vpn_->routingKind() == QLatin1String("split");
    if (panel_ && (!withPanel || panel_->key() != key)) {
        // deleteLater keeps the old panel alive until control is back in the event loop, so a
        // handler still running in it can finish. The pointer is cleared at once so that the next
        // step can build a panel for the new mode.
        panel_->deleteLater();
        panel_ = nullptr;
    }
    if (withPanel && !panel_) {
        // rules_ is copied and not moved, because another panel may have to be built from it after
        // the next mode change.
        panel_ = new SplitRulesPanel(
            vpn_, key, modeListShown_, [this] { toggleModeList(); }, rules_);
        panelSlot_->addWidget(panel_);
    }
}

void RoutingModePage::rebuildModes()
{
    clearLayout(modes_);
    const Json modes = vpn_->routingModes();
    const QString current = vpn_->routingModeKey();
    const QColor accent = currentTheme().colours().primary;
    for (const QString& key : offeredRoutingModes(modes)) {
        // All texts of a mode derive from its stem: a stem "global" gives the title "global_mode"
        // and the description "global_mode_desc".
        const QString stem = routingModeStem(modes, key);
        auto* choice = new QWidget;
        choice->setObjectName(QStringLiteral("routing_mode_choice"));
        choice->setProperty("mode", key);
        auto* line = new QHBoxLayout(choice);
        auto* radio = new QRadioButton;
        radio->setObjectName(QStringLiteral("routing_mode_radio"));
        radio->setChecked(key == current);
        // A click therefore only flips the one button. Which button is marked comes from the
        // controller's current mode when the rows are rebuilt.
        radio->setAutoExclusive(false);
        line->addWidget(radio);
        auto* texts = new QVBoxLayout;
        auto* title = plainLabel(translated(stem + QStringLiteral("_mode")), "routing_mode_title");
        title->setStyleSheet(
            QStringLiteral("font-weight: bold; font-size: 14pt;%1")
                .arg(key == current ? QStringLiteral(" color: %1;").arg(colourCss(accent)) : QString()));
        auto* description =
            plainLabel(translateKey(AppModels::instance().locale(), stem + QStringLiteral("_mode_desc"), QString()),
                       "routing_mode_desc");
        description->setWordWrap(true);
        description->setStyleSheet(QStringLiteral("font-size: 14pt; color: rgba(0, 0, 0, 70%);"));
        texts->addWidget(title);
        texts->addWidget(description);
        line->addLayout(texts, 1);
        connect(radio, &QRadioButton::clicked, this, [this, key] { runGuarded(chooseMode(key)); });
        modes_->addWidget(choice);
    }
}

// The mode rows are only shown or hidden, not rebuilt. The panel is told as well, or its arrow
// would point the wrong way.
void RoutingModePage::toggleModeList()
{
    modeListShown_ = !modeListShown_;
    modeList_->setVisible(modeListShown_);
    if (panel_)
        panel_->setModeListShown(modeListShown_);
}

// The key is taken by value, since the coroutine rebuilds the rows and so discards the button
// whose handler supplied it.
QCoro::Task<> RoutingModePage::chooseMode(QString key)
{
    if (!vpn_ || !chooseRoutingMode(*vpn_, key, logEvent_)) {
        // Redraws even when the choice was not accepted, because the click has already changed the
        // radio button and its mark must return to the current mode.
        refresh();
        co_return;
    }
    refresh();
    if (routingPopupDue(popupCount_, popupLimit(configValue_)))
        co_await showPopup();
}

// Shows the hint on routing modes and, once it is closed, works out the new popup count from the
// old count, the limit and the tick box.
QCoro::Task<> RoutingModePage::showPopup()
{
    const auto page = guardPage(this);
    AppDialogOptions options;
    options.image = [] { return dialogInfoIcon(); };
    options.title = translated(QStringLiteral("routing_mode_title"));
    options.message = translated(QStringLiteral("routing_mode_body"));
    options.titleColour = QColor::fromRgba(0xFFFBC02D);
    options.dismissLabel = translated(QStringLiteral("confirm"));
    options.checkValue = notShowAgain_;
    options.checkLabel = translated(QStringLiteral("not_show_again"));
    // Keeps the tick while the dialog is open; the guard covers a page that closes before its
    // dialog does.
    options.onCheck = [this, page](bool value) {
        if (page)
            notShowAgain_ = value;
    };
    co_await showDialog(host(this), AppDialog::create(std::move(options)));
    // A page that closed under the dialog leaves the stored count as it was.
    if (!page)
        co_return;
    popupCount_ = routingPopupCountAfter(popupCount_, popupLimit(configValue_), notShowAgain_);
    if (settings_)
        settings_->setInt(QStringLiteral("routeModePopupCount"), popupCount_);
}

// Reaches the panel through the current page of the root, so the notice appears only while the
// routing mode page is in front and has a rules panel.
void showRoutingRulesUpdateNotice()
{
    AppRoot* root = AppRoot::current();
    auto* page = root ? qobject_cast<RoutingModePage*>(root->currentPage()) : nullptr;
    if (page && page->rulesPanel())
        page->rulesPanel()->showUpdateNotice();
}

}  // namespace app
