/*
 * Exercises the language model and its helper functions: choosing a language, loading and merging
 * translation tables, expanding placeholders and applying a new language. Small JSON tables are
 * written to disk under the fixture's root, and models are created from sources that point there.
 * The chosen language also lives outside the model, in the settings under `langCode` and in the
 * application context, so tests that care about it check those places as well. Several cases
 * depend on which keys a table lacks, so adding keys to the tables can change what they prove.
 */
#include "foundation/locale_model.h"

#include "foundation/analytics_service.h"
#include "foundation/app_context.h"

#include "harness/app_test_fixture.h"

#include <QDir>
#include <QFile>

namespace app::testing {
namespace {

class LocaleModelTest : public AppTestFixture {
protected:
    void SetUp() override
    {
        AppTestFixture::SetUp();
        // QFile creates a missing file but not a missing directory, so the directory has to exist
        // before the first table is written.
        QDir().mkpath(tablesDirectory());
        // `app_line` exists only here and `language_set` and `count` only in the Chinese table,
        // which lets a test tell which table answered.
        writeTable(QStringLiteral("en"), R"({"greeting": "Hello {{name}}", "app_line": "{{app}} on {{platform}}",
            "en": "English", "generic_failed": "Something failed"})");
        writeTable(QStringLiteral("zh_hans"),
                   R"({"greeting": "你好，{{name}}！", "language_set": "语言已设置为{{lang}}",
            "zh_hans": "简体中文", "count": 3})");
    }

    QString tablesDirectory() const { return rootPath(QStringLiteral("l10n")); }

    // A failed ASSERT returns from this helper alone; the test itself goes on without the table.
    void writeTable(const QString& code, const char* json) const
    {
        QFile file(tablesDirectory() + QLatin1Char('/') + code + QStringLiteral(".json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json);
    }

    // The code goes in as the command line language, which outranks both the stored setting and
    // the system locale, so the model gets this language whatever an earlier step stored.
    std::unique_ptr<LocaleModel> modelIn(const QString& code, SessionPlaceholderSource session = {})
    {
        LanguageSources sources;
        sources.session = std::move(session);
        sources.commandLineLanguage = code;
        sources.systemLocaleName = QStringLiteral("en_US");
        sources.tablesDirectory = tablesDirectory();
        return LocaleModel::create(sources);
    }
};

TEST_F(LocaleModelTest, LanguageChoiceFollowsCommandLineThenSettingThenSystemLocale)
{
    // The first supported candidate wins. A stored `fr` is passed over, so `zh_Hans_CN` decides
    // and gives `zh_hans`. Any Chinese locale in the table, even `zh_TW` or a bare `zh`, maps to
    // `zh_hans`; other locales, and an empty name, end at `en`.
    const struct {
        std::optional<QString> commandLine;
        std::optional<QString> stored;
        QString systemLocale;
        QString expected;
    } cases[] = {
        {QStringLiteral("zh_hans"), QStringLiteral("en"), QStringLiteral("en_US"), QStringLiteral("zh_hans")},
        {std::nullopt, QStringLiteral("zh_hans"), QStringLiteral("en_US"), QStringLiteral("zh_hans")},
        {std::nullopt, QStringLiteral("fr"), QStringLiteral("zh_Hans_CN"), QStringLiteral("zh_hans")},
        {std::nullopt, std::nullopt, QStringLiteral("zh_Hans_CN"), QStringLiteral("zh_hans")},
        {std::nullopt, std::nullopt, QStringLiteral("zh_TW"), QStringLiteral("zh_hans")},
        {std::nullopt, std::nullopt, QStringLiteral("zh"), QStringLiteral("zh_hans")},
        {std::nullopt, std::nullopt, QStringLiteral("fr_FR"), QStringLiteral("en")},
        {std::nullopt, std::nullopt, QStringLiteral("en_Latn_GB"), QStringLiteral("en")},
        {std::nullopt, std::nullopt, QString(), QStringLiteral("en")},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.systemLocale.toStdString());
        EXPECT_EQ(chooseLanguage(testCase.commandLine, testCase.stored, testCase.systemLocale), testCase.expected);
    }
    // The name must carry the script as well as language and territory, in the form the table
    // above feeds in.
    EXPECT_EQ(
        LanguageSources::systemLocaleNameOf(QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China)),
        QStringLiteral("zh_Hans_CN"));
}

