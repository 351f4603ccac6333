#pragma once

// The user's bookmarks, one list for the whole app: the home screen's
// bookmark section and the one on the top-sites panel show the same store,
// so an add in one is never undone by a save from the other. The stored form
// is the setting "bookmarks", a list of texts, each the JSON of one bookmark
// map ("title", "link", "logo" as base64 or ""); when it was never stored,
// the configured "bookmark_default" supplies the list.
//
// Logos are fetched per bookmark without one. A fetch carries the index and
// the link it was started for; its answer is kept only when the bookmark at
// that index still has that link, so a delete meanwhile drops a late logo.
// A fetch whose time limit passed only ends its spinner and saves nothing.
// UI thread only; `changed` tells the shown lists to redraw.

#include "foundation/json.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace app {

class SettingsStore;
class SiteLogoSource;

inline constexpr int shownBookmarkCount = 5;

class BookmarkStore final : public QObject {
    Q_OBJECT

public:
    BookmarkStore(std::shared_ptr<SettingsStore> settings, std::function<Json()> configuredDefaults,
                  std::shared_ptr<SiteLogoSource> logos, QObject* parent = nullptr);

    // The bookmark maps in stored order; read from the settings on first use.
    const Json& bookmarks();
    int count() { return int(bookmarks().size()); }
    bool isLoadingLogo(int index) const { return loadingLogos_.contains(index); }

    // Starts the logo fetch of every bookmark without a logo that is not
    // already being fetched.
    void fetchMissingLogos();
    // Appends a bookmark: the title is `name` (trimmed), or the link when
    // the name is empty; saves and fetches its logo.
    void add(const QString& name, const QString& link);
    // Removes the bookmark at `index` (ignored outside the list) and saves.
    void remove(int index);
    // Writes the list to "bookmarks"; false when the settings refused it.
    bool save();

Q_SIGNALS:
    void changed();

private:
    void fetchLogo(int index, const QString& link);

    std::shared_ptr<SettingsStore> settings_;
    std::function<Json()> configuredDefaults_;
    std::shared_ptr<SiteLogoSource> logos_;
    std::optional<Json> bookmarks_;
    QSet<int> loadingLogos_;
};

}  // namespace app
