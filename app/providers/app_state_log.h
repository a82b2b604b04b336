#pragma once

// The log lines of the application state's operations, shared by its source files.

#include "utils/app_error.h"
#include "utils/logging.h"

#include <QString>

#include <exception>

namespace quillane::app_state_log {

inline void info(const QString &line)
{
    logging::info(lcCore, line);
}

inline void warning(const QString &line)
{
    logging::warning(lcCore, line);
}

// The text of the exception being handled.
inline QString currentError()
{
    return errorText(std::current_exception());
}

} // namespace quillane::app_state_log
