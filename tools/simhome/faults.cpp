#include "faults.h"

namespace simhome {

std::optional<HttpFaultSetting> Faults::httpFault(const QString &path) const
{
    if (const auto it = http.constFind(path); it != http.cend())
        return it.value();
    for (auto it = http.cbegin(); it != http.cend(); ++it)
        if (it.key().endsWith(u'*') && path.startsWith(it.key().chopped(1)))
            return it.value();
    return std::nullopt;
}

} // namespace simhome
