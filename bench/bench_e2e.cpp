// End to end on a large account, as a user meets it: a fresh process asks a server in another
// process (nginx from the system, over TLS on 127.0.0.1) for a 365,000-record usage list and
// computes the first result (a 31-day window). Beside it, in the same run and on the same URL:
// curl downloading the body to /dev/null, and the plain Qt way (one GET, readAll() when finished,
// QJsonDocument::fromJson, the same sum over its array), and Qt's transfer alone with nothing done
// to the bytes.
//
//   bench_e2e [rounds] [other]  the three side by side, `rounds` times each (default 5); with the
//                               path of another build's bench_e2e, its client too (before/after)
//   bench_e2e --shapes          peak memory of a first query per answer shape
//   bench_e2e --serve           only the server, until interrupted, for profiling by hand
//   bench_e2e --repeat [N]      one process fetching the same account N times (default 12),
//                               keeping the latest list: resident memory after each round
//   bench_e2e --slow [B/s]      one query with the server sending at most B bytes a second
//                               (default 1,000,000), its progress every 10 s
//   --buckets N                 with any of the above but --shapes: the account is a year of N
//                               buckets (default 1,000; 10,000 is 1.78 GB), made at run time
//   --no-qt                     without the plain Qt way and Qt's transfer alone, which hold the
//                               answer in one QByteArray and so cannot take more than 2 GiB
//
// The children it starts are itself again (--child ...), so each query runs in a fresh process.
#include "billing/billing_client.h"
#include "compute/compute.h"
#include "sample_usage.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

std::int64_t now_ns()
{
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

long status_kb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::string(field).size()));
    return 0;
}

std::string self_path()
{
    return fs::read_symlink("/proc/self/exe").string();
}

// ---- Children ---------------------------------------------------------------------------------

struct ChildResult {
    bool ok = false;
    std::int64_t started_ns = 0;             // just before the spawn
    std::int64_t ended_ns = 0;               // when it exited
    long max_rss_kb = 0;                     // its peak resident memory
    std::map<std::string, std::string> said; // "key value" lines it printed
};

// Runs `args` and waits for it; its standard output is read as "key value" lines, or left to go
// where ours goes.
ChildResult run(const std::vector<std::string>& args, bool pass_output = false)
{
    ChildResult result;
    int out[2];
    if (pipe(out) != 0)
        return result;
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // fork, not posix_spawn: a child that shared this process's memory until it ran its own
    // program would be reported with this process's peak as its own.
    result.started_ns = now_ns();
    const pid_t pid = fork();
    if (pid == 0) {
        if (!pass_output)
            dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return result;
    }
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, std::size_t(n));
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    result.ended_ns = now_ns();
    result.max_rss_kb = usage.ru_maxrss;
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto space = line.find(' ');
        if (space != std::string::npos)
            result.said[line.substr(0, space)] = line.substr(space + 1);
    }
    return result;
}

double said_ms(const ChildResult& r, const std::string& key)
{
    const auto found = r.said.find(key);
    if (found == r.said.end())
        return -1;
    return double(std::stoll(found->second) - r.started_ns) / 1e6;
}

// ---- The server -------------------------------------------------------------------------------

