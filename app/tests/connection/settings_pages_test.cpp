// The settings and routing-mode pages offscreen on a real app root, over
// the VPN controller on the fake host channel: the modes offered, what a
// choice changes, logs and sends, the pop-up's counter, and the rule editor
// with its error line on fake timers and its logos from testing/backend.
#include "connection/widgets/settings_pages.h"

#include "connection/vpn_controller.h"
#include "foundation/analytics_service.h"
#include "foundation/app_models.h"
#include "foundation/config_values.h"
#include "foundation/locale_model.h"
#include "foundation/startup.h"
#include "foundation/startup_loads.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/modal_overlay.h"
#include "foundation/widgets/root_navigation_context.h"

#include "harness/fake_platform.h"
#include "harness/fake_ui_timers.h"
#include "harness/recording_analytics.h"
#include "vpn_controller_fixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace app::testing {
namespace {

// These cases open the settings and routing-mode pages on a real app root and drive them as a user
// would, by clicking choices and typing rules. Each case, or each row of a table, seeds the stored
// settings and the configuration map, then calls open(), which makes a new controller and a new
// root that reads that map. The checks look at the widgets, the stored settings, the recorded
// events and the calls on the fake channel. A row ends with finishRow(), so that routing work
// begun by one row is over before the next one seeds its settings. Controllers, settings and
// events are shared through the fixture, so the seeding must come before open().
class SettingsPagesTest : public VpnControllerFixture {
protected:
    // The base fixture goes first because the steps after it build on what it prepares. The models
    // are reset before the English table is loaded, since the table goes into the locale model
    // that AppModels hands out.
    void SetUp() override
    {
        VpnControllerFixture::SetUp();
        // Each case's controller takes the place of the one before.
        ServiceLocator::instance().setAllowReassignment(true);
        AppModels::instance().reset();
        AppModels::instance().locale().loadBuiltInTable(QStringLiteral(BRASK_L10N_SOURCE_DIR), QStringLiteral("en"));
        registerReady(std::make_shared<AnalyticsService>(analytics_));
        completeStartup();
    }
    // Runs SetUp backwards: the page and its routing work end first, while the controller and the
    // models they use still exist, and the base fixture goes last.
    void TearDown() override
    {
        finishRow();
        resetStartupCompletion();
        AppModels::instance().reset();
        VpnControllerFixture::TearDown();
    }

