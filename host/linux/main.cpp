// quillane_desktop: the program a person starts on this machine. It creates
// the main window, registers the native plugins and hands the window and the
// arguments to the application library.
#include "entry/app_entry.h"
#include "host_build_settings.h"
#include "plugins/host_plugins.h"
#include "utils/http_safety.h"
#include "utils/logging.h"
#include "utils/single_instance.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QSet>
#include <QStandardPaths>
#include <QTimer>

#include <memory>
#include <optional>

namespace {

// Shows the window once its first frame has been drawn off screen, and logs
// the first frame on screen.
class FirstFrame : public QObject {
public:
    FirstFrame(QMainWindow &window, QElapsedTimer started)
        : _window(window)
        , _started(started)
    {
        window.installEventFilter(this);
    }

    void showAfterFirstFrame()
    {
        _window.ensurePolished();
        _window.grab(); // lays out and paints the first frame
        _window.show();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == &_window && event->type() == QEvent::Paint && !_logged) {
            _logged = true;
            quillane::logging::info(lcUi, QStringLiteral("[Host] first frame after %1 ms").arg(_started.elapsed()));
        }
        return false;
    }

private:
    QMainWindow &_window;
    QElapsedTimer _started;
    bool _logged = false;
};

// For the real-window tests: logs where the widgets of these object names are
// on the screen (and what a label of them shows) each time one is painted
// after it was shown, moved or resized, so that a driver of the X pointer can
// find them.
class GeometryReport : public QObject {
public:
    explicit GeometryReport(QStringList names)
        : _names(std::move(names))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Move:
        case QEvent::Resize:
            _reported.remove(watched);
            break;
        case QEvent::Paint:
            if (watched->isWidgetType() && !_reported.contains(watched) && _names.contains(watched->objectName())) {
                _reported.insert(watched);
                const auto *widget = static_cast<QWidget *>(watched);
                const QPoint topLeft = widget->mapToGlobal(QPoint(0, 0));
                // A label also says what it shows.
                const auto *label = qobject_cast<const QLabel *>(widget);
                quillane::logging::info(lcUi,
                    QStringLiteral("[Host] widget %1 at %2,%3 %4x%5")
                            .arg(watched->objectName())
                            .arg(topLeft.x())
                            .arg(topLeft.y())
                            .arg(widget->width())
                            .arg(widget->height())
                        + (label ? QStringLiteral(" text \"%1\"").arg(label->text()) : QString()));
            }
            break;
        case QEvent::Destroy:
            _reported.remove(watched);
            break;
        default:
            break;
        }
        return false;
    }

private:
    QStringList _names;
    QSet<QObject *> _reported;
};

// Un-minimises, raises and activates the window (maximised or full screen stays so).
void bringForward(QMainWindow &window)
{
    window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window.show();
    window.raise();
    window.activateWindow();
}

} // namespace

int main(int argc, char **argv)
{
    QElapsedTimer started;
    started.start();
    QCoreApplication::setOrganizationName(QStringLiteral(QUILLANE_COMPANY_NAME));
    QCoreApplication::setApplicationName(QStringLiteral(QUILLANE_PRODUCT_NAME));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILLANE_VERSION));
    quillane::app::GuardedApplication application(argc, argv);
    quillane::logging::install();

    QStringList arguments = QCoreApplication::arguments();
    if (!arguments.isEmpty())
        arguments.removeFirst(); // the program path

    // One copy per user: a later start shows the first copy's window and leaves.
    quillane::SingleInstance instance(quillane::SingleInstance::runtimeFolder(),
        quillane::SingleInstance::nameFor(QCoreApplication::applicationName().toLower(),
            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)));
    switch (instance.claim()) {
    case quillane::SingleInstance::Outcome::AnotherShown:
        quillane::logging::info(lcUi, QStringLiteral("[Host] Quillane is already running: its window was shown"));
        return 0;
    case quillane::SingleInstance::Outcome::AnotherSilent:
        return 1;
    case quillane::SingleInstance::Outcome::First:
    case quillane::SingleInstance::Outcome::Unguarded:
        break;
    }

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Quillane"));
    window.setGeometry(10, 10, 1280, 720);
    window.winId(); // creates the native window
    if (!QGuiApplication::primaryScreen() || !window.windowHandle()) {
        quillane::logging::warning(lcUi, QStringLiteral("[Host] The main window could not be created"));
        return 1;
    }

    QObject::connect(&instance, &quillane::SingleInstance::showRequested, &window, [&window] {
        quillane::logging::info(lcUi, QStringLiteral("[Host] Another start asked for the window: showing it"));
        bringForward(window);
    });

    quillane::HostPluginOptions plugins;
    // A development stack: the Auth Emulator at a loopback host:port.
    const std::optional<QUrl> emulator
        = quillane::http::loopbackSwitch("QUILLANE_AUTH_EMULATOR", quillane::http::SwitchForm::HostAndPort);
    if (!emulator)
        return 1;
    if (!emulator->isEmpty())
        plugins.auth = quillane::FirebaseAuthConfig::emulator(emulator->authority());
    quillane::registerHostPlugins(quillane::PluginRegistrar::instance(), plugins);
    quillane::app::registerPlugins();
    if (!quillane::app::main(window, arguments))
        return 1;

    std::unique_ptr<GeometryReport> geometryReport;
    if (const QString names = qEnvironmentVariable("QUILLANE_REPORT_WIDGETS"); !names.isEmpty())
        geometryReport = std::make_unique<GeometryReport>(names.split(QLatin1Char(','), Qt::SkipEmptyParts));
    FirstFrame firstFrame(window, started);
    QTimer::singleShot(0, &window, [&firstFrame] { firstFrame.showAfterFirstFrame(); });
    return application.exec() == 0 ? 0 : 1;
}
