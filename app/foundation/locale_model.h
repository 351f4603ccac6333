#pragma once

#include "foundation/json.h"
#include "foundation/startup_state.h"

#include <QHash>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace app {

using TranslationTable = QHash<QString, QString>;
using TranslationTables = QHash<QString, TranslationTable>;

// The values that other services own: the official web domain of the remote
// configuration and the signed-in user's token, name and uid (empty texts
// until those services are up).
struct SessionPlaceholders {
    QString officialWeb;
    QString token;
    QString name;
    QString uid;
};
// Asked for the session's values each time a text is filled.
using SessionPlaceholderSource = std::function<SessionPlaceholders()>;

// What the language choice at creation looks at, and where the model's
// translations find the session's values (none leaves them empty).
struct LanguageSources {
    // The language given on the command line ("--lang="), if any.
    std::optional<QString> commandLineLanguage;
    // The operating system's locale name, such as "zh_Hans_CN".
    QString systemLocaleName = systemLocaleNameOf(QLocale::system());
    // The folder of the built-in tables ("<code>.json").
    QString tablesDirectory = builtInTablesDirectory();
    SessionPlaceholderSource session;

    static QString systemLocaleNameOf(const QLocale& locale);
    // Resources/lib/l10n of the bundle beside the running program.
    static QString builtInTablesDirectory();
};

// The current language and the translation tables of both languages, and
// the source of the session's values its translations fill in. Listeners
// hear `changed` whenever the language or the current table changes.
class LocaleModel final : public QObject {
    Q_OBJECT

public:
    explicit LocaleModel(QObject* parent = nullptr);
    explicit LocaleModel(SessionPlaceholderSource session, QObject* parent = nullptr);

    // A model with the language chosen and persisted, and the built-in tables
    // loaded under any translations already fetched.
    static std::unique_ptr<LocaleModel> create(const LanguageSources& sources = {});

    static const QStringList& supportedLanguages();
    static bool isSupported(const QString& code);

    QString language() const { return language_; }
    // The session's values as they are now; empty texts without a source.
    SessionPlaceholders sessionPlaceholders() const;
    const TranslationTables& tables() const { return tables_; }

    // Lays `entries` over the table of `code`; the given entries win.
    void mergeTable(const QString& code, const TranslationTable& entries);

    // "app_name_" + the source id, + each "|"-separated part of it, then
    // "app_name_brask", each once, in that order.
    QStringList appNameKeys() const;

    // The user's switch of language; ignored for the current or an unsupported
    // code. Persists the choice, tells `onApplied`, and announces it to the
    // services that reload per language.
    void applyLanguage(const QString& code, const std::function<void(const QString&)>& onApplied = {});

    // The low-level setter (no persistence).
    void setLanguageCode(const QString& code);

    // Loads the built-in table of `code` from `directory`; a missing or
    // malformed file leaves the table as it was.
    void loadBuiltInTable(const QString& directory, const QString& code);

    // The top-sites catalogue per language code: a map from category name to
    // its list of site maps, in the order the categories first appeared.
    // The loader fills it and then calls `notifyChanged`.
    QHash<QString, Json>& topSitesByLanguage() { return topSitesByLanguage_; }
    const QHash<QString, Json>& topSitesByLanguage() const { return topSitesByLanguage_; }
    void notifyChanged() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();
    // The language the user switched to; the configuration, translation and
    // region services reload for it.
    void languageApplied(const QString& code);

private:
    QString language_ = QStringLiteral("en");
    SessionPlaceholderSource session_;
    TranslationTables tables_;
    QHash<QString, Json> topSitesByLanguage_;
};

// The language at start: the command line, else the stored "langCode", else
// the system locale with its alias and fallbacks, else "en".
QString chooseLanguage(const std::optional<QString>& commandLine, const std::optional<QString>& stored,
                       const QString& systemLocaleName);

// Sets the model's language and reports it as the analytics default
// "lang_code" (skipped when nothing would change).
void setLanguage(LocaleModel& model, const QString& code);

QString translateKey(const LocaleModel& model, const QString& key,
                     const std::optional<QString>& fallback = std::nullopt, const TranslationTables* tables = nullptr,
                     const Json& params = Json::object(), const std::optional<QString>& language = std::nullopt);

QString translateFirstOf(const LocaleModel& model, const QStringList& keys,
                         const std::optional<QString>& fallback = std::nullopt,
                         const TranslationTables* tables = nullptr, const Json& params = Json::object());

// Whether "{{token}}" and "{{uid}}" take the signed-in user's values. They
// are secrets of the session, so only a caller that means to hand them on
// (an in-app link, say) asks for them; otherwise they stay as written unless
// `params` gives them.
enum class SessionSecrets { Leave, Expand };

// Fills "{{name}}" placeholders from the app values and `model`'s session
// values, with `params` laid over them.
std::optional<QString> expandPlaceholders(const LocaleModel& model, const std::optional<QString>& text,
                                          const Json& params = Json::object(),
                                          SessionSecrets secrets = SessionSecrets::Leave);
// The same with the session values of the App's own locale model (`AppModels`).
std::optional<QString> expandPlaceholders(const std::optional<QString>& text, const Json& params = Json::object(),
                                          SessionSecrets secrets = SessionSecrets::Leave);

QString appDisplayName(const LocaleModel& model);

// A map of texts by language gives the current language's entry, else "cn",
// else the empty text; any other value gives its text form ("" for nothing).
QString localizedText(const Json& value);

QString regionKeyOf(const QString& code, bool mapTaiwanToChina = false);

QLocale parseLocaleCode(const QString& code);

// The attributes already reported, which setters elsewhere consult to skip a
// report of a value that is already present.
const Json& reportedAttributes();
void mergeConfigDefaults(const Json& entries);
void clearReportedAttributes();

}  // namespace app
