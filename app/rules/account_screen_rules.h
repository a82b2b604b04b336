#pragma once

#include "models/app_settings.h"
#include "services/quillane_api_service.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace quillane::accountscreens {

// What the set-up screen shows, in order of precedence.
enum class SetupView {
    selection, // the system selection in place of the whole screen
    discovering, // the progress circle and "Discovering your systems..."
    prompt, // the message, "Go to Portal", "Try Again" and "Log Out"
};
SetupView setupView(bool needsSystemSelection, bool isLoading);

// The set-up prompt's text: the error message, else the portal hint.
QString setupMessage(const std::optional<QString> &errorMessage);

// What the system selection shows, in order of precedence.
enum class SelectionView { loading, error, empty, list };
SelectionView selectionView(bool isLoading, bool hasError, bool systemsEmpty);

// The lines of one system card: the title, then the present details.
struct SystemCardText {
    QString title;
    QStringList details;

    bool operator==(const SystemCardText &) const = default;
};
SystemCardText systemCardText(const SystemListItem &system);

// The profile's "Home Assistant URL" line: the stored address or "Not configured".
QString homeAssistantLine(const std::optional<AppSettings> &settings);
inline constexpr char notConfigured[] = "Not configured";

// The address a link from a peer may open: only an http or https address
// with a host; none otherwise.
std::optional<QUrl> openableAddress(const QString &text);

// The host name shown for the management portal.
QString hostName(const QString &address);

} // namespace quillane::accountscreens
