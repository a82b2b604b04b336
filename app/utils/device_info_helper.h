#pragma once

#include "utils/ordered_json.h"

#include <QString>

#include <functional>
#include <optional>

namespace quillane {

// What the operating system tells about this computer.
struct DeviceInfo {
    QString computerName;
    QString machineId; // empty when the system has none
    QString productName;
    int buildNumber = 0;
};

// Reads this computer's device information from the operating system.
// Windows: the computer name, the "MachineId" text under
// HKLM\SOFTWARE\Microsoft\SQMClient (empty when absent), the "ProductName"
// under HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion (empty when absent;
// every "10" becomes "11" from build 22000 on) and the Windows build number.
// Elsewhere: the host name, the system's machine id (/etc/machine-id), the
// pretty product name and the leading number of the product version
// (Debian 12 gives 12; 0 when there is none). Never fails.
DeviceInfo readSystemDeviceInfo();

// The computer's identity for the location reports: a device id, a device
// name and a small map of attributes. The device information is read once
// (a read that fails is tried again at the next call); the id and the name
// are cached on first use.
class DeviceInfoHelper {
public:
    using Reader = std::function<DeviceInfo()>;

    explicit DeviceInfoHelper(Reader reader = readSystemDeviceInfo);
    DeviceInfoHelper(const DeviceInfoHelper &) = delete;
    DeviceInfoHelper &operator=(const DeviceInfoHelper &) = delete;

    // The one helper of the process, reading the operating system.
    static DeviceInfoHelper &instance();

    // The machine id; a computer without one gets fallbackDeviceId of its
    // computer name, so its reports still name a stable device. Throws what
    // the reader throws.
    QString getDeviceId();
    // The computer name. Throws what the reader throws.
    QString getDeviceName();
    // A new map each call: "platform", "product_name" (text), "build_number"
    // (integer), in this order. Throws what the reader throws.
    json::OrderedObject getDeviceAttributes();

    // "windows" on Windows; elsewhere the kernel type ("linux", "darwin").
    static QString platformName();
    // A stable id for a computer without a machine id: a name-based (version 5)
    // UUID of the lower-cased computer name, written like Windows' machine ids
    // ("{8F2C...}").
    static QString fallbackDeviceId(const QString &computerName);

private:
    const DeviceInfo &info();

    Reader _reader;
    std::optional<DeviceInfo> _info;
    std::optional<QString> _deviceId;
    std::optional<QString> _deviceName;
};

} // namespace quillane
