// The application: its window and icon, its layout file, and its end while a request is under way.
#include "gui_fixture.h"

#include "egress_version.h"

#include <QFile>
#include <QIcon>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>

#include <stdexcept>

using billing_sim::Fault;

class TestApplication : public GuiFixture {
    Q_OBJECT

public:
    using GuiFixture::GuiFixture;

private slots:
    void window_has_the_program_icon_and_id();
    void closing_during_a_request_ends_cleanly();
    void missing_or_broken_layout_is_reported();
};

void TestApplication::window_has_the_program_icon_and_id()
{
    // The PNGs are compiled into the program: each size the window system may ask for decodes.
    // The icon is set just after the window's first paint.
    QTRY_VERIFY(!sm->windowIcon().availableSizes().isEmpty());
    const QIcon icon = sm->windowIcon();
    for (int size : {16, 24, 32, 48, 64, 128}) {
        QVERIFY(icon.availableSizes().contains(QSize(size, size)));
        QCOMPARE(icon.pixmap(QSize(size, size), 1.0).size(), QSize(size, size));
    }
    QCOMPARE(QGuiApplication::desktopFileName(), QString::fromLatin1(egress_app_id));
    QCOMPARE(QCoreApplication::applicationVersion(), QString::fromLatin1(egress_version));
}

void TestApplication::closing_during_a_request_ends_cleanly()
{
    service_->add_account("AK-C", "SK-C", slow_usage().json(), slow_pace);
    fill("AK-C", "SK-C", "30");
    QTest::mouseClick(login()->findChild<QPushButton*>("login_button"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return login()->findChild<QProgressBar*>("busy")->value() > 0; }, scaled_ms(20'000)));

    sm->close();
    QVERIFY(!sm->isVisible());
    rebuild(); // destroys the screens, and with them the request under way, as the end of the run does
    // The connection ends with them, before the answer does.
    QTRY_COMPARE_WITH_TIMEOUT(service_->answers_cut_short(), std::size_t(1), scaled_ms(10'000));
    QCOMPARE(sm->current(), QStringLiteral("login"));
    QVERIFY(!popup());
}

void TestApplication::missing_or_broken_layout_is_reported()
{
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
        app_.set_resource_dirs({c.dir});
        try {
            app_.build();
            QFAIL("built");
        } catch (const std::runtime_error& e) {
            QVERIFY2(QString::fromUtf8(e.what()).startsWith(c.message), e.what());
        }
    }
    QVERIFY(!sm);
    app_.set_resource_dirs({QCoreApplication::applicationDirPath() + "/resources"});
    rebuild();
}

EGRESS_GUI_TEST_MAIN(TestApplication)
#include "test_gui_app.moc"
