// The head of an answer as the transfer decides on it, from fields as libcurl gives them.
#include "billing/answer_head.h"

#include <QTest>

#include <map>

using billing::HeadVerdict;

namespace {

// A head as libcurl's header API would give it: fields by name (matched without regard to case, as
// libcurl matches them), each value in the order it came.
class Head final : public billing::HeadFields {
public:
    // Takes the fields by value and moves them in, in the order of the braces. That order matters
    // to the rows that repeat a name, since values() hands repeats back as they stand here.
    Head(long status, std::vector<std::pair<std::string, std::string>> fields)
        : status_(status), fields_(std::move(fields))
    {
    }
    long status() const override { return status_; }
    std::vector<std::string> values(const char* name) const override
    {
        // A plain scan over pairs keeps repeats apart: "Content-Length: 5" and "content-length: 5"
        // come back as two values, in order, where a map would hold one. A name that does not
        // occur gives an empty vector, which is how a head without that field looks to
        // read_head().
        std::vector<std::string> found;
        for (const auto& [field, value] : fields_)
            if (QString::fromStdString(field).compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                found.push_back(value);
        return found;
    }

private:
    long status_;
    std::vector<std::pair<std::string, std::string>> fields_;
};

using Fields = std::vector<std::pair<std::string, std::string>>;

} // namespace

// addColumn() and QFETCH carry values through Qt's metatype system, which has to know the type.
// The alias is needed as well: the comma inside the pair would split the macro's single argument
// in two.
Q_DECLARE_METATYPE(Fields)
Q_DECLARE_METATYPE(std::optional<std::uint64_t>)

class TestAnswerHead : public QObject {
    Q_OBJECT

private slots:
    void verdict_of_a_head_data();
    void verdict_of_a_head();
    void content_length_data();
    void content_length();
    void codings_data();
    void codings();
    void statuses_that_bring_no_list_data();
    void statuses_that_bring_no_list();
};

// Each row is a head and the verdict read_head() must give on it under the bound of 1000 bytes
// that verdict_of_a_head() passes. Columns that do not apply to a row's kind are filled in but not
// compared.
void TestAnswerHead::verdict_of_a_head_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<Fields>("fields");
    QTest::addColumn<int>("kind");                            // HeadVerdict::Kind
    QTest::addColumn<int>("failure");                         // Failure, for GiveUp
    QTest::addColumn<std::optional<std::uint64_t>>("length"); // for Body
    QTest::addColumn<QString>("location");

