// The agent page on a real app root over testing/backend in-process (real
// HTTPS): the fields prefilled once, the buttons' layout by width, one save
// for a double press with the texts as typed, and where the withdraw button
// leads.
#include "rewards/pages/agent_page.h"
#include "rewards/pages/referral_centre.h"

#include "rewards_pages_fixture.h"

#include <QLineEdit>
#include <QSet>

namespace app::testing {
namespace {

class AgentPageTest : public RewardsPagesTest {
protected:
    AgentPage* openAgentPage(QVariantMap extra = {}) { return openPage<AgentPage>(QStringLiteral("agentPage"), extra); }
};

TEST_F(AgentPageTest, FillsTheFieldsOnce)
{
    // Without a record: the account's e-mail, an empty wallet, one request.
    AgentPage* page = openAgentPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->emailField()->text(), user->current()->email);
    EXPECT_TRUE(page->walletField()->text().isEmpty());
    ASSERT_TRUE(waitUntil([this] { return backend().logOf("/api/v3/user/agent/status").size() == 1; }));
    ASSERT_TRUE(waitUntil([this] { return !client->registry().loading.value("agent_status", false); }));
    EXPECT_TRUE(page->walletField()->text().isEmpty()) << "an answer without \"agent\" leaves the fields";

    // With a stored record: its values at once, no request; later changes
    // of the record do not overwrite what is typed.
    AgentStatus record;
    record.status = QStringLiteral("active");
    record.email = QStringLiteral("agent@example.org");
    record.usdt_wallet_address = QStringLiteral("TWallet1");
    user->setAgentStatus(record);
    root->router().go(QStringLiteral("home"));
    AgentPage* again = openAgentPage();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->walletField()->text(), "TWallet1");
    EXPECT_EQ(again->emailField()->text(), "agent@example.org");
    again->walletField()->setText(QStringLiteral("typed"));
    record.usdt_wallet_address = QStringLiteral("TWallet2");
    user->setAgentStatus(record);
    user->notifyListeners();
    EXPECT_EQ(again->walletField()->text(), "typed");
    EXPECT_EQ(backend().logOf("/api/v3/user/agent/status").size(), 1u);
}

TEST_F(AgentPageTest, ButtonsStandSideBySideFrom350)
{
    AgentButtons buttons(true, false);
    buttons.show();
    struct Case {
        int width;
        bool sideBySide;
    };
    for (const Case& c : {Case{349, false}, Case{350, true}, Case{600, true}, Case{200, false}}) {
        SCOPED_TRACE(c.width);
        buttons.resize(c.width, 200);
        EXPECT_EQ(buttons.sideBySide(), c.sideBySide);
    }

    // On the page, by the width its column leaves the area: side by side
    // with equal widths (an odd pixel left over goes to one) and a gap of 10
    // from 350 on, else one above the other, 10 apart.
    AgentPage page(pageServices(), false, nullptr, root->context());
    page.show();
    QSet<int> widths;
    for (int pageWidth = 370; pageWidth <= 420; ++pageWidth) {
        SCOPED_TRACE(pageWidth);
        page.resize(pageWidth, 720);
        QCoreApplication::processEvents();
        const AgentButtons* area = page.buttons();
        const QRect share = area->share()->geometry();
        const QRect withdraw = area->withdraw()->geometry();
        widths.insert(area->width());
        EXPECT_EQ(area->sideBySide(), area->width() >= 350) << area->width();
        if (area->sideBySide()) {
            EXPECT_LE(std::abs(share.width() - withdraw.width()), 1);
            EXPECT_EQ(withdraw.left() - share.right() - 1, 10);
            EXPECT_EQ(share.top(), withdraw.top());
        } else {
            EXPECT_EQ(share.width(), area->width());
            EXPECT_EQ(withdraw.top() - share.bottom() - 1, 10);
        }
    }
    EXPECT_TRUE(widths.contains(349) && widths.contains(350)) << "the page reaches both sides of the bound";
}

TEST_F(AgentPageTest, ADoubleSaveSendsOnceAsTyped)
{
    AgentPage* page = openAgentPage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([this] { return !client->registry().loading.value("agent_status", false); }));
    page->walletField()->setText(QStringLiteral(" TAlice "));
    page->emailField()->setText(QStringLiteral("alice@example.org"));
    auto* save = page->findChild<QPushButton*>("agent_save_button");
    save->click();
    save->click();
    ASSERT_TRUE(waitUntil([this] { return !dialogTexts().isEmpty(); }));
    const auto sent = backend().logOf("/api/v3/user/agent/update");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["params"]["usdt_wallet_address"], " TAlice ") << "the texts go exactly as typed";
    EXPECT_EQ(sent[0]["params"]["email"], "alice@example.org");
    // alice is no agent: the server's reason, translated.
    EXPECT_EQ(dialogTexts(),
              (QStringList{translateFirstOf(AppModels::instance().locale(),
                                            {"agent_update_failed_title", "agent_apply_failed_title"}),
                           text("not_active_agent_msg")}));
    EXPECT_FALSE(page->busy());
}

TEST_F(AgentPageTest, TheWithdrawButtonLeadsToTheWithdrawalSection)
{
    // Opened from elsewhere: a new referral centre on that section.
    AgentPage* page = openAgentPage();
    ASSERT_NE(page, nullptr);
    page->findChild<QPushButton*>("agent_withdraw_button")->click();
    ASSERT_TRUE(waitUntil([this] { return qobject_cast<ReferralCentre*>(root->currentPage()) != nullptr; }));
    auto* centre = qobject_cast<ReferralCentre*>(root->currentPage());
    EXPECT_TRUE(waitUntil([centre] { return centre->pointsTabIndex() == 1; }));
    EXPECT_EQ(root->router().stack().size(), 3) << "home, the agent page, the centre";
}

}  // namespace
}  // namespace app::testing
