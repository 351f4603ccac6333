#pragma once

// Guided tours: web contents of type "tour" grouped by the page they belong
// to, which of them this user is still to see, their steps (image, colour,
// positions of the image, the skip button and the controls), and the run of
// one page's tour over the window, chaining into the next page's. Which tours
// were seen is kept in the setting "tours". UI thread only.

#include "backend/web_contents.h"
#include "foundation/app_context.h"
#include "foundation/navigation_context.h"

#include <QColor>
#include <QHash>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace app {

class SettingsStore;

// Where a block of a step sits: distances from the window's sides (unset
// sides are free), and for the skip button its alignment (-1 left, 0 centre,
// 1 right).
struct TourPosition {
    std::optional<double> top;
    std::optional<double> bottom;
    std::optional<double> left;
    std::optional<double> right;
    std::optional<int> align;
    bool operator==(const TourPosition&) const = default;
};

// A value's position, `defaults` when it is no non-empty object; with
// `bottomFallback` an unset vertical pair gets bottom 0, else top 0.
TourPosition parseTourPosition(const Json& value, const Json& defaults, bool bottomFallback, bool withAlign);
// "right" 1, "center" 0, anything else -1; without a text, right when the
// source sets "right" and no "left" (or a greater "left").
int tourAlignValue(const Json& align, const Json& source);

// One step of a tour as the overlay shows it.
struct TourStep {
    QString image;
    QColor shadow;
    // "fill", "contain", "cover", "fitWidth", "fitHeight", "none" or "scaleDown".
    QString fit;
    TourPosition content;
    TourPosition skip;
    TourPosition controls;
};

// The step of image `index` of `tour` (a collected tour, see `Tours`).
TourStep buildTourStep(const Json& tour, int index, const QString& image, bool largeScreen);
// The forward label of step `index` of `count`: "tours_next", on the last
// step "tours_close" without a next page, else the next-step label when set.
QString tourForwardLabel(int index, int count, bool hasNextPage, const QString& nextLabel);

// The coach-mark overlay as the tours use it.
class TourOverlay {
public:
    virtual ~TourOverlay() = default;
    struct Tour {
        QList<TourStep> steps;
        QColor shadow;
        double opacity = 0.8;
        QString nextPage;
        QString nextLabel;
        std::function<void()> onFinish;
        // Answers whether the overlay may close.
        std::function<bool()> onSkip;
    };
    // Shows the tour over the window; false when it could not be shown.
    virtual bool show(Tour tour) = 0;
    virtual bool isShown() const = 0;
};

struct ToursHooks {
    // The run's context; a tour not meant for its build is left out.
    std::shared_ptr<const AppContext> appContext = std::make_shared<AppContext>();
    std::function<QString()> currentLanguage;
    std::function<ContentLinkBases()> linkBases;
    // The user's status word ("anonymous", "guest", "free", ...) and admin
    // role; nothing without a user.
    std::function<std::optional<QString>()> userStatus;
    std::function<bool()> isAdmin;
    std::function<RemoteImages*()> images;
    std::function<int()> adPopupCount;
    std::function<TourOverlay*()> overlay;
    // The router location of a page name; nothing for an unknown one.
    std::function<std::optional<QString>(const QString& page)> locationOf;
    // Opens a page as the only one of the stack.
    std::function<void(const QString& page)> goTo;
    std::function<bool()> largeScreen;
    // The navigation context the tours run over; none while no view is there
    // (then tours are filtered as for a free user, their media are not
    // precached and a tour starts wherever the user is).
    std::function<ContextPointer()> context;
};

class Tours final : public QObject {
    Q_OBJECT

public:
    Tours(std::shared_ptr<ApiClient> client, std::shared_ptr<SettingsStore> settings, ToursHooks hooks,
          QObject* parent = nullptr);

    // Loads the tours of `language` (default the current one) when due: never
    // loaded, announced newer, or older than a day. True when the current
    // language's tours were loaded; never throws.
    QCoro::Task<bool> loadTours(std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                                std::optional<QString> language = std::nullopt);

    // The page's unseen items of the current language meant for this user.
    Json filterTargetedItems(const QString& page) const;
    // The page's tour: "nids", "medias", "configIndexList", "configs" and the
    // other keys of its items; starts precaching its images.
    Json collectTourSteps(const QString& page);
    bool tourHasMedias(const QString& page);

    // Runs the page's tour once tours are ready, unless one runs, an
    // advertisement pop-up is shown or the user has left the page.
    QCoro::Task<> startPageTour(QString page);

    Json readSeenTours() const;
    void markTourSeen(const QString& page, const Json& tour);

    bool toursReady() const { return ready_; }
    QCoro::Task<> waitForToursReady();
    bool tourRunning() const { return running_; }
    const QHash<QString, Json>& toursByLanguage() const { return toursByLanguage_; }

Q_SIGNALS:
    void toursReadyChanged();

private:
    QString currentLanguage() const;
    void precache(const Json& medias);

    std::shared_ptr<ApiClient> client_;
    std::shared_ptr<SettingsStore> settings_;
    ToursHooks hooks_;
    // Language to page name to the list of items.
    QHash<QString, Json> toursByLanguage_;
    bool ready_ = false;
    bool running_ = false;
};

// The one call a page makes when it opens: starts the page's tour (see
// `Tours::startPageTour`) on the next turn of the loop, once the page is on
// top; nothing without registered tours.
void startTourOfPage(const QString& page);

// Whether an item's audience ("field_target") takes a user of `status`:
// never without the status word, "admin" only for admins, "admin_exclude"
// never for them.
bool isTourForUser(const Json& item, const QString& status, bool admin);

// A tour item normalised (images rewritten, sets split, label and config
// decoded); nothing for an item without an id.
std::optional<Json> normaliseTourItem(const ContentItem& item, const ContentLinkBases& bases);

}  // namespace app
