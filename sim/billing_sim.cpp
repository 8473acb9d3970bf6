/*
 * Runs a local HTTPS service that serves usage lists to accounts and can be told to misbehave in
 * chosen ways. One process-wide set of certificates is made on first use, and each service
 * presents one of them according to its kind. A request is recorded first; the usage path then
 * takes a snapshot of the account and the current fault, and one of the sending functions answers
 * it, usually through a provider that the HTTP library calls piece by piece. State is shared
 * between the library's workers and the caller under one mutex. Accounts and faults can be set
 * before or after start(), and stop() interrupts waiting answers before it joins the server
 * thread.
 */
#include "billing_sim.h"

#include "sample_usage.h"

// The packaged library is built with TLS support; its classes only match the library when the
// headers see the same switch (pkg-config passes it, this keeps a bare compile honest too).
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <zlib.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace billing_sim {

namespace {

using namespace std::chrono_literals;

// Compared whole, trailing slash included, both to route a GET and to choose between 405 and 404.
const std::string usage_path = "/utilization/bucket/";

// ---- Certificates -------------------------------------------------------------------------------

struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
struct KeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct BioFree {
    void operator()(BIO* p) const { BIO_free(p); }
};
struct BnFree {
    void operator()(BIGNUM* p) const { BN_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

// Takes the oldest error in OpenSSL's per-thread queue as the reason, then empties the queue so
// that a later failure cannot report a leftover from this one.
[[noreturn]] void fail(const std::string& what)
{
    std::string text = "billing_sim: " + what;
    if (const unsigned long code = ERR_get_error()) {
        char reason[256];
        ERR_error_string_n(code, reason, sizeof reason);
        text += ": ";
        text += reason;
    }
    ERR_clear_error();
    throw std::runtime_error(text);
}

// Move-only owner of a key and its certificate. Where it acts as an issuer it is merely borrowed,
// so it has to outlive the call that signs with it.
struct Credentials {
    KeyPtr key;
    X509Ptr cert;
};

struct CertRequest {
    std::string common_name;
    std::string alt_names; // subjectAltName; empty for an authority
    // Both limits are offsets from the moment of signing, negative for the past: -1 day to 365
    // days is valid now, -7 days to -1 day has already expired.
    std::chrono::seconds not_before;
    std::chrono::seconds not_after;
};

// For example, days(30) is 30 * 86,400 = 2,592,000 seconds.
constexpr std::chrono::seconds days(long n)
{
    return std::chrono::seconds(n * 24 * 60 * 60);
}

// An authority when `request.alt_names` is empty, else a server certificate. Without an issuer the
// certificate signs itself.
Credentials make_credentials(const CertRequest& request, const Credentials* issuer)
{
    const bool authority = request.alt_names.empty();
    Credentials made;
    // P-256 keys take microseconds to make, so every certificate can have its own.
    made.key.reset(EVP_EC_gen("P-256"));
    if (!made.key)
        fail("cannot make a key");
    made.cert.reset(X509_new());
    X509* cert = made.cert.get();
    if (!cert || !X509_set_version(cert, X509_VERSION_3))
        fail("cannot make a certificate");

    // 63 random bits with the top one set give a positive, nonzero number that fits in eight
    // bytes, and make it very unlikely that two certificates of one issuer share a serial.
    std::unique_ptr<BIGNUM, BnFree> serial(BN_new());
    if (!serial || !BN_rand(serial.get(), 63, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) ||
        !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)))
        fail("cannot make a serial number");

    // X509_gmtime_adj adds the offset to the current time and returns null on failure, hence the
    // tests.
    if (!X509_gmtime_adj(X509_getm_notBefore(cert), long(request.not_before.count())) ||
        !X509_gmtime_adj(X509_getm_notAfter(cert), long(request.not_after.count())))
        fail("cannot set the validity");

    X509_NAME* subject = X509_get_subject_name(cert);
    const auto text = [](const char* s) { return reinterpret_cast<const unsigned char*>(s); };
    // A length of -1 lets OpenSSL measure the string, and the second -1 appends the entry. The
    // subject has to be complete before it is copied as the issuer name of a self-signed
    // certificate.
    if (!X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC, text("Local billing service"), -1, -1, 0) ||
        !X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, text(request.common_name.c_str()), -1, -1, 0) ||
        !X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer->cert.get()) : subject) ||
        !X509_set_pubkey(cert, made.key.get()))
        fail("cannot name the certificate");

    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // "hash" below is computed from the subject's public key and "keyid" is copied from the
    // issuer's key identifier, so the key must already be set and the issuer must be a finished
    // certificate.
    X509V3_set_ctx(&context, issuer ? issuer->cert.get() : cert, cert, nullptr, nullptr, 0);
    // X509_add_ext stores a copy, so the extension is freed here whether or not it was added;
    // freeing null is harmless when the value could not be parsed.
    const auto extend = [&](int nid, const std::string& value) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
        const bool added = extension && X509_add_ext(cert, extension, -1);
        X509_EXTENSION_free(extension);
        if (!added)
            fail("cannot add extension " + value);
    };
    if (authority) {
        extend(NID_basic_constraints, "critical,CA:TRUE");
        extend(NID_key_usage, "critical,keyCertSign,cRLSign");
        extend(NID_subject_key_identifier, "hash");
    } else {
        extend(NID_basic_constraints, "critical,CA:FALSE");
        extend(NID_key_usage, "critical,digitalSignature");
        extend(NID_ext_key_usage, "serverAuth");
        extend(NID_subject_alt_name, request.alt_names);
        extend(NID_subject_key_identifier, "hash");
        if (issuer)
            extend(NID_authority_key_identifier, "keyid");
    }

    // Signing comes last because the signature covers the names, dates, key and extensions; a
    // change after it would invalidate the certificate.
    if (!X509_sign(cert, issuer ? issuer->key.get() : made.key.get(), EVP_sha256()))
        fail("cannot sign the certificate");
    return made;
}

