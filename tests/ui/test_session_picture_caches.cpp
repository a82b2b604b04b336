// Nothing of a session's pictures stays on disk after it: camera snapshots
// (their addresses carry an access token) are never written to the picture
// cache, and both picture caches are emptied when the account that used the
// home goes (a logout, another account).

#include "rules/entity_card_rules.h"
#include "screens/common/network_image.h"
#include "screens/common/session_picture_caches.h"
#include "simhome/simhome.h"
#include "support/task_runner.h"
#include "support/warnings.h"
#include "ui/grid/entity_picture_loader.h"
#include "ui_state.h"

#include <QJsonObject>
#include <QNetworkDiskCache>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace quillane;
using namespace Qt::StringLiterals;

namespace {

// An account service whose signed-in user the test sets.
class SetUser final : public AccountAuthPlugin {
public:
    // Read by currentUser. The tests assign it directly to sign a user in or switch accounts, and
    // signOut resets it.
    AuthState user;
    AuthState currentUser() const override { return user; }
    // A default-constructed stream. Users are changed by setting user instead.
    std::unique_ptr<AuthStateStream> authStateChanges() override { return std::make_unique<AuthStateStream>(); }
    // The sign-in, account and reset methods do nothing and return empty results.
    QCoro::Task<UserCredential> signInWithEmailAndPassword(QString, QString) override { co_return {}; }
    QCoro::Task<UserCredential> createUserWithEmailAndPassword(QString, QString) override { co_return {}; }
    QCoro::Task<> sendPasswordResetEmail(QString) override { co_return; }
    // Resetting user makes currentUser report no one after a sign-out.
    QCoro::Task<> signOut() override
    {
        user.reset();
        co_return;
    }
    QCoro::Task<QString> getIdToken(bool) override { co_return QString(); }
};

// Writes an entry for `url` into the disk cache under `folder`.
void keep(const QString &folder, const QUrl &url)
{
    // A cache object of its own on folder. Once insert returns, the entry is on disk, where a
    // cache on the same folder can find it.
    QNetworkDiskCache cache;
    cache.setCacheDirectory(folder);
    QNetworkCacheMetaData meta;
    meta.setUrl(url);
    // QNetworkDiskCache::prepare returns null unless saveToDisk is set.
    meta.setSaveToDisk(true);
    meta.setRawHeaders({ { "Content-Type", "image/png" } });
    // On a null device, QVERIFY fails the test and returns from keep.
    QIODevice *device = cache.prepare(meta);
    QVERIFY(device);
    device->write("picture");
    // insert commits the bytes written so far as the entry for url.
    cache.insert(device);
}

// A fresh cache object reads only what is on disk. It therefore sees entries written by any other
// cache on folder, including a loader's.
bool isKept(const QString &folder, const QUrl &url)
{
    QNetworkDiskCache cache;
    cache.setCacheDirectory(folder);
    // Metadata without a valid URL means no entry is stored.
    return cache.metaData(url).isValid();
}

} // namespace

