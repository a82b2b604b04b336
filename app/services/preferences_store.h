#pragma once

#include "utils/app_error.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace quillane {

// The persistent key-value preferences of the user: one JSON file holding an
// object of key -> JSON value. The file is read on first use and kept in
// memory; every change is written through atomically (the old file stays
// whole until the new one has been written completely). A change reads the
// file again first and goes over what it holds then, so keys another writer
// stored in the meantime are kept.
//
// A file that cannot be read, is not JSON or is not an object is read as empty
// and logged; before the first change replaces it, its bytes are kept beside it
// as "<file>.damaged".
class PreferencesStore {
public:
    // A store on this file; nothing is read until the first use.
    explicit PreferencesStore(QString filePath);
    PreferencesStore(const PreferencesStore &) = delete;
    PreferencesStore &operator=(const PreferencesStore &) = delete;

    // The application's store, in the per-user application-data folder
    // (named after the organization and application names), created on first use.
    static PreferencesStore &shared();
    static QString defaultFilePath();

    const QString &filePath() const { return _filePath; }

    bool contains(const QString &key) const;
    QStringList keys() const;
    // The stored value; QJsonValue::Undefined when the key is absent.
    QJsonValue value(const QString &key) const;
    // None when the key is absent; a value of another type throws an AppError.
    std::optional<QString> getString(const QString &key) const;
    std::optional<bool> getBool(const QString &key) const;

    // Each change is on disk when the call returns; a failed write throws an
    // AppError and leaves the store (in memory and on disk) as it was.
    void setValue(const QString &key, const QJsonValue &value);
    void setString(const QString &key, const QString &value);
    void setBool(const QString &key, bool value);
    // Removing a key that neither this store nor the file holds writes nothing.
    void remove(const QString &key);

private:
    const QJsonObject &values() const;
    // The file's object (empty when there is no file); none when it cannot be
    // read or is not a JSON object, with the reason in `problem` (and `opened`
    // false when it could not even be opened).
    std::optional<QJsonObject> readFile(QString &problem, bool *opened = nullptr) const;
    AppError writeError(const QString &reason) const;
    // Logs an unreadable file and keeps its bytes at the next write.
    void noteDamage(const QString &problem) const;
    // Applies `edit` to the file's current content and writes the result unless
    // `edit` says nothing changed; the result is then what this store holds.
    void change(const std::function<bool(QJsonObject &)> &edit);
    std::optional<QJsonValue> typedValue(
        const QString &key, bool (QJsonValue::*hasType)() const, QLatin1String expected) const;
    void write(const QJsonObject &values);

    QString _filePath;
    mutable std::optional<QJsonObject> _values;
    mutable bool _keepDamagedFile = false;
};

} // namespace quillane
