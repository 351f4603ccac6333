// The app's one bookmark store over real settings: where its list comes
// from, and how late, failed and timed-out logos land (or do not).
#include "connection/browser/bookmark_store.h"

#include "connection/browser/site_logos.h"

#include "harness/app_test_fixture.h"

#include <QCoreApplication>

namespace app::testing {
namespace {

// Logo requests the test answers by hand, in any order.
class HeldLogos final : public SiteLogoSource {
public:
    // Keeps the callback without calling it, so the request stays open until the test calls
    // `answer`.
    void fetch(const QString& url, std::function<void(const SiteLogoAnswer&)> done) override
    {
        pending.append({url, std::move(done)});
    }
    // Answers the oldest request for `url`.
    void answer(const QString& url, SiteLogoAnswer answer)
    {
        for (int i = 0; i < pending.size(); ++i)
            if (pending[i].first == url) {
                // The request leaves the list before its callback runs, so a callback that fetches
                // again appends to a list that no longer holds the answered entry. Returning right
                // after it also keeps the loop off a list that may have changed.
                auto done = pending.takeAt(i).second;
                done(answer);
                return;
            }
        ADD_FAILURE() << "no request for " << url.toStdString();
    }
    QList<QPair<QString, std::function<void(const SiteLogoAnswer&)>>> pending;
};

// Carries all three keys, since the tests compare whole JSON objects. An empty logo stands for a
// bookmark that has none yet.
Json bookmark(const char* title, const char* link, const char* logo = "")
{
    return Json{{"title", title}, {"link", link}, {"logo", logo}};
}

class BookmarkStoreTest : public AppTestFixture {
protected:
    void SetUp() override
    {
        AppTestFixture::SetUp();
        settings_ = readySettings();
    }
    // Builds a separate store over the fixture's one settings object and logo source, so a second
    // store in the same test meets what was written in between. The defaults are captured by value
    // and stay valid after this call returns.
    std::unique_ptr<BookmarkStore> makeStore(Json defaults = Json::array())
    {
        return std::make_unique<BookmarkStore>(
            settings_, [defaults] { return defaults; }, logos_);
    }
    void store(const std::vector<Json>& bookmarks)
    {
        QStringList texts;
        for (const Json& entry : bookmarks)
            texts.append(QString::fromStdString(entry.dump()));
        settings_->setStringList(texts);
    }
    // Reads the settings instead of a store's own list, so it shows what was really saved. An
    // entry becomes "link=logo": a bookmark without a logo reads "two.example.org=". A missing
    // list gives an empty result, and a missing key reads as empty text.
    QStringList storedLinks()
    {
        QStringList links;
        for (const QString& text : settings_->getStringList(QStringLiteral("bookmarks")).value_or(QStringList()))
            links.append(QString::fromStdString(Json::parse(text.toStdString()).value("link", "")) + QLatin1Char('=')
                         + QString::fromStdString(Json::parse(text.toStdString()).value("logo", "")));
        return links;
    }

