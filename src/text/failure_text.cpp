#include "text/failure_text.h"

#include "text/number_text.h"
#include "text/size_text.h"

#include <array>
#include <cstdio>
#include <string>
#include <utility>

namespace {

using enum KeysTold;

// clang-format off
constexpr FailureRow rows[] = {
    {Failure::LayoutNotFound, nothing, "The layout file my.ui was not found. It belongs in: {places}"},
    {Failure::LayoutNotLoaded, nothing, "The layout file my.ui could not be used: {detail}"},
    {Failure::LayoutWithoutManager, nothing,
     "The layout file my.ui could not be used: its top widget is not a WindowManager."},
    {Failure::LayoutLacksScreen, nothing, "The layout file has no {detail} screen called \"{name}\"."},
    {Failure::LayoutLacksWidget, nothing,
     "The layout file has no {detail} called \"{name}\" on the screen \"{screen}\"."},
    {Failure::DemoServiceDidNotStart, nothing, "The demo's billing service could not start: {detail}"},

    {Failure::DaysEmpty, nothing, "The number of days is empty."},
    {Failure::DaysNotDecimal, nothing,
     "The number of days must be written in decimal digits, and \u201C{detail}\u201D is not one."},
    {Failure::DaysTooLarge, nothing, "The number of days is too large: at most {grouped} can be counted."},

    {Failure::ListNotArray, nothing, "The usage list is not an array of usage records."},
    {Failure::RecordNotObject, nothing, "Record {number} of the usage list is not a JSON object."},
    {Failure::RecordLacksMember, nothing, "Record {number} of the usage list has no \"{name}\"."},
    {Failure::RecordTimeNotTheForm, nothing,
     "Record {number} of the usage list has a \"{name}\" that is not of the form YYYY-MM-DDTHH:MM:SSZ: {detail}."},
    {Failure::RecordTimeNotADate, nothing,
     "Record {number} of the usage list has a \"{name}\" that is not a real date and time: {detail}."},
    {Failure::RecordCountNotWhole, nothing,
     "Record {number} of the usage list has a \"{name}\" that is not a whole number of bytes: {detail}."},
    {Failure::RecordCountTooLarge, nothing,
     "Record {number} of the usage list has a \"{name}\" too large to count: {detail}."},
    {Failure::TotalTooLarge, nothing,
     "The egress total is too large to count: it passes 16 EBs (18446744073709551615 bytes)."},

    {Failure::JsonEmpty, nothing, "The billing service's answer is not valid JSON: it is empty."},
    {Failure::JsonBlank, nothing, "The billing service's answer is not valid JSON: it holds nothing but blanks."},
    {Failure::JsonEndsEarly, nothing,
     "The billing service's answer is not valid JSON: it ends before its JSON text does, at byte {grouped}."},
    {Failure::JsonExtraText, nothing,
     "The billing service's answer is not valid JSON: more text follows the end of the JSON value at byte "
     "{grouped}."},
    {Failure::JsonTooDeep, nothing,
     "The billing service's answer is not valid JSON: arrays and objects are nested too deep (more than 1,024 "
     "levels) at byte {grouped}."},
    {Failure::JsonExponentTooLarge, nothing,
     "The billing service's answer is not valid JSON: a number's exponent is too large at byte {grouped}."},
    {Failure::JsonHexDigitsMissing, nothing,
     "The billing service's answer is not valid JSON: a \\u escape in a string lacks its four hex digits at byte "
     "{grouped}."},
    {Failure::JsonHalfCharacter, nothing,
     "The billing service's answer is not valid JSON: a \\u escape in a string is half of a character (a "
     "surrogate without its pair) at byte {grouped}."},
    {Failure::JsonValueTooLarge, nothing,
     "The billing service's answer is not valid JSON: a value is too large to read at byte {grouped}."},
    {Failure::JsonParserStopped, nothing,
     "The billing service's answer is not valid JSON: the parser stopped{(detail)} at byte {grouped}."},
    {Failure::JsonUnknownEscape, nothing,
     "The billing service's answer is not valid JSON: a string has an escape that JSON does not know at byte "
     "{grouped}."},
    {Failure::JsonNotUtf8, nothing,
     "The billing service's answer is not valid JSON: the text is not valid UTF-8 at byte {grouped}."},
    {Failure::JsonControlInString, nothing,
     "The billing service's answer is not valid JSON: a control character is inside a string (it must be written "
     "as an escape) at byte {grouped}."},
    {Failure::JsonBadNumber, nothing,
     "The billing service's answer is not valid JSON: a number is malformed at byte {grouped}."},
    {Failure::JsonBadWord, nothing,
     "The billing service's answer is not valid JSON: a word that is not true, false or null at byte {grouped}."},
    {Failure::JsonStrayCharacter, nothing,
     "The billing service's answer is not valid JSON: a character outside any string that is no part of JSON at "
     "byte {grouped}."},
    {Failure::JsonControlOutsideString, nothing,
     "The billing service's answer is not valid JSON: a control character outside any string at byte {grouped}."},
    {Failure::JsonNoValueFirst, nothing,
     "The billing service's answer is not valid JSON: the answer does not begin with a JSON value (it begins with "
     "{byte}) at byte {grouped}."},
    {Failure::JsonMemberValueMissing, nothing,
     "The billing service's answer is not valid JSON: a member's value is missing at byte {grouped}."},
    {Failure::JsonCannotBeginValue, nothing,
     "The billing service's answer is not valid JSON: {byte} cannot begin a value at byte {grouped}."},
    {Failure::JsonColonMissing, nothing,
     "The billing service's answer is not valid JSON: a colon is missing after a member's name at byte "
     "{grouped}."},
    {Failure::JsonMemberMissing, nothing,
     "The billing service's answer is not valid JSON: a member is missing before '}' at byte {grouped}."},
    {Failure::JsonNameNotString, nothing,
     "The billing service's answer is not valid JSON: a member's name is not a string in quotes at byte "
     "{grouped}."},
    {Failure::JsonCommaOrBraceMissing, nothing,
     "The billing service's answer is not valid JSON: a comma or '}' is missing after a member at byte "
     "{grouped}."},
    {Failure::JsonValueMissing, nothing,
     "The billing service's answer is not valid JSON: a value is missing at byte {grouped}."},
    {Failure::JsonCommaOrBracketMissing, nothing,
     "The billing service's answer is not valid JSON: a comma or ']' is missing after a value at byte {grouped}."},

    {Failure::NotAList, nothing,
     "The billing service's answer is not a usage list (expected a JSON array). The service may be having "
     "trouble: try again later."},
    {Failure::CheckStopped, nothing, "The check of the answer was stopped."},

    {Failure::NoAddress, nothing,
     "This build of Egress Meter has no billing service address. It must be built with "
     "-DEGRESS_BILLING_URL=https://<billing service host> (see the README)."},
    {Failure::BadAddress, nothing, "This build of Egress Meter has an invalid billing service address."},
    {Failure::UnreadableCertificates, nothing,
     "The certificates this program was given to trust could not be read, so no connection is made."},
    {Failure::ControlCharacters, at_fault,
     "The keys contain control characters (such as line breaks), which cannot be sent. Check that each key was "
     "pasted whole."},

    {Failure::HeaderTimeout, nothing,
     "The billing service's answer did not begin within {deadline} (its status and headers were not complete), so "
     "the request was given up. Check the network connection and try again later."},
    {Failure::HeadersTooLarge, nothing,
     "The billing service's answer began with headers that did not end (more than {size} of them), so the request "
     "was given up. The service may be having trouble: try again later."},
    {Failure::TrailersTooLarge, nothing,
     "The billing service's answer ended with trailing header lines that did not end (more than {size} of them), "
     "so the request was given up. The service may be having trouble: try again later."},
    {Failure::Stall, nothing,
     "The billing service sent nothing for {deadline} in the middle of its answer, so the request was given up. "
     "Try again later."},
    {Failure::LowSpeed, nothing,
     "The billing service's answer came slower than {speed} a second for {deadline}, so the request was given "
     "up. Check the network connection and try again later."},
    {Failure::BadLength, nothing,
     "The billing service's answer gave a length that is not a whole number of bytes, so it was not read. The "
     "service may be having trouble: try again later."},
    {Failure::TooLarge, nothing,
     "The billing service's answer is larger than {size}, more than any usage list holds, so the request was "
     "given up. Try again later."},
    {Failure::TooManyRecords, nothing,
     "The billing service's answer holds more usage records than this computer's memory can keep: they would "
     "take more than {size}, so the request was given up."},
    {Failure::OutOfMemory, nothing,
     "Not enough memory for the billing service's answer ({size} had arrived), so the request was given up. "
     "Close other programs to free memory, then try again."},
    {Failure::Decompression, nothing,
     "The billing service's compressed answer could not be unpacked: it was damaged, or it expands more than "
     "40-fold, which is refused as unsafe. Try again later."},
    {Failure::UnaskedCoding, nothing,
     "The billing service's answer came in a coding Egress Meter did not ask for{(detail)}, so it was not read. "
     "The service may be having trouble: try again later."},

    {Failure::BrokenChunks, nothing,
     "The billing service's answer broke the chunk framing it was sent in{(detail)}, so the request was given "
     "up. The service may be having trouble: try again later."},
    {Failure::MalformedAnswer, nothing,
     "The billing service's answer is not well-formed HTTP{(detail)}, so it was not read. The service may be "
     "having trouble: try again later."},
    {Failure::ClosedEarly, nothing,
     "The billing service closed the connection before its answer was complete. Try again."},
    {Failure::RedirectElsewhere, not_sent,
     "The billing service sent the request on to another address. It was not followed, so the keys were not "
     "sent there."},
    {Failure::RedirectWithoutTarget, nothing,
     "The billing service redirected the request (status {status}) without naming an address to go to, so no "
     "usage list came back. Try again later."},
    {Failure::RedirectNotFollowed, nothing,
     "The billing service answered with a redirect (status {status}) that Egress Meter does not follow, so no "
     "usage list came back. Try again later."},
    {Failure::NotModified, nothing,
     "The billing service answered \"not modified\" (status 304) to a request that asked for no cached copy, so "
     "no usage list came back. Try again later."},
    {Failure::TooManyRedirects, nothing,
     "The billing service redirected the request too many times. Try again later."},

    {Failure::HostNotFound, nothing,
     "The billing service's host ({host}) could not be found. Check the network connection."},
    {Failure::ConnectionRefused, nothing, "The billing service ({host}) refused the connection. Try again later."},
    {Failure::Unreachable, nothing,
     "The billing service ({host}) could not be reached{(detail)}. Check the network connection and try again."},
    {Failure::SendFailed, nothing,
     "The connection to the billing service broke while the request was sent. Try again."},
    {Failure::CertificateExpired, not_sent,
     "The billing service's certificate has expired, so the connection is not safe. The keys were not sent."},
    {Failure::CertificateNotYetValid, not_sent,
     "The billing service's certificate is not valid yet. Check this computer's date and time. The keys were not "
     "sent."},
    {Failure::CertificateNotValidNow, not_sent,
     "The billing service's certificate is not valid at this time: it has expired, or is not valid yet. Check "
     "this computer's date and time. The keys were not sent."},
    {Failure::CertificateWrongHost, not_sent,
     "The billing service's certificate belongs to another host, so the connection is not safe. The keys were not "
     "sent."},
    {Failure::CertificateUntrusted, not_sent,
     "The billing service's certificate is not trusted{(detail)}, so the connection is not safe. The keys were "
     "not sent."},
    {Failure::TlsFailed, not_sent,
     "A secure connection to the billing service could not be set up{(detail)}. The keys were not sent."},
    {Failure::ProxyFailed, nothing,
     "The network proxy could not be used{(detail)}. Check the system's proxy settings."},
    {Failure::ProxyLogin, nothing,
     "The network proxy asks for a login that Egress Meter could not give. Check the system's proxy settings."},

    {Failure::ProxySettingUnusable, not_sent,
     "The proxy settings name {detail}, a kind of proxy Egress Meter cannot use (it uses http://, https://, "
     "socks4://, socks4a://, socks5:// and socks5h:// proxies). Nothing was sent, so that the request does not go "
     "around the proxy: check the proxy settings."},
    {Failure::ProxySettingMalformed, not_sent,
     "The proxy settings name {detail}, which is not the address of a proxy. Nothing was sent, so that the "
     "request does not go around the proxy: check the proxy settings."},
    {Failure::ProxyScriptUnrunnable, not_sent,
     "The proxy settings name a proxy script, {detail}, and nothing on this computer can run one. Nothing was "
     "sent, so that the request does not go around the proxy: install the proxy library's script support (on "
     "Debian and Ubuntu, libproxy1-plugin-webkit), or name the proxy itself in the settings."},
    {Failure::ProxyScriptUnreachable, not_sent,
     "The proxy settings name a proxy script, {detail}, that could not be fetched. Nothing was sent, so that the "
     "request does not go around the proxy: check the network connection and the proxy settings, then try "
     "again."},
#ifdef _WIN32
    {Failure::ProxyScriptInEnvironment, not_sent,
     "The proxy settings name a proxy script, {detail}, where Egress Meter does not read one: it takes proxy "
     "scripts from the Windows proxy settings. Nothing was sent, so that the request does not go around the "
     "proxy: set the script there, or name the proxy itself (http://host:port)."},
#else
    {Failure::ProxyScriptInEnvironment, not_sent,
     "The proxy settings name a proxy script, {detail}, where Egress Meter does not read one: it takes proxy "
     "scripts from the desktop's proxy settings and from https_proxy. Nothing was sent, so that the request does "
     "not go around the proxy: set the script there, or name the proxy itself (http://host:port)."},
#endif
    {Failure::ProxyTlsUnsupported, not_sent,
     "The proxy settings name a proxy that is spoken to over TLS ({proxy}), which this build of Egress Meter "
     "cannot do. Nothing was sent, so that the request does not go around the proxy: name it with http:// if it "
     "takes that."},
    {Failure::ProxyLookupTimeout, not_sent,
     "The system's proxy settings could not be read within {deadline}. Nothing was sent, so that the request does "
     "not go around the proxy: check the network connection and the proxy settings (a proxy script whose server "
     "does not answer can cause this), then try again."},
    {Failure::ProxyScriptTimeout, not_sent,
     "The system's proxy settings could not be read within {deadline}: the proxy script at {detail} did not "
     "arrive. Nothing was sent, so that the request does not go around the proxy: check the network connection "
     "and the proxy settings, then try again."},
    {Failure::ProxyNotFound, nothing,
     "The network proxy ({proxy}) could not be found: its host name is not known. Check the network connection "
     "and the proxy settings."},
    {Failure::ProxyRefused, nothing,
     "The network proxy ({proxy}) refused the connection. Check the proxy settings, or try again later."},
    {Failure::ProxyUnreachable, nothing,
     "The network proxy ({proxy}) could not be reached{(detail)}. Check the network connection and the proxy "
     "settings."},
    {Failure::ProxyStalled, nothing,
     "The network proxy ({proxy}) did not answer within {deadline}, so the request was given up. Check the proxy "
     "settings, or try again later."},
    {Failure::ProxyTunnelStalled, nothing,
     "The network proxy ({proxy}) opened the way to the billing service, but nothing came back through it within "
     "{deadline}, so the request was given up. The proxy or the service may be having trouble: try again later."},
    {Failure::ProxyCertificateUntrusted, not_sent,
     "The network proxy's certificate ({proxy}) is not trusted{(detail)}, so the connection is not safe. The keys "
     "were not sent: check the proxy settings."},
    {Failure::ProxyTlsFailed, not_sent,
     "A secure connection to the network proxy ({proxy}) could not be set up{(detail)}. The keys were not sent."},
#ifdef _WIN32
    {Failure::ProxyLoginKerberos, nothing,
     "The network proxy ({proxy}) did not accept the Windows sign-in of this computer's user. Check the proxy "
     "settings, or ask the network's administrators."},
#else
    {Failure::ProxyLoginKerberos, nothing,
     "The network proxy ({proxy}) asks for the company sign-in (Kerberos), and this computer holds no ticket it "
     "accepts. Sign in to the company's network (kinit) and try again."},
#endif
    {Failure::ProxyLoginPassword, nothing,
     "The network proxy ({proxy}) asks for a user name and password, which Egress Meter takes from the proxy's "
     "address in the settings (http://user:password@host:port). Add them there and try again."},
    {Failure::ProxyLoginRefused, nothing,
     "The network proxy ({proxy}) did not accept the login it was given. Check the user name and password in the "
     "proxy settings."},
    {Failure::ProxyDenied, nothing,
     "The network proxy ({proxy}) refused to open a connection to the billing service ({host}): it answered "
     "{status}. Ask the network's administrators to allow it."},
    {Failure::ServiceUnreachableThroughProxy, nothing,
     "The billing service ({host}) could not be reached through the network proxy ({proxy} answered {status}): "
     "the service may be down, or its host name unknown. Check the network connection and try again later."},
    {Failure::CertificateUntrustedThroughProxy, not_sent,
     "The billing service's certificate, as it came through the network proxy ({proxy}), is not "
     "trusted{(detail)}: the proxy may be reading secure connections with a certificate authority of its own, "
     "which this computer does not trust. The connection is not safe, and the keys were not sent."},

    {Failure::CertificateRevoked, not_sent,
     "The billing service's certificate has been revoked by its issuer, so the connection is not safe. The keys "
     "were not sent."},
    {Failure::CertificateRevocationUnknown, not_sent,
     "Whether the billing service's certificate has been revoked could not be checked, so the connection is not "
     "taken as safe. The keys were not sent: try again later."},
    {Failure::Other, nothing, "The request to the billing service failed{(detail)}."},
};

// The words of what the program's own checks found.
constexpr std::pair<Finding, std::string_view> findings[] = {
    {Finding::unknown_authority, "it is not signed by an authority this computer trusts"},
    {Finding::bad_signature, "its signature is not valid"},
    {Finding::not_for_servers, "it is not meant for a server"},
    {Finding::no_schannel_connection, "no Schannel connection to check"},
    {Finding::no_certificate_shown, "the service showed no certificate"},
    {Finding::no_host_name, "no host name to check the certificate against"},
};
// clang-format on

constexpr bool rows_follow_the_reasons()
{
    for (std::size_t i = 0; i < std::size(rows); ++i)
        if (rows[i].failure != Failure(i))
            return false;
    return std::size(rows) == std::size_t(Failure::Other) + 1;
}
static_assert(rows_follow_the_reasons(), "one row for each reason, in the order of the reasons");

QString utf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QString seconds_text(std::chrono::milliseconds t)
{
    const double s = double(t.count()) / 1000.0;
    return QString::number(s, 'g', 3) + (s == 1.0 ? QStringLiteral(" second") : QStringLiteral(" seconds"));
}

// A byte of the answer as a sentence shows it: a printable character in quotes, anything else by its
// code.
QString byte_text(int byte)
{
    if (byte > 0x20 && byte < 0x7F)
        return QLatin1Char('\'') + QChar(byte) + QLatin1Char('\'');
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", unsigned(byte) & 0xFFu);
    return QStringLiteral("the byte ") + QString::fromLatin1(code);
}

QString finding_text(Finding found)
{
    for (const auto& [finding, words] : findings)
        if (finding == found)
            return utf8(words);
    return {};
}

// What a fact in braces stands for; nullopt for a name that is none.
std::optional<QString> fact(std::string_view name, const FailureFacts& f)
{
    if (name == "host")
        return f.host;
    if (name == "proxy")
        return f.proxy;
    if (name == "status")
        return QString::number(f.status);
    if (name == "deadline")
        return seconds_text(f.deadline);
    if (name == "size")
        return size_text(f.size);
    if (name == "speed")
        return size_text(f.bytes_per_second);
    if (name == "number")
        return QString::number(f.number);
    if (name == "grouped")
        return grouped_digits(f.number);
    if (name == "byte")
        return byte_text(f.byte);
    if (name == "name")
        return f.name;
    if (name == "screen")
        return f.screen;
    if (name == "places")
        return f.places.join(QStringLiteral(" or "));
    if (name == "detail")
        return f.detail;
    if (name == "(detail)") {
        const QString words = f.found != Finding::none ? finding_text(f.found) : f.detail;
        return words.isEmpty() ? QString() : QString(QStringLiteral(" (") + words + QStringLiteral(")"));
    }
    return std::nullopt;
}

} // namespace

