// The way to the billing service without a network: the proxy the environment names, read as
// curl reads it; no_proxy; what the system's settings answer; which hop a failure is told at; and
// Windows' certificate verdicts as the sentences the program's own check gives.
#include "billing/proxy_environment.h"
#include "billing/proxy_route.h"
#include "billing/proxy_system.h"
#include "billing/transfer_failure.h"

#include <QTest>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#endif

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
    void failures_are_told_at_their_hop_data();
    void failures_are_told_at_their_hop();
    void header_deadline_names_the_hop_data();
    void header_deadline_names_the_hop();
    void windows_verdicts_read_as_the_programs_own_data();
    void windows_verdicts_read_as_the_programs_own();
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

void TestProxy::failures_are_told_at_their_hop_data()
{
    QTest::addColumn<int>("code"); // CURLcode
    QTest::addColumn<QString>("error_text");
    QTest::addColumn<bool>("proxy_tls");
    QTest::addColumn<bool>("login_given");
    QTest::addColumn<int>("auth_offered");
    QTest::addColumn<int>("proxy_status");
    QTest::addColumn<int>("verify_result");
    QTest::addColumn<int>("os_error");
    QTest::addColumn<QString>("start");

#ifdef _WIN32
    const int refused = WSAECONNREFUSED;
    const int timed_out = WSAETIMEDOUT;
#else
    const int refused = ECONNREFUSED;
    const int timed_out = ETIMEDOUT;
#endif
    struct Row {
        const char* name;
        CURLcode code;
        const char* text;
        QString start;
        int proxy_status = 0;
        int auth_offered = 0;
        bool login_given = false;
        bool proxy_tls = false;
        int verify_result = 0;
        int os_error = 0;
    };
    const auto row = [](const Row& r) {
        QTest::newRow(r.name) << int(r.code) << QString::fromLatin1(r.text) << r.proxy_tls << r.login_given
                              << r.auth_offered << r.proxy_status << r.verify_result << r.os_error << r.start;
    };
    const QString at = QStringLiteral("The network proxy (proxy.corp:3128) ");

    // The way to the proxy.
    row({.name = "not found",
         .code = CURLE_COULDNT_RESOLVE_PROXY,
         .text = "Could not resolve proxy: proxy.corp",
         .start = at + "could not be found: its host name is not known."});
    row({.name = "refused",
         .code = CURLE_COULDNT_CONNECT,
         .text = "Failed to connect to proxy.corp port 3128 after 0 ms: Couldn't connect to server",
         .start = at + "refused the connection.",
         .os_error = refused});
    row({.name = "unreachable",
         .code = CURLE_COULDNT_CONNECT,
         .text = "Failed to connect to proxy.corp port 3128 after 1 ms: Couldn't connect to server",
         .start = at + "could not be reached (Failed to connect",
         .os_error = timed_out});
    // Its answer to CONNECT.
    row({.name = "a login it asks for, Negotiate",
         .code = CURLE_RECV_ERROR,
         .text = "CONNECT tunnel failed, response 407",
#ifdef _WIN32
         .start = at + "did not accept the Windows sign-in of this computer's user.",
#else
         .start = at + "asks for the company sign-in (Kerberos), and this computer holds no ticket it accepts.",
#endif
         .proxy_status = 407,
         .auth_offered = int(CURLAUTH_NEGOTIATE | CURLAUTH_BASIC)});
    row({.name = "a login it asks for, Basic",
         .code = CURLE_RECV_ERROR,
         .text = "CONNECT tunnel failed, response 407",
         .start = at + "asks for a user name and password",
         .proxy_status = 407,
         .auth_offered = int(CURLAUTH_BASIC)});
    row({.name = "a login it asks for, NTLM",
         .code = CURLE_RECV_ERROR,
         .text = "CONNECT tunnel failed, response 407",
#ifdef _WIN32
         .start = at + "did not accept the Windows sign-in",
#else
         .start = at + "asks for a user name and password",
#endif
         .proxy_status = 407,
         .auth_offered = int(CURLAUTH_NTLM)});
    row({.name = "a login it asks for, of a kind unknown",
         .code = CURLE_RECV_ERROR,
         .text = "CONNECT tunnel failed, response 407",
         .start = "The network proxy asks for a login that Egress Meter could not give.",
         .proxy_status = 407});
    row({.name = "the wrong login",
         .code = CURLE_RECV_ERROR,
         .text = "CONNECT tunnel failed, response 407",
         .start = at + "did not accept the login it was given.",
         .proxy_status = 407,
         .auth_offered = int(CURLAUTH_BASIC),
         .login_given = true});
    row({.name = "refuses the tunnel",
         .code = CURLE_RECV_ERROR,
         .text = "CONNECT tunnel failed, response 403",
         .start = at + "refused to open a connection to the billing service (billing.test): it answered 403.",
         .proxy_status = 403});
    // The service's faults, as the proxy saw them on its way there.
    for (const int status : {500, 502, 503, 504})
        row({.name = status == 500 ? "service down or unknown, 500"
                 : status == 502   ? "service down or unknown, 502"
                 : status == 503   ? "service down or unknown, 503"
                                   : "service down or unknown, 504",
             .code = CURLE_RECV_ERROR,
             .text = "CONNECT tunnel failed, response 5xx",
             .start = QStringLiteral("The billing service (billing.test) could not be reached through the network "
                                     "proxy (proxy.corp:3128 answered %1): the service may be down, or its host "
                                     "name unknown.")
                          .arg(status),
             .proxy_status = status});
    row({.name = "another answer",
         .code = CURLE_RECV_ERROR,
         .text = "CONNECT tunnel failed, response 405",
         .start = "The network proxy could not be used (CONNECT tunnel failed, response 405).",
         .proxy_status = 405});
    row({.name = "a SOCKS proxy's refusal",
         .code = CURLE_PROXY,
         .text = "Can't complete SOCKS5 connection to billing.test. (5)",
         .start = "The network proxy could not be used (Can't complete SOCKS5 connection to billing.test. (5))."});
    // TLS with an https:// proxy, before CONNECT.
    row({.name = "the proxy's certificate",
         .code = CURLE_PEER_FAILED_VERIFICATION,
         .text = "SSL certificate problem: self-signed certificate",
         .start = "The network proxy's certificate (proxy.corp:3128) is not trusted (SSL certificate problem: "
                  "self-signed certificate)",
         .proxy_tls = true,
         .verify_result = 18});
    row({.name = "TLS with the proxy",
         .code = CURLE_SSL_CONNECT_ERROR,
         .text = "OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to proxy.corp:3128",
         .start = "A secure connection to the network proxy (proxy.corp:3128) could not be set up",
         .proxy_tls = true});
    // Through the open tunnel, the service's own.
    row({.name = "a certificate no one trusts, through the tunnel",
         .code = CURLE_PEER_FAILED_VERIFICATION,
         .text = "SSL certificate problem: unable to get local issuer certificate",
         .start = "The billing service's certificate, as it came through the network proxy (proxy.corp:3128), is "
                  "not trusted (SSL certificate problem: unable to get local issuer certificate): the proxy may be "
                  "reading secure connections",
         .proxy_status = 200,
         .verify_result = 20});
    row({.name = "an expired certificate, through the tunnel",
         .code = CURLE_PEER_FAILED_VERIFICATION,
         .text = "SSL certificate problem: certificate has expired",
         .start = "The billing service's certificate has expired",
         .proxy_status = 200,
         .verify_result = 10});
    row({.name = "the service closing, through the tunnel",
         .code = CURLE_RECV_ERROR,
         .text = "Connection reset by peer",
         .start = "The billing service closed the connection before its answer was complete",
         .proxy_status = 200});
}

