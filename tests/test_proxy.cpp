// The way to the billing service without a network: the proxy the environment names, read as
// curl reads it; no_proxy; what the system's settings answer; which hop a missed deadline is told
// at; and the Windows error code in libcurl's words. How each way a transfer ends reads is
// test_transfer_failure's.
#include "billing/proxy_environment.h"
#include "billing/proxy_route.h"
#include "billing/proxy_system.h"
#include "billing/transfer_failure.h"

#include <QTest>

#include <map>
#include <string>
#include <vector>

using billing::EnvironmentProxy;

namespace {

billing::Environment environment_of(const QStringList& variables)
{
    std::map<std::string, std::string> values;
    for (const QString& variable : variables) {
        const qsizetype equals = variable.indexOf(u'=');
        values[variable.left(equals).toStdString()] = variable.mid(equals + 1).toStdString();
    }
    return [values](const char* name) -> std::optional<std::string> {
        const auto found = values.find(name);
        if (found == values.end())
            return std::nullopt;
        return found->second;
    };
}

QString description_of(const billing::ProxyRoute& route)
{
    return route.unusable ? failure_text(*route.unusable) : QString();
}

} // namespace

class TestProxy : public QObject {
    Q_OBJECT

private slots:
    void environment_is_read_as_curl_reads_it_data();
    void environment_is_read_as_curl_reads_it();
    void no_proxy_excludes_as_curl_reads_it_data();
    void no_proxy_excludes_as_curl_reads_it();
    void system_answers_give_a_tunnel_or_words_data();
    void system_answers_give_a_tunnel_or_words();
    void proxy_scripts_are_runnable_as_libproxy_is_built_data();
    void proxy_scripts_are_runnable_as_libproxy_is_built();
    void header_deadline_names_the_hop_data();
    void header_deadline_names_the_hop();
    void windows_codes_are_found_in_words_data();
    void windows_codes_are_found_in_words();
};