    const auto none = std::optional<std::uint64_t>();
    // Fills the failure column of the rows that are not GiveUp; the test reads that column for
    // GiveUp alone.
    const int no_failure = int(Failure::Other);
    QTest::newRow("200 with its length") << 200 << Fields{{"Content-Length", "5"}} << int(HeadVerdict::Body)
                                         << no_failure << std::optional<std::uint64_t>(5) << QString();
    QTest::newRow("200 without a length")
        << 200 << Fields{} << int(HeadVerdict::Body) << no_failure << none << QString();
    QTest::newRow("interim 100") << 100 << Fields{} << int(HeadVerdict::Interim) << no_failure << none << QString();
    QTest::newRow("403") << 403 << Fields{{"Content-Length", "5"}} << int(HeadVerdict::Refused) << no_failure << none
                         << QString();
    // The status is decided on before the lengths: the same two fields that would make a 200 a
    // BadLength leave a 500 simply Refused.
    QTest::newRow("500 with two lengths") << 500 << Fields{{"Content-Length", "5"}, {"Content-Length", "6"}}
                                          << int(HeadVerdict::Refused) << no_failure << none << QString();
    // Lengths: libcurl counts repeated fields, equal or not.
    QTest::newRow("two equal lengths") << 200 << Fields{{"Content-Length", "5"}, {"content-length", "5"}}
                                       << int(HeadVerdict::GiveUp) << int(Failure::BadLength) << none << QString();
    QTest::newRow("a length that is no number") << 200 << Fields{{"Content-Length", "5 5"}} << int(HeadVerdict::GiveUp)
                                                << int(Failure::BadLength) << none << QString();
    // 1001 is one past the bound of 1000, so the announced length alone ends it, before any of the
    // body.
    QTest::newRow("a length past the bound") << 200 << Fields{{"Content-Length", "1001"}} << int(HeadVerdict::GiveUp)
                                             << int(Failure::TooLarge) << none << QString();
    // The length of packed or chunked bytes is not that of the bytes read; nor is it a bound on them.
    QTest::newRow("gzip") << 200 << Fields{{"Content-Length", "5000"}, {"Content-Encoding", "gzip"}}
                          << int(HeadVerdict::Body) << no_failure << none << QString();
    // An identity after gzip must not hide the gzip. Judged by the last field alone, this head
    // would pass for unpacked and the packed length 5 would be reported as the length of the bytes
    // read.
    QTest::newRow("gzip, then identity") << 200
                                         << Fields{{"Content-Length", "5"},
                                                   {"Content-Encoding", "gzip"},
                                                   {"Content-Encoding", "identity"}}
                                         << int(HeadVerdict::Body) << no_failure << none << QString();
    // Identity changes no byte, so here the announced 5 is the length of what is read and stays
    // known.
    QTest::newRow("identity alone") << 200 << Fields{{"Content-Length", "5"}, {"Content-Encoding", "identity"}}
                                    << int(HeadVerdict::Body) << no_failure << std::optional<std::uint64_t>(5)
                                    << QString();
    QTest::newRow("chunks") << 200 << Fields{{"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}}
                            << int(HeadVerdict::Body) << no_failure << none << QString();
    QTest::newRow("x-gzip") << 200 << Fields{{"Content-Encoding", "x-gzip"}} << int(HeadVerdict::Body) << no_failure
                            << none << QString();
    // Codings not asked for, which libcurl would unpack all the same (or not, by its version).
    QTest::newRow("gzip as a transfer coding")
        << 200 << Fields{{"Content-Length", "5"}, {"Transfer-Encoding", "gzip, chunked"}} << int(HeadVerdict::GiveUp)
        << int(Failure::UnaskedCoding) << none << QString();
    // One coding that was not asked for is enough to give up, even beside one that was.
    QTest::newRow("br") << 200 << Fields{{"Content-Encoding", "gzip"}, {"Content-Encoding", "br"}}
                        << int(HeadVerdict::GiveUp) << int(Failure::UnaskedCoding) << none << QString();
    QTest::newRow("a coding of no name known")
        << 200 << Fields{{"Content-Encoding", "x-packed"}} << int(HeadVerdict::GiveUp) << int(Failure::UnaskedCoding)
        << none << QString();
    // Redirects.
    QTest::newRow("302 to an address") << 302 << Fields{{"Location", "/next"}, {"Location", "/other"}}
                                       << int(HeadVerdict::Follow) << no_failure << none << QStringLiteral("/next");
    // No verdict of its own: a redirect with nowhere to go is a Body here, and unusable_status()
    // is what names it RedirectWithoutTarget.
    QTest::newRow("302 without an address")
        << 302 << Fields{} << int(HeadVerdict::Body) << no_failure << none << QString();
    // A 300 is not followed although it names an address. The address still comes back in the
    // verdict, which is why the test compares the location for Body as well as for Follow.
    QTest::newRow("300 with an address") << 300 << Fields{{"Location", "/next"}} << int(HeadVerdict::Body) << no_failure
                                         << none << QStringLiteral("/next");
    QTest::newRow("304") << 304 << Fields{} << int(HeadVerdict::Body) << no_failure << none << QString();
}

void TestAnswerHead::verdict_of_a_head()
{
    QFETCH(int, status);
    QFETCH(Fields, fields);
    QFETCH(int, kind);
    QFETCH(int, failure);
    QFETCH(std::optional<std::uint64_t>, length);
    QFETCH(QString, location);
    const HeadVerdict verdict = billing::read_head(Head(status, fields), 1000);
    QCOMPARE(int(verdict.kind), kind);
    QCOMPARE(verdict.status, long(status));
    // Each field of the verdict is compared only for the kinds it belongs to. The 403 row, for
    // one, announces 5 bytes but expects no length, and neither is looked at for a Refused head.
    if (verdict.kind == HeadVerdict::GiveUp)
        QCOMPARE(int(verdict.failure), failure);
    if (verdict.kind == HeadVerdict::Body)
        QCOMPARE(verdict.length, length);
    if (verdict.kind == HeadVerdict::Follow || verdict.kind == HeadVerdict::Body)
        QCOMPARE(QString::fromStdString(verdict.location), location);
}

void TestAnswerHead::content_length_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<std::optional<std::uint64_t>>("length");
    const auto none = std::optional<std::uint64_t>();
    QTest::newRow("5") << "5" << std::optional<std::uint64_t>(5);
    QTest::newRow("005") << "005" << std::optional<std::uint64_t>(5);
    QTest::newRow("0") << "0" << std::optional<std::uint64_t>(0);
    QTest::newRow("blanks around") << " 42\t" << std::optional<std::uint64_t>(42);
    // 2^64 - 1, the largest value the result type holds. The next row is one more, and must give
    // nothing instead of wrapping round to 0.
    QTest::newRow("largest") << "18446744073709551615" << std::optional<std::uint64_t>(18446744073709551615ull);
    QTest::newRow("past 64 bits") << "18446744073709551616" << none;
    // An empty value is no length at all, which differs from the length 0 two rows up the list.
    QTest::newRow("empty") << "" << none;
    // The whole value has to be digits, apart from blanks around it. A parser that stops at the
    // first odd character would read "5.0", "5 5" and "5,5" as 5 and "0x5" as 0. Each text names
    // its own row.
    for (const char* value : {"-1", "+5", "5.0", "0x5", "5 5", "abc", "5,5"})
        QTest::newRow(value) << value << none;
}

void TestAnswerHead::content_length()
{
    QFETCH(QString, value);
    QFETCH(std::optional<std::uint64_t>, length);
    QCOMPARE(billing::content_length_of(value.toStdString()), length);
}

void TestAnswerHead::codings_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("transfer"); // a Transfer-Encoding value; else a Content-Encoding one
    QTest::addColumn<QStringList>("codings");
    QTest::addColumn<bool>("taken"); // every one of them
    QTest::newRow("gzip") << "gzip" << false << QStringList{"gzip"} << true;
    // The codings come back spelled as they were sent, while the test for a taken one disregards
    // case: "GZip" stays "GZip" and is taken all the same.
    QTest::newRow("GZip, deflate") << "GZip, deflate" << false << QStringList{"GZip", "deflate"} << true;
    // Identity is dropped from the list whatever its case, and so are empty items between commas.
    // With nothing left to refuse, such a value counts as taken.
    QTest::newRow("identity") << "IDENTITY" << false << QStringList{} << true;
    QTest::newRow("empty") << "" << false << QStringList{} << true;
    QTest::newRow("blanks and commas") << " , ,, " << false << QStringList{} << true;
    QTest::newRow("gzip,identity") << "gzip,identity" << false << QStringList{"gzip"} << true;
    QTest::newRow("br") << "br" << false << QStringList{"br"} << false;
    // Whether a coding is taken depends on the field it stands in: chunked only as a transfer
    // coding, and gzip only as a content coding, so the last row, gzip in a Transfer-Encoding, is
    // refused for its first item.
    QTest::newRow("chunked as a content coding") << "chunked" << false << QStringList{"chunked"} << false;
    QTest::newRow("chunked") << " chunked " << true << QStringList{"chunked"} << true;
    QTest::newRow("gzip, chunked") << "gzip, chunked" << true << QStringList{"gzip", "chunked"} << false;
}

