#include "billing/answer_reader.h"
#include "billing/json_scalars.h"
#include "billing/usage_list.h"
#include "sample_usage.h"

#include <QTest>

#include <functional>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

using namespace std::string_literals;

Q_DECLARE_METATYPE(StartTimeFault)
Q_DECLARE_METATYPE(ByteCountFault)
Q_DECLARE_METATYPE(std::uint64_t)

class TestUsageList : public QObject {
    Q_OBJECT

private slots:
    void accepts_json_data();
    void accepts_json();
    void refuses_what_is_not_json_data();
    void refuses_what_is_not_json();
    void refuses_deep_nesting();
    void finds_members_of_records();
    void reads_records_data();
    void reads_records();
    void keeps_the_body_as_received();
    void reads_an_answer_as_it_arrives_data();
    void reads_an_answer_as_it_arrives();
    void keeps_a_large_answer_as_received();
    void finds_elements_far_apart();
    void a_stopped_check_ends();
    void a_bracket_after_a_backslash_costs_no_more_data();
    void a_bracket_after_a_backslash_costs_no_more();
    void holds_little_more_than_the_answer_data();
    void holds_little_more_than_the_answer();
};

namespace {

// What a parse made: the fault's description, or the list's shape and each element's member "a".
std::string outcome(const std::function<UsageList()>& parse)
{
    try {
        const UsageList list = parse();
        std::string seen = list.is_array() ? "array of " : "not an array, ";
        seen += std::to_string(list.size());
        static constexpr std::string_view names[] = {"a"};
        for (std::size_t i = 0; i < list.size(); ++i) {
            std::string_view value[1];
            seen += list.find_members(i, names, value) ? " {a:" : " (";
            seen += value[0].data() ? std::string(value[0]) : "-";
        }
        return seen;
    } catch (const std::exception& e) {
        return e.what();
    }
}

// The answer as the billing client reads it: `piece` bytes at a time, checked in windows of
// `window` bytes, with the length announced first or not at all.
UsageList read_in_pieces(const std::string& body, std::size_t window, std::size_t piece, bool announced,
                         const std::atomic<bool>* stop = nullptr)
{
    AnswerReader reader(window);
    if (announced)
        reader.expect(body.size());
    for (std::size_t at = 0; at < body.size(); at += piece) {
        const std::size_t n = std::min(piece, body.size() - at);
        std::memcpy(reader.room(n), body.data() + at, n);
        reader.received(n);
    }
    return reader.finish(stop);
}

} // namespace

void TestUsageList::accepts_json_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("is_array");
    QTest::addColumn<int>("elements");

    QTest::newRow("empty array") << QByteArray("[]") << true << 0;
    QTest::newRow("blanks around") << QByteArray(" \n\t[ ]\r\n ") << true << 0;
    QTest::newRow("records and others") << QByteArray(R"([{"a":[1,{"b":2}]}, 3, "x", null, [[]]])") << true << 5;
    QTest::newRow("object") << QByteArray(R"({"StartTime":"2024-01-01T00:00:00Z"})") << false << 0;
    QTest::newRow("scalar string") << QByteArray(R"("text")") << false << 0;
    QTest::newRow("scalar number") << QByteArray("-12.5e+3") << false << 0;
    QTest::newRow("scalar atom with blanks") << QByteArray(" true ") << false << 0;
    QTest::newRow("number beyond 64 bits") << QByteArray("[123456789012345678901234567890, 1e400]") << true << 2;
    QTest::newRow("escapes") << QByteArray(R"(["\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"])") << true << 1;
    QTest::newRow("escaped key") << QByteArray(R"([{"Start\u0054ime":1}])") << true << 1;
    QTest::newRow("utf-8 text") << QByteArray("[\"d\xC3\xA9j\xC3\xA0 \xF0\x9F\x98\x80\"]") << true << 1;
}

void TestUsageList::accepts_json()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, is_array);
    QFETCH(int, elements);

    const UsageList list = UsageList::parse(body.toStdString());
    QCOMPARE(list.is_array(), is_array);
    QCOMPARE(list.size(), std::size_t(elements));
}

