// The application: its window and icon, its layout file, and its end while a request is under way.
#include "gui_fixture.h"

#include "egress_version.h"

#include <QAbstractButton>
#include <QFile>
#include <QIcon>
#include <QLineEdit>
#include <QMargins>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

using billing_sim::Fault;

class TestApplication : public GuiFixture {
    Q_OBJECT

public:
    using GuiFixture::GuiFixture;

private slots:
    void window_has_the_program_icon_and_id();
    void fixed_window_offers_no_maximise();
    void closing_during_a_request_ends_cleanly();
    void missing_or_broken_layout_is_reported();
    void screens_take_events_before_their_layout_is_bound_data();
    void screens_take_events_before_their_layout_is_bound();
    void keys_of_the_window_on_both_screens_data();
    void keys_of_the_window_on_both_screens();
    void return_presses_the_focused_button();
    void window_size_for_the_screen_data();
    void window_size_for_the_screen();
    void screens_are_readable_under_light_and_dark_palettes_data();
    void screens_are_readable_under_light_and_dark_palettes();
    void focus_rings_stand_out_data();
    void focus_rings_stand_out();
};

void TestApplication::window_has_the_program_icon_and_id()
{
    // The PNGs are compiled into the program: each size the window system may ask for decodes.
    // The icon is set just after the window's first paint.
    QTRY_VERIFY(!sm->windowIcon().availableSizes().isEmpty());
    const QIcon icon = sm->windowIcon();
    for (int size : {16, 24, 32, 48, 64, 128}) {
        QVERIFY(icon.availableSizes().contains(QSize(size, size)));
        // QIcon may hand out a smaller pixmap than asked for but does not enlarge one, so an equal
        // size shows that this very size was decoded. The ratio of 1.0 keeps the result in plain
        // pixels on a scaled screen.
        QCOMPARE(icon.pixmap(QSize(size, size), 1.0).size(), QSize(size, size));
    }
    QCOMPARE(QGuiApplication::desktopFileName(), QString::fromLatin1(egress_app_id));
    QCOMPARE(QCoreApplication::applicationVersion(), QString::fromLatin1(egress_version));
}

void TestApplication::fixed_window_offers_no_maximise()
{
    // The window manager draws what the flags ask for; a fixed size has nothing to maximise.
    const Qt::WindowFlags flags = sm->windowFlags();
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(flags & Qt::WindowTitleHint);
    QCOMPARE(sm->minimumSize(), sm->maximumSize());
}

