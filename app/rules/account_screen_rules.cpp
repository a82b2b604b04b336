/*
 * Pure decisions for the account and set-up screens: which view to show from the loading and error
 * flags, the texts of the prompt, the system cards and the profile line, and the checks on an
 * address before it is opened or its host is shown.
 */
#include "rules/account_screen_rules.h"

namespace quillane::accountscreens {

SetupView setupView(bool needsSystemSelection, bool isLoading)
{
    // The selection takes precedence over loading: with both flags true, the selection is shown.
    if (needsSystemSelection)
        return SetupView::selection;
    return isLoading ? SetupView::discovering : SetupView::prompt;
}

QString setupMessage(const std::optional<QString> &errorMessage)
{
    if (errorMessage)
        return *errorMessage;
    return QStringLiteral("To connect your Home Assistant instance, please use our management portal.");
}

SelectionView selectionView(bool isLoading, bool hasError, bool systemsEmpty)
{
    if (isLoading)
        return SelectionView::loading;
    if (hasError)
        return SelectionView::error;
    return systemsEmpty ? SelectionView::empty : SelectionView::list;
}

SystemCardText systemCardText(const SystemListItem &system)
{
    // Details are added only for values that are present, so a system without them gets an empty
    // list.
    SystemCardText text { QStringLiteral("System ") + system.systemId(), {} };
    if (!system.haUrl().isEmpty())
        text.details.append(QStringLiteral("HA URL: ") + system.haUrl());
    if (system.customerId())
        text.details.append(QStringLiteral("Customer: ") + *system.customerId());
    if (system.brandId())
        text.details.append(QStringLiteral("Brand: ") + *system.brandId());
    return text;
}

QString homeAssistantLine(const std::optional<AppSettings> &settings)
{
    if (!settings || !settings->homeAssistantConfig())
        return QString::fromLatin1(notConfigured);
    return settings->homeAssistantConfig()->url;
}

std::optional<QUrl> openableAddress(const QString &text)
{
    // Strict parsing rejects malformed text, and a result without a host, such as a bare path,
    // gives none; the scheme is lowered first, so "HTTPS" passes as well.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    return url;
}

QString hostName(const QString &address)
{
    // Text that has no host, or that does not parse, gives an empty host name.
    return QUrl(address).host();
}

} // namespace quillane::accountscreens
