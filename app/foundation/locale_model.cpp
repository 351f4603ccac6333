/*
 * Chooses the app language, keeps the translation tables and fills placeholders in texts. At start
 * `create` picks the language, stores it where needed and loads the built-in tables; a later
 * switch goes through `applyLanguage`. Both use `setLanguage`, which also reports the language to
 * analytics. A lookup goes from key to table entry and then through `expandPlaceholders`, which
 * reads `AppContext` and the model's session source at each call. The current code is held by the
 * model and by `AppContext`, so the two must change together.
 */
#include "foundation/locale_model.h"

#include "foundation/analytics_service.h"
#include "foundation/app_context.h"
#include "foundation/app_models.h"
#include "foundation/service_locator.h"
#include "foundation/settings_store.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>

namespace app {

namespace {

constexpr auto languageKey = "langCode";

// Built on first use and shared by the whole process, so every model and `reportedAttributes` see
// the same object.
Json& reportedAttributesMap()
{
    static Json attributes = Json::object();
    return attributes;
}

std::optional<QString> storedLanguage()
{
    const auto settings = ServiceLocator::instance().readyOrNull<SettingsStore>();
    return settings ? settings->getString(QString::fromLatin1(languageKey)) : std::nullopt;
}

void storeLanguage(const QString& code)
{
    if (const auto settings = ServiceLocator::instance().readyOrNull<SettingsStore>())
        settings->setString(QString::fromLatin1(languageKey), code);
}

// Tries the bare language, then language plus second part, then the alias. "en_US" gives "en" at
// once; "zh_Hans_CN" gives "zh_hans" from its first two parts; "zh_TW" makes the unsupported
// "zh_tw" and falls back to the alias "zh_hans"; "fr_FR" has no alias and gives nothing.
std::optional<QString> languageOfSystemLocale(const QString& localeName)
{
    static const QHash<QString, QString> aliases = {{QStringLiteral("zh"), QStringLiteral("zh_hans")}};
    const QStringList parts = localeName.split(QLatin1Char('_'));
    const QString first = parts.value(0).toLower();
    if (LocaleModel::isSupported(first))
        return first;
    if (!aliases.contains(first))
        return std::nullopt;
    if (parts.size() >= 2) {
        const QString candidate = first + QLatin1Char('_') + parts[1].toLower();
        if (LocaleModel::isSupported(candidate))
            return candidate;
    }
    return aliases.value(first);
}

Json placeholderValues(const SessionPlaceholders& session, const Json& params, SessionSecrets secrets)
{
    const AppContext& context = AppContext::instance();
    Json values = {
        {"app", context.appId().toStdString()},
        {"source", builtInAppId},
        {"clipboardSource", context.sourceId().toStdString()},
        {"channel", context.channel().toStdString()},
        {"platform", context.platform().toStdString()},
        {"device", context.deviceId().toStdString()},
        {"osVersion", context.osVersion().toStdString()},
        {"lang", context.languageCode().toStdString()},
        {"bundleID", context.bundleId().toStdString()},
        {"version", context.version().toStdString()},
        {"build", context.buildNumber().toStdString()},
        {"officialWeb", session.officialWeb.toStdString()},
        {"token", session.token.toStdString()},
        {"name", session.name.toStdString()},
        {"uid", session.uid.toStdString()},
    };
    // The secrets go before `params` is laid over the values, so a "token" or "uid" that the
    // caller passes itself survives. An erased name is unknown to the expansion, which leaves its
    // placeholder as written.
    if (secrets == SessionSecrets::Leave) {
        values.erase("token");
        values.erase("uid");
    }
    if (params.is_object())
        values.update(params);
    return values;
}

}  // namespace

QString LanguageSources::systemLocaleNameOf(const QLocale& locale)
{
    // Parts the locale leaves open are skipped, so the second part may be a script or a territory;
    // `languageOfSystemLocale` copes with either.
    QString name = QLocale::languageToCode(locale.language());
    if (locale.script() != QLocale::AnyScript)
        name += QLatin1Char('_') + QLocale::scriptToCode(locale.script());
    if (locale.territory() != QLocale::AnyTerritory)
        name += QLatin1Char('_') + QLocale::territoryToCode(locale.territory());
    return name;
}

QString LanguageSources::builtInTablesDirectory()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Resources/lib/l10n");
}

