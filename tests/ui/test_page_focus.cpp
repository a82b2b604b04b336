// The keyboard focus across the pages of the window: when a pushed page goes,
// the focus comes back to the widget that had it when the page was pushed,
// else to the page now on top; a keyboard user goes on from there.
#include "screens/dashboard/dashboard_screen.h"
#include "services/user_preferences_service.h"
#include "support/warnings.h"
#include "ui/dashboard_homes.h"
#include "ui/kit/app_theme.h"
#include "ui/kit/page_stack.h"
#include "ui/ui_state.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace quillane;
using namespace Qt::StringLiterals;

namespace {

// A root page of two buttons in an active window.
struct PlainStack {
    ui::PageStack stack;
    QWidget *root = new QWidget;
    QPointer<QPushButton> first = new QPushButton(u"First"_s, root);
    QPointer<QPushButton> second = new QPushButton(u"Second"_s, root);

    PlainStack()
    {
        auto *column = new QVBoxLayout(root);
        column->addWidget(first);
        column->addWidget(second);
        stack.setRoot(root);
        showDashboardWindow(stack);
    }

    // A page with a button of its own, pushed over the others.
    QPushButton *push()
    {
        auto *page = new QWidget;
        auto *button = new QPushButton(u"On the page"_s, page);
        (new QVBoxLayout(page))->addWidget(button);
        stack.push(page);
        button->setFocus(Qt::TabFocusReason);
        return button;
    }
};

} // namespace

class TestPageFocus : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        failOnUnexpectedWarnings();
        ui::ThemeController::instance().apply(ui::AppTheme::light());
    }

    // The bell opens the notifications screen and the person button the
    // profile, each from the keyboard; their back arrow hands the focus back
    // to the button, and Space opens the page again.
    void theBackArrowHandsTheFocusBackToTheOpener_data()
    {
        QTest::addColumn<QString>("opener");
        QTest::newRow("notifications") << u"notificationsBell"_s;
        QTest::newRow("profile") << u"profileButton"_s;
    }
    void theBackArrowHandsTheFocusBackToTheOpener()
    {
        QFETCH(QString, opener);
        UiState state;
        fillSampleDashboardHome(*state);
        UserPreferencesService preferences(&state.preferences);
        ui::PageStack stack;
        auto *screen = new DashboardScreen(*state, nullptr, &preferences);
        stack.setRoot(screen);
        showDashboardWindow(stack);
        QVERIFY(QTest::qWaitForWindowActive(&stack));
        auto *button = screen->findChild<QAbstractButton *>(opener);
        QVERIFY(button);
        button->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), button);

        for (int round = 0; round < 2; ++round) {
            QTest::keyClick(button, Qt::Key_Space);
            QTRY_COMPARE(stack.depth(), 2);
            QWidget *page = stack.top();
            auto *back = page->findChild<QAbstractButton *>(u"backButton"_s);
            QVERIFY(back);
            QTest::mouseClick(back, Qt::LeftButton);
            QTRY_COMPARE(stack.depth(), 1);
            QCOMPARE(QApplication::focusWidget(), button);
        }
    }

    // The widget that had the focus is gone or hidden: the page now on top takes it.
    void theFocusFallsToThePageOnTop_data()
    {
        QTest::addColumn<bool>("deleted");
        QTest::newRow("opener deleted") << true;
        QTest::newRow("opener hidden") << false;
    }
    void theFocusFallsToThePageOnTop()
    {
        QFETCH(bool, deleted);
        PlainStack s;
        QVERIFY(QTest::qWaitForWindowActive(&s.stack));
        s.first->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), s.first.data());
        QPushButton *onPage = s.push();
        QTRY_COMPARE(QApplication::focusWidget(), onPage);
        if (deleted)
            delete s.first;
        else
            s.first->hide();
        QVERIFY(s.stack.pop());
        QCOMPARE(QApplication::focusWidget(), s.root);
        // Tab goes on among the page's controls.
        QTest::keyClick(s.root, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), s.second.data());
    }

    // Closing a page closes the pages above it too; the focus goes back to
    // what had it when the lowest of them was pushed.
    void closingAPageWithPagesAboveHandsTheFocusToItsOpener()
    {
        PlainStack s;
        QVERIFY(QTest::qWaitForWindowActive(&s.stack));
        s.second->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), s.second.data());
        QPushButton *onFirstPage = s.push();
        QWidget *firstPage = s.stack.top();
        QTRY_COMPARE(QApplication::focusWidget(), onFirstPage);
        s.push();
        QCOMPARE(s.stack.depth(), 3);
        QVERIFY(s.stack.close(firstPage));
        QCOMPARE(s.stack.depth(), 1);
        QCOMPARE(QApplication::focusWidget(), s.second.data());
    }

    // The focus held outside the pages that go (in a window-level control) stays there.
    void aFocusOutsideThePoppedPagesStays()
    {
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        auto *outside = new QPushButton(u"Outside"_s);
        auto *stack = new ui::PageStack;
        auto *root = new QPushButton(u"Root"_s);
        column->addWidget(outside);
        column->addWidget(stack);
        stack->setRoot(root);
        window.resize(400, 300);
        window.show();
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        root->setFocus(Qt::TabFocusReason);
        stack->push(new QPushButton(u"Page"_s));
        outside->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), outside);
        QVERIFY(stack->pop());
        QCOMPARE(QApplication::focusWidget(), outside);
    }
};

QTEST_MAIN(TestPageFocus)
#include "test_page_focus.moc"