TEST_F(LocaleModelTest, CreationStoresTheChoiceOnlyWhenItChangedOrWasGiven)
{
    // A choice that comes from the system locale alone is not stored, so a later change of system
    // language can still take effect. A command line language is stored even when nothing was
    // there before. An unsupported stored `fr` is replaced by what the locale gives, here
    // `zh_hans`, while a stored `en` stands against a Chinese locale.
    const struct {
        std::optional<QString> stored;
        std::optional<QString> commandLine;
        QString systemLocale;
        std::optional<QString> storedAfter;
    } cases[] = {
        {QStringLiteral("en"), QStringLiteral("zh_hans"), QStringLiteral("en_US"), QStringLiteral("zh_hans")},
        {std::nullopt, std::nullopt, QStringLiteral("zh_Hans_CN"), std::nullopt},
        {std::nullopt, QStringLiteral("en"), QStringLiteral("zh_Hans_CN"), QStringLiteral("en")},
        {QStringLiteral("fr"), std::nullopt, QStringLiteral("zh_CN"), QStringLiteral("zh_hans")},
        {QStringLiteral("en"), std::nullopt, QStringLiteral("zh_CN"), QStringLiteral("en")},
    };
    auto settings = readySettings();
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.systemLocale.toStdString());
        // The settings are shared by all rows, so the value left by the previous row has to go
        // before this one is prepared.
        settings->remove(QStringLiteral("langCode"));
        if (testCase.stored)
            settings->setString(QStringLiteral("langCode"), *testCase.stored);
        // The fields are filled by position: command line language, locale name, tables directory,
        // session source. The stored language is not among them; creation reads it from the
        // settings.
        LanguageSources sources{testCase.commandLine, testCase.systemLocale, tablesDirectory(), {}};
        const auto model = LocaleModel::create(sources);
        EXPECT_EQ(settings->getString(QStringLiteral("langCode")), testCase.storedAfter);
        // The context has to agree with the model in each row, including the row where nothing is
        // stored.
        EXPECT_EQ(AppContext::instance().languageCode(), model->language());
    }
}

TEST_F(LocaleModelTest, TranslateKeyLooksUpAndExpands)
{
    // The session supplies a token and a user name; the name is what `{{name}}` falls back to when
    // the caller gives no value.
    const auto model = modelIn(QStringLiteral("zh_hans"), [] {
        return SessionPlaceholders{{}, QStringLiteral("tok"), QStringLiteral("小明"), {}};
    });
    // Values given by the caller come before those of the session, so `阿华` replaces `小明`.
    // `{{lang}}` becomes the bare code `zh_hans`, not the display name stored under that key. A
    // number in a table is read as text, 3 as "3". With no entry the fallback is returned
    // untouched, placeholders included, and without a fallback the key itself.
    const struct {
        const char* name;
        QString key;
        std::optional<QString> fallback;
        Json params;
        std::optional<QString> language;
        QString expected;
    } cases[] = {
        {"user name from the session",
         QStringLiteral("greeting"),
         {},
         Json::object(),
         {},
         QStringLiteral("你好，小明！")},
        {"caller value wins", QStringLiteral("greeting"), {}, {{"name", "阿华"}}, {}, QStringLiteral("你好，阿华！")},
        {"app value", QStringLiteral("language_set"), {}, Json::object(), {}, QStringLiteral("语言已设置为zh_hans")},
        {"other language",
         QStringLiteral("app_line"),
         {},
         Json::object(),
         QStringLiteral("en"),
         QStringLiteral("brask on macos")},
        {"non-text value in table", QStringLiteral("count"), {}, Json::object(), {}, QStringLiteral("3")},
        {"missing key gives the key",
         QStringLiteral("no_such_key"),
         {},
         Json::object(),
         {},
         QStringLiteral("no_such_key")},
        {"default is not expanded",
         QStringLiteral("no_such_key"),
         QStringLiteral("默认 {{name}}"),
         Json::object(),
         {},
         QStringLiteral("默认 {{name}}")},
    };
    for (const auto& testCase : cases) {
        // Names the row in a failure message, since the assertion is the same line for each of
        // them.
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(translateKey(*model, testCase.key, testCase.fallback, nullptr, testCase.params, testCase.language),
                  testCase.expected);
    }
}