LocaleModel::LocaleModel(QObject* parent) : QObject(parent) {}

LocaleModel::LocaleModel(SessionPlaceholderSource session, QObject* parent)
    : QObject(parent), session_(std::move(session))
{}

SessionPlaceholders LocaleModel::sessionPlaceholders() const
{
    return session_ ? session_() : SessionPlaceholders{};
}

const QStringList& LocaleModel::supportedLanguages()
{
    static const QStringList codes = {QStringLiteral("en"), QStringLiteral("zh_hans")};
    return codes;
}

bool LocaleModel::isSupported(const QString& code)
{
    return supportedLanguages().contains(code);
}

std::unique_ptr<LocaleModel> LocaleModel::create(const LanguageSources& sources)
{
    auto model = std::make_unique<LocaleModel>(sources.session);
    const std::optional<QString> stored = storedLanguage();
    const QString chosen = chooseLanguage(sources.commandLineLanguage, stored, sources.systemLocaleName);
    setLanguage(*model, chosen);
    // Written when a stored code was overruled or unsupported, or when the command line was given
    // and nothing was stored. A choice made from the system locale alone is not stored, so the
    // next start follows the system again.
    if ((stored && *stored != chosen) || (!stored && sources.commandLineLanguage))
        storeLanguage(chosen);
    AppContext::instance().setLanguageCode(chosen);
    for (const QString& code : supportedLanguages())
        model->loadBuiltInTable(sources.tablesDirectory, code);
    return model;
}

void LocaleModel::loadBuiltInTable(const QString& directory, const QString& code)
{
    QFile file(directory + QLatin1Char('/') + code + QStringLiteral(".json"));
    if (!file.open(QIODevice::ReadOnly))
        return;
    // With exceptions switched off, malformed JSON gives a value that is not an object; the table
    // then starts empty and gets back just the entries already held.
    const Json document = Json::parse(file.readAll().toStdString(), nullptr, false);
    TranslationTable table;
    if (document.is_object())
        for (const auto& [key, value] : document.items())
            table.insert(toQString(key), textOf(value));
    // Translations fetched before the built-in table arrived win over it.
    const TranslationTable fetched = tables_.value(code);
    for (auto entry = fetched.constBegin(); entry != fetched.constEnd(); ++entry)
        table.insert(entry.key(), entry.value());
    tables_.insert(code, table);
    if (code == language_)
        Q_EMIT changed();
}

void LocaleModel::mergeTable(const QString& code, const TranslationTable& entries)
{
    // A code without a table gets a new one here, also when it is not a supported language.
    TranslationTable& table = tables_[code];
    for (auto entry = entries.constBegin(); entry != entries.constEnd(); ++entry)
        table.insert(entry.key(), entry.value());
    if (code == language_)
        Q_EMIT changed();
}

QStringList LocaleModel::appNameKeys() const
{
    const QString prefix = QStringLiteral("app_name_");
    const QString source = AppContext::instance().sourceId();
    QStringList keys = {prefix + source};
    for (const QString& part : source.split(QLatin1Char('|')))
        keys.append(prefix + part);
    keys.append(prefix + QString::fromLatin1(builtInAppId));
    // A source id without "|" splits into itself, so its key would otherwise stand twice.
    keys.removeDuplicates();
    return keys;
}

void LocaleModel::setLanguageCode(const QString& code)
{
    language_ = code;
}