std::span<const FailureRow> failure_table()
{
    return rows;
}

KeysTold keys_told(Failure failure)
{
    return rows[std::size_t(failure)].keys;
}

QString failure_text(const FailureFacts& facts)
{
    const std::string_view words = rows[std::size_t(facts.failure)].words;
    QString text;
    std::size_t at = 0;
    while (at < words.size()) {
        const std::size_t open = words.find('{', at);
        const std::size_t close = open == std::string_view::npos ? open : words.find('}', open);
        const std::optional<QString> value =
            close == std::string_view::npos ? std::nullopt : fact(words.substr(open + 1, close - open - 1), facts);
        if (!value) {
            // Plain words up to the next brace, the brace included.
            const std::size_t end = open == std::string_view::npos ? words.size() : open + 1;
            text += utf8(words.substr(at, end - at));
            at = end;
            continue;
        }
        text += utf8(words.substr(at, open - at)) + *value;
        at = close + 1;
    }
    return text;
}

QString proxy_setting_text(std::string_view address, std::string_view setting)
{
    std::string shown(address.substr(0, 200));
    // A password in the address is no one's business but the proxy's.
    const std::size_t from = shown.find("://") == std::string::npos ? 0 : shown.find("://") + 3;
    // The login ends at the last @ before the path: a password may hold an @ of its own.
    const std::size_t path = shown.find('/', from);
    const std::size_t at = shown.rfind('@', path == std::string::npos ? std::string::npos : path);
    if (at != std::string::npos && at >= from) {
        const std::size_t colon = shown.find(':', from);
        if (colon < at)
            shown.replace(colon + 1, at - colon - 1, "***");
    }
    const QString where = setting.empty() ? QStringLiteral("the system's settings") : utf8(setting);
    return QString::fromUtf8(shown) + QStringLiteral(" (in ") + where + u')';
}

FailureError::FailureError(FailureFacts facts)
    : std::runtime_error(failure_text(facts).toStdString()), facts_(std::move(facts))
{
}
