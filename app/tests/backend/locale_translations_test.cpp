// Translation tables fetched from testing/backend over real HTTPS and laid
// over the built-in tables of lib/l10n, and the language switch.
#include "backend/locale_translations.h"

#include "backend_fixture.h"

#include "backend/language_switch.h"
#include "foundation/app_context.h"

namespace app {
namespace {

const std::string translationPath = "/api/v3/translations";

// Loads translation tables from the test backend into a model that already holds the built-in
// English and Simplified Chinese texts. The hooks record their calls in titleRefreshes and
// precached. A test usually queues a reply with answerTable, runs loadTranslations and then looks
// keys up with text.
class LocaleTranslationsTest : public testing::BackendFixture {
protected:
    void SetUp() override
    {
        BackendFixture::SetUp();
        model.loadBuiltInTable(QStringLiteral(BRASK_L10N_SOURCE_DIR), QStringLiteral("en"));
        model.loadBuiltInTable(QStringLiteral(BRASK_L10N_SOURCE_DIR), QStringLiteral("zh_hans"));
        hooks.refreshWindowTitleAndTray = [this] { ++titleRefreshes; };
        hooks.hasNavigatorContext = [] { return true; };
        // Only the poster key has an address, so precached shows whether and how often the poster
        // was requested.
        hooks.configValue = [](const QString& key) -> std::optional<QString> {
            if (key == QLatin1String("poster_bg_url"))
                return QStringLiteral("https://img.example/poster.png");
            return QString();
        };
        hooks.precacheImage = [this](const QString& url) { precached.append(url); };
        translations = std::make_unique<LocaleTranslations>(model, client, hooks);
    }

    void answerTable(const Json& table)
    {
        // The reply is queued on the server, so it must be pushed before the load that should
        // receive it.
        backend::Override override;
        override.data = table.dump();
        backend().server->pushOverride(translationPath, override);
    }

    QString text(const char* key, const char* language)
    {
        // Asks for the language explicitly, so the result does not depend on the model's current
        // one. A key that the language lacks comes back as the key itself.
        return translateKey(model, QString::fromLatin1(key), std::nullopt, nullptr, Json::object(),
                            QString::fromLatin1(language));
    }