void TestUsageList::refuses_what_is_not_json_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("description");

    QTest::newRow("empty") << QByteArray("") << "Empty";
    QTest::newRow("blanks only") << QByteArray("  \n") << "Empty";
    QTest::newRow("html error page") << QByteArray("<html>Bad gateway</html>") << "improper structure";
    QTest::newRow("unclosed array") << QByteArray("[{\"a\":1}") << "";
    QTest::newRow("unclosed string") << QByteArray("[\"abc]") << "never closed";
    QTest::newRow("trailing comma") << QByteArray("[1,]") << "";
    QTest::newRow("missing comma") << QByteArray("[1 2]") << "comma";
    QTest::newRow("missing value") << QByteArray(R"({"a":})") << "";
    QTest::newRow("key not a string") << QByteArray("{1:2}") << "";
    QTest::newRow("bad escape") << QByteArray(R"(["\q"])") << "string";
    QTest::newRow("bad escape in key") << QByteArray(R"([{"\x":1}])") << "string";
    QTest::newRow("lone low surrogate") << QByteArray(R"(["\udc00"])") << "string";
    QTest::newRow("high surrogate alone") << QByteArray(R"(["\ud83d."])") << "string";
    QTest::newRow("leading zero") << QByteArray("[01]") << "number";
    QTest::newRow("bare point") << QByteArray("[1.]") << "number";
    QTest::newRow("plus sign") << QByteArray("[+1]") << "";
    QTest::newRow("bad atom") << QByteArray("[tru]") << "atom";
    QTest::newRow("bad scalar document") << QByteArray("nul") << "atom";
    QTest::newRow("invalid utf-8") << QByteArray("[\"\xC3\x28\"]") << "UTF-8";
    QTest::newRow("control character in string") << QByteArray("[\"a\x01z\"]") << "";
    QTest::newRow("trailing content") << QByteArray("[] x") << "trailing";
    QTest::newRow("two scalars") << QByteArray("1 2") << "trailing";
    QTest::newRow("extra close") << QByteArray("[1]]") << "";
    // The iterator steps leniently over values it was not asked to read; these hid behind that.
    QTest::newRow("member inside an array") << QByteArray(R"([ "m":.:t:,u:2}])") << "improper structure";
    QTest::newRow("two colons in a member") << QByteArray(R"([{"a":"b":1}])") << "improper structure";
    QTest::newRow("scalar then a member") << QByteArray(R"([1:2])") << "improper structure";
}

void TestUsageList::refuses_what_is_not_json()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, description);

    try {
        UsageList::parse(body.toStdString());
        QFAIL("parsed");
    } catch (const std::runtime_error& e) {
        const QString what = QString::fromUtf8(e.what());
        QVERIFY2(what.startsWith("The billing service's answer is not valid JSON: "), e.what());
        QVERIFY2(what.contains(description, Qt::CaseInsensitive), e.what());
    }
}

void TestUsageList::refuses_deep_nesting()
{
    // Nesting is followed by recursion; past the limit the parse must fail, not overflow the stack.
    const auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    QCOMPARE(UsageList::parse(nested(1024)).size(), std::size_t(1));
    for (const int levels : {1025, 100000}) {
        try {
            UsageList::parse(nested(levels));
            QFAIL("parsed");
        } catch (const std::runtime_error& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains("too deep"), e.what());
        }
    }
}

void TestUsageList::finds_members_of_records()
{
    const UsageList list = UsageList::parse(
        R"([ {"Other":{"StartTime":"nested"},"StartTime" : "2024-01-01T00:00:00Z","List":[1,"]"],)"
        R"("DownloadBytes":12, "DownloadBytes":99},)"
        R"({"Start\u0054ime":"x\"y", "Tail": true},)"
        R"(7, {}])");
    static constexpr std::string_view names[] = {"StartTime", "DownloadBytes"};
    std::string_view values[2];

    // The first top-level member of each name counts; nested ones are not members of the record.
    QVERIFY(list.find_members(0, names, values));
    QCOMPARE(values[0], std::string_view(R"("2024-01-01T00:00:00Z")"));
    QCOMPARE(values[1], std::string_view("12"));

    QVERIFY(list.find_members(1, names, values));
    QCOMPARE(values[0], std::string_view(R"("x\"y")"));
    QCOMPARE(billing::json::string_value(values[0]), "x\"y"s);
    QVERIFY(values[1].data() == nullptr);

    QVERIFY(!list.find_members(2, names, values));
    QVERIFY(list.find_members(3, names, values));
    QVERIFY(values[0].data() == nullptr && values[1].data() == nullptr);
}

