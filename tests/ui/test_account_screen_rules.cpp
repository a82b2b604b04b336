// The precedence of the set-up and selection views, the system cards' lines,
// the profile's Home Assistant line and which addresses may be opened.

#include "rules/account_screen_rules.h"
#include "support/warnings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace quillane;
using namespace quillane::accountscreens;

// Registers the two view enums with Qt's meta-type system so the data tables below can hold them
// as columns and QFETCH can read them back.
Q_DECLARE_METATYPE(quillane::accountscreens::SetupView)
Q_DECLARE_METATYPE(quillane::accountscreens::SelectionView)

class TestAccountScreenRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before every test function, and for each data row. No lines are allowed here beyond the
    // offscreen plugin's, so any warning from these pure rule checks fails the row.
    void init() { failOnUnexpectedWarnings(); }
    // The four rows cover every pair of the two flags. needsSelection decides first whatever
    // isLoading says, then isLoading, and only with both false does the prompt show.
    void setupPrecedence_data()
    {
        QTest::addColumn<bool>("needsSelection");
        QTest::addColumn<bool>("isLoading");
        QTest::addColumn<SetupView>("expected");
        QTest::newRow("nothing set: prompt") << false << false << SetupView::prompt;
        QTest::newRow("loading: discovering") << false << true << SetupView::discovering;
        QTest::newRow("selection wins over loading") << true << true << SetupView::selection;
        QTest::newRow("selection") << true << false << SetupView::selection;
    }

    void setupPrecedence()
    {
        QFETCH(bool, needsSelection);
        QFETCH(bool, isLoading);
        QFETCH(SetupView, expected);
        QCOMPARE(setupView(needsSelection, isLoading), expected);
    }

    // An absent error gives the portal hint. A present error is shown as it is, and the last row
    // shows that an empty string still counts as an error: the rule tests whether the optional
    // holds a value, not whether the text is empty.
    void setupMessage_data()
    {
        QTest::addColumn<std::optional<QString>>("error");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none: the portal hint")
            << std::optional<QString>()
            << QStringLiteral("To connect your Home Assistant instance, please use our management portal.");
        QTest::newRow("an error") << std::optional<QString>(QStringLiteral("Failed to call service: x"))
                                  << QStringLiteral("Failed to call service: x");
        QTest::newRow("an empty error is still shown") << std::optional<QString>(QString()) << QString();
    }

    void setupMessage()
    {
        QFETCH(std::optional<QString>, error);
        QFETCH(QString, expected);
        QCOMPARE(accountscreens::setupMessage(error), expected);
    }

    // The loop adds four rows with isLoading true, one for each mix of error and emptiness, all
    // expecting loading, so loading outranks both. addRow formats the tag like printf; the bools
    // print as 0 or 1, as in "loading, error 1, empty 0". The rows after it rank error over empty,
    // and empty over list.
    void selectionPrecedence_data()
    {
        QTest::addColumn<bool>("isLoading");
        QTest::addColumn<bool>("hasError");
        QTest::addColumn<bool>("systemsEmpty");
        QTest::addColumn<SelectionView>("expected");
        for (const bool error : { false, true })
            for (const bool empty : { false, true })
                QTest::addRow("loading, error %d, empty %d", error, empty)
                    << true << error << empty << SelectionView::loading;
        QTest::newRow("error with systems: error view") << false << true << false << SelectionView::error;
        QTest::newRow("error without systems") << false << true << true << SelectionView::error;
        QTest::newRow("no systems") << false << false << true << SelectionView::empty;
        QTest::newRow("systems") << false << false << false << SelectionView::list;
    }

    void selectionPrecedence()
    {
        QFETCH(bool, isLoading);
        QFETCH(bool, hasError);
        QFETCH(bool, systemsEmpty);
        QFETCH(SelectionView, expected);
        QCOMPARE(selectionView(isLoading, hasError, systemsEmpty), expected);
    }

    // SystemID may be a string or a number and is written as "System <id>". An empty ha_url gives
    // no line, but a customer_id that is present and empty still gives "Customer: ". Details keep
    // the order HA URL, Customer, Brand, and numbers such as brand 3 become text.
    void systemCard_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("lines"); // the title, then the details
        QTest::newRow("only the id") << QByteArray("{\"SystemID\":\"7\",\"ha_url\":\"\"}")
                                     << QStringList { QStringLiteral("System 7") };
        QTest::newRow("empty but present customer")
            << QByteArray("{\"SystemID\":\"7\",\"customer_id\":\"\"}")
            << QStringList { QStringLiteral("System 7"), QStringLiteral("Customer: ") };
        QTest::newRow("every line, in order")
            << QByteArray("{\"SystemID\":12,\"ha_url\":\"http://ha.local:8123\",\"customer_id\":5,\"brand_id\":\"b\"}")
            << QStringList { QStringLiteral("System 12"), QStringLiteral("HA URL: http://ha.local:8123"),
                   QStringLiteral("Customer: 5"), QStringLiteral("Brand: b") };
        QTest::newRow("brand without customer")
            << QByteArray("{\"SystemID\":\"x\",\"brand_id\":3}")
            << QStringList { QStringLiteral("System x"), QStringLiteral("Brand: 3") };
    }

    void systemCard()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, lines);
        // The JSON goes through SystemListItem::fromJson as a fetched list would. Joining the
        // title and details into one list lets a single comparison check the count, the texts and
        // their order together.
        const SystemCardText text = systemCardText(SystemListItem::fromJson(QJsonDocument::fromJson(json).object()));
        QCOMPARE(QStringList { text.title } + text.details, lines);
    }

    // Both a missing settings object and settings without a Home Assistant connection give "Not
    // configured". Only a stored connection gives its URL.
    void homeAssistantLine_data()
    {
        QTest::addColumn<std::optional<AppSettings>>("settings");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no settings") << std::optional<AppSettings>() << QStringLiteral("Not configured");
        QTest::newRow("no connection") << std::optional<AppSettings>(AppSettings()) << QStringLiteral("Not configured");
        QTest::newRow("connection") << std::optional<AppSettings>(AppSettings(AppSettings::Fields {
            .homeAssistantConfig = HomeAssistantConfig { QStringLiteral("http://ha.local:8123"), QStringLiteral("t") },
            .dashboardConfig = DashboardConfig::emptyConfig() }))
                                    << QStringLiteral("http://ha.local:8123");
    }

    void homeAssistantLine()
    {
        QFETCH(std::optional<AppSettings>, settings);
        QFETCH(QString, expected);
        QCOMPARE(accountscreens::homeAssistantLine(settings), expected);
    }

    // Only http and https open, matched without regard to case, and only with a host. Other
    // schemes, text without a scheme, the "Not configured" placeholder and an empty string give
    // nothing.
    void openableAddress_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << QStringLiteral("https://example.test/a?b=1") << true;
        QTest::newRow("http with port") << QStringLiteral("http://192.168.1.5:8123") << true;
        QTest::newRow("scheme in capitals") << QStringLiteral("HTTPS://example.test") << true;
        QTest::newRow("ftp") << QStringLiteral("ftp://example.test/file") << false;
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
        QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << false;
        QTest::newRow("mailto") << QStringLiteral("mailto:a@example.test") << false;
        QTest::newRow("no host") << QStringLiteral("http://") << false;
        QTest::newRow("no scheme") << QStringLiteral("example.test") << false;
        QTest::newRow("not configured") << QStringLiteral("Not configured") << false;
        QTest::newRow("empty") << QString() << false;
    }

    void openableAddress()
    {
        QFETCH(QString, text);
        QFETCH(bool, opens);
        // Only whether an address comes back is compared, not its value.
        QCOMPARE(accountscreens::openableAddress(text).has_value(), opens);
    }

    // Only the host part is kept; the scheme and the path are dropped.
    void portalHost()
    {
        QCOMPARE(hostName(QStringLiteral("https://portal.example.test/start")), QStringLiteral("portal.example.test"));
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, which is enough because these rules
// create no widgets.
QTEST_GUILESS_MAIN(TestAccountScreenRules)
#include "test_account_screen_rules.moc"
