#pragma once

// The settings page (route "setting") and the routing-mode page (route
// "routingMode") with its split-rule panel and editor. Thin views over the
// VPN controller: the routing choice is `chooseRoutingMode`
// (connection/routing_mode_choice.h); the rule lists are the controller's
// `splitRouteRules`, saved through `saveSplitRouteRules` on every edit.
//
// Logos in the editor are keyed by what they belong to, never by row: a
// chosen rule's by its lower-cased name, a popular site's by its name, so a
// logo that arrives after an add, a delete or a configuration refresh lands
// on its own entry or, when that is gone, nowhere.
//
// Objects: "setting" (the page), "setting_routing_mode", "setting_language",
// "setting_country", "device_list" (its cards, each with a "card_subtitle");
// "routingMode" (the page), "routing_mode_list", "routing_read_more",
// "routing_mode_choice" (property "mode"), "split_rules_panel",
// "split_rules_header", "split_rule_editor", "split_rule_row" and
// "popular_site_row" (property "name"), "rule_logo" (property "state":
// "loading", "image" or "icon"), "rule_delete", "popular_site_add",
// "split_rule_match_type", "split_rule_domain", "split_rule_add",
// "split_rule_error".

#include "foundation/api_host_status.h"
#include "foundation/config_values.h"
#include "foundation/json.h"
#include "foundation/navigation_context.h"
#include "foundation/ui_timer.h"
#include "foundation/widgets/app_page.h"

#include <QPointer>
#include <QSet>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace app {

class AppRoot;
class ConfigChanges;
class ConfigService;
class PageFrame;
class SettingsStore;
class SiteLogoSource;
class UiTimer;
class VpnController;

// What the rule editor reaches, each asked when used.
struct SplitRuleServices {
    // The configured popular sites, where their logos are kept and the
    // check of typed input; none: the built-in sites, logos kept nowhere.
    std::function<std::shared_ptr<ConfigService>()> config;
    // Where the rules' and the popular sites' logos come from.
    std::function<std::shared_ptr<SiteLogoSource>()> logos;
    // The timers of the editor's error line and the panel's notice.
    UiTimerFactory timers;
    // The root's navigation context, where the notice of changed rules
    // shows; none shows no notice.
    ContextPointer context;
};

struct RoutingModePageServices {
    std::shared_ptr<VpnController> vpn;
    std::shared_ptr<SettingsStore> settings;
    SplitRuleServices rules;
    // The analytics events of a choice; nothing logs none.
    std::function<void(const QString& name, const Json& parameters)> logEvent;
    // The context the "read more" link is checked and opened on; none shows
    // no link.
    ContextPointer context;
    // The configuration's values: the read-more link, the pop-up's limit.
    ConfigValueSource configValue;
};

// The leading image of a rule or popular-site row: a 32-point progress mark
// while its logo loads; else the image decoded from the base64 after the
// last "," of the logo (the whole text without one), 32 by 32; the
// fallback icon for an empty or undecodable logo.
QWidget* ruleLogoImage(const QString& logo, bool loading);

class SettingsPage final : public AppPage {
    Q_OBJECT

public:
    // The cards open their pages on `context`; they show the values of
    // `configValue` anew as `changes` tells of a new configuration.
    SettingsPage(std::shared_ptr<VpnController> vpn, ContextPointer context, ApiHostActions hostActions = {},
                 std::shared_ptr<ConfigChanges> changes = nullptr, ConfigValueSource configValue = {},
                 QWidget* parent = nullptr);
    void retranslate() override;

private:
    QPushButton* card(const char* name, const QString& route);
    void refresh();

    std::shared_ptr<VpnController> vpn_;
    ContextPointer context_;
    ConfigValueSource configValue_;
    PageFrame* frame_;
    QPushButton* routing_;
    QPushButton* language_;
    QPushButton* country_;
    QPushButton* devices_;
};

class SplitRuleListEditor final : public QWidget {
    Q_OBJECT

public:
    SplitRuleListEditor(std::shared_ptr<VpnController> vpn, QString key, std::function<void()> changed,
                        SplitRuleServices services, QWidget* parent = nullptr);
    ~SplitRuleListEditor() override;

