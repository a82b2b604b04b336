#pragma once

#include <QApplication>
#include <QStringList>

class QMainWindow;

// The application library's entry points, called by the host program:
//
//   quillane::app::GuardedApplication application(argc, argv);
//   ... register the host's native plugins ...
//   quillane::app::registerPlugins();
//   if (!quillane::app::main(window, arguments)) return 1;
namespace quillane::app {

// The application object of the host: an error that escapes an event handler
// goes to the uncaught-error handler ("Uncaught error: ") and the application
// goes on, instead of leaving through the event loop.
class GuardedApplication : public QApplication {
public:
    GuardedApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

// The plugin registrant: the application-side parts of the platform services,
// in order: device information, local device authentication, the
// application-directories lookup, the preferences store and the URL
// launcher. A part that fails logs one line; the others and the start go on.
// Returns the names of the parts that failed.
QStringList registerPlugins();

// The application's entry point: sets the allocator policy
// (applyAllocatorPolicy), installs the log sink and the error hooks
// and puts the root view into the host's window. The arguments are not used;
// QUILLANE_CUSTOMER_API_URL in the environment points the application at the
// customer service of a development stack on this machine (a loopback address
// only, http::loopbackSwitch).
// False when the root view could not be created or that address is refused.
bool main(QMainWindow &window, const QStringList &arguments);

} // namespace quillane::app
