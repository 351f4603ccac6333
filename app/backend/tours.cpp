/*
 * Loads the tours of a language, groups them by page, and plays the unseen ones meant for the user
 * as a single tour on the overlay. loadTours fills toursByLanguage_ and raises ready_, which
 * startPageTour waits for before it filters and merges the page's items into steps. The overlay's
 * finish and skip callbacks write the item ids to the settings, and later filtering leaves those
 * items out. running_ keeps a second tour from starting while one is shown, so each way out of a
 * started tour has to lower it.
 */
#include "backend/tours.h"

#include "backend/fallback_document.h"
#include "backend/feature_switches.h"
#include "foundation/logging.h"
#include "foundation/navigation_context.h"
#include "foundation/settings_store.h"
#include "foundation/startup.h"

#include <QTimer>
#include <qcoro/qcorosignal.h>

namespace app {

using namespace std::chrono_literals;

namespace {

const QString tourKey = QStringLiteral("tour");
const QString seenToursKey = QStringLiteral("tours");

QStringList nonEmptySet(const ContentItem& item, const char* key)
{
    QStringList set = contentSet(item, key);
    set.removeAll(QString());
    return set;
}

// Parses the value as trimmed text, so " 12 " gives 12. A missing key, null or text that is no
// number gives no value, which callers tell apart from a real 0.
std::optional<double> numberOf(const Json& source, const char* key)
{
    if (!source.contains(key) || source[key].is_null())
        return std::nullopt;
    bool parsed = false;
    const double value = textOf(source[key]).trimmed().toDouble(&parsed);
    return parsed ? std::optional<double>(value) : std::nullopt;
}

// An ARGB colour written as an integer, or as decimal or "0x" text.
QColor colourOf(const Json& config, const char* key, quint32 fallback)
{
    quint32 value = fallback;
    if (config.is_object() && config.contains(key)) {
        const QString text = textOf(config[key]).trimmed();
        bool parsed = false;
        // Decimal "4278190080" and "0xFF000000" both give opaque black. Text that does not parse
        // keeps the fallback, and a larger number keeps its low 32 bits.
        const qulonglong number = text.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive)
            ? text.mid(2).toULongLong(&parsed, 16)
            : text.toULongLong(&parsed, 10);
        if (parsed)
            value = quint32(number);
    }
    return QColor::fromRgba(value);
}

// A member of an object, or null; a reference into `object`.
const Json& member(const Json& object, const char* key)
{
    // Static, so that the reference returned for a missing member stays valid after the call.
    static const Json none;
    return object.is_object() && object.contains(key) ? object[key] : none;
}

// Clamps the index into the list: in a list of three, index 5 gives the last entry and -1 the
// first. The fallback serves an empty list or a non-array; it is returned by reference, so it must
// outlive the result.
const Json& entryAt(const Json& list, qsizetype index, const Json& fallback)
{
    if (!list.is_array() || list.empty())
        return fallback;
    return list[std::min<size_t>(size_t(std::max<qsizetype>(index, 0)), list.size() - 1)];
}

}  // namespace

// Gives 1 for right, 0 for center and -1 for everything else. Without an align text the side
// offsets decide: "right" alone gives 1, and with both sides the smaller offset wins, so left 40
// and right 10 give 1, while equal offsets give -1.
int tourAlignValue(const Json& align, const Json& source)
{
    QString text = align.is_null() ? QString() : textOf(align);
    if (text.isEmpty()) {
        const std::optional<double> right = numberOf(source, "right");
        const std::optional<double> left = numberOf(source, "left");
        if (source.contains("right") && (!source.contains("left") || (left && right && *left > *right)))
            text = QStringLiteral("right");
    }
    if (text == QLatin1String("right"))
        return 1;
    if (text == QLatin1String("center"))
        return 0;
    return -1;
}