struct Authority {
    Credentials ca;
    Credentials unknown_ca;
    // The array needs one slot for each Certificate value. at() throws for a value beyond the
    // sixth instead of reading past the end.
    std::array<Credentials, 6> servers; // indexed by Certificate
    std::string ca_pem;

    const Credentials& server(Certificate certificate) const { return servers.at(std::size_t(certificate)); }
};

std::string pem_of(X509* cert)
{
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || !PEM_write_bio_X509(bio.get(), cert))
        fail("cannot write PEM");
    // The memory belongs to the BIO, which is freed on return, so the text is copied out by
    // length; it is not null-terminated.
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, std::size_t(size));
}

// Each bad certificate is wrong in one respect, so a client's refusal can be traced to it: the
// expired, early and wrong-host ones are still signed by the authority that ca_pem publishes,
// while the last two have proper names and dates but no chain to it.
Authority make_authority()
{
    const std::string local_names = "IP:127.0.0.1,DNS:localhost";
    const std::string other_host = "other-host.invalid";
    Authority a;
    // The authorities come first because the server certificates below are signed with their keys
    // and copy their names.
    a.ca = make_credentials({"Local billing service test CA", "", -days(30), days(3650)}, nullptr);
    a.unknown_ca = make_credentials({"Untrusted test CA", "", -days(30), days(3650)}, nullptr);
    const auto server = [&](Certificate kind, CertRequest request, const Credentials* issuer) {
        a.servers.at(std::size_t(kind)) = make_credentials(request, issuer);
    };
    server(Certificate::Valid, {"127.0.0.1", local_names, -days(1), days(365)}, &a.ca);
    server(Certificate::Expired, {"127.0.0.1", local_names, -days(7), -days(1)}, &a.ca);
    server(Certificate::NotYetValid, {"127.0.0.1", local_names, days(1), days(365)}, &a.ca);
    // Qt accepts a matching subject CN even when the alternative names do not match, so both name
    // the other host.
    server(Certificate::WrongHost, {other_host, "DNS:" + other_host, -days(1), days(365)}, &a.ca);
    server(Certificate::SelfSigned, {"127.0.0.1", local_names, -days(1), days(365)}, nullptr);
    server(Certificate::UnknownCa, {"127.0.0.1", local_names, -days(1), days(365)}, &a.unknown_ca);
    a.ca_pem = pem_of(a.ca.cert.get());
    return a;
}

const Authority& authority()
{
    // Made once per process, with thread-safe initialization, so every service shares one
    // authority and its PEM stays the same across restarts. The validity periods count from this
    // first use.
    static const Authority made = make_authority();
    return made;
}

// ---- Answers ------------------------------------------------------------------------------------

const std::string forbidden_body =
    R"({"error":"AccessDenied","message":"The access key and secret do not match an account."})";
const std::string not_found_body = R"({"error":"NotFound","message":"No such resource."})";
const std::string not_allowed_body = R"({"error":"MethodNotAllowed","message":"Only GET is allowed here."})";
const std::string maintenance_notice = R"({"message":"Service under maintenance"})";
const std::string proxy_error_page =
    "<!DOCTYPE html>\n<html><head><title>503 Service Temporarily Unavailable</title></head>\n"
    "<body><h1>Service Temporarily Unavailable</h1>\n"
    "<p>The server is temporarily unable to service your request. Please try again later.</p>\n"
    "</body></html>\n";

// Bodies of 50 MB and more go out in pieces so that a stop is noticed between them.
constexpr std::size_t piece_bytes = 256 * 1024;

// Stalled answers each hold a worker until stop(), so keep more than the library's default.
constexpr std::size_t worker_count = 16;

