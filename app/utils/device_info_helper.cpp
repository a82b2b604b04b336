/*
 * Reads the computer's name, machine id, product name and build number from the operating system,
 * with separate Windows and non-Windows paths, and serves them through a process-wide helper. The
 * helper calls its reader only when a value is first needed and keeps the record. The device id
 * and name are derived from that record and cached as well, while the attribute map is rebuilt on
 * each call. A reader that throws leaves nothing cached, so the next call reads again.
 */
#include "device_info_helper.h"

#include <QRegularExpression>
#include <QSysInfo>
#include <QUuid>

#ifdef Q_OS_WIN
#include <QSettings>
#endif

namespace quillane {
namespace {

// The leading whole number of a version text ("12", "22631"); 0 when there is none.
int leadingNumber(const QString &text)
{
    // Capped at nine digits so toInt cannot overflow an int; leading blanks are skipped.
    static const QRegularExpression digits(QStringLiteral("^\\s*(\\d{1,9})"));
    const QRegularExpressionMatch match = digits.match(text);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

#ifdef Q_OS_WIN
QString registryText(const QString &key, const QString &name)
{
    const QSettings settings(QStringLiteral("HKEY_LOCAL_MACHINE\\") + key, QSettings::Registry64Format);
    return settings.value(name).toString();
}
#endif

} // namespace

DeviceInfo readSystemDeviceInfo()
{
    DeviceInfo info;
    info.computerName = QSysInfo::machineHostName();
#ifdef Q_OS_WIN
    // "10.0.22631": the build is the third part.
    const QStringList kernel = QSysInfo::kernelVersion().split(QLatin1Char('.'));
    // A kernel version with fewer than three parts gives build 0, so the Windows 11 rename below
    // is skipped.
    info.buildNumber = kernel.size() >= 3 ? leadingNumber(kernel.at(2)) : 0;
    info.machineId = registryText(QStringLiteral("SOFTWARE\\Microsoft\\SQMClient"), QStringLiteral("MachineId"));
    info.productName = registryText(
        QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"), QStringLiteral("ProductName"));
    // Windows 11 still calls itself "Windows 10" in the registry.
    if (info.buildNumber >= 22000)
        info.productName.replace(QStringLiteral("10"), QStringLiteral("11"));
#else
    info.machineId = QString::fromLatin1(QSysInfo::machineUniqueId());
    info.productName = QSysInfo::prettyProductName();
    info.buildNumber = leadingNumber(QSysInfo::productVersion());
#endif
    return info;
}

DeviceInfoHelper::DeviceInfoHelper(Reader reader)
    : _reader(std::move(reader))
{
}

DeviceInfoHelper &DeviceInfoHelper::instance()
{
    static DeviceInfoHelper helper;
    return helper;
}

const DeviceInfo &DeviceInfoHelper::info()
{
    // The assignment only happens if the reader returns; an exception leaves _info empty, so the
    // next call tries again.
    if (!_info)
        _info = _reader();
    return *_info;
}

QString DeviceInfoHelper::getDeviceId()
{
    if (!_deviceId) {
        const DeviceInfo &device = info();
        // An empty machine id falls back to the name-based UUID, which stays the same across runs
        // as long as the computer name does.
        _deviceId = device.machineId.isEmpty() ? fallbackDeviceId(device.computerName) : device.machineId;
    }
    return *_deviceId;
}

QString DeviceInfoHelper::getDeviceName()
{
    if (!_deviceName)
        _deviceName = info().computerName;
    return *_deviceName;
}

json::OrderedObject DeviceInfoHelper::getDeviceAttributes()
{
    const DeviceInfo &device = info();
    json::OrderedObject attributes;
    attributes.insert(QStringLiteral("platform"), platformName());
    attributes.insert(QStringLiteral("product_name"), device.productName);
    attributes.insert(QStringLiteral("build_number"), device.buildNumber);
    return attributes;
}

QString DeviceInfoHelper::platformName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("windows");
#else
    return QSysInfo::kernelType();
#endif
}

QString DeviceInfoHelper::fallbackDeviceId(const QString &computerName)
{
    static const QUuid space(QStringLiteral("{449b1063-db95-4e66-9729-84fa7aef6bfe}"));
    // Lower-casing the name first gives one id per computer, however its name is capitalised.
    return QUuid::createUuidV5(space, computerName.toLower()).toString(QUuid::WithBraces).toUpper();
}

} // namespace quillane