void TestUsageList::reads_records_data()
{
    QTest::addColumn<QByteArray>("element");
    QTest::addColumn<bool>("is_object");
    QTest::addColumn<StartTimeFault>("start_fault");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<QByteArray>("start_raw");
    QTest::addColumn<ByteCountFault>("bytes_fault");
    QTest::addColumn<std::uint64_t>("bytes");
    QTest::addColumn<QByteArray>("bytes_raw");

    const auto ok = StartTimeFault::none;
    const auto whole = ByteCountFault::none;
    constexpr qint64 march_14 = 1710374400; // 2024-03-14T00:00:00Z
    const QByteArray time = R"("2024-03-14T00:00:00Z")";

    QTest::newRow("plain") << QByteArray(R"({"StartTime":"2024-03-14T10:20:30Z","DownloadBytes":12})") << true << ok
                           << march_14 + 37230 << QByteArray(R"("2024-03-14T10:20:30Z")") << whole
                           << std::uint64_t(12) << QByteArray("12");
    QTest::newRow("blanks around the values")
        << QByteArray("{ \"DownloadBytes\" :\t7 ,\n \"StartTime\" : " + time + " }") << true << ok << march_14 << time
        << whole << std::uint64_t(7) << QByteArray("7");
    QTest::newRow("escapes in the time")
        << QByteArray(R"({"StartTime":"\u0032024-03-14T00:00:00\u005a","DownloadBytes":0})") << true << ok << march_14
        << QByteArray(R"("\u0032024-03-14T00:00:00\u005a")") << whole << std::uint64_t(0) << QByteArray("0");
    QTest::newRow("escapes in the names")
        << QByteArray(R"({"Start\u0054ime":)" + time + R"(,"Download\u0042ytes":5})") << true << ok << march_14 << time
        << whole << std::uint64_t(5) << QByteArray("5");
    QTest::newRow("the first of a repeated member counts")
        << QByteArray(R"({"StartTime":)" + time + R"(,"DownloadBytes":1,"StartTime":"x","DownloadBytes":"y"})") << true
        << ok << march_14 << time << whole << std::uint64_t(1) << QByteArray("1");
    QTest::newRow("members of a nested object are not the record's")
        << QByteArray(R"({"Usage":{"StartTime":)" + time + R"(,"DownloadBytes":1}})") << true
        << StartTimeFault::missing << qint64(0) << QByteArray() << ByteCountFault::missing << std::uint64_t(0)
        << QByteArray();
    QTest::newRow("not an object") << QByteArray(R"(["StartTime",1])") << false << StartTimeFault::missing << qint64(0)
                                   << QByteArray() << ByteCountFault::missing << std::uint64_t(0) << QByteArray();
    QTest::newRow("time as a number")
        << QByteArray(R"({"StartTime":20240314,"DownloadBytes":1})") << true << StartTimeFault::not_the_form
        << qint64(0) << QByteArray("20240314") << whole << std::uint64_t(1) << QByteArray("1");
    QTest::newRow("an escape that leaves the time short")
        << QByteArray(R"({"StartTime":"2024-03-14T00:00:\"0Z","DownloadBytes":1})") << true
        << StartTimeFault::not_the_form << qint64(0) << QByteArray(R"("2024-03-14T00:00:\"0Z")") << whole
        << std::uint64_t(1) << QByteArray("1");
    QTest::newRow("time with fractional seconds")
        << QByteArray(R"({"StartTime":"2024-03-14T00:00:00.5Z","DownloadBytes":1})") << true
        << StartTimeFault::not_the_form << qint64(0) << QByteArray(R"("2024-03-14T00:00:00.5Z")") << whole
        << std::uint64_t(1) << QByteArray("1");
    QTest::newRow("no such day")
        << QByteArray(R"({"StartTime":"2023-02-29T00:00:00Z","DownloadBytes":1})") << true
        << StartTimeFault::not_a_date << qint64(0) << QByteArray(R"("2023-02-29T00:00:00Z")") << whole
        << std::uint64_t(1) << QByteArray("1");
    QTest::newRow("largest count") << QByteArray(R"({"StartTime":)" + time + R"(,"DownloadBytes":18446744073709551615})")
                                   << true << ok << march_14 << time << whole
                                   << std::uint64_t(18446744073709551615u) << QByteArray("18446744073709551615");
    QTest::newRow("count beyond 64 bits")
        << QByteArray(R"({"StartTime":)" + time + R"(,"DownloadBytes":18446744073709551616})") << true << ok << march_14
        << time << ByteCountFault::too_large << std::uint64_t(0) << QByteArray("18446744073709551616");
    for (const char* bytes : {"-5", "-0", "1.5", "1e3", R"("12")", "null", R"({"n":1})"})
        QTest::addRow("count %s", bytes)
            << QByteArray(R"({"StartTime":)" + time + R"(,"DownloadBytes":)" + bytes + "}") << true << ok << march_14
            << time << ByteCountFault::not_whole << std::uint64_t(0) << QByteArray(bytes);
}

