#include "preferences_store.h"

#include "utils/app_error.h"
#include "utils/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

namespace quillane {
namespace {

// The file holds the e-mail address, the server's address and account ids:
// only its owner reads it.
constexpr QFileDevice::Permissions ownerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions ownerOnlyFolder = ownerOnlyFile | QFileDevice::ExeOwner;

// Creates every missing folder of `path`, each for its owner only; folders
// that already exist are left as they are.
bool makeOwnerOnlyPath(const QString &path)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    QStringList missing;
    QString at = clean;
    while (!QFileInfo(at).exists()) {
        missing.prepend(at);
        const QString parent = QFileInfo(at).absolutePath();
        if (parent == at)
            break;
        at = parent;
    }
    for (const QString &folder : std::as_const(missing)) {
        if (!QDir().mkdir(folder, ownerOnlyFolder) && !QFileInfo(folder).isDir())
            return false;
    }
    return QFileInfo(clean).isDir();
}

} // namespace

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
    if (_values)
        return *_values;
    _values.emplace();
    QFile file(_filePath);
    if (!file.exists())
        return *_values;
    QString problem;
    if (!file.open(QIODevice::ReadOnly)) {
        problem = file.errorString();
    } else {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
        if (parseError.error != QJsonParseError::NoError)
            problem = QStringLiteral("not JSON (") + parseError.errorString() + QStringLiteral(" at offset ")
                + QString::number(parseError.offset) + QLatin1Char(')');
        else if (!document.isObject())
            problem = QStringLiteral("not a JSON object");
        else
            *_values = document.object();
    }
    if (!problem.isEmpty()) {
        _keepDamagedFile = true;
        qCWarning(lcSettings).noquote() << QStringLiteral("[Preferences] Reading ") + _filePath
                + QStringLiteral(" as empty: ") + problem;
    }
    return *_values;
}

void PreferencesStore::write(const QJsonObject &values)
{
    const auto fail = [this](const QString &reason) {
        return AppError::exception(
            QStringLiteral("Failed to write preferences to ") + _filePath + QStringLiteral(": ") + reason);
    };
    if (!makeOwnerOnlyPath(QFileInfo(_filePath).absolutePath()))
        throw fail(QStringLiteral("cannot create its folder"));
    if (_keepDamagedFile) {
        const QString copyPath = _filePath + QStringLiteral(".damaged");
        QFile::remove(copyPath);
        if (QFile::copy(_filePath, copyPath) && QFile::setPermissions(copyPath, ownerOnlyFile))
            qCWarning(lcSettings).noquote() << QStringLiteral("[Preferences] Kept the unreadable file as ") + copyPath;
        else
            qCWarning(lcSettings).noquote()
                << QStringLiteral("[Preferences] Could not keep the unreadable file as ") + copyPath;
        _keepDamagedFile = false;
    }
    QSaveFile file(_filePath);
    if (!file.open(QIODevice::WriteOnly))
        throw fail(file.errorString());
    // Also narrows a file that an earlier version left readable by others.
    if (!file.setPermissions(ownerOnlyFile))
        throw fail(QStringLiteral("cannot make it private"));
    const QByteArray data = QJsonDocument(values).toJson(QJsonDocument::Indented);
    // Flushed first: Qt 6.4's commit() reports success when the write it
    // flushes fails (a full disk, a file-size limit), and would put the cut-off
    // file in the old one's place.
    if (file.write(data) != data.size() || !file.flush() || !file.commit())
        throw fail(file.errorString());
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
    if (stored.isUndefined())
        return std::nullopt;
    if (!(stored.*hasType)())
        throw AppError::exception(QStringLiteral("Preference \"") + key + QStringLiteral("\" is not ") + expected);
    return stored;
}

void PreferencesStore::setValue(const QString &key, const QJsonValue &value)
{
    QJsonObject changed = values();
    changed.insert(key, value);
    write(changed);
    _values = std::move(changed);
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
    if (!contains(key))
        return;
    QJsonObject changed = values();
    changed.remove(key);
    write(changed);
    _values = std::move(changed);
}

} // namespace quillane