    void addTypedDomain();
    void addPopularSite(const QString& name);
    void removeRule(int index);
    const QString& errorKey() const { return errorKey_; }
    bool errorShown() const { return errorShown_; }

private:
    Json ruleList() const;
    Json popularSites() const;
    void storeRuleList(Json list);
    void loadPopularSiteLogos();
    void showError(const QString& key);
    void hideError();
    void rebuildLists();
    void retranslateForm();
    QWidget* row(const Json& entry, const QString& objectName, bool loading, QWidget* trailing);
    void showDescription(const Json& entry);

    std::shared_ptr<VpnController> vpn_;
    QString key_;
    std::function<void()> changed_;
    SplitRuleServices services_;
    QVBoxLayout* rules_;
    QVBoxLayout* sites_;
    QLabel* selectedTitle_;
    QLabel* addTitle_;
    QLabel* sitesTitle_;
    QComboBox* matchTypes_;
    QLineEdit* domain_;
    QPushButton* add_;
    QLabel* error_;
    QString matchType_ = QStringLiteral("contains");
    bool errorShown_ = false;
    QString errorKey_;
    std::unique_ptr<UiTimer> errorTimer_;
    QSet<QString> ruleLogosLoading_;
    QSet<QString> siteLogosLoading_;
    int siteLogosPending_ = 0;
};

class SplitRulesPanel final : public QWidget {
    Q_OBJECT

public:
    SplitRulesPanel(std::shared_ptr<VpnController> vpn, QString key, bool modeListShown, std::function<void()> toggle,
                    SplitRuleServices services, QWidget* parent = nullptr);
    ~SplitRulesPanel() override;

    const QString& key() const { return key_; }
    void setModeListShown(bool shown);
    // The snack bar telling that changed rules apply at the next connect;
    // once until it closes.
    void showUpdateNotice();
    bool noticeShown() const { return noticeShown_; }
    SplitRuleListEditor* editor() const { return editor_; }

private:
    QString key_;
    QWidget* divider_;
    QLabel* arrow_;
    SplitRuleListEditor* editor_ = nullptr;
    ContextPointer context_;
    bool noticeShown_ = false;
    std::unique_ptr<UiTimer> noticeTimer_;
};

class RoutingModePage final : public AppPage {
    Q_OBJECT

public:
    explicit RoutingModePage(RoutingModePageServices services, ApiHostActions hostActions = {},
                             QWidget* parent = nullptr);
    ~RoutingModePage() override;

    void retranslate() override;
    // Picks the mode `key`, then shows the pop-up while under its limit.
    QCoro::Task<> chooseMode(QString key);
    SplitRulesPanel* rulesPanel() const { return panel_; }

private:
    QCoro::Task<> checkReadMore();
    void refresh();
    void rebuildModes();
    void toggleModeList();
    QCoro::Task<> showPopup();

    std::shared_ptr<VpnController> vpn_;
    std::shared_ptr<SettingsStore> settings_;
    SplitRuleServices rules_;
    std::function<void(const QString& name, const Json& parameters)> logEvent_;
    ContextPointer context_;
    ConfigValueSource configValue_;
    PageFrame* frame_;
    QWidget* modeList_;
    QLabel* selectLabel_;
    QPushButton* readMore_;
    QVBoxLayout* modes_;
    QVBoxLayout* panelSlot_;
    QPointer<SplitRulesPanel> panel_;
    bool modeListShown_ = true;
    bool notShowAgain_ = false;
    qint64 popupCount_ = 0;
};

// Shows the rule-update notice on the routing-mode page when it is on top.
void showRoutingRulesUpdateNotice();

// The rule editor's services over the registered configuration and
// `siteLogoSource`, timing with `timers`.
SplitRuleServices appSplitRuleServices(UiTimerFactory timers);

// Installs the builders of "setting" and "routingMode" on `root`, over the
// registered controller, settings and analytics; the rules time with `timers`.
void registerSettingsPages(AppRoot& root, UiTimerFactory timers);

}  // namespace app