void TestProxy::environment_is_read_as_curl_reads_it_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("url");      // the route's, or the script's address
    QTest::addColumn<QString>("user");     // the route's login
    QTest::addColumn<QString>("password"); //
    QTest::addColumn<QString>("variable"); // that named the proxy
    QTest::addColumn<QString>("failure");  // the start of the words, for a setting that cannot be used

    const auto route = [](const char* name, const QStringList& environment, const char* url, const char* variable,
                          const char* user = "", const char* password = "") {
        QTest::newRow(name) << environment << int(EnvironmentProxy::Route) << QString::fromLatin1(url)
                            << QString::fromLatin1(user) << QString::fromLatin1(password)
                            << QString::fromLatin1(variable) << QString();
    };
    const auto refused = [](const char* name, const QStringList& environment, const QString& failure) {
        QTest::newRow(name) << environment << int(EnvironmentProxy::Route) << QString() << QString() << QString()
                            << QStringLiteral("https_proxy") << failure;
    };
    const auto other = [](const char* name, const QStringList& environment, EnvironmentProxy::Kind kind,
                          const char* url = "", const char* variable = "") {
        QTest::newRow(name) << environment << int(kind) << QString::fromLatin1(url) << QString() << QString()
                            << QString::fromLatin1(variable) << QString();
    };

    // Which variable: https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY, the first that is set and not
    // empty.
    route("https_proxy", {"https_proxy=http://proxy.corp:3128"}, "http://proxy.corp:3128", "https_proxy");
    route("HTTPS_PROXY", {"HTTPS_PROXY=http://upper.corp:8080"}, "http://upper.corp:8080", "HTTPS_PROXY");
    route("https_proxy before HTTPS_PROXY", {"HTTPS_PROXY=http://upper.corp:1", "https_proxy=http://lower.corp:2"},
          "http://lower.corp:2", "https_proxy");
    route("an empty https_proxy is not set", {"https_proxy=", "HTTPS_PROXY=http://upper.corp:1"}, "http://upper.corp:1",
          "HTTPS_PROXY");
    route("all_proxy", {"all_proxy=http://all.corp:3128"}, "http://all.corp:3128", "all_proxy");
    route("ALL_PROXY", {"ALL_PROXY=http://all.corp:3128"}, "http://all.corp:3128", "ALL_PROXY");
    route("https_proxy before all_proxy", {"all_proxy=http://all.corp:1", "https_proxy=http://https.corp:2"},
          "http://https.corp:2", "https_proxy");
    other("http_proxy is for plain HTTP only", {"http_proxy=http://plain.corp:3128", "HTTP_PROXY=http://p.corp:1"},
          EnvironmentProxy::Unset);
    other("nothing set", {}, EnvironmentProxy::Unset);

    // The address, as curl reads it.
    route("no scheme is http", {"https_proxy=127.0.0.1:3128"}, "http://127.0.0.1:3128", "https_proxy");
    route("no port is 1080", {"https_proxy=proxy.corp"}, "http://proxy.corp:1080", "https_proxy");
    route("an https:// proxy, spoken to over TLS, on 443", {"https_proxy=https://proxy.corp"}, "https://proxy.corp:443",
          "https_proxy");
    route("the scheme in capitals", {"https_proxy=HTTP://proxy.corp:3128"}, "http://proxy.corp:3128", "https_proxy");
    route("a path is ignored", {"https_proxy=http://proxy.corp:3128/"}, "http://proxy.corp:3128", "https_proxy");
    route("blanks around it", {"https_proxy= http://proxy.corp:3128\n"}, "http://proxy.corp:3128", "https_proxy");
    route("an IPv6 proxy", {"https_proxy=http://[::1]:3128"}, "http://[::1]:3128", "https_proxy");
    route("socks5h", {"all_proxy=socks5h://socks.corp:1080"}, "socks5h://socks.corp:1080", "all_proxy");
    route("socks is SOCKS4 to curl", {"all_proxy=socks://socks.corp:1080"}, "socks4://socks.corp:1080", "all_proxy");
    route("a login, %-decoded", {"https_proxy=http://al%40ice:p%3As%25s@proxy.corp:3128"}, "http://proxy.corp:3128",
          "https_proxy", "al@ice", "p:s%s");
    route("a user without a password", {"https_proxy=http://alice@proxy.corp:3128"}, "http://proxy.corp:3128",
          "https_proxy", "alice");

    // What cannot be used is said, never passed over.
    refused("a kind of proxy that forwards requests", {"https_proxy=ftp://proxy.corp:21"},
            QStringLiteral("The proxy settings name ftp://proxy.corp:21 (in https_proxy), a kind of proxy Egress "
                           "Meter cannot use"));
    refused("a password is never shown", {"https_proxy=gopher://alice:s3cret@proxy.corp:70"},
            QStringLiteral("The proxy settings name gopher://alice:***@proxy.corp:70 (in https_proxy)"));
    refused("nor one with an @ in it", {"https_proxy=gopher://alice:s3cret@s3cret@proxy.corp:70/x@y"},
            QStringLiteral("The proxy settings name gopher://alice:***@proxy.corp:70/x@y (in https_proxy)"));
    refused("nor one without a scheme", {"https_proxy=alice:s3cret@proxy.corp:70 extra"},
            QStringLiteral("The proxy settings name alice:***@proxy.corp:70 extra (in https_proxy), which is not"));
    refused("no address", {"https_proxy=http://[::1:3128"},
            QStringLiteral("The proxy settings name http://[::1:3128 (in https_proxy), which is not the address of "
                           "a proxy."));
    refused("a host with a blank", {"https_proxy=http://pro xy.corp:3128"},
            QStringLiteral("The proxy settings name http://pro xy.corp:3128 (in https_proxy), which is not"));

    // A proxy script goes to the system's lookup, which runs it.
    other("a proxy script", {"https_proxy=pac+http://wpad.corp/proxy.pac"}, EnvironmentProxy::Script,
          "http://wpad.corp/proxy.pac", "https_proxy");

    // no_proxy, then NO_PROXY, and only for the host of the request.
    other("no_proxy names the host", {"https_proxy=http://proxy.corp:3128", "no_proxy=billing.test"},
          EnvironmentProxy::Excluded);
    other("NO_PROXY names the host", {"https_proxy=http://proxy.corp:3128", "NO_PROXY=billing.test"},
          EnvironmentProxy::Excluded);
    route("no_proxy before NO_PROXY",
          {"https_proxy=http://proxy.corp:3128", "no_proxy=other.test", "NO_PROXY=billing.test"},
          "http://proxy.corp:3128", "https_proxy");
    other("no_proxy without a proxy", {"no_proxy=billing.test"}, EnvironmentProxy::Excluded);
    other("no_proxy over a script", {"https_proxy=pac+http://wpad.corp/p.pac", "no_proxy=*"},
          EnvironmentProxy::Excluded);
}