TourPosition parseTourPosition(const Json& value, const Json& defaults, bool bottomFallback, bool withAlign)
{
    // The defaults replace a missing or empty value as a whole and never fill single keys:
    // {"left": 5} takes nothing from them.
    const Json& source = value.is_object() && !value.empty() ? value : defaults;
    TourPosition position;
    position.top = numberOf(source, "top");
    position.bottom = numberOf(source, "bottom");
    position.left = numberOf(source, "left");
    position.right = numberOf(source, "right");
    if (withAlign)
        position.align = tourAlignValue(source.value("align", Json()), source);
    // A position leaves here with at least one vertical anchor; bottomFallback picks which edge
    // gets the 0.
    if (!position.top && !position.bottom)
        (bottomFallback ? position.bottom : position.top) = 0;
    return position;
}

TourStep buildTourStep(const Json& tour, int index, const QString& image, bool largeScreen)
{
    static const Json none = Json::object();
    static const Json zero = 0;
    static const QStringList fits = {QStringLiteral("fill"),     QStringLiteral("contain"),   QStringLiteral("cover"),
                                     QStringLiteral("fitWidth"), QStringLiteral("fitHeight"), QStringLiteral("none"),
                                     QStringLiteral("scaleDown")};
    // Two lookups lead from image to config: with a configIndexList of [0, 0, 1], image 2 uses
    // configs[1]. An index that is not a number falls back to the first config.
    const Json& configIndex = entryAt(member(tour, "configIndexList"), index, zero);
    const Json& config =
        entryAt(member(tour, "configs"), configIndex.is_number() ? configIndex.get<qsizetype>() : 0, none);
    // Json::value throws on anything but an object, so a config of another type is replaced by an
    // empty one and the step gets its defaults.
    const Json object = config.is_object() ? config : Json::object();

    TourStep step;
    step.image = image;
    step.shadow = colourOf(object, "backgroundColor", 0xFF000000);
    step.content = parseTourPosition(object.value("contentPosition", Json()),
                                     Json{{"top", 0}, {"bottom", 0}, {"right", 0}, {"left", 0}}, false, false);
    step.skip = parseTourPosition(object.value("skipPosition", Json()), Json{{"top", 0}, {"right", 0}}, false, true);
    step.controls = parseTourPosition(object.value("controllerPosition", Json()), Json{{"bottom", 0}}, true, false);
    const QString fit = object.contains("fit") ? textOf(object["fit"]) : QString();
    // A large screen overrides the configured fit; elsewhere a missing or unknown name becomes
    // "cover".
    step.fit = largeScreen ? QStringLiteral("contain") : fits.contains(fit) ? fit : QStringLiteral("cover");
    return step;
}

// With three steps, indexes 0 and 1 give "tours_next"; index 2 gives "tours_close", or the next
// page's label when there is such a page.
QString tourForwardLabel(int index, int count, bool hasNextPage, const QString& nextLabel)
{
    if (index < count - 1)
        return QStringLiteral("tours_next");
    if (!hasNextPage)
        return QStringLiteral("tours_close");
    return nextLabel.isEmpty() ? QStringLiteral("tours_next") : nextLabel;
}

// The two admin entries can only rule a user out; the status must be listed as well. ["admin",
// "free"] admits an admin whose status is "free" but no other free user, and an empty target list
// admits nobody.
bool isTourForUser(const Json& item, const QString& status, bool admin)
{
    const QStringList targets = toStringList(item.value("field_target", Json::array()));
    if (targets.contains(QStringLiteral("admin")) && !admin)
        return false;
    if (targets.contains(QStringLiteral("admin_exclude")) && admin)
        return false;
    return targets.contains(status);
}

