#pragma once

// A network proxy on 127.0.0.1 for the client's tests, in the ways real ones behave: one that
// tunnels (and answers 503 when it cannot reach the service, as squid does), one that asks for a
// Basic login, one that refuses or answers some other status, one that never answers, one that
// opens the tunnel and then passes nothing, and one that reads what it tunnels with a certificate
// of its own. It keeps everything it could read, to show what a proxy sees of the keys.

#include "billing_sim.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>

class FakeProxy : public QTcpServer {
public:
    enum class Mode {
        Tunnel,       // CONNECT answered 200 and the bytes passed both ways; 503 when the service is not there
        Status,       // CONNECT answered `status`
        Silent,       // reads, never answers
        SilentTunnel, // CONNECT answered 200, then nothing passed on
        Intercept,    // CONNECT answered 200, then TLS with the client itself, with `certificate`
    };
    struct Options {
        Mode mode = Mode::Tunnel;
        int status = 503;
        // When not empty, a Basic login is asked for and only this one taken.
        QByteArray user = {};
        QByteArray password = {};
        // TLS with the client before CONNECT (an https:// proxy), with `certificate`.
        bool tls = false;
        billing_sim::Certificate certificate = billing_sim::Certificate::Valid;
    };

    explicit FakeProxy(Options options);
    explicit FakeProxy() : FakeProxy(Options{}) {}

    quint16 port() const { return serverPort(); }
    // The head of each CONNECT, as it came.
    QList<QByteArray> heads;
    // Every byte the proxy could read: the heads, and what came inside a tunnel it reads itself.
    QByteArray seen;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    const Options options_;
};
