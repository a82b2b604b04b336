/*
 * Exercises the JSON-file preferences store and the preferences service built on it, each test
 * working in a new temporary folder that init creates and cleanup deletes. A test opens a
 * PreferencesStore on a path and either hands it to the process-wide UserPreferencesService or
 * constructs a service around it. It then checks both the values read back and the exact JSON
 * object left on disk. Later cases cover the file itself: type mismatches raising AppError,
 * owner-only permissions, merging with keys another store wrote, damaged files kept aside as
 * ".damaged", and failed or cut-off writes leaving the previous file byte-for-byte intact.
 */
#include "services/preferences_store.h"
#include "services/user_preferences_service.h"
#include "support/log_capture.h"
#include "support/warnings.h"
#include "utils/app_error.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <csignal>
#include <memory>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quillane;

namespace {

// Creates any missing parent folders before writing. A failed open or short write stops the whole
// run through qFatal, so no test continues on a half-written setup file.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write test file");
}

// A file that cannot be opened reads as an empty array, so a missing file and an empty file look
// the same to the comparisons that use this.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Unparseable content or a top-level array yields an empty QJsonObject, so comparing against an
// expected object fails visibly instead of throwing.
QJsonObject fileObject(const QString &path)
{
    return QJsonDocument::fromJson(readFile(path)).object();
}

} // namespace

// Each test slot, and each data row, gets its own temporary folder through init and cleanup, so
// files written by one test never reach the next. The preferences file sits one folder below the
// temporary root, so the store has to create that folder on its first write.
class TestUserPreferences : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;

    // Only valid between init and cleanup, because _dir is reset to null in cleanup.
    QString path() const { return _dir->filePath(QStringLiteral("Quillane/preferences.json")); }