// Rejects an item without a usable "nid", since seen tours are tracked by it. The set fields come
// out as arrays without empty entries, which the grouping by page and the step collection iterate
// directly.
std::optional<Json> normaliseTourItem(const ContentItem& item, const ContentLinkBases& bases)
{
    if (!item.is_object() || !item.contains("nid") || item["nid"].is_null() || textOf(item["nid"]).isEmpty())
        return std::nullopt;
    Json out = item;
    Json medias = Json::array();
    for (const QString& media : nonEmptySet(item, "field_medias")) {
        const QString rewritten = rewriteContentLinks(toJson(media), bases, false, false).value_or(QString());
        if (!rewritten.isEmpty())
            medias.push_back(rewritten.toStdString());
    }
    out["field_medias"] = medias;
    out["field_app_page"] = toJson(nonEmptySet(item, "field_app_page"));
    out["field_target"] = toJson(nonEmptySet(item, "field_target"));
    out["field_next_step_label"] =
        htmlTextContent(item.contains("field_next_step_label") && !item["field_next_step_label"].is_null()
                            ? textOf(item["field_next_step_label"])
                            : QString())
            .toStdString();
    out["field_extra_config"] = decodeExtraConfig(item.value("field_extra_config", Json()));
    return out;
}

// The callable hooks may be left empty, as they are tested before use, but loadTours dereferences
// appContext and the client, so both must be set. Without settings no tour counts as seen.
Tours::Tours(std::shared_ptr<ApiClient> client, std::shared_ptr<SettingsStore> settings, ToursHooks hooks,
             QObject* parent)
    : QObject(parent), client_(std::move(client)), settings_(std::move(settings)), hooks_(std::move(hooks))
{}

QString Tours::currentLanguage() const
{
    return hooks_.currentLanguage ? hooks_.currentLanguage() : QStringLiteral("en");
}

QCoro::Task<bool> Tours::loadTours(std::optional<std::chrono::milliseconds> timeout, std::optional<QString> language)
{
    const QString code = language.value_or(currentLanguage());
    // Named before the await: GCC 12 destroys a lambda temporary inside a co_await twice.
    const std::function<void(const Json&)> store = [this, code](const Json& items) {
        const ContentLinkBases bases = hooks_.linkBases ? hooks_.linkBases() : ContentLinkBases{};
        Json pages = Json::object();
        for (const Json& item : items) {
            if (!isContentAvailable(item, BuildIdentity::of(*hooks_.appContext)))
                continue;
            const std::optional<Json> tour = normaliseTourItem(item, bases);
            if (!tour)
                continue;
            // A tour naming several pages is copied under each of them.
            for (const Json& page : (*tour)["field_app_page"]) {
                if (!pages.contains(page.get<std::string>()))
                    pages[page.get<std::string>()] = Json::array();
                pages[page.get<std::string>()].push_back(*tour);
            }
        }
        // Stored under the language that was asked for, which may no longer be the current one,
        // and replacing that language's earlier tours as a whole.
        toursByLanguage_.insert(code, std::move(pages));
    };
    const bool loaded = co_await loadDueContents(*client_, tourKey, code, 24h, timeout, store);
    if (!loaded)
        co_return false;
    if (code == currentLanguage()) {
        if (!ready_) {
            ready_ = true;
            Q_EMIT toursReadyChanged();
        }
        // Collecting precaches every page's images.
        const Json pages = toursByLanguage_.value(code);
        // The returned tours are dropped here. `pages` is a named copy because items() refers into
        // it throughout the loop.
        for (const auto& [page, items] : pages.items())
            collectTourSteps(toQString(page));
        co_return true;
    }
    // The loaded language is not the current one, perhaps because the user switched during the
    // await. Load again for the language current now, so that true means its tours are in place.
    const bool current = co_await loadTours(timeout, std::nullopt);
    co_return current;
}

// The stored form maps a page to its seen ids, as in {"home": ["3", "7"]}. Missing or malformed
// text counts as nothing seen, so damaged settings show tours again instead of raising an error.
Json Tours::readSeenTours() const
{
    const std::optional<QString> text = settings_ ? settings_->getString(seenToursKey) : std::nullopt;
    if (!text)
        return Json::object();
    try {
        Json seen = Json::parse(text->toStdString());
        return seen.is_object() ? seen : Json::object();
    } catch (const std::exception&) {
        return Json::object();
    }
}

