/*
 * Talks to the Firebase Authentication emulator over plain HTTP with blocking calls. Each
 * administrative method builds a JSON body, sends it through request() and reads back the status
 * and a JSON object. Each instance picks a random e-mail domain when it is built. newEmail hands
 * out addresses under that domain, and deleteOwnAccounts removes only the accounts whose addresses
 * end in it. withoutOwnAccounts reads the environment, builds an instance and clears its accounts.
 * Several failures, such as no answer at all or a missing uid, are thrown as std::runtime_error.
 */
#include "auth_emulator.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <stdexcept>

namespace {

const QString project = QStringLiteral("demo-quillane");
const QString toolkit = QStringLiteral("/identitytoolkit.googleapis.com/v1");

} // namespace

QString AuthEmulator::address()
{
    const QString value = qEnvironmentVariable("QUILLANE_AUTH_EMULATOR");
    const QUrl url(QStringLiteral("http://") + value);
    if (value.isEmpty() || !url.isValid() || url.port() <= 0
        || (url.host() != QLatin1String("127.0.0.1") && url.host() != QLatin1String("localhost")))
        return QString();
    return value;
}

QString AuthEmulator::missingReason()
{
    return QStringLiteral("QUILLANE_AUTH_EMULATOR is not set to a loopback host:port (it is \"")
        + qEnvironmentVariable("QUILLANE_AUTH_EMULATOR")
        + QStringLiteral("\"): run the tests through tools/auth-emulator/run.sh");
}

AuthEmulator::AuthEmulator(QString address)
    : _address(std::move(address))
    , _domain(QUuid::createUuid().toString(QUuid::Id128).left(12) + QStringLiteral(".quillane.test"))
{
}

QString AuthEmulator::newEmail(const QString &name)
{
    // _next counts up per instance, so newEmail("alice") twice gives alice-1@<domain> and then
    // alice-2@<domain>.
    return name + QLatin1Char('-') + QString::number(++_next) + QLatin1Char('@') + _domain;
}

AuthEmulator::Answer AuthEmulator::request(
    const QByteArray &verb, const QString &path, const QJsonObject &body, bool asOwner)
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QStringLiteral("http://") + _address + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (asOwner)
        request.setRawHeader("Authorization", "Bearer owner");
    // A stalled transfer is cut off after 10 s. The reply then carries no HTTP status, so the
    // check below throws instead of leaving the loop blocked.
    request.setTransferTimeout(10000);
    QNetworkReply *reply = verb == "GET"
        ? network.get(request)
        : network.sendCustomRequest(request, verb, QJsonDocument(body).toJson(QJsonDocument::Compact));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that is already finished will not emit finished again, so exec() would wait for
    // nothing.
    if (!reply->isFinished())
        loop.exec();
    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A body that is empty or is not a JSON object becomes an empty object.
    answer.body = QJsonDocument::fromJson(reply->readAll()).object();
    delete reply;
    // Status 0 means no HTTP answer came at all. Any real status, including an error status, goes
    // back to the caller to judge.
    if (answer.status == 0)
        throw std::runtime_error("the Auth Emulator does not answer");
    return answer;
}

void AuthEmulator::deleteOwnAccounts()
{
    const Answer users
        = request("POST", toolkit + QStringLiteral("/projects/") + project + QStringLiteral("/accounts:query"),
            QJsonObject { { QStringLiteral("returnUserInfo"), true } }, true);
    QJsonArray ids;
    for (const QJsonValue &user : users.body.value(QStringLiteral("userInfo")).toArray()) {
        // The '@' is part of the match, so an address whose domain only ends with these characters
        // is not taken as one of ours.
        if (user.toObject().value(QStringLiteral("email")).toString().endsWith(QLatin1Char('@') + _domain))
            ids.append(user.toObject().value(QStringLiteral("localId")));
    }
    // If nothing matched, no batch delete is sent.
    if (ids.isEmpty())
        return;
    // force asks for every listed account to be deleted, enabled ones too. The status of this call
    // is not checked.
    request("POST", toolkit + QStringLiteral("/projects/") + project + QStringLiteral("/accounts:batchDelete"),
        QJsonObject { { QStringLiteral("localIds"), ids }, { QStringLiteral("force"), true } }, true);
}

QString AuthEmulator::createAccount(const QString &email, const QString &password)
{
    // This signs up the way a client would, without owner rights. An answer without localId, such
    // as a refused sign-up, throws.
    const Answer answer = request("POST", toolkit + QStringLiteral("/accounts:signUp?key=test"),
        QJsonObject { { QStringLiteral("email"), email }, { QStringLiteral("password"), password },
            { QStringLiteral("returnSecureToken"), true } },
        false);
    const QString uid = answer.body.value(QStringLiteral("localId")).toString();
    if (uid.isEmpty())
        throw std::runtime_error("the Auth Emulator created no account");
    return uid;
}

void AuthEmulator::disableAccount(const QString &uid)
{
    const Answer answer = request("POST", toolkit + QStringLiteral("/accounts:update"),
        QJsonObject { { QStringLiteral("localId"), uid }, { QStringLiteral("disableUser"), true } }, true);
    if (answer.status != 200)
        throw std::runtime_error("the Auth Emulator did not disable the account");
}

void AuthEmulator::prepareAccount(const QString &state, const QString &email, const QString &password)
{
    // "none" leaves no account. "disabled" creates one and then disables it. Any other text, such
    // as "existing", leaves an enabled account.
    if (state == QLatin1String("none"))
        return;
    const QString uid = createAccount(email, password);
    if (state == QLatin1String("disabled"))
        disableAccount(uid);
}

void AuthEmulator::deleteAccount(const QString &uid)
{
    const Answer answer = request(
        "POST", toolkit + QStringLiteral("/accounts:delete"), QJsonObject { { QStringLiteral("localId"), uid } }, true);
    if (answer.status != 200)
        throw std::runtime_error("the Auth Emulator did not delete the account");
}

int AuthEmulator::passwordResetCount(const QString &email)
{
    const Answer answer = request(
        "GET", QStringLiteral("/emulator/v1/projects/") + project + QStringLiteral("/oobCodes"), QJsonObject(), false);
    int count = 0;
    // Only codes for exactly this address with type PASSWORD_RESET are counted. The result is 0
    // when the list is empty or absent.
    for (const QJsonValue &code : answer.body.value(QStringLiteral("oobCodes")).toArray()) {
        const QJsonObject entry = code.toObject();
        if (entry.value(QStringLiteral("email")).toString() == email
            && entry.value(QStringLiteral("requestType")).toString() == QLatin1String("PASSWORD_RESET"))
            ++count;
    }
    return count;
}

std::unique_ptr<AuthEmulator> AuthEmulator::withoutOwnAccounts()
{
    const QString host = address();
    // With no usable address, null is returned without any network traffic. Otherwise the account
    // query can throw if the emulator does not answer.
    if (host.isEmpty())
        return nullptr;
    auto emulator = std::make_unique<AuthEmulator>(host);
    emulator->deleteOwnAccounts();
    return emulator;
}
