// The table of failures, row by row: every fact a sentence names is filled in, and what it tells
// of the keys is what its words say.
#include "text/failure_text.h"

#include <QTest>

#include <string>

// Checks the wording of failures against the very table that holds it. A sweep sends one filled
// set of facts through failure_text() for each row of failure_table(), then compares the sentence
// with the row's template and with what keys_told() reports. Two more tests pin exact sentences:
// what goes into the brackets, and what a thrown FailureError carries. Failure travels through the
// test columns as itself, which this declaration allows; the other enums go as int and are cast
// back.
Q_DECLARE_METATYPE(Failure)

class TestFailureText : public QObject {
    Q_OBJECT

private slots:
    void each_row_reads_whole_data();
    void each_row_reads_whole();
    void brackets_hold_a_finding_or_the_library_s_words_data();
    void brackets_hold_a_finding_or_the_library_s_words();
    void a_thrown_failure_says_its_sentence();
};

namespace {

// Every fact, each told apart from the words around it.
FailureFacts all_facts(Failure failure)
{
    // The numbers have a shown form that is easy to state: 2500 ms is 2.5 seconds, 3 << 20 is 3 x
    // 1024 x 1024, and 2048 is 2 x 1024. Changing one means changing its entry in the facts table
    // below.
    return {.failure = failure,
            .host = QStringLiteral("host.test"),
            .detail = QStringLiteral("the detail"),
            .status = 407,
            .deadline = std::chrono::milliseconds(2500),
            .size = 3 << 20,
            .bytes_per_second = 2048,
            .proxy = QStringLiteral("proxy.test:3128"),
            .number = 1234567,
            .byte = 'x',
            .name = QStringLiteral("TheName"),
            .screen = QStringLiteral("the_screen"),
            .places = {QStringLiteral("/here"), QStringLiteral("/there")}};
}

} // namespace

void TestFailureText::each_row_reads_whole_data()
{
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<int>("keys");
    QTest::addColumn<QString>("words");
    // The rows come from the table itself, so a new failure is tested without an edit here. The
    // number leads the tag because two rows may share their first 40 characters.
    for (const FailureRow& row : failure_table())
        QTest::addRow("%d %.40s", int(row.failure), row.words.data())
            << row.failure << int(row.keys) << QString::fromUtf8(row.words.data(), qsizetype(row.words.size()));
}

void TestFailureText::each_row_reads_whole()
{
    QFETCH(Failure, failure);
    QFETCH(int, keys);
    QFETCH(QString, words);
    QCOMPARE(int(keys_told(failure)), keys);
    const QString text = failure_text(all_facts(failure));
    QVERIFY2(!text.isEmpty() && text.at(0).isUpper(), qPrintable(text));
    // No fact left unnamed, and each one named shows.
    QVERIFY2(!text.contains(u'{'), qPrintable(text));
    // Pairs each placeholder with the form it must take. {number} and {grouped} both come from
    // 1234567, and {(detail)} brings its own space and brackets. The braces are part of the key,
    // so {detail} does not match inside {(detail)}.
    const struct {
        const char* fact;
        QString shown;
    } facts[] = {
        {"{host}", QStringLiteral("host.test")},    {"{proxy}", QStringLiteral("proxy.test:3128")},
        {"{status}", QStringLiteral("407")},        {"{deadline}", QStringLiteral("2.5 seconds")},
        {"{size}", QStringLiteral("3.0 MBs")},      {"{speed}", QStringLiteral("2.0 KBs")},
        {"{number}", QStringLiteral("1234567")},    {"{grouped}", QStringLiteral("1,234,567")},
        {"{byte}", QStringLiteral("'x'")},          {"{name}", QStringLiteral("TheName")},
        {"{screen}", QStringLiteral("the_screen")}, {"{places}", QStringLiteral("/here or /there")},
        {"{detail}", QStringLiteral("the detail")}, {"{(detail)}", QStringLiteral(" (the detail)")},
    };
    for (const auto& f : facts)
        if (words.contains(QLatin1String(f.fact)))
            QVERIFY2(text.contains(f.shown), qPrintable(QString::fromLatin1(f.fact) + QStringLiteral(": ") + text));

    const bool not_sent =
        text.contains(QLatin1String("keys were not sent")) || text.contains(QLatin1String("Nothing was sent"));
    const bool keys_named = text.contains(QLatin1String("keys"), Qt::CaseInsensitive);
    // A row marked nothing must not mention keys at all, one marked not_sent needs one of the two
    // phrases, and one marked at_fault must open with the keys without claiming they were held
    // back.
    switch (KeysTold(keys)) {
    case KeysTold::nothing:
        QVERIFY2(!not_sent && !keys_named, qPrintable(text));
        break;
    case KeysTold::not_sent:
        QVERIFY2(not_sent, qPrintable(text));
        break;
    case KeysTold::at_fault:
        QVERIFY2(!not_sent && text.startsWith(QLatin1String("The keys")), qPrintable(text));
        break;
    }
}

void TestFailureText::brackets_hold_a_finding_or_the_library_s_words_data()
{
    QTest::addColumn<QString>("detail");
    QTest::addColumn<int>("found"); // Finding
    QTest::addColumn<QString>("text");

    const QString untrusted = QStringLiteral("The billing service's certificate is not trusted");
    const QString rest = QStringLiteral(", so the connection is not safe. The keys were not sent.");
    QTest::newRow("neither") << QString() << int(Finding::none) << untrusted + rest;
    QTest::newRow("the library's words") << QStringLiteral("self-signed") << int(Finding::none)
                                         << untrusted + QStringLiteral(" (self-signed)") + rest;
    // Detail and finding are both set: the finding wins, and the whole-sentence comparison fails
    // if self-signed still shows.
    QTest::newRow("a finding, in place of the words")
        << QStringLiteral("self-signed") << int(Finding::not_for_servers)
        << untrusted + QStringLiteral(" (it is not meant for a server)") + rest;
}

void TestFailureText::brackets_hold_a_finding_or_the_library_s_words()
{
    QFETCH(QString, detail);
    QFETCH(int, found);
    QFETCH(QString, text);
    QCOMPARE(failure_text({.failure = Failure::CertificateUntrusted, .detail = detail, .found = Finding(found)}), text);
}

void TestFailureText::a_thrown_failure_says_its_sentence()
{
    // U+00B2 is a superscript two, not a decimal digit. It takes two bytes in UTF-8, so this also
    // shows that what() keeps text outside ASCII.
    const FailureFacts facts{.failure = Failure::DaysNotDecimal, .detail = QStringLiteral("\u00B2")};
    try {
        throw FailureError(facts);
    } catch (const std::runtime_error& e) {
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("The number of days must be written in decimal digits, "
                                "and \u201C\u00B2\u201D is not one."));
        // The cast down is valid because the object thrown above is a FailureError, and catching
        // by reference keeps it whole.
        QCOMPARE(static_cast<const FailureError&>(e).facts().failure, Failure::DaysNotDecimal);
    }
}

QTEST_APPLESS_MAIN(TestFailureText)
#include "test_failure_text.moc"
