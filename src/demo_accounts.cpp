#include "demo_accounts.h"

#include "billing_sim.h"
#include "ui/egress_text.h"

#include <string>
#include <utility>

QString add_demo_accounts(billing_sim::BillingService& service)
{
    // A figure keeps its unit on its line where the list wraps.
    const auto kept = [](QString words) { return words.replace(QLatin1Char(' '), QChar(0x00A0)); };
    QString list = QStringLiteral("Demo accounts, served from inside this program:");
    for (const billing_sim::SampleAccount& account : billing_sim::sample_accounts()) {
        std::string usage = billing_sim::sample_usage_json(account);
        // What the account holds, in the words and units the screens use for its answer.
        QString holds;
        if (account.buckets == 0 || account.days == 0)
            holds = QStringLiteral("no records yet");
        else
            holds = kept(QStringLiteral("%1 days").arg(grouped_digits(std::uint64_t(account.days)))) +
                QStringLiteral(", ") + kept(size_text(usage.size()));
        if (account.newest_day_offset == 1)
            holds += QStringLiteral(", the newest dated tomorrow");
        else if (account.newest_day_offset > 1)
            holds += QStringLiteral(", the newest dated %1 days ahead").arg(account.newest_day_offset);
        if (account.bytes_per_second > 0)
            holds += QStringLiteral(" at ") + kept(size_text(account.bytes_per_second) + QStringLiteral(" a second"));
        list += QStringLiteral("\n%1 / %2\n\u2003%3")
                    .arg(QString::fromStdString(account.access_key), QString::fromStdString(account.secret_key), holds);
        service.add_account(account.access_key, account.secret_key, std::move(usage), account.bytes_per_second);
    }
    return list;
}
