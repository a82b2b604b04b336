#pragma once

#include <QLatin1String>

// Which domains the dashboard shows, written out here rather than taken from
// the program: the 18 it never shows, and some that look alike but are shown.
struct DomainShown {
    QLatin1String domain;
    bool shown;
};

inline constexpr DomainShown domainsShown[] = {
    { QLatin1String("ai_task"), false },
    { QLatin1String("assist_satellite"), false },
    { QLatin1String("calendar"), false },
    { QLatin1String("event"), false },
    { QLatin1String("input_boolean"), false },
    { QLatin1String("input_select"), false },
    { QLatin1String("number"), false },
    { QLatin1String("person"), false },
    { QLatin1String("remote"), false },
    { QLatin1String("schedule"), false },
    { QLatin1String("select"), false },
    { QLatin1String("stt"), false },
    { QLatin1String("sun"), false },
    { QLatin1String("tts"), false },
    { QLatin1String("update"), false },
    { QLatin1String("wake_word"), false },
    { QLatin1String("weather"), false },
    { QLatin1String("zone"), false },
    { QLatin1String("light"), true },
    { QLatin1String("sensor"), true },
    { QLatin1String("lock"), true },
    { QLatin1String("persons"), true },
    { QLatin1String("input_number"), true },
    { QLatin1String("weather_station"), true },
};

// Whether the dashboard never shows this domain.
inline bool isExcludedDomain(const QString &domain)
{
    for (const DomainShown &row : domainsShown)
        if (!row.shown && domain == row.domain)
            return true;
    return false;
}