// nginx with a configuration of its own in a temporary directory, serving each file of www/ as
// /<name>/utilization/bucket/ over TLS, with a certificate from a CA made for the run.
class Nginx {
public:
    explicit Nginx(const fs::path& dir) : dir_(dir)
    {
        fs::create_directories(dir_ / "www");
        fs::create_directories(dir_ / "tmp");
        const std::string d = dir_.string();
        const std::string openssl = "cd " + d +
            " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
            "-subj /CN=bench-ca -keyout ca.key -out ca.pem 2>/dev/null && "
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 "
            "-keyout server.key -out server.csr 2>/dev/null && "
            "printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=critical,CA:FALSE\\n' > ext.cnf && "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
            "-extfile ext.cnf -out server.pem 2>/dev/null";
        if (std::system(openssl.c_str()) != 0)
            throw std::runtime_error("cannot make certificates with openssl");
        port_ = 20000 + int(getpid() % 20000);
        std::ofstream(dir_ / "nginx.conf")
            << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << d << "/nginx.pid;\n"
            << "error_log " << d << "/error.log;\nevents { worker_connections 64; }\n"
            << "http {\n  access_log off;\n"
            << "  client_body_temp_path " << d << "/tmp;\n  proxy_temp_path " << d << "/tmp;\n"
            << "  fastcgi_temp_path " << d << "/tmp;\n  uwsgi_temp_path " << d << "/tmp;\n"
            << "  scgi_temp_path " << d << "/tmp;\n"
            << "  server {\n    listen 127.0.0.1:" << port_ << " ssl;\n"
            << "    ssl_certificate " << d << "/server.pem;\n    ssl_certificate_key " << d << "/server.key;\n"
            << "    root " << d << "/www;\n    default_type application/json;\n"
            << "    location ~ ^/(\\w+)/utilization/bucket/$ { try_files /$1.json =404; }\n"
            << "    location ~ ^/(\\w+)-chunked/utilization/bucket/$ {\n"
            // The SSI filter drops the length and sends the file in chunks, unchanged.
            << "      ssi on;\n      ssi_types application/json;\n      try_files /$1.json =404;\n    }\n"
            // A slow link: /<name>-at-<bytes a second>/.
            << "    location ~ ^/(\\w+)-at-(\\d+)/utilization/bucket/$ {\n"
            << "      limit_rate $2;\n      try_files /$1.json =404;\n    }\n"
            << "    location ~ ^/(\\w+)-gz/utilization/bucket/$ {\n"
            << "      add_header Content-Encoding gzip;\n      try_files /$1.json.gz =404;\n    }\n"
            << "  }\n}\n";
    }

    ~Nginx() { stop(); }

    void add(const std::string& name, const std::string& body)
    {
        std::ofstream(dir_ / "www" / (name + ".json"), std::ios::binary) << body;
    }

    void add_gzip(const std::string& name)
    {
        const std::string file = (dir_ / "www" / (name + ".json")).string();
        std::system(("gzip -k -6 -f " + file).c_str());
    }

