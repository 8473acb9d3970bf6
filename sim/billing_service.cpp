// The service itself: its routes, what it records of each request, its connections, start and stop.
// What it answers is fault_answers.cpp's; the certificates it presents are certificates.cpp's.

#include "billing_sim.h"

#include "certificates.h"
#include "fault_answers.h"
#include "httplib_tls.h"

#include <openssl/ssl.h>

#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace billing_sim {

namespace {

using namespace std::chrono_literals;

const std::string usage_path = "/utilization/bucket/";

const std::string not_found_body = R"({"error":"NotFound","message":"No such resource."})";
const std::string not_allowed_body = R"({"error":"MethodNotAllowed","message":"Only GET is allowed here."})";

// Stalled answers each hold a worker until stop(), so keep more than the library's default.
constexpr std::size_t worker_count = 16;

// What the library adds to a request's headers itself; a client never sent them.
bool added_by_library(const std::string& name)
{
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// TLS writes go through write(2), which raises SIGPIPE when the client has hung up mid-answer; by
// default that ends the whole process, tests and all.
void ignore_broken_pipes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            ::signal(SIGPIPE, SIG_IGN);
    });
}

} // namespace

// ---- Request ------------------------------------------------------------------------------------

std::optional<std::string> Request::header(std::string_view name) const
{
    // Header names are ASCII; the locale must not change what matches.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    const auto same = [&](char a, char b) { return lower(a) == lower(b); };
    for (const auto& [key, value] : headers)
        if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), same))
            return value;
    return std::nullopt;
}

// ---- Service ------------------------------------------------------------------------------------

struct BillingService::State final : detail::AnswerHost {
    explicit State(Certificate c) : certificate(c) {}

    const Certificate certificate;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex; // guards everything below
    std::condition_variable wake;
    bool stopping = false;
    std::map<std::string, detail::Account> accounts; // by "access:secret"
    // The faults requests get in turn, the last for every later one; faults_used of them so far.
    std::vector<Fault> faults{Fault{}};
    std::size_t faults_used = 0;
    std::vector<Request> requests;
    std::size_t cut_short = 0;
    std::map<SSL*, int> connections; // open TLS connections and their sockets

    bool hold(std::chrono::steady_clock::time_point until, int fd) override
    {
        std::unique_lock lock(mutex);
        while (!stopping) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= until)
                return !detail::peer_hung_up(fd);
            // A hang-up has no wake-up of its own, so look now and then.
            wake.wait_for(lock, std::min<std::chrono::steady_clock::duration>(until - now, 50ms));
            if (detail::peer_hung_up(fd))
                return false;
        }
        return false;
    }

    bool is_stopping() const override
    {
        std::lock_guard lock(mutex);
        return stopping;
    }

    void count_cut_short() override
    {
        std::lock_guard lock(mutex);
        if (!stopping)
            ++cut_short;
    }

    void record(const httplib::Request& req)
    {
        Request seen{req.method, req.path, {}};
        for (const auto& header : req.headers)
            if (!added_by_library(header.first))
                seen.headers.push_back(header);
        std::lock_guard lock(mutex);
        requests.push_back(std::move(seen));
    }

    void answer(const httplib::Request& req, httplib::Response& res)
    {
        Fault now;
        detail::Account account;
        {
            std::lock_guard lock(mutex);
            now = faults[std::min(faults_used++, faults.size() - 1)];
            if (const auto found = accounts.find(req.get_header_value("Authorization")); found != accounts.end())
                account = found->second;
        }
        detail::answer_usage(req, res, now, std::move(account), *this);
    }

    static int ctx_index()
    {
        static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
        return index;
    }

    static int connection_index()
    {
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
        if (SSL_get_ex_data(connection, connection_index()))
            return;
        auto* state = static_cast<State*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ctx_index()));
        if (!state)
            return;
        const int fd = SSL_get_fd(ssl);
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
        if (!state)
            return;
        auto* self = static_cast<State*>(state);
        std::lock_guard lock(self->mutex);
        self->connections.erase(static_cast<SSL*>(parent));
    }

    void install_routes(httplib::Server& s)
    {
        s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            record(req);
            return httplib::Server::HandlerResponse::Unhandled;
        });
        s.Get(usage_path, [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
        const auto not_found = [](const httplib::Request& req, httplib::Response& res) {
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

BillingService::~BillingService()
{
    stop();
}

void BillingService::start(int port)
{
    State& st = *state_;
    if (st.thread.joinable())
        return;
    ignore_broken_pipes();

    const detail::ServerIdentity identity = detail::server_identity(st.certificate);
    auto server = std::make_unique<httplib::SSLServer>(identity.certificate, identity.key);
    if (!server->is_valid())
        detail::throw_tls_error("cannot set up TLS");
    SSL_CTX* ctx = server->ssl_context();
    SSL_CTX_set_ex_data(ctx, State::ctx_index(), &st);
    SSL_CTX_set_info_callback(ctx, &State::track_connection);
    server->new_task_queue = [] { return new httplib::ThreadPool(worker_count); };
    // Dripped pieces are tiny; they should leave when written.
    server->set_tcp_nodelay(true);
    st.install_routes(*server);

    if (port == 0)
        port = server->bind_to_any_port("127.0.0.1");
    else if (!server->bind_to_port("127.0.0.1", port))
        port = -1;
    if (port <= 0)
        throw std::runtime_error("billing_sim: cannot bind 127.0.0.1");
    {
        std::lock_guard lock(st.mutex);
        st.stopping = false;
    }
    st.server = std::move(server);
    st.port = port;

    auto finished = std::make_shared<std::atomic<bool>>(false);
    st.thread = std::thread([server = st.server.get(), finished] {
        server->listen_after_bind();
        *finished = true;
    });
    // The library's stop() does nothing until its loop has started.
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!st.server->is_running()) {
        if (*finished || std::chrono::steady_clock::now() > give_up) {
            st.server->stop();
            st.thread.join();
            st.server.reset();
            throw std::runtime_error("billing_sim: the server did not start");
        }
        std::this_thread::sleep_for(1ms);
    }
}

void BillingService::stop()
{
    State& st = *state_;
    if (!st.thread.joinable())
        return;
    {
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

int BillingService::port() const
{
    return state_->port;
}

std::string BillingService::base_url() const
{
    return "https://127.0.0.1:" + std::to_string(state_->port);
}

std::string BillingService::ca_pem()
{
    return detail::ca_pem();
}

void BillingService::add_account(std::string access_key, std::string secret_key, std::string usage_json,
                                 std::uint64_t bytes_per_second)
{
    auto list = std::make_shared<const std::string>(std::move(usage_json));
    std::lock_guard lock(state_->mutex);
    state_->accounts[access_key + ":" + secret_key] = {std::move(list), bytes_per_second};
}

void BillingService::set_fault(Fault fault)
{
    set_faults({std::move(fault)});
}

void BillingService::set_faults(std::vector<Fault> faults)
{
    if (faults.empty())
        faults.emplace_back();
    std::lock_guard lock(state_->mutex);
    state_->faults = std::move(faults);
    state_->faults_used = 0;
}

std::size_t BillingService::request_count() const
{
    std::lock_guard lock(state_->mutex);
    return state_->requests.size();
}

std::vector<Request> BillingService::requests() const
{
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

std::size_t BillingService::answers_cut_short() const
{
    std::lock_guard lock(state_->mutex);
    return state_->cut_short;
}

} // namespace billing_sim
