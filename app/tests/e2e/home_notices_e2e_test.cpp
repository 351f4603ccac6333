// The home screen's notices in the built program (the end-to-end harness,
// see brask_session.h): a signed-in user whose plan ends within a week, the
// backend's stored home notice and newer version offered. After the
// first frame the red expiry bar counts the whole days left, the home
// notice opens, and the update prompt stands over both. Screenshots go to
// build/test-artifacts/home_notices_e2e/.
#include "e2e/brask_session.h"

#include <QDateTime>

#include <iostream>

namespace {

using app::Json;
using app::e2e::BraskSession;
using app::e2e::ProbeEntry;
using app::e2e::ProbeMatch;

// The text of the backend's "home_notice" variant.
const QString noticeText = QStringLiteral("Maintenance tonight from 22:00.");

class HomeNoticesEndToEnd : public app::e2e::E2eTest {
protected:
    QString artifactName() const override { return QStringLiteral("home_notices_e2e"); }

    // The position of the first entry `match` finds in the probe's tree
    // order, where an overlay opened later comes after one below it.
    std::optional<size_t> positionOf(const ProbeMatch& match)
    {
        const std::vector<ProbeEntry> entries = session().probeEntries();
        for (size_t index = 0; index < entries.size(); ++index)
            if (match.matches(entries[index]))
                return index;
        return std::nullopt;
    }
};

TEST_F(HomeNoticesEndToEnd, TheUpdatePromptStandsOverTheHomeNoticeAndTheExpiryBar)
{
    BraskSession& b = session();
    ASSERT_NO_FATAL_FAILURE(b.useConfigurationVariant(QStringLiteral("home_notice")));
    ASSERT_NO_FATAL_FAILURE(b.useConfigurationVariant(QStringLiteral("update_newer")));
    ASSERT_NO_FATAL_FAILURE(b.patchConfiguration({{"config", {{"popup_display_limit", "2"}}}}));
    // heidi's plan (the ledger's, and the stored record's) ends in 7 days and 23 hours.
    const QString end = QDateTime::currentDateTimeUtc().addSecs(7 * 86400 + 23 * 3600).toString(Qt::ISODateWithMs);
    const Json heidi = {{"data", {{"status", "ok"}}},
                        {"token", "test-token-heidi-0001"},
                        {"uid", "1011"},
                        {"name", "heidi"},
                        {"email", "heidi@example.org"},
                        {"type", "vip"},
                        {"endTime", end.toStdString()}};
    b.seedSecure(QStringLiteral("user"), QString::fromStdString(heidi.dump()));
    b.seedPreferences({{"privacyPolicyAgreed", true}, {"langCode", "en"}});
    ASSERT_NO_FATAL_FAILURE(b.launch());
    ASSERT_TRUE(b.waitFor(ProbeMatch::named(QStringLiteral("home")))) << b.probeDump();

    // The bar shows for ten seconds from the first frame.
    ProbeMatch bar = ProbeMatch::named(QStringLiteral("transient_message"));
    bar.textContains = QStringLiteral("ends in 7 days");
    EXPECT_TRUE(b.waitFor(bar, 10'000)) << b.probeDump();

    const ProbeMatch notice = ProbeMatch::containing(noticeText);
    ProbeMatch prompt = ProbeMatch::named(QStringLiteral("popup_dismiss_button"));
    prompt.text = QStringLiteral("Update");
    ASSERT_TRUE(b.waitFor(prompt)) << b.probeDump();
    ASSERT_TRUE(b.waitFor(notice)) << b.probeDump();
    std::cout << "screenshot: " << b.screenshot(QStringLiteral("prompt_over_notice")).toStdString() << std::endl;
    const std::optional<size_t> noticeAt = positionOf(notice);
    const std::optional<size_t> promptAt = positionOf(prompt);
    ASSERT_TRUE(noticeAt && promptAt) << b.probeDump();
    EXPECT_LT(*noticeAt, *promptAt) << "the prompt is not above the notice\n" << b.probeDump();
}

}  // namespace