// Judges by the first byte alone: "[1]" is JSON and "<p>" is HTML, while an empty body or one that
// starts with a space is plain text.
std::string content_type_of(const std::string& body)
{
    if (!body.empty() && (body.front() == '{' || body.front() == '['))
        return "application/json";
    if (!body.empty() && body.front() == '<')
        return "text/html; charset=utf-8";
    return "text/plain; charset=utf-8";
}

// What the library adds to a request's headers itself; a client never sent them.
bool added_by_library(const std::string& name)
{
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// Asks without waiting, so it may be called with the mutex held. A negative descriptor stands for
// no known socket and counts as still connected. POLLHUP and POLLERR are reported even though they
// are not requested.
bool peer_hung_up(int fd)
{
    if (fd < 0)
        return false;
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

// TLS writes go through write(2), which raises SIGPIPE when the client has hung up mid-answer; by
// default that ends the whole process, tests and all.
void ignore_broken_pipes()
{
    static std::once_flag once;
    // The disposition belongs to the whole process, so it is changed once, and only if it is still
    // the default; a handler that the host program installed stays in place.
    std::call_once(once, [] {
        struct sigaction current {};
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            ::signal(SIGPIPE, SIG_IGN);
    });
}

std::uint64_t seed_of(const std::string& text)
{
    // Depends on the bytes alone, unlike std::hash, whose results may differ between libraries, so
    // an account gets the same seed everywhere. The multiplication wraps modulo 2^64, as unsigned
    // arithmetic does.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const unsigned char c : text)
        hash = (hash ^ c) * 0x100000001b3ull;
    return hash;
}

// The second sample account's list, for fault answers to requests whose credentials match no
// account. It is built on first use and then shared, so its newest day stays that of the first
// use.
const std::shared_ptr<const std::string>& fallback_list()
{
    static const auto list = std::make_shared<const std::string>(sample_usage_json(sample_accounts().at(1)));
    return list;
}

// Pieces of an array of zeros without end, for answers that never reach their announced length.
const std::string& zeros_piece()
{
    // The text is 131,072 repeats of the two bytes "0,", exactly piece_bytes long, so whole pieces
    // sent one after another join without splitting an element.
    static const std::string piece = [] {
        std::string text;
        text.reserve(piece_bytes);
        while (text.size() < piece_bytes)
            text += "0,";
        return text;
    }();
    return piece;
}

// Writes all of `data` straight to the TLS connection, past the HTTP library; false once the client
// has hung up or the service is stopping.
bool write_raw(SSL* ssl, int fd, std::string_view data, const std::function<bool()>& stopping)
{
    while (!data.empty()) {
        if (stopping())
            return false;
        // SSL_write takes an int, so one call is capped at 1 MiB. When it asks for a retry, `data`
        // has not moved, and the next call repeats the same buffer and length, as OpenSSL
        // requires.
        const int written = SSL_write(ssl, data.data(), int(std::min<std::size_t>(data.size(), 1 << 20)));
        if (written > 0) {
            data.remove_prefix(std::size_t(written));
            continue;
        }
        const int error = SSL_get_error(ssl, written);
        if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ)
            return false;
        // TLS can need to read before it can write, so the wait is for whichever direction was
        // asked for. The 50 ms limit brings the loop back to stopping() even when the socket stays
        // blocked.
        pollfd p{fd, short(error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
        ::poll(&p, 1, 50);
    }
    return true;
}

} // namespace

// Appends `padding` spaces to the text before compressing. Trailing blanks leave JSON valid and
// shrink to almost nothing, so a small download can unpack to a very large body.
std::string gzip(std::string_view text, std::size_t padding)
{
    z_stream stream{};
    // 15 bits of window, and 16 more for a gzip wrapper rather than a zlib one.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("billing_sim: cannot start gzip");
    std::string out;
    // Calls deflate until it leaves output room unused, which shows that the input has been taken
    // in. With Z_FINISH it goes on to Z_STREAM_END, since the trailer may need another round.
    const auto feed = [&](std::string_view in, int flush) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        stream.avail_in = uInt(in.size());
        int status = Z_OK;
        do {
            const std::size_t used = out.size();
            out.resize(used + 64 * 1024);
            stream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
            stream.avail_out = 64 * 1024;
            status = deflate(&stream, flush);
            // Cuts the buffer back to what was written: if 60,000 of the 65,536 new bytes are
            // still free, 5,536 are kept.
            out.resize(out.size() - stream.avail_out);
        } while (stream.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    };
    // Steps of 1 MiB keep each length within zlib's unsigned int and let one block of blanks serve
    // any padding: 2.5 MiB of it takes feeds of 1, 1 and 0.5 MiB.
    constexpr std::size_t step = 1 << 20;
    for (std::size_t at = 0; at < text.size(); at += step)
        feed(text.substr(at, step), Z_NO_FLUSH);
    const std::string blanks(step, ' ');
    for (std::size_t left = padding; left > 0; left -= std::min(left, step))
        feed(std::string_view(blanks).substr(0, std::min(left, step)), Z_NO_FLUSH);
    // The empty feed ends the stream even when text and padding were both empty, so the result is
    // always a complete gzip file.
    feed({}, Z_FINISH);
    deflateEnd(&stream);
    return out;
}

// ---- Request ------------------------------------------------------------------------------------

std::optional<std::string> Request::header(std::string_view name) const
{
    // Header names are ASCII; the locale must not change what matches.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    const auto same = [&](char a, char b) { return lower(a) == lower(b); };
    // When a header was sent more than once, the first in stored order wins.
    for (const auto& [key, value] : headers)
        if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), same))
            return value;
    return std::nullopt;
}

