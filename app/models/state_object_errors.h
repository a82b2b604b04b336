#pragma once

#include "utils/app_error.h"

#include <QLatin1String>
#include <QStringView>

namespace quillane {

// The failures of decoding a state object, shared by the decoders of Qt JSON
// values and of JSON text.
[[noreturn]] inline void failStateObject(QStringView key, QLatin1String problem)
{
    throw AppError::exception(QStringLiteral("Invalid state object: \"") + key + QStringLiteral("\" ") + problem);
}

[[noreturn]] inline void failStateContext(QStringView key)
{
    throw AppError::exception(QStringLiteral("Invalid state context: \"") + key + QStringLiteral("\" is not text"));
}

} // namespace quillane
