// Where a redirect leads, and whether the keys may go there.
#include "billing/redirect_target.h"

#include <QTest>

using billing::RedirectTarget;

// Checks in two table-driven tests how billing::redirect_target reads a location against one fixed
// https address, and which statuses billing::is_followed_redirect accepts. QTest calls each _data
// method first and then the method of the same name once for each row, so the column names and
// types must match the QFETCH lines.
class TestRedirectTarget : public QObject {
    Q_OBJECT

private slots:
    void target_data();
    void target();
    void followed_statuses_data();
    void followed_statuses();
};

void TestRedirectTarget::target_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<int>("kind"); // RedirectTarget::Kind
    QTest::addColumn<QString>("url");

    const int same = RedirectTarget::SameOrigin;
    const int elsewhere = RedirectTarget::Elsewhere;
    const int unusable = RedirectTarget::Unusable;
    QTest::newRow("absolute, same origin") << "https://billing.test/v2/list" << same << "https://billing.test/v2/list";
    QTest::newRow("relative path") << "/v2/list" << same << "https://billing.test/v2/list";
    // The base address in target() ends in a slash, so "next" lands below bucket/; without that
    // slash it would take the place of "bucket".
    QTest::newRow("relative to the folder") << "next" << same << "https://billing.test/utilization/bucket/next";
    QTest::newRow("dots resolved") << "/a/../utilization/bucket/" << same << "https://billing.test/utilization/bucket/";
    // 443 is the default port of https, so naming it leaves the origin the same, and the expected
    // address keeps it as written.
    QTest::newRow("the default port said") << "https://billing.test:443/x" << same << "https://billing.test:443/x";
    QTest::newRow("the host in capitals") << "https://BILLING.test/x" << same << "https://BILLING.test/x";
    QTest::newRow("a fragment dropped") << "/x#part" << same << "https://billing.test/x";
    QTest::newRow("a query kept") << "/x?page=2" << same << "https://billing.test/x?page=2";
    // From here on the expected url is empty: only a SameOrigin row carries an address.
    QTest::newRow("another host") << "https://elsewhere.test/x" << elsewhere << QString();
    QTest::newRow("a subdomain") << "https://api.billing.test/x" << elsewhere << QString();
    QTest::newRow("another port") << "https://billing.test:8443/x" << elsewhere << QString();
    QTest::newRow("plain http") << "http://billing.test/x" << elsewhere << QString();
    QTest::newRow("scheme-relative elsewhere") << "//elsewhere.test/x" << elsewhere << QString();
    // Host and port match the base here, yet a name in the address, with or without a password,
    // makes it Elsewhere.
    QTest::newRow("a name and password") << "https://someone:pw@billing.test/x" << elsewhere << QString();
    QTest::newRow("a name alone") << "https://someone@billing.test/x" << elsewhere << QString();
    QTest::newRow("no address at all") << "https://" << unusable << QString();
    QTest::newRow("a space in the host") << "https://bill ing.test/" << unusable << QString();
}

void TestRedirectTarget::target()
{
    QFETCH(QString, location);
    QFETCH(int, kind);
    QFETCH(QString, url);
    const RedirectTarget target =
        billing::redirect_target("https://billing.test/utilization/bucket/", location.toStdString());
    QCOMPARE(int(target.kind), kind);
    QCOMPARE(QString::fromStdString(target.url), url);
}

void TestRedirectTarget::followed_statuses_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("followed");
    for (const int status : {301, 302, 303, 307, 308})
        QTest::addRow("%d", status) << status << true;
    // 300, 304 to 306 and 309 lie beside the followed codes, so a check for any 3xx status would
    // fail here.
    for (const int status : {200, 300, 304, 305, 306, 309, 400})
        QTest::addRow("%d", status) << status << false;
}

void TestRedirectTarget::followed_statuses()
{
    QFETCH(int, status);
    QFETCH(bool, followed);
    QCOMPARE(billing::is_followed_redirect(status), followed);
}

QTEST_GUILESS_MAIN(TestRedirectTarget)
#include "test_redirect_target.moc"