// ---- Sample accounts ----------------------------------------------------------------------------

const std::vector<SampleAccount>& sample_accounts()
{
    // fallback_list takes the entry at index 1, so reordering these changes what fault answers
    // contain.
    static const std::vector<SampleAccount> accounts{
        {"DEMO-ACCESS-KEY-1", "demo-secret-1", "50 buckets over 400 days, about 9 MBs of records", 50, 400},
        {"DEMO-ACCESS-KEY-2", "demo-secret-2", "3 buckets over 10 days", 3, 10},
        {"DEMO-ACCESS-KEY-3", "demo-secret-3", "a new account with no records yet", 0, 0},
        {"DEMO-ACCESS-KEY-4", "demo-secret-4", "3,200 days", 4, 3200, 1},
        {"DEMO-ACCESS-KEY-5", "demo-secret-5", "about 28 MB sent at 2 MB/s, to watch the progress and try Cancel", 150,
         400, 0, 2'000'000},
    };
    return accounts;
}

// Generates each list anew. Calling it again on the same service replaces the lists under the same
// keys and adds no accounts.
void add_sample_accounts(BillingService& service)
{
    for (const auto& account : sample_accounts())
        service.add_account(account.access_key, account.secret_key, sample_usage_json(account),
                            account.bytes_per_second);
}

std::string sample_usage_json(const SampleAccount& account)
{
    SampleUsage usage;
    usage.buckets = account.buckets;
    usage.days = account.days;
    // Today's date in UTC plus the offset, so an offset of 1 makes tomorrow the newest day. The
    // seed comes from the access key, so dates move with the calendar while the account keeps its
    // seed.
    usage.newest_day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) +
        std::chrono::days{account.newest_day_offset};
    usage.seed = seed_of(account.access_key);
    return usage.json();
}

// ---- Service ------------------------------------------------------------------------------------

struct BillingService::State {
    explicit State(Certificate c) : certificate(c) {}

    const Certificate certificate;
    // The listening thread holds a plain pointer to this, so the thread is joined before the
    // server is destroyed.
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex; // guards everything below
    // Notified by stop() to end the waits in hold() early.
    std::condition_variable wake;
    bool stopping = false;
    struct Account {
        std::shared_ptr<const std::string> list;
        std::uint64_t bytes_per_second = 0;
    };
    // The whole key is compared with the Authorization header as sent, with no scheme word in
    // front.
    std::map<std::string, Account> accounts; // by "access:secret"
    Fault fault;
    // In order of arrival, for all paths; kept when the service stops and starts again.
    std::vector<Request> requests;
    std::size_t cut_short = 0;
    std::map<SSL*, int> connections; // open TLS connections and their sockets

