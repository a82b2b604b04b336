#pragma once

#include "faults.h"
#include "http_message.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QUrl>

#include <memory>
#include <optional>

namespace simhome {

class HttpConnection;

// A simulated Quillane customer service on 127.0.0.1: the three POST
// operations the client uses, authorised with a Firebase ID token.
//
//   POST /getsystemlistbyemail/0         header qn_customer_email
//   POST /getuserconfig/0                headers qn_system_id, qn_customer_email
//   POST /updatesystemdashboardconfig/0  headers qn_system_id, qn_customer_email;
//                                        body: the dashboard configuration (JSON object)
//
// Every request needs "Authorization: Bearer <ID token>". The token is read
// the way the Auth Emulator issues it (an unsigned JWT): it must be made of
// three base64url parts whose header and payload are JSON objects, its "exp"
// must lie in the future, its "aud" must be the project id and its "iss"
// "https://securetoken.google.com/<project id>", and its "email" must equal
// the qn_customer_email header (case-insensitive); otherwise the answer is
// 401 {"success":false,"message":"Unauthorized"}. A missing header gives 400
// {"success":false,"message":"Missing header <name>"}.
//
// Answers: the system list is {"success":true,"results":[<systems>]} (an
// empty list for an unknown address); the user configuration is
// {"success":true,"results":[<configuration>]}, where "dashboard_config" is
// the JSON text the last dashboard update of that system stored, when there
// was one (else the configuration as set); an unknown (address, system) pair
// gives {"success":false,"message":"User configuration not found"}. A
// dashboard update of a system the address does not know gives 403, a body
// that is not a JSON object 400; otherwise the body is stored and the answer
// is 200 with the dashboard answer ("Completed" unless set).
//
// Typical use in a test:
//     simhome::CustomerService service;
//     QVERIFY(service.listen());
//     service.addSystem(email, {{"SystemID", "sys-1"}, {"ha_url", home.baseUrl().toString()}});
//     service.setUserConfig(email, "sys-1", {{"ha_token", home.token()}});
//     service.faults().hangHttp("/getuserconfig/0");
class CustomerService : public QObject {
    Q_OBJECT
public:
    static constexpr QLatin1String systemListPath { "/getsystemlistbyemail/0" };
    static constexpr QLatin1String userConfigPath { "/getuserconfig/0" };
    static constexpr QLatin1String dashboardUpdatePath { "/updatesystemdashboardconfig/0" };

    explicit CustomerService(QObject *parent = nullptr);
    ~CustomerService() override;

    // --- server ---
    // Listens on 127.0.0.1; port 0 picks a free port.
    bool listen(quint16 port = 0);
    // Stops listening and ends every connection (hung requests included).
    void close();
    bool isListening() const;
    quint16 port() const;
    QUrl baseUrl() const; // "http://127.0.0.1:<port>", no trailing slash

    // --- access ---
    // The Firebase project whose ID tokens are accepted ("demo-quillane" unless set).
    void setProjectId(const QString &projectId);
    QString projectId() const;
    // The next `count` requests whose ID token would be accepted are answered
    // 401 {"success":false,"message":"Unauthorized"} all the same, as a
    // service does that no longer takes a token the client still thinks good
    // (revoked, or expired by the service's clock). 0 ends it.
    void refuseNextTokens(int count);
    // Those still to be refused.
    int tokensToRefuse() const;

    // --- data (e-mail addresses are matched case-insensitively) ---
    // The systems of an address, answered as given (any field, any type).
    void setSystems(const QString &email, const QJsonArray &systems);
    void addSystem(const QString &email, const QJsonObject &system);
    QJsonArray systems(const QString &email) const;
    // The user's configuration of one system ({"ha_token","customer_id",
    // "user_type","dashboard_config"}, any of them may be left out).
    void setUserConfig(const QString &email, const QString &systemId, const QJsonObject &config);
    void removeUserConfig(const QString &email, const QString &systemId);
    // The dashboard body the last accepted update of the system carried; none before.
    std::optional<QByteArray> storedDashboard(const QString &systemId) const;
    void setStoredDashboard(const QString &systemId, const QByteArray &json);
    void clearStoredDashboards();
    // The answer of an accepted dashboard update (status 200, body "Completed" unless set).
    void setDashboardAnswer(const QByteArray &body, int status = 200,
        const QByteArray &contentType = QByteArrayLiteral("text/plain; charset=utf-8"));
    // One account with one system ("SystemID" "demo-system") on the given home:
    // the system's "ha_url" is the home's address and the user configuration
    // carries the home's access token.
    void addDemoAccount(const QString &email, const QUrl &homeUrl, const QString &homeToken);

    // --- answers and faults ---
    // A well-authorised request with all its headers to this path gets exactly
    // this answer in place of the service's own (nothing is stored).
    void setRawAnswer(const QString &path, int status, const QByteArray &body,
        const QByteArray &contentType = QByteArrayLiteral("application/json"));
    void clearRawAnswer(const QString &path);
    // Transport faults per path, applied before any check (see Faults).
    Faults &faults();
    // Requests to this path are answered as they arrive (the answer reflects
    // the data of that moment) but the answers are kept back until
    // releaseHeldAnswers(), which sends them in arrival order.
    void holdAnswers(const QString &path);
    void releaseHeldAnswers();
    int heldAnswers() const;
    // The next request to this path is kept as if still on its way: neither
    // recorded nor served until releaseHeldRequests(), which serves the kept
    // ones there and then, in arrival order (later requests pass meanwhile).
    void holdNextRequest(const QString &path);
    void releaseHeldRequests();
    int heldRequests() const;

    // --- records ---
    const QList<HttpRequest> &requests() const;
    QList<HttpRequest> requestsTo(const QString &path) const;
    void clearRecords();

Q_SIGNALS:
    void requestReceived(const simhome::HttpRequest &request);

private:
    void serve(HttpConnection *connection, const HttpRequest &request);
    HttpResponse answer(const HttpRequest &request);

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace simhome