    // Lets the routing apply that a choice started end, then drops the page.
    void finishRow()
    {
        // A case that fails before open() has no controller, hence the check. The wait comes
        // before the root is dropped, so the page is still there while the apply runs.
        if (controller_)
            settle(controller_->applyGlobalModeLocked());
        root_.reset();
    }
    // The controller on `helper` with "split_domain" `split`, and the root showing `route`.
    void open(bool helper, const char* split, const char* route = "routingMode")
    {
        // make() puts a new controller in controller_, so the old one is kept here first;
        // otherwise work still holding on to it could lose it in the middle of a case.
        if (controller_)
            retired_.push_back(controller_);
        VpnController& vpn = make(helper);
        // The split switch has to be in the configuration before it is applied, and both steps
        // come before the page is built, so the page finds the final set of modes.
        vpn.setRoutingModesConfig(Json{{"split_domain", split}});
        vpn.applySplitModeConfig();
        registerReady(controller_);
        // The pages read the test's configuration through the root.
        AppRootServices services;
        // The map is searched at the time of each call, so a row can change config_ without
        // touching this function. A missing key gives nullopt, which is different from a key
        // stored with empty text.
        services.configValue = [this](const QString& key) -> std::optional<Json> {
            const auto found = config_.find(key);
            return found == config_.end() ? std::nullopt : std::optional<Json>(found->second);
        };
        root_ = std::make_unique<AppRoot>(std::make_shared<NoStartupLoads>(), std::make_shared<FakeWindowManager>(),
                                          std::move(services));
        // The function looks at fakeTimers each time a timer is made. A test that wants fake time
        // must therefore set the pointer before it calls open().
        registerSettingsPages(*root_, [this] { return fakeTimers ? fakeTimers->make() : makeQtUiTimer(); });
        root_->resize(420, 900);
        root_->show();
        root_->router().go(QString::fromLatin1(route));
        // The route change may need turns of the event loop, so the helper waits until the page
        // named after the route is current. ASSERT_TRUE returns from the function it stands in,
        // which is why this one returns void.
        ASSERT_TRUE(pumpUntil([this, route] {
            return root_->currentPage() && root_->currentPage()->objectName() == QLatin1String(route);
        }));
    }
    // Gives null when the current page is of another class, so cases on the "setting" route go
    // through currentPage() instead.
    RoutingModePage* page() const { return qobject_cast<RoutingModePage*>(root_->currentPage()); }
    QStringList offered() const
    {
        QStringList keys;
        // The keys keep the order in which the choices are found, and the tests compare whole
        // lists, so a changed order fails as much as a missing mode.
        for (QWidget* choice : page()->findChildren<QWidget*>(QStringLiteral("routing_mode_choice")))
            keys.append(choice->property("mode").toString());
        return keys;
    }
    void choose(const QString& key)
    {
        for (QWidget* choice : page()->findChildren<QWidget*>(QStringLiteral("routing_mode_choice")))
            if (choice->property("mode").toString() == key) {
                // Clicking the radio button inside the choice runs the page's own handler, which
                // setting the mode on the controller would bypass.
                choice->findChild<QRadioButton*>()->click();
                return;
            }
        FAIL() << "no choice " << key.toStdString();
    }
    // Looks through the overlays open on the root rather than through the page. Null means that no
    // open overlay has such a button, which the tests use as the sign that no pop-up is showing.
    QPushButton* dialogButton(const char* name) const
    {
        for (QWidget* overlay : ModalOverlay::openOn(root_.get()))
            if (auto* button = overlay->findChild<QPushButton*>(QLatin1String(name)))
                return button;
        return nullptr;
    }
    QCheckBox* checkBox() const
    {
        for (QWidget* overlay : ModalOverlay::openOn(root_.get()))
            if (auto* box = overlay->findChild<QCheckBox*>())
                return box;
        return nullptr;
    }
    SplitRuleListEditor* editor() const
    {
        // The panel exists only for some modes, so both the page and the panel are checked before
        // the editor is asked for.
        return page() && page()->rulesPanel() ? page()->rulesPanel()->editor() : nullptr;
    }
    QStringList ruleRows() const
    {
        QStringList rows;
        for (QWidget* row : editor()->findChildren<QWidget*>(QStringLiteral("split_rule_row")))
            rows.append(row->property("name").toString() + QLatin1Char(':')
                        + row->findChild<QWidget*>(QStringLiteral("rule_logo"))->property("state").toString());
        return rows;
    }
    void typeRule(const QString& text)
    {
        // The text is put in the field and the add button clicked, so the rule passes the editor's
        // own checks for blanks and duplicates.
        editor()->findChild<QLineEdit*>(QStringLiteral("split_rule_domain"))->setText(text);
        editor()->findChild<QPushButton*>(QStringLiteral("split_rule_add"))->click();
    }

    // The test keeps its own share of the recorder it gives to AnalyticsService, and so can read
    // and clear the events afterwards.
    std::shared_ptr<RecordingAnalytics> analytics_ = std::make_shared<RecordingAnalytics>();
    std::unique_ptr<AppRoot> root_;
    // The timers of the pages a test opens; QTimer ones when it names none.
    FakeUiTimers* fakeTimers = nullptr;
    // Controllers of earlier rows, kept until the case ends.
    std::vector<std::shared_ptr<VpnController>> retired_;
};

TEST_F(SettingsPagesTest, TheBackEndAndTheSplitSwitchDecideTheChoicesAndThePanel)
{
    // One back end with one value of "split_domain". A null split_choice means that no split mode
    // is offered, so nothing is chosen; panel tells whether the choice brings up the rule editor.
    struct Row {
        bool helper;
        const char* split;
        QStringList choices;
        const char* split_choice;
        bool panel;
    };
    const auto keys = [](std::initializer_list<const char*> names) {
        QStringList list;
        for (const char* name : names)
            list.append(QString::fromLatin1(name));
        return list;
    };
    // "fixed" offers just the included list and no editor, "dynamic" adds the excluded list and
    // the editor, and "off" leaves the global modes alone. Without the helper a single global mode
    // replaces the two of the helper.
    const Row rows[] = {
        {true, "fixed", keys({"global_tun", "global_proxy", "split_proxy_domain_included"}),
         "split_proxy_domain_included", false},
        {true, "dynamic",
         keys({"global_tun", "global_proxy", "split_proxy_domain_included", "split_proxy_domain_excluded"}),
         "split_proxy_domain_excluded", true},
        {true, "off", keys({"global_tun", "global_proxy"}), nullptr, false},
        {false, "dynamic", keys({"global_net_ext", "split_net_ext_domain_included", "split_net_ext_domain_excluded"}),
         "split_net_ext_domain_included", true},
        {false, "fixed", keys({"global_net_ext", "split_net_ext_domain_included"}), "split_net_ext_domain_included",
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.helper ? "helper " : "extension ") + row.split);
        // With both keys removed a row starts from the default mode. Otherwise the split mode
        // chosen in the row before would still be stored and the panel would be there at once.
        settings_->remove(QStringLiteral("globalMode"));
        settings_->remove(QStringLiteral("splitModeFilter"));
        open(row.helper, row.split);
        EXPECT_EQ(offered(), row.choices);
        // Before any choice the mode is a global one, so no panel may exist even where "dynamic"
        // would allow it.
        EXPECT_EQ(page()->rulesPanel(), nullptr);
        if (row.split_choice) {
            choose(QString::fromLatin1(row.split_choice));
            EXPECT_EQ(controller_->routingModeKey(), QString::fromLatin1(row.split_choice));
            EXPECT_EQ(page()->rulesPanel() != nullptr, row.panel);
            if (row.panel) {
                EXPECT_NE(editor(), nullptr);
            }
        }
        // The choice may have opened the pop-up, but the "off" row makes no choice, so the button
        // can be null here. The overlays are given time to go before the root is dropped.
        if (QPushButton* dismiss = dialogButton("popup_dismiss_button"))
            dismiss->click();
        pumpUntil([this] { return ModalOverlay::openOn(root_.get()).isEmpty(); });
        finishRow();
    }
}