void Tours::markTourSeen(const QString& page, const Json& tour)
{
    const Json nids = tour.value("nids", Json::array());
    if (!settings_ || !nids.is_array() || nids.empty())
        return;
    Json seen = readSeenTours();
    Json list = seen.contains(page.toStdString()) && seen[page.toStdString()].is_array() ? seen[page.toStdString()]
                                                                                         : Json::array();
    // Ids compare as JSON values, so "3" and 3 differ. Marking ["3", "7"] over a stored ["3"]
    // gives ["3", "7"], without a duplicate.
    for (const Json& nid : nids)
        if (std::find(list.begin(), list.end(), nid) == list.end())
            list.push_back(nid);
    seen[page.toStdString()] = list;
    settings_->setString(seenToursKey, toQString(seen.dump()));
}

// Without a usable context the user counts as "free" and not admin; with one, an unknown status
// becomes "anonymous". Seen ids are looked up per page, so an item seen on one page can still show
// on another.
Json Tours::filterTargetedItems(const QString& page) const
{
    QString status = QStringLiteral("free");
    bool admin = false;
    if (isUsable(hooks_.context ? hooks_.context() : nullptr)) {
        status =
            hooks_.userStatus ? hooks_.userStatus().value_or(QStringLiteral("anonymous")) : QStringLiteral("anonymous");
        admin = hooks_.isAdmin && hooks_.isAdmin();
    }
    const Json seenAll = readSeenTours();
    const Json seen = seenAll.contains(page.toStdString()) ? seenAll[page.toStdString()] : Json::array();
    const Json pages = toursByLanguage_.value(currentLanguage(), Json::object());
    Json kept = Json::array();
    // The const operator[] below requires an existing key, so an unknown page has to return first.
    if (!pages.contains(page.toStdString()))
        return kept;
    for (const Json& item : pages[page.toStdString()]) {
        const Json nid = item.value("nid", Json());
        if (nid.is_null() || (seen.is_array() && std::find(seen.begin(), seen.end(), nid) != seen.end()))
            continue;
        if (isTourForUser(item, status, admin))
            kept.push_back(item);
    }
    return kept;
}

Json Tours::collectTourSteps(const QString& page)
{
    Json tour = Json::object();
    Json nids = Json::array();
    Json configs = Json::array();
    Json indexes = Json::array();
    Json medias = Json::array();
    const Json items = filterTargetedItems(page);
    for (size_t i = 0; i < items.size(); ++i) {
        const Json& item = items[i];
        // Later items overwrite the plain fields of earlier ones, so the next-step label and page
        // come from the last item that has them. Ids, images and configs are gathered from all
        // items instead.
        for (const auto& [key, value] : item.items())
            tour[key] = value;
        nids.push_back(item["nid"]);
        for (const Json& media : item.value("field_medias", Json::array())) {
            medias.push_back(media);
            // One index per image, naming its item's config: two items with two images and one
            // image give [0, 0, 1].
            indexes.push_back(i);
        }
        configs.push_back(item.value("field_extra_config", Json::object()));
    }
    // The merged field holds the images of a single item; "medias" carries the full list.
    tour.erase("field_medias");
    tour["nids"] = nids;
    tour["configs"] = configs;
    tour["configIndexList"] = indexes;
    tour["medias"] = medias;
    precache(medias);
    return tour;
}

void Tours::precache(const Json& medias)
{
    RemoteImages* images = hooks_.images ? hooks_.images() : nullptr;
    if (!images || !isUsable(hooks_.context ? hooks_.context() : nullptr))
        return;
    for (const Json& media : medias)
        if (!textOf(media).isEmpty())
            images->precache(QUrl(textOf(media)));
}

// Runs the whole collection, so asking about a page also precaches its images.
bool Tours::tourHasMedias(const QString& page)
{
    return !collectTourSteps(page)["medias"].empty();
}