void TestProxy::environment_is_read_as_curl_reads_it()
{
    QFETCH(QStringList, environment);
    QFETCH(int, kind);
    QFETCH(QString, url);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, variable);
    QFETCH(QString, failure);
    const EnvironmentProxy said = billing::environment_proxy(environment_of(environment), "billing.test");
    QCOMPARE(int(said.kind), kind);
    if (kind == EnvironmentProxy::Excluded || kind == EnvironmentProxy::Unset)
        return;
    QCOMPARE(QString::fromStdString(said.variable), variable);
    if (kind == EnvironmentProxy::Script) {
        QCOMPARE(QString::fromStdString(said.script), url);
        return;
    }
    const QString description = description_of(said.route);
    QVERIFY2(description.startsWith(failure), qPrintable(description));
    QVERIFY2(!description.contains("s3cret"), qPrintable(description));
    QCOMPARE(QString::fromStdString(said.route.url), url);
    QCOMPARE(QString::fromStdString(said.route.user), user);
    QCOMPARE(QString::fromStdString(said.route.password), password);
}

void TestProxy::no_proxy_excludes_as_curl_reads_it_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("no_proxy");
    QTest::addColumn<bool>("excluded");

    const auto row = [](const char* name, const char* host, const char* no_proxy, bool excluded) {
        QTest::newRow(name) << QString::fromLatin1(host) << QString::fromLatin1(no_proxy) << excluded;
    };
    row("the host", "billing.corp.test", "billing.corp.test", true);
    row("in other capitals", "billing.corp.test", "BILLING.Corp.Test", true);
    row("another host", "billing.corp.test", "other.corp.test", false);
    row("a domain", "billing.corp.test", "corp.test", true);
    row("a domain with a leading dot", "billing.corp.test", ".corp.test", true);
    row("a leading dot takes the domain's own name", "corp.test", ".corp.test", true);
    row("a domain with *.", "billing.corp.test", "*.corp.test", true);
    row("not a domain, only the end of a name", "billing.notcorp.test", "corp.test", false);
    row("a longer name", "corp.test", "billing.corp.test", false);
    row("a trailing dot on the host", "billing.corp.test.", "corp.test", true);
    row("a trailing dot on the name", "billing.corp.test", "corp.test.", true);
    row("everything", "billing.corp.test", "*", true);
    row("a list with commas", "billing.corp.test", "a.test,corp.test", true);
    row("a list with commas and blanks", "billing.corp.test", "a.test , b.test,,corp.test", true);
    row("a list with blanks only", "billing.corp.test", "a.test corp.test", true);
    row("a list without the host", "billing.corp.test", "a.test,b.test", false);
    row("* inside a list is no wildcard", "billing.corp.test", "a.test,*", false);
    row("empty", "billing.corp.test", "", false);
    row("only commas", "billing.corp.test", ",,,", false);
    row("an IPv4 address", "127.0.0.1", "127.0.0.1", true);
    row("another IPv4 address", "127.0.0.1", "127.0.0.2", false);
    row("an IPv4 network", "127.0.0.1", "127.0.0.0/8", true);
    row("another IPv4 network", "127.0.0.1", "10.0.0.0/8", false);
    row("an IPv4 network of 9 bits", "10.128.0.1", "10.0.0.0/9", false);
    row("a name is not an address", "127.0.0.1", "localhost", false);
    row("an IPv6 address in brackets", "[::1]", "::1", true);
    row("an IPv6 address", "::1", "::1", true);
    row("an IPv6 network", "fd12::5", "fd00::/8", true);
    row("an IPv6 network of 10 bits", "fe80::1", "fe80::/10", true);
    row("another IPv6 network", "fd12::5", "fe80::/10", false);
}

