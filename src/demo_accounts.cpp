#include "demo_accounts.h"

#include "billing_sim.h"
#include "text/number_text.h"

#include <string>
#include <utility>

QString add_demo_accounts(billing_sim::BillingService& service)
{
    // A figure keeps its unit on its line where the list wraps.
    const auto kept = [](QString words) { return words.replace(QLatin1Char(' '), QChar(0x00A0)); };
    QString list = QStringLiteral("Demo accounts, served from inside this program:");
    for (const billing_sim::SampleAccount& account : billing_sim::sample_accounts()) {
        std::string usage = billing_sim::sample_usage_json(account);
        // What the account holds, in buckets and days: no size, which would read as egress beside the
        // screens that show egress in the same units.
        QString holds;
        if (account.buckets == 0 || account.days == 0)
            holds = QStringLiteral("a new account: no records yet");
        else
            holds = QStringLiteral("%1 buckets over %2")
                        .arg(grouped_digits(std::uint64_t(account.buckets)),
                             kept(QStringLiteral("%1 days").arg(grouped_digits(std::uint64_t(account.days)))));
        if (account.newest_day_offset == 1)
            holds += QStringLiteral(", the newest tomorrow");
        else if (account.newest_day_offset > 1)
            holds += QStringLiteral(", the newest %1 days ahead").arg(account.newest_day_offset);
        if (account.bytes_per_second > 0) {
            const auto seconds = (usage.size() + account.bytes_per_second / 2) / account.bytes_per_second;
            holds += QStringLiteral(", slow: %1").arg(kept(QStringLiteral("about %1 s").arg(seconds)));
        }
        list += QStringLiteral("\n%1 / %2\n\u2003%3")
                    .arg(QString::fromStdString(account.access_key), QString::fromStdString(account.secret_key), holds);
        service.add_account(account.access_key, account.secret_key, std::move(usage), account.bytes_per_second);
    }
    return list;
}
