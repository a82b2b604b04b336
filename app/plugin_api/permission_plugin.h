#pragma once

#include "plugin.h"

#include <QCoroTask>

namespace quillane {

// The permissions this application asks for.
enum class Permission { location, locationWhenInUse, locationAlways };

enum class PermissionStatus { denied, granted, restricted, limited, permanentlyDenied };

// The system's permissions for this application.
class PermissionPlugin : public Plugin {
public:
    static constexpr QLatin1String registrationName { "PermissionPlugin" };
    QLatin1String pluginName() const final { return registrationName; }

    virtual QCoro::Task<PermissionStatus> status(Permission permission) = 0;
    // Asks for the permission where the system asks the user; gives the status after.
    virtual QCoro::Task<PermissionStatus> request(Permission permission) = 0;
};

} // namespace quillane
