// Runs the local billing service with the sample accounts until Ctrl+C, for trying the app or curl
// against it.

#include "billing_sim.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace {

// The CA goes to a file because that is what curl and most tools take.
std::string write_ca_file(const std::string& pem)
{
    // A writable array, because mkstemps replaces the X's in place; the 4 passed to it is the
    // length of ".pem", which stays as it is.
    char path[] = "/tmp/egress-billing-sim-ca-XXXXXX.pem";
    const int fd = ::mkstemps(path, 4);
    if (fd < 0)
        return {};
    // A short write counts as failure too, since a truncated PEM would be useless to curl.
    const bool written = ::write(fd, pem.data(), pem.size()) == ssize_t(pem.size());
    ::close(fd);
    if (!written) {
        ::unlink(path);
        // An empty path tells main() to leave out the curl example and the removal at exit; the
        // certificate is still printed.
        return {};
    }
    return path;
}

} // namespace

int main(int argc, char** argv)
{
    // A fixed port is for programs whose address is built in (the Windows build tried under Wine).
    int port = 0;
    if (argc == 3 && std::strcmp(argv[1], "--port") == 0) {
        char* end = nullptr;
        const long value = std::strtol(argv[2], &end, 10);
        port = (*end == '\0' && value > 0 && value < 65536) ? int(value) : -1;
    }
    if ((argc != 1 && argc != 3) || port < 0) {
        std::fprintf(stderr,
                     "usage: %s [--port N]\nServes sample usage records over HTTPS on 127.0.0.1 (at a free port, or "
                     "at N) until interrupted.\n",
                     argv[0]);
        return 2;
    }

    // Blocked before any thread starts, so every thread inherits it and sigwait() below gets them.
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGINT);
    sigaddset(&quit, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &quit, nullptr);

    try {
        billing_sim::BillingService service;
        billing_sim::add_sample_accounts(service);
        service.start(port);

        const std::string url = service.base_url() + "/utilization/bucket/";
        const std::string pem = billing_sim::BillingService::ca_pem();
        const std::string ca_file = write_ca_file(pem);
        const auto& first = billing_sim::sample_accounts().front();

        std::printf("Local billing service: %s\n", service.base_url().c_str());
        std::printf("Usage records:         %s\n\n", url.c_str());
        std::printf("Sample accounts (send \"Authorization: ACCESS:SECRET\"):\n");
        for (const auto& account : billing_sim::sample_accounts())
            std::printf("  %s / %s   %s\n", account.access_key.c_str(), account.secret_key.c_str(),
                        account.description.c_str());
        if (!ca_file.empty()) {
            std::printf("\nCA certificate saved to %s (removed on exit). Try:\n", ca_file.c_str());
            std::printf("  curl --cacert %s -H 'Authorization: %s:%s' %s\n", ca_file.c_str(), first.access_key.c_str(),
                        first.secret_key.c_str(), url.c_str());
        }
        std::printf("\nCA certificate:\n%s\nServing until Ctrl+C.\n", pem.c_str());
        std::fflush(stdout);

        int signal_number = 0;
        sigwait(&quit, &signal_number);
        std::printf("Stopping.\n");
        service.stop();
        if (!ca_file.empty())
            ::unlink(ca_file.c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