    // Waits until `until`; false when the answer should end instead: the service is stopping or
    // the client has hung up.
    bool hold(std::chrono::steady_clock::time_point until, int fd)
    {
        // The mutex is not recursive, so callers must not hold it. wait_for releases it, which
        // lets other answers and stop() proceed during the wait.
        std::unique_lock lock(mutex);
        // Rechecking the flag and the clock on each round makes spurious wake-ups harmless. A wait
        // of 120 ms goes in steps of 50, 50 and 20 ms; an `until` already past returns at once.
        while (!stopping) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= until)
                return !peer_hung_up(fd);
            // A hang-up has no wake-up of its own, so look now and then.
            wake.wait_for(lock, std::min<std::chrono::steady_clock::duration>(until - now, 50ms));
            if (peer_hung_up(fd))
                return false;
        }
        return false;
    }

    // Takes the mutex, so it must not be called by code that already holds it.
    bool is_stopping() const
    {
        std::lock_guard lock(mutex);
        return stopping;
    }

    void record(const httplib::Request& req)
    {
        // The copy is made before locking, so that workers hold the shared lock just long enough
        // to append.
        Request seen{req.method, req.path, {}};
        for (const auto& header : req.headers)
            if (!added_by_library(header.first))
                seen.headers.push_back(header);
        std::lock_guard lock(mutex);
        requests.push_back(std::move(seen));
    }

    void answer_usage(const httplib::Request& req, httplib::Response& res)
    {
        Fault now;
        std::shared_ptr<const std::string> list;
        std::uint64_t pace = 0;
        {
            // Fault, list and pace are read together as one snapshot. The lock is released before
            // any sending starts, because the senders take it themselves. The shared pointer keeps
            // this list alive if add_account replaces it meanwhile.
            std::lock_guard lock(mutex);
            now = fault;
            if (const auto found = accounts.find(req.get_header_value("Authorization")); found != accounts.end()) {
                list = found->second.list;
                pace = found->second.bytes_per_second;
            }
        }
        const int fd = req.ssl ? SSL_get_fd(req.ssl) : -1;
        // Lets a fault be tried without valid credentials: the account's own list if there is one,
        // else the sample.
        const auto account_or_sample = [&] { return list ? list : fallback_list(); };

        switch (now.kind) {
        // Credentials are checked in this case alone. An account with no records still has a list,
        // so it gets its empty answer and not the 403.
        case Fault::Kind::None:
            if (list && pace)
                send_paced(res, std::move(list), pace, fd);
            else if (list)
                send_list(res, std::move(list));
            else {
                res.status = 403;
                res.set_content(forbidden_body, "application/json");
            }
            return;
        case Fault::Kind::Status:
            res.status = now.status;
            if (!now.body.empty())
                res.set_content(now.body, content_type_of(now.body));
            return;
        case Fault::Kind::NotJson:
            res.set_content(now.body.empty() ? proxy_error_page : now.body, "text/html; charset=utf-8");
            return;
        case Fault::Kind::NotArray:
            res.set_content(now.body.empty() ? maintenance_notice : now.body, "application/json");
            return;
        case Fault::Kind::Redirect:
            if (!now.location.empty())
                res.set_header("Location", now.location);
            // A status outside 300 to 399 becomes 302: 307 is kept, 200 is replaced.
            res.status = now.status >= 300 && now.status < 400 ? now.status : 302;
            return;
        case Fault::Kind::LyingLength:
            send_zeros(res, now.announced_length, now.body);
            return;
        case Fault::Kind::EndlessHeaders:
            send_endless_headers(req, res, fd);
            return;
        case Fault::Kind::Gzip:
            // send_gzip compresses the text before it returns, so a view of `now.body` or of the
            // shared list is enough here.
            send_gzip(res, now.body.empty() ? *account_or_sample() : now.body, now.gzip_padding);
            return;
        case Fault::Kind::Chunked:
            send_chunked(res, now.body.empty() ? account_or_sample() : std::make_shared<const std::string>(now.body));
            return;
        case Fault::Kind::Stall:
            send_half(res, account_or_sample(), fd, true);
            return;
        case Fault::Kind::CloseMidBody:
            send_half(res, account_or_sample(), fd, false);
            return;
        case Fault::Kind::Drip:
            // At least one byte per step, since a step of zero would never advance; a negative
            // interval counts as no wait.
            drip(res, account_or_sample(), std::max<std::size_t>(1, now.drip_bytes),
                 std::max(now.drip_interval, std::chrono::milliseconds::zero()), fd);
            return;
        case Fault::Kind::Paced:
            // A pace of at least one byte per second keeps the schedule's division away from zero.
            send_paced(res, now.body.empty() ? account_or_sample() : std::make_shared<const std::string>(now.body),
                       std::max<std::uint64_t>(1, now.bytes_per_second), fd);
            return;
        case Fault::Kind::Raw:
            send_raw(req, res, now.body, fd);
            return;
        }
    }

    // On a schedule that starts with the first piece: the bytes up to each piece's end are due
    // when the pace says, however long the writes took.
    void send_paced(httplib::Response& res, std::shared_ptr<const std::string> list, std::uint64_t bytes_per_second,
                    int fd)
    {
        const std::size_t size = list->size();
        // About twenty pieces a second.
        const std::size_t piece = std::clamp<std::size_t>(std::size_t(bytes_per_second / 20), 1, piece_bytes);
        // The start time outlives a single call and is shared by copies of the provider, so it
        // lives behind a pointer. It stays empty until the first piece.
        auto started = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
        res.set_content_provider(
            size, "application/json",
            [this, list = std::move(list), bytes_per_second, piece, fd, started,
             size](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                if (!*started)
                    *started = std::chrono::steady_clock::now();
                const std::size_t n = std::min(piece, length);
                // Counted from the start and not from the previous piece, so delays do not add up.
                // At 2,000,000 bytes per second, the piece from offset 100,000 to 200,000 is due
                // 0.1 s after the start.
                const auto due = **started +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(double(offset + n) / double(bytes_per_second)));
                // The wait comes before the write, so the last byte leaves no earlier than size /
                // pace seconds after the start. hold() has released the mutex by the time the
                // failure branch takes it.
                if (!hold(due, fd) || !sink.write(list->data() + offset, n)) {
                    std::lock_guard lock(mutex);
                    // Answers ended by stop() are not counted, so the number reflects clients that
                    // left or writes that failed.
                    if (!stopping && offset < size)
                        ++cut_short;
                    return false;
                }
                return true;
            });
    }

    // Past the HTTP library, as send_endless_headers; the connection then ends, so that what the
    // library writes after it goes nowhere.
    void send_raw(const httplib::Request& req, httplib::Response& res, const std::string& answer, int fd)
    {
        // Keeps the library from waiting for another request on a connection whose bytes it no
        // longer controls.
        res.set_header("Connection", "close");
        if (!req.ssl)
            return;
        const auto stopping = [this, fd] { return is_stopping() || peer_hung_up(fd); };
        write_raw(const_cast<SSL*>(req.ssl), fd, answer, stopping);
        ::shutdown(fd, SHUT_RDWR);
    }

    // Streams from the one shared copy of the list: tests serve lists of 170 MB.
    void send_list(httplib::Response& res, std::shared_ptr<const std::string> list)
    {
        // Read before the call below, because its arguments may be evaluated in any order and the
        // lambda's capture empties `list`.
        const std::size_t size = list->size();
        res.set_content_provider(
            size, "application/json",
            [this, list = std::move(list)](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                if (is_stopping())
                    return false;
                // One piece per call; the library calls again with the advanced offset until
                // `size` bytes have gone out, so is_stopping() is checked between pieces.
                sink.write(list->data() + offset, std::min(length, piece_bytes));
                return true;
            });
    }

    // The list with no length announced: the client cannot set room aside for it. (With the
    // charset named, the library leaves it uncompressed: it would compress a bare
    // "application/json" in chunks, and slowly.)
    void send_chunked(httplib::Response& res, std::shared_ptr<const std::string> list)
    {
        res.set_chunked_content_provider("application/json; charset=utf-8",
                                         [this, list = std::move(list)](std::size_t offset, httplib::DataSink& sink) {
                                             if (is_stopping())
                                                 return false;
                                             // With no announced length, done() is what tells the
                                             // client that the body is complete. An empty list
                                             // gets there on the first call.
                                             if (offset >= list->size())
                                                 sink.done();
                                             else
                                                 sink.write(list->data() + offset,
                                                            std::min(list->size() - offset, piece_bytes));
                                             return true;
                                         });
    }

    // Announces the whole list and sends its first half; then either waits for the stop (or the
    // client's hang-up), or ends the connection at once. Returning false from the provider makes
    // the library drop the connection without a TLS close, so the client sees a short body.
    void send_half(httplib::Response& res, std::shared_ptr<const std::string> list, int fd, bool stall)
    {
        const std::size_t size = list->size();
        // Rounds down, so a list of 5 bytes sends 2 and one of a single byte sends none.
        const std::size_t half = size / 2;
        res.set_content_provider(
            size, "application/json",
            [this, list = std::move(list), half, fd, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset < half && !is_stopping()) {
                    sink.write(list->data() + offset, std::min(half - offset, piece_bytes));
                    return true;
                }
                if (stall)
                    while (hold(std::chrono::steady_clock::now() + 1s, fd)) {
                    }
                return false;
            });
    }

    // Fills the announced length with "[0,0,0,…" (or `element` again and again) for as long as the
    // client keeps reading; it never gets there.
    void send_zeros(httplib::Response& res, std::uint64_t announced, const std::string& element)
    {
        // Stays null for the default zeros; otherwise it is a block of repeated elements, built
        // once for the whole answer.
        std::shared_ptr<const std::string> repeated;
        if (!element.empty()) {
            auto text = std::make_shared<std::string>();
            // Ends on a whole element, so it may pass piece_bytes: a 3-byte element is repeated
            // 87,382 times, to 262,146 bytes. An empty element would loop forever, hence the test
            // above.
            while (text->size() < piece_bytes)
                *text += element;
            repeated = std::move(text);
        }
        res.set_content_provider(std::size_t(announced), "application/json",
                                 [this, repeated](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     if (is_stopping())
                                         return false;
                                     // The bracket goes out alone, so that every later piece can
                                     // start at the beginning of the repeated text, whatever the
                                     // offset.
                                     if (offset == 0)
                                         return sink.write("[", 1);
                                     const std::string& piece = repeated ? *repeated : zeros_piece();
                                     sink.write(piece.data(), std::min(length, piece.size()));
                                     return true;
                                 });
    }

    // The HTTP library writes a response's head itself and in one go, so these header lines go
    // straight to the connection; what the library writes after them lands on a dead connection.
    void send_endless_headers(const httplib::Request& req, httplib::Response& res, int fd)
    {
        res.set_header("Connection", "close");
        if (!req.ssl)
            return;
        SSL* ssl = const_cast<SSL*>(req.ssl);
        std::string lines;
        // The names are numbered within a batch, and the batch is then sent repeatedly. No blank
        // line is ever written, so the client never sees the end of the headers.
        for (int i = 0; lines.size() < piece_bytes; ++i)
            lines += "X-Padding-" + std::to_string(i) + ": " + std::string(100, 'a') + "\r\n";
        const auto stopping = [this, fd] { return is_stopping() || peer_hung_up(fd); };
        if (!write_raw(ssl, fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n", stopping))
            return;
        // write_raw gives up when the service stops, the client hangs up or the write fails, and
        // that is the only way out of this loop.
        while (write_raw(ssl, fd, lines, stopping)) {
        }
    }

    void send_gzip(httplib::Response& res, std::string_view text, std::size_t padding)
    {
        // The whole result is built in memory first, because its compressed size is the length to
        // announce.
        auto compressed = std::make_shared<const std::string>(gzip(text, padding));
        res.set_header("Content-Encoding", "gzip");
        // A provider with a known length keeps the library from compressing the answer again.
        res.set_content_provider(compressed->size(), "application/json",
                                 [this, compressed](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     if (is_stopping())
                                         return false;
                                     sink.write(compressed->data() + offset, std::min(length, piece_bytes));
                                     return true;
                                 });
    }

    // Sends `step` bytes, then waits `interval` before asking for more: a 10-byte list in steps of
    // 4 goes out as 4, 4 and 2 bytes with two waits.
    void drip(httplib::Response& res, std::shared_ptr<const std::string> list, std::size_t step,
              std::chrono::milliseconds interval, int fd)
    {
        const std::size_t size = list->size();
        res.set_content_provider(size, "application/json",
                                 [this, list = std::move(list), step, interval,
                                  fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     if (!sink.is_writable())
                                         return false;
                                     const std::size_t n = std::min(step, length);
                                     sink.write(list->data() + offset, n);
                                     // The last piece returns without waiting. Otherwise hold()
                                     // also ends the answer when the service stops or the client
                                     // hangs up.
                                     return n == length || hold(std::chrono::steady_clock::now() + interval, fd);
                                 });
    }

    // Ex-data indexes are global to the process and are not given back, so one is reserved on
    // first use and shared by all services.
    static int ctx_index()
    {
        static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
        return index;
    }

    static int connection_index()
    {
        // Registering forget_connection as the free callback ties each map entry to the life of
        // its SSL object.
        static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, &forget_connection);
        return index;
    }

    // The library waits out idle keep-alive connections and blocked writes before its stop()
    // returns; knowing each connection's socket lets stop() cut them short.
    static void track_connection(const SSL* ssl, int where, int)
    {
        if (!(where & SSL_CB_HANDSHAKE_START))
            return;
        SSL* connection = const_cast<SSL*>(ssl);
        // A handshake can start more than once on a connection; a stored state means it is already
        // in the map.
        if (SSL_get_ex_data(connection, connection_index()))
            return;
        auto* state = static_cast<State*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ctx_index()));
        if (!state)
            return;
        const int fd = SSL_get_fd(ssl);
        // The pointer and the map entry are set under one lock, so stop() either finds this
        // connection in the map or has already set `stopping`, in which case the socket is shut
        // down here. No connection slips between the two.
        std::lock_guard lock(state->mutex);
        SSL_set_ex_data(connection, connection_index(), state);
        state->connections.emplace(connection, fd);
        if (state->stopping)
            ::shutdown(fd, SHUT_RDWR);
    }

    // Runs inside SSL_free, which the library calls before it closes the socket, so a tracked
    // socket number is never one that has been reused.
    static void forget_connection(void* parent, void* state, CRYPTO_EX_DATA*, int, long, void*)
    {
        // The callback also runs for SSL objects that never began a handshake, which have no state
        // stored.
        if (!state)
            return;
        auto* self = static_cast<State*>(state);
        // Because this takes the mutex, no SSL object may be freed while the mutex is held.
        std::lock_guard lock(self->mutex);
        self->connections.erase(static_cast<SSL*>(parent));
    }

    void install_routes(httplib::Server& s)
    {
        // Runs before routing, so requests that end in 404 or 405 are recorded too. Unhandled
        // tells the library to carry on with the routes.
        s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            record(req);
            return httplib::Server::HandlerResponse::Unhandled;
        });
        // Routes are tried in the order they were added, so this one must precede the ".*" pattern
        // for GET. The library also sends HEAD requests through GET handlers.
        s.Get(usage_path, [this](const httplib::Request& req, httplib::Response& res) { answer_usage(req, res); });
        const auto not_found = [](const httplib::Request& req, httplib::Response& res) {
            // The usage path gets here with a method other than GET or HEAD, since those were
            // taken by the route above.
            if (req.path == usage_path) {
                res.status = 405;
                res.set_header("Allow", "GET, HEAD");
                res.set_content(not_allowed_body, "application/json");
            } else {
                res.status = 404;
                res.set_content(not_found_body, "application/json");
            }
        };
        s.Get(".*", not_found);
        s.Post(".*", not_found);
        s.Put(".*", not_found);
        s.Patch(".*", not_found);
        s.Delete(".*", not_found);
        s.Options(".*", not_found);
    }
};

