// Every test program's run keeps what the program caches, configures and
// stores in folders of its own (XDG_CACHE_HOME, XDG_CONFIG_HOME,
// XDG_DATA_HOME under one temporary folder, removed at the end): no test
// writes into the user's folders, and programs that run side by side share
// nothing. Linked into every test program and set before main, so it holds
// whether the program runs under ctest or by hand. Tests that start another
// program (the real-window runs) still give it an environment of its own.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

struct RunFolders {
    QTemporaryDir root { QDir::tempPath() + QStringLiteral("/quillane-test-XXXXXX") };

    RunFolders()
    {
        if (!root.isValid())
            return;
        for (const char *variable : { "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME" }) {
            const QString folder = root.filePath(QString::fromLatin1(variable).toLower());
            QDir().mkpath(folder);
            qputenv(variable, QFile::encodeName(folder));
        }
    }
};

const RunFolders runFolders;

} // namespace
