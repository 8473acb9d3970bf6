// The window on a screen shorter than the window (800x480, the offscreen platform configured by
// small_screen.json; 1920x1080 at 2x, full_hd_screen.json): it opens centred across the screen,
// takes its height, and every control can still be reached.
#include "gui_fixture.h"

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

class TestSmallScreen : public GuiFixture {
    Q_OBJECT

public:
    using GuiFixture::GuiFixture;

private slots:
    void window_fits_and_its_screens_scroll();
};

namespace {

// The widget has the focus and shows inside the window, not below its edge.
bool reachable(QWidget* widget)
{
    const QRect in_window(widget->mapTo(sm, QPoint(0, 0)), widget->size());
    return widget->hasFocus() && sm->rect().contains(in_window) && !widget->visibleRegion().isEmpty();
}

} // namespace

void TestSmallScreen::window_fits_and_its_screens_scroll()
{
    const QRect available = sm->QWidget::screen()->availableGeometry();
    QVERIFY(available.size() == QSize(800, 480) || available.size() == QSize(960, 540));
    QTRY_VERIFY(available.contains(sm->frameGeometry()));
    QCOMPARE(sm->width(), EgressMeterApp::window_size.width());
    QVERIFY(sm->height() < EgressMeterApp::window_size.height());
    // In the middle across (to within half its frame, which the window system adds once the
    // window is shown), and from the top of the screen to its bottom.
    const QRect frame = sm->frameGeometry();
    const int slack = (frame.width() - sm->width()) / 2 + 1;
    QVERIFY2(qAbs(frame.center().x() - available.center().x()) <= slack,
             qPrintable(QStringLiteral("frame from x %1 to %2").arg(frame.left()).arg(frame.right())));
    QCOMPARE(frame.top(), available.top());
    QCOMPARE(frame.bottom(), available.bottom());

    // The form scrolls, and Tab brings each control into view.
    auto* scroll = login()->findChild<QScrollArea*>("login_scroll");
    QVERIFY(scroll);
    QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
    QVERIFY(activate(sm));
    QTRY_COMPARE(QApplication::focusWidget(), login()->access.data());
    login()->access->setText("AK-A");
    login()->secret->setText("SK-A");
    login()->days->setText("30");
    auto* log_in = login()->findChild<QPushButton*>("login_button");
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(reachable(log_in));
    QTest::keyClick(log_in, Qt::Key_Return);
    QTRY_COMPARE(sm->current(), QStringLiteral("main"));

    // The result screen starts with the total in view, and the exact figure, the chart, Refresh,
    // Copy and Log out come into view by Tab.
    QTRY_VERIFY(reachable(result_screen()->egress_value));
    const QWidget* in_order[] = {result_screen()->findChild<QLabel*>("egress_bytes"), chart(),
                                 result_screen()->findChild<QToolButton*>("refresh_button"),
                                 result_screen()->findChild<QPushButton*>("copy_button"),
                                 result_screen()->findChild<QPushButton*>("logout_button")};
    for (const QWidget* next : in_order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
        QVERIFY(reachable(QApplication::focusWidget()));
    }
}

EGRESS_GUI_TEST_MAIN(TestSmallScreen)
#include "test_gui_small_screen.moc"