BillingService::BillingService(Certificate certificate) : state_(std::make_unique<State>(certificate)) {}

// Destroying a thread that is still joinable would terminate the process, and the workers use
// State until they end.
BillingService::~BillingService()
{
    stop();
}

// Does nothing while the service is running. After stop() it may be called again and binds afresh,
// so the port can change. Returns once the server is accepting, and throws if it cannot get that
// far.
void BillingService::start()
{
    State& st = *state_;
    if (st.thread.joinable())
        return;
    ignore_broken_pipes();

    const Credentials& credentials = authority().server(st.certificate);
    auto server = std::make_unique<httplib::SSLServer>(credentials.cert.get(), credentials.key.get());
    if (!server->is_valid())
        fail("cannot set up TLS");
    SSL_CTX* ctx = server->ssl_context();
    // Both settings must be in place before the first connection, because track_connection finds
    // its State through the context and ignores connections without one.
    SSL_CTX_set_ex_data(ctx, State::ctx_index(), &st);
    SSL_CTX_set_info_callback(ctx, &State::track_connection);
    server->new_task_queue = [] { return new httplib::ThreadPool(worker_count); };
    // Dripped pieces are tiny; they should leave when written.
    server->set_tcp_nodelay(true);
    st.install_routes(*server);

    const int port = server->bind_to_any_port("127.0.0.1");
    if (port <= 0)
        throw std::runtime_error("billing_sim: cannot bind 127.0.0.1");
    {
        // Clears the flag left by an earlier stop() before any worker runs; otherwise each answer
        // would end at once.
        std::lock_guard lock(st.mutex);
        st.stopping = false;
    }
    // Stored only after binding has succeeded, so an earlier failure leaves no server or thread to
    // clean up.
    st.server = std::move(server);
    st.port = port;

    // Shared with the thread, which sets it when listening ends, long after this function's own
    // variables are gone.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    st.thread = std::thread([server = st.server.get(), finished] {
        server->listen_after_bind();
        *finished = true;
    });
    // The library's stop() does nothing until its loop has started.
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!st.server->is_running()) {
        // A finished thread means that listening failed, so there is no point in waiting out the
        // ten seconds. The thread is joined before the server it uses is destroyed, and start()
        // can then be tried again.
        if (*finished || std::chrono::steady_clock::now() > give_up) {
            st.server->stop();
            st.thread.join();
            st.server.reset();
            throw std::runtime_error("billing_sim: the server did not start");
        }
        std::this_thread::sleep_for(1ms);
    }
}