void TestProxy::no_proxy_excludes_as_curl_reads_it()
{
    QFETCH(QString, host);
    QFETCH(QString, no_proxy);
    QFETCH(bool, excluded);
    QCOMPARE(billing::excluded_by_no_proxy(host.toStdString(), no_proxy.toStdString()), excluded);
}

void TestProxy::system_answers_give_a_tunnel_or_words_data()
{
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("failure");

    const auto row = [](const char* name, const QStringList& answers, const char* url, const char* failure = "",
                        const char* password = "") {
        QTest::newRow(name) << answers << QString::fromLatin1(url) << QString::fromLatin1(password)
                            << QString::fromLatin1(failure);
    };
    row("nothing", {}, "");
    row("direct", {"direct://"}, "");
    row("an HTTP proxy", {"http://proxy.corp:3128"}, "http://proxy.corp:3128");
    row("an HTTPS proxy", {"https://proxy.corp:443"}, "https://proxy.corp:443");
    row("a script's SOCKS", {"socks://socks.corp:1080"}, "socks5h://socks.corp:1080");
    row("SOCKS5", {"socks5://socks.corp:1080"}, "socks5h://socks.corp:1080");
    row("SOCKS4", {"socks4://socks.corp:1080"}, "socks4a://socks.corp:1080");
    row("a login in the desktop's settings", {"http://alice:p%40ss@proxy.corp:3128"}, "http://proxy.corp:3128", "",
        "p@ss");
    row("the first proxy", {"http://first.corp:1", "http://second.corp:2", "direct://"}, "http://first.corp:1");
    row("direct first", {"direct://", "http://proxy.corp:3128"}, "");
    row("past a kind that cannot be used", {"ftp://ftp.corp:21", "http://proxy.corp:3128"}, "http://proxy.corp:3128");
    row("a kind that cannot be used, then direct", {"ftp://ftp.corp:21", "direct://"}, "",
        "The proxy settings name ftp://ftp.corp:21 (in the system's settings), a kind of proxy Egress Meter cannot "
        "use");
    row("only a kind that cannot be used", {"ftp://ftp.corp:21"}, "", "The proxy settings name ftp://ftp.corp:21");
}

void TestProxy::system_answers_give_a_tunnel_or_words()
{
    QFETCH(QStringList, answers);
    QFETCH(QString, url);
    QFETCH(QString, password);
    QFETCH(QString, failure);
    std::vector<std::string> given;
    for (const QString& answer : answers)
        given.push_back(answer.toStdString());
    const billing::ProxyRoute route = billing::route_of_system_answers(given);
    QCOMPARE(QString::fromStdString(route.url), url);
    QCOMPARE(QString::fromStdString(route.password), password);
    const QString description = description_of(route);
    QVERIFY2(failure.isEmpty() ? description.isEmpty() : description.startsWith(failure), qPrintable(description));
}

void TestProxy::proxy_scripts_are_runnable_as_libproxy_is_built_data()
{
    QTest::addColumn<QStringList>("exports"); // besides px_proxy_factory_*
    QTest::addColumn<QStringList>("plugins");
    QTest::addColumn<bool>("runnable");

    // As Debian builds them: 0.4.18 (bookworm) with its built-in modules, 0.5.9 (trixie) with its
    // backend's types.
    const QStringList v04 = {"mm_info_config_envvar", "mm_info_ignore_domain", "mm_info_wpad_dns_alias"};
    const QStringList v05 = {"px_manager_new", "px_config_env_get_type", "px_config_gnome_get_type",
                             "px_pacrunner_get_type"};
    QTest::newRow("0.4, no plugins") << v04 << QStringList() << false;
    QTest::newRow("0.4, the desktop's plugins only")
        << v04 << QStringList{"config_gnome3.so", "config_kde.so", "network_networkmanager.so"} << false;
    QTest::newRow("0.4, a script plugin") << v04 << QStringList{"config_gnome3.so", "pacrunner_webkit.so"} << true;
    QTest::newRow("0.4, a runner built in")
        << QStringList(v04 + QStringList{"mm_info_pacrunner_duktape"}) << QStringList() << true;
    QTest::newRow("0.5 with its runner") << QStringList(v05 + QStringList{"px_pacrunner_duktape_get_type"})
                                         << QStringList() << true;
    QTest::newRow("0.5 built without one") << v05 << QStringList() << false;
    // 0.5 loads no plugins: a folder an older libproxy left behind runs nothing.
    QTest::newRow("0.5 beside 0.4's old plugins") << v05 << QStringList{"pacrunner_webkit.so"} << false;
    QTest::newRow("neither") << QStringList() << QStringList{"pacrunner_webkit.so"} << false;
}

