#include "settings_service.h"

#include "utils/app_error.h"
#include "utils/logging.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace quillane {
namespace {

const QLatin1String configKey("homeAssistantConfig");
// Set while a token that should be gone may still be in the credential store.
const QLatin1String tokenRemovalPendingKey("app_settings_token_removal_pending");
const QLatin1String urlKey("url");
const QLatin1String tokenKey("token");

QJsonObject parseRecord(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw AppError::exception(QStringLiteral("Stored settings are not valid JSON: ") + error.errorString()
            + QStringLiteral(" at offset ") + QString::number(error.offset));
    if (!document.isObject())
        throw AppError::exception(QStringLiteral("Stored settings are not a JSON object"));
    return document.object();
}

// Called inside a catch block.
void logLoadError()
{
    qCWarning(lcSettings).noquote() << QStringLiteral("Error loading settings: ") + errorText(std::current_exception());
}

} // namespace

SettingsService::SettingsService()
    : _ownedCredentials(std::make_unique<KeychainCredentialStore>())
    , _preferences(PreferencesStore::shared())
    , _credentials(*_ownedCredentials)
{
}

SettingsService::SettingsService(PreferencesStore &preferences, CredentialStore &credentials)
    : _preferences(preferences)
    , _credentials(credentials)
{
}

QCoro::Task<AppSettings> SettingsService::loadSettings()
{
    QJsonObject record;
    try {
        const std::optional<QString> text = _preferences.getString(settingsKey);
        if (!text)
            co_return AppSettings();
        record = parseRecord(*text);
    } catch (...) {
        logLoadError();
        co_return AppSettings();
    }

    // The stored form keeps only the address; the token comes from the credential
    // store. An older record may still carry the token in the clear.
    bool tokenInTheClear = false;
    if (const QJsonValue configValue = record.value(configKey); configValue.isObject()) {
        QJsonObject config = configValue.toObject();
        const QJsonValue token = config.value(tokenKey);
        if (token.isString()) {
            logging::addSecret(token.toString());
            tokenInTheClear = true;
        } else if ((token.isUndefined() || token.isNull()) && config.value(urlKey).isString()) {
            std::optional<QString> storedToken;
            try {
                storedToken = co_await _credentials.readSecret(CredentialStore::homeAssistantTokenEntry);
            } catch (...) {
                logLoadError();
            }
            if (storedToken) {
                logging::addSecret(*storedToken);
                config.insert(tokenKey, *storedToken);
                record.insert(configKey, config);
            } else {
                record.remove(configKey);
            }
        }
    }

    // A field that cannot be read (damaged, or written by a newer version)
    // takes its default; the rest of the record is kept.
    QStringList unreadable;
    const AppSettings settings = AppSettings::fromJson(record, &unreadable);
    for (const QString &problem : std::as_const(unreadable))
        qCWarning(lcSettings).noquote() << QStringLiteral("Error loading settings: ") + problem;

    if (tokenInTheClear) {
        try {
            co_await saveSettings(settings);
        } catch (...) {
            // Logged by saveSettings; the clear token stays until a later save moves it.
        }
    }
    co_return settings;
}

QCoro::Task<> SettingsService::saveSettings(AppSettings settings)
{
    try {
        json::OrderedObject record = settings.toJson();
        if (const std::optional<HomeAssistantConfig> &config = settings.homeAssistantConfig()) {
            logging::addSecret(config->token);
            record.insert(configKey, json::OrderedObject { { urlKey, config->url } });
            // The stored address and the stored token must always belong to the
            // same server. When another address is stored, it goes first: a
            // failure further on then leaves no address rather than a mixed pair.
            if (const std::optional<QString> stored = storedAddress(); stored && *stored != config->url) {
                json::OrderedObject withoutAddress = record;
                withoutAddress.insert(configKey, json::Value());
                storeRecord(withoutAddress);
            }
            co_await _credentials.writeSecret(CredentialStore::homeAssistantTokenEntry, config->token);
            // The entry now holds this token: an older one is gone with it.
            _preferences.remove(tokenRemovalPendingKey);
        }
        storeRecord(record);
    } catch (...) {
        qCWarning(lcSettings).noquote() << QStringLiteral("Error saving settings: ")
                + errorText(std::current_exception());
        throw;
    }
}

QCoro::Task<> SettingsService::clearSettings()
{
    // The token first: it is the part that must not stay behind. Both are
    // tried whatever the other gives; the first failure is reported.
    std::exception_ptr failure = (co_await removeToken()).error;
    try {
        _preferences.remove(settingsKey);
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);
}

bool SettingsService::tokenRemovalPending() const
{
    try {
        return _preferences.getBool(tokenRemovalPendingKey).value_or(false);
    } catch (...) {
        return true; // an unreadable mark is taken as set: removing an absent token is harmless
    }
}

QCoro::Task<> SettingsService::removeLeftoverToken()
{
    if (!tokenRemovalPending())
        co_return;
    qCInfo(lcSettings).noquote() << QStringLiteral("Removing a Home Assistant token left from an earlier logout");
    if (const TokenRemoval removal = co_await removeToken(); removal.error)
        std::rethrow_exception(removal.error);
}

QCoro::Task<SettingsService::TokenRemoval> SettingsService::removeToken()
{
    std::exception_ptr failure;
    try {
        co_await _credentials.removeSecret(CredentialStore::homeAssistantTokenEntry);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        if (failure)
            _preferences.setBool(tokenRemovalPendingKey, true);
        else
            _preferences.remove(tokenRemovalPendingKey);
    } catch (...) {
        // Without the mark a failed removal is tried again only at the next
        // logout; a mark left set only repeats the removal of an absent token.
    }
    if (failure)
        qCWarning(lcSettings).noquote() << QStringLiteral("Error removing the Home Assistant token: ")
                + errorText(failure);
    co_return TokenRemoval { failure };
}

std::optional<QString> SettingsService::storedAddress() const
{
    try {
        const std::optional<QString> text = _preferences.getString(settingsKey);
        if (!text)
            return std::nullopt;
        const QJsonValue url = parseRecord(*text).value(configKey).toObject().value(urlKey);
        if (url.isString())
            return url.toString();
    } catch (...) {
        // A damaged record holds no usable address.
    }
    return std::nullopt;
}

void SettingsService::storeRecord(const json::OrderedObject &record)
{
    _preferences.setString(settingsKey, QString::fromUtf8(record.toJsonText()));
}

} // namespace quillane
