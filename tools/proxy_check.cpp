// The program's own client, for tools/proxy-check to run through real proxies:
//
//   egress-proxy-check free-port              prints a port free on 127.0.0.1 now
//   egress-proxy-check serve DIR SECRET       the local billing service with one account (AKIDPROXYCHECK and
//                                             SECRET); writes DIR/service-port and DIR/service-ca.pem, then
//                                             serves until stopped
//   egress-proxy-check silent DIR KIND        a server on 127.0.0.1 that takes connections and never answers
//                                             (KIND "proxy"), or answers CONNECT and then passes nothing on
//                                             (KIND "tunnel"); writes DIR/port, and what it read to DIR/seen
//   egress-proxy-check pac DIR RESULT         serves a proxy script that answers RESULT ("PROXY host:port")
//                                             for every address; writes DIR/port, and what it read to DIR/seen
//   egress-proxy-check fetch URL SECRET SECONDS CA...
//                                             one fetch of URL with the system's proxy settings (the
//                                             environment), a header deadline of SECONDS, trusting the CAs of
//                                             the PEM files CA...; prints the outcome on one line
#include "billing/billing_client.h"
#include "billing_sim.h"

#include <QCoreApplication>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

using billing::BillingClient;
using billing::BillingClientOptions;
using billing::Failed;
using billing::FetchResult;
using billing::Rejected;
using billing::UsageList;

namespace {

const QString access_key = QStringLiteral("AKIDPROXYCHECK");

bool write_file(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// Waits for SIGINT or SIGTERM, blocked before any thread starts so that sigwait() gets them.
sigset_t quit_signals()
{
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGINT);
    sigaddset(&quit, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &quit, nullptr);
    return quit;
}

int serve(const QString& dir, const std::string& secret)
{
    const sigset_t quit = quit_signals();
    billing_sim::BillingService service;
    service.add_account(access_key.toStdString(), secret,
                        R"([{"StartTime":"2024-01-02T00:00:00Z","DownloadBytes":1073741824}])");
    service.start();
    if (!write_file(dir + QStringLiteral("/service-ca.pem"), QByteArray::fromStdString(service.ca_pem())) ||
        !write_file(dir + QStringLiteral("/service-port"), QByteArray::number(service.port())))
        return 1;
    int signal = 0;
    sigwait(&quit, &signal);
    return 0;
}

// Takes connections on 127.0.0.1, writes DIR/port and what it reads to DIR/seen, and answers each
// piece with `answer` (nothing when it gives nothing).
int server(int argc, char** argv, const QString& dir, const std::function<QByteArray(const QByteArray&)>& answer)
{
    QCoreApplication app(argc, argv);
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost) ||
        !write_file(dir + QStringLiteral("/port"), QByteArray::number(server.serverPort())))
        return 1;
    QFile seen(dir + QStringLiteral("/seen"));
    if (!seen.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [&, socket, answered = false]() mutable {
                const QByteArray data = socket->readAll();
                seen.write(data);
                seen.flush();
                if (answered || !data.contains("\r\n\r\n"))
                    return;
                answered = true;
                if (const QByteArray reply = answer(data); !reply.isEmpty())
                    socket->write(reply);
            });
        }
    });
    return app.exec();
}

int fetch(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    BillingClientOptions options;
    for (int i = 5; i < argc; ++i) {
        QFile ca(QString::fromLocal8Bit(argv[i]));
        if (!ca.open(QIODevice::ReadOnly))
            return 1;
        options.ca_certificates_pem += ca.readAll();
    }
    options.header_timeout = std::chrono::seconds(std::stoi(argv[4]));
    options.use_system_proxy = true;
    BillingClient client(QString::fromLocal8Bit(argv[2]), options);
    client.fetch_billing_data(access_key, QString::fromLocal8Bit(argv[3]), [&](FetchResult result) {
        if (const auto* failed = std::get_if<Failed>(&result))
            std::printf("%s\n", qPrintable(failed->description));
        else if (const auto* rejected = std::get_if<Rejected>(&result))
            std::printf("the keys rejected (status %d)\n", rejected->status);
        else if (const auto* list = std::get_if<UsageList>(&result))
            std::printf("the usage list (%zu record%s)\n", list->record_count(), list->record_count() == 1 ? "" : "s");
        std::fflush(stdout);
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    });
    return app.exec();
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "free-port" && argc == 2) {
        QTcpServer server;
        if (!server.listen(QHostAddress::LocalHost))
            return 1;
        std::printf("%d\n", int(server.serverPort()));
        return 0;
    }
    if (mode == "serve" && argc == 4)
        return serve(QString::fromLocal8Bit(argv[2]), argv[3]);
    if (mode == "silent" && argc == 4 && (std::strcmp(argv[3], "proxy") == 0 || std::strcmp(argv[3], "tunnel") == 0)) {
        const bool tunnel = std::strcmp(argv[3], "tunnel") == 0;
        return server(argc, argv, QString::fromLocal8Bit(argv[2]), [tunnel](const QByteArray&) {
            return tunnel ? QByteArray("HTTP/1.1 200 Connection established\r\n\r\n") : QByteArray();
        });
    }
    if (mode == "pac" && argc == 4) {
        const QByteArray script = QByteArray("function FindProxyForURL(url, host) { return \"") + argv[3] + "\"; }\n";
        return server(argc, argv, QString::fromLocal8Bit(argv[2]), [script](const QByteArray&) -> QByteArray {
            return "HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\nContent-Length: " +
                QByteArray::number(script.size()) + "\r\nConnection: close\r\n\r\n" + script;
        });
    }
    if (mode == "fetch" && argc >= 5)
        return fetch(argc, argv);
    std::fprintf(stderr,
                 "usage: %s free-port | serve DIR SECRET | silent DIR proxy|tunnel | pac DIR RESULT | fetch URL SECRET "
                 "SECONDS CA...\n",
                 argv[0]);
    return 2;
}