void TestUsageList::reads_records()
{
    QFETCH(QByteArray, element);
    QFETCH(bool, is_object);
    QFETCH(StartTimeFault, start_fault);
    QFETCH(qint64, start);
    QFETCH(QByteArray, start_raw);
    QFETCH(ByteCountFault, bytes_fault);
    QFETCH(std::uint64_t, bytes);
    QFETCH(QByteArray, bytes_raw);

    // A record before and after: the reader must not stray into its neighbours.
    const std::string neighbour = R"({"StartTime":"2000-01-01T00:00:00Z","DownloadBytes":99})";
    const UsageList list = UsageList::parse("[" + neighbour + "," + element.toStdString() + "," + neighbour + "]");
    const UsageRecord record = list.record(1);
    QCOMPARE(record.is_object, is_object);

    const StartTimeRead& start_read = record.start_time;
    QCOMPARE(start_read.fault, start_fault);
    QCOMPARE(std::string(start_read.raw), start_raw.toStdString());
    if (start_read.ok())
        QCOMPARE(qint64(start_read.value.time_since_epoch().count()), start);

    const ByteCountRead& bytes_read = record.download_bytes;
    QCOMPARE(bytes_read.fault, bytes_fault);
    QCOMPARE(std::string(bytes_read.raw), bytes_raw.toStdString());
    if (bytes_read.ok())
        QCOMPARE(bytes_read.value, bytes);
}

void TestUsageList::keeps_the_body_as_received()
{
    const std::string body = "[{\"b\":1}, {\"a\":2}]";
    const UsageList list = UsageList::parse(body);
    QCOMPARE(list.json(), std::string_view(body));
    QCOMPARE(billing::json::string_value(R"("\u00e9\ud83d\ude00")"), "\xC3\xA9\xF0\x9F\x98\x80"s);
}