void LocaleModel::applyLanguage(const QString& code, const std::function<void(const QString&)>& onApplied)
{
    if (code == language_ || !isSupported(code))
        return;
    // Model, context and store all hold the new code before the callback and the signals run, so
    // whoever reacts to them reads the new language. `setLanguage` emits nothing itself, which is
    // why `changed` is sent below.
    setLanguage(*this, code);
    AppContext::instance().setLanguageCode(code);
    storeLanguage(code);
    if (onApplied)
        onApplied(code);
    Q_EMIT changed();
    Q_EMIT languageApplied(code);
}

QString chooseLanguage(const std::optional<QString>& commandLine, const std::optional<QString>& stored,
                       const QString& systemLocaleName)
{
    // A command-line code hides the stored one even when it is unsupported; the choice then falls
    // to the system locale, not to the stored code.
    const std::optional<QString> requested = commandLine ? commandLine : stored;
    if (requested && LocaleModel::isSupported(*requested))
        return *requested;
    return languageOfSystemLocale(systemLocaleName).value_or(QStringLiteral("en"));
}

void setLanguage(LocaleModel& model, const QString& code)
{
    const auto analytics = ServiceLocator::instance().readyOrNull<AnalyticsService>();
    // An unchanged language is still reported while the analytics defaults lack "lang_code". This
    // matters at start, when the chosen code may equal the model's initial "en".
    const bool reported = analytics && analytics->defaultParameters().contains("lang_code");
    if (code == model.language() && reported)
        return;
    model.setLanguageCode(code);
    const Json attribute = {{"lang_code", code.toStdString()}};
    if (analytics)
        analytics->setDefaultParameters(attribute);
    mergeConfigDefaults(attribute);
}

QString translateKey(const LocaleModel& model, const QString& key, const std::optional<QString>& fallback,
                     const TranslationTables* tables, const Json& params, const std::optional<QString>& language)
{
    const TranslationTables& source = tables ? *tables : model.tables();
    // `language` selects the table only; a "{{lang}}" in the text still takes the code held by
    // `AppContext`. A language without a table gives an empty one, so the key counts as not found.
    const TranslationTable table = source.value(language.value_or(model.language()));
    const auto found = table.constFind(key);
    if (found == table.constEnd()) {
        // A caller's default is its own finished text: it is not expanded.
        if (fallback)
            return *fallback;
        // With no entry and no fallback the key itself serves as the text, its placeholders
        // filled.
        return *expandPlaceholders(model, key, params);
    }
    return *expandPlaceholders(model, found.value(), params);
}

QString translateFirstOf(const LocaleModel& model, const QStringList& keys, const std::optional<QString>& fallback,
                         const TranslationTables* tables, const Json& params)
{
    const TranslationTables& source = tables ? *tables : model.tables();
    const auto table = source.constFind(model.language());
    // The first key present in the current table wins, so order sets priority. When none is
    // present and there is no fallback, the last key is returned as it stands, without expansion.
    for (const QString& key : keys)
        if (table != source.constEnd() && table->contains(key))
            return translateKey(model, key, fallback, tables, params);
    if (fallback)
        return *fallback;
    return keys.isEmpty() ? QString() : keys.last();
}

std::optional<QString> expandPlaceholders(const LocaleModel& model, const std::optional<QString>& text,
                                          const Json& params, SessionSecrets secrets)
{
    if (!text)
        return std::nullopt;
    // Matches two or more braces on each side, as few characters as possible between them, so
    // "{{app}} {{lang}}" is two matches.
    static const QRegularExpression placeholder(QStringLiteral("\\{{2,}.*?\\}{2,}"));
    const Json values = placeholderValues(model.sessionPlaceholders(), params, secrets);
    QString expanded;
    qsizetype copiedUpTo = 0;
    for (auto matches = placeholder.globalMatch(*text); matches.hasNext();) {
        const QRegularExpressionMatch match = matches.next();
        const QString whole = match.captured();
        // Exactly two characters are cut from each end: "{{app}}" has 7 characters and leaves the
        // 3 of "app". From "{{{app}}}" the name "{app}" remains, which stays as written unless
        // `params` has that very key.
        const std::string name = whole.mid(2, whole.size() - 4).toStdString();
        expanded += text->mid(copiedUpTo, match.capturedStart() - copiedUpTo);
        const auto value = values.find(name);
        // Inserted values are not scanned again, so a placeholder inside a value is left unfilled.
        expanded += value == values.end() ? whole : textOf(*value);
        copiedUpTo = match.capturedEnd();
    }
    expanded += text->mid(copiedUpTo);
    return expanded;
}