void TestProxy::failures_are_told_at_their_hop()
{
    QFETCH(int, code);
    QFETCH(QString, error_text);
    QFETCH(bool, proxy_tls);
    QFETCH(bool, login_given);
    QFETCH(int, auth_offered);
    QFETCH(int, proxy_status);
    QFETCH(int, verify_result);
    QFETCH(int, os_error);
    QFETCH(QString, start);
    billing::TransferEnd end;
    end.code = CURLcode(code);
    end.error_text = error_text.toStdString();
    end.openssl = true;
    end.through_proxy = true;
    end.proxy = "proxy.corp:3128";
    end.proxy_tls = proxy_tls;
    end.proxy_login_given = login_given;
    end.proxy_auth_offered = auth_offered;
    end.proxy_status = proxy_status;
    end.tunnel_open = proxy_status >= 200 && proxy_status < 300;
    end.verify_result = verify_result;
    end.os_error = os_error;
    FailureFacts facts = billing::failure_facts_of(end);
    facts.host = QStringLiteral("billing.test");
    const QString description = failure_text(facts);
    QVERIFY2(description.startsWith(start), qPrintable(description));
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

void TestProxy::windows_verdicts_read_as_the_programs_own_data()
{
    QTest::addColumn<int>("code"); // CURLcode
    QTest::addColumn<QString>("error_text");
    QTest::addColumn<QString>("start");

    // Schannel refuses during the handshake, in libcurl 7.88.1's words (schannel.c, strerror.c),
    // before the program's own check (windows_trust.cpp) could run.
    const QString untrusted_authority = QStringLiteral(
        "The billing service's certificate is not trusted (it is not signed by an authority this computer trusts)");
    const QString not_valid_now = QStringLiteral("The billing service's certificate is not valid at this time");
    const auto row = [](const char* name, CURLcode code, const char* text, const QString& start) {
        QTest::newRow(name) << int(code) << QString::fromLatin1(text) << start;
    };
    row("SEC_E_WRONG_PRINCIPAL", CURLE_PEER_FAILED_VERIFICATION,
        "schannel: SNI or certificate check failed: SEC_E_WRONG_PRINCIPAL (0x80090322) - The target principal name "
        "is incorrect.",
        QStringLiteral("The billing service's certificate belongs to another host"));
    row("SEC_E_CERT_EXPIRED", CURLE_SSL_CONNECT_ERROR,
        "schannel: next InitializeSecurityContext failed: SEC_E_CERT_EXPIRED (0x80090328) - The received "
        "certificate has expired.",
        not_valid_now);
    row("SEC_E_UNTRUSTED_ROOT", CURLE_PEER_FAILED_VERIFICATION,
        "schannel: SEC_E_UNTRUSTED_ROOT (0x80090325) - The certificate chain was issued by an authority that is not "
        "trusted.",
        untrusted_authority);
    row("CERT_E_CHAINING", CURLE_SSL_CONNECT_ERROR,
        "schannel: next InitializeSecurityContext failed: Unknown error (0x800B010A) - A certificate chain could "
        "not be built to a trusted root authority.",
        untrusted_authority);
    row("CERT_E_CHAINING in the program's own words under Wine", CURLE_PEER_FAILED_VERIFICATION, "error 0x800b010a",
        untrusted_authority);
    row("TRUST_E_CERT_SIGNATURE", CURLE_SSL_CONNECT_ERROR,
        "schannel: next InitializeSecurityContext failed: Unknown error (0x80096004) - The signature of the "
        "certificate cannot be verified.",
        QStringLiteral("The billing service's certificate is not trusted (its signature is not valid)"));
    row("CRYPT_E_REVOKED", CURLE_SSL_CONNECT_ERROR,
        "schannel: next InitializeSecurityContext failed: CRYPT_E_REVOKED (0x80092010) - The certificate is "
        "revoked.",
        QStringLiteral("The billing service's certificate has been revoked by its issuer"));
    row("CRYPT_E_REVOCATION_OFFLINE", CURLE_SSL_CONNECT_ERROR,
        "schannel: next InitializeSecurityContext failed: Unknown error (0x80092013) - The revocation function was "
        "unable to check revocation because the revocation server was offline.",
        QStringLiteral("Whether the billing service's certificate has been revoked could not be checked"));
    row("SEC_E_CERT_WRONG_USAGE", CURLE_SSL_CONNECT_ERROR,
        "schannel: next InitializeSecurityContext failed: SEC_E_CERT_WRONG_USAGE (0x80090349) - The certificate is "
        "not valid for the requested usage.",
        QStringLiteral("The billing service's certificate is not trusted (it is not meant for a server)"));
    // libcurl's own chain check, against CAs it was given (the tests', the demo's).
    row("CERT_TRUST_IS_REVOKED", CURLE_PEER_FAILED_VERIFICATION,
        "schannel: CertGetCertificateChain trust error CERT_TRUST_IS_REVOKED",
        QStringLiteral("The billing service's certificate has been revoked"));
    row("CERT_TRUST_IS_PARTIAL_CHAIN", CURLE_PEER_FAILED_VERIFICATION,
        "schannel: CertGetCertificateChain trust error CERT_TRUST_IS_PARTIAL_CHAIN", untrusted_authority);
    row("CERT_TRUST_IS_NOT_TIME_VALID", CURLE_PEER_FAILED_VERIFICATION,
        "schannel: CertGetCertificateChain trust error CERT_TRUST_IS_NOT_TIME_VALID", not_valid_now);
    row("host name, libcurl's check", CURLE_PEER_FAILED_VERIFICATION,
        "schannel: CertGetNameString() failed to match connection hostname (billing.test) against server "
        "certificate names",
        QStringLiteral("The billing service's certificate belongs to another host"));
    // A handshake that fails for another reason keeps libcurl's words.
    row("SEC_E_ILLEGAL_MESSAGE", CURLE_SSL_CONNECT_ERROR,
        "schannel: next InitializeSecurityContext failed: SEC_E_ILLEGAL_MESSAGE (0x80090326) - This error usually "
        "occurs when a fatal SSL/TLS alert is received (e.g. handshake failed).",
        QStringLiteral("A secure connection to the billing service could not be set up (schannel: next "
                       "InitializeSecurityContext failed: SEC_E_ILLEGAL_MESSAGE (0x80090326)"));
}

void TestProxy::windows_verdicts_read_as_the_programs_own()
{
    QFETCH(int, code);
    QFETCH(QString, error_text);
    QFETCH(QString, start);
    billing::TransferEnd end;
    end.code = CURLcode(code);
    end.error_text = error_text.toStdString();
    end.openssl = false;
    end.verify_result = -1;
    FailureFacts facts = billing::failure_facts_of(end);
    facts.host = QStringLiteral("billing.test");
    const QString description = failure_text(facts);
    QVERIFY2(description.startsWith(start), qPrintable(description));
    // No raw code reaches the user where the verdict is one the program words itself.
    if (facts.failure != Failure::TlsFailed)
        QVERIFY2(!description.contains(QStringLiteral("0x"), Qt::CaseInsensitive), qPrintable(description));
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
