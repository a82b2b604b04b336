// The shared UI kit: icons, page navigation, message bar, progress circle,
// buttons, activation keys, detached tasks and the colour themes.
#include "screens/common/screen_parts.h"
#include "screens/notifications/notification_row.h"
#include "support/control_looks.h"
#include "support/log_capture.h"
#include "support/screenshots.h"
#include "support/warnings.h"
#include "ui/grid/dashboard_components.h"
#include "ui/kit/activation_keys.h"
#include "ui/kit/app_theme.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/material_icons.h"
#include "ui/kit/message_bar.h"
#include "ui/kit/outlined_button.h"
#include "ui/kit/page_stack.h"
#include "ui/kit/progress_circle.h"
#include "ui/kit/pulse_clock.h"
#include "ui/kit/pulse_curve.h"
#include "ui/kit/pulsing_logo.h"
#include "ui/kit/ui_tasks.h"
#include "ui/kit/wrapping_label.h"
#include "utils/app_error.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QRawFont>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <QCoroTimer>

using namespace quillane;
using namespace quillane::ui;

namespace {

// How many glyphs the icon font shapes this text into: a known ligature gives one.
int glyphCount(const QString &text)
{
    // The text is laid out as a single line in the icon font at 24 px; counting glyph indexes over
    // all glyph runs tells a ligature, one glyph, from plain letters, one per character.
    QTextLayout layout(text, MaterialIcons::font(24));
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    int glyphs = 0;
    for (const QGlyphRun &run : layout.glyphRuns())
        glyphs += run.glyphIndexes().size();
    return glyphs;
}

// Blank means no pixel has any alpha, so an empty image also counts as blank.
bool isBlank(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                return false;
    return true;
}

QString sourceRoot()
{
    // QUILLANE_TEST_DATA is a string macro given at build time; the root is two directories above
    // it. canonicalPath resolves the ".." parts and is empty when the directory does not exist.
    return QDir(QStringLiteral(QUILLANE_TEST_DATA "/../..")).canonicalPath();
}

} // namespace