    std::shared_ptr<SettingsStore> settings_;
    std::shared_ptr<HeldLogos> logos_ = std::make_shared<HeldLogos>();
};

TEST_F(BookmarkStoreTest, TheConfiguredDefaultsServeOnlyWhileNothingWasStored)
{
    const Json defaults = Json::array({bookmark("A", "a.example.org"), Json{{"link", "b.example.org"}}, "junk"});
    auto fresh = makeStore(defaults);
    // Three defaults give two bookmarks: the bare string "junk" is no object and is dropped, while
    // the entry with just a link stays and gets an empty title and logo.
    ASSERT_EQ(fresh->count(), 2);
    EXPECT_EQ(fresh->bookmarks()[1], bookmark("", "b.example.org"));
    // Serving the defaults must not save them, or they would count as a stored list from then on.
    EXPECT_FALSE(settings_->containsKey(QStringLiteral("bookmarks")));

    store({bookmark("Mine", "mine.example.org", "bG9nbw==")});
    auto stored = makeStore(defaults);
    // One bookmark, not three: a stored list replaces the defaults and is not merged with them.
    ASSERT_EQ(stored->count(), 1);
    EXPECT_EQ(stored->bookmarks()[0], bookmark("Mine", "mine.example.org", "bG9nbw=="));
}

TEST_F(BookmarkStoreTest, ALateLogoLandsOnlyOnTheBookmarkItWasFetchedFor)
{
    store({bookmark("One", "one.example.org"), bookmark("Two", "two.example.org"),
           bookmark("Three", "three.example.org")});
    auto bookmarks = makeStore();
    bookmarks->fetchMissingLogos();
    ASSERT_EQ(logos_->pending.size(), 3);
    bookmarks->fetchMissingLogos();
    EXPECT_EQ(logos_->pending.size(), 3) << "a fetch already running is not started twice";
    EXPECT_TRUE(bookmarks->isLoadingLogo(1));

    // "two" took index 0 after the delete; one's logo, fetched for index 0, finds another link there.
    bookmarks->remove(0);
    logos_->answer(QStringLiteral("one.example.org"), {QStringLiteral("b25l"), false});
    // Three was fetched for index 2, but two bookmarks remain after the delete, so that index is
    // past the end and this logo is dropped as well.
    logos_->answer(QStringLiteral("three.example.org"), {QStringLiteral("dGhyZWU="), false});
    EXPECT_EQ(storedLinks(), (QStringList{QStringLiteral("two.example.org="), QStringLiteral("three.example.org=")}));

    // The answer for index 1 (two) came after two moved to index 0: dropped as well.
    logos_->answer(QStringLiteral("two.example.org"), {QStringLiteral("dHdv"), false});
    EXPECT_EQ(bookmarks->bookmarks()[0]["logo"], "");
}

TEST_F(BookmarkStoreTest, ATimeOutEndsTheSpinnerAndLeavesTheStoredListAlone)
{
    auto bookmarks = makeStore();
    // The link is trimmed, and a title of blanks falls back to the link. Adding also asks for the
    // logo by itself, which is the request answered below.
    bookmarks->add(QStringLiteral("  "), QStringLiteral(" sample.net "));
    EXPECT_EQ(bookmarks->bookmarks()[0], bookmark("sample.net", "sample.net"));
    const QStringList stored = settings_->getStringList(QStringLiteral("bookmarks")).value_or(QStringList());
    ASSERT_EQ(stored.size(), 1);
    // Changes the title behind the store's back, so a later write by the store shows up as the
    // title turning back to "sample.net".
    store({bookmark("changed elsewhere", "sample.net")});
    int changes = 0;
    QObject::connect(bookmarks.get(), &BookmarkStore::changed, [&changes] { ++changes; });

    logos_->answer(QStringLiteral("sample.net"), {QString(), true});
    EXPECT_FALSE(bookmarks->isLoadingLogo(0));
    // One signal although nothing was saved: the views still have to learn that the spinner ended.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(storedLinks(), QStringList{QStringLiteral("sample.net=")});
    EXPECT_EQ(QString::fromStdString(
                  Json::parse(settings_->getStringList(QStringLiteral("bookmarks"))->first().toStdString())["title"]),
              QStringLiteral("changed elsewhere"))
        << "a time-out writes nothing";

    // A failed request (no time-out) saves the list as it is.
    bookmarks->fetchMissingLogos();
    // The logo is still empty, so the fetch asked for it again. This answer differs from the one
    // before in its flag alone, and now the store writes its own list over the title changed
    // elsewhere.
    logos_->answer(QStringLiteral("sample.net"), {QString(), false});
    EXPECT_EQ(QString::fromStdString(
                  Json::parse(settings_->getStringList(QStringLiteral("bookmarks"))->first().toStdString())["title"]),
              QStringLiteral("sample.net"));
}

}  // namespace
}  // namespace app::testing