// Does nothing if the service is not running. The order matters: set the flag, cut the sockets,
// wake the waiting answers, and only then ask the library to stop and join. Accounts, fault and
// recorded requests remain for the next start().
void BillingService::stop()
{
    State& st = *state_;
    if (!st.thread.joinable())
        return;
    {
        // Holding the mutex during the walk blocks forget_connection, so no listed socket can be
        // closed and its number reused before it is shut down. The entries themselves are removed
        // later, as the connections are freed.
        std::lock_guard lock(st.mutex);
        st.stopping = true;
        for (const auto& [connection, fd] : st.connections)
            ::shutdown(fd, SHUT_RDWR);
    }
    st.wake.notify_all();
    st.server->stop();
    st.thread.join();
    st.server.reset();
}

// Zero before the first start(); after stop() it still gives the last port used.
int BillingService::port() const
{
    return state_->port;
}

// Uses the numeric loopback address, which the certificates list among their names, except for the
// wrong-host one. Meaningful once start() has returned.
std::string BillingService::base_url() const
{
    return "https://127.0.0.1:" + std::to_string(state_->port);
}

// A client that trusts this authority accepts the valid certificate and should refuse the other
// kinds. It needs no running service.
std::string BillingService::ca_pem()
{
    return authority().ca_pem;
}

// The same pair of keys replaces the earlier entry, while answers already under way finish with
// the old list. A pace of 0 sends without delay.
void BillingService::add_account(std::string access_key, std::string secret_key, std::string usage_json,
                                 std::uint64_t bytes_per_second)
{
    auto list = std::make_shared<const std::string>(std::move(usage_json));
    std::lock_guard lock(state_->mutex);
    state_->accounts[access_key + ":" + secret_key] = {std::move(list), bytes_per_second};
}

// Applies to usage requests that arrive afterwards and stays until it is set again; answers in
// progress keep the fault they started with.
void BillingService::set_fault(Fault fault)
{
    std::lock_guard lock(state_->mutex);
    state_->fault = std::move(fault);
}

std::size_t BillingService::request_count() const
{
    std::lock_guard lock(state_->mutex);
    return state_->requests.size();
}

// Returns a copy, so the caller can read it while new requests come in.
std::vector<Request> BillingService::requests() const
{
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

// Only paced answers are counted, whether the pace came from the account or from the fault.
std::size_t BillingService::answers_cut_short() const
{
    std::lock_guard lock(state_->mutex);
    return state_->cut_short;
}

} // namespace billing_sim