QCoro::Task<> Tours::waitForToursReady()
{
    // Tested first because the signal may already have been sent, and waiting for it then could
    // last forever.
    if (!ready_)
        co_await qCoro(this, &Tours::toursReadyChanged);
}

QCoro::Task<> Tours::startPageTour(QString page)
{
    co_await waitForToursReady();
    // Tested after the wait, since several calls can be resumed by the same signal. Nothing
    // suspends between here and raising running_, so the first call to get through turns the
    // others away.
    if (running_ || (hooks_.adPopupCount && hooks_.adPopupCount() >= 1))
        co_return;
    // The user may have moved on while the tours were loading.
    if (const ContextPointer context = hooks_.context ? hooks_.context() : nullptr) {
        // A page without a known location stops the tour too. With no context at all this check is
        // skipped.
        const std::optional<QString> location = hooks_.locationOf ? hooks_.locationOf(page) : std::nullopt;
        if (!context->isMounted() || !location || context->currentPath() != *location)
            co_return;
    }
    TourOverlay* overlay = hooks_.overlay ? hooks_.overlay() : nullptr;
    if (!overlay)
        co_return;
    running_ = true;
    const Json tour = collectTourSteps(page);
    const Json medias = tour["medias"];
    if (medias.empty()) {
        running_ = false;
        appLog(QStringLiteral("[tour] ") + page + QStringLiteral(": nothing to show"));
        co_return;
    }
    TourOverlay::Tour shown;
    shown.nextLabel = tour.contains("field_next_step_label") ? textOf(tour["field_next_step_label"]) : QString();
    const QString nextPage = tour.contains("field_next_step_page") && !tour["field_next_step_page"].is_null()
        ? textOf(tour["field_next_step_page"])
        : QString();
    // A next page is offered only if it differs from this one and has images left for this user;
    // otherwise finishing leads nowhere.
    if (!nextPage.isEmpty() && nextPage != page && tourHasMedias(nextPage))
        shown.nextPage = nextPage;
    static const Json none = Json::object();
    // The backdrop of the whole tour comes from the first config, while each step also carries its
    // own shadow colour.
    const Json& first = entryAt(member(tour, "configs"), 0, none);
    shown.shadow = colourOf(first, "backgroundColor", 0xFF000000);
    shown.opacity = numberOf(first.is_object() ? first : none, "backgroundOpacity").value_or(0.8);
    const bool large = hooks_.largeScreen && hooks_.largeScreen();
    for (size_t i = 0; i < medias.size(); ++i)
        shown.steps.append(buildTourStep(tour, int(i), textOf(medias[i]), large));
    // The captures are copies because the coroutine's locals are gone when the overlay calls back.
    // running_ drops before goTo, so that a tour started by the navigation is not turned away.
    shown.onFinish = [this, page, tour, next = shown.nextPage] {
        markTourSeen(page, tour);
        running_ = false;
        if (!next.isEmpty() && hooks_.goTo)
            hooks_.goTo(next);
    };
    // Skipping marks the items seen just as finishing does, but does not go on to the next page.
    shown.onSkip = [this, page, tour] {
        markTourSeen(page, tour);
        running_ = false;
        return true;
    };
    // Counted before the move below, which may leave the list empty.
    const qsizetype steps = shown.steps.size();
    if (!overlay->show(std::move(shown))) {
        running_ = false;
        co_return;
    }
    appLog(QStringLiteral("[tour] %1: %2 steps").arg(page).arg(steps));
    // Looks again on the next turn of the event loop: if the overlay is gone or not showing,
    // running_ is lowered so that later tours can start. The `running_ &&` keeps it down when a
    // callback has already lowered it.
    QTimer::singleShot(0, this, [this] {
        TourOverlay* shownOn = hooks_.overlay ? hooks_.overlay() : nullptr;
        running_ = running_ && shownOn && shownOn->isShown();
    });
}

}  // namespace app
