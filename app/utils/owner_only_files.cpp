/*
 * Creates a folder path whose missing folders are all made owner-only, parents first.
 */
#include "owner_only_files.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace quillane::files {

bool makeOwnerOnlyPath(const QString &path)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    QStringList missing;
    QString at = clean;
    // Walks upward to the nearest folder that exists, prepending each missing one so creation goes
    // outermost first.
    while (!QFileInfo(at).exists()) {
        missing.prepend(at);
        const QString parent = QFileInfo(at).absolutePath();
        // At the root the parent is the path itself.
        if (parent == at)
            break;
        at = parent;
    }
    for (const QString &folder : std::as_const(missing)) {
        // A folder that exists when mkdir fails still counts as made.
        if (!QDir().mkdir(folder, ownerOnlyFolder) && !QFileInfo(folder).isDir())
            return false;
    }
    return QFileInfo(clean).isDir();
}

} // namespace quillane::files