TEST_F(LocaleModelTest, PlaceholdersWithoutValuesStayAsTheyAre)
{
    // A known placeholder with no value, such as `{{name}}` without a session, becomes empty,
    // whereas an unknown one keeps its braces. Triple braces are not read as a placeholder with
    // extra braces around it, and an unfinished `{{` is left in the text. Two placeholders side by
    // side are expanded separately, giving `macosbrask`.
    const struct {
        QString text;
        QString expected;
    } cases[] = {
        {QStringLiteral("{{name}}"), QString()},
        {QStringLiteral("{{unknown}} 与 {{app}}"), QStringLiteral("{{unknown}} 与 brask")},
        {QStringLiteral("{{{name}}}"), QStringLiteral("{{{name}}}")},
        {QStringLiteral("{{platform}}{{channel}}"), QStringLiteral("macosbrask")},
        {QStringLiteral("{single} {{"), QStringLiteral("{single} {{")},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.text.toStdString());
        EXPECT_EQ(expandPlaceholders(testCase.text), testCase.expected);
    }
    // No text stays no text and does not turn into an empty string.
    EXPECT_EQ(expandPlaceholders(std::nullopt), std::nullopt);
}

TEST_F(LocaleModelTest, TheSessionsTokenAndUidAreExpandedOnlyOnRequest)
{
    // The four positions hold, from the second on, the token, the user name and the uid.
    const LocaleModel model([] {
        return SessionPlaceholders{{}, QStringLiteral("tok"), QStringLiteral("Ann"), QStringLiteral("u7")};
    });
    const QString link = QStringLiteral("https://x.test/?t={{token}}&u={{uid}}&n={{name}}");
    // The name is filled in by default, but token and uid keep their braces until the caller
    // passes `SessionSecrets::Expand`. Text sent outside the app therefore does not pick them up
    // by accident.
    EXPECT_EQ(expandPlaceholders(model, link), QStringLiteral("https://x.test/?t={{token}}&u={{uid}}&n=Ann"));
    EXPECT_EQ(expandPlaceholders(model, link, Json::object(), SessionSecrets::Expand),
              QStringLiteral("https://x.test/?t=tok&u=u7&n=Ann"));
    // A value the caller gives is its own choice.
    EXPECT_EQ(expandPlaceholders(model, QStringLiteral("{{uid}}"), Json{{"uid", "given"}}), QStringLiteral("given"));
}

TEST_F(LocaleModelTest, TranslateFirstOfTriesKeysFromTheMostSpecific)
{
    const auto model = modelIn(QStringLiteral("en"));
    // The first key is in no table, so the lookup has to move on to the second instead of
    // returning the first key as its own translation.
    const QStringList keys = {QStringLiteral("specific_failed"), QStringLiteral("generic_failed")};
    EXPECT_EQ(translateFirstOf(*model, keys), QStringLiteral("Something failed"));
    const QStringList missing = {QStringLiteral("specific_x"), QStringLiteral("generic_x")};
    // When no key is found, the last and most general one is returned, unless the caller gave a
    // fallback. An empty list of keys gives an empty string.
    EXPECT_EQ(translateFirstOf(*model, missing), QStringLiteral("generic_x"));
    EXPECT_EQ(translateFirstOf(*model, missing, QStringLiteral("fallback")), QStringLiteral("fallback"));
    EXPECT_EQ(translateFirstOf(*model, {}), QString());
}

TEST_F(LocaleModelTest, AppDisplayNamePrefersTheSourcesOwnNameKeys)
{
    auto model = modelIn(QStringLiteral("zh_hans"));
    // Neither table written in SetUp holds an app name key, so this name has to come from outside
    // them.
    EXPECT_EQ(appDisplayName(*model), QStringLiteral("布拉斯克加速器"));
    AppContext::instance().setSourceId(QStringLiteral("kiv|partner"));
    // The source id is split at `|`: the whole id is tried first, then its parts from left to
    // right, and the key of the app itself last.
    EXPECT_EQ(model->appNameKeys(),
              (QStringList{QStringLiteral("app_name_kiv|partner"), QStringLiteral("app_name_kiv"),
                           QStringLiteral("app_name_partner"), QStringLiteral("app_name_brask")}));
    // Just the third candidate gets a translation, so the search must pass the two missing keys
    // before it and stop ahead of the general one.
    model->mergeTable(QStringLiteral("zh_hans"), {{QStringLiteral("app_name_partner"), QStringLiteral("伙伴加速器")}});
    EXPECT_EQ(appDisplayName(*model), QStringLiteral("伙伴加速器"));
}

