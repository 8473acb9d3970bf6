/*
 * Runs a private nginx for the benchmark, with certificates, configuration, logs and served files
 * under one directory. The constructor makes a throwaway CA and a server certificate, add() and
 * add_gzip() put bodies under www/, and start() picks a port, writes the configuration around it
 * and calls launch(), which polls with curl until nginx answers. Two fields carry the state: the
 * URLs are built from port_, so they hold only once start() has returned, and pid_ is 0 while
 * there is no child to stop.
 */
#include "e2e_nginx.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace e2e {

namespace {

using namespace std::chrono_literals;

// nginx starts in well under a second; a loaded machine with two shared cores may take many.
constexpr auto ready_within = 60s;
// Another process may take the free port between our look and nginx's bind.
constexpr int port_tries = 5;

// A port of 127.0.0.1 that nobody listens on: the kernel's pick for a bind to port 0.
int free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error(std::string("cannot open a socket: ") + std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // getsockname() runs only if the bind worked, and overwrites the address with the port the
    // kernel chose.
    const bool found = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    // Saved first, because close() may change errno before the message is made.
    const int error = errno;
    ::close(fd);
    if (!found)
        throw std::runtime_error(std::string("cannot find a free port on 127.0.0.1: ") + std::strerror(error));
    return ntohs(address.sin_port);
}

// A file that is missing or cannot be opened reads as an empty string, not an error; logged()
// relies on this to choose between the two logs.
std::string file_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

Nginx::Nginx(const fs::path& dir) : dir_(dir)
{
    fs::create_directories(dir_ / "www");
    fs::create_directories(dir_ / "tmp");
    const std::string d = dir_.string();
    // The steps are joined by &&, so the first to fail makes the whole command fail. They make a
    // self-signed CA, then a key and signing request for the server, then a certificate signed by
    // that CA. The address has to be in subjectAltName, since TLS clients match an IP address in a
    // URL against that entry.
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
}

Nginx::~Nginx()
{
    stop();
}

// Replaces a body of the same name. nginx looks the file up at each request, so shapes() can add
// bodies while the server is running.
void Nginx::add(const std::string& name, const std::string& body)
{
    std::ofstream(dir_ / "www" / (name + ".json"), std::ios::binary) << body;
}

void Nginx::add_gzip(const std::string& name)
{
    const std::string file = (dir_ / "www" / (name + ".json")).string();
    // -k keeps the plain .json, which the other locations serve and add_gzip() can pack again; -f
    // replaces a .gz left from before.
    std::system(("gzip -k -6 -f " + file).c_str());
}

// Writes the current port_ into the file, so it must run again after every change of port. The
// name in a URL is matched by \w+, which takes no hyphen; that is what keeps "list-chunked" out of
// the first location. For example, /list-at-5000000/utilization/bucket/ gives $1 = list and $2 =
// 5000000, so list.json is sent at 5,000,000 bytes a second.
void Nginx::write_config() const
{
    const std::string d = dir_.string();
    // With no daemon and no master process, the process that launch() spawns is the server itself,
    // so the signal and the wait in stop() reach the right one.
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

void Nginx::start()
{
    for (int tries = 1;; ++tries) {
        port_ = free_port();
        write_config();
        // False means only that the port was taken, which a new port can cure; other failures
        // leave launch() as exceptions and are not retried.
        if (launch())
            return;
        if (tries == port_tries)
            throw std::runtime_error("nginx could not bind a free port in " + std::to_string(port_tries) + " tries:\n" +
                                     logged());
    }
}

bool Nginx::launch()
{
    // What nginx says before it has read its configuration goes to a file too, for the message
    // when it does not come up.
    fs::remove(dir_ / "error.log");
    const std::string early_log = (dir_ / "stderr.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, early_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string conf = (dir_ / "nginx.conf").string();
    const std::string prefix = dir_.string() + "/";
    // "-e stderr" sends the messages from before the configuration is read to descriptor 2, which
    // the file action above has pointed at stderr.log.
    const char* argv[] = {"nginx", "-p", prefix.c_str(), "-e", "stderr", "-c", conf.c_str(), nullptr};
    // posix_spawnp() returns the error number itself instead of setting errno, so that value goes
    // to strerror() below.
    const int spawned = posix_spawnp(&pid_, "nginx", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        pid_ = 0;
        throw std::runtime_error(std::string("cannot start nginx: ") + std::strerror(spawned));
    }

    // Without -f, curl succeeds on any HTTP answer, so a 404 for "probe" is enough; what has to
    // work is the connection and the check of the certificate.
    const std::string probe =
        "curl -s -o /dev/null --max-time 10 --cacert " + ca() + " " + url("probe") + " 2>/dev/null";
    const auto give_up = std::chrono::steady_clock::now() + ready_within;
    while (true) {
        int status = 0;
        // WNOHANG makes this return 0 while nginx runs. Once it has ended, this call reaps it, and
        // pid_ must go to 0 so that stop() does not signal a process id the system may have given
        // to another process.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = 0;
            const std::string log = logged();
            if (log.find("Address already in use") != std::string::npos)
                return false;
            throw std::runtime_error("nginx exited before it answered on " + base("") + " (" +
                                     (WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                                                        : "signal " + std::to_string(WTERMSIG(status))) +
                                     "):\n" + log);
        }
        // Our CA's certificate, so it is our nginx that answers, whatever else took the port.
        const int probed = std::system(probe.c_str());
        if (probed == 0)
            return true;
        // 127 is the shell's status for a command it could not find, so further polling would be
        // pointless.
        if (WIFEXITED(probed) && WEXITSTATUS(probed) == 127) {
            stop();
            throw std::runtime_error("cannot run curl to see whether nginx is up");
        }
        // Looked at only after a failed probe, which may itself take 10 s: one begun at 59 s can
        // push the end to about 69 s.
        if (std::chrono::steady_clock::now() > give_up) {
            stop();
            throw std::runtime_error("nginx did not answer on " + base("") + " within " +
                                     std::to_string(ready_within.count()) + " s:\n" + logged());
        }
        std::this_thread::sleep_for(100ms);
    }
}

std::string Nginx::logged() const
{
    // Its standard error says it all when it ends at start-up; its log holds what came later.
    const std::string early = file_text(dir_ / "stderr.log");
    return early.empty() ? file_text(dir_ / "error.log") : early;
}

void Nginx::stop()
{
    // The check makes a second call, such as the destructor's after an explicit stop(), do
    // nothing. The wait leaves no zombie and returns only when nginx is gone.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }
}

std::string Nginx::base(const std::string& name) const
{
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + name;
}

std::string Nginx::url(const std::string& name) const
{
    return base(name) + "/utilization/bucket/";
}

// Takes the file name with its extension, such as "zeros.json", unlike add() and url(). A missing
// file throws std::filesystem::filesystem_error.
std::size_t Nginx::size(const std::string& file) const
{
    return std::size_t(fs::file_size(dir_ / "www" / file));
}

std::string Nginx::ca() const
{
    return (dir_ / "ca.pem").string();
}

} // namespace e2e