std::optional<QString> expandPlaceholders(const std::optional<QString>& text, const Json& params,
                                          SessionSecrets secrets)
{
    return expandPlaceholders(AppModels::instance().locale(), text, params, secrets);
}

QString appDisplayName(const LocaleModel& model)
{
    static const QHash<QString, QString> builtInNames = {
        {QStringLiteral("en"), QStringLiteral("Brask")},
        {QStringLiteral("zh_hans"), QStringLiteral("布拉斯克加速器")},
    };
    const QString name = builtInNames.contains(model.language()) ? builtInNames.value(model.language())
                                                                 : translateKey(model, QStringLiteral("app_name"));
    // The name found above is only the fallback; an entry for one of the `appNameKeys` in the
    // current table goes before it.
    return translateFirstOf(model, model.appNameKeys(), name);
}

QString localizedText(const Json& value)
{
    if (value.is_null())
        return {};
    if (!value.is_object())
        return textOf(value);
    // A null entry counts as absent, so a null for the current language moves on to "cn".
    for (const std::string& key : {AppContext::instance().languageCode().toStdString(), std::string("cn")}) {
        const auto entry = value.find(key);
        if (entry != value.end() && !entry->is_null())
            return textOf(*entry);
    }
    return {};
}

QString regionKeyOf(const QString& code, bool mapTaiwanToChina)
{
    // Only the part before the first "_" counts: "TW_x" gives "tw", or "cn" when the mapping is
    // asked for.
    const QString region = code.split(QLatin1Char('_')).value(0).toLower();
    return mapTaiwanToChina && region == QLatin1String("tw") ? QStringLiteral("cn") : region;
}

QLocale parseLocaleCode(const QString& code)
{
    // An unknown language gives English. The second part is tried as a script first, so "zh_hans"
    // becomes Chinese in that script, while "en_US" finds no script and takes US as territory.
    // Further parts are ignored.
    const QStringList parts = code.split(QLatin1Char('_'));
    const QLocale::Language language = QLocale::codeToLanguage(parts.value(0));
    if (language == QLocale::AnyLanguage)
        return QLocale(QLocale::English);
    if (parts.size() == 1)
        return QLocale(language);
    const QLocale::Script script = QLocale::codeToScript(parts[1]);
    if (script != QLocale::AnyScript)
        return QLocale(language, script, QLocale::AnyTerritory);
    return QLocale(language, QLocale::codeToTerritory(parts[1]));
}

const Json& reportedAttributes()
{
    return reportedAttributesMap();
}

void mergeConfigDefaults(const Json& entries)
{
    Json& attributes = reportedAttributesMap();
    for (const auto& [key, value] : entries.items()) {
        const auto present = attributes.find(key);
        // Two objects under one key are joined one level deep: {"x":1} with {"y":2} gives
        // {"x":1,"y":2}, and the new value wins for a shared inner key. In other cases the new
        // value replaces the old one whole.
        if (present != attributes.end() && present->is_object() && value.is_object() && *present != value) {
            Json merged = *present;
            merged.update(value);
            *present = std::move(merged);
        } else {
            attributes[key] = value;
        }
    }
}

void clearReportedAttributes()
{
    reportedAttributesMap() = Json::object();
}

}  // namespace app
