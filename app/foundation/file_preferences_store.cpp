/*
 * Keeps preferences as one JSON object in memory and mirrors it to a file. The constructor makes
 * the folder and loads the document; set and remove then change the memory copy and rewrite the
 * whole file through save.
 */
#include "foundation/file_preferences_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace app {

FilePreferencesStore::FilePreferencesStore(QString path) : path_(std::move(path))
{
    if (!QDir().mkpath(QFileInfo(path_).absolutePath()))
        throw PreferencesStoreError("preferences: cannot create the folder of " + path_.toStdString());
    loadAll();
}

QString FilePreferencesStore::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/preferences.json");
}

// Replaces the memory copy with what the file holds; a missing or unreadable file, or a document
// that is not an object, gives an empty store.
Json FilePreferencesStore::loadAll()
{
    QFile file(path_);
    values_ = Json::object();
    if (file.open(QIODevice::ReadOnly)) {
        // A damaged document counts as an empty store rather than a lost start.
        Json read = Json::parse(file.readAll().toStdString(), nullptr, false);
        if (read.is_object())
            values_ = std::move(read);
    }
    return values_;
}

void FilePreferencesStore::set(const QString& key, const Json& value)
{
    values_[key.toStdString()] = value;
    save();
}

void FilePreferencesStore::remove(const QString& key)
{
    // erase returns the number of keys removed, so an absent key causes no write.
    if (values_.erase(key.toStdString()))
        save();
}

void FilePreferencesStore::save()
{
    QSaveFile file(path_);
    const std::string text = values_.dump();
    // QSaveFile writes to a temporary file, and the target changes only at commit().
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), qint64(text.size())) != qint64(text.size())
        || !file.commit())
        throw PreferencesStoreError("preferences: cannot write " + path_.toStdString() + ": "
                                    + file.errorString().toStdString());
}

}  // namespace app
