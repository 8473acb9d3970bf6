/*
 * Words the billing address for the screens, with billing_host supplying the host to both the
 * login line and the About value.
 */
#include "ui/destination_text.h"

#include "ui/line_breaks.h"

#include <QUrl>

QString billing_host(const QString& base_url)
{
    const QUrl url(base_url);
    // QUrl gives -1 when the address names no port, so a port appears only if written there.
    return url.port() == -1 ? url.host() : QStringLiteral("%1:%2").arg(url.host()).arg(url.port());
}

QString keys_destination_line(const QString& base_url)
{
    const QString host = billing_host(base_url);
    if (host.isEmpty())
        return QStringLiteral("No keys are sent: this build has no billing service address.");
    return QStringLiteral("Your keys are sent only to %1.").arg(host);
}

QString billing_service_name(const QString& base_url)
{
    if (base_url.isEmpty())
        return QStringLiteral("none (this build has no billing service address)");
    return billing_host(base_url);
}

QString breakable_at_dots(const QString& line)
{
    QString out;
    for (qsizetype i = 0; i < line.size(); ++i) {
        out += line.at(i);
        // A dot that ends the line or comes before a space gets no break, so a sentence's full
        // stop is left alone.
        if (line.at(i) == u'.' && i + 1 < line.size() && !line.at(i + 1).isSpace())
            out += break_opportunity;
    }
    return out;
}
