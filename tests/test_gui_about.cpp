// The About box: what it says and copies, opened from the mouse and the keyboard.
#include "gui_fixture.h"

#include "egress_version.h"
#include "ui/about_box.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QSysInfo>
#include <QTextLayout>
#include <QTextOption>
#include <QToolButton>
#include <QUrl>

#include <curl/curl.h>

// Checks what the program says of itself and of where the keys go. One test opens the About box by
// keyboard, reads its text and compares it with the clipboard after a copy. Another feeds several
// service addresses to about_text() and to a rebuilt window, and compares the line under the login
// form. The last hands the box to verify_readable() under each palette. Since rebuild() destroys
// the old screens, widgets are looked up again after it.
class TestAboutBox : public GuiFixture {
    Q_OBJECT

public:
    using GuiFixture::GuiFixture;

private slots:
    void about_box_shows_versions_and_copies_them();
    void about_names_the_billing_host_data();
    void about_names_the_billing_host();
    void readable_under_light_and_dark_palettes_data();
    void readable_under_light_and_dark_palettes();
};

void TestAboutBox::about_box_shows_versions_and_copies_them()
{
    auto* button = login()->findChild<QToolButton*>("about_button");
    QVERIFY(button);
    QCOMPARE(button->accessibleName(), QStringLiteral("About Egress Meter"));
    QVERIFY(button->focusPolicy() & Qt::TabFocus);

    // From the keyboard: the button takes Space, and F1 anywhere on the screen opens it too.
    QVERIFY(activate(sm));
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
    QTRY_VERIFY(about_box());
    QDialog* box = about_box();
    QCOMPARE(box->windowTitle(), QStringLiteral("About Egress Meter"));
    const QString text = box->findChild<QLabel*>("about_details")->text();
    const QString port = QString::number(QUrl(QString::fromStdString(service_->base_url())).port());
    // The expected versions are asked of Qt and libcurl at run time, so a library upgrade needs no
    // edit here.
    for (const QString& part : {QStringLiteral("Egress Meter %1").arg(egress_version),
                                QStringLiteral("Qt: %1").arg(QString::fromLatin1(qVersion())),
                                QStringLiteral("TLS: libcurl %1 with %2")
                                    .arg(QString::fromLatin1(curl_version_info(CURLVERSION_NOW)->version),
                                         QString::fromLatin1(curl_version_info(CURLVERSION_NOW)->ssl_version)),
                                QStringLiteral("Billing service: 127.0.0.1:%1").arg(port),
                                QStringLiteral("OS: %1").arg(QSysInfo::prettyProductName())})
        QVERIFY2(text.contains(part), qPrintable(text));
#ifdef _WIN32
    // The loop above accepts whatever TLS backend libcurl reports; this pins the one each platform
    // must use.
    QVERIFY(text.contains(QStringLiteral(" with Schannel")));
#else
    QVERIFY(text.contains(QStringLiteral(" with OpenSSL/")));
#endif

    // Cleared first, so that text left from earlier cannot pass for a copy.
    QApplication::clipboard()->clear();
    QTest::mouseClick(box->findChild<QPushButton*>("about_copy_button"), Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), text);

    box->close();
    // The first box must be gone before F1 is pressed, or it would satisfy the next wait itself.
    QTRY_VERIFY(!about_box());
    QTest::keyClick(login()->access, Qt::Key_F1);
    QTRY_VERIFY(about_box());
    about_box()->close();
}

void TestAboutBox::about_names_the_billing_host_data()
{
    QTest::addColumn<QString>("base_url");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("form_line"); // under the login form
    QTest::newRow("no address") << QString() << "Billing service: none (this build has no billing service address)"
                                << "No keys are sent: this build has no billing service address.";
    // The line break is part of the match, so nothing may follow the host: a port added here would
    // fail the row.
    QTest::newRow("host") << "https://billing.example.net"
                          << "Billing service: billing.example.net\n"
                          << "Your keys are sent only to billing.example.net.";
    // The scheme and the /v2 path are dropped, while the :8443 port stays.
    QTest::newRow("port and path") << "https://billing.example.net:8443/v2"
                                   << "Billing service: billing.example.net:8443\n"
                                   << "Your keys are sent only to billing.example.net:8443.";
    QTest::newRow("a long host name")
        << "https://usagerecords.billingservice.eucentral.storageprovider.example.net"
        << "Billing service: usagerecords.billingservice.eucentral.storageprovider.example.net\n"
        << "Your keys are sent only to usagerecords.billingservice.eucentral.storageprovider.example.net.";
}

// The About box and the login form name where the keys go, before any are typed.
void TestAboutBox::about_names_the_billing_host()
{
    QFETCH(QString, base_url);
    QFETCH(QString, shown);
    QFETCH(QString, form_line);
    const QString text = about_text(base_url);
    QVERIFY2(text.contains(shown), qPrintable(text));

    rebuild({}, {}, base_url);
    auto* line = login()->findChild<QLabel*>("keys_destination");
    QVERIFY(line->isVisible());
    // The label may carry zero-width spaces (U+200B) as places to wrap. They are taken out for
    // this comparison, but the accessible name must match without that.
    QCOMPARE(QString(line->text()).remove(QChar(0x200B)), form_line);
    QCOMPARE(line->accessibleName(), form_line);
    QCOMPARE(login()->findChild<QPushButton*>("login_button")->accessibleDescription(), form_line);
    // A long host name wraps at its dots: laid out as the label lays out its words, no line is
    // wider than the label.
    QTextLayout layout(line->text(), line->font());
    QTextOption option;
    // WordWrap breaks only where the text allows it, so a piece too long for the line stays whole
    // and sticks out, which the width check below catches. A mode that breaks anywhere would hide
    // it.
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine text_line = layout.createLine(); text_line.isValid(); text_line = layout.createLine()) {
        // The width must be set before the line is measured, as it decides how much text the line
        // takes and where the next one begins.
        text_line.setLineWidth(line->contentsRect().width());
        QVERIFY2(text_line.naturalTextWidth() <= line->contentsRect().width(),
                 qPrintable(line->text().mid(text_line.textStart(), text_line.textLength())));
    }
    layout.endLayout();
    // Lines that fit in width are not enough: the label must also be tall enough for all of them,
    // or the last would be cut off.
    QVERIFY(line->height() >= line->heightForWidth(line->width()));
}

void TestAboutBox::readable_under_light_and_dark_palettes_data()
{
    add_palette_rows();
}

void TestAboutBox::readable_under_light_and_dark_palettes()
{
    QFETCH(QPalette, palette);
    QFETCH(bool, dark);
    // Comes before rebuild() so that the new screens are made under this palette. As a named local
    // it lasts until the box has been checked.
    const DesktopTheme theme(palette);
    rebuild();
    login()->findChild<QToolButton*>("about_button")->click();
    verify_readable(about_box(), "about_details", dark);
}

EGRESS_GUI_TEST_MAIN(TestAboutBox)
#include "test_gui_about.moc"
