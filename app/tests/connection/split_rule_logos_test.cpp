// The rule editor's logos from testing/backend over real HTTPS: a logo that
// arrives late lands on the rule it was asked for, whatever was added
// since; one slower than the time limit leaves the rule without a logo.
#include "connection/widgets/settings_pages.h"

#include "connection/browser/browser_services.h"
#include "connection/browser/site_logos.h"
#include "connection/registered_controller_services.h"
#include "connection/vpn_controller.h"
#include "foundation/app_models.h"

#include "backend_fixture.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>

namespace app::testing {
namespace {

const std::string logoPath = "/api/v3/web-logo";

class SplitRuleLogosTest : public BackendFixture {
protected:
    void SetUp() override
    {
        BackendFixture::SetUp();
        AppModels::instance().reset();
        settings->setString(QStringLiteral("splitRouteRules"),
                            QStringLiteral(R"({"split_proxy_domain_included": []})"));
        VpnControllerServices services;
        addRegisteredFoundation(services);
        services.now = [this] { return clock_->now(); };
        vpn_ = std::make_shared<VpnController>(true, std::move(services));
        SplitRuleServices rules = appSplitRuleServices(&makeQtUiTimer);
        rules.logos = [source = std::make_shared<BackendSiteLogos>(client, SessionEndSource())] { return source; };
        editor_ = std::make_unique<SplitRuleListEditor>(
            vpn_, QStringLiteral("split_proxy_domain_included"), [this] { vpn_->saveSplitRouteRules(); },
            std::move(rules));
        // The popular sites ask for their logos first; the overrides below are for the rules.
        ASSERT_TRUE(waitUntil([this] { return !backend().logOf(logoPath).empty() && !loading("popular_site_row"); }));
    }
    void TearDown() override
    {
        editor_.reset();
        AppModels::instance().reset();
        BackendFixture::TearDown();
    }
    bool loading(const char* rows) const
    {
        for (QWidget* row : editor_->findChildren<QWidget*>(QLatin1String(rows)))
            if (row->findChild<QWidget*>(QStringLiteral("rule_logo"))->property("state") == QStringLiteral("loading"))
                return true;
        return false;
    }
    void add(const char* domain)
    {
        editor_->findChild<QLineEdit*>(QStringLiteral("split_rule_domain"))->setText(QString::fromLatin1(domain));
        editor_->addTypedDomain();
    }
    // Each rule's name and whether its stored map holds a logo.
    QStringList storedRules() const
    {
        QStringList rules;
        const Json stored = Json::parse(settings->getString(QStringLiteral("splitRouteRules"))->toStdString());
        for (const Json& rule : stored["split_proxy_domain_included"])
            rules.append(QString::fromStdString(rule.value("name", "")) + (rule.contains("logo") ? "+logo" : ""));
        return rules;
    }
    QStringList shownRules() const
    {
        // Rows a rebuild replaced go on a later turn of the loop.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QStringList rows;
        for (QWidget* row : editor_->findChildren<QWidget*>(QStringLiteral("split_rule_row")))
            rows.append(row->property("name").toString() + QLatin1Char(':')
                        + row->findChild<QWidget*>(QStringLiteral("rule_logo"))->property("state").toString());
        return rows;
    }

    std::shared_ptr<VpnController> vpn_;
    std::unique_ptr<SplitRuleListEditor> editor_;
};

TEST_F(SplitRuleLogosTest, ALateLogoLandsOnItsOwnRule)
{
    // The first rule's logo comes after the second rule went in on top of it.
    backend().server->pushOverride(logoPath, overrideWith(0, std::nullopt, 300));
    add("sample.net");
    add("news.example.org");
    ASSERT_TRUE(waitUntil([this] { return !loading("split_rule_row"); }));
    EXPECT_EQ(storedRules(), (QStringList{"news.example.org+logo", "sample.net+logo"}));
    EXPECT_EQ(shownRules(), (QStringList{"news.example.org:image", "sample.net:image"}));
}

TEST_F(SplitRuleLogosTest, ALogoSlowerThanTheLimitLeavesTheIcon)
{
    backend().server->pushOverride(logoPath, overrideWith(0, std::nullopt, 4000));
    add("www.example.org");
    ASSERT_TRUE(waitUntil([this] { return !loading("split_rule_row"); }));
    EXPECT_EQ(shownRules(), QStringList{"www.example.org:icon"});
    EXPECT_EQ(storedRules(), QStringList{"www.example.org"});
}

}  // namespace
}  // namespace app::testing
