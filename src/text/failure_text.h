#pragma once

// Every sentence a failure ends with, in one table (failure_text.cpp): a reason, its words, and
// what they tell the user of the keys. Code that fails names a reason and the facts its sentence
// needs, never words of its own. The validation messages of the login form and the rejected keys'
// message are the login screen's own, fixed texts.

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>

enum class Failure {
    // Start-up: the layout file, and the demo's own service.
    LayoutNotFound,
    LayoutNotLoaded,
    LayoutWithoutManager,
    LayoutLacksScreen,
    LayoutLacksWidget,
    DemoServiceDidNotStart,
    // The days asked for, once they are numeric.
    DaysEmpty,
    DaysNotDecimal,
    DaysTooLarge,
    // The usage list, as a window's scan reads it.
    ListNotArray,
    RecordNotObject,
    RecordLacksMember,
    RecordTimeNotTheForm,
    RecordTimeNotADate,
    RecordCountNotWhole,
    RecordCountTooLarge,
    TotalTooLarge,
    // The answer that is not JSON, by what is wrong with it and where.
    JsonEmpty,
    JsonBlank,
    JsonEndsEarly,
    JsonExtraText,
    JsonTooDeep,
    JsonExponentTooLarge,
    JsonHexDigitsMissing,
    JsonHalfCharacter,
    JsonValueTooLarge,
    JsonParserStopped,
    JsonUnknownEscape,
    JsonNotUtf8,
    JsonControlInString,
    JsonBadNumber,
    JsonBadWord,
    JsonStrayCharacter,
    JsonControlOutsideString,
    JsonNoValueFirst,
    JsonMemberValueMissing,
    JsonCannotBeginValue,
    JsonColonMissing,
    JsonMemberMissing,
    JsonNameNotString,
    JsonCommaOrBraceMissing,
    JsonValueMissing,
    JsonCommaOrBracketMissing,
    // The answer that is JSON but no usage list, and a check that was stopped (never shown: a
    // stopped fetch tells nothing).
    NotAList,
    CheckStopped,
    // The build or the request, before anything is sent.
    NoAddress,
    BadAddress,
    UnreadableCertificates,
    ControlCharacters,
    // The client's own limits.
    HeaderTimeout,
    HeadersTooLarge,
    TrailersTooLarge,
    Stall,
    LowSpeed,
    BadLength,
    TooLarge,
    TooManyRecords,
    OutOfMemory,
    Decompression,
    UnaskedCoding,
    // What the service sent.
    BrokenChunks,
    MalformedAnswer,
    ClosedEarly,
    RedirectElsewhere,
    RedirectWithoutTarget,
    RedirectNotFollowed,
    NotModified,
    TooManyRedirects,
    // The connection.
    HostNotFound,
    ConnectionRefused,
    Unreachable,
    SendFailed,
    CertificateExpired,
    CertificateNotYetValid,
    CertificateNotValidNow, // expired or not yet valid, where the TLS library does not say which
    CertificateWrongHost,
    CertificateUntrusted,
    TlsFailed,
    ProxyFailed,
    ProxyLogin,
    // The network proxy, hop by hop: its settings, the way to it, its answer to CONNECT, and the
    // tunnel behind it.
    ProxySettingUnusable,     // `detail`: the setting; a kind of proxy that cannot be used
    ProxySettingMalformed,    // `detail`: the setting; no proxy's address
    ProxyScriptUnrunnable,    // `detail`: the script's address; nothing here runs proxy scripts
    ProxyScriptUnreachable,   // `detail`: the script's address; it could not be fetched
    ProxyScriptInEnvironment, // `detail`: the setting; a proxy script where none is read
    ProxyTlsUnsupported,      // an https:// proxy, and a TLS library that cannot speak TLS to one
    ProxyLookupTimeout,       // no proxy script known
    ProxyScriptTimeout,       // `detail`: the proxy script's address
    ProxyNotFound,
    ProxyRefused,
    ProxyUnreachable,
    ProxyStalled,       // no answer to CONNECT within the header deadline
    ProxyTunnelStalled, // CONNECT answered, nothing back through the tunnel within the header deadline
    ProxyCertificateUntrusted,
    ProxyTlsFailed,
    ProxyLoginKerberos,             // it asks for Negotiate, and there is no ticket (no Windows login) it takes
    ProxyLoginPassword,             // it asks for a user name and password, and none were given
    ProxyLoginRefused,              // the login given was not accepted
    ProxyDenied,                    // it refuses to open a tunnel to the service
    ServiceUnreachableThroughProxy, // a 5xx to CONNECT: the service is down, or its name unknown
    CertificateUntrustedThroughProxy,
    // Windows' own verdicts on a certificate that only they give.
    CertificateRevoked,
    CertificateRevocationUnknown,
    Other,
};

// What a failure's sentence tells the user of the keys.
enum class KeysTold : std::uint8_t {
    nothing,
    not_sent, // that they were not sent (or that nothing was, so as not to go around a proxy)
    at_fault, // that they cannot be sent as they are, and are to be checked
};

// What the program's own checks found, said in brackets where a library would give its words.
enum class Finding : std::uint8_t {
    none,
    unknown_authority,
    bad_signature,
    not_for_servers,
    no_schannel_connection,
    no_certificate_shown,
    no_host_name,
};

// What a sentence may name besides the failure itself; each sentence uses the facts it needs.
struct FailureFacts {
    Failure failure = Failure::Other;
    QString host = {};                     // the billing service's host
    QString detail = {};                   // a library's own words, or a value, setting or class quoted
    int status = 0;                        // a redirect's status, or the proxy's answer to CONNECT
    std::chrono::milliseconds deadline{0}; // the deadline or span that ran out
    std::uint64_t size = 0;                // the bound passed, or the bytes that had arrived
    std::uint64_t bytes_per_second = 0;    // the speed floor
    QString proxy = {};                    // the network proxy, "host:port"
    Finding found = Finding::none;         // said in place of `detail`'s words in brackets
    std::uint64_t number = 0;              // a record's number, a byte's offset, the largest count
    int byte = -1;                         // the byte of the answer a fault is at
    QString name = {};                     // a record's member, a screen or a widget of the layout
    QString screen = {};                   // the screen a widget belongs on
    QStringList places = {};               // where a file was looked for
};

// The sentence a person reads.
QString failure_text(const FailureFacts& facts);
// What it tells of the keys.
KeysTold keys_told(Failure failure);

// One row of the table: the reason, what its words tell of the keys, and the words, in UTF-8, with
// the facts in braces: {host}, {proxy}, {status}, {deadline} (seconds), {size} and {speed} (size
// text), {number}, {grouped} (its digits grouped), {byte}, {name}, {screen}, {places}, {detail}, and
// {(detail)}: " (detail)", or the finding, or nothing.
struct FailureRow {
    Failure failure;
    KeysTold keys;
    std::string_view words;
};
// Every row, in the order of the reasons.
std::span<const FailureRow> failure_table();

// A proxy's address as a sentence names it, a password in it hidden: "http://proxy:3128 (in
// https_proxy)"; an empty `setting` is the system's settings.
QString proxy_setting_text(std::string_view address, std::string_view setting);

// A failure thrown: its reason and facts, and what() its sentence (UTF-8).
class FailureError : public std::runtime_error {
public:
    explicit FailureError(FailureFacts facts);
    const FailureFacts& facts() const noexcept { return facts_; }
    QString text() const { return QString::fromUtf8(what()); }

private:
    FailureFacts facts_;
};
