#pragma once

#include <QFileDevice>
#include <QString>

namespace quillane::files {

// Files and folders that hold the user's account data: only the owner reads them.
constexpr QFileDevice::Permissions ownerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions ownerOnlyFolder = ownerOnlyFile | QFileDevice::ExeOwner;

// Creates every missing folder of `path`, parents included, each for its
// owner only (0700); folders that already exist are left as they are. True
// when `path` is a folder afterwards.
bool makeOwnerOnlyPath(const QString &path);

} // namespace quillane::files
