#pragma once

// A local billing service for tests, benchmarks and the demo: answers GET "/utilization/bucket/"
// over TLS on 127.0.0.1 at a free port, with certificates made in memory when the process first
// needs them. It can be told to misbehave in the ways a real service or network can.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace billing_sim {

// Which certificate the service presents. All but SelfSigned and UnknownCa are issued by the CA of
// ca_pem(); UnknownCa is issued by a second CA that nothing trusts.
enum class Certificate {
    Valid,       // for 127.0.0.1 and localhost, valid now
    Expired,     // for 127.0.0.1 and localhost, expired yesterday
    NotYetValid, // for 127.0.0.1 and localhost, valid from tomorrow
    WrongHost,   // valid now, but only for another host name
    SelfSigned,  // valid now for 127.0.0.1, signed by its own key
    UnknownCa,   // valid now for 127.0.0.1, from a CA nobody trusts
};

// How the service answers, whatever the keys (None: the normal answer).
struct Fault {
    enum class Kind {
        None,
        Status,          // `status` with `body`
        NotJson,         // 200 with a body that is not JSON (`body`, or an HTML error page when empty)
        NotArray,        // 200 with JSON that is not an array (`body`, or a maintenance notice when empty)
        Stall,           // 200, sends half of the account's list, then nothing more until stopped
        Drip,            // 200, sends the account's list `drip_bytes` at a time, `drip_interval` apart
        CloseMidBody,    // 200, announces the full length, sends half of the list, closes the connection
        Redirect,        // `status` when it is a 3xx (else 302) to `location`; no Location at all when empty
        LyingLength,     // 200, announces `announced_length` bytes, sends "[0,0,0,…" (or `body` again and
                         // again after the "[") until the client hangs up
        EndlessHeaders,  // a status line, then header lines without end until the client hangs up
        Gzip,            // 200, "Content-Encoding: gzip": the account's list (or `body`) and `gzip_padding` blanks
        Chunked,         // 200, the account's list (or `body`) in chunks, with no Content-Length
        Paced,           // 200, the account's list (or `body`) with its length, at `bytes_per_second`
        Raw,             // `body` sent as it is, status line and headers included; then the connection ends
        SlowHeaders,     // a status line, then a header line every `drip_interval`, without end
        HugeStatus,      // `status` with a body of `announced_length` bytes, sent as fast as it is read
        EndlessChunk,    // 200 in chunks: one good chunk, then a size line of digits without end (`body`,
                         // when not empty, comes after the first digit: ";" makes it an endless extension)
        Packed,          // 200: the account's list (or `body`) and `gzip_padding` blanks, gzip-compressed
                         // `gzip_layers` times, with `coding_lines` for the head's coding lines, whatever they
                         // claim ("Content-Encoding: gzip\r\nContent-Encoding: identity\r\n", "Transfer-Encoding:
                         // gzip, chunked\r\n"); in one chunk when they name chunked, else with its length
        EndlessTrailers, // 200 in chunks: `body` (or "[]"), then trailer lines without end (or `trailer_bytes` of
                         // them, then the answer's end) for as long as the client reads
        SpacedStatus,    // `status` on a status line with two blanks before it ("HTTP/1.1  403 Forbidden"), with
                         // `body` (or "[]") and its length
    };
    Kind kind = Kind::None;
    int status = 500;
    std::string body;
    std::size_t drip_bytes = 1;
    std::chrono::milliseconds drip_interval{100};
    std::string location;
    std::uint64_t announced_length = 4'294'967'000;
    // Blanks after the JSON text are still the same JSON, and they compress about 1000:1: they set
    // the answer's compression ratio.
    std::size_t gzip_padding = 0;
    int gzip_layers = 1;
    std::string coding_lines = "Content-Encoding: gzip\r\n";
    std::uint64_t trailer_bytes = 0; // 0: without end
    std::uint64_t bytes_per_second = 1 << 20;
};

// `text` followed by `padding` blanks, gzip-compressed, as the Gzip fault sends it.
std::string gzip(std::string_view text, std::size_t padding = 0);

// One HTTP request the service received.
struct Request {
    std::string method;
    std::string path;
    // As received, but ordered by name (case-insensitively): the HTTP library keeps no other
    // order. Headers sharing a name keep the order they came in.
    std::vector<std::pair<std::string, std::string>> headers;
    // The value of the first header of that name (case-insensitive), if any.
    std::optional<std::string> header(std::string_view name) const;
};

// A sample account with a generated usage list, shared by the demo and the command-line service.
struct SampleAccount {
    std::string access_key;
    std::string secret_key;
    std::string description; // a few words for people choosing which to use
    int buckets;
    int days;
    // The day of the newest records, counted from today (UTC): 1 dates them tomorrow, in the future.
    int newest_day_offset = 0;
    // The pace its answer is sent at; 0 for as fast as the connection takes it.
    std::uint64_t bytes_per_second = 0;
};
const std::vector<SampleAccount>& sample_accounts();
// The generated usage list of a sample account, its newest records on the account's newest day.
std::string sample_usage_json(const SampleAccount& account);

class BillingService;
// Adds every sample account, with its generated usage list and pace, to `service`.
void add_sample_accounts(BillingService& service);

class BillingService {
public:
    explicit BillingService(Certificate certificate = Certificate::Valid);
    ~BillingService(); // stops the service and releases stalled answers
    BillingService(const BillingService&) = delete;
    BillingService& operator=(const BillingService&) = delete;

    // Binds 127.0.0.1 at `port`, or at a free port when it is 0, and serves on background threads.
    // Throws std::runtime_error when it cannot.
    void start(int port = 0);
    void stop();

    int port() const;
    // "https://127.0.0.1:<port>", no trailing slash.
    std::string base_url() const;

    // PEM of the CA that issues the certificates of every service in this process.
    static std::string ca_pem();

    // The account whose "Authorization" is exactly access_key ":" secret_key gets `usage_json`
    // with status 200; any other Authorization, or none, gets 403. Large lists are shared, not
    // copied, per request. A `bytes_per_second` other than 0 sends the account's answer at that
    // pace.
    void add_account(std::string access_key, std::string secret_key, std::string usage_json,
                     std::uint64_t bytes_per_second = 0);
    void set_fault(Fault fault);
    // The n-th request from now on gets faults[n]; every request after the last gets the last.
    void set_faults(std::vector<Fault> faults);

    std::size_t request_count() const;
    std::vector<Request> requests() const;
    // Paced answers whose client hung up before their last byte.
    std::size_t answers_cut_short() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace billing_sim