    void start()
    {
        const std::string conf = (dir_ / "nginx.conf").string();
        const std::string prefix = dir_.string() + "/";
        const char* argv[] = {"nginx", "-p", prefix.c_str(), "-e", "stderr", "-c", conf.c_str(), nullptr};
        if (posix_spawnp(&pid_, "nginx", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            throw std::runtime_error("cannot start nginx");
        // Ready once it answers.
        for (int i = 0; i < 100; ++i) {
            usleep(50'000);
            const std::string probe = "curl -s -o /dev/null --cacert " + ca() + " " + url("probe") + " 2>/dev/null";
            if (std::system(probe.c_str()) == 0 || i == 99)
                return;
        }
    }

    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = 0;
        }
    }

    std::string base(const std::string& name) const
    {
        return "https://127.0.0.1:" + std::to_string(port_) + "/" + name;
    }
    std::string url(const std::string& name) const { return base(name) + "/utilization/bucket/"; }
    std::size_t size(const std::string& file) const { return std::size_t(fs::file_size(dir_ / "www" / file)); }
    std::string ca() const { return (dir_ / "ca.pem").string(); }

private:
    fs::path dir_;
    int port_ = 0;
    pid_t pid_ = 0;
};

// ---- Child modes ------------------------------------------------------------------------------

BillingClientOptions options_trusting(const char* ca_file)
{
    QFile file(QString::fromLocal8Bit(ca_file));
    BillingClientOptions options;
    if (file.open(QIODevice::ReadOnly))
        options.ca_certificates_pem = file.readAll();
    options.use_system_proxy = false;
    return options;
}

// The login screen's query: the total, its day count and the daily series, at one instant.
std::string query(const Compute& compute, const UsageList& list, std::int64_t days)
{
    const EgressWindow window = compute.get_egress_window(list, days, system_clock::now());
    return window.size + "/" + std::to_string(window.day_count) + "/" + std::to_string(window.series.days.size()) +
        " days";
}

// The program's way: the billing client and the computation. Prints when the last byte of the
// answer was read and when the result was there, the resident memory before the fetch, the peak
// and what is held after the first query, the result, the longest stretch the thread was away
// from its event loop, and the times of cached queries of 31 and 365 days (median of 7).
int child_client(int argc, char** argv)
{
    int qt_argc = 1;
    QCoreApplication app(qt_argc, argv);
    BillingClient client(QString::fromLocal8Bit(argv[0]), options_trusting(argv[1]));
    (void)argc;
    const Compute compute;
    const long rss_before_kb = status_kb("VmRSS:");
    std::int64_t last_byte_ns = 0;
    std::optional<FetchResult> result;
    // The window's thread is blocked for as long as no event is handled: a timer that fires every
    // millisecond shows the longest such stretch.
    std::int64_t last_tick_ns = now_ns(), longest_block_ns = 0;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const std::int64_t t = now_ns();
        longest_block_ns = std::max(longest_block_ns, t - last_tick_ns);
        last_tick_ns = t;
    });
    ticks.start(1);
    // Progress taken as the login screen takes it; on stderr every 10 s, for slow runs.
    long reports = 0;
    const std::int64_t started_ns = now_ns();
    std::int64_t shown_ns = started_ns;
    client.fetch_billing_data(
        "AK", "SK", [&](FetchResult r) { result = std::move(r); },
        [&](const FetchProgress& p) {
            ++reports;
            const std::int64_t now = now_ns();
            if (now - shown_ns < 10'000'000'000)
                return;
            shown_ns = now;
            std::fprintf(stderr, "%6.1f s: %.1f of %.1f MB, %.2f MB/s\n", double(now - started_ns) / 1e9,
                         double(p.received) / 1e6, double(p.total) / 1e6, p.bytes_per_second / 1e6);
        });
    // The time the last bytes came in: when the event that brought them began, before the
    // client's handler read them. (Events reach a filter first; readyRead is emitted within.)
    struct ArrivalClock : QObject {
        std::int64_t event_ns = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::MetaCall)
                event_ns = now_ns();
            return false;
        }
    } arrival;
    if (auto* manager = client.findChild<QNetworkAccessManager*>())
        for (QNetworkReply* reply : manager->findChildren<QNetworkReply*>()) {
            reply->installEventFilter(&arrival);
            QObject::connect(reply, &QNetworkReply::readyRead, [&] { last_byte_ns = arrival.event_ns; });
        }
    while (!result)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const std::int64_t fetched_ns = now_ns();
    const auto* list = std::get_if<UsageList>(&*result);
    if (!list) {
        const auto* failed = std::get_if<Failed>(&*result);
        std::fprintf(stderr, "the fetch failed: %s\n", failed ? qPrintable(failed->description) : "no list");
        return 1;
    }
    // Answers of other shapes are lists, but not of usage records: the result is then a fault.
    std::string answer;
    try {
        answer = query(compute, *list, 31);
    } catch (const std::exception& e) {
        answer = e.what();
    }
    const std::int64_t result_ns = now_ns();
    // The longest stretch includes the first query, which runs on this thread.
    longest_block_ns = std::max(longest_block_ns, result_ns - last_tick_ns);
    ticks.stop();
    // What the window's event loop does next: the client hands what the transfer left in the
    // allocator back to the system.
    QCoreApplication::processEvents();
    const long held_kb = status_kb("VmRSS:");
    std::printf("last_byte %lld\nfetched %lld\nresult %lld\n", static_cast<long long>(last_byte_ns),
                static_cast<long long>(fetched_ns), static_cast<long long>(result_ns));
    std::printf("rss_before_kb %ld\npeak_kb %ld\nheld_kb %ld\nanswer %s\nblocked_us %lld\nreports %ld\n", rss_before_kb,
                status_kb("VmHWM:"), held_kb, answer.c_str(), static_cast<long long>(longest_block_ns / 1000), reports);
    for (const std::int64_t days : {31, 365}) {
        std::vector<std::int64_t> times;
        for (int i = 0; i < 7; ++i) {
            const std::int64_t start = now_ns();
            try {
                (void)query(compute, *list, days);
            } catch (const std::exception&) {
            }
            times.push_back(now_ns() - start);
        }
        std::sort(times.begin(), times.end());
        std::printf("cached_%lld_us %lld\n", static_cast<long long>(days), static_cast<long long>(times[3] / 1000));
    }
    std::fflush(stdout);
    return 0;
}