private Q_SLOTS:
    // The two allowed prefixes are the messages the store logs when it meets a damaged file. Any
    // other warning fails the test.
    void init()
    {
        failOnUnexpectedWarnings(
            { QStringLiteral("[Preferences] Reading "), QStringLiteral("[Preferences] Kept the unreadable file as ") });
        _dir = std::make_unique<QTemporaryDir>();
        // QTemporaryDir reports invalid when the folder could not be created; every later path
        // would then be meaningless.
        QVERIFY(_dir->isValid());
    }

    // Destroying the QTemporaryDir removes the folder and everything the test wrote in it.
    void cleanup() { _dir.reset(); }

    void defaultsOnAFreshStore()
    {
        PreferencesStore store(path());
        UserPreferencesService &preferences = UserPreferencesService::instance();
        // This is the shared singleton, so the stack store is detached again at the end of the
        // test so the service is not left pointing at a destroyed object.
        preferences.usePreferencesStore(&store);
        // QCoro::waitFor runs each coroutine getter to completion before comparing. With nothing
        // stored, the defaults are: top sensors shown, sorted by "name", no saved e-mail, banner
        // expanded.
        QCOMPARE(QCoro::waitFor(preferences.getShowTopSensors()), true);
        QCOMPARE(QCoro::waitFor(preferences.getSortBy()), QStringLiteral("name"));
        QCOMPARE(QCoro::waitFor(preferences.getSavedEmail()), std::nullopt);
        QCOMPARE(QCoro::waitFor(preferences.getBetaBannerExpanded()), true);
        preferences.usePreferencesStore(nullptr);
        // Reading defaults must not create the file; only a change writes one.
        QVERIFY(!QFile::exists(path()));
    }

    void savesAreKeptUnderTheirKeys()
    {
        {
            PreferencesStore store(path());
            // A service bound directly to this store rather than the singleton, destroyed with the
            // store at the end of the block.
            UserPreferencesService preferences(&store);
            QCoro::waitFor(preferences.saveShowTopSensors(false));
            QCoro::waitFor(preferences.saveSortBy(QStringLiteral("type")));
            QCoro::waitFor(preferences.saveEmail(QStringLiteral("first@example.com")));
            // The second saveEmail replaces the first under the same key, so only the later
            // address reaches the file.
            QCoro::waitFor(preferences.saveEmail(QStringLiteral("someone@example.com")));
            QCoro::waitFor(preferences.saveBetaBannerExpanded(false));
        }
        // The file holds exactly four keys, showing which key name each setter writes and that
        // nothing else is added.
        QCOMPARE(fileObject(path()),
            QJsonObject({ { QStringLiteral("user_pref_show_top_sensors"), false },
                { QStringLiteral("user_pref_sort_by"), QStringLiteral("type") },
                { QStringLiteral("user_pref_email"), QStringLiteral("someone@example.com") },
                { QStringLiteral("user_pref_beta_banner_expanded"), false } }));

        // A fresh store on the same path has to read the file, so these reads prove the values
        // came from disk and not from the first store's memory.
        PreferencesStore reopened(path());
        UserPreferencesService preferences(&reopened);
        QCOMPARE(QCoro::waitFor(preferences.getShowTopSensors()), false);
        QCOMPARE(QCoro::waitFor(preferences.getSortBy()), QStringLiteral("type"));
        QCOMPARE(QCoro::waitFor(preferences.getSavedEmail()), QStringLiteral("someone@example.com"));
        QCOMPARE(QCoro::waitFor(preferences.getBetaBannerExpanded()), false);
    }

    void aValueOfAnotherTypeIsAnError()
    {
        // The first key holds a string where a boolean is expected, and the second holds a number
        // where a string is expected.
        writeFile(path(), "{\"user_pref_show_top_sensors\":\"yes\",\"user_pref_sort_by\":3}");
        PreferencesStore store(path());
        try {
            store.getBool(QStringLiteral("user_pref_show_top_sensors"));
            QFAIL("read a text as true or false");
        } catch (const AppError &error) {
            // The full text is pinned: the "Exception: " prefix that AppError::text adds, then the
            // quoted key name.
            QCOMPARE(error.text(),
                QStringLiteral("Exception: Preference \"user_pref_show_top_sensors\" is not true or false"));
        }
        // A number under a string getter is also rejected rather than converted to text.
        QVERIFY_THROWS_EXCEPTION(AppError, store.getString(QStringLiteral("user_pref_sort_by")));
    }

    void writesCreateTheFolderAndLeaveOnlyTheFile()
    {
        const QString nested = _dir->filePath(QStringLiteral("Company/Product/preferences.json"));
        PreferencesStore store(nested);
        // Creating both missing folder levels, Company and Product, is part of this first write.
        store.setString(QStringLiteral("user_pref_sort_by"), QStringLiteral("state"));
        // setValue stores any JSON value, here an array that mixes a number and a string.
        store.setValue(QStringLiteral("list"), QJsonArray { 1, QStringLiteral("two") });
        // Hidden entries are listed too, so a temporary or backup file left beside
        // preferences.json after either write would show up here.
        QCOMPARE(
            QDir(QFileInfo(nested).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList { QStringLiteral("preferences.json") });

        PreferencesStore reopened(nested);
        QCOMPARE(reopened.getString(QStringLiteral("user_pref_sort_by")), QStringLiteral("state"));
        QCOMPARE(reopened.value(QStringLiteral("list")), QJsonValue(QJsonArray { 1, QStringLiteral("two") }));
        // A key that was never stored reads back as Undefined, which is distinct from a stored
        // null.
        QCOMPARE(reopened.value(QStringLiteral("absent")), QJsonValue(QJsonValue::Undefined));
    }

    // The file holds the e-mail address and the server's address: only its owner
    // reads it, and only the owner enters the folders the store creates.
    void theFileAndItsNewFoldersAreTheOwnersOnly_data()
    {
        // Rows: no earlier file, a valid file, and a truncated JSON file. The last two are made
        // readable by group and others before the store opens them.
        QTest::addColumn<QByteArray>("earlierFile"); // empty: no file yet
        QTest::newRow("first write") << QByteArray();
        QTest::newRow("a file readable by others") << QByteArray("{\"user_pref_sort_by\":\"name\"}");
        QTest::newRow("a damaged file readable by others") << QByteArray("{\"user_pref_sort_by\": \"ty");
    }
    void theFileAndItsNewFoldersAreTheOwnersOnly()
    {
        QFETCH(QByteArray, earlierFile);
        const QString nested = _dir->filePath(QStringLiteral("Company/Product/preferences.json"));
        // Permissions of the temporary root are captured before the store runs, to check later
        // that an existing folder is not changed.
        const QFile::Permissions before = QFileInfo(_dir->path()).permissions();
        if (!earlierFile.isEmpty()) {
            writeFile(nested, earlierFile);
            // Group and other read bits are set deliberately, so the test can see whether the
            // store narrows them when it writes.
            QVERIFY(QFile::setPermissions(
                nested, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        }
        PreferencesStore store(nested);
        store.setString(QStringLiteral("user_pref_email"), QStringLiteral("someone@example.com"));

        const QFile::Permissions ownerFile = QFile::ReadOwner | QFile::WriteOwner;
        const QFile::Permissions ownerFolder = ownerFile | QFile::ExeOwner;
        // The User bits describe the running user's own access and mirror Owner bits when the test
        // runs as the owner. They are masked out so only the Owner, Group and Other bits are
        // compared.
        const auto permissions = [](const QString &path) {
            return QFileInfo(path).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
        };
        QCOMPARE(permissions(nested), ownerFile);
        // Only the damaged-file row leaves a .damaged copy; when it exists, it must be owner-only
        // as well.
        if (QFile::exists(nested + QStringLiteral(".damaged")))
            QCOMPARE(permissions(nested + QStringLiteral(".damaged")), ownerFile);
        // Folder bits are checked only when the store created Company and Company/Product itself.
        // In the other rows writeFile made them with default bits.
        if (earlierFile.isEmpty()) {
            QCOMPARE(permissions(_dir->filePath(QStringLiteral("Company"))), ownerFolder);
            QCOMPARE(permissions(_dir->filePath(QStringLiteral("Company/Product"))), ownerFolder);
        }
        // A folder that was there already is left as it was.
        QCOMPARE(QFileInfo(_dir->path()).permissions(), before);
        // A fresh store still reads the e-mail back, so narrowing the bits did not lock the owner
        // out.
        QCOMPARE(PreferencesStore(nested).getString(QStringLiteral("user_pref_email")),
            QStringLiteral("someone@example.com"));
    }

    // The file is read before the first change, so keys written by others survive.
    void aChangeKeepsTheOtherKeys()
    {
        // Two keys this service never writes, standing in for values saved by other parts of the
        // program.
        writeFile(path(), "{\"notifications_all_dismissed_at\":\"2024-05-01T10:00:00\",\"app_settings\":\"{}\"}");
        PreferencesStore store(path());
        store.setBool(QStringLiteral("user_pref_show_top_sensors"), false);
        // Removing a key that came from the file writes the file again without it.
        store.remove(QStringLiteral("app_settings"));
        // The unrelated key survives, the removed key is gone and the new boolean is added.
        QCOMPARE(fileObject(path()),
            QJsonObject({ { QStringLiteral("notifications_all_dismissed_at"), QStringLiteral("2024-05-01T10:00:00") },
                { QStringLiteral("user_pref_show_top_sensors"), false } }));
    }

    // Two stores on one file (two copies of the program): each change goes over
    // what the file holds at that moment, so neither loses the other's keys,
    // and a key one removed does not come back with the other's next change.
    void twoStoresOnOneFileKeepEachOthersChanges()
    {
        writeFile(path(), "{\"app_settings\":\"{}\",\"user_pref_email\":\"someone@example.com\"}");
        PreferencesStore first(path());
        PreferencesStore second(path());
        // Both stores read the file when constructed; equal key lists confirm each started from
        // the same two keys.
        QCOMPARE(first.keys(), second.keys()); // both have read the file

        first.remove(QStringLiteral("app_settings"));
        first.setBool(QStringLiteral("user_pref_show_top_sensors"), false);
        // second changes after first has written. If second wrote back its own in-memory copy from
        // construction, first's removal would be undone and its new key lost.
        second.setString(QStringLiteral("user_pref_sort_by"), QStringLiteral("type"));
        const QJsonObject both { { QStringLiteral("user_pref_email"), QStringLiteral("someone@example.com") },
            { QStringLiteral("user_pref_show_top_sensors"), false },
            { QStringLiteral("user_pref_sort_by"), QStringLiteral("type") } };
        QCOMPARE(fileObject(path()), both);
        // second's view now includes first's changes as well, so its memory follows what it read
        // from the file during its own write.
        QVERIFY(!second.contains(QStringLiteral("app_settings")));
        QCOMPARE(second.getBool(QStringLiteral("user_pref_show_top_sensors")), false);

        // A removal by one and the same removal by the other keep the rest.
        second.remove(QStringLiteral("user_pref_email"));
        // first removes a key that second already took out of the file. This must neither fail nor
        // bring the key back.
        first.remove(QStringLiteral("user_pref_email"));
        first.setString(QStringLiteral("user_pref_sort_by"), QStringLiteral("name"));
        QCOMPARE(fileObject(path()),
            QJsonObject({ { QStringLiteral("user_pref_show_top_sensors"), false },
                { QStringLiteral("user_pref_sort_by"), QStringLiteral("name") } }));
    }

    void removingAnAbsentKeyWritesNothing()
    {
        // With no file on disk and no such key, the removal has nothing to change.
        PreferencesStore store(path());
        store.remove(QStringLiteral("app_settings"));
        // No empty file is created for a change that changed nothing.
        QVERIFY(!QFile::exists(path()));
    }

    void aDamagedFileReadsAsEmpty_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // Rows: truncated JSON, a top-level array instead of an object, and a zero-byte file. Each
        // must be treated as holding no preferences.
        QTest::newRow("not JSON") << QByteArray("{\"user_pref_sort_by\": \"ty");
        QTest::newRow("JSON list") << QByteArray("[\"user_pref_sort_by\"]");
        QTest::newRow("empty file") << QByteArray();
    }

    void aDamagedFileReadsAsEmpty()
    {
        QFETCH(QByteArray, bytes);
        writeFile(path(), bytes);
        LogCapture log;
        PreferencesStore store(path());
        // Opening does not throw; the store simply starts empty.
        QCOMPARE(store.keys(), QStringList());
        QCOMPARE(store.getString(QStringLiteral("user_pref_sort_by")), std::nullopt);
        // Exactly one "as empty" message per open, naming the path and followed by a reason.
        QCOMPARE(log.count(QStringLiteral("[Preferences] Reading ") + path() + QStringLiteral(" as empty: ")), 1);

        // The first change keeps the damaged bytes beside the new file.
        store.setString(QStringLiteral("user_pref_sort_by"), QStringLiteral("name"));
        // The copy holds the original bytes unchanged; in the empty-file row that copy is itself
        // empty.
        QCOMPARE(readFile(path() + QStringLiteral(".damaged")), bytes);
        QCOMPARE(fileObject(path()), QJsonObject({ { QStringLiteral("user_pref_sort_by"), QStringLiteral("name") } }));
        QVERIFY(log.containsLine(
            QStringLiteral("[Preferences] Kept the unreadable file as ") + path() + QStringLiteral(".damaged")));
    }

    void aFailedWriteChangesNothing()
    {
        PreferencesStore store(path());
        // A first successful write, so there is a known good file to compare against once the
        // failing writes are done.
        store.setString(QStringLiteral("user_pref_email"), QStringLiteral("kept@example.com"));
        const QByteArray before = readFile(path());

        // Block the folder with a file of the same name: no write can succeed, even as root.
        const QString folder = QFileInfo(path()).absolutePath();
        QVERIFY(QDir().rename(folder, folder + QStringLiteral(".away")));
        // A regular file with the folder's name makes both recreating the folder and writing
        // inside it impossible, whatever the process's privileges.
        writeFile(folder, "blocker");
        try {
            store.setString(QStringLiteral("user_pref_email"), QStringLiteral("lost@example.com"));
            QFAIL("the write did not fail");
        } catch (const AppError &error) {
            // Only the start of the message is pinned; the failure reason after the path is left
            // free. The full text is printed if the check fails.
            QVERIFY2(error.text().startsWith(QStringLiteral("Exception: Failed to write preferences to ") + path()),
                qPrintable(error.text()));
        }
        // Removing a present key also needs a write, so it fails the same way.
        QVERIFY_THROWS_EXCEPTION(AppError, store.remove(QStringLiteral("user_pref_email")));
        // The in-memory value is still the old one, so a failed change is not applied in memory
        // either.
        QCOMPARE(store.getString(QStringLiteral("user_pref_email")), QStringLiteral("kept@example.com"));

        QVERIFY(QFile::remove(folder));
        QVERIFY(QDir().rename(folder + QStringLiteral(".away"), folder));
        // With the folder restored, the file is byte-identical to the one from before the failed
        // attempts.
        QCOMPARE(readFile(path()), before);
    }

    // A write that stops part-way (here at the system's file-size limit, in a
    // child process) leaves the old file whole: the new one is written beside
    // it and takes its place only once it is complete.
    void aWriteCutOffPartWayLeavesTheOldFileWhole()
    {
        PreferencesStore store(path());
        store.setString(QStringLiteral("user_pref_email"), QStringLiteral("kept@example.com"));
        const QByteArray before = readFile(path());
        // Example: if the old file is 40 bytes, the limit is 104. The new value alone is 4096
        // characters, so the new file cannot fit while a file the size of the old one could.
        const rlim_t cutAt = rlim_t(before.size() + 64); // more than the old file, less than the new one

        // The file-size limit and the ignored signal are applied only in the child, so the test
        // process itself keeps writing normally.
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // Past the limit a write fails (EFBIG) instead of ending the process.
            std::signal(SIGXFSZ, SIG_IGN);
            // Soft and hard limits are both set, so the child cannot raise the soft limit again.
            const rlimit limit { cutAt, cutAt };
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(3);
            // The child opens its own store, so it reads the file left by the parent's earlier
            // write.
            PreferencesStore writer(path());
            try {
                writer.setString(QStringLiteral("user_pref_email"), QString(4096, QLatin1Char('x')));
            } catch (const AppError &) {
                // _exit ends the child without running atexit handlers or static destructors that
                // belong to the parent's test run.
                _exit(0); // refused, as it must be
            }
            _exit(1); // the write went through past the limit
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        // A child killed by a signal, such as SIGXFSZ had it not been ignored, fails here rather
        // than at the exit code.
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        // The parent's view of the file is unchanged, so the cut-off attempt never touched the
        // existing file.
        QCOMPARE(readFile(path()), before);
        QCOMPARE(
            PreferencesStore(path()).getString(QStringLiteral("user_pref_email")), QStringLiteral("kept@example.com"));
    }

    void sharedStoreLivesInTheApplicationDataFolder()
    {
        // The data folder is this run's own (support/run_folders.cpp), not the user's.
        const QString file
            = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/preferences.json");
        // Both the default path and the shared store's own path resolve to preferences.json in the
        // application data folder.
        QCOMPARE(PreferencesStore::defaultFilePath(), file);
        QCOMPARE(PreferencesStore::shared().filePath(), file);

        // What the application's store writes is in that file, and the next use
        // of the application's store sees it.
        const QString key = QStringLiteral("shared_store_probe");
        // A fresh UUID string, so a value left by an earlier run cannot satisfy the checks.
        const QString written = QUuid::createUuid().toString();
        PreferencesStore::shared().setString(key, written);
        // A separate store opened on the file sees the shared store's write, so the write really
        // reached disk.
        QCOMPARE(PreferencesStore(file).getString(key), std::optional<QString>(written));
        QCOMPARE(PreferencesStore::shared().getString(key), std::optional<QString>(written));
        QFile::remove(file);
        // With the file deleted, the shared store still answers from memory; its getter does not
        // go back to disk.
        QCOMPARE(PreferencesStore::shared().getString(key), std::optional<QString>(written)); // read once, kept
        // Removing a key the shared store holds writes the file again, recreating it after the
        // deletion.
        PreferencesStore::shared().remove(key);
        QVERIFY(!PreferencesStore(file).contains(key));
        // The probe leaves nothing behind in the application data folder.
        QFile::remove(file);
    }
};

// Runs the tests under a QCoreApplication without a GUI, which the coroutines and signals used
// here need.
QTEST_GUILESS_MAIN(TestUserPreferences)
#include "test_user_preferences.moc"