TEST_F(SettingsPagesTest, AChoiceSetsTheControllerLogsItAndCountsThePopUp)
{
    // The first two fields are the modes before and after. The rest is what must follow: events in
    // order, the three stored settings, and the pop-up count. A missing limit leaves the
    // configuration key out, and tick means the check box is used.
    struct Row {
        const char* from;
        const char* to;
        QStringList events;
        bool global;
        bool proxy;
        const char* filter;
        std::optional<int> limit;
        bool tick;
        qint64 count;
    };
    // Only what changes is logged, in the order global, proxy, routing. From global_tun to
    // split_proxy_domain_excluded both flags flip, giving all three; between the two split modes
    // neither flips, leaving the routing event alone.
    const QString g = QStringLiteral("global_mode_change"), p = QStringLiteral("proxy_mode_change"),
                  r = QStringLiteral("routing_mode_change");
    // With limit 3 a plain dismissal moves the count from 0 to 1, while a ticked box takes it
    // straight to 3, the limit. Limit 0 shows no pop-up, no limit still shows it, and choosing the
    // current mode again does nothing.
    const Row rows[] = {
        {"global_proxy", "global_tun", {p, r}, true, false, "", std::nullopt, false, 1},
        {"global_tun", "global_proxy", {p, r}, true, true, "", 0, false, 0},
        {"global_tun", "split_proxy_domain_excluded", {g, p, r}, false, true, "domain_excluded", 3, true, 3},
        {"split_proxy_domain_included",
         "split_proxy_domain_excluded",
         {r},
         false,
         true,
         "domain_excluded",
         3,
         false,
         1},
        {"split_proxy_domain_included", "global_tun", {g, p, r}, true, false, "", 3, false, 1},
        {"global_tun", "global_tun", {}, true, false, "", 3, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.from) + " -> " + row.to);
        // config_ lasts for the whole case, so the limit of the row before must go, or a row
        // without one would inherit it.
        config_.erase(QStringLiteral("popup_display_limit"));
        if (row.limit)
            config_[QStringLiteral("popup_display_limit")] = QString::number(*row.limit).toStdString();
        settings_->remove(QStringLiteral("routeModePopupCount"));
        const QString from = QString::fromLatin1(row.from);
        // The key is taken apart into the three stored settings. "split_proxy_domain_included"
        // gives globalMode false, proxyPreferred true and, from its third part on, the filter
        // "domain_included"; "global_tun" gives true, false and an empty filter.
        settings_->setBool(QStringLiteral("globalMode"), from.startsWith(QLatin1String("global")));
        settings_->setBool(QStringLiteral("proxyPreferred"), from.contains(QLatin1String("proxy")));
        settings_->setString(QStringLiteral("splitModeFilter"),
                             from.startsWith(QLatin1String("split")) ? from.section(QLatin1Char('_'), 2) : QString());
        open(true, "dynamic");
        // Confirms that the seeded settings really produce the starting mode, since the expected
        // events depend on it.
        ASSERT_EQ(controller_->routingModeKey(), from);
        // Drops what opening the page logged, so that the list holds only what the choice causes.
        analytics_->events.clear();
        choose(QString::fromLatin1(row.to));

        QStringList events;
        // Keeps the mode events and passes over other names, such as any the pop-up may log.
        for (const QString& name : analytics_->names())
            if (name.endsWith(QLatin1String("_change")))
                events.append(name);
        EXPECT_EQ(events, row.events);
        // Without events there is no last one to read, and back() on an empty list is undefined.
        if (!row.events.isEmpty()) {
            EXPECT_EQ(analytics_->named(r).back(), (Json{{"value", row.to}}));
        }
        EXPECT_EQ(settings_->getBool(QStringLiteral("globalMode")), std::optional<bool>(row.global));
        EXPECT_EQ(settings_->getBool(QStringLiteral("proxyPreferred")), std::optional<bool>(row.proxy));
        // A filter that was never stored and one stored empty both count as no filter.
        EXPECT_EQ(settings_->getString(QStringLiteral("splitModeFilter")).value_or(QString()),
                  QString::fromLatin1(row.filter));

        QPushButton* dismiss = dialogButton("popup_dismiss_button");
        // The expected count doubles as the sign of a pop-up: a shown one ends with at least 1,
        // and a row without one stays at 0.
        EXPECT_EQ(dismiss != nullptr, row.count > 0);
        if (dismiss) {
            if (row.tick)
                checkBox()->click();
            dismiss->click();
            // The key was removed at the start of the row, so its presence proves that this
            // dismissal wrote the count.
            ASSERT_TRUE(pumpUntil([this] { return settings_->containsKey(QStringLiteral("routeModePopupCount")); }));
        }
        EXPECT_EQ(settings_->getInt(QStringLiteral("routeModePopupCount")).value_or(0), row.count);
        finishRow();
    }
}