// The account's usage list at `base`, from a server whose certificate the CA in the PEM file
// `ca_path` signed.
std::optional<QNetworkRequest> request_trusting(const char* base, const char* ca_path)
{
    QFile ca(QString::fromLocal8Bit(ca_path));
    if (!ca.open(QIODevice::ReadOnly))
        return std::nullopt;
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setCaCertificates(QSslCertificate::fromData(ca.readAll(), QSsl::Pem));
    QNetworkRequest request(QUrl(QString::fromLocal8Bit(base) + "/utilization/bucket/"));
    request.setSslConfiguration(ssl);
    request.setRawHeader("Authorization", "AK:SK");
    return request;
}

// The plain Qt way: one GET, readAll() when it has finished, QJsonDocument, and the same sum.
int child_plain_qt(char** argv)
{
    int qt_argc = 1;
    QCoreApplication app(qt_argc, argv);
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    const std::optional<QNetworkRequest> request = request_trusting(argv[0], argv[1]);
    if (!request)
        return 1;
    const long rss_before_kb = status_kb("VmRSS:");
    QNetworkReply* reply = manager.get(*request);
    QObject::connect(reply, &QNetworkReply::finished, &app, &QCoreApplication::quit);
    app.exec();
    const std::int64_t last_byte_ns = now_ns();
    const QByteArray body = reply->readAll();
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    const std::int64_t fetched_ns = now_ns();
    // The same window as the program's: records newest first, 31 days back from now.
    const auto now = system_clock::now();
    std::uint64_t total = 0;
    std::int64_t age = 31;
    for (const QJsonValue record : doc.array()) {
        const QJsonObject object = record.toObject();
        const QDateTime start = QDateTime::fromString(object.value("StartTime").toString(), Qt::ISODate);
        age = std::int64_t(floor<days>(now - system_clock::from_time_t(start.toSecsSinceEpoch())).count());
        if (age > 31)
            break;
        total += std::uint64_t(object.value("DownloadBytes").toInteger());
    }
    const std::int64_t result_ns = now_ns();
    std::printf("last_byte %lld\nfetched %lld\nresult %lld\n", static_cast<long long>(last_byte_ns),
                static_cast<long long>(fetched_ns), static_cast<long long>(result_ns));
    std::printf("rss_before_kb %ld\npeak_kb %ld\nanswer %llu/%lld\n", rss_before_kb, status_kb("VmHWM:"),
                static_cast<unsigned long long>(total), static_cast<long long>(age - 1));
    std::fflush(stdout);
    return 0;
}

