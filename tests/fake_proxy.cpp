/*
 * Plays an HTTP proxy on the local host that takes CONNECT requests. Each client gets its own
 * upstream socket, a buffer and a flag that tells whether its tunnel is open. Before that, bytes
 * are gathered until a request head is whole; the head is recorded, then refused, left unanswered
 * or granted as options_ say. Afterwards, bytes are relayed, recorded or dropped, depending on the
 * mode. The upstream's signals open a relayed tunnel, carry replies back and close the client.
 */
#include "fake_proxy.h"

#include "identity_pem.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

#include <memory>

namespace {

QSslConfiguration server_configuration(billing_sim::Certificate certificate)
{
    const billing_sim::IdentityPem pem = billing_sim::identity_pem(certificate);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(QByteArray::fromStdString(pem.certificate)));
    configuration.setPrivateKey(QSslKey(QByteArray::fromStdString(pem.key), QSsl::Ec));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone); // no client certificate is asked for
    return configuration;
}

// `headers` goes in as it is, so each line in it must bring its own "\r\n".
QByteArray answer(int status, const QByteArray& reason, const QByteArray& headers = {})
{
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n" + headers +
        "Content-Length: 0\r\nProxy-Connection: close\r\n\r\n";
}

// The Proxy-Authorization line of a head, lower-cased name, value as sent; empty when none.
QByteArray proxy_authorization(const QByteArray& head)
{
    // Splitting at '\n' leaves a '\r' on each line, which trimmed() removes from the value.
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "proxy-authorization")
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

} // namespace

FakeProxy::FakeProxy(Options options) : options_(std::move(options))
{
    // No port is given, so the system picks a free one.
    listen(QHostAddress::LocalHost);
}

void FakeProxy::incomingConnection(qintptr descriptor)
{
    auto* client = new QSslSocket(this);
    client->setSocketDescriptor(descriptor);
    connect(client, &QSslSocket::disconnected, client, &QObject::deleteLater);
    if (options_.tls) {
        client->setSslConfiguration(server_configuration(options_.certificate));
        client->startServerEncryption();
    }
    // As a child of the client, the upstream socket is deleted along with it.
    auto* upstream = new QTcpSocket(client);
    // The lambdas copy what they capture, so the buffer and the flag are shared through pointers
    // for all of them to see the same state.
    auto buffer = std::make_shared<QByteArray>();
    auto tunnelled = std::make_shared<bool>(false);

    connect(client, &QSslSocket::readyRead, this, [=, this] {
        const QByteArray data = client->readAll();
        if (*tunnelled) {
            if (options_.mode == Mode::Intercept)
                seen += data;
            else if (upstream->state() == QAbstractSocket::ConnectedState)
                upstream->write(data);
            return;
        }
        seen += data;
        *buffer += data;
        // A head may come in several pieces; nothing is decided before its blank line is in. While
        // the upstream is connecting, further bytes just wait in the buffer.
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0 || upstream->state() != QAbstractSocket::UnconnectedState)
            return;
        const QByteArray head = buffer->left(end);
        heads << head;
        buffer->remove(0, end + 4);
        if (options_.mode == Mode::Silent)
            return;
        // "CONNECT example.com:443 HTTP/1.1" gives the target parts "example.com" and "443".
        // value() yields an empty array for a missing word, so a malformed line ends in the 405.
        const QList<QByteArray> words = head.split(' ');
        const QList<QByteArray> target = words.value(1).split(':');
        if (words.value(0) != "CONNECT" || target.size() != 2) {
            client->write(answer(405, "Method Not Allowed"));
            client->disconnectFromHost();
            return;
        }
        if (!options_.user.isEmpty() &&
            proxy_authorization(head) != "Basic " + QByteArray(options_.user + ':' + options_.password).toBase64()) {
            client->write(answer(407, "Proxy Authentication Required", "Proxy-Authenticate: Basic realm=\"corp\"\r\n"));
            client->disconnectFromHost();
            return;
        }
        if (options_.mode == Mode::Status) {
            client->write(answer(options_.status, "Refused"));
            client->disconnectFromHost();
            return;
        }
        // Neither mode contacts the upstream: the client is told the tunnel stands, and this end
        // keeps the connection.
        if (options_.mode == Mode::SilentTunnel || options_.mode == Mode::Intercept) {
            *tunnelled = true;
            client->write("HTTP/1.1 200 Connection established\r\n\r\n");
            // The 200 is written before encryption starts, since the client waits for it in the
            // clear before its handshake. What readyRead then delivers is decrypted, and goes to
            // `seen`.
            if (options_.mode == Mode::Intercept) {
                client->setSslConfiguration(server_configuration(options_.certificate));
                client->startServerEncryption();
            }
            return;
        }
        upstream->connectToHost(QString::fromLatin1(target[0]), quint16(target[1].toUInt()));
    });
    connect(upstream, &QTcpSocket::connected, this, [=] {
        *tunnelled = true;
        client->write("HTTP/1.1 200 Connection established\r\n\r\n");
        // Bytes that followed the head or came during connecting are sent on first, ahead of
        // anything relayed later.
        upstream->write(*buffer);
        buffer->clear();
    });
    // What squid answers when the service is down or its name unknown.
    connect(upstream, &QTcpSocket::errorOccurred, this, [=] {
        // Inside an open tunnel an HTTP answer would be mixed into the relayed bytes, so none is
        // sent.
        if (*tunnelled)
            return;
        client->write(answer(503, "Service Unavailable"));
        client->disconnectFromHost();
    });
    connect(upstream, &QTcpSocket::readyRead, this, [=] { client->write(upstream->readAll()); });
    connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
}
