/*
 * Checks when a keyed load has to be fetched again and how the times behind that decision are
 * stored. The cases share one registry that holds loading flags, load times by group and key, and
 * server stamps by key. markFetched writes the load times and updateServerStamps the stamps, and
 * needsRefresh weighs the two against each other and against the fixture's clock. A stamp can be
 * missing, a valid time, or a stored none that is an invalid QDateTime, and the tests keep these
 * three apart because later updates treat them differently.
 */
#include "backend/fetch_rules.h"

#include "harness/app_test_fixture.h"

#include "foundation/server_time.h"
#include "foundation/app_context.h"

#include <stdexcept>

namespace app {
namespace {

using std::chrono::milliseconds;

class FetchRulesTest : public testing::AppTestFixture {
protected:
    // Some tests compare a stored time with a later call of this method, so the clock has to stand
    // still between the two.
    QDateTime now() const { return clock_->now(); }
    // Writes the load time straight into the registry, without markFetched, so that needsRefresh
    // is tested on its own. The default group en is the one a default query reads.
    void loadedAt(const QString& key, const QDateTime& when, const QString& group = QStringLiteral("en"))
    {
        registry.fetchedByGroup[group].insert(key, when);
    }

    FetchRegistry registry;
};

TEST_F(FetchRulesTest, NeedsRefreshTakesTheFirstRuleThatApplies)
{
    struct Case {
        const char* name;
        bool loading;
        std::optional<qint64> loadedAgoMs;
        std::optional<qint64> stampAgoMs;  // the server stamp, relative to now
        RefreshQuery query;
        bool expected;
    };
    // With the server stamp switched off only the age of the load counts. Both rows that use this
    // query have a stamp newer than the load, and still 59 seconds is too young for the 60-second
    // interval while 61 seconds is old enough.
    RefreshQuery timeBased;
    timeBased.useServerStamp = false;
    timeBased.minInterval = milliseconds(60'000);
    RefreshQuery noSkip;
    noSkip.skipWithoutServerStamp = false;
    // The rows follow the order of the rules. A load in flight wins over never having loaded,
    // which would otherwise ask for a refresh. After that the stamp must be strictly newer than
    // the load: loaded 10 seconds ago and stamped 5 seconds ago refreshes, while equal times do
    // not.
    const Case cases[] = {
        {"in flight", true, std::nullopt, std::nullopt, {}, false},
        {"never loaded", false, std::nullopt, std::nullopt, {}, true},
        {"stamp newer than the load", false, 10'000, 5'000, {}, true},
        {"stamp equal to the load", false, 10'000, 10'000, {}, false},
        {"stamp older than the load", false, 10'000, 20'000, {}, false},
        {"no stamp, skipped", false, 10'000, std::nullopt, {}, false},
        {"no stamp, no interval", false, 10'000, std::nullopt, noSkip, true},
        {"interval not yet over", false, 59'000, 1'000, timeBased, false},
        {"interval over", false, 61'000, 1'000, timeBased, true},
    };
    for (const auto& testCase : cases) {
        // The registry belongs to the fixture and is shared by the rows, so without this a load
        // time or stamp from one row would decide the next.
        registry.clear();
        registry.loading.insert(QStringLiteral("config"), testCase.loading);
        if (testCase.loadedAgoMs)
            loadedAt(QStringLiteral("config"), now().addMSecs(-*testCase.loadedAgoMs));
        if (testCase.stampAgoMs)
            registry.fetchedByKey.insert(QStringLiteral("config"), now().addMSecs(-*testCase.stampAgoMs));
        EXPECT_EQ(needsRefresh(registry, QStringLiteral("config"), now(), testCase.query), testCase.expected)
            << testCase.name;
    }
}

TEST_F(FetchRulesTest, SuffixNamesTheLoadWhileTheStampStaysByKey)
{
    // The load time is stored under key and suffix together, faq_help, but the stamp under the
    // bare key faq. The load is 10 seconds old and the stamp 5, so a refresh is due only if each
    // is looked up under its own name.
    loadedAt(QStringLiteral("faq_help"), now().addSecs(-10));
    registry.fetchedByKey.insert(QStringLiteral("faq"), now().addSecs(-5));
    RefreshQuery query;
    query.suffix = QStringLiteral("_help");
    EXPECT_TRUE(needsRefresh(registry, QStringLiteral("faq"), now(), query));
    // The loading flag goes by the suffixed name as well, and it overrules the newer stamp.
    registry.loading.insert(QStringLiteral("faq_help"), true);
    EXPECT_FALSE(needsRefresh(registry, QStringLiteral("faq"), now(), query));
}

TEST_F(FetchRulesTest, MarkFetchedRecordsOnlyOnceTheHostIsConfirmed)
{
    // With the host not confirmed nothing is stored, so the key still counts as never loaded.
    markFetched(registry, false, QStringLiteral("config"), now());
    EXPECT_TRUE(needsRefresh(registry, QStringLiteral("config"), now()));
    markFetched(registry, true, QStringLiteral("config"), now());
    EXPECT_EQ(registry.fetchedByGroup.value(QStringLiteral("en")).value(QStringLiteral("config")), now());
}

TEST_F(FetchRulesTest, MarkFetchedWithClearAllForgetsTheKeyInEveryLanguage)
{
    markFetched(registry, true, QStringLiteral("translation"), now(), false, QString(), QStringLiteral("en"));
    markFetched(registry, true, QStringLiteral("translation"), now(), false, QString(), QStringLiteral("zh_hans"));
    // The clearing call stores no new time of its own, since en has to need a refresh afterwards
    // just as zh_hans does.
    markFetched(registry, true, QStringLiteral("translation"), now(), true);
    for (const auto& group : {QStringLiteral("en"), QStringLiteral("zh_hans")}) {
        RefreshQuery query;
        query.group = group;
        EXPECT_TRUE(needsRefresh(registry, QStringLiteral("translation"), now(), query)) << group.toStdString();
    }
}

TEST_F(FetchRulesTest, ServerStampsFollowTheStoreTable)
{
    const QDateTime s = QDateTime(QDate(2026, 1, 2), QTime(8, 0), Qt::UTC);
    const QString earlier = QStringLiteral("2026-01-02T07:00:00Z");
    const QString later = QStringLiteral("2026-01-02T09:00:00Z");
    struct Case {
        const char* name;
        // The outer optional says whether the registry has an entry at all, the inner one whether
        // that entry is a time. An empty inner value is stored as an invalid QDateTime.
        std::optional<std::optional<QDateTime>> held;  // nothing, a stored none, or a time
        Json value;
        std::optional<std::optional<QDateTime>> expected;
    };
    const QDateTime none;
    // Text that is not a time adds no entry where there was none, but it replaces a held time by
    // none. A held none stays even when a time arrives. Between two times the later one is kept:
    // 08:00 moves to 09:00, which is the 3600 seconds added here, and is not set back to 07:00.
    const Case cases[] = {
        {"nothing, a time", std::nullopt, s.toMSecsSinceEpoch(), std::optional<QDateTime>(s)},
        {"nothing, none", std::nullopt, "garbage", std::nullopt},
        {"none, a time", std::optional<QDateTime>(none), later.toStdString(), std::optional<QDateTime>(none)},
        {"s, later", std::optional<QDateTime>(s), later.toStdString(), std::optional<QDateTime>(s.addSecs(3600))},
        {"s, earlier", std::optional<QDateTime>(s), earlier.toStdString(), std::optional<QDateTime>(s)},
        {"s, none", std::optional<QDateTime>(s), "garbage", std::optional<QDateTime>(none)},
    };
    for (const auto& testCase : cases) {
        registry.clear();
        if (testCase.held)
            registry.fetchedByKey.insert(QStringLiteral("config"), testCase.held->value_or(QDateTime()));
        updateServerStamps(registry, Json{{"config", testCase.value}});
        // constFind tells a missing entry from a stored invalid time, whereas value would give an
        // invalid time for both. The assertion that follows also keeps the iterator from being
        // read at the end position.
        const auto found = registry.fetchedByKey.constFind(QStringLiteral("config"));
        ASSERT_EQ(found != registry.fetchedByKey.constEnd(), testCase.expected.has_value()) << testCase.name;
        if (testCase.expected) {
            const QDateTime expected = testCase.expected->value_or(QDateTime());
            EXPECT_EQ(found->isValid(), expected.isValid()) << testCase.name;
            if (expected.isValid()) {
                EXPECT_EQ(found->toMSecsSinceEpoch(), expected.toMSecsSinceEpoch()) << testCase.name;
            }
        }
    }
}

TEST_F(FetchRulesTest, MillisecondsAndIsoTextOfTheSameInstantAreEqualStamps)
{
    const QDateTime instant(QDate(2026, 1, 2), QTime(8, 0), Qt::UTC);
    updateServerStamps(registry, Json{{"a", instant.toMSecsSinceEpoch()}, {"b", "2026-01-02T08:00:00Z"}});
    EXPECT_EQ(registry.fetchedByKey.value(QStringLiteral("a")), registry.fetchedByKey.value(QStringLiteral("b")));
}

TEST_F(FetchRulesTest, AStoredNoneBlocksTheKeyUntilReplaceAll)
{
    updateServerStamps(registry, Json{{"config", "2026-01-02T08:00:00Z"}});
    // Unreadable text turns the stamp into a stored none, and the next update is then refused
    // although it is a day later than the first. Only the call that replaces all entries lifts the
    // block.
    updateServerStamps(registry, Json{{"config", "garbage"}});
    updateServerStamps(registry, Json{{"config", "2026-01-03T08:00:00Z"}});
    EXPECT_FALSE(registry.fetchedByKey.value(QStringLiteral("config")).isValid());
    updateServerStamps(registry, Json{{"config", "2026-01-03T08:00:00Z"}}, true);
    EXPECT_TRUE(registry.fetchedByKey.value(QStringLiteral("config")).isValid());
}

TEST_F(FetchRulesTest, AnOutOfRangeCountStopsTheRemainingEntries)
{
    // Entries are taken in turn and nothing is rolled back: a is stored before b throws, and c is
    // never reached.
    EXPECT_THROW(updateServerStamps(registry, Json{{"a", 1}, {"b", 8'640'000'000'000'001}, {"c", 2}}),
                 std::range_error);
    EXPECT_TRUE(registry.fetchedByKey.contains(QStringLiteral("a")));
    EXPECT_FALSE(registry.fetchedByKey.contains(QStringLiteral("c")));
    // An array instead of an object is ignored without an exception. The size stays at one, which
    // also shows that b left no entry behind.
    updateServerStamps(registry, Json::array({1, 2}));
    EXPECT_EQ(registry.fetchedByKey.size(), 1);
}

}  // namespace
}  // namespace app
