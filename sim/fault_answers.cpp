#include "fault_answers.h"

#include <zlib.h>

#include "socket_calls.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace billing_sim {

namespace detail {

namespace {

using namespace std::chrono_literals;

const std::string forbidden_body =
    R"({"error":"AccessDenied","message":"The access key and secret do not match an account."})";
const std::string maintenance_notice = R"({"message":"Service under maintenance"})";
const std::string proxy_error_page =
    "<!DOCTYPE html>\n<html><head><title>503 Service Temporarily Unavailable</title></head>\n"
    "<body><h1>Service Temporarily Unavailable</h1>\n"
    "<p>The server is temporarily unable to service your request. Please try again later.</p>\n"
    "</body></html>\n";

// Bodies of 50 MB and more go out in pieces so that a stop is noticed between them.
constexpr std::size_t piece_bytes = 256 * 1024;

std::string content_type_of(const std::string& body)
{
    if (!body.empty() && (body.front() == '{' || body.front() == '['))
        return "application/json";
    if (!body.empty() && body.front() == '<')
        return "text/html; charset=utf-8";
    return "text/plain; charset=utf-8";
}

// What a fault sends in place of the account's list when the request names no account.
const std::shared_ptr<const std::string>& fallback_list()
{
    static const auto list = std::make_shared<const std::string>(sample_usage_json(sample_accounts().at(1)));
    return list;
}

// Pieces of an array of zeros without end, for answers that never reach their announced length.
const std::string& zeros_piece()
{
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
        const int written = SSL_write(ssl, data.data(), int(std::min<std::size_t>(data.size(), 1 << 20)));
        if (written > 0) {
            data.remove_prefix(std::size_t(written));
            continue;
        }
        const int error = SSL_get_error(ssl, written);
        if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ)
            return false;
        wait_for_socket(fd, error == SSL_ERROR_WANT_WRITE, 50);
    }
    return true;
}

// Streams from the one shared copy of the list: tests serve lists of 170 MB.
void send_list(httplib::Response& res, std::shared_ptr<const std::string> list, AnswerHost& host)
{
    const std::size_t size = list->size();
    res.set_content_provider(
        size, "application/json",
        [&host, list = std::move(list)](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            if (host.is_stopping())
                return false;
            sink.write(list->data() + offset, std::min(length, piece_bytes));
            return true;
        });
}

// On a schedule that starts with the first piece: the bytes up to each piece's end are due
// when the pace says, however long the writes took. Whether the client hung up before the last
// byte is told when the library lets go of the answer: the provider may not hear of the hang-up
// at all, since later versions of the library look at the connection themselves between two
// pieces and end the answer there (0.18 does; 0.11 asks the provider each time).
void send_paced(const httplib::Request& req, httplib::Response& res, std::shared_ptr<const std::string> list,
                std::uint64_t bytes_per_second, int fd, AnswerHost& host)
{
    const std::size_t size = list->size();
    // About twenty pieces a second.
    const std::size_t piece = std::clamp<std::size_t>(std::size_t(bytes_per_second / 20), 1, piece_bytes);
    struct Sending {
        std::optional<std::chrono::steady_clock::time_point> started;
        std::size_t sent = 0;
    };
    // The provider and the releaser run on the connection's thread, one after the other.
    auto sending = std::make_shared<Sending>();
    res.set_content_provider(
        size, "application/json",
        [&host, list = std::move(list), bytes_per_second, piece, fd, sending](std::size_t offset, std::size_t length,
                                                                              httplib::DataSink& sink) {
            if (!sending->started)
                sending->started = std::chrono::steady_clock::now();
            const std::size_t n = std::min(piece, length);
            const auto due = *sending->started +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(double(offset + n) / double(bytes_per_second)));
            if (!host.hold(due, fd) || !sink.write(list->data() + offset, n))
                return false;
            sending->sent = offset + n;
            return true;
        },
        // A HEAD request is answered without a body: nothing of it is cut short.
        [&host, sending, size, body = req.method != "HEAD"](bool) {
            if (body && sending->sent < size)
                host.count_cut_short();
        });
}