void TestUsageList::reads_an_answer_as_it_arrives_data()
{
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("empty array") << QByteArray(" [ ] ");
    QTest::newRow("records") << QByteArray(R"([{"a":1,"b":[2,{"c":3}]}, {"a":"x"} ,{"b":1,"a":{"d":[]}},7])");
    QTest::newRow("brackets and commas inside strings")
        << QByteArray(R"([{"a":"],[{,}"},{"a":""],\"},{"a",":1,"a":"],"}])");
    QTest::newRow("object") << QByteArray(R"({"a":[1,2],"b":{"c":3},"d":"e"})");
    QTest::newRow("scalar") << QByteArray(R"(  "a,b]"  )");
    QTest::newRow("number beyond 64 bits") << QByteArray("[1,123456789012345678901234567890,2]");
    const auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    QTest::newRow("nesting at the limit") << QByteArray::fromStdString("[1,2," + nested(1023) + "]");
    QTest::newRow("nesting past the limit") << QByteArray::fromStdString("[1,2," + nested(1024) + "]");
    QTest::newRow("empty") << QByteArray("  \n ");
    QTest::newRow("two commas") << QByteArray("[1,,2]");
    QTest::newRow("comma before the end") << QByteArray("[1,2, ]");
    QTest::newRow("comma at the start") << QByteArray("[ ,1,2]");
    QTest::newRow("comma at the end of an object") << QByteArray(R"({"a":1,"b":2,})");
    QTest::newRow("missing comma") << QByteArray("[1,2 3,4]");
    QTest::newRow("unclosed array") << QByteArray("[1,2,3");
    QTest::newRow("brackets that do not match") << QByteArray(R"([{"a":1],2}])");
    QTest::newRow("trailing content") << QByteArray("[1,2] [3]");
    QTest::newRow("extra close") << QByteArray("[1,2]]");
    // A fault of simdjson's first stage wins over a fault of structure anywhere before it.
    QTest::newRow("structure, then a raw control character") << QByteArray("[1 2,3,\"a\x01\"]");
    QTest::newRow("structure, then invalid UTF-8") << QByteArray("[1 2,3,\"a\xff\"]");
    QTest::newRow("invalid UTF-8, then an unclosed string") << QByteArray("[\"\xff\",1,2] \"abc");
    QTest::newRow("invalid UTF-8 after the end") << QByteArray("[1,2] \xC3");
    QTest::newRow("backslash before a cut") << QByteArray("[1\\,2,3]");
    // One element much larger than a window is cut inside: its windows get the brackets of the
    // containers they lie in.
    std::string zeros;
    for (int i = 0; i < 150; ++i)
        zeros += "0,";
    QTest::newRow("one large element") << QByteArray::fromStdString("[1,[" + zeros + "0],2]");
    QTest::newRow("large element inside objects")
        << QByteArray::fromStdString(R"({"a":[{"b":[)" + zeros + R"(0],"c":{"d":[)" + zeros + "1]}}],\"e\":2}");
    QTest::newRow("two commas inside a large element") << QByteArray::fromStdString("[[" + zeros + ",0]]");
    QTest::newRow("comma at the end of a large element") << QByteArray::fromStdString("[[" + zeros + "]]");
    QTest::newRow("brackets that do not match in a large element")
        << QByteArray::fromStdString("[[" + zeros + "0}]");
    QTest::newRow("a large element cut short") << QByteArray::fromStdString("[[" + zeros);
    // The empty place where a window starts comes first, whatever its walk finds further in.
    const std::string long_text(50, 'x');
    QTest::newRow("comma at the end of a large object, then a bad number")
        << QByteArray::fromStdString(R"([{"a":1},{"b":")" + long_text + R"(","c":")" + long_text + R"(","d":1,},7x])");
}

void TestUsageList::reads_an_answer_as_it_arrives()
{
    QFETCH(QByteArray, body);
    const std::string text = body.toStdString();
    const std::string whole = outcome([&] { return UsageList::parse(text); });
    for (const std::size_t window : {1, 5, 64})
        for (const std::size_t piece : {1, 3, 4096})
            for (const bool announced : {false, true}) {
                std::string_view kept;
                const std::string piecewise = outcome([&] {
                    UsageList list = read_in_pieces(text, window, piece, announced);
                    kept = list.json();
                    return list;
                });
                QCOMPARE(piecewise, whole);
                if (!piecewise.starts_with("The billing"))
                    QVERIFY(kept.data() != nullptr);
            }
}

