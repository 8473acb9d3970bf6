// What holds for the process as a whole: it survives running out of memory for an answer, and
// keeps its memory out of crash dumps. Each case runs in a child process (process_child), whose
// limits and settings then end with it.
#include "address_sanitizer.h"
#include "billing_sim.h"
#include "network_faults.h"

#include <QProcess>
#include <QTest>

using billing_sim::BillingService;
using billing_sim::Fault;

namespace {

struct ChildRun {
    bool ended_normally = false;
    int exit_code = -1;
    QString out;
    QString err;
};

ChildRun run_child(const QStringList& arguments, const QByteArray& input = {})
{
    QProcess child;
    child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/process_child"), arguments);
    ChildRun run;
    if (!child.waitForStarted(10'000))
        return run;
    child.write(input);
    child.closeWriteChannel();
    const bool finished = child.waitForFinished(120'000);
    if (!finished)
        child.kill();
    run.ended_normally = finished && child.exitStatus() == QProcess::NormalExit;
    run.exit_code = child.exitCode();
    run.out = QString::fromUtf8(child.readAllStandardOutput());
    run.err = QString::fromUtf8(child.readAllStandardError());
    return run;
}

} // namespace

class TestProcess : public QObject {
    Q_OBJECT

private slots:
    void out_of_memory_for_the_answer_is_a_failure_data();
    void out_of_memory_for_the_answer_is_a_failure();
    void process_is_not_dumpable();
    void a_stuck_proxy_lookup_does_not_hold_the_process();
};

void TestProcess::out_of_memory_for_the_answer_is_a_failure_data()
{
    QTest::addColumn<QStringList>("arguments"); // "<url>" stands for the local service's address
    QTest::addColumn<bool>("lying_service");
    QTest::addColumn<QString>("outcome"); // how the output begins

    const QString out_of_memory = QStringLiteral("failed: Not enough memory for the billing service's answer (");
    // Records, one after another for as long as the client reads: the records' memory runs out
    // while the bytes arrive, far below the bound on records (a quarter of the machine's memory).
    QTest::newRow("receiving an answer of records without end")
        << QStringList{"fetch", "<url>", "256"} << true << out_of_memory;
    // A 48 MiB answer of records with 16 MiB of address space to spare: the records run out.
    QTest::newRow("parsing a large answer") << QStringList{"parse", "48", "16"} << false << out_of_memory;
    // One value as large, with as little to spare: the parser passes it a piece at a time and
    // needs no memory for it.
    QTest::newRow("one huge value") << QStringList{"parse", "48", "16", "string"} << false << QStringLiteral("list: 0");
}

void TestProcess::out_of_memory_for_the_answer_is_a_failure()
{
#ifdef EGRESS_ASAN
    QSKIP("AddressSanitizer's operator new aborts when an allocation fails instead of throwing "
          "std::bad_alloc, so no build with it can show how the client meets that failure");
#endif
    QFETCH(QStringList, arguments);
    QFETCH(bool, lying_service);
    QFETCH(QString, outcome);

    BillingService service;
    Fault fault;
    fault.kind = Fault::Kind::LyingLength;
    // Under the bound on the text, which is refused before anything is read.
    fault.announced_length = std::uint64_t(60) << 30;
    fault.body = R"({"StartTime":"2024-01-01T00:00:00Z","DownloadBytes":1},)";
    service.set_fault(fault);
    if (lying_service)
        service.start();
    arguments.replaceInStrings(QStringLiteral("<url>"), QString::fromStdString(service.base_url()));

    const ChildRun run = run_child(arguments, QByteArray::fromStdString(BillingService::ca_pem()));
    QVERIFY2(run.ended_normally && run.exit_code == 0, qPrintable(run.err));
    QVERIFY2(run.out.startsWith(outcome), qPrintable(run.out));
    if (outcome.startsWith(QStringLiteral("failed")))
        QVERIFY2(run.out.contains(QStringLiteral("Close other programs to free memory, then try again.")),
                 qPrintable(run.out));
}

void TestProcess::process_is_not_dumpable()
{
    // Dumpable before, the call taken, non-dumpable after.
    const ChildRun run = run_child({QStringLiteral("dumpable")});
    QVERIFY2(run.ended_normally && run.exit_code == 0, qPrintable(run.err));
    QCOMPARE(run.out.trimmed(), QStringLiteral("1 1 0"));
}

void TestProcess::a_stuck_proxy_lookup_does_not_hold_the_process()
{
    // The script's server: the system takes the connection, and nothing ever answers on it.
    const billing_sim::SilentHost script_host;
    const QString script = QStringLiteral("http://127.0.0.1:%1/proxy.pac").arg(script_host.port());
    const ChildRun run = run_child({QStringLiteral("stuck-proxy-script"), script});
    // The process ends although the lookup never does.
    QVERIFY2(run.ended_normally && run.exit_code == 0, qPrintable(run.err));
    QVERIFY2(run.out.startsWith(QStringLiteral("failed: The system's proxy settings could not be read within 0.5 "
                                               "seconds: the proxy script at ") +
                                script),
             qPrintable(run.out));
}

QTEST_GUILESS_MAIN(TestProcess)
#include "test_process.moc"