// Qt's transfer alone, as the client does it but with nothing done to the bytes: one GET, each
// chunk read into the same small buffer. The floor for any client built on QNetworkAccessManager.
int child_qt_bytes(char** argv)
{
    int qt_argc = 1;
    QCoreApplication app(qt_argc, argv);
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    std::optional<QNetworkRequest> request = request_trusting(argv[0], argv[1]);
    if (!request)
        return 1;
    request->setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    const long rss_before_kb = status_kb("VmRSS:");
    std::vector<char> memory;
    std::size_t size = 0;
    QNetworkReply* reply = manager.get(*request);
    const auto read = [&] {
        const qint64 available = reply->bytesAvailable();
        if (available <= 0)
            return;
        if (memory.size() < std::size_t(available))
            memory.resize(std::size_t(available));
        size += std::size_t(reply->read(memory.data(), available));
    };
    QObject::connect(reply, &QNetworkReply::readyRead, read);
    QObject::connect(reply, &QNetworkReply::finished, &app, &QCoreApplication::quit);
    app.exec();
    read();
    const std::int64_t done_ns = now_ns();
    std::printf("last_byte %lld\nfetched %lld\nresult %lld\n", static_cast<long long>(done_ns),
                static_cast<long long>(done_ns), static_cast<long long>(done_ns));
    std::printf("rss_before_kb %ld\npeak_kb %ld\nanswer %zu bytes\n", rss_before_kb, status_kb("VmHWM:"), size);
    std::fflush(stdout);
    return 0;
}

// One process fetching the same account again and again, keeping the latest list as the login
// screen does.
int child_repeat(char** argv, int rounds, double body_mb)
{
    int qt_argc = 1;
    QCoreApplication app(qt_argc, argv);
    BillingClient client(QString::fromLocal8Bit(argv[0]), options_trusting(argv[1]));
    const Compute compute;
    std::optional<UsageList> kept;
    const long rss_before_kb = status_kb("VmRSS:");
    std::printf("before the first fetch: %.0f MiB resident\n", double(rss_before_kb) / 1024.0);
    std::printf("%-6s %12s %20s %14s\n", "round", "time", "resident above", "/ body");
    for (int round = 1; round <= rounds; ++round) {
        const std::int64_t start = now_ns();
        std::optional<FetchResult> result;
        client.fetch_billing_data("AK", "SK", [&](FetchResult r) { result = std::move(r); });
        while (!result)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        auto* list = std::get_if<UsageList>(&*result);
        if (!list)
            return 1;
        kept = std::move(*list);
        result.reset();
        (void)compute.get_egress(*kept, 31);
        // What the window's event loop would do between two presses.
        QCoreApplication::processEvents();
        const double above_mb = double(status_kb("VmRSS:") - rss_before_kb) * 1024.0 / 1e6;
        std::printf("%-6d %9.0f ms %16.0f MB %14.2f\n", round, double(now_ns() - start) / 1e6, above_mb,
                    above_mb / body_mb);
        std::fflush(stdout);
    }
    return 0;
}

// ---- The runs ---------------------------------------------------------------------------------

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string load_average()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// A year of `buckets` buckets, made at run time: 10,000 buckets are 1.78 GB.
std::string realistic_list(int buckets = 1000)
{
    return SampleUsage{
        .buckets = buckets, .days = 365, .newest_day = floor<days>(system_clock::now()), .download_bytes_last = true}
        .json();
}

double said_number(const ChildResult& r, const std::string& key)
{
    const auto found = r.said.find(key);
    return found == r.said.end() ? -1 : std::stod(found->second);
}