void TestApplication::closing_during_a_request_ends_cleanly()
{
    // The slow pace keeps the answer arriving long enough for the window to be closed in the
    // middle of it.
    service_->add_account("AK-C", "SK-C", slow_usage().json(), slow_pace);
    fill("AK-C", "SK-C", "30");
    QTest::mouseClick(login()->findChild<QPushButton*>("login_button"), Qt::LeftButton);
    // A value above 0 means that part of the body has arrived, so the close below falls within the
    // answer and not before it.
    QVERIFY(QTest::qWaitFor([&] { return login()->findChild<QProgressBar*>("busy")->value() > 0; }, scaled_ms(20'000)));

    // Closing only hides the window here; the request lives on until the screens are destroyed by
    // the rebuild.
    sm->close();
    QVERIFY(!sm->isVisible());
    rebuild(); // destroys the screens, and with them the request under way, as the end of the run does
    // The connection ends with them, before the answer does.
    QTRY_COMPARE_WITH_TIMEOUT(service_->answers_cut_short(), std::size_t(1), scaled_ms(10'000));
    // This is the new window: it starts at the login screen, and the request that was dropped has
    // raised no popup in it.
    QCOMPARE(sm->current(), QStringLiteral("login"));
    QVERIFY(!popup());
}

void TestApplication::missing_or_broken_layout_is_reported()
{
    // Three ways to fail: no file at all, a file cut off inside a tag so that it is not
    // well-formed XML, and a well-formed file whose login screen lacks its inputs.
    QTemporaryDir empty_dir, broken_dir, incomplete_dir;
    QFile broken(broken_dir.filePath("my.ui"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("<ui version=\"4.0\"><widget class=");
    broken.close();
    QFile incomplete(incomplete_dir.filePath("my.ui"));
    QVERIFY(incomplete.open(QIODevice::WriteOnly));
    incomplete.write(R"(<ui version="4.0"><widget class="WindowManager" name="sm">
        <widget class="LoginWindow" name="login"/><widget class="MainWindow" name="main"/></widget></ui>)");
    incomplete.close();

    const struct {
        QString dir;
        QString message;
    } cases[] = {
        {empty_dir.path(), QStringLiteral("The layout file my.ui was not found")},
        {broken_dir.path(), QStringLiteral("The layout file my.ui could not be used")},
        {incomplete_dir.path(), QStringLiteral("The layout file has no QLineEdit called \"access\"")},
    };
    for (const auto& c : cases) {
        // The list of directories is replaced, not extended, so the good layout file cannot be
        // found in place of the row's own.
        app_.set_resource_dirs({c.dir});
        try {
            app_.build();
            QFAIL("built");
        } catch (const std::runtime_error& e) {
            // Only the start is compared, which leaves room for details after it; the full text is
            // printed on failure.
            QVERIFY2(QString::fromUtf8(e.what()).startsWith(c.message), e.what());
        }
    }
    // A build that throws must leave no half-made window behind.
    QVERIFY(!sm);
    // The application object outlives this test, so the real directory is put back before a window
    // is built again.
    app_.set_resource_dirs({QCoreApplication::applicationDirPath() + "/resources"});
    rebuild();
}

void TestApplication::screens_take_events_before_their_layout_is_bound_data()
{
    QTest::addColumn<QString>("screen_class");
    QTest::newRow("login screen") << QStringLiteral("LoginWindow");
    QTest::newRow("result screen") << QStringLiteral("MainWindow");
    QTest::newRow("chart") << QStringLiteral("DailyChart");
    QTest::newRow("screen manager") << QStringLiteral("WindowManager");
}

void TestApplication::screens_take_events_before_their_layout_is_bound()
{
    // The layout loader makes a screen first and its children after; some Qt versions show and
    // hide it while it is being put into the screen manager. Nothing of the layout is bound yet.
    QFETCH(QString, screen_class);
    WindowManager manager;
    auto* other = new QWidget(&manager);
    manager.addWidget(other);
    manager.show();
    QWidget* screen = nullptr;
    if (screen_class == QLatin1String("LoginWindow"))
        screen = new LoginWindow(&manager);
    else if (screen_class == QLatin1String("MainWindow"))
        screen = new MainWindow(&manager);
    else if (screen_class == QLatin1String("DailyChart"))
        screen = new DailyChart(&manager);
    else
        screen = new WindowManager(&manager);
    manager.insertWidget(0, screen);
    manager.setCurrentWidget(screen);
    QVERIFY(QTest::qWaitForWindowExposed(&manager));
    screen->resize(300, 200);
    QTest::keyClick(screen, Qt::Key_Right);
    QTest::keyClick(screen, Qt::Key_Escape);
    manager.setCurrentWidget(other); // hides it
    QVERIFY(!screen->isVisible());
    manager.setCurrentWidget(screen);
    QVERIFY(screen->isVisible());
    manager.close();
    QVERIFY(!screen->isVisible());
}

void TestApplication::keys_of_the_window_on_both_screens_data()
{
    QTest::addColumn<QString>("screen");
    QTest::addColumn<int>("close_key"); // with Ctrl
    QTest::newRow("login, Ctrl+Q") << "login" << int(Qt::Key_Q);
    QTest::newRow("result, Ctrl+Q") << "main" << int(Qt::Key_Q);
    QTest::newRow("login, Ctrl+W") << "login" << int(Qt::Key_W);
    QTest::newRow("result, Ctrl+W") << "main" << int(Qt::Key_W);
}

void TestApplication::keys_of_the_window_on_both_screens()
{
    QFETCH(QString, screen);
    QFETCH(int, close_key);
    if (screen == "main") {
        fill("AK-A", "SK-A", "30");
        press();
    }
    QCOMPARE(sm->current(), screen);
    QVERIFY(activate(sm));
    QTRY_VERIFY(QApplication::focusWidget());

    // F1 wherever the focus is, and the screen's own About button, open the About box over it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
    QTRY_VERIFY(about_box());
    QCOMPARE(about_box()->parentWidget(), sm->currentWidget());
    about_box()->close();
    QTRY_VERIFY(!about_box());
    auto* about = sm->currentWidget()->findChild<QToolButton*>(
        screen == "login" ? QStringLiteral("about_button") : QStringLiteral("result_about_button"));
    QVERIFY(about);
    QCOMPARE(about->accessibleName(), QStringLiteral("About Egress Meter"));
    QTest::mouseClick(about, Qt::LeftButton);
    QTRY_VERIFY(about_box());
    about_box()->close();
    QTRY_VERIFY(!about_box());

    // Ctrl+Q and Ctrl+W close the window, which ends the run.
    QVERIFY(activate(sm));
    QTRY_VERIFY(QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(close_key), Qt::ControlModifier);
    QTRY_VERIFY(!sm->isVisible());
    rebuild();
}

void TestApplication::return_presses_the_focused_button()
{
    QVERIFY(activate(sm));
    fill("AK-A", "SK-A", "30");
    const auto press_key = [](QWidget* button, Qt::Key key) {
        button->setFocus();
        QTest::keyClick(button, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    };
    auto* toggle = login()->findChild<QToolButton*>("show_secret");
    press_key(toggle, Qt::Key_Return);
    QCOMPARE(login()->secret->echoMode(), QLineEdit::Normal);
    press_key(login()->findChild<QPushButton*>("login_button"), Qt::Key_Enter);
    QTRY_COMPARE(sm->current(), QStringLiteral("main"));

    // On the result screen Return presses Refresh, not Log out, when Refresh has the focus.
    auto* refresh = result_screen()->findChild<QToolButton*>("refresh_button");
    press_key(refresh, Qt::Key_Return);
    QTRY_COMPARE(service_->request_count(), std::size_t(2));
    QTRY_VERIFY(refresh->isEnabled());
    QCOMPARE(sm->current(), QStringLiteral("main"));
    press_key(result_screen()->findChild<QPushButton*>("logout_button"), Qt::Key_Return);
    QCOMPARE(sm->current(), QStringLiteral("login"));
}

// The expected size is the available one less the frame's margins, no larger than window_size and
// no smaller than 260 by 240. For the short laptop screen the height is 574 - 30 - 1 = 543, while
// the width has room and stays full.
void TestApplication::window_size_for_the_screen_data()
{
    QTest::addColumn<QSize>("available");
    QTest::addColumn<QMargins>("frame");
    QTest::addColumn<QSize>("size");
    const QSize full = EgressMeterApp::window_size;
    QTest::newRow("room to spare") << QSize(1920, 1040) << QMargins(1, 30, 1, 1) << full;
    // The margins add up to 2 across and 31 down, so the full size fits with nothing over.
    QTest::newRow("exactly") << full + QSize(2, 31) << QMargins(1, 30, 1, 1) << full;
    // 1366x768 at 125 %, less a panel; 2x on 1600x1000.
    QTest::newRow("short laptop screen") << QSize(1093, 574) << QMargins(1, 30, 1, 1) << QSize(full.width(), 543);
    QTest::newRow("2x") << QSize(800, 480) << QMargins(0, 0, 0, 0) << QSize(full.width(), 480);
    QTest::newRow("narrow") << QSize(400, 900) << QMargins(2, 2, 2, 2) << QSize(396, full.height());
    // The lower limit wins over the screen: the result is larger than the 200 by 150 available.
    QTest::newRow("tiny") << QSize(200, 150) << QMargins() << QSize(260, 240);
}

void TestApplication::window_size_for_the_screen()
{
    QFETCH(QSize, available);
    QFETCH(QMargins, frame);
    QFETCH(QSize, size);
    QCOMPARE(EgressMeterApp::fitted_window_size(available, frame), size);
}

void TestApplication::screens_are_readable_under_light_and_dark_palettes_data()
{
    add_palette_rows();
}

void TestApplication::screens_are_readable_under_light_and_dark_palettes()
{
    QFETCH(QPalette, palette);
    QFETCH(bool, dark);
    const DesktopTheme theme(palette);
    rebuild();
    QCOMPARE(sm->property("dark").toBool(), dark);

    const auto check = [](QWidget* screen, std::initializer_list<const char*> names) {
        for (const char* name : names) {
            auto* widget = screen->findChild<QWidget*>(QString::fromLatin1(name));
            QVERIFY2(widget && widget->isVisible(), name);
            const double ratio = drawn_text_contrast(sm, widget);
            QVERIFY2(ratio >= 4.5,
                     qPrintable(QStringLiteral("%1: contrast %2:1").arg(QLatin1String(name)).arg(ratio, 0, 'f', 2)));
        }
    };
    login()->access->setText("AK-A"); // an input with text and one with its placeholder
    check(login(),
          {"title", "subtitle", "access_label", "access", "days", "show_secret", "login_button", "keys_destination"});
    // The form's card follows the desktop.
    const QImage login_image = sm->grab().toImage();
    auto* card = login()->findChild<QWidget*>("card");
    QCOMPARE(login_image.pixelColor(card->mapTo(sm, QPoint(card->width() / 2, 8))).lightness() < 128, dark);
    // And follows it when the desktop switches while the window is open.
    QApplication::setPalette(dark ? light_palette() : dark_palette());
    QTRY_COMPARE(sm->property("dark").toBool(), !dark);
    QCOMPARE(sm->grab().toImage().pixelColor(card->mapTo(sm, QPoint(card->width() / 2, 8))).lightness() < 128, !dark);
    QApplication::setPalette(palette);
    QTRY_COMPARE(sm->property("dark").toBool(), dark);

    fill("AK-A", "SK-A", "30");
    press();
    QTest::mouseClick(result_screen()->findChild<QPushButton*>("copy_button"), Qt::LeftButton);
    check(result_screen(),
          {"egress", "egress_value", "egress_bytes", "egress_period", "egress_window", "chart_detail", "units_note",
           "fetched", "refresh_button", "copy_button", "logout_button", "copied"});
}

namespace {

// How thick the ring is that the focus draws around `button`, in the window's pixels at 1x: along
// the middle of each side, the pixels near the edge whose colour changes by at least 3:1 between
// the focus on `elsewhere` and on the button; the thinnest side counts.
double focus_ring_thickness(QWidget* button, QWidget* elsewhere)
{
    elsewhere->setFocus(Qt::TabFocusReason);
    const QImage before = sm->grab().toImage();
    button->setFocus(Qt::TabFocusReason);
    const QImage after = sm->grab().toImage();
    const qreal scale = after.devicePixelRatio();
    const QRect area(QPoint(qRound(button->mapTo(sm, QPoint(0, 0)).x() * scale),
                            qRound(button->mapTo(sm, QPoint(0, 0)).y() * scale)),
                     QSize(qRound(button->width() * scale), qRound(button->height() * scale)));
    const QPoint middle = area.center();
    const std::pair<QPoint, QPoint> sides[] = {{{middle.x(), area.top()}, {0, 1}},
                                               {{middle.x(), area.bottom()}, {0, -1}},
                                               {{area.left(), middle.y()}, {1, 0}},
                                               {{area.right(), middle.y()}, {-1, 0}}};
    int thinnest = std::numeric_limits<int>::max();
    for (const auto& [edge, inward] : sides) {
        int changed = 0;
        for (int depth = 0; depth < qRound(5 * scale); ++depth) {
            const QPoint at = edge + inward * depth;
            if (contrast(before.pixel(at), after.pixel(at)) >= 3.0)
                ++changed;
        }
        thinnest = std::min(thinnest, changed);
    }
    return thinnest / scale;
}

} // namespace

void TestApplication::focus_rings_stand_out_data()
{
    add_palette_rows();
}

// Where the focus is must be seen at a glance on every button: a ring at least 2 px thick that
// differs 3:1 from what is there without the focus.
void TestApplication::focus_rings_stand_out()
{
    QFETCH(QPalette, palette);
    const DesktopTheme theme(palette);
    rebuild();
    QVERIFY(activate(sm));
    const auto check = [](QWidget* screen, QWidget* elsewhere, std::initializer_list<const char*> names) {
        for (const char* name : names) {
            auto* button = screen->findChild<QAbstractButton*>(QString::fromLatin1(name));
            QVERIFY2(button && button->isVisible(), name);
            const double thickness = focus_ring_thickness(button, elsewhere);
            QVERIFY2(thickness >= 2,
                     qPrintable(QStringLiteral("%1: a ring of %2 px").arg(QLatin1String(name)).arg(thickness)));
        }
    };
    check(login(), login()->access, {"login_button", "show_secret", "about_button"});

    // While an answer arrives: Cancel on the form, then Cancel in the result screen's refresh row.
    service_->add_account("AK-C", "SK-C", slow_usage().json(), slow_pace);
    fill("AK-C", "SK-C", "30");
    QTest::mouseClick(login()->findChild<QPushButton*>("login_button"), Qt::LeftButton);
    QVERIFY(login()->busy());
    check(login(), login()->findChild<QWidget*>("about_button"), {"cancel_button"});
    login()->cancelBtn();

    fill("AK-A", "SK-A", "30");
    press();
    check(result_screen(), result_screen()->egress_value,
          {"copy_button", "refresh_button", "logout_button", "result_about_button"});
    service_->add_account("AK-A", "SK-A", slow_usage().json(), slow_pace);
    result_screen()->findChild<QToolButton*>("refresh_button")->click();
    QVERIFY(result_screen()->refreshing());
    check(result_screen(), result_screen()->egress_value, {"refresh_cancel_button"});
    login()->cancelBtn();
}

EGRESS_GUI_TEST_MAIN(TestApplication)
#include "test_gui_app.moc"
