// The application: its window and icon, its layout file, and its end while a request is under way.
#include "gui_fixture.h"

#include "egress_version.h"
#include "ui/about_box.h"
#include "ui/billing_module.h"

#include <QFile>
#include <QIcon>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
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
    void missing_billing_module_fails_cleanly_data();
    void missing_billing_module_fails_cleanly();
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
    QVERIFY(QTest::qWaitFor([&] { return login()->findChild<QProgressBar*>("busy")->value() > 0; }, 20'000));

    sm->close();
    QVERIFY(!sm->isVisible());
    rebuild(); // destroys the screens, and with them the request under way, as the end of the run does
    // The connection ends with them, before the answer does.
    QTRY_COMPARE_WITH_TIMEOUT(service_->answers_cut_short(), std::size_t(1), 10'000);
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

void TestApplication::missing_billing_module_fails_cleanly_data()
{
    QTest::addColumn<QByteArray>("module_content"); // empty: no module file at all
    QTest::addColumn<QString>("said");
    QTest::newRow("not there") << QByteArray() << "was not found";
    QTest::newRow("not a library") << QByteArray("not a shared library\n") << "could not be loaded";
}

void TestApplication::missing_billing_module_fails_cleanly()
{
    QFETCH(QByteArray, module_content);
    QFETCH(QString, said);
    QTemporaryDir dir;
    if (!module_content.isEmpty()) {
        QFile module(dir.filePath(billing_module::file_name()));
        QVERIFY(module.open(QIODevice::WriteOnly));
        module.write(module_content);
    }
    billing_module::set_search_dirs({dir.path()});
    const auto restore = qScopeGuard([] { billing_module::set_search_dirs({}); });
    rebuild(); // a login screen that has not made its client yet

    fill("AK-A", "SK-A", "30");
    press();
    const QString text = take_popup();
    QVERIFY2(text.contains(billing_module::file_name()), qPrintable(text));
    QVERIFY2(text.contains(said), qPrintable(text));
    QVERIFY2(text.contains("installation of Egress Meter is incomplete"), qPrintable(text));
    QCOMPARE(sm->current(), QStringLiteral("login"));
    QCOMPARE(service_->request_count(), std::size_t(0));
    QVERIFY(login()->access->isEnabled());

    QVERIFY2(about_text({}).contains("TLS: details unavailable"), qPrintable(about_text({})));

    // Once it is back, the same screen makes its request.
    billing_module::set_search_dirs({});
    press();
    QCOMPARE(sm->current(), QStringLiteral("main"));
    QCOMPARE(service_->request_count(), std::size_t(1));
}

EGRESS_GUI_TEST_MAIN(TestApplication)
#include "test_gui_app.moc"