int side_by_side(Nginx& nginx, int rounds, double body_mb, const std::string& other_build, bool with_qt)
{
    const std::string self = self_path();
    const std::string url = nginx.url("list");
    struct Way {
        const char* name = nullptr;
        std::vector<std::string> command;
        std::vector<double> total, after_last_byte, peak_added, held, blocked, cached_31, cached_365, query;
    };
    const auto way = [](const char* name, std::vector<std::string> command) {
        Way w;
        w.name = name;
        w.command = std::move(command);
        return w;
    };
    std::vector<Way> ways{
        way("curl -o /dev/null",
            {"curl", "-s", "-o", "/dev/null", "--cacert", nginx.ca(), "-H", "Authorization: AK:SK", url}),
        way("egress meter", {self, "--child", "client", nginx.base("list"), nginx.ca()}),
        way("plain Qt", {self, "--child", "plain-qt", nginx.base("list"), nginx.ca()}),
        way("Qt transfer only", {self, "--child", "qt-bytes", nginx.base("list"), nginx.ca()}),
        // The same answer without a Content-Length, in chunks: the buffer grows as it fills.
        way("egress meter, chunked", {self, "--child", "client", nginx.base("list-chunked"), nginx.ca()}),
    };
    if (!other_build.empty())
        ways.push_back(way("the other build", {other_build, "--child", "client", nginx.base("list"), nginx.ca()}));
    // Qt's ways hold the whole answer in one QByteArray, which cannot pass 2 GiB.
    if (!with_qt)
        std::erase_if(ways,
                      [](const Way& way) { return std::string_view(way.name).find("Qt") != std::string_view::npos; });
    std::printf("load average before: %s\n", load_average().c_str());
    std::printf("%-6s %-22s %12s %18s %16s %10s %11s %10s %10s   %s\n", "round", "way", "first query",
                "last byte->result", "peak added/body", "held/body", "blocked", "cached 31", "cached 365", "answer");
    for (int round = 1; round <= rounds; ++round) {
        // A different order each round, so none always runs right after another.
        for (std::size_t k = 0; k < ways.size(); ++k) {
            Way& way = ways[(k + std::size_t(round)) % ways.size()];
            const ChildResult r = run(way.command);
            if (!r.ok) {
                std::fprintf(stderr, "%s failed\n", way.name);
                return 1;
            }
            const bool is_curl = way.command.front() == "curl";
            const double total = is_curl ? double(r.ended_ns - r.started_ns) / 1e6 : said_ms(r, "result");
            // (A build whose client cannot be timed inside says 0 for its last byte.)
            const bool inside = !is_curl && r.said.count("last_byte") && r.said.at("last_byte") != "0";
            const double after = inside ? said_ms(r, "result") - said_ms(r, "last_byte") : 0;
            const double peak_kb = is_curl
                ? double(r.max_rss_kb)
                : double(std::stol(r.said.at("peak_kb")) - std::stol(r.said.at("rss_before_kb")));
            const double peak_ratio = peak_kb * 1024.0 / 1e6 / body_mb;
            way.total.push_back(total);
            if (inside)
                way.after_last_byte.push_back(after);
            way.peak_added.push_back(peak_ratio);
            const double held_ratio = r.said.count("held_kb")
                ? (said_number(r, "held_kb") - said_number(r, "rss_before_kb")) * 1024.0 / 1e6 / body_mb
                : 0;
            const double blocked = said_number(r, "blocked_us") / 1000,
                         cached_31 = said_number(r, "cached_31_us") / 1000,
                         cached_365 = said_number(r, "cached_365_us") / 1000;
            if (r.said.count("held_kb"))
                way.held.push_back(held_ratio);
            if (inside)
                way.query.push_back(said_ms(r, "result") - said_ms(r, "fetched"));
            if (blocked >= 0)
                way.blocked.push_back(blocked);
            if (cached_31 >= 0) {
                way.cached_31.push_back(cached_31);
                way.cached_365.push_back(cached_365);
            }
            std::printf("%-6d %-22s %9.0f ms %15.1f ms %16.2f %10.3f %8.1f ms %7.2f ms %7.2f ms   %s\n", round,
                        way.name, total, after, peak_ratio, held_ratio, blocked, cached_31, cached_365,
                        is_curl                      ? ""
                            : r.said.count("answer") ? r.said.at("answer").c_str()
                                                     : "");
            std::fflush(stdout);
        }
    }
    std::printf("load average after: %s\n\nmedians of %d rounds:\n", load_average().c_str(), rounds);
    const double curl = median(ways[0].total);
    for (const Way& way : ways) {
        std::printf("  %-22s %8.0f ms  (%.2f x curl)  last byte->result %6.1f ms  peak added %.3f x body", way.name,
                    median(way.total), median(way.total) / curl, median(way.after_last_byte), median(way.peak_added));
        if (!way.held.empty())
            std::printf("  held %.3f x body  first query itself %.2f ms  longest block %.1f ms (max %.1f)  cached "
                        "31 d %.2f ms  365 d %.2f ms",
                        median(way.held), median(way.query), median(way.blocked),
                        way.blocked.empty() ? 0.0 : *std::max_element(way.blocked.begin(), way.blocked.end()),
                        median(way.cached_31), median(way.cached_365));
        std::printf("\n");
    }
    return 0;
}

