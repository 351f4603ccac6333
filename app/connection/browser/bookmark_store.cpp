/*
 * Keeps the bookmark list in memory and writes the whole list back after each change. The list is
 * loaded by the first call of `bookmarks()`, which the other methods make before they touch
 * `bookmarks_`. Logo fetches end in a callback that updates the same list, saves it and emits
 * `changed`.
 */
#include "connection/browser/bookmark_store.h"

#include "backend/web_contents.h"
#include "connection/browser/site_logos.h"
#include "foundation/logging.h"
#include "foundation/settings_store.h"
#include "connection/hive_arguments.h"

#include <QPointer>

namespace app {

BookmarkStore::BookmarkStore(std::shared_ptr<SettingsStore> settings, std::function<Json()> configuredDefaults,
                             std::shared_ptr<SiteLogoSource> logos, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), configuredDefaults_(std::move(configuredDefaults)),
      logos_(std::move(logos))
{}

const Json& BookmarkStore::bookmarks()
{
    // The configured defaults are asked for at this first load and not again; without settings the
    // list starts empty and lives in memory alone.
    if (!bookmarks_)
        bookmarks_ = settings_ ? loadBookmarks(*settings_, configuredDefaults_ ? configuredDefaults_() : Json::array())
                               : Json::array();
    return *bookmarks_;
}

void BookmarkStore::fetchMissingLogos()
{
    const Json& list = bookmarks();
    for (int index = 0; index < int(list.size()); ++index) {
        const Json& bookmark = list[size_t(index)];
        if (!fieldText(bookmark, "logo").isEmpty() || loadingLogos_.contains(index))
            continue;
        fetchLogo(index, fieldText(bookmark, "link"));
    }
}

void BookmarkStore::add(const QString& name, const QString& link)
{
    const QString trimmedLink = link.trimmed();
    const QString title = name.trimmed().isEmpty() ? trimmedLink : name.trimmed();
    bookmarks();
    // The size before the append is the new bookmark's index: with three stored, the new one is 3.
    const int index = int(bookmarks_->size());
    bookmarks_->push_back(Json{{"title", title.toStdString()}, {"link", trimmedLink.toStdString()}, {"logo", ""}});
    save();
    fetchLogo(index, trimmedLink);
    Q_EMIT changed();
}

void BookmarkStore::remove(int index)
{
    bookmarks();
    if (index < 0 || index >= int(bookmarks_->size()))
        return;
    bookmarks_->erase(bookmarks_->begin() + index);
    loadingLogos_.remove(index);
    save();
    Q_EMIT changed();
}

bool BookmarkStore::save()
{
    if (!settings_)
        return false;
    QStringList texts;
    for (const Json& bookmark : bookmarks())
        texts.append(QString::fromStdString(bookmark.dump()));
    return settings_->setStringList(texts);
}

void BookmarkStore::fetchLogo(int index, const QString& link)
{
    loadingLogos_.insert(index);
    if (!logos_) {
        loadingLogos_.remove(index);
        return;
    }
    // The answer may come after the store is gone, so the callback holds a QPointer and checks it
    // first.
    logos_->fetch(link, [self = QPointer<BookmarkStore>(this), index, link](const SiteLogoAnswer& answer) {
        if (!self)
            return;
        self->loadingLogos_.remove(index);
        if (answer.timedOut) {
            appLog(QStringLiteral("[Bookmarks] web logo fetch timed out: ") + link);
            Q_EMIT self->changed();
            return;
        }
        // `bookmarks_` is filled here because both callers of `fetchLogo` load the list first.
        Json& list = *self->bookmarks_;
        // With links a, b, c and b's logo under way at index 1, removing b moves c to 1; the links
        // differ, so b's logo is not given to c.
        if (index < int(list.size()) && fieldText(list[size_t(index)], "link") == link)
            list[size_t(index)]["logo"] = answer.logo.toStdString();
        self->save();
        Q_EMIT self->changed();
    });
}

}  // namespace app