    LocaleModel model;
    TranslationHooks hooks;
    std::unique_ptr<LocaleTranslations> translations;
    int titleRefreshes = 0;
    QStringList precached;
};

TEST_F(LocaleTranslationsTest, FetchedEntriesWinOverBuiltInOnesAndLanguagesNeverMix)
{
    // Taken before the fetch, as these texts must come through it unchanged.
    const QString builtInTitle = text("languages_title", "zh_hans");
    const QString builtInEnglish = text("unexpected_error", "en");
    answerTable({{"unexpected_error", "服务端：出了点小问题"}, {"only_fetched", "仅服务端的文本"}});
    run(translations->loadTranslations(std::nullopt, QStringLiteral("zh_hans")));

    const auto requests = backend().logOf(translationPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["params"]["lang"], "zh_hans");
    EXPECT_EQ(text("unexpected_error", "zh_hans"), QString::fromUtf8("服务端：出了点小问题"));
    EXPECT_EQ(text("only_fetched", "zh_hans"), QString::fromUtf8("仅服务端的文本"));
    EXPECT_EQ(text("languages_title", "zh_hans"), builtInTitle);
    EXPECT_EQ(text("unexpected_error", "en"), builtInEnglish);
    // The key was fetched for zh_hans alone, so English falls back to the key text and not to the
    // Chinese entry.
    EXPECT_EQ(text("only_fetched", "en"), QStringLiteral("only_fetched"));
    // Holds just the two fetched entries; the built-in ones are not merged into this table.
    EXPECT_EQ(translations->fetchedTranslations().value(QStringLiteral("zh_hans")).size(), 2);
    EXPECT_EQ(titleRefreshes, 1);
}

TEST_F(LocaleTranslationsTest, ATableFetchedBeforeTheBuiltInOneStillWins)
{
    // Starts without any table, unlike the fixture's model, so that the fetched one arrives first.
    LocaleModel fresh;
    LocaleTranslations early(fresh, client, {});
    answerTable({{"unexpected_error", "先到的服务端文本"}});
    run(early.loadTranslations(std::nullopt, QStringLiteral("zh_hans")));
    fresh.loadBuiltInTable(QStringLiteral(BRASK_L10N_SOURCE_DIR), QStringLiteral("zh_hans"));
    EXPECT_EQ(translateKey(fresh, QStringLiteral("unexpected_error"), std::nullopt, nullptr, Json::object(),
                           QStringLiteral("zh_hans")),
              QString::fromUtf8("先到的服务端文本"));
    // Shows that the built-in table really was loaded. Otherwise the check above would pass with
    // the fetched entry alone and prove nothing about which one wins.
    EXPECT_NE(translateKey(fresh, QStringLiteral("languages_title"), std::nullopt, nullptr, Json::object(),
                           QStringLiteral("zh_hans")),
              QStringLiteral("languages_title"));
}

TEST_F(LocaleTranslationsTest, ATableIsFetchedOncePerRunUnlessTheServerAnnouncesANewerOne)
{
    run(translations->loadTranslations());
    run(translations->loadTranslations());
    EXPECT_EQ(backend().logOf(translationPath).size(), 1u);

    // With the first fetch at time T, the server announces a change at T + 60 s and the next load
    // runs at T + 120 s. The fetched table is older than the stamp, so a second request goes out.
    client->updateServerStamps(Json{{"translation", clock_->now().addSecs(60).toString(Qt::ISODate).toStdString()}});
    clock_->advance(120'000);
    run(translations->loadTranslations());
    EXPECT_EQ(backend().logOf(translationPath).size(), 2u);
}

TEST_F(LocaleTranslationsTest, ReadyCompletesOnceAfterTheFirstTryEvenWhenItFails)
{
    EXPECT_FALSE(translations->translationsReady());
    // A failing first try must still complete the ready state, or whoever waits for it would be
    // stuck whenever the server is down.
    backend().server->pushOverride(translationPath, testing::overrideWith(500, R"({"error": {"message": "down"}})"));
    const QString before = text("unexpected_error", "en");
    run(translations->loadTranslations());
    EXPECT_TRUE(translations->translationsReady());
    EXPECT_EQ(text("unexpected_error", "en"), before);
    // The loading mark is cleared on failure too, not just after a good reply.
    EXPECT_FALSE(client->registry().loading.value(QStringLiteral("translation")));
    EXPECT_EQ(precached, QStringList{QStringLiteral("https://img.example/poster.png")});
    // Returns at once when the state is already complete; a wait that needed a new load would hang
    // here.
    run(translations->waitForTranslationsReady());

    run(translations->loadTranslations(std::nullopt, QStringLiteral("zh_hans")));
    // The poster belongs to the first completion, so a later load, here for another language, does
    // not request it again.
    EXPECT_EQ(precached.size(), 1);
}

TEST_F(LocaleTranslationsTest, SwitchLanguageAppliesAnnouncesAndLogsEvenWhenNothingChanges)
{
    QStringList messages;
    QStringList applied;
    QObject::connect(&model, &LocaleModel::languageApplied, [&applied](const QString& code) { applied.append(code); });
    const auto show = [&messages](const QString& message, std::chrono::milliseconds duration) {
        EXPECT_EQ(duration.count(), 4000);
        messages.append(message);
    };
    switchLanguage(model, QStringLiteral("zh_hans"), show, analytics);
    switchLanguage(model, QStringLiteral("zh_hans"), show, analytics);
    // SetUp loads no table for "fr", and the switch leaves zh_hans in place.
    switchLanguage(model, QStringLiteral("fr"), show, analytics);
    EXPECT_EQ(model.language(), QStringLiteral("zh_hans"));
    // Three calls give one signal and one message, since only the first changes the language,
    // while the analytics event below is logged for each call.
    EXPECT_EQ(applied, QStringList{QStringLiteral("zh_hans")});
    ASSERT_EQ(messages.size(), 1);
    // The message is already in the new language, so the switch has to be applied before the text
    // is looked up.
    EXPECT_EQ(messages[0], QString::fromUtf8("语言已切换为简体中文"));
    EXPECT_EQ(events(QStringLiteral("lang_code_switch")).size(), 3u);
    EXPECT_EQ(events(QStringLiteral("lang_code_switch"))[0], Json({{"type", "zh_hans"}}));
}

}  // namespace
}  // namespace app