// Checks the shared UI kit: icon fonts and names, page stack, message bar, progress circle,
// buttons and their keys, the uncaught-error path of detached tasks, theme colours and cross-fade,
// the icon disc and the pulse curves.
class TestUiKit : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test function and each data row with the two line prefixes that the
    // unknown-icon and uncaught-error checks produce on purpose.
    void init()
    {
        failOnUnexpectedWarnings({ QStringLiteral("[Icons] Unknown icon name: "), QStringLiteral("Uncaught error: ") });
    }
    // Runs once before all checks: a missing icon font fails here with a clear message, and the
    // activation keys are installed once for the whole run, which activationKeys and the
    // menu-button check rely on.
    void initTestCase()
    {
        QVERIFY2(!MaterialIcons::family().isEmpty(), "the Material Icons font is installed");
        ActivationKeys::install();
    }

    // A label held to a number of lines is never taller than they are; a
    // text that fits them shows as it would without the bound.
    void wrappingLabelKeepsToItsLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("lines");
        QTest::newRow("short") << QStringLiteral("Front door opened") << 1;
        QTest::newRow("unbroken") << QString(4000, u'W') << 3;
        QTest::newRow("many words") << QStringLiteral("open door ").repeated(300) << 3;
        QTest::newRow("line breaks") << QStringLiteral("one\ntwo\nthree\nfour\nfive") << 3;
    }
    // The held label is bound to three lines in every row; the lines column is how many lines it
    // should then take, 1 for the short text and 3 for the rest.
    void wrappingLabelKeepsToItsLines()
    {
        QFETCH(QString, text);
        QFETCH(int, lines);
        WrappingLabel free(text);
        WrappingLabel held(text);
        held.setMaximumLineCount(3);
        constexpr int width = 300;
        // One line's height is rounded up to whole pixels.
        const int lineHeight = int(std::ceil(QFontMetricsF(held.font()).height()));
        // The held height may differ from lines × line height by one pixel per line, to allow for
        // rounding.
        QVERIFY2(qAbs(held.heightForWidth(width) - lines * lineHeight) <= lines,
            qPrintable(QStringLiteral("%1 high").arg(held.heightForWidth(width))));
        // A text that fits in fewer than three lines must be exactly as high as the unbound label;
        // a longer one must make the unbound label taller.
        if (lines < 3)
            QCOMPARE(held.heightForWidth(width), free.heightForWidth(width));
        else
            QVERIFY(free.heightForWidth(width) > held.heightForWidth(width));
        // The last line shown still has ink: it holds the text's next part and its "…".
        held.resize(width, held.heightForWidth(width));
        // The label is grabbed at its bound height to look at what it draws.
        const QImage picture = held.grab().toImage();
        // The top-right pixel is taken as the background colour.
        const QRgb ground = picture.pixel(picture.width() - 1, 0);
        bool inkInLastLine = false;
        // Scans the last line's band for any pixel unlike the background, stopping at the first
        // one.
        for (int y = picture.height() - lineHeight; y < picture.height() && !inkInLastLine; ++y)
            for (int x = 0; x < picture.width() && !inkInLastLine; ++x)
                inkInLastLine = picture.pixel(x, y) != ground;
        QVERIFY(inkInLastLine);
    }

    void everyKnownIconIsALigatureOfTheFont()
    {
        // Plain text must give more than one glyph; if it gave one, every name below would pass
        // whatever the font holds.
        QVERIFY(glyphCount(QStringLiteral("notanicon")) > 1); // the check itself can fail
        for (const QString &name : MaterialIcons::knownNames()) {
            // Names that are outlined icons are drawn from the other font, so only the rest must
            // be ligatures here; the outlined ones are checked in the next test.
            if (!MaterialIcons::outlinedIcon(name))
                QVERIFY2(glyphCount(name) == 1, qPrintable(name + QStringLiteral(" is not in the font")));
        }
    }

    // Each outlined icon is a glyph of the community font, at the codepoint
    // the font's own style sheet gives its name, or outlines a filled icon of
    // the Material font.
    void everyOutlinedIconIsInItsFont()
    {
        QVERIFY2(!MaterialIcons::communityFamily().isEmpty(), "the Material Design Icons font is installed");
        // The style sheet is read from the system path where the font's package installs it, so
        // this check needs that package.
        QFile css(QStringLiteral("/usr/share/fonts-materialdesignicons-webfont/css/materialdesignicons.css"));
        QVERIFY(css.open(QIODevice::ReadOnly));
        const QString sheet = QString::fromUtf8(css.readAll());
        // The raw font is opened from the path the kit uses, so the glyph check below looks at the
        // very file that draws the icons.
        const QRawFont community(MaterialIcons::communityFontPath(), 24);
        // An empty outlined list would let the loop pass without checking anything.
        QVERIFY(!MaterialIcons::outlined().isEmpty());
        for (const MaterialIcons::Outlined &icon : MaterialIcons::outlined()) {
            QVERIFY2(MaterialIcons::isKnown(icon.name), qPrintable(icon.name));
            // An outlined icon drawn from a filled Material icon has no codepoint to check; its
            // filled name must be a single ligature instead.
            if (!icon.filled.isEmpty()) {
                QVERIFY2(glyphCount(icon.filled) == 1, qPrintable(icon.filled));
                continue;
            }
            // Matches the sheet's rule for this icon, ".mdi-name:before { content: "\hex"", with
            // any spacing, and captures the hex digits after the backslash.
            const QRegularExpression rule(QStringLiteral("\\.mdi-") + QRegularExpression::escape(icon.communityName)
                + QStringLiteral(":before\\s*\\{\\s*content:\\s*\"\\\\([0-9A-Fa-f]+)\""));
            const QRegularExpressionMatch match = rule.match(sheet);
            QVERIFY2(match.hasMatch(), qPrintable(icon.communityName));
            // The hex digits are read as base 16 and must equal the codepoint the kit draws.
            QCOMPARE(match.captured(1).toUInt(nullptr, 16), uint(icon.codepoint));
            QVERIFY2(community.supportsCharacter(QChar(icon.codepoint)), qPrintable(icon.communityName));
        }
    }

    // An outlined icon draws its own outline, not nothing and not its filled icon.
    void outlinedIconsDrawAnOutline_data()
    {
        QTest::addColumn<QString>("outlined");
        QTest::addColumn<QString>("filled");
        QTest::newRow("home") << QStringLiteral("home_outlined") << QStringLiteral("home");
        QTest::newRow("shield") << QStringLiteral("shield_outlined") << QStringLiteral("shield");
        QTest::newRow("lock open") << QStringLiteral("lock_open_outlined") << QStringLiteral("lock_open");
        QTest::newRow("feedback") << QStringLiteral("feedback_outlined") << QStringLiteral("feedback");
    }
    void outlinedIconsDrawAnOutline()
    {
        QFETCH(QString, outlined);
        QFETCH(QString, filled);
        // Both are drawn at 48 px in black, so they differ only in shape.
        const QImage outline = MaterialIcons::pixmap(outlined, 48, Qt::black).toImage();
        const QImage solid = MaterialIcons::pixmap(filled, 48, Qt::black).toImage();
        // Each outline is saved as a screenshot to look at.
        outline.save(screenshotPath(QStringLiteral("icons/") + outlined));
        QVERIFY2(!isBlank(outline), qPrintable(outlined));
        // An outline that came out as the filled icon would be caught here.
        QVERIFY(outline != solid);
    }

    void everyIconNameInTheCodeIsOnTheCheckedList()
    {
        // An icon name is written next to a call of the icon helper or an IconButton.
        const QRegularExpression use(QStringLiteral(
            R"re((?:MaterialIcons::\w+\(|IconButton\(|setIconName\(|iconName\s*=\s*)[^;]*?QStringLiteral\("([a-z0-9_]+)"\))re"));
        int found = 0;
        // Walks every .cpp and .h file under app/, in all subdirectories.
        QDirIterator files(sourceRoot() + QStringLiteral("/app"), { QStringLiteral("*.cpp"), QStringLiteral("*.h") },
            QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(file.readAll());
            for (auto match = use.globalMatch(text); match.hasNext();) {
                const QString name = match.next().captured(1);
                ++found;
                QVERIFY2(MaterialIcons::isKnown(name), qPrintable(file.fileName() + QStringLiteral(": ") + name));
            }
        }
        // If the path or the pattern matched nothing the loop would pass silently; at least one
        // name must be found.
        QVERIFY(found > 0);
    }

    void anUnknownIconDrawsNothingAndIsLoggedOnce()
    {
        LogCapture log;
        // An unknown name draws a fully transparent pixmap.
        QVERIFY(isBlank(MaterialIcons::pixmap(QStringLiteral("no_such_icon"), 24, Qt::black).toImage()));
        // Drawing the same unknown name again must not log a second line.
        MaterialIcons::pixmap(QStringLiteral("no_such_icon"), 24, Qt::black);
        QCOMPARE(log.count(QStringLiteral("Unknown icon name: no_such_icon")), 1);
        // A known name in the same call draws ink, so the blank above comes from the unknown name
        // and not from drawing in general.
        QVERIFY(!isBlank(MaterialIcons::pixmap(QStringLiteral("refresh"), 24, Qt::black).toImage()));
    }

    void pagesArePushedAndPoppedAboveTheRoot()
    {
        PageStack stack;
        auto *root = new QWidget;
        stack.setRoot(root);
        // With only the root there is nothing to pop: pop returns false and the root stays on top.
        QVERIFY(!stack.pop());
        QCOMPARE(stack.top(), root);

        QPointer<QWidget> first = new QWidget;
        QPointer<QWidget> second = new QWidget;
        stack.push(first);
        stack.push(second);
        // The depth counts the root.
        QCOMPARE(stack.depth(), 3);
        QCOMPARE(stack.currentWidget(), second.data());
        // PageStack::of finds the stack from a page pushed on it.
        QCOMPARE(PageStack::of(second), &stack);

        QVERIFY(stack.pop());
        QCOMPARE(stack.currentWidget(), first.data());
        // The popped page is deleted, though not at once, hence the wait.
        QTRY_VERIFY(second.isNull());

        stack.push(second = new QWidget);
        // Closing first removes it and second above it, leaving only the root.
        QVERIFY(stack.close(first)); // closes the page and everything above it
        QCOMPARE(stack.depth(), 1);
        QCOMPARE(stack.currentWidget(), root);
        QTRY_VERIFY(first.isNull() && second.isNull());
        // The root cannot be closed.
        QVERIFY(!stack.close(root));
    }

    void aPageStackIsFoundFromInsideADialog()
    {
        QMainWindow window;
        auto *stack = new PageStack;
        window.setCentralWidget(stack);
        auto *page = new QWidget;
        stack->setRoot(page);
        QDialog dialog(page);
        auto *inside = new QLineEdit(&dialog);
        // The stack is found from a field inside a dialog whose parent is a page, so the search
        // crosses the dialog's window.
        QCOMPARE(PageStack::of(inside), stack);
        // The main window holds the stack but is above it, so no stack is found from it.
        QCOMPARE(PageStack::of(&window), nullptr);
    }

    void theMessageBarOutlivesAClosingDialog()
    {
        QMainWindow window;
        window.resize(600, 400);
        window.show();
        auto *dialog = new QDialog(&window);
        auto *button = new QPushButton(dialog);
        dialog->show();

        // The bar is shown from a button inside the dialog but is parented to the main window.
        MessageBar *bar = MessageBar::show(button, QStringLiteral("Saved"));
        QVERIFY(bar);
        QCOMPARE(bar->parentWidget(), &window);
        // Deleting the dialog leaves the bar shown, because it belongs to the window.
        delete dialog;
        QVERIFY(bar->isVisible());
        QCOMPARE(MessageBar::current(&window)->text(), QStringLiteral("Saved"));
        // The bar spans the window's full width along its bottom edge.
        QCOMPARE(bar->geometry().bottom(), window.height() - 1);
        QCOMPARE(bar->width(), window.width());
    }

    void theMessageBarGoesAwayAfterItsTimeAndANewOneReplacesIt()
    {
        QWidget window;
        window.resize(500, 300);
        window.show();
        MessageBar *bar = MessageBar::show(&window, QStringLiteral("first"), 60000);
        // A second show on the same window reuses the bar, taking the new text and the new 50 ms
        // time in place of 60000.
        MessageBar *again = MessageBar::show(&window, QStringLiteral("second"), 50);
        QCOMPARE(again, bar);
        QCOMPARE(bar->text(), QStringLiteral("second"));
        // After 50 ms the bar hides itself, and the window then has no current bar.
        QTRY_VERIFY(!bar->isVisible());
        QCOMPARE(MessageBar::current(&window), nullptr);
    }

    void theMessageBarLastsFourSecondsByDefault()
    {
        QWidget window;
        window.show();
        MessageBar *bar = MessageBar::show(&window, QStringLiteral("x"));
        // The bar's time is kept in a single-shot child timer, started at once with 4000 ms.
        auto *timer = bar->findChild<QTimer *>();
        QVERIFY(timer);
        QCOMPARE(timer->interval(), 4000);
        QVERIFY(timer->isActive() && timer->isSingleShot());
    }

    void theProgressCircleAnimatesOnlyWhileShown()
    {
        QWidget window;
        auto *circle = new ProgressCircle(20, 2, Qt::white, &window);
        // The circle is diameter by diameter, 20 here; the 2 is its stroke width.
        QCOMPARE(circle->size(), QSize(20, 20));
        // A circle in a window not yet shown does not animate.
        QVERIFY(!circle->isAnimating());
        window.show();
        QVERIFY(circle->isAnimating());
        circle->hide();
        // Hiding it stops the animation again.
        QVERIFY(!circle->isAnimating());
    }

    void aLoadingButtonIsDisabledAndShowsItsCircle()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *button = new FilledButton(QStringLiteral("Sign In"));
        button->setColors(QColor(0xFF9800), Qt::white);
        layout->addWidget(button);
        window.resize(300, 80);
        window.show();
        QVERIFY(button->isEnabled());
        // The circle stays hidden until the button is loading.
        QVERIFY(!button->progressCircle()->isVisible());

        button->setLoading(true);
        QVERIFY(!button->isEnabled());
        QVERIFY(button->progressCircle()->isVisible());
        // The loading circle is 20 px with a 2 px stroke.
        QCOMPARE(button->progressCircle()->diameter(), 20);
        QCOMPARE(button->progressCircle()->strokeWidth(), 2.0);
        // The busy button keeps its colour.
        const QImage image = button->grab().toImage();
        // 12 px from the left edge, halfway down, the disabled button still shows its fill colour.
        QCOMPARE(image.pixelColor(12, image.height() / 2), QColor(0xFF9800));

        button->setLoading(false);
        QVERIFY(button->isEnabled());
        QVERIFY(!button->progressCircle()->isVisible());
    }

    // Pixels of the picture close to this colour.
    static int pixelsNear(const QImage &image, const QColor &color)
    {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // A pixel counts when the red, green and blue differences add up to less than 60;
                // alpha is ignored. For a pixel of 0xD0, 0x30, 0x30 against 0xD2, 0x2F, 0x2F the
                // sum is 4, so it counts.
                if (qAbs(pixel.red() - color.red()) + qAbs(pixel.green() - color.green())
                        + qAbs(pixel.blue() - color.blue())
                    < 60)
                    ++count;
            }
        return count;
    }

    void captionButtonsDrawTheirIcon_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("filled") << QStringLiteral("filled");
        QTest::newRow("text") << QStringLiteral("text");
        QTest::newRow("outlined") << QStringLiteral("outlined");
    }

    // A button with a caption shows its icon before the text, in the caption's colour.
    void captionButtonsDrawTheirIcon()
    {
        QFETCH(QString, kind);
        const QColor ink(0xD32F2F);
        // Filled buttons take a ground and the ink; text and outlined buttons take the ink alone.
        // OutlinedButton fits in a TextButton pointer, so it is a kind of TextButton.
        const auto make = [&kind, &ink]() -> QPushButton * {
            if (kind == u"filled") {
                auto *button = new FilledButton(QStringLiteral("Go"));
                button->setColors(QColor(0x1565C0), ink);
                return button;
            }
            TextButton *button
                = kind == u"text" ? new TextButton(QStringLiteral("Go")) : new OutlinedButton(QStringLiteral("Go"));
            button->setColor(ink);
            return button;
        };
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        // Two buttons of the same kind and caption, one plain and one with an icon, so any
        // difference is the icon.
        QPushButton *plain = make();
        QPushButton *withIcon = make();
        // Given in another colour: the button draws it in its caption's.
        withIcon->setIcon(MaterialIcons::icon(QStringLiteral("refresh"), QColor(0x00C853), 18));
        withIcon->setIconSize(QSize(18, 18));
        layout->addWidget(plain);
        layout->addWidget(withIcon);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The icon adds its 18 px and a 4 px gap to the width the button asks for.
        QCOMPARE(withIcon->sizeHint().width(), plain->sizeHint().width() + 18 + 4);
        // Both buttons are fixed at the size of the one with the icon, so their pixel counts
        // compare like with like.
        withIcon->setFixedSize(withIcon->sizeHint());
        plain->setFixedSize(withIcon->sizeHint());
        const QImage plainImage = plain->grab().toImage();
        const QImage iconImage = withIcon->grab().toImage();
        // The icon must add more than 15 pixels in the caption's ink.
        QVERIFY2(pixelsNear(iconImage, ink) > pixelsNear(plainImage, ink) + 15,
            qPrintable(
                QStringLiteral("%1 against %2").arg(pixelsNear(iconImage, ink)).arg(pixelsNear(plainImage, ink))));
        // No pixel of the icon's own green may be left.
        QCOMPARE(pixelsNear(iconImage, QColor(0x00C853)), 0);
    }

    // Return and Select click; keypad Enter does not, and neither does Space, which Qt's buttons
    // and check boxes would otherwise take as a click.
    void activationKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("activates");
        QTest::newRow("Return") << int(Qt::Key_Return) << true;
        QTest::newRow("Select") << int(Qt::Key_Select) << true;
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << false;
        QTest::newRow("Space") << int(Qt::Key_Space) << false;
    }

    void activationKeys()
    {
        QFETCH(int, key);
        QFETCH(bool, activates);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        // The list covers a plain QPushButton, the kit's buttons and a QCheckBox, so the keys
        // apply to buttons in general.
        QList<QAbstractButton *> buttons { new QPushButton(QStringLiteral("plain")),
            new FilledButton(QStringLiteral("f")), new TextButton(QStringLiteral("t")),
            new IconButton(QStringLiteral("close")), new QCheckBox() };
        for (QAbstractButton *button : buttons)
            layout->addWidget(button);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        for (QAbstractButton *button : buttons) {
            // A fresh spy for each button counts only that button's clicks.
            QSignalSpy clicked(button, &QAbstractButton::clicked);
            button->setFocus();
            QTRY_COMPARE(QApplication::focusWidget(), button);
            // Keypad Enter is sent with the keypad modifier, which tells it apart from Return.
            const Qt::KeyboardModifiers modifiers = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
            QTest::keyClick(button, Qt::Key(key), modifiers);
            QCOMPARE(clicked.count(), activates ? 1 : 0);
        }
    }

    void aToolButtonWithAMenuOpensItOnReturn()
    {
        QWidget window;
        auto *button = new IconButton(QStringLiteral("brightness_auto"), 24, &window);
        auto *menu = new QMenu(button);
        menu->addAction(QStringLiteral("Light"));
        button->setMenu(menu);
        // InstantPopup opens the menu at once, with no separate menu arrow.
        button->setPopupMode(QToolButton::InstantPopup);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        button->setFocus();
        QTimer::singleShot(0, menu, [menu] { menu->close(); }); // showMenu() runs a nested loop
        // Queued before the key click, the timer fires inside the menu's nested loop and closes
        // it, so keyClick returns.
        QSignalSpy shown(menu, &QMenu::aboutToShow);
        QTest::keyClick(button, Qt::Key_Return);
        // Return opens the menu exactly once.
        QCOMPARE(shown.count(), 1);
    }

    // Tab and Shift+Tab move the focus through fields, buttons and menus in
    // reading order, from any of them; Return stays the fields' own.
    void tabMovesTheFocusAndTextFieldsKeepReturn_data()
    {
        // Indexes into the four controls: two fields, a text button and a menu button.
        QTest::addColumn<int>("from");
        QTest::addColumn<bool>("backwards");
        QTest::addColumn<int>("to");
        QTest::newRow("field to field") << 0 << false << 1;
        QTest::newRow("field to button") << 1 << false << 2;
        QTest::newRow("button to menu button") << 2 << false << 3;
        QTest::newRow("back from the menu button") << 3 << true << 2;
        QTest::newRow("back from the button into the field") << 2 << true << 1;
        QTest::newRow("back to the first field") << 1 << true << 0;
    }
    void tabMovesTheFocusAndTextFieldsKeepReturn()
    {
        QFETCH(int, from);
        QFETCH(bool, backwards);
        QFETCH(int, to);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *menuButton = new QToolButton;
        menuButton->setMenu(new QMenu(menuButton));
        menuButton->setPopupMode(QToolButton::InstantPopup);
        // A strong focus policy lets the menu button take the focus from Tab.
        menuButton->setFocusPolicy(Qt::StrongFocus);
        const QList<QWidget *> controls { new QLineEdit, new QLineEdit, new TextButton(QStringLiteral("Go")),
            menuButton };
        for (QWidget *control : controls)
            layout->addWidget(control);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        controls[from]->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), controls[from]);
        // Backwards uses Backtab with Shift, the key Qt gets for Shift+Tab.
        QTest::keyClick(
            controls[from], backwards ? Qt::Key_Backtab : Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
        QCOMPARE(QApplication::focusWidget(), controls[to]);

        // The second half runs the same in every row: Return in the first field must stay a field
        // key.
        auto *field = static_cast<QLineEdit *>(controls[0]);
        field->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), field);
        QSignalSpy submitted(field, &QLineEdit::returnPressed);
        QTest::keyClicks(field, QStringLiteral("a b"));
        // Return is taken by the field: it reports returnPressed once, keeps its text and the
        // focus.
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(submitted.count(), 1);
        QCOMPARE(field->text(), QStringLiteral("a b"));
        QCOMPARE(QApplication::focusWidget(), field);
    }

    void aDetachedTaskThatThrowsReachesTheUncaughtErrorHandler()
    {
        LogCapture log;
        // The task waits on a 1 ms timer first, so the throw happens later in the event loop,
        // after startDetached has returned.
        startDetached([]() -> QCoro::Task<int> {
            QTimer timer;
            timer.start(1);
            co_await timer;
            throw AppError::exception(QStringLiteral("boom"));
        }());
        // The logged line carries the error text, then a stack trace starting at "#0 "; the
        // doubled backslash makes the expected text a literal backslash and n, so the trace is on
        // the same logged line.
        QTRY_VERIFY(log.contains(QStringLiteral("Uncaught error: Exception: boom\\n#0 ")));

        QString seen;
        // A handler set here gets the error text; the second argument is ignored.
        setUncaughtErrorHandler([&seen](const QString &error, const QString &) { seen = error; });
        // The task throws before any co_await, and the check relies on the error reaching the
        // handler before it is cleared just after.
        startDetached([]() -> QCoro::Task<> {
            throw std::runtime_error("plain");
            co_return;
        }());
        // An empty handler goes back to logging, so later checks see the log line again.
        setUncaughtErrorHandler({});
        QCOMPARE(seen, QStringLiteral("plain"));
    }

    // An error that recurs at every event logs a few lines, not one (and a
    // stack trace) for each.
    void aRecurringUncaughtErrorLogsFewLines()
    {
        setUncaughtErrorHandler({}); // the count starts again
        LogCapture log;
        for (int i = 0; i < 1000; ++i)
            reportUncaughtError(std::make_exception_ptr(AppError::exception(QStringLiteral("again"))));
        const QStringList lines = log.lines().filter(QStringLiteral("Uncaught error: Exception: again"));
        // The first 20 are each logged; after that only at 40, 80, 160, 320 and 640, since 1000
        // reports do not reach 1280.
        QCOMPARE(lines.size(), 20 + 5); // then the 40th, 80th, 160th, 320th and 640th
        QVERIFY2(lines.last().contains(QStringLiteral("(640 uncaught errors so far; the next line comes at 1280)")),
            qPrintable(lines.last()));
    }

    void theThemesHoldTheirColours_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("surface");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("secondaryText");
        QTest::addColumn<QString>("divider");
        QTest::addColumn<QString>("onError");
        QTest::newRow("light") << false << QStringLiteral("#f4f6fb") << QStringLiteral("#ffffff")
                               << QStringLiteral("#969aa6") << QStringLiteral("#eaedf6") << QStringLiteral("#ffffff");
        QTest::newRow("dark") << true << QStringLiteral("#111318") << QStringLiteral("#000000")
                              << QStringLiteral("#636774") << QStringLiteral("#171a21") << QStringLiteral("#000000");
    }

    void theThemesHoldTheirColours()
    {
        QFETCH(bool, dark);
        // AppTheme::dark_() is the dark theme; light() is the light one.
        const AppTheme theme = dark ? AppTheme::dark_() : AppTheme::light();
        QCOMPARE(theme.dark, dark);
        // The primary, tertiary and error colours are the same in both themes.
        QCOMPARE(theme.primary, QColor(0x90BFFF));
        QCOMPARE(theme.tertiary, QColor(0xFFDA78));
        QCOMPARE(theme.error, QColor(0xFF918A));
        QFETCH(QString, surface);
        QFETCH(QString, page);
        QFETCH(QString, secondaryText);
        QFETCH(QString, divider);
        QFETCH(QString, onError);
        QCOMPARE(theme.surface.name(), surface);
        QCOMPARE(theme.pageBackground.name(), page);
        QCOMPARE(theme.textSecondary.name(), secondaryText);
        // The small body text style uses the secondary text colour.
        QCOMPARE(theme.textColor(TextStyle::bodySmall).name(), secondaryText);
        QCOMPARE(theme.divider.name(), divider);
        QCOMPARE(theme.onError.name(), onError);
        // The switch track's on colour is at half opacity, within 0.01.
        QVERIFY(qAbs(theme.switchTrackOn.alphaF() - 0.5) < 0.01);
        // The palette's window colour is the page background.
        QCOMPARE(theme.palette().color(QPalette::Window).name(), page);
        // themeFor returns the same theme for its brightness.
        QCOMPARE(themeFor(dark ? ThemeBrightness::dark : ThemeBrightness::light), theme);
    }

    // Every control answers the pointer and the keyboard in the theme's
    // colours: a wash while the pointer is on it, another while it is
    // pressed, the primary colour's ring while it has the focus.
    void controlsShowHoverPressAndFocus_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<bool>("dark");
        // Every control is checked in both themes.
        for (const char *control : { "solid button", "filled icon button", "captioned icon button", "chip", "switch",
                 "top-sensors edit button", "notification row" }) {
            QTest::addRow("%s, light", control) << QString::fromLatin1(control) << false;
            QTest::addRow("%s, dark", control) << QString::fromLatin1(control) << true;
        }
    }
    void controlsShowHoverPressAndFocus()
    {
        QFETCH(QString, control);
        QFETCH(bool, dark);
        // The theme is applied to the whole application before the control is built, so the
        // control starts with that theme's colours.
        ThemeController::instance().apply(dark ? AppTheme::dark_() : AppTheme::light());
        QWidget window;
        window.resize(480, 200);
        auto *layout = new QVBoxLayout(&window);
        QWidget *widget = nullptr;
        if (control == u"solid button")
            widget = new SolidButton(QStringLiteral("check"), QStringLiteral("Save"));
        else if (control == u"filled icon button")
            widget = new FilledIconButton(QStringLiteral("add"), 20, theme().accent);
        else if (control == u"captioned icon button")
            widget = new CaptionedIconButton(QStringLiteral("lock"), QStringLiteral("Lock"), 24, 12);
        else if (control == u"chip")
            widget = new Chip(QStringLiteral("Heat"));
        else if (control == u"switch")
            widget = new ToggleSwitch();
        else if (control == u"top-sensors edit button")
            widget = new TopSensorsEditButton();
        else
            widget
                = new NotificationRow(AppNotification(QStringLiteral("n"), NotificationCategory::system,
                                          QStringLiteral("Update"), QStringLiteral("Ready."), QStringLiteral("Ready."),
                                          {}, {}, QDateTime(QDate(2025, 1, 8), QTime(9, 30))),
                    QStringLiteral("09:30"));
        layout->addWidget(widget, 0, Qt::AlignCenter);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // The looks are the control's pictures at rest, hovered, pressed and focused.
        const ControlLooks looks = looksOf(widget);
        QVERIFY2(looks.hovered != looks.rest, "the pointer on it shows");
        // Pressed must differ from both hover and rest, so a press is not just hover again.
        QVERIFY2(looks.pressed != looks.hovered && looks.pressed != looks.rest, "a press on it shows");
        // The primary colour must appear when focused and not at rest, so it is the focus that
        // brings it.
        QVERIFY2(holdsColour(looks.focused, theme().primary) && !holdsColour(looks.rest, theme().primary),
            "the focus shows as a ring in the primary colour");
        // The light theme is put back so the next row starts from it.
        ThemeController::instance().apply(AppTheme::light());
    }

    // The beta notice's box and texts change with the theme; the accent does not.
    void theNamedColoursOfEachTheme_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("noticeTint");
        QTest::addColumn<QString>("noticeText");
        QTest::newRow("light") << false << QStringLiteral("#fffff3e0") << QStringLiteral("#ffe65100");
        QTest::newRow("dark") << true << QStringLiteral("#4de65100") << QStringLiteral("#ffffb74d");
    }

    void theNamedColoursOfEachTheme()
    {
        QFETCH(bool, dark);
        QFETCH(QString, noticeTint);
        QFETCH(QString, noticeText);
        const AppTheme theme = dark ? AppTheme::dark_() : AppTheme::light();
        // The accent, muted, danger and notice ink colours are the same in both themes.
        QCOMPARE(theme.accent, QColor(0xFF9800));
        QCOMPARE(theme.muted, QColor(0x9E9E9E));
        QCOMPARE(theme.danger, QColor(0xF44336));
        QCOMPARE(theme.noticeInk, QColor(0xE65100));
        // HexArgb puts alpha first: the light tint is opaque, the dark one is the notice ink at
        // alpha 0x4d.
        QCOMPARE(theme.noticeTint.name(QColor::HexArgb), noticeTint);
        QCOMPARE(theme.noticeText.name(QColor::HexArgb), noticeText);
    }

    void anIconOnADisc_data()
    {
        QTest::addColumn<bool>("square");
        QTest::addColumn<bool>("cornerFilled");
        QTest::newRow("round") << false << false;
        QTest::newRow("rounded square") << true << true;
    }

    // The one painter of an icon on a disc: the ground fills the disc (a
    // circle, or a square with rounded corners), the icon sits at its centre.
    void anIconOnADisc()
    {
        QFETCH(bool, square);
        QFETCH(bool, cornerFilled);
        const QColor ground(0x1565C0);
        const QColor ink(0xFFEB3B);
        // A transparent 64 by 64 picture, so any pixel left at alpha 0 was not painted.
        QImage picture(64, 64, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        {
            QPainter painter(&picture);
            // A corner radius of 8 makes a rounded square; no radius gives a circle.
            paintIconDisc(painter, QRectF(0, 0, 64, 64), QStringLiteral("home"), 32, ground, ink,
                square ? std::optional<qreal>(8) : std::nullopt);
        }
        // The 32 px icon sits in 16 to 48 on both axes, so (32, 3) is inside the disc but above
        // the icon.
        QCOMPARE(picture.pixelColor(32, 3), ground); // inside the disc, outside the icon
        // (4, 4) is about 39.6 px from the centre (32, 32), outside a circle of radius 32; it is
        // only 5.7 px from the rounded corner's centre (8, 8), inside the radius of 8, so the
        // square fills it.
        QCOMPARE(picture.pixelColor(4, 4) == ground, cornerFilled);
        // The icon's central 32 by 32 square must hold more than 20 ink pixels.
        QVERIFY(pixelsNear(picture.copy(16, 16, 32, 32), ink) > 20);
        // A transparent ground: the icon alone.
        picture.fill(Qt::transparent);
        {
            QPainter painter(&picture);
            // The last argument is left out, which gives the round disc.
            paintIconDisc(painter, QRectF(0, 0, 64, 64), QStringLiteral("home"), 32, Qt::transparent, ink);
        }
        // A transparent ground paints nothing where the disc would be.
        QCOMPARE(picture.pixelColor(32, 3).alpha(), 0);
        QVERIFY(pixelsNear(picture.copy(16, 16, 32, 32), ink) > 20);
    }

    void applyingAThemeCrossFadesToIt()
    {
        ThemeController &controller = ThemeController::instance();
        controller.apply(AppTheme::light());
        QCOMPARE(QApplication::palette().color(QPalette::Window), QColor(Qt::white));
        QSignalSpy changed(&controller, &ThemeController::changed);
        // A 200 ms cross-fade: the target is the dark theme at once, while the current theme gets
        // there over time.
        controller.apply(AppTheme::dark_(), 200);
        QCOMPARE(controller.target(), AppTheme::dark_());
        QTRY_COMPARE(controller.current(), AppTheme::dark_());
        // changed fires at least once during the fade.
        QVERIFY(changed.count() >= 1);
        QCOMPARE(QApplication::palette().color(QPalette::Window), QColor(Qt::black));
        const AppTheme half = AppTheme::lerp(AppTheme::light(), AppTheme::dark_(), 0.5);
        // Halfway between the white and the black page background is grey at 0.5.
        QCOMPARE(half.pageBackground, QColor::fromRgbF(0.5, 0.5, 0.5));
        controller.apply(AppTheme::light());
    }

    void thePulseWaveRunsForwardAndBackOnTheEaseInOutCurve_data()
    {
        // halfPeriod is the time of one forward leg; a full cycle, forward and back, is twice
        // that.
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<int>("halfPeriod");
        QTest::addColumn<double>("position");
        QTest::newRow("start") << qint64(0) << 1000 << 0.0;
        // cubic-bezier(0.42, 0, 0.58, 1) at a quarter of the way: 0.129 (InOutCubic would give 0.0625).
        QTest::newRow("a quarter") << qint64(250) << 1000 << 0.129;
        QTest::newRow("halfway") << qint64(500) << 1000 << 0.5;
        QTest::newRow("the turn") << qint64(1000) << 1000 << 1.0;
        // 1750 is 250 ms before the back leg ends at 2000, so it mirrors the 250 row.
        QTest::newRow("a quarter back") << qint64(1750) << 1000 << 0.129;
        // 2250 is one 2000 ms cycle after 250.
        QTest::newRow("a period later") << qint64(2250) << 1000 << 0.129;
        // Negative times wrap like others: -250 falls where 1750 does.
        QTest::newRow("before the start") << qint64(-250) << 1000 << 0.129;
        // A zero half-period gives 0, not a division by zero.
        QTest::newRow("no period") << qint64(500) << 0 << 0.0;
    }
    void thePulseWaveRunsForwardAndBackOnTheEaseInOutCurve()
    {
        QFETCH(qint64, ms);
        QFETCH(int, halfPeriod);
        QFETCH(double, position);
        QVERIFY2(
            qAbs(pulseWave(ms, halfPeriod) - position) < 0.002, qPrintable(QString::number(pulseWave(ms, halfPeriod))));
    }

    // The card's icon: 1.0 down to 0.3 in 1500 ms and back; the logo's pulse:
    // 0 to 1 in 1400 ms and back; both on the ease-in-out curve (0.129 at a quarter).
    void theCardPulseAndTheLogoFollowTheOneWave_data()
    {
        QTest::addColumn<bool>("logo");
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<double>("value");
        QTest::newRow("card at the start") << false << qint64(0) << 1.0;
        // The card's value is 1 − 0.7 × wave over 1500 ms: at 375, a quarter of 1500, it is 1 −
        // 0.7 × 0.129 = 0.9097.
        QTest::newRow("card a quarter down") << false << qint64(375) << 0.9097;
        QTest::newRow("card midway down") << false << qint64(750) << 0.65;
        QTest::newRow("card at the bottom") << false << qint64(1500) << 0.3;
        // At 1875, a quarter into the way back, the wave is 1 − 0.129 = 0.871, so 1 − 0.7 × 0.871
        // = 0.3903.
        QTest::newRow("card a quarter back up") << false << qint64(1875) << 0.3903;
        QTest::newRow("card back up") << false << qint64(3000) << 1.0;
        QTest::newRow("card a period later") << false << qint64(3375) << 0.9097;
        QTest::newRow("logo at the start") << true << qint64(0) << 0.0;
        // The logo follows the wave itself over 1400 ms: 350 is a quarter, so 0.129.
        QTest::newRow("logo a quarter up") << true << qint64(350) << 0.129;
        QTest::newRow("logo halfway") << true << qint64(700) << 0.5;
        QTest::newRow("logo at the top") << true << qint64(1400) << 1.0;
        QTest::newRow("logo halfway back") << true << qint64(2100) << 0.5;
        QTest::newRow("logo back down") << true << qint64(2800) << 0.0;
        QTest::newRow("logo a period later") << true << qint64(3150) << 0.129;
    }
    void theCardPulseAndTheLogoFollowTheOneWave()
    {
        QFETCH(bool, logo);
        QFETCH(qint64, ms);
        QFETCH(double, value);
        // Both values are compared within 0.002.
        const double seen = logo ? PulsingLogo::pulseAt(ms) : PulseClock::opacityAfter(ms);
        QVERIFY2(qAbs(seen - value) < 0.002, qPrintable(QString::number(seen)));
    }
};

// QTEST_MAIN provides main(), which creates the application and runs every private slot in turn.
QTEST_MAIN(TestUiKit)
#include "test_ui_kit.moc"