void TestAnswerHead::codings()
{
    QFETCH(QString, value);
    QFETCH(bool, transfer);
    QFETCH(QStringList, codings);
    QFETCH(bool, taken);
    // The loop works on string views, which own no characters. The named string keeps the text
    // alive until the loop ends; a temporary made inside the range expression could be gone before
    // the first pass.
    const std::string text = value.toStdString();
    QStringList found;
    bool all_taken = true;
    for (const std::string_view coding : billing::codings_of(text)) {
        // A view need not end in a null character, so its size goes along with its data.
        found << QString::fromUtf8(coding.data(), qsizetype(coding.size()));
        all_taken = all_taken && billing::is_taken_coding(coding, transfer);
    }
    QCOMPARE(found, codings);
    QCOMPARE(all_taken, taken);
}

// Rows of a status, whether a Location came with it, and the failure unusable_status() must
// report. 304 is NotModified with or without an address; among the redirects it is the Location
// that decides which failure it is.
void TestAnswerHead::statuses_that_bring_no_list_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("has_location");
    QTest::addColumn<int>("failure"); // -1: none
    QTest::newRow("200") << 200 << false << -1;
    QTest::newRow("204") << 204 << false << -1;
    QTest::newRow("300 with an address") << 300 << true << int(Failure::RedirectNotFollowed);
    QTest::newRow("302 without one") << 302 << false << int(Failure::RedirectWithoutTarget);
    QTest::newRow("304") << 304 << false << int(Failure::NotModified);
    QTest::newRow("304 with an address") << 304 << true << int(Failure::NotModified);
}

void TestAnswerHead::statuses_that_bring_no_list()
{
    QFETCH(int, status);
    QFETCH(bool, has_location);
    QFETCH(int, failure);
    const std::optional<FailureFacts> facts = billing::unusable_status(status, has_location);
    // No facts means that the status does not stand in the way of a list, as for 200 and 204; -1
    // is no value of the column's failures, so the two cases cannot be mixed up.
    QCOMPARE(facts ? int(facts->failure) : -1, failure);
    if (facts && facts->failure != Failure::NotModified)
        QCOMPARE(facts->status, status);
}

// Runs under a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestAnswerHead)
#include "test_answer_head.moc"