class TestSessionPictureCaches : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { failOnUnexpectedWarnings(appStateConnectionLines()); }

    void aCameraSnapshotIsNeverWrittenToDisk_data()
    {
        QTest::addColumn<QString>("entityId");
        QTest::addColumn<QString>("picture");
        QTest::addColumn<bool>("kept");
        // The snapshot address carries an access token and must not reach disk. The person
        // picture, with a plain path, shows that the cache does keep ordinary pictures.
        QTest::newRow("camera snapshot") << u"camera.front_door"_s
                                         << u"/api/camera_proxy/camera.front_door?token=4c1e"_s << false;
        QTest::newRow("person picture") << u"person.sam"_s << u"/local/people/sam.png"_s << true;
    }
    void aCameraSnapshotIsNeverWrittenToDisk()
    {
        QFETCH(QString, entityId);
        QFETCH(QString, picture);
        QFETCH(bool, kept);
        simhome::SimHome home;
        QVERIFY(home.listen());
        const AppSettings settings(AppSettings::Fields {
            .homeAssistantConfig = HomeAssistantConfig { home.baseUrl().toString(), home.token() },
            .dashboardConfig = DashboardConfig::defaultConfig() });
        const EntityPtr entity = HassEntity::fromJson(QJsonObject { { u"entity_id"_s, entityId },
            { u"state"_s, u"idle"_s }, { u"attributes"_s, QJsonObject { { u"entity_picture"_s, picture } } } });
        // Resolves the entity's relative picture path against the simulated home's address and
        // token.
        const std::optional<QNetworkRequest> request = card::pictureRequest(*entity, &settings);
        QVERIFY(request);
        QTemporaryDir folder;
        // The loader's disk cache lives in this row's temporary folder, so isKept sees only what
        // this row wrote.
        EntityPictureLoader loader(folder.path());
        QSignalSpy finished(&loader, &EntityPictureLoader::finished);
        // The first call starts the fetch and returns a null picture. After finished, the same
        // request is answered with the picture.
        QVERIFY(loader.picture(*request).isNull());
        QVERIFY2(finished.wait(30000), "the picture never finished");
        QVERIFY(!loader.picture(*request).isNull());
        QCOMPARE(isKept(folder.path(), request->url()), kept);
    }

    // Both caches are emptied when the account that used the home goes, and
    // kept when an account appears where none was known (the start).
    void theCachesFollowTheAccount_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("cleared");
        QTest::newRow("logout") << u"logout"_s << true;
        QTest::newRow("another account") << u"another account"_s << true;
        QTest::newRow("the start: an account appears") << u"start"_s << false;
    }
    void theCachesFollowTheAccount()
    {
        QFETCH(QString, change);
        QFETCH(bool, cleared);
        // The state is built on SetUser, so the test decides which account is signed in.
        auto auth = std::make_shared<SetUser>();
        UiState ui(false, auth);
        AppState &state = *ui.state;
        const AppSettings settings(
            AppSettings::Fields { .homeAssistantConfig = HomeAssistantConfig { u"http://127.0.0.1:9"_s, u"t"_s },
                .dashboardConfig = DashboardConfig::defaultConfig() });
        // Built before any user is set, so it sees every account change that follows.
        ui::SessionPictureCaches caches(state);
        // In every row but the start, the settings arrive while uid-a is signed in, so the state
        // already knows an account before the change.
        auth->user = AuthUser { u"uid-a"_s, u"a@example.org"_s };
        if (change != u"start"_s) {
            state.setSettingsForTesting(settings);
            QVERIFY(state.currentUser());
        }
        // The address serves only as a cache key. Nothing fetches it.
        const QUrl picture(u"http://127.0.0.1:9/local/a.png"_s);
        // The same entry is planted in both default cache folders, the entity loader's and the
        // network image loader's.
        keep(EntityPictureLoader::defaultCacheDirectory(), picture);
        keep(ui::NetworkImageLoader::cacheDirectory(), picture);
        QVERIFY(isKept(EntityPictureLoader::defaultCacheDirectory(), picture));
        QVERIFY(isKept(ui::NetworkImageLoader::cacheDirectory(), picture));

        changeAccount(change, state, *auth, settings);
        // A QVERIFY failing inside changeAccount only returns from that helper, so this stops the
        // row as well.
        if (QTest::currentTestFailed())
            return;
        // The clearing runs inside the state's change signal: done by now.
        QCOMPARE(!isKept(EntityPictureLoader::defaultCacheDirectory(), picture), cleared);
        QCOMPARE(!isKept(ui::NetworkImageLoader::cacheDirectory(), picture), cleared);
    }

    // The dashboard's pictures in memory (a camera snapshot, its address
    // carrying an access token) go with the account too, and are fetched
    // anew when asked for again.
    void thePicturesInMemoryFollowTheAccount_data() { theCachesFollowTheAccount_data(); }
    // Uses the loader's default cache and a camera snapshot fetched from the simulated home. It
    // checks the copy held in memory after the change.
    void thePicturesInMemoryFollowTheAccount()
    {
        QFETCH(QString, change);
        QFETCH(bool, cleared);
        simhome::SimHome home;
        QVERIFY(home.listen());
        auto auth = std::make_shared<SetUser>();
        UiState ui(false, auth);
        AppState &state = *ui.state;
        const AppSettings settings(AppSettings::Fields {
            .homeAssistantConfig = HomeAssistantConfig { home.baseUrl().toString(), home.token() },
            .dashboardConfig = DashboardConfig::defaultConfig() });
        ui::SessionPictureCaches caches(state);
        auth->user = AuthUser { u"uid-a"_s, u"a@example.org"_s };
        if (change != u"start"_s) {
            state.setSettingsForTesting(settings);
            QVERIFY(state.currentUser());
        }
        const EntityPtr camera
            = HassEntity::fromJson(QJsonObject { { u"entity_id"_s, u"camera.front_door"_s }, { u"state"_s, u"idle"_s },
                { u"attributes"_s,
                    QJsonObject { { u"entity_picture"_s, u"/api/camera_proxy/camera.front_door?token=4c1e"_s } } } });
        const std::optional<QNetworkRequest> request = card::pictureRequest(*camera, &settings);
        QVERIFY(request);
        EntityPictureLoader loader;
        QSignalSpy finished(&loader, &EntityPictureLoader::finished);
        QVERIFY(loader.picture(*request).isNull());
        QVERIFY2(finished.wait(30000), "the snapshot never finished");
        QVERIFY(!loader.picture(*request).isNull());

        changeAccount(change, state, *auth, settings);
        if (QTest::currentTestFailed())
            return;
        // In the cleared rows the memory copy is gone, so asking again gives a null picture and
        // starts a new fetch. The start row still has the picture.
        QCOMPARE(loader.picture(*request).isNull(), cleared);
        if (cleared) {
            QVERIFY(loader.isLoading(request->url()));
            QVERIFY2(finished.wait(30000), "the snapshot was not fetched anew");
            QVERIFY(!loader.picture(*request).isNull());
        }
    }

private:
    // A logout, another account signing in, or the start's settings arriving
    // for the account "uid-a" signed in.
    static void changeAccount(const QString &change, AppState &state, SetUser &auth, const AppSettings &settings)
    {
        // After a logout the state must report no current user.
        if (change == u"logout"_s) {
            QVERIFY(runTask(state.logout()).succeeded());
            QVERIFY(!state.currentUser());
        } else if (change == u"another account"_s) {
            // Switching SetUser to uid-b and then delivering settings makes the state take up the
            // new account.
            auth.user = AuthUser { u"uid-b"_s, u"b@example.org"_s };
            state.setSettingsForTesting(settings);
            QCOMPARE(state.currentUser()->uid, u"uid-b"_s);
        } else {
            // The start row never set settings before, so this is the first account the state
            // comes to know.
            state.setSettingsForTesting(settings);
            QCOMPARE(state.currentUser()->uid, u"uid-a"_s);
        }
    }
};

QTEST_MAIN(TestSessionPictureCaches)
#include "test_session_picture_caches.moc"
