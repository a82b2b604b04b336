/*
 * Loads a JSON object of preferences lazily from one file, keeps it cached, and writes each change
 * through a save file. Reads go through values(), which parses the file once and treats a missing
 * file as empty, and an unreadable one as empty with a damage note. Each change reads the file
 * again, applies an edit callback, writes only when the edit reports a change, and then replaces
 * the cache. A damage note makes the next write first copy the old bytes beside the file.
 */
#include "preferences_store.h"

#include "utils/app_error.h"
#include "utils/logging.h"
#include "utils/owner_only_files.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

namespace quillane {

using files::ownerOnlyFile;
PreferencesStore::PreferencesStore(QString filePath)
    : _filePath(std::move(filePath))
{
}

PreferencesStore &PreferencesStore::shared()
{
    static PreferencesStore store(defaultFilePath());
    return store;
}

QString PreferencesStore::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/preferences.json");
}

const QJsonObject &PreferencesStore::values() const
{
    // The cache is filled once even on failure, with an empty object, so a damaged file is logged
    // once and reads never open it again; only change() reads the file anew.
    if (!_values) {
        QString problem;
        std::optional<QJsonObject> read = readFile(problem);
        if (!read)
            noteDamage(problem);
        _values = read.value_or(QJsonObject());
    }
    return *_values;
}

std::optional<QJsonObject> PreferencesStore::readFile(QString &problem, bool *opened) const
{
    QFile file(_filePath);
    // A missing file is an ordinary first run, not damage: an empty object comes back and opened
    // stays as the caller set it.
    if (!file.exists())
        return QJsonObject();
    if (!file.open(QIODevice::ReadOnly)) {
        problem = file.errorString();
        if (opened)
            *opened = false;
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        problem = QStringLiteral("not JSON (") + parseError.errorString() + QStringLiteral(" at offset ")
            + QString::number(parseError.offset) + QLatin1Char(')');
        return std::nullopt;
    }
    if (!document.isObject()) {
        problem = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    return document.object();
}

void PreferencesStore::noteDamage(const QString &problem) const
{
    // Const because reads reach it through values(); the flag makes the next write copy the
    // damaged bytes before they are overwritten.
    _keepDamagedFile = true;
    qCWarning(lcSettings).noquote() << QStringLiteral("[Preferences] Reading ") + _filePath
            + QStringLiteral(" as empty: ") + problem;
}

AppError PreferencesStore::writeError(const QString &reason) const
{
    return AppError::exception(
        QStringLiteral("Failed to write preferences to ") + _filePath + QStringLiteral(": ") + reason);
}

void PreferencesStore::write(const QJsonObject &values)
{
    if (!files::makeOwnerOnlyPath(QFileInfo(_filePath).absolutePath()))
        throw writeError(QStringLiteral("cannot create its folder"));
    if (_keepDamagedFile) {
        const QString copyPath = _filePath + QStringLiteral(".damaged");
        // A copy left by earlier damage is replaced first, since QFile::copy does not overwrite an
        // existing target.
        QFile::remove(copyPath);
        if (QFile::copy(_filePath, copyPath) && QFile::setPermissions(copyPath, ownerOnlyFile))
            qCWarning(lcSettings).noquote() << QStringLiteral("[Preferences] Kept the unreadable file as ") + copyPath;
        else
            qCWarning(lcSettings).noquote()
                << QStringLiteral("[Preferences] Could not keep the unreadable file as ") + copyPath;
        // Cleared whether or not the copy worked, so the copy is tried at this write only and
        // never blocks it.
        _keepDamagedFile = false;
    }
    QSaveFile file(_filePath);
    if (!file.open(QIODevice::WriteOnly))
        throw writeError(file.errorString());
    // Also narrows a file that an earlier version left readable by others.
    if (!file.setPermissions(ownerOnlyFile))
        throw writeError(QStringLiteral("cannot make it private"));
    const QByteArray data = QJsonDocument(values).toJson(QJsonDocument::Indented);
    // Flushed first: Qt 6.4's commit() reports success when the write it
    // flushes fails (a full disk, a file-size limit), and would put the cut-off
    // file in the old one's place.
    if (file.write(data) != data.size() || !file.flush() || !file.commit())
        throw writeError(file.errorString());
}

bool PreferencesStore::contains(const QString &key) const
{
    return values().contains(key);
}

QStringList PreferencesStore::keys() const
{
    return values().keys();
}

QJsonValue PreferencesStore::value(const QString &key) const
{
    return values().value(key);
}

std::optional<QString> PreferencesStore::getString(const QString &key) const
{
    const std::optional<QJsonValue> stored = typedValue(key, &QJsonValue::isString, QLatin1String("a text"));
    return stored ? std::optional<QString>(stored->toString()) : std::nullopt;
}

std::optional<bool> PreferencesStore::getBool(const QString &key) const
{
    const std::optional<QJsonValue> stored = typedValue(key, &QJsonValue::isBool, QLatin1String("true or false"));
    return stored ? std::optional<bool>(stored->toBool()) : std::nullopt;
}

std::optional<QJsonValue> PreferencesStore::typedValue(
    const QString &key, bool (QJsonValue::*hasType)() const, QLatin1String expected) const
{
    const QJsonValue stored = value(key);
    // An absent key is not a type error, so getString and getBool give none for it; a present
    // value of another type, null included, throws.
    if (stored.isUndefined())
        return std::nullopt;
    if (!(stored.*hasType)())
        throw AppError::exception(QStringLiteral("Preference \"") + key + QStringLiteral("\" is not ") + expected);
    return stored;
}

void PreferencesStore::change(const std::function<bool(QJsonObject &)> &edit)
{
    // Another writer (another copy of the program) may have changed the file
    // since it was read: its keys are kept, and this change goes over them.
    QString problem;
    bool opened = true;
    // opened stays true when the file is missing, or opens but does not parse; only a failure to
    // open clears it.
    std::optional<QJsonObject> current = readFile(problem, &opened);
    if (!opened) // it cannot be written either: fail before anything changes
        throw writeError(problem);
    // For a file that does not parse, the damage is noted only once, and the edit goes over the
    // cached values, or over an empty object when nothing was read yet.
    if (!current) {
        if (!_keepDamagedFile)
            noteDamage(problem);
        current = _values.value_or(QJsonObject());
    }
    // The cache changes only after write returns, so a throwing write leaves it as it was; when
    // edit returns false, the content just read still becomes the cache.
    if (edit(*current))
        write(*current);
    _values = std::move(current);
}

void PreferencesStore::setValue(const QString &key, const QJsonValue &value)
{
    change([&](QJsonObject &values) {
        values.insert(key, value);
        return true;
    });
}

void PreferencesStore::setString(const QString &key, const QString &value)
{
    setValue(key, QJsonValue(value));
}

void PreferencesStore::setBool(const QString &key, bool value)
{
    setValue(key, QJsonValue(value));
}

void PreferencesStore::remove(const QString &key)
{
    // A key this store has seen is removed by a write even when another writer
    // removed it already: that write keeps what the file holds now.
    const bool seen = contains(key);
    change([&](QJsonObject &current) {
        // A key absent both from the cache and from the file just read gives false, so change()
        // writes nothing.
        const bool stored = seen || current.contains(key);
        current.remove(key);
        return stored;
    });
}

} // namespace quillane