TEST_F(SettingsPagesTest, AChoiceWhileTunneledReconnectsWithTheNewRouting)
{
    open(true, "dynamic");
    connectTunnel();
    // Remembers where the calls of the first connection end, so that only those after the choice
    // are compared.
    const qsizetype before = channel_->calls().size();
    // The replies must be waiting before the choice, because the choice itself starts the
    // reconnect. The status first reads as down and then as up again.
    channel_->queueReply(QStringLiteral("on"), HostReply::success("0"));
    channel_->queueReply(QStringLiteral("get_status"), HostReply::success(false));
    channel_->queueReply(QStringLiteral("get_status"), HostReply::success(true));
    choose(QStringLiteral("split_proxy_domain_included"));
    ASSERT_TRUE(pumpUntil([&] {
        // The fake timer stands still unless moved, so each pass of the wait pushes it on; without
        // this the delays in the reconnect would never end.
        timer_->advance(500);
        return methodsFrom(before).contains(QStringLiteral("on"));
    }));
    QStringList sent;
    // How often the status is polled depends on the number of passes, so those calls are left out
    // and the order of the rest can be compared exactly.
    for (const QString& method : methodsFrom(before))
        if (method != QLatin1String("get_status"))
            sent.append(method);
    // The new routing and rules go out between "off" and "on", so the tunnel comes back with them
    // already set.
    EXPECT_EQ(sent,
              (QStringList{QStringLiteral("off"), QStringLiteral("set_force_routing"), QStringLiteral("set_rules"),
                           QStringLiteral("on")}));
    EXPECT_EQ(argumentsOf(QStringLiteral("set_force_routing")), (Json{{"state", "off"}}));
}

TEST_F(SettingsPagesTest, TheSettingsPageShowsTheModeAndHidesTheCountryWhereConfigured)
{
    struct Row {
        const char* hidden;
        bool country;
    };
    // Only "all" hides the country card here. A missing key, an empty text and a list of codes all
    // leave it visible.
    const Row rows[] = {{nullptr, true}, {"all", false}, {"CN|RU", true}, {"", true}};
    for (const Row& row : rows) {
        config_.erase(QStringLiteral("country_setting_hidden"));
        settings_->setBool(QStringLiteral("globalMode"), true);
        settings_->setBool(QStringLiteral("proxyPreferred"), false);
        if (row.hidden)
            config_[QStringLiteral("country_setting_hidden")] = row.hidden;
        open(true, "fixed", "setting");
        QWidget* settingsPage = root_->currentPage();
        // isVisibleTo asks whether the card would show if the page did, so the result does not
        // depend on the state of the windows above it.
        EXPECT_EQ(settingsPage->findChild<QWidget*>(QStringLiteral("setting_country"))->isVisibleTo(settingsPage),
                  row.country)
            << (row.hidden ? row.hidden : "none");
        auto* mode = settingsPage->findChild<QWidget*>(QStringLiteral("setting_routing_mode"))
                         ->findChild<QLabel*>(QStringLiteral("card_subtitle"));
        EXPECT_EQ(mode->text(), translated(QStringLiteral("global_tun_mode")));
        // The mode is changed on the controller behind the page's back, and the label must follow
        // without the page being opened again.
        controller_->setGlobalMode(false);
        EXPECT_EQ(mode->text(), translated(QStringLiteral("split_proxy_mode")));
        finishRow();
    }
}