void TestUsageList::keeps_a_large_answer_as_received()
{
    // Large enough that its memory moves from the heap to pages of its own and grows again; in
    // one piece, more arrives at once than is checked as it arrives.
    const std::string body = SampleUsage{.buckets = 40, .days = 500, .newest_day = {}}.json();
    for (const std::size_t piece : {std::size_t(50'000), body.size()})
        for (const bool announced : {false, true}) {
            const UsageList list = read_in_pieces(body, 64 << 10, piece, announced);
            QCOMPARE(list.size(), std::size_t(20'000));
            QVERIFY(list.json() == body);
            QVERIFY(list.record(19'999).download_bytes.ok());
        }
}

void TestUsageList::finds_elements_far_apart()
{
    // Elements more than 64 KiB apart in the middle of a block of offsets.
    std::string body = "[";
    for (int i = 0; i < 40; ++i)
        body += R"({"a":)" + std::to_string(i) + "},";
    body += R"({"pad":")" + std::string(70'000, 'x') + R"(","a":40},)";
    for (int i = 41; i < 100; ++i)
        body += R"({"a":)" + std::to_string(i) + (i < 99 ? "}," : "}");
    body += "]";
    const UsageList list = UsageList::parse(body);
    QCOMPARE(list.size(), std::size_t(100));
    static constexpr std::string_view names[] = {"a"};
    for (std::size_t i = 0; i < list.size(); ++i) {
        std::string_view value[1];
        QVERIFY(list.find_members(i, names, value));
        QCOMPARE(std::string(value[0]), std::to_string(i));
    }
}

void TestUsageList::a_stopped_check_ends()
{
    const std::string body = SampleUsage{.buckets = 10, .days = 10, .newest_day = {}}.json();
    const std::atomic<bool> stop{true};
    QVERIFY_THROWS_EXCEPTION(ParseStopped, read_in_pieces(body, 1 << 10, 1 << 20, true, &stop));
}

void TestUsageList::a_bracket_after_a_backslash_costs_no_more_data()
{
    QTest::addColumn<std::string>("before");
    QTest::addColumn<std::string>("after");

    // Each opens an element of a few MiB, two levels down or more, with a bracket that follows a
    // backslash outside any string: no JSON, but a check that read that bracket one way when
    // counting depth and another way when cutting inside the element scanned it again for every
    // block that followed.
    QTest::newRow("\\[") << R"([[\[)"s << "0]]]"s;
    QTest::newRow("\\{") << R"({"a":[\{)"s << "0}]}"s;
    QTest::newRow("\\]") << R"([[[\])"s << "0]]"s;
    QTest::newRow("\\}") << R"([{"a":[\})"s << "0]}]"s;
}

void TestUsageList::a_bracket_after_a_backslash_costs_no_more()
{
    QFETCH(std::string, before);
    QFETCH(std::string, after);
    std::string zeros;
    for (int i = 0; i < (3 << 20) / 2; ++i)
        zeros += "0,";
    const std::string body = before + zeros + after;
    // The same text with a blank in place of the backslash: what a check of this size costs.
    std::string twin = body;
    twin[twin.find('\\')] = ' ';

    // The least of a few runs each, so that a busy machine slows both alike.
    using clock = std::chrono::steady_clock;
    const auto least_time = [](const std::function<void()>& check) {
        clock::duration least = clock::duration::max();
        for (int run = 0; run < 3; ++run) {
            const auto start = clock::now();
            check();
            least = std::min(least, clock::now() - start);
        }
        return std::chrono::duration<double>(least).count();
    };
    const auto whole = [](const std::string& text) { return outcome([&] { return UsageList::parse(text); }); };
    const auto piecewise = [](const std::string& text) {
        return outcome([&] { return read_in_pieces(text, billing::json::WindowedWalk::default_window, 64 << 10, true); });
    };
    QVERIFY(whole(body).starts_with("The billing service's answer is not valid JSON"));
    QCOMPARE(piecewise(body), whole(body));

    const double twin_time = least_time([&] { whole(twin); piecewise(twin); });
    const double time = least_time([&] { whole(body); piecewise(body); });
    QVERIFY2(time <= 10 * twin_time + 0.05, qPrintable(QStringLiteral("%1 s against %2 s for the twin").arg(time).arg(twin_time)));
}

void TestUsageList::holds_little_more_than_the_answer_data()
{
    QTest::addColumn<std::string>("body");
    QTest::addColumn<double>("most"); // bytes held, per byte of the answer

    // Records: the body and a few bytes a record for where it begins.
    QTest::newRow("usage records") << SampleUsage{.buckets = 100, .days = 30, .newest_day = {}}.json() << 1.1;
    // The smallest elements there are: their index must not outweigh them many times over.
    const auto repeated = [](std::string_view element) {
        std::string body = "[";
        for (int i = 0; i < 2'000'000; ++i)
            body.append(element).append(",");
        body.back() = ']';
        return body;
    };
    QTest::newRow("[0,0,...]") << repeated("0") << 2.5;
    QTest::newRow("[{},{},...]") << repeated("{}") << 2.5;
    QTest::newRow("one long string") << "[\"" + std::string(4'000'000, 'x') + "\"]" << 1.1;
}

void TestUsageList::holds_little_more_than_the_answer()
{
    QFETCH(std::string, body);
    QFETCH(double, most);
    for (const bool announced : {false, true}) {
        const UsageList list = read_in_pieces(body, billing::json::WindowedWalk::default_window, 64 << 10, announced);
        QVERIFY(list.json() == body);
        const double held = double(list.bytes_held()) / double(body.size());
        QVERIFY2(held <= most, qPrintable(QString::number(held)));
    }
}

QTEST_APPLESS_MAIN(TestUsageList)
#include "test_usage_list.moc"