// Answers of about the same size in other shapes, each read once by a fresh process.
int shapes(Nginx& nginx)
{
    const std::string self = self_path();
    std::printf("%-40s %10s %12s %16s %16s   %s\n", "answer", "body", "first query", "peak added/body", "held/body",
                "result");
    const auto probe = [&](const std::string& name, const std::string& label, double body_mb) {
        const ChildResult r = run({self, "--child", "client", nginx.base(name), nginx.ca()});
        if (!r.ok) {
            std::printf("%-40s %7.0f MB   failed\n", label.c_str(), body_mb);
            return;
        }
        const double before = double(std::stol(r.said.at("rss_before_kb")));
        const double peak = (double(std::stol(r.said.at("peak_kb"))) - before) * 1024.0 / 1e6;
        const double held = (double(std::stol(r.said.at("held_kb"))) - before) * 1024.0 / 1e6;
        std::printf("%-40s %7.0f MB %9.0f ms %16.2f %16.2f   %s\n", label.c_str(), body_mb, said_ms(r, "result"),
                    peak / body_mb, held / body_mb, r.said.at("answer").c_str());
        std::fflush(stdout);
    };
    const std::size_t target = std::size_t(200) << 20;
    const auto repeated = [&](const std::string& element) {
        std::string body = "[";
        body.reserve(target + 16);
        while (body.size() + element.size() + 2 < target) {
            body += element;
            body += ',';
        }
        body += element;
        body += ']';
        return body;
    };
    // Zeros with a random number now and then: gzip packs it about 27 to 1, under the 40 to 1
    // past which Qt refuses to unpack.
    const auto mostly_zeros = [&] {
        std::string body = "[0";
        body.reserve(target + 16);
        std::uint64_t x = 88172645463325252ull;
        for (std::size_t i = 1; body.size() + 24 < target; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            body += i % 8 ? ",0" : "," + std::to_string(x % 1000000);
        }
        body += ']';
        return body;
    };
    struct Shape {
        std::string name, label, body;
        bool gzip = false;
    };
    std::vector<Shape> list;
    list.push_back({"realistic", "records (1,000 buckets x 365 days)", realistic_list()});
    list.push_back({"zeros", "[0,0,...]", repeated("0")});
    list.push_back({"objects", "[{},{},...]", repeated("{}")});
    list.push_back({"nested", "[[0,0,...]]", "[" + repeated("0") + "]"});
    list.push_back({"mostlyzeros", "[0,...,n,0,...] gzip", mostly_zeros(), true});
    for (const Shape& s : list) {
        nginx.add(s.name, s.body);
        if (s.gzip)
            nginx.add_gzip(s.name);
    }
    for (const Shape& s : list) {
        std::string label = s.label;
        if (s.gzip)
            label += " (" + std::to_string(s.body.size() / nginx.size(s.name + ".json.gz")) + ":1)";
        probe(s.gzip ? s.name + "-gz" : s.name, label, double(s.body.size()) / 1e6);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 5 && std::string_view(argv[1]) == "--child") {
        const std::string_view mode = argv[2];
        if (mode == "client")
            return child_client(argc - 3, argv + 3);
        if (mode == "plain-qt")
            return child_plain_qt(argv + 3);
        if (mode == "qt-bytes")
            return child_qt_bytes(argv + 3);
        if (mode == "repeat" && argc >= 7)
            return child_repeat(argv + 3, std::atoi(argv[5]), std::atof(argv[6]));
        return 2;
    }

    // --buckets N: the account's size (a year of N buckets, default 1,000); --no-qt: without Qt's
    // two ways, which cannot hold an answer over 2 GiB. Both are taken out before the rest is read.
    int buckets = 1000;
    bool with_qt = true;
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--buckets" && i + 1 < argc)
            buckets = std::max(1, std::atoi(argv[++i]));
        else if (std::string_view(argv[i]) == "--no-qt")
            with_qt = false;
        else
            rest.push_back(argv[i]);
    }
    argc = int(rest.size());
    rest.push_back(nullptr);
    argv = rest.data();

    const std::string_view first = argc > 1 ? argv[1] : "";
    fs::path dir = fs::temp_directory_path() / ("bench-e2e-" + std::to_string(getpid()));
    int status = 0;
    try {
        Nginx nginx(dir);
        if (first == "--shapes") {
            nginx.start();
            status = shapes(nginx);
        } else {
            std::string body = realistic_list(buckets);
            const double body_mb = double(body.size()) / 1e6;
            nginx.add("list", body);
            // Freed before any child starts: a child's peak counts what it shared with this process
            // until it ran its own program.
            body = std::string();
            nginx.start();
            std::printf("body: %.1f MB, %d buckets x 365 days = %d records of 17 members, \"DownloadBytes\" last; "
                        "nginx over TLS on 127.0.0.1\n",
                        body_mb, buckets, buckets * 365);
            std::fflush(stdout);
            if (first == "--serve") {
                // For profiling by hand: the server until Ctrl+C.
                std::printf("%s --child client %s %s\n", self_path().c_str(), nginx.base("list").c_str(),
                            nginx.ca().c_str());
                std::fflush(stdout);
                sigset_t quit;
                sigemptyset(&quit);
                sigaddset(&quit, SIGINT);
                sigaddset(&quit, SIGTERM);
                sigprocmask(SIG_BLOCK, &quit, nullptr);
                int signal_number = 0;
                sigwait(&quit, &signal_number);
            } else if (first == "--slow") {
                const long rate = argc > 2 ? std::max(1L, std::atol(argv[2])) : 1'000'000;
                std::printf("served at %ld bytes a second (nginx limit_rate); load average %s\n", rate,
                            load_average().c_str());
                std::fflush(stdout);
                const ChildResult r =
                    run({self_path(), "--child", "client", nginx.base("list-at-" + std::to_string(rate)), nginx.ca()});
                if (r.ok)
                    std::printf("answered in %.1f s: %s (%s progress reports), peak added %.2f x body\n",
                                said_ms(r, "result") / 1000.0, r.said.at("answer").c_str(),
                                r.said.at("reports").c_str(),
                                double(std::stol(r.said.at("peak_kb")) - std::stol(r.said.at("rss_before_kb"))) *
                                    1024.0 / 1e6 / body_mb);
                else
                    std::printf("failed after %.1f s\n", double(r.ended_ns - r.started_ns) / 1e9);
                status = r.ok ? 0 : 1;
            } else if (first == "--repeat") {
                const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 12;
                const ChildResult r = run({self_path(), "--child", "repeat", nginx.base("list"), nginx.ca(),
                                           std::to_string(rounds), std::to_string(body_mb)},
                                          true);
                status = r.ok ? 0 : 1;
            } else {
                const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
                status = side_by_side(nginx, rounds, body_mb, argc > 2 ? argv[2] : "", with_qt);
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        status = 1;
    }
    fs::remove_all(dir);
    return status;
}