TEST_F(LocaleModelTest, FetchedTranslationsWinOverTheBuiltInTable)
{
    LocaleModel model;
    // The fetched entry is merged before the built-in table is loaded. Loading afterwards must
    // fill gaps only; a plain overwrite would put "Hello {{name}}" back.
    model.mergeTable(QStringLiteral("en"), {{QStringLiteral("greeting"), QStringLiteral("Hi from the server")}});
    model.loadBuiltInTable(tablesDirectory(), QStringLiteral("en"));
    model.loadBuiltInTable(tablesDirectory(), QStringLiteral("missing"));
    EXPECT_EQ(model.tables().value(QStringLiteral("en")).value(QStringLiteral("greeting")),
              QStringLiteral("Hi from the server"));
    // A key that the fetched table did not have is still taken from the built-in one.
    EXPECT_EQ(model.tables().value(QStringLiteral("en")).value(QStringLiteral("en")), QStringLiteral("English"));
    // A language with no file must not leave an empty table behind, or it would look as if it were
    // available.
    EXPECT_FALSE(model.tables().contains(QStringLiteral("missing")));
}

TEST_F(LocaleModelTest, ApplyingALanguagePersistsAndAnnouncesItOnce)
{
    auto settings = readySettings();
    // Registered before the language changes, so that the change can reach its default parameters,
    // which are checked below.
    auto analytics = std::make_shared<AnalyticsService>(nullptr);
    registerReady(analytics);
    auto model = modelIn(QStringLiteral("en"));
    QStringList applied;
    QObject::connect(model.get(), &LocaleModel::languageApplied, [&](const QString& code) { applied.append(code); });
    int callbacks = 0;
    const auto onApplied = [&](const QString&) { ++callbacks; };

    // Neither call may have an effect: `en` is the current language already and `fr` is not
    // supported.
    model->applyLanguage(QStringLiteral("en"), onApplied);
    model->applyLanguage(QStringLiteral("fr"), onApplied);
    EXPECT_EQ(callbacks, 0);
    model->applyLanguage(QStringLiteral("zh_hans"), onApplied);

    EXPECT_EQ(callbacks, 1);
    // The signal and the callback are separate paths, and each must fire once for the one real
    // change.
    EXPECT_EQ(applied, QStringList{QStringLiteral("zh_hans")});
    EXPECT_EQ(model->language(), QStringLiteral("zh_hans"));
    EXPECT_EQ(settings->getString(QStringLiteral("langCode")), QStringLiteral("zh_hans"));
    EXPECT_EQ(AppContext::instance().languageCode(), QStringLiteral("zh_hans"));
    EXPECT_EQ(analytics->defaultParameters()["lang_code"], "zh_hans");
    EXPECT_EQ(reportedAttributes()["lang_code"], "zh_hans");
}

TEST_F(LocaleModelTest, SmallLocaleHelpers)
{
    // `localizedText` takes no language argument and reads it from the context, so it has to be
    // set first.
    AppContext::instance().setLanguageCode(QStringLiteral("zh_hans"));
    EXPECT_EQ(localizedText(Json{{"en", "Hello"}, {"zh_hans", "你好"}}), QStringLiteral("你好"));
    // `cn` is accepted as another key for Chinese. There is no falling back to English: with `en`
    // alone the result is empty.
    EXPECT_EQ(localizedText(Json{{"en", "Hello"}, {"cn", "您好"}}), QStringLiteral("您好"));
    EXPECT_EQ(localizedText(Json{{"en", "Hello"}}), QString());
    EXPECT_EQ(localizedText(Json(12)), QStringLiteral("12"));
    EXPECT_EQ(localizedText(Json(nullptr)), QString());

    // The region is the lower-cased part before the underscore, `TW_taipei` giving `tw`. With the
    // flag set, `tw` is folded into `cn`.
    EXPECT_EQ(regionKeyOf(QStringLiteral("TW_taipei")), QStringLiteral("tw"));
    EXPECT_EQ(regionKeyOf(QStringLiteral("TW_taipei"), true), QStringLiteral("cn"));
    EXPECT_EQ(regionKeyOf(QString()), QString());

    EXPECT_EQ(parseLocaleCode(QStringLiteral("zh_Hans")).script(), QLocale::SimplifiedHanScript);
    EXPECT_EQ(parseLocaleCode(QStringLiteral("en")).language(), QLocale::English);
    // A code that cannot be read gives English instead of the system's own locale.
    EXPECT_EQ(parseLocaleCode(QStringLiteral("??")).language(), QLocale::English);

    // Maps are merged key by key and other values replaced. The second call changes `b` from 2 to
    // 3 and `text` to "y", while `a` keeps its 1 although that call does not mention it.
    mergeConfigDefaults({{"map", {{"a", 1}, {"b", 2}}}, {"text", "x"}});
    mergeConfigDefaults({{"map", {{"b", 3}}}, {"text", "y"}});
    EXPECT_EQ(reportedAttributes(), (Json{{"map", {{"a", 1}, {"b", 3}}}, {"text", "y"}}));
}

}  // namespace
}  // namespace app::testing