TEST_F(SettingsPagesTest, TheEditorRefusesBlanksAndCaseOnlyDuplicatesAndTakesTheHostOfALink)
{
    FakeUiTimers timers;
    fakeTimers = &timers;
    // An empty included list leaves the typed rules as the only ones, and turning the global mode
    // off opens the page with the editor already there.
    settings_->setString(QStringLiteral("splitRouteRules"), QStringLiteral(R"({"split_proxy_domain_included": []})"));
    settings_->setBool(QStringLiteral("globalMode"), false);
    open(true, "dynamic");
    ASSERT_NE(editor(), nullptr);

    typeRule(QStringLiteral("   "));
    EXPECT_EQ(editor()->errorKey(), QStringLiteral("required_field_empty"));
    // The error lasts 3000 ms. 2000 pass before the same error comes again and 1000 after, so it
    // is gone at 3000 counted from the first.
    timers.advance(std::chrono::milliseconds(2000));
    typeRule(QString());
    timers.advance(std::chrono::milliseconds(1000));
    EXPECT_FALSE(editor()->errorShown()) << "the same error again keeps the first timer";

    typeRule(QStringLiteral("https://news.example.org/a?b=1"));
    EXPECT_FALSE(editor()->errorShown());
    typeRule(QStringLiteral("NEWS.example.org"));
    EXPECT_EQ(editor()->errorKey(), QStringLiteral("duplicate_entry_msg"));
    // Here the error changes after 2000 ms. Another 2000 make 4000 since the duplicate but only
    // 2000 since the blank, so the text still shows, and the last 1000 end it.
    timers.advance(std::chrono::milliseconds(2000));
    typeRule(QStringLiteral(" "));
    timers.advance(std::chrono::milliseconds(2000));
    EXPECT_EQ(editor()->errorKey(), QStringLiteral("required_field_empty")) << "another key restarts the timer";
    timers.advance(std::chrono::milliseconds(1000));
    EXPECT_FALSE(editor()->errorShown());

    // One stored rule proves that the blanks and the duplicate added nothing, and that the link
    // lost its scheme, path and query.
    const Json rules = Json::parse(settings_->getString(QStringLiteral("splitRouteRules"))->toStdString());
    EXPECT_EQ(
        rules["split_proxy_domain_included"],
        Json::parse(R"([{"name": "news.example.org", "aliasURL": ["news.example.org"], "matchType": "contains"}])"));
}

// A rule's logo: the base64 after the last comma of a data text, or the
// whole text without one; whatever does not decode shows the icon.
TEST_F(SettingsPagesTest, ARuleLogoDecodesDataTextsAndRawBase64AndShowsTheIconForJunk)
{
    const QString pixel = QStringLiteral(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
    struct Row {
        QString logo;
        bool loading;
        const char* state;
    };
    // The third text has a comma inside its parameters, so cutting at the first comma would leave
    // text that is not base64. "AAAA" is valid base64 but no picture. The last row has a good
    // logo, yet loading wins.
    const Row rows[] = {
        {QStringLiteral("data:image/png;base64,") + pixel, false, "image"},
        {pixel, false, "image"},
        {QStringLiteral("data:image/png;name=a,b;base64,") + pixel, false, "image"},
        {QStringLiteral("not base64 at all!"), false, "icon"},
        {QStringLiteral("data:image/png;base64,") + QStringLiteral("AAAA"), false, "icon"},
        {QString(), false, "icon"},
        {pixel, true, "loading"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.logo.left(40).toStdString() + (row.loading ? " loading" : ""));
        // The view is made without a parent, so the test owns it and must delete it.
        std::unique_ptr<QWidget> view(ruleLogoImage(row.logo, row.loading));
        EXPECT_EQ(view->objectName(), QStringLiteral("rule_logo"));
        EXPECT_EQ(view->property("state").toString(), QString::fromLatin1(row.state));
        // The size is the same in all three states, so a logo that arrives later cannot shift its
        // row.
        EXPECT_EQ(view->size(), QSize(32, 32));
        if (QString::fromLatin1(row.state) == QLatin1String("image")) {
            const auto* label = qobject_cast<QLabel*>(view.get());
            ASSERT_TRUE(label);
            // The state property alone could say "image" over an empty label, so the picture
            // itself is checked too.
            EXPECT_FALSE(label->pixmap().isNull());
        }
    }
}

}  // namespace
}  // namespace app::testing