void TestProxy::proxy_scripts_are_runnable_as_libproxy_is_built()
{
    QFETCH(QStringList, exports);
    QFETCH(QStringList, plugins);
    QFETCH(bool, runnable);
    std::vector<std::string> files;
    for (const QString& plugin : plugins)
        files.push_back(plugin.toStdString());
    const auto exported = [&](const char* name) { return exports.contains(QLatin1String(name)); };
    QCOMPARE(billing::proxy_scripts_runnable_by(exported, files), runnable);
}

void TestProxy::header_deadline_names_the_hop_data()
{
    QTest::addColumn<bool>("through_proxy");
    QTest::addColumn<int>("connect_status");
    QTest::addColumn<bool>("tls_done");
    QTest::addColumn<QString>("start");

    const QString service = QStringLiteral("The billing service's answer did not begin within 30 seconds");
    QTest::newRow("no proxy") << false << 0 << false << service;
    QTest::newRow("no proxy, TLS done") << false << 0 << true << service;
    QTest::newRow("no answer to CONNECT")
        << true << 0 << false << QStringLiteral("The network proxy (proxy.corp:3128) did not answer within 30 seconds");
    QTest::newRow("a login asked for, then nothing")
        << true << 407 << false << QStringLiteral("The network proxy (proxy.corp:3128) did not answer within");
    QTest::newRow("nothing back through the tunnel")
        << true << 200 << false
        << QStringLiteral("The network proxy (proxy.corp:3128) opened the way to the billing service, but nothing "
                          "came back through it within 30 seconds");
    QTest::newRow("the service, through the tunnel") << true << 200 << true << service;
}

void TestProxy::header_deadline_names_the_hop()
{
    QFETCH(bool, through_proxy);
    QFETCH(int, connect_status);
    QFETCH(bool, tls_done);
    QFETCH(QString, start);
    const QString description =
        failure_text({.failure = billing::header_deadline_failure(through_proxy, connect_status, tls_done),
                      .deadline = std::chrono::seconds(30),
                      .proxy = QStringLiteral("proxy.corp:3128")});
    QVERIFY2(description.startsWith(start), qPrintable(description));
}

void TestProxy::windows_codes_are_found_in_words_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qlonglong>("code"); // -1: none

    QTest::newRow("libcurl's") << QStringLiteral("SEC_E_WRONG_PRINCIPAL (0x80090322) - The target") << 0x80090322LL;
    QTest::newRow("lower case") << QStringLiteral("error 0x800b010a") << 0x800B010ALL;
    QTest::newRow("the first error") << QStringLiteral("0x00000001 then 0x80092010") << 0x80092010LL;
    QTest::newRow("seven digits") << QStringLiteral("(0x8009032)") << -1LL;
    QTest::newRow("nine digits") << QStringLiteral("(0x800903221)") << -1LL;
    QTest::newRow("no error, no code") << QStringLiteral("error mask: 0x00000020") << -1LL;
    QTest::newRow("none") << QStringLiteral("schannel: failed to receive handshake") << -1LL;
}

void TestProxy::windows_codes_are_found_in_words()
{
    QFETCH(QString, text);
    QFETCH(qlonglong, code);
    const std::optional<std::uint32_t> found = billing::windows_code_in(text.toStdString());
    QCOMPARE(found ? qlonglong(*found) : -1LL, code);
}

QTEST_GUILESS_MAIN(TestProxy)
#include "test_proxy.moc"