// The list with no length announced: the client cannot set room aside for it. (With the
// charset named, the library leaves it uncompressed: it would compress a bare
// "application/json" in chunks, and slowly.)
void send_chunked(httplib::Response& res, std::shared_ptr<const std::string> list, AnswerHost& host)
{
    res.set_chunked_content_provider("application/json; charset=utf-8",
                                     [&host, list = std::move(list)](std::size_t offset, httplib::DataSink& sink) {
                                         if (host.is_stopping())
                                             return false;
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
void send_half(httplib::Response& res, std::shared_ptr<const std::string> list, int fd, bool stall, AnswerHost& host)
{
    const std::size_t size = list->size();
    const std::size_t half = size / 2;
    res.set_content_provider(
        size, "application/json",
        [&host, list = std::move(list), half, fd, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset < half && !host.is_stopping()) {
                sink.write(list->data() + offset, std::min(half - offset, piece_bytes));
                return true;
            }
            if (stall)
                while (host.hold(std::chrono::steady_clock::now() + 1s, fd)) {
                }
            return false;
        });
}

// Fills the announced length with "[0,0,0,…" (or `element` again and again) for as long as the
// client keeps reading; it never gets there.
void send_zeros(httplib::Response& res, std::uint64_t announced, const std::string& element, AnswerHost& host)
{
    std::shared_ptr<const std::string> repeated;
    if (!element.empty()) {
        auto text = std::make_shared<std::string>();
        while (text->size() < piece_bytes)
            *text += element;
        repeated = std::move(text);
    }
    res.set_content_provider(std::size_t(announced), "application/json",
                             [&host, repeated](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 if (host.is_stopping())
                                     return false;
                                 if (offset == 0)
                                     return sink.write("[", 1);
                                 const std::string& piece = repeated ? *repeated : zeros_piece();
                                 sink.write(piece.data(), std::min(length, piece.size()));
                                 return true;
                             });
}

// Header lines "<prefix>0: aaa…", "<prefix>1: aaa…" and on, up to at least `bytes` of them.
std::string filler_lines(std::string_view prefix, std::size_t bytes)
{
    std::string lines;
    for (int i = 0; lines.size() < bytes; ++i)
        lines += std::string(prefix) + std::to_string(i) + ": " + std::string(100, 'a') + "\r\n";
    return lines;
}

// `data` as one chunk of a chunked body: its size in hex, then the bytes, each line ended.
std::string one_chunk(std::string_view data)
{
    char size[32];
    std::snprintf(size, sizeof size, "%zx", data.size());
    std::string chunk = size;
    chunk += "\r\n";
    chunk += data;
    chunk += "\r\n";
    return chunk;
}

// The HTTP library writes a response's head itself and in one go, so these header lines go
// straight to the connection; what the library writes after them lands on a dead connection.
void send_endless_headers(const httplib::Request& req, httplib::Response& res, int fd, AnswerHost& host)
{
    res.set_header("Connection", "close");
    if (!req.ssl)
        return;
    SSL* ssl = const_cast<SSL*>(req.ssl);
    const std::string lines = filler_lines("X-Padding-", piece_bytes);
    const auto stopping = [&host, fd] { return host.is_stopping() || peer_hung_up(fd); };
    if (!write_raw(ssl, fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n", stopping))
        return;
    while (write_raw(ssl, fd, lines, stopping)) {
    }
}

// Header lines, one every `interval`, for as long as the client listens: bytes keep coming, but
// the head never ends.
void send_slow_headers(const httplib::Request& req, httplib::Response& res, std::chrono::milliseconds interval, int fd,
                       AnswerHost& host)
{
    res.set_header("Connection", "close");
    if (!req.ssl)
        return;
    SSL* ssl = const_cast<SSL*>(req.ssl);
    const auto stopping = [&host, fd] { return host.is_stopping() || peer_hung_up(fd); };
    if (!write_raw(ssl, fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n", stopping))
        return;
    for (int i = 0; host.hold(std::chrono::steady_clock::now() + interval, fd); ++i)
        if (!write_raw(ssl, fd, "X-Slow-" + std::to_string(i) + ": a\r\n", stopping))
            return;
}

// One good chunk, then a chunk-size line that never ends: digits, or after the first digit
// `after_digit` and letters (";" makes them an extension of the size).
void send_endless_chunk_size(const httplib::Request& req, httplib::Response& res, const std::string& after_digit,
                             int fd, AnswerHost& host)
{
    res.set_header("Connection", "close");
    if (!req.ssl)
        return;
    SSL* ssl = const_cast<SSL*>(req.ssl);
    const auto stopping = [&host, fd] { return host.is_stopping() || peer_hung_up(fd); };
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                             "1\r\n[\r\n1" +
        after_digit;
    const std::string endless(piece_bytes, after_digit.empty() ? '0' : 'a');
    if (!write_raw(ssl, fd, head, stopping))
        return;
    while (write_raw(ssl, fd, endless, stopping)) {
    }
}

// Past the HTTP library, as send_endless_headers; the connection then ends, so that what the
// library writes after it goes nowhere.
void send_raw(const httplib::Request& req, httplib::Response& res, const std::string& answer, int fd, AnswerHost& host)
{
    res.set_header("Connection", "close");
    if (!req.ssl)
        return;
    const auto stopping = [&host, fd] { return host.is_stopping() || peer_hung_up(fd); };
    write_raw(const_cast<SSL*>(req.ssl), fd, answer, stopping);
    shut_down_socket(fd);
}

// Compressed as many times as told, under the coding lines given, past the HTTP library so that
// the head can say what it likes.
void send_packed(const httplib::Request& req, httplib::Response& res, const Fault& fault, std::string_view text, int fd,
                 AnswerHost& host)
{
    std::string packed = gzip(text, fault.gzip_padding);
    for (int layer = 1; layer < fault.gzip_layers; ++layer)
        packed = gzip(packed);
    const bool chunked = fault.coding_lines.find("chunked") != std::string::npos;
    std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n" + fault.coding_lines;
    if (chunked) {
        answer += "\r\n" + one_chunk(packed) + "0\r\n\r\n";
    } else {
        answer += "Content-Length: " + std::to_string(packed.size()) + "\r\n\r\n" + packed;
    }
    send_raw(req, res, answer, fd, host);
}

// The body as one chunk, then the last chunk and trailer lines for as long as the client reads (or
// until `limit` bytes of them, when it is not 0).
void send_endless_trailers(const httplib::Request& req, httplib::Response& res, const std::string& body,
                           std::uint64_t limit, int fd, AnswerHost& host)
{
    res.set_header("Connection", "close");
    if (!req.ssl)
        return;
    SSL* ssl = const_cast<SSL*>(req.ssl);
    const auto stopping = [&host, fd] { return host.is_stopping() || peer_hung_up(fd); };
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n"
                             "Connection: close\r\n\r\n" +
        one_chunk(body) + "0\r\n";
    if (!write_raw(ssl, fd, head, stopping))
        return;
    // 16 KiB of lines at a time: a few of them are trailers a client takes.
    const std::string lines = filler_lines("X-Trailer-", 16 << 10);
    for (std::uint64_t sent = 0; limit == 0 || sent < limit; sent += lines.size())
        if (!write_raw(ssl, fd, lines, stopping))
            return;
    write_raw(ssl, fd, "\r\n", stopping);
    shut_down_socket(fd);
}

void send_gzip(httplib::Response& res, std::string_view text, std::size_t padding, AnswerHost& host)
{
    auto compressed = std::make_shared<const std::string>(gzip(text, padding));
    res.set_header("Content-Encoding", "gzip");
    // A provider with a known length keeps the library from compressing the answer again.
    res.set_content_provider(compressed->size(), "application/json",
                             [&host, compressed](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 if (host.is_stopping())
                                     return false;
                                 sink.write(compressed->data() + offset, std::min(length, piece_bytes));
                                 return true;
                             });
}

void drip(httplib::Response& res, std::shared_ptr<const std::string> list, std::size_t step,
          std::chrono::milliseconds interval, int fd, AnswerHost& host)
{
    const std::size_t size = list->size();
    res.set_content_provider(size, "application/json",
                             [&host, list = std::move(list), step, interval, fd](std::size_t offset, std::size_t length,
                                                                                 httplib::DataSink& sink) {
                                 if (!sink.is_writable())
                                     return false;
                                 const std::size_t n = std::min(step, length);
                                 sink.write(list->data() + offset, n);
                                 return n == length || host.hold(std::chrono::steady_clock::now() + interval, fd);
                             });
}

} // namespace

bool peer_hung_up(int fd)
{
    return socket_hung_up(fd);
}

void answer_usage(const httplib::Request& req, httplib::Response& res, const Fault& fault, Account account,
                  AnswerHost& host)
{
    auto& list = account.list;
    const int fd = req.ssl ? SSL_get_fd(req.ssl) : -1;
    const auto account_or_sample = [&] { return list ? list : fallback_list(); };
    const auto body_or_account = [&] {
        return fault.body.empty() ? account_or_sample() : std::make_shared<const std::string>(fault.body);
    };

    switch (fault.kind) {
    case Fault::Kind::None:
        if (list && account.bytes_per_second)
            send_paced(req, res, std::move(list), account.bytes_per_second, fd, host);
        else if (list)
            send_list(res, std::move(list), host);
        else {
            res.status = 403;
            res.set_content(forbidden_body, "application/json");
        }
        return;
    case Fault::Kind::Status:
        res.status = fault.status;
        if (!fault.body.empty())
            res.set_content(fault.body, content_type_of(fault.body));
        return;
    case Fault::Kind::NotJson:
        res.set_content(fault.body.empty() ? proxy_error_page : fault.body, "text/html; charset=utf-8");
        return;
    case Fault::Kind::NotArray:
        res.set_content(fault.body.empty() ? maintenance_notice : fault.body, "application/json");
        return;
    case Fault::Kind::Redirect:
        if (!fault.location.empty())
            res.set_header("Location", fault.location);
        res.status = fault.status >= 300 && fault.status < 400 ? fault.status : 302;
        return;
    case Fault::Kind::LyingLength:
        send_zeros(res, fault.announced_length, fault.body, host);
        return;
    case Fault::Kind::EndlessHeaders:
        send_endless_headers(req, res, fd, host);
        return;
    case Fault::Kind::Gzip:
        send_gzip(res, *body_or_account(), fault.gzip_padding, host);
        return;
    case Fault::Kind::Chunked:
        send_chunked(res, body_or_account(), host);
        return;
    case Fault::Kind::Stall:
        send_half(res, account_or_sample(), fd, true, host);
        return;
    case Fault::Kind::CloseMidBody:
        send_half(res, account_or_sample(), fd, false, host);
        return;
    case Fault::Kind::Drip:
        drip(res, account_or_sample(), std::max<std::size_t>(1, fault.drip_bytes),
             std::max(fault.drip_interval, std::chrono::milliseconds::zero()), fd, host);
        return;
    case Fault::Kind::Paced:
        send_paced(req, res, body_or_account(), std::max<std::uint64_t>(1, fault.bytes_per_second), fd, host);
        return;
    case Fault::Kind::SlowHeaders:
        send_slow_headers(req, res, std::max(fault.drip_interval, std::chrono::milliseconds(1)), fd, host);
        return;
    case Fault::Kind::HugeStatus:
        res.status = fault.status;
        send_zeros(res, fault.announced_length, "", host);
        return;
    case Fault::Kind::EndlessChunk:
        send_endless_chunk_size(req, res, fault.body, fd, host);
        return;
    case Fault::Kind::Raw:
        send_raw(req, res, fault.body, fd, host);
        return;
    case Fault::Kind::Packed:
        send_packed(req, res, fault, *body_or_account(), fd, host);
        return;
    case Fault::Kind::EndlessTrailers:
        send_endless_trailers(req, res, fault.body.empty() ? "[]" : fault.body, fault.trailer_bytes, fd, host);
        return;
    case Fault::Kind::SpacedStatus: {
        const std::string body = fault.body.empty() ? "[]" : fault.body;
        send_raw(req, res,
                 "HTTP/1.1  " + std::to_string(fault.status) + (fault.status < 400 ? " OK" : " Forbidden") +
                     "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n" + body,
                 fd, host);
        return;
    }
    }
}

} // namespace detail

std::string gzip(std::string_view text, std::size_t padding)
{
    z_stream stream{};
    // 15 bits of window, and 16 more for a gzip wrapper rather than a zlib one.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("billing_sim: cannot start gzip");
    std::string out;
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
            out.resize(out.size() - stream.avail_out);
        } while (stream.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    };
    constexpr std::size_t step = 1 << 20;
    for (std::size_t at = 0; at < text.size(); at += step)
        feed(text.substr(at, step), Z_NO_FLUSH);
    const std::string blanks(step, ' ');
    for (std::size_t left = padding; left > 0; left -= std::min(left, step))
        feed(std::string_view(blanks).substr(0, std::min(left, step)), Z_NO_FLUSH);
    feed({}, Z_FINISH);
    deflateEnd(&stream);
    return out;
}

} // namespace billing_sim
