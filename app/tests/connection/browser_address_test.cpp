// The address rules of the search bar, the bookmark tiles and the web page,
// against the system's launcher as the test records it.
#include "connection/browser/browser_address.h"

#include "app_config.h"
#include "foundation/config_values.h"

#include "harness/navigation_test_fixture.h"

#include <QCoreApplication>

namespace app::testing {
namespace {

// Tables of typed texts are run through the address rules: what counts as an address, what a text
// turns into, and whether a web page loads it or hands it on. The rules read their pattern through
// a lookup function that `configure` replaces, so one test can try several configurations.
// Launches go through the fixture's recording launcher. Typed words are appended to this search
// prefix unencoded, because `addressFor` is compared as plain text.
const QString search =
    QStringLiteral("https://") + QString::fromLatin1(config::webSearchHost) + QStringLiteral("/search?q=");

class BrowserAddressTest : public NavigationTest {
protected:
    // A missing pattern and an empty one are different cases: nullopt makes the lookup answer
    // nothing, so the default applies, while an empty string is handed over as a configured value.
    // The pattern is captured by value, so the lookup outlives this call.
    void configure(std::optional<QString> urlRegex)
    {
        values_ = [urlRegex](const QString& key) -> std::optional<Json> {
            if (key == QLatin1String("url_regex") && urlRegex)
                return toJson(*urlRegex);
            return std::nullopt;
        };
    }
    // Forgets earlier launches first, so a row sees its own. The launch may come on a later turn
    // of the loop, so up to 50 turns are given; if none comes, the list is returned empty and the
    // caller's size check fails.
    QList<QUrl> launchedFor(const QString& text)
    {
        launcher_->launched.clear();
        openAddress(text, context_, values_);
        for (int turn = 0; turn < 50 && launcher_->launched.isEmpty(); ++turn)
            QCoreApplication::processEvents();
        return launcher_->launched;
    }

    // The configuration's values the rules read, as `configure` sets them.
    ConfigValueSource values_;
};

TEST_F(BrowserAddressTest, TypedTextsOpenAsAddressesOrSearches)
{
    struct Row {
        const char* typed;
        QString opened;
    };
    // The last three rows go to the search: one has a space, one has no dot, and one ends in a
    // single letter. A text that brings its own scheme, such as mailto, keeps it, and the others
    // get https.
    const Row rows[] = {
        {"news.example.org", QStringLiteral("https://news.example.org")},
        {"news.example.org/a?b=1#c", QStringLiteral("https://news.example.org/a?b=1#c")},
        {"192.168.1.10:8080/admin", QStringLiteral("https://192.168.1.10:8080/admin")},
        {"https://sample.net/x", QStringLiteral("https://sample.net/x")},
        {"mailto:help@example.org", QStringLiteral("mailto:help@example.org")},
        {"two words", search + QStringLiteral("two words")},
        {"example", search + QStringLiteral("example")},
        {"example.c", search + QStringLiteral("example.c")},
    };
    configure(std::nullopt);
    for (const Row& row : rows) {
        EXPECT_EQ(addressFor(values_, QString::fromUtf8(row.typed)), row.opened) << row.typed;
        const QList<QUrl> launched = launchedFor(QString::fromUtf8(row.typed));
        ASSERT_EQ(launched.size(), 1) << row.typed;
        // Both sides are QUrl here, so the space in "two words" is encoded alike on both and does
        // not matter.
        EXPECT_EQ(launched.first(), QUrl(row.opened)) << row.typed;
    }
}

TEST_F(BrowserAddressTest, TheConfiguredPatternDecidesWhatLooksLikeAnAddress)
{
    struct Row {
        std::optional<QString> pattern;
        const char* text;
        bool address;
    };
    // An empty pattern accepts nothing, although an empty regular expression would match any text.
    // A pattern that does not compile accepts nothing either; it does not fall back to the
    // default.
    const Row rows[] = {
        {std::nullopt, "example.org", true},
        {std::nullopt, "1.2.3.4", true},
        {std::nullopt, "example.org/has space", false},
        {std::nullopt, "", false},
        {QString(), "example.org", false},
        {QStringLiteral("^intra$"), "intra", true},
        {QStringLiteral("^intra$"), "example.org", false},
        {QStringLiteral("(unclosed"), "example.org", false},
    };
    for (const Row& row : rows) {
        configure(row.pattern);
        EXPECT_EQ(looksLikeUrl(values_, QString::fromUtf8(row.text)), row.address)
            << row.text << " against " << row.pattern.value_or(QStringLiteral("the default")).toStdString();
    }
    // The same verdict seen through `addressFor`: with an empty pattern even example.org becomes a
    // search.
    configure(QString());
    EXPECT_EQ(addressFor(values_, QStringLiteral("example.org")), search + QStringLiteral("example.org"));
    // Without values the default pattern holds.
    EXPECT_EQ(addressFor({}, QStringLiteral("example.org")), QStringLiteral("https://example.org"));
}

TEST_F(BrowserAddressTest, TheWebPageKeepsPageSchemesAndHandsTheOthersOn)
{
    struct Row {
        const char* typed;
        QUrl address;
        bool inWebView;
    };
    // The schemes javascript, about and http stay in the view, while tel, mailto and tg are handed
    // on. QUrl lowercases scheme and host, so the row typed in capitals still has to be recognised
    // as http.
    const Row rows[] = {
        {"example.org/path", QUrl(QStringLiteral("https://example.org/path")), true},
        {"two words", QUrl(search + QStringLiteral("two words")), true},
        {"tel:+123456", QUrl(QStringLiteral("tel:+123456")), false},
        {"mailto:a@example.org", QUrl(QStringLiteral("mailto:a@example.org")), false},
        {"javascript:void(0)", QUrl(QStringLiteral("javascript:void(0)")), true},
        {"about:blank", QUrl(QStringLiteral("about:blank")), true},
        {"HTTP://Example.org", QUrl(QStringLiteral("HTTP://Example.org")), true},
        {"tg://resolve?domain=x", QUrl(QStringLiteral("tg://resolve?domain=x")), false},
    };
    configure(std::nullopt);
    for (const Row& row : rows) {
        const QUrl address = webPageAddressFor(values_, QString::fromUtf8(row.typed));
        EXPECT_EQ(address, row.address) << row.typed;
        EXPECT_EQ(loadsInWebView(address), row.inWebView) << row.typed;
    }
}

}  // namespace
}  // namespace app::testing
