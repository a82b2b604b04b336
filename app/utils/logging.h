#pragma once

#include <QLoggingCategory>
#include <QString>

#include <functional>

Q_DECLARE_LOGGING_CATEGORY(lcCore)
Q_DECLARE_LOGGING_CATEGORY(lcHa)
Q_DECLARE_LOGGING_CATEGORY(lcSettings)
Q_DECLARE_LOGGING_CATEGORY(lcUi)

namespace quillane::logging {

// The one console sink: every Qt log message becomes one line on stderr,
// exactly its text (no category or other prefix). Categories still decide
// what is written (QT_LOGGING_RULES).
// Secrets registered with addSecret are replaced before a line is written
// or handed to an observer, so a token that slips into a message never
// reaches the console.
void install();

// Registers a text (token, password) that must never appear in a log line.
// Longer secrets are masked first.
// Texts shorter than 6 characters are not registered (they would mask ordinary words).
void addSecret(const QString &secret);

// The line as the sink writes it: secrets masked, the query of every address
// masked ("http://host/path?[redacted]"), line breaks escaped.
QString sanitize(const QString &message);

// One log line in a category, written as given:
//   logging::info(lcCore, QStringLiteral("[AppState] Settings loaded"));
using Category = const QLoggingCategory &(*)();
void info(Category category, const QString &line);
void warning(Category category, const QString &line);

using Observer = std::function<void(QtMsgType type, const QString &category, const QString &line)>;
// Observers see each sanitized line; used by tests to read the log.
int addObserver(Observer observer);
void removeObserver(int handle);

} // namespace quillane::logging
