// Runs one step of the program in a process of its own, for tests whose setting would otherwise
// last for the rest of the test process: an address-space limit, or being non-dumpable.
//
//   process_child dumpable                    prints PR_GET_DUMPABLE before and after disable_crash_dumps()
//   process_child fetch <base url> <MiB>      fetches with <MiB> of address space to spare, trusting the
//                                             CA whose PEM comes on standard input; prints the outcome
//   process_child stuck-proxy-script <script url>
//                                             fetches with https_proxy naming a proxy script at <script url>,
//                                             whose server never answers; prints the outcome and ends with
//                                             the lookup still waiting
//   process_child parse <body MiB> <MiB> [string]
//                                             makes the usage list of a body of records (or ["xx…"])
//                                             with <MiB> to spare; prints the outcome
#include "billing/billing_client.h"
#include "crash_dumps.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <string>

using billing::BillingClient;
using billing::BillingClientOptions;
using billing::Failed;
using billing::FetchResult;
using billing::Rejected;
using billing::usage_list_from_answer;
using billing::UsageList;

namespace {

void print_outcome(const FetchResult& result)
{
    if (const auto* failed = std::get_if<Failed>(&result))
        std::printf("failed: %s\n", qPrintable(failed->description));
    else if (const auto* rejected = std::get_if<Rejected>(&result))
        std::printf("rejected: %d\n", rejected->status);
    else
        std::printf("list: %zu\n", std::get<UsageList>(result).record_count());
    std::fflush(stdout);
}

// Address space in use now, from /proc/self/status.
std::size_t address_space_in_use()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0)
            return std::stoull(line.substr(7)) * 1024; // in kB
    return 0;
}

bool limit_address_space(std::size_t spare_mib)
{
    const std::size_t in_use = address_space_in_use();
    const rlimit limit{in_use + (spare_mib << 20), in_use + (spare_mib << 20)};
    return in_use > 0 && setrlimit(RLIMIT_AS, &limit) == 0;
}

// An answer of about `bytes`: usage records, or one string as long.
std::string answer_of(std::size_t bytes, bool one_string)
{
    std::string body;
    body.reserve(bytes);
    if (one_string)
        return body.append("[\"").append(bytes - 4, 'x').append("\"]");
    const std::string record = R"({"StartTime":"2024-01-01T00:00:00Z","DownloadBytes":1})";
    body += '[';
    while (body.size() + 2 * record.size() < bytes)
        body.append(record).append(",");
    body.append(record).append("]");
    return body;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "dumpable" && argc == 2) {
        const int before = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
        const bool taken = disable_crash_dumps();
        std::printf("%d %d %d\n", before, int(taken), prctl(PR_GET_DUMPABLE, 0, 0, 0, 0));
        return 0;
    }
    if (mode == "parse" && (argc == 4 || (argc == 5 && std::string(argv[4]) == "string"))) {
        std::string body = answer_of(std::stoull(argv[2]) << 20, argc == 5);
        if (!limit_address_space(std::stoull(argv[3])))
            return 3;
        print_outcome(usage_list_from_answer(std::move(body)));
        return 0;
    }
    if (mode == "fetch" && argc == 4) {
        QCoreApplication app(argc, argv);
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly))
            return 3;
        BillingClientOptions options;
        options.ca_certificates_pem = in.readAll();
        options.use_system_proxy = false;
        BillingClient client(QString::fromLocal8Bit(argv[2]), options);
        if (!limit_address_space(std::stoull(argv[3])))
            return 3;
        client.fetch_billing_data(QStringLiteral("access"), QStringLiteral("secret"), [&](FetchResult result) {
            print_outcome(result);
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
        });
        return app.exec();
    }
    if (mode == "stuck-proxy-script" && argc == 3) {
        QCoreApplication app(argc, argv);
        qputenv("https_proxy", QByteArray("pac+").append(argv[2]));
        qunsetenv("no_proxy");
        qunsetenv("NO_PROXY");
        BillingClientOptions options;
        options.header_timeout = std::chrono::milliseconds(500);
        BillingClient client(QStringLiteral("https://127.0.0.1:1"), options);
        client.fetch_billing_data(QStringLiteral("access"), QStringLiteral("secret"), [&](FetchResult result) {
            print_outcome(result);
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
        });
        return app.exec();
    }
    std::fprintf(stderr,
                 "usage: %s dumpable | fetch <base url> <MiB> | stuck-proxy-script <script url> | parse <body MiB> "
                 "<MiB> [string]\n",
                 argv[0]);
    return 2;
}
