// What a transfer libcurl ended with an error reads as, without a network: libcurl's code and words
// and what the transfer knew of the proxy and the certificate, made into the failure and its
// sentence, told at the hop where it happened; Windows' certificate verdicts as the sentences the
// program's own check gives.
#include "billing/transfer_failure.h"

#include <QTest>

#include <cerrno>

#ifdef _WIN32
#include <winsock2.h>
#endif

// Feeds hand-made transfer endings through billing::failure_facts_of and then failure_text, and
// checks how the resulting sentence begins. The data method writes one row for each ending through
// the row, hop and schannel helpers, which fill in what direct, proxied and Schannel cases have in
// common. QTest then runs the test method once for each row: it rebuilds a TransferEnd from the
// columns, derives the tunnel and OpenSSL flags from the proxy status and the verify result, and
// adds the host and, for the header limits, the size before it asks for the text.
class TestTransferFailure : public QObject {
    Q_OBJECT

private slots:
    void transfer_failures_name_what_ended_them_data();
    void transfer_failures_name_what_ended_them();
};

void TestTransferFailure::transfer_failures_name_what_ended_them_data()
{
    // Kept as an int in the table and cast back to CURLcode in the test body, so QTest need not
    // know libcurl's enum as a type of its own.
    QTest::addColumn<int>("code"); // CURLcode
    QTest::addColumn<QString>("error_text");
    QTest::addColumn<bool>("headers_in");
    QTest::addColumn<bool>("through_proxy");
    QTest::addColumn<QString>("proxy"); // its "host:port", when known
    QTest::addColumn<bool>("proxy_tls");
    QTest::addColumn<bool>("login_given");
    QTest::addColumn<int>("auth_offered");
    // 0 means the proxy gave no answer to CONNECT, or there is no proxy. The test body takes 200
    // to 299 as an open tunnel.
    QTest::addColumn<int>("proxy_status");
    QTest::addColumn<int>("verify_result"); // -1: a TLS library other than OpenSSL (Schannel)
    QTest::addColumn<int>("os_error");
    // Only the beginning is compared, so a row pins the text up to where its string stops and
    // leaves whatever follows free to change.
    QTest::addColumn<QString>("start"); // of the description

    // A refused connect, and one that timed out, as libcurl reports them: the socket error.
#ifdef _WIN32
    const int refused = WSAECONNREFUSED;
    // Winsock has its own error numbers, which differ from the errno constants of the same name on
    // Windows, so the rows take their value from these two variables.
    const int timed_out = WSAETIMEDOUT;
#else
    const int refused = ECONNREFUSED;
    const int timed_out = ETIMEDOUT;
#endif
    // One table row with defaults for a direct connection, so that a case names only what sets it
    // apart. Designated initializers must follow the order of these fields: a new field goes where
    // the rows can name it in order, and it needs a default, or each row that leaves it out starts
    // from an empty value.
    struct Row {
        const char* name;
        CURLcode code;
        const char* text;
        QString start;
        bool headers_in = false;
        // Null and "" differ: null gives through_proxy false, while "" gives through_proxy true
        // with no address to name.
        const char* proxy = nullptr; // through a proxy: its "host:port", or "" when not known
        int proxy_status = 0;
        int auth_offered = 0;
        bool login_given = false;
        bool proxy_tls = false;
        int verify_result = 0;
        int os_error = 0;
    };
    // Values are streamed in the order of the addColumn calls, not in the order of Row's fields:
    // start is fourth in Row but goes last here. QTest matches values to columns by position, so a
    // new column needs its value at the same place.
    const auto row = [](const Row& r) {
        QTest::newRow(r.name) << int(r.code) << QString::fromLatin1(r.text) << r.headers_in << (r.proxy != nullptr)
                              << QString::fromLatin1(r.proxy ? r.proxy : "") << r.proxy_tls << r.login_given
                              << r.auth_offered << r.proxy_status << r.verify_result << r.os_error << r.start;
    };
    // Through the network proxy at proxy.corp:3128.
    const auto hop = [&row](Row r) {
        // The row is taken by value, so the address is set on a copy. It overwrites any proxy the
        // case gave, which is why the case with an unknown address calls row directly.
        r.proxy = "proxy.corp:3128";
        row(r);
    };
    // Schannel's words, with no OpenSSL verdict.
    const auto schannel = [&row](Row r) {
        // -1 makes the test body set openssl to false, so the verdict has to come from the error
        // words. It also turns on the check that no raw hexadecimal code is shown.
        r.verify_result = -1;
        row(r);
    };

    // The 300.0 in the sentence comes from facts.size, which the test body sets to
    // transport_header_limit, not from the words of the error. The bound in libcurl's words,
    // 307200, is the same figure: 300 times 1024.
    const QString header_limit = QStringLiteral("The billing service's answer began with headers that did not end "
                                                "(more than 300.0 KBs of them)");
    // libcurl's own limits, told apart by its words.
    row({.name = "headers past libcurl's bound",
         .code = CURLE_RECV_ERROR,
         .text = "Too large response headers: 307277 > 307200",
         .start = header_limit});
    // This code comes with no words, so headers_in decides: false, as here, reads as the header
    // limit, while the row "memory out in the body" has the same code with headers_in true and
    // reads as a lack of memory.
    row({.name = "one header line past libcurl's bound",
         .code = CURLE_OUT_OF_MEMORY,
         .text = "",
         .start = header_limit});
    // Later libcurls count trailers with the head against the same bound.
    row({.name = "trailers past libcurl's bound",
         .code = CURLE_RECV_ERROR,
         .text = "Too large response headers: 307202 > 307200",
         .start = QStringLiteral("The billing service's answer ended with trailing header lines that did not end (more "
                                 "than 300.0 KBs of them)"),
         .headers_in = true});
    // CURLE_RECV_ERROR is also the code of a plain reset, so it is the words that make this a
    // framing fault. They are repeated in brackets for the reader.
    row({.name = "chunk size too long",
         .code = CURLE_RECV_ERROR,
         .text = "Too long hexadecimal number in chunked-encoding",
         .start = QStringLiteral("The billing service's answer broke the chunk framing it was sent in (Too long "
                                 "hexadecimal number in chunked-encoding)"),
         .headers_in = true});
    // The same fault in other words: both wordings must lead to the framing sentence, or one
    // libcurl generation would report a closed connection instead.
    row({.name = "chunk size too long, libcurl 8",
         .code = CURLE_RECV_ERROR,
         .text = "chunk hex-length longer than 16",
         .start = QStringLiteral("The billing service's answer broke the chunk framing it was sent in (chunk "
                                 "hex-length longer than 16)"),
         .headers_in = true});
    // Shares its code with the row "not HTTP" below; the words about Content-Length pick the more
    // exact sentence.
    row({.name = "length not a number",
         .code = CURLE_WEIRD_SERVER_REPLY,
         .text = "Invalid Content-Length: value",
         .start = QStringLiteral("The billing service's answer gave a length that is not a whole number of bytes")});
    // Later libcurls say so with another code.
    row({.name = "a status line libcurl refuses",
         .code = CURLE_UNSUPPORTED_PROTOCOL,
         .text = "Unsupported HTTP/1 subversion in response",
         .start = QStringLiteral("The billing service's answer is not well-formed HTTP (Unsupported HTTP/1 subversion "
                                 "in response)")});
    // The same code as the refused status line above, but here the fault lies in the address the
    // program was built with, not in the answer. Only the words tell the two apart.
    row({.name = "an address of another scheme",
         .code = CURLE_UNSUPPORTED_PROTOCOL,
         .text = "Protocol \"http\" not supported",
         .start = QStringLiteral("This build of Egress Meter has an invalid billing service address.")});
    row({.name = "not HTTP",
         .code = CURLE_WEIRD_SERVER_REPLY,
         .text = "Unsupported HTTP version in response",
         .start = QStringLiteral("The billing service's answer is not well-formed HTTP (Unsupported HTTP version in "
                                 "response)")});
    // The code is shared with the next row. Damaged data is found while unpacking the body, with
    // the headers already in; an unrequested coding is refused with headers_in still false.
    row({.name = "damaged gzip",
         .code = CURLE_BAD_CONTENT_ENCODING,
         .text = "Error while processing content unencoding",
         .start = QStringLiteral("The billing service's compressed answer could not be unpacked"),
         .headers_in = true});
    // Later libcurls refuse it themselves, in these words, before the head has ended.
    row({.name = "a transfer coding not asked for",
         .code = CURLE_BAD_CONTENT_ENCODING,
         .text = "Unsolicited Transfer-Encoding (gzip) found",
         .start = QStringLiteral("The billing service's answer came in a coding Egress Meter did not ask for "
                                 "(Unsolicited Transfer-Encoding (gzip) found)")});
    // The connection.
    const QString closed = QStringLiteral("The billing service closed the connection before its answer was complete");
    // No special wording and no header trouble, so CURLE_RECV_ERROR falls back to the closed
    // connection. This row and the next two reach one sentence from three different codes.
    row({.name = "reset mid-body",
         .code = CURLE_RECV_ERROR,
         .text = "Connection reset by peer",
         .start = closed,
         .headers_in = true});
    row({.name = "short body",
         .code = CURLE_PARTIAL_FILE,
         .text = "end of response with 100 bytes missing",
         .start = closed,
         .headers_in = true});
    // headers_in stays false here: a connection that ends before the first byte reads the same as
    // one that ends in the middle of the body.
    row({.name = "no answer at all", .code = CURLE_GOT_NOTHING, .text = "Empty reply from server", .start = closed});
    row({.name = "memory out in the body",
         .code = CURLE_OUT_OF_MEMORY,
         .text = "",
         .start = QStringLiteral("Not enough memory for the billing service's answer"),
         .headers_in = true});
    // The host in brackets is the one the test body puts in facts.host, which equals the host in
    // libcurl's words.
    row({.name = "host not found",
         .code = CURLE_COULDNT_RESOLVE_HOST,
         .text = "Could not resolve host: billing.test",
         .start = QStringLiteral("The billing service's host (billing.test) could not be found.")});
    // Code and words are the same as in the next row, so os_error alone separates a refusal from a
    // service that could not be reached. Without a refusal, libcurl's words are added in brackets.
    row({.name = "refused",
         .code = CURLE_COULDNT_CONNECT,
         .text = "Failed to connect",
         .start = QStringLiteral("The billing service (billing.test) refused the connection."),
         .os_error = refused});
    row({.name = "unreachable",
         .code = CURLE_COULDNT_CONNECT,
         .text = "Failed to connect",
         .start = QStringLiteral("The billing service (billing.test) could not be reached (Failed to connect)."),
         .os_error = ENETUNREACH});
    // TLS: the certificate's fault when the TLS library names it.
    const QString not_sent = QStringLiteral("The keys were not sent.");
    // Here and in the next row the code is the general one for a failed check; verify_result is
    // OpenSSL's verdict, 10 for this case and 9 for a certificate that is not valid yet.
    row({.name = "expired",
         .code = CURLE_PEER_FAILED_VERIFICATION,
         .text = "SSL certificate problem: certificate has expired",
         .start = QStringLiteral("The billing service's certificate has expired"),
         .verify_result = 10});
    row({.name = "not yet valid",
         .code = CURLE_PEER_FAILED_VERIFICATION,
         .text = "SSL certificate problem: certificate is not yet valid",
         .start = QStringLiteral("The billing service's certificate is not valid yet"),
         .verify_result = 9});
    // verify_result stays 0 because OpenSSL found no fault in the chain: the name comparison is a
    // separate check, so the words must tell this case.
    row({.name = "another host",
         .code = CURLE_PEER_FAILED_VERIFICATION,
         .text = "SSL: no alternative certificate subject name matches target host name 'billing.test'",
         .start = QStringLiteral("The billing service's certificate belongs to another host")});
    // The words end in "ipv4 address" where the row above has "host name", so recognition cannot
    // rest on the whole phrase.
    row({.name = "another address, libcurl 8",
         .code = CURLE_PEER_FAILED_VERIFICATION,
         .text = "SSL: no alternative certificate subject name matches target ipv4 address '127.0.0.1'",
         .start = QStringLiteral("The billing service's certificate belongs to another host")});
    // This Schannel status does not say on which side of the validity period the clock stands, so
    // the sentence names both possibilities, unlike the two OpenSSL rows above.
    schannel({.name = "out of date, Schannel",
              .code = CURLE_PEER_FAILED_VERIFICATION,
              .text = "schannel: CertGetCertificateChain trust error CERT_TRUST_IS_NOT_TIME_VALID",
              .start = QStringLiteral("The billing service's certificate is not valid at this time: it has expired, "
                                      "or is not valid yet.")});
    // libcurl's constant name is replaced by a plain reason in the brackets, while the OpenSSL row
    // that follows keeps libcurl's words there.
    schannel({.name = "untrusted, Schannel",
              .code = CURLE_PEER_FAILED_VERIFICATION,
              .text = "schannel: CertGetCertificateChain trust error CERT_TRUST_IS_UNTRUSTED_ROOT",
              .start = QStringLiteral("The billing service's certificate is not trusted (it is not signed by an "
                                      "authority this computer trusts)")});
    row({.name = "self-signed",
         .code = CURLE_PEER_FAILED_VERIFICATION,
         .text = "SSL certificate problem: self-signed certificate",
         .start = QStringLiteral("The billing service's certificate is not trusted (SSL certificate problem: "
                                 "self-signed certificate)"),
         .verify_result = 18});
    // The expected text runs on past the brackets to pin the statement that the keys were not
    // sent. The verify result is 0, so no certificate fault is claimed.
    row({.name = "handshake",
         .code = CURLE_SSL_CONNECT_ERROR,
         .text = "OpenSSL SSL_connect: SSL_ERROR_SYSCALL",
         .start = QStringLiteral("A secure connection to the billing service could not be set up (OpenSSL "
                                 "SSL_connect: SSL_ERROR_SYSCALL). ") +
             not_sent});
    // This is about the CA file on this computer, so the sentence does not blame the service's
    // certificate.
    row({.name = "unreadable CAs",
         .code = CURLE_SSL_CACERT_BADFILE,
         .text = "error setting certificate file",
         .start = QStringLiteral("The certificates this program was given to trust could not be read")});
    // A code without a sentence of its own ends in the general one, which must still carry
    // libcurl's words, since nothing else would say what went wrong.
    row({.name = "anything else",
         .code = CURLE_HTTP2,
         .text = "Error in the HTTP2 framing layer",
         .start = QStringLiteral("The request to the billing service failed (Error in the HTTP2 framing layer)."),
         .headers_in = true});

    // Through a network proxy, each failure told at its hop. A proxy whose address was not kept
    // asks for a login.
    row({.name = "proxy wants a login",
         .code = CURLE_RECV_ERROR,
         .text = "CONNECT tunnel failed, response 407",
         .start = QStringLiteral("The network proxy asks for a login that Egress Meter could not give."),
         .proxy = "",
         .proxy_status = 407});
    // Common beginning of the sentences that name the proxy by its address. Rows whose sentence
    // does not begin this way write it out in full.
    const QString at = QStringLiteral("The network proxy (proxy.corp:3128) ");
    // The way to the proxy.
    hop({.name = "the proxy not found",
         .code = CURLE_COULDNT_RESOLVE_PROXY,
         .text = "Could not resolve proxy: proxy.corp",
         .start = at + "could not be found: its host name is not known."});
    // The same code and socket error as the direct row "refused". Here the connection was to the
    // proxy, so the proxy must be named and not the service.
    hop({.name = "the proxy refused",
         .code = CURLE_COULDNT_CONNECT,
         .text = "Failed to connect to proxy.corp port 3128 after 0 ms: Couldn't connect to server",
         .start = at + "refused the connection.",
         .os_error = refused});
    // The expected text stops inside the brackets, so libcurl's port and timing details are not
    // pinned. A timeout is not a refusal and gets the "could not be reached" sentence.
    hop({.name = "the proxy unreachable",
         .code = CURLE_COULDNT_CONNECT,
         .text = "Failed to connect to proxy.corp port 3128 after 1 ms: Couldn't connect to server",
         .start = at + "could not be reached (Failed to connect",
         .os_error = timed_out});
    // Its answer to CONNECT.
    hop({.name = "a login it asks for, Negotiate",
         .code = CURLE_RECV_ERROR,
         .text = "CONNECT tunnel failed, response 407",
#ifdef _WIN32
         .start = at + "did not accept the Windows sign-in of this computer's user.",
#else
         .start = at + "asks for the company sign-in (Kerberos), and this computer holds no ticket it accepts.",
#endif
         .proxy_status = 407,
         .auth_offered = int(CURLAUTH_NEGOTIATE | CURLAUTH_BASIC)});
    // With Basic as the only scheme on offer, a user name and password is what can help, on
    // Windows as elsewhere, so this row has no platform branch.
    hop({.name = "a login it asks for, Basic",
         .code = CURLE_RECV_ERROR,
         .text = "CONNECT tunnel failed, response 407",
         .start = at + "asks for a user name and password",
         .proxy_status = 407,
         .auth_offered = int(CURLAUTH_BASIC)});
    // NTLM reads differently by platform: on Windows it counts as the sign-in of the current user
    // having failed, elsewhere as a request for a user name and password.
    hop({.name = "a login it asks for, NTLM",
         .code = CURLE_RECV_ERROR,
         .text = "CONNECT tunnel failed, response 407",
#ifdef _WIN32
         .start = at + "did not accept the Windows sign-in",
#else
         .start = at + "asks for a user name and password",
#endif
         .proxy_status = 407,
         .auth_offered = int(CURLAUTH_NTLM)});
    // auth_offered stays 0, so no kind of login can be named. The sentence is then the one used
    // for a proxy with no known address, although the address is known here.
    hop({.name = "a login it asks for, of a kind unknown",
         .code = CURLE_RECV_ERROR,
         .text = "CONNECT tunnel failed, response 407",
         .start = "The network proxy asks for a login that Egress Meter could not give.",
         .proxy_status = 407});
    // The same status and scheme as the Basic row above; login_given alone turns "asks for" into
    // "did not accept".
    hop({.name = "the wrong login",
         .code = CURLE_RECV_ERROR,
         .text = "CONNECT tunnel failed, response 407",
         .start = at + "did not accept the login it was given.",
         .proxy_status = 407,
         .auth_offered = int(CURLAUTH_BASIC),
         .login_given = true});
    // 403 is read as the proxy's own decision, so the sentence names the proxy, the service it
    // would not connect to and the status.
    hop({.name = "refuses the tunnel",
         .code = CURLE_RECV_ERROR,
         .text = "CONNECT tunnel failed, response 403",
         .start = at + "refused to open a connection to the billing service (billing.test): it answered 403.",
         .proxy_status = 403});
    // The service's faults, as the proxy saw them on its way there.
    for (const int status : {500, 502, 503, 504})
        hop({.name = status == 500 ? "service down or unknown, 500"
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
    // 405 is none of the statuses with a sentence of their own here (407, 403, 500, 502, 503,
    // 504), so libcurl's words are shown instead.
    hop({.name = "another answer",
         .code = CURLE_RECV_ERROR,
         .text = "CONNECT tunnel failed, response 405",
         .start = "The network proxy could not be used (CONNECT tunnel failed, response 405).",
         .proxy_status = 405});
    // SOCKS has no CONNECT answer, so proxy_status stays 0 and the code CURLE_PROXY alone places
    // the fault at the proxy.
    hop({.name = "a SOCKS proxy's refusal",
         .code = CURLE_PROXY,
         .text = "Can't complete SOCKS5 connection to billing.test. (5)",
         .start = "The network proxy could not be used (Can't complete SOCKS5 connection to billing.test. (5))."});
    // TLS with an https:// proxy, before CONNECT.
    hop({.name = "the proxy's certificate",
         .code = CURLE_PEER_FAILED_VERIFICATION,
         .text = "SSL certificate problem: self-signed certificate",
         .start = "The network proxy's certificate (proxy.corp:3128) is not trusted (SSL certificate problem: "
                  "self-signed certificate)",
         .proxy_tls = true,
         .verify_result = 18});
    // proxy_tls is true and no CONNECT answer has come yet, so the handshake that failed was the
    // one with the proxy, not the one with the service.
    hop({.name = "TLS with the proxy",
         .code = CURLE_SSL_CONNECT_ERROR,
         .text = "OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to proxy.corp:3128",
         .start = "A secure connection to the network proxy (proxy.corp:3128) could not be set up",
         .proxy_tls = true});
    // Through the open tunnel, the service's own.
    hop({.name = "a certificate no one trusts, through the tunnel",
         .code = CURLE_PEER_FAILED_VERIFICATION,
         .text = "SSL certificate problem: unable to get local issuer certificate",
         .start = "The billing service's certificate, as it came through the network proxy (proxy.corp:3128), is "
                  "not trusted (SSL certificate problem: unable to get local issuer certificate): the proxy may be "
                  "reading secure connections",
         .proxy_status = 200,
         .verify_result = 20});
    // An expired certificate is the service's own fault even through a tunnel, so the sentence
    // begins as in the direct case, without the remark about a proxy that may be reading
    // connections.
    hop({.name = "an expired certificate, through the tunnel",
         .code = CURLE_PEER_FAILED_VERIFICATION,
         .text = "SSL certificate problem: certificate has expired",
         .start = "The billing service's certificate has expired",
         .proxy_status = 200,
         .verify_result = 10});
    // CURLE_RECV_ERROR was also the code of the refused tunnels above. With status 200 the tunnel
    // is open, so the same code now speaks of the service.
    hop({.name = "the service closing, through the tunnel",
         .code = CURLE_RECV_ERROR,
         .text = "Connection reset by peer",
         .start = "The billing service closed the connection before its answer was complete",
         .proxy_status = 200});

    // Schannel refuses during the handshake, in libcurl 7.88.1's words (schannel.c, strerror.c),
    // before the program's own check (windows_trust.cpp) could run.
    const QString untrusted_authority = QStringLiteral(
        "The billing service's certificate is not trusted (it is not signed by an authority this computer trusts)");
    // Stops before the part that names both possible causes, which the row "out of date, Schannel"
    // pins already.
    const QString not_valid_now = QStringLiteral("The billing service's certificate is not valid at this time");
    schannel({.name = "SEC_E_WRONG_PRINCIPAL",
              .code = CURLE_PEER_FAILED_VERIFICATION,
              .text = "schannel: SNI or certificate check failed: SEC_E_WRONG_PRINCIPAL (0x80090322) - The target "
                      "principal name is incorrect.",
              .start = QStringLiteral("The billing service's certificate belongs to another host")});
    // The code is the one for a failed handshake, yet the sentence must name the certificate. So
    // the words have to be looked at before the code is taken to mean a general TLS failure.
    schannel({.name = "SEC_E_CERT_EXPIRED",
              .code = CURLE_SSL_CONNECT_ERROR,
              .text = "schannel: next InitializeSecurityContext failed: SEC_E_CERT_EXPIRED (0x80090328) - The "
                      "received certificate has expired.",
              .start = not_valid_now});
    // Here the code is the one for a failed check, while the next row brings a failed handshake;
    // both must give the same sentence about the authority.
    schannel({.name = "SEC_E_UNTRUSTED_ROOT",
              .code = CURLE_PEER_FAILED_VERIFICATION,
              .text = "schannel: SEC_E_UNTRUSTED_ROOT (0x80090325) - The certificate chain was issued by an authority "
                      "that is not trusted.",
              .start = untrusted_authority});
    // libcurl has no name for this verdict and writes "Unknown error", which leaves the number and
    // the text after it to go by.
    schannel({.name = "CERT_E_CHAINING",
              .code = CURLE_SSL_CONNECT_ERROR,
              .text = "schannel: next InitializeSecurityContext failed: Unknown error (0x800B010A) - A certificate "
                      "chain could not be built to a trusted root authority.",
              .start = untrusted_authority});
    // The number is all there is to go by, and it is in lower case where the row above has
    // capitals, so it must be recognised in either form.
    schannel({.name = "CERT_E_CHAINING in the program's own words under Wine",
              .code = CURLE_PEER_FAILED_VERIFICATION,
              .text = "error 0x800b010a",
              .start = untrusted_authority});
    // The bracketed reason is the program's own wording; neither the number nor Windows' text may
    // show through.
    schannel({.name = "TRUST_E_CERT_SIGNATURE",
              .code = CURLE_SSL_CONNECT_ERROR,
              .text = "schannel: next InitializeSecurityContext failed: Unknown error (0x80096004) - The signature of "
                      "the certificate cannot be verified.",
              .start = QStringLiteral("The billing service's certificate is not trusted (its signature is not "
                                      "valid)")});
    schannel({.name = "CRYPT_E_REVOKED",
              .code = CURLE_SSL_CONNECT_ERROR,
              .text = "schannel: next InitializeSecurityContext failed: CRYPT_E_REVOKED (0x80092010) - The "
                      "certificate is revoked.",
              .start = QStringLiteral("The billing service's certificate has been revoked by its issuer")});
    // Being unable to ask is not the same as a revoked certificate, so this must not read like the
    // row above although both mention revocation.
    schannel({.name = "CRYPT_E_REVOCATION_OFFLINE",
              .code = CURLE_SSL_CONNECT_ERROR,
              .text = "schannel: next InitializeSecurityContext failed: Unknown error (0x80092013) - The revocation "
                      "function was unable to check revocation because the revocation server was offline.",
              .start = QStringLiteral("Whether the billing service's certificate has been revoked could not be "
                                      "checked")});
    // The certificate may be sound in itself but issued for another purpose, so the reason given
    // is its use and not its authority or its dates.
    schannel({.name = "SEC_E_CERT_WRONG_USAGE",
              .code = CURLE_SSL_CONNECT_ERROR,
              .text = "schannel: next InitializeSecurityContext failed: SEC_E_CERT_WRONG_USAGE (0x80090349) - The "
                      "certificate is not valid for the requested usage.",
              .start = QStringLiteral("The billing service's certificate is not trusted (it is not meant for a "
                                      "server)")});
    // libcurl's own chain check, against CAs it was given (the tests', the demo's).
    schannel({.name = "CERT_TRUST_IS_REVOKED",
              .code = CURLE_PEER_FAILED_VERIFICATION,
              .text = "schannel: CertGetCertificateChain trust error CERT_TRUST_IS_REVOKED",
              .start = QStringLiteral("The billing service's certificate has been revoked")});
    // A chain that stops short of a root gets the same sentence as an untrusted root: in both
    // cases no authority this computer trusts stands behind it.
    schannel({.name = "CERT_TRUST_IS_PARTIAL_CHAIN",
              .code = CURLE_PEER_FAILED_VERIFICATION,
              .text = "schannel: CertGetCertificateChain trust error CERT_TRUST_IS_PARTIAL_CHAIN",
              .start = untrusted_authority});
    schannel({.name = "CERT_TRUST_IS_NOT_TIME_VALID",
              .code = CURLE_PEER_FAILED_VERIFICATION,
              .text = "schannel: CertGetCertificateChain trust error CERT_TRUST_IS_NOT_TIME_VALID",
              .start = not_valid_now});
    // A third wording for a name mismatch, next to OpenSSL's "no alternative certificate subject
    // name" and Schannel's SEC_E_WRONG_PRINCIPAL; all of them must end in one sentence.
    schannel({.name = "host name, libcurl's check",
              .code = CURLE_PEER_FAILED_VERIFICATION,
              .text = "schannel: CertGetNameString() failed to match connection hostname (billing.test) against "
                      "server certificate names",
              .start = QStringLiteral("The billing service's certificate belongs to another host")});
    // A handshake that fails for another reason keeps libcurl's words.
    schannel({.name = "SEC_E_ILLEGAL_MESSAGE",
              .code = CURLE_SSL_CONNECT_ERROR,
              .text = "schannel: next InitializeSecurityContext failed: SEC_E_ILLEGAL_MESSAGE (0x80090326) - This "
                      "error usually occurs when a fatal SSL/TLS alert is received (e.g. handshake failed).",
              .start = QStringLiteral("A secure connection to the billing service could not be set up (schannel: "
                                      "next InitializeSecurityContext failed: SEC_E_ILLEGAL_MESSAGE (0x80090326)")});
}

// Runs once for each row. QFETCH finds a column by the variable's name and asserts on its type, so
// a renamed or retyped column must be changed in both methods.
void TestTransferFailure::transfer_failures_name_what_ended_them()
{
    QFETCH(int, code);
    QFETCH(QString, error_text);
    QFETCH(bool, headers_in);
    QFETCH(bool, through_proxy);
    QFETCH(QString, proxy);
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
    end.headers_in = headers_in;
    end.through_proxy = through_proxy;
    end.proxy = proxy.toStdString();
    end.proxy_tls = proxy_tls;
    end.proxy_login_given = login_given;
    end.proxy_auth_offered = auth_offered;
    end.proxy_status = proxy_status;
    // Derived rather than given its own column: 200 opens the tunnel and puts later faults at the
    // service, while 407 or 0 leaves it closed and keeps them at the proxy.
    end.tunnel_open = proxy_status >= 200 && proxy_status < 300;
    end.verify_result = verify_result;
    // 0 counts as OpenSSL with no fault found, so rows that leave verify_result out are OpenSSL
    // rows; only the schannel helper makes this false.
    end.openssl = verify_result >= 0;
    end.os_error = os_error;
    FailureFacts facts = billing::failure_facts_of(end);
    // The host is not part of the TransferEnd built above, so it is added to the facts before the
    // sentence is made; the expected texts name billing.test.
    facts.host = QStringLiteral("billing.test");
    // These two sentences state a size, which the TransferEnd above does not carry either. It must
    // be set before failure_text, or the expected 300.0 KBs could not appear.
    if (facts.failure == Failure::HeadersTooLarge || facts.failure == Failure::TrailersTooLarge)
        facts.size = billing::transport_header_limit;
    const QString description = failure_text(facts);
    // On a mismatch the whole description is printed, since the row's name alone would not show
    // what was said instead.
    QVERIFY2(description.startsWith(start), qPrintable(description));
    // No raw code reaches the user where Windows' verdict is one the program words itself.
    if (!end.openssl && facts.failure != Failure::TlsFailed)
        QVERIFY2(!description.contains(QStringLiteral("0x"), Qt::CaseInsensitive), qPrintable(description));
}

// Runs the tests with a QCoreApplication and no GUI, so no display is needed.
QTEST_GUILESS_MAIN(TestTransferFailure)
#include "test_transfer_failure.moc"
