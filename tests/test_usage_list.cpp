/*
 * Checks how the billing service's JSON answer becomes a list of usage records, and what is
 * reported when it does not. The same text can go in two ways: whole through UsageList::parse(),
 * or piece by piece through AnswerReader, where room(), a copy into it and received() repeat until
 * finish() gives the list. Records are read up to the first element that is no record, which is
 * kept as the list's stop; the text after it must still be valid JSON. outcome() turns a list or
 * an exception into one string, so that both ways can be compared. The last tests cover the stop
 * flag, faults told early, and the memory the reader holds.
 */
#include "answer/answer_reader.h"
#include "answer/usage_list.h"
#include "sample_usage.h"

#include <QTest>

#include <boost/version.hpp>

#include <functional>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

using billing::AnswerReader;
using billing::AnswerTooLarge;
using billing::ParseStopped;
using billing::UsageList;

using namespace std::string_literals;

// The row tables hold these types as columns, so Qt must know them before addColumn() and QFETCH
// use them.
Q_DECLARE_METATYPE(MemberFault)
Q_DECLARE_METATYPE(std::uint64_t)

class TestUsageList : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs the private slots as tests. A slot whose name ends in _data is not a test
    // itself: it fills the rows, and its namesake then runs once for each row.
    void accepts_json_data();
    void accepts_json();
    void refuses_what_is_not_json_data();
    void refuses_what_is_not_json();
    void refuses_deep_nesting();
    void reads_the_first_member_of_each_name();
    void reads_records_data();
    void reads_records();
    void reads_an_answer_as_it_arrives_data();
    void reads_an_answer_as_it_arrives();
    void reads_a_large_answer_as_it_arrives();
    void reads_records_far_apart();
    void a_stopped_check_ends();
    void a_fault_is_known_as_it_arrives();
    void holds_its_records_not_its_text_data();
    void holds_its_records_not_its_text();
    void refuses_records_past_its_memory_bound();
};

namespace {

// A member's value, or what is wrong with it.
std::string read_text(MemberFault fault, const std::string& value)
{
    // There is no default case, so a compiler that warns about unhandled enum values can point
    // here when one is added. Until then such a value reads as "?".
    switch (fault) {
    case MemberFault::none:
        return value;
    case MemberFault::missing:
        return "missing";
    case MemberFault::not_the_form:
        return "not the form";
    case MemberFault::not_a_date:
        return "not a date";
    case MemberFault::not_whole:
        return "not whole";
    case MemberFault::too_large:
        return "too large";
    }
    return "?";
}

// What a parse made: the fault's description, or the list's shape, its records and what it keeps
// of the element that ends them.
std::string outcome(const std::function<UsageList()>& parse)
{
    // The parse runs inside the try, so a fault becomes the returned text instead of leaving the
    // test. One record of 2024-03-14T00:00:00Z with 12 bytes gives "array of 1 records:
    // 1710374400/12".
    try {
        const UsageList list = parse();
        std::string seen = list.is_array() ? "array of " : "not an array, ";
        seen += std::to_string(list.record_count()) + " records:";
        for (std::size_t i = 0; i < list.record_count(); ++i)
            seen += " " + std::to_string(list[i].start.time_since_epoch().count()) + "/" +
                std::to_string(list[i].download_bytes);
        // The bracket tells an object from any other element, and a faulty member shows its fault
        // in place of its value. The quotes are added whether or not there is a fault, so two ways
        // of reading must agree on them as well.
        if (const auto& stop = list.stop())
            seen += std::string(" then ") + (stop->is_object ? "{" : "(") +
                read_text(stop->fault("StartTime"), std::to_string(stop->read.start.time_since_epoch().count())) + " " +
                stop->quote("StartTime") + ", " +
                read_text(stop->fault("DownloadBytes"), std::to_string(stop->read.download_bytes)) + " " +
                stop->quote("DownloadBytes");
        return seen;
    } catch (const std::exception& e) {
        // The message carries the byte offset for most faults, so equal outcomes mean the same
        // fault at the same place.
        return e.what();
    }
}

// The answer as the billing client reads it: `piece` bytes at a time. `most_held`, when given, is
// set to the most memory the reader held meanwhile.
UsageList read_in_pieces(const std::string& body, std::size_t piece, const std::atomic<bool>* stop = nullptr,
                         std::size_t* most_held = nullptr,
                         std::size_t max_held = std::numeric_limits<std::size_t>::max())
{
    // The bound is given to the reader at the start, and passing it shows as an exception from the
    // calls below. By default it is the largest size there is, in effect no bound.
    AnswerReader reader(max_held);
    // The last piece may be shorter: 10 bytes in pieces of 4 go in as 4, 4 and 2. An empty body
    // skips the loop, and finish() must then judge a reader that was given nothing. `piece` must
    // not be 0, or the loop would not move on.
    for (std::size_t at = 0; at < body.size(); at += piece) {
        const std::size_t n = std::min(piece, body.size() - at);
        // room() gives the place to write, and received() then says how much was written there;
        // the bytes must be in place before it is called.
        std::memcpy(reader.room(n), body.data() + at, n);
        reader.received(n);
        // This is a running maximum that begins with the caller's own figure, so the caller sets
        // it to 0 first. It is taken after each piece, not during finish().
        if (most_held)
            *most_held = std::max(*most_held, reader.bytes_held());
    }
    // The stop flag goes to finish() alone; the received() calls above run without it.
    return reader.finish(stop);
}

// The start is put in quotes but the count is not, so a caller can pass any JSON as the count,
// such as 5 or a string with its own quotes. Nothing is escaped.
std::string usage_record(std::string_view start, std::string_view bytes)
{
    return R"({"StartTime":")" + std::string(start) + R"(","DownloadBytes":)" + std::string(bytes) + "}";
}

} // namespace

void TestUsageList::accepts_json_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("is_array");
    QTest::addColumn<int>("records");
    QTest::addColumn<bool>("stop"); // an element that is no record ends them

    // A well-formed record. The rows that repeat it expect it to be counted and not to end the
    // list.
    const std::string record = usage_record("2024-01-01T00:00:00Z", "5");
    QTest::newRow("empty array") << QByteArray("[]") << true << 0 << false;
    QTest::newRow("blanks around") << QByteArray(" \n\t[ ]\r\n ") << true << 0 << false;
    QTest::newRow("records") << QByteArray::fromStdString("[" + record + ", " + record + "]") << true << 2 << false;
    // The first element after the record is an object without the wanted members, so it ends the
    // records at 1. What follows is not read as records, but it still has to parse.
    QTest::newRow("records and others") << QByteArray::fromStdString("[" + record +
                                                                     R"(,{"a":[1,{"b":2}]}, 3, "x", null, [[]]])")
                                        << true << 1 << true;
    // The wanted member is present, but the top level is no array, so there are neither records
    // nor a stop.
    QTest::newRow("object") << QByteArray(R"({"StartTime":"2024-01-01T00:00:00Z"})") << false << 0 << false;
    QTest::newRow("scalar string") << QByteArray(R"("text")") << false << 0 << false;
    QTest::newRow("scalar number") << QByteArray("-12.5e+3") << false << 0 << false;
    QTest::newRow("scalar atom with blanks") << QByteArray(" true ") << false << 0 << false;
    // JSON sets no limit on the size of a number, so these must parse; the list stops because a
    // number is no record.
    QTest::newRow("number beyond 64 bits")
        << QByteArray("[123456789012345678901234567890, 1e400]") << true << 0 << true;
    QTest::newRow("escapes") << QByteArray(R"(["\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"])") << true << 0 << true;
    // The name spells StartTime once its escape is undone, but a number is not a time and
    // DownloadBytes is missing, so the element is a stop.
    QTest::newRow("escaped key") << QByteArray(R"([{"Start\u0054ime":1}])") << true << 0 << true;
    QTest::newRow("utf-8 text") << QByteArray("[\"d\xC3\xA9j\xC3\xA0 \xF0\x9F\x98\x80\"]") << true << 0 << true;
}

void TestUsageList::accepts_json()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, is_array);
    QFETCH(int, records);
    QFETCH(bool, stop);

    // parse() throws on text that is not JSON, so returning at all is part of the check.
    const UsageList list = UsageList::parse(body.toStdString());
    QCOMPARE(list.is_array(), is_array);
    QCOMPARE(list.record_count(), std::size_t(records));
    QCOMPARE(list.stop().has_value(), stop);
}

void TestUsageList::refuses_what_is_not_json_data()
{
    // The offsets count bytes from 0 and in general point at the byte where the text can no longer
    // go on.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("description"); // after "The billing service's answer is not valid JSON: "

    QTest::newRow("empty") << QByteArray("") << "it is empty.";
    QTest::newRow("blanks only") << QByteArray("  \n") << "it holds nothing but blanks.";
    QTest::newRow("html error page") << QByteArray("<html>Bad gateway</html>")
                                     << "the answer does not begin with a JSON value (it begins with '<') at byte 0.";
    // Text that ends too soon is reported at its length, one past the last byte: this body has 8
    // bytes.
    QTest::newRow("unclosed array") << QByteArray("[{\"a\":1}") << "it ends before its JSON text does, at byte 8.";
    QTest::newRow("unclosed string") << QByteArray("[\"abc]") << "it ends before its JSON text does, at byte 6.";
    // What is there could still become null, so the fault is the early end and not a wrong word,
    // unlike the row with "tru" followed by a bracket.
    QTest::newRow("a word cut short") << QByteArray("nul") << "it ends before its JSON text does, at byte 3.";
    // The offset is that of the bracket standing where a value should, not of the comma before it.
    QTest::newRow("trailing comma") << QByteArray("[1,]") << "a value is missing at byte 3.";
    QTest::newRow("two commas") << QByteArray("[1,,2]") << "a value is missing at byte 3.";
    QTest::newRow("comma at the start") << QByteArray("[ ,1]") << "a value is missing at byte 2.";
    QTest::newRow("missing comma") << QByteArray("[1 2]") << "a comma or ']' is missing after a value at byte 3.";
    // The 0 is a whole number by itself, so the 1 after it counts as a second value without a
    // comma.
    QTest::newRow("leading zero") << QByteArray("[01]") << "a comma or ']' is missing after a value at byte 2.";
    QTest::newRow("scalar then a member")
        << QByteArray(R"([1:2])") << "a comma or ']' is missing after a value at byte 2.";
    QTest::newRow("extra close") << QByteArray("[1]]") << "more text follows the end of the JSON value at byte 3.";
    QTest::newRow("trailing content") << QByteArray("[] x") << "more text follows the end of the JSON value at byte 3.";
    QTest::newRow("two scalars") << QByteArray("1 2") << "more text follows the end of the JSON value at byte 2.";
    QTest::newRow("missing value") << QByteArray(R"({"a":})") << "a member's value is missing at byte 5.";
    QTest::newRow("key not a string") << QByteArray("{1:2}") << "a member's name is not a string in quotes at byte 1.";
    QTest::newRow("comma at the end of an object")
        << QByteArray(R"({"a":1,})") << "a member is missing before '}' at byte 7.";
    QTest::newRow("missing colon") << QByteArray(R"({"a" 1})") << "a colon is missing after a member's name at byte 5.";
    QTest::newRow("two colons in a member")
        << QByteArray(R"([{"a":"b":1}])") << "a comma or '}' is missing after a member at byte 9.";
    // The bracket at byte 7 comes while the object is still open, so the message asks for '}' and
    // not for ']'.
    QTest::newRow("brackets that do not match")
        << QByteArray(R"([{"a":1],2}])") << "a comma or '}' is missing after a member at byte 7.";
    // The three bytes are valid UTF-8, so the complaint is about the character's place and not
    // about the encoding.
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF[]")
                                     << "a character outside any string that is no part of JSON at byte 0.";
    QTest::newRow("plus sign") << QByteArray("[+1]") << "'+' cannot begin a value at byte 1.";
    QTest::newRow("backslash outside a string") << QByteArray(R"([[\[0]])") << "'\\' cannot begin a value at byte 2.";
    QTest::newRow("member value that cannot begin")
        << QByteArray(R"({"a":x})") << "'x' cannot begin a value at byte 5.";
    // The offset is where a digit had to follow the point.
    QTest::newRow("bare point") << QByteArray("[1.]") << "a number is malformed at byte 3.";
    QTest::newRow("minus alone") << QByteArray("[-]") << "a number is malformed at byte 2.";
#if BOOST_VERSION < 108300
    // Later versions read such a number as infinity, as JSON allows.
    QTest::newRow("exponent too large") << QByteArray("[1e99999999999]")
                                        << "a number's exponent is too large at byte 12.";
#endif
    // A wrong word is reported at its first letter, not at the letter where it goes wrong.
    QTest::newRow("bad atom") << QByteArray("[tru]") << "a word that is not true, false or null at byte 1.";
    QTest::newRow("bad scalar document") << QByteArray("nulL") << "a word that is not true, false or null at byte 0.";
    // The offset is that of the letter after the backslash.
    QTest::newRow("bad escape") << QByteArray(R"(["\q"])")
                                << "a string has an escape that JSON does not know at byte 3.";
    QTest::newRow("bad escape in key") << QByteArray(R"([{"\x":1}])")
                                       << "a string has an escape that JSON does not know at byte 4.";
    // Only two hex digits follow, so the fault is at the closing quote, where the third should be.
    QTest::newRow("short unicode escape")
        << QByteArray(R"(["\u12"])") << "a \\u escape in a string lacks its four hex digits at byte 6.";
    // A low surrogate is valid only after a high one. The escape takes bytes 2 to 7, and the fault
    // is told just past it.
    QTest::newRow("lone low surrogate")
        << QByteArray(R"(["\udc00"])")
        << "a \\u escape in a string is half of a character (a surrogate without its pair) at byte 8.";
    QTest::newRow("high surrogate then no escape")
        << QByteArray(R"(["\ud83d."])")
        << "a \\u escape in a string is half of a character (a surrogate without its pair) at byte 8.";
    // The second escape is well formed but spells an ordinary letter, which cannot complete the
    // pair; the offset is that of its first hex digit.
    QTest::newRow("high surrogate then another")
        << QByteArray(R"(["\ud83d\u0041"])")
        << "a \\u escape in a string is half of a character (a surrogate without its pair) at byte 10.";
    // The first byte announces a two-byte character and the next does not continue it. The offset
    // is that of the first, where the broken character begins.
    QTest::newRow("invalid utf-8 in a string")
        << QByteArray("[\"\xC3\x28\"]") << "the text is not valid UTF-8 at byte 2.";
    QTest::newRow("invalid utf-8 outside strings") << QByteArray("[\xFF]") << "the text is not valid UTF-8 at byte 1.";
    QTest::newRow("utf-8 outside strings")
        << QByteArray("[\xC3\xA9]") << "a character outside any string that is no part of JSON at byte 1.";
    QTest::newRow("control character in string")
        << QByteArray("[\"a\x01z\"]")
        << "a control character is inside a string (it must be written as an escape) at byte 3.";
    QTest::newRow("control character outside strings")
        << QByteArray("[\x01]") << "a control character outside any string at byte 1.";
    // The bracket that goes too deep is the 1,025th, which stands at byte 1,024 counting from 0.
    // The rest of the text is not needed for the verdict.
    QTest::newRow("nested too deep")
        << QByteArray::fromStdString(std::string(1025, '['))
        << "arrays and objects are nested too deep (more than 1,024 levels) at byte 1,024.";
    // Offsets count the whole answer, however it arrived.
    QTest::newRow("offset past a million") << QByteArray::fromStdString("[" + std::string(1'234'565, ' ') + "1.]")
                                           << "a number is malformed at byte 1,234,568.";
}

void TestUsageList::refuses_what_is_not_json()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, description);

    const QString prefix = QStringLiteral("The billing service's answer is not valid JSON: ");
    const std::string text = body.toStdString();
    // The text parsed whole must give the exact wording and offset of the row.
    QCOMPARE(QString::fromStdString(outcome([&] { return UsageList::parse(text); })), prefix + description);
    // In pieces the parser may notice a fault a few bytes on, where it resumes, and word it from
    // there: the verdict is the same.
    for (const std::size_t piece : {1, 7})
        QVERIFY(QString::fromStdString(outcome([&] { return read_in_pieces(text, piece); })).startsWith(prefix));
}

void TestUsageList::refuses_deep_nesting()
{
    // Nesting is followed by recursion; past the limit the parse must fail, not overflow the stack.
    const auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    // 1,024 levels are still allowed. The element inside the outer array is itself an array and no
    // record, so the list has a stop.
    QVERIFY(UsageList::parse(nested(1024)).stop());
    // The first is one level past the limit; the second is deep enough that following it unchecked
    // would put a heavy load on the stack.
    for (const int levels : {1025, 100000}) {
        try {
            UsageList::parse(nested(levels));
            QFAIL("parsed");
        } catch (const std::runtime_error& e) {
            // The message is checked too, since another fault would also arrive as a
            // runtime_error.
            QVERIFY2(QString::fromUtf8(e.what()).contains("too deep"), e.what());
        }
    }
}

void TestUsageList::reads_the_first_member_of_each_name()
{
    const UsageList list =
        UsageList::parse(R"([ {"Other":{"StartTime":"nested"},"StartTime" : "2024-01-01T00:00:00Z","List":[1,"]"],)"
                         R"("DownloadBytes":12, "DownloadBytes":99},)"
                         R"({"Start\u0054ime":"x\"y", "Tail": true},)"
                         R"(7, {}])");
    // The first top-level member of each name counts; nested ones are not members of the record.
    QCOMPARE(list.record_count(), std::size_t(1));
    // The count is 12, not the repeated 99, and the start is not the "nested" one inside Other.
    // The bracket inside the string in List must not end that array early.
    QCOMPARE(list[0], (UsageRecord{std::chrono::sys_days{std::chrono::year{2024} / 1 / 1}, 12}));
    // A name with escapes is the name they spell; the quote is the value as received.
    QVERIFY(list.stop());
    QCOMPARE(list.stop()->fault("StartTime"), MemberFault::not_the_form);
    QCOMPARE(list.stop()->quote("StartTime"), std::string(R"("x\"y")"));
    QCOMPARE(list.stop()->fault("DownloadBytes"), MemberFault::missing);
}

void TestUsageList::reads_records_data()
{
    // The raw columns hold the expected quotes. reads_records() compares a quote only when the
    // member is there and faulty, so in the other rows these columns are not looked at.
    QTest::addColumn<QByteArray>("element");
    QTest::addColumn<bool>("is_object");
    QTest::addColumn<MemberFault>("start_fault");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<QByteArray>("start_raw");
    QTest::addColumn<MemberFault>("bytes_fault");
    QTest::addColumn<std::uint64_t>("bytes");
    QTest::addColumn<QByteArray>("bytes_raw");

    const auto ok = MemberFault::none;
    constexpr qint64 march_14 = 1710374400; // 2024-03-14T00:00:00Z
    const QByteArray time = R"("2024-03-14T00:00:00Z")";

    // The time of day adds 10 x 3600 + 20 x 60 + 30 = 37230 seconds to midnight.
    QTest::newRow("plain") << QByteArray(R"({"StartTime":"2024-03-14T10:20:30Z","DownloadBytes":12})") << true << ok
                           << march_14 + 37230 << QByteArray(R"("2024-03-14T10:20:30Z")") << ok << std::uint64_t(12)
                           << QByteArray("12");
    // The members also come in the other order, so a reader cannot count on StartTime being first.
    QTest::newRow("blanks around the values")
        << QByteArray("{ \"DownloadBytes\" :\t7 ,\n \"StartTime\" : " + time + " }") << true << ok << march_14 << time
        << ok << std::uint64_t(7) << QByteArray("7");
    // The escapes spell the first 2 and the final Z, so the form must be judged on the text after
    // they are undone.
    QTest::newRow("escapes in the time") << QByteArray(
                                                R"({"StartTime":"\u0032024-03-14T00:00:00\u005a","DownloadBytes":0})")
                                         << true << ok << march_14 << QByteArray(R"("\u0032024-03-14T00:00:00\u005a")")
                                         << ok << std::uint64_t(0) << QByteArray("0");
    QTest::newRow("escapes in the names")
        << QByteArray(R"({"Start\u0054ime":)" + time + R"(,"Download\u0042ytes":5})") << true << ok << march_14 << time
        << ok << std::uint64_t(5) << QByteArray("5");
    // Names are matched as they come, whole: a name a member's begins, or one that begins with it,
    // is another name.
    QTest::newRow("names around a member's")
        << QByteArray(R"({"Start":"x","StartTimeZone":"x","StartTime":)" + time + R"(,"DownloadBytes":2})") << true
        << ok << march_14 << time << ok << std::uint64_t(2) << QByteArray("2");
    // The later members are faulty on purpose: they must neither replace the first ones nor make
    // the record a stop.
    QTest::newRow("the first of a repeated member counts")
        << QByteArray(R"({"StartTime":)" + time + R"(,"DownloadBytes":1,"StartTime":"x","DownloadBytes":"y"})") << true
        << ok << march_14 << time << ok << std::uint64_t(1) << QByteArray("1");
    QTest::newRow("members of a nested object are not the record's")
        << QByteArray(R"({"Usage":{"StartTime":)" + time + R"(,"DownloadBytes":1}})") << true << MemberFault::missing
        << qint64(0) << QByteArray() << MemberFault::missing << std::uint64_t(0) << QByteArray();
    QTest::newRow("not an object") << QByteArray(R"(["StartTime",1])") << false << MemberFault::missing << qint64(0)
                                   << QByteArray() << MemberFault::missing << std::uint64_t(0) << QByteArray();
    QTest::newRow("time as a number") << QByteArray(R"({"StartTime":20240314,"DownloadBytes":1})") << true
                                      << MemberFault::not_the_form << qint64(0) << QByteArray("20240314") << ok
                                      << std::uint64_t(1) << QByteArray("1");
    // With its escape undone the text has the 20 characters of a proper time, though 21 were sent.
    // A quotation mark stands where a digit must, so length alone cannot decide.
    QTest::newRow("an escape that leaves the time short")
        << QByteArray(R"({"StartTime":"2024-03-14T00:00:\"0Z","DownloadBytes":1})") << true << MemberFault::not_the_form
        << qint64(0) << QByteArray(R"("2024-03-14T00:00:\"0Z")") << ok << std::uint64_t(1) << QByteArray("1");
    QTest::newRow("time with fractional seconds")
        << QByteArray(R"({"StartTime":"2024-03-14T00:00:00.5Z","DownloadBytes":1})") << true
        << MemberFault::not_the_form << qint64(0) << QByteArray(R"("2024-03-14T00:00:00.5Z")") << ok << std::uint64_t(1)
        << QByteArray("1");
    // The form is right, but 2023 is no leap year, so this is a different fault from a malformed
    // time.
    QTest::newRow("no such day") << QByteArray(R"({"StartTime":"2023-02-29T00:00:00Z","DownloadBytes":1})") << true
                                 << MemberFault::not_a_date << qint64(0) << QByteArray(R"("2023-02-29T00:00:00Z")")
                                 << ok << std::uint64_t(1) << QByteArray("1");
    // The quote is the value as sent, cut after 40 bytes; where the name is spelled with escapes,
    // the value as read, written compact.
    const std::string long_text(100, 'x');
    // The 40 bytes include the opening quotation mark, which leaves room for 39 of the letters
    // before the ellipsis.
    QTest::newRow("a long faulty count, quoted cut short")
        << QByteArray::fromStdString(R"({"StartTime":)" + time.toStdString() + R"(,"DownloadBytes" : ")" + long_text +
                                     "\"}")
        << true << ok << march_14 << time << MemberFault::not_whole << std::uint64_t(0)
        << QByteArray::fromStdString("\"" + long_text.substr(0, 39) + "…");
    // The blank after the comma is gone from the expected quote, because this one is written anew
    // from the value and not copied from the text.
    QTest::newRow("escapes in a faulty member's name")
        << QByteArray(R"({"Start\u0054ime": [1, "a\"b"] ,"DownloadBytes":1})") << true << MemberFault::not_the_form
        << qint64(0) << QByteArray(R"([1,"a\"b"])") << ok << std::uint64_t(1) << QByteArray("1");
    // This is 2^64 - 1, the largest value the 64-bit count can hold. The next row is one more,
    // which is whole but too large.
    QTest::newRow("largest count") << QByteArray(R"({"StartTime":)" + time +
                                                 R"(,"DownloadBytes":18446744073709551615})")
                                   << true << ok << march_14 << time << ok << std::uint64_t(18446744073709551615u)
                                   << QByteArray("18446744073709551615");
    QTest::newRow("count beyond 64 bits")
        << QByteArray(R"({"StartTime":)" + time + R"(,"DownloadBytes":18446744073709551616})") << true << ok << march_14
        << time << MemberFault::too_large << std::uint64_t(0) << QByteArray("18446744073709551616");
    // Whole is judged by how the number is written, not by its value: 1e3 equals 1000 and -0
    // equals 0, yet both are refused. Digits inside quotes are a string and are refused too.
    for (const char* bytes : {"-5", "-0", "1.5", "1e3", R"("12")", "null", R"({"n":1})"})
        QTest::addRow("count %s", bytes) << QByteArray(R"({"StartTime":)" + time + R"(,"DownloadBytes":)" + bytes + "}")
                                         << true << ok << march_14 << time << MemberFault::not_whole << std::uint64_t(0)
                                         << QByteArray(bytes);
}

void TestUsageList::reads_records()
{
    QFETCH(QByteArray, element);
    QFETCH(bool, is_object);
    QFETCH(MemberFault, start_fault);
    QFETCH(qint64, start);
    QFETCH(QByteArray, start_raw);
    QFETCH(MemberFault, bytes_fault);
    QFETCH(std::uint64_t, bytes);
    QFETCH(QByteArray, bytes_raw);

    // A record before and after: the reader must not stray into its neighbours.
    const std::string neighbour = R"({"StartTime":"2000-01-01T00:00:00Z","DownloadBytes":99})";
    // The neighbour after the element shows whether reading goes on: it is the third record behind
    // a good element, and is not counted behind a stop.
    const UsageList list = UsageList::parse("[" + neighbour + "," + element.toStdString() + "," + neighbour + "]");
    const UsageRecord first{std::chrono::sys_days{std::chrono::year{2000} / 1 / 1}, 99};
    // Checked first, since the next line reads element 0.
    QVERIFY(list.record_count() >= 1);
    QCOMPARE(list[0], first);
    // One faulty or missing member is enough to make the element a stop.
    if (start_fault == MemberFault::none && bytes_fault == MemberFault::none) {
        // A well-formed record: read as values, and the reading goes on.
        QCOMPARE(list.record_count(), std::size_t(3));
        QCOMPARE(qint64(list[1].start.time_since_epoch().count()), start);
        QCOMPARE(list[1].download_bytes, bytes);
        QCOMPARE(list[2], first);
        QVERIFY(!list.stop());
        return;
    }
    // Anything else ends the records, and is kept with what a scan reads of it.
    QCOMPARE(list.record_count(), std::size_t(1));
    // The reference below is taken from the optional, so it must hold a value by then.
    QVERIFY(list.stop());
    const StopElement& stop = *list.stop();
    QCOMPARE(stop.is_object, is_object);
    QCOMPARE(stop.fault("StartTime"), start_fault);
    // A good member keeps its value even when the other one is faulty. For a missing member there
    // is nothing to quote, so only the fault is compared.
    if (start_fault == MemberFault::none)
        QCOMPARE(qint64(stop.read.start.time_since_epoch().count()), start);
    else if (start_fault != MemberFault::missing)
        QCOMPARE(stop.quote("StartTime"), start_raw.toStdString());
    QCOMPARE(stop.fault("DownloadBytes"), bytes_fault);
    if (bytes_fault == MemberFault::none)
        QCOMPARE(stop.read.download_bytes, bytes);
    else if (bytes_fault != MemberFault::missing)
        QCOMPARE(stop.quote("DownloadBytes"), bytes_raw.toStdString());
}

void TestUsageList::reads_an_answer_as_it_arrives_data()
{
    // The rows carry no expected result: the outcome of parsing the same text whole is what the
    // pieces have to match.
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("empty array") << QByteArray(" [ ] ");
    QTest::newRow("records") << QByteArray(R"([{"a":1,"b":[2,{"c":3}]}, {"a":"x"} ,{"b":1,"a":{"d":[]}},7])");
    QTest::newRow("brackets and commas inside strings")
        << QByteArray(R"([{"a":"],[{,}"},{"a":""],\"},{"a",":1,"a":"],"}])");
    QTest::newRow("object") << QByteArray(R"({"a":[1,2],"b":{"c":3},"d":"e"})");
    QTest::newRow("scalar") << QByteArray(R"(  "a,b]"  )");
    QTest::newRow("number beyond 64 bits") << QByteArray("[1,123456789012345678901234567890,2]");
    const auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    // The outer array is a level as well, so 1,023 more reach the limit of 1,024, and the next row
    // goes one past it.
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
    // The first fault in the text is the one told, whatever follows it.
    QTest::newRow("structure, then a raw control character") << QByteArray("[1 2,3,\"a\x01\"]");
    QTest::newRow("structure, then invalid UTF-8") << QByteArray("[1 2,3,\"a\xff\"]");
    QTest::newRow("invalid UTF-8, then an unclosed string") << QByteArray("[\"\xff\",1,2] \"abc");
    // The last byte begins a character that never continues, so the fault may show itself only
    // when the text ends.
    QTest::newRow("invalid UTF-8 after the end") << QByteArray("[1,2] \xC3");
    // In pieces of 3 the first piece ends with the backslash, and the comma after it opens the
    // next.
    QTest::newRow("backslash before a cut") << QByteArray("[1\\,2,3]");
    // Elements of many pieces, nested in arrays and objects.
    std::string zeros;
    // Makes 300 bytes, more than four pieces of 64. The text ends in a comma, so a row that is to
    // be valid must put a value after it; the rows that do not are faults by intent.
    for (int i = 0; i < 150; ++i)
        zeros += "0,";
    QTest::newRow("one large element") << QByteArray::fromStdString("[1,[" + zeros + "0],2]");
    QTest::newRow("large element inside objects")
        << QByteArray::fromStdString(R"({"a":[{"b":[)" + zeros + R"(0],"c":{"d":[)" + zeros + "1]}}],\"e\":2}");
    QTest::newRow("two commas inside a large element") << QByteArray::fromStdString("[[" + zeros + ",0]]");
    QTest::newRow("comma at the end of a large element") << QByteArray::fromStdString("[[" + zeros + "]]");
    QTest::newRow("brackets that do not match in a large element") << QByteArray::fromStdString("[[" + zeros + "0}]");
    QTest::newRow("a large element cut short") << QByteArray::fromStdString("[[" + zeros);
    // A fault between long values.
    const std::string long_text(50, 'x');
    // The object's trailing comma is the first fault, and it must be the one told although 7x is
    // wrong too.
    QTest::newRow("comma at the end of a large object, then a bad number")
        << QByteArray::fromStdString(R"([{"a":1},{"b":")" + long_text + R"(","c":")" + long_text + R"(","d":1,},7x])");
    // Records whose members lie pieces apart: a large member before, between or after them, and
    // stop elements whose faulty members are arrays and objects, quoted.
    const std::string time = R"("StartTime":"2024-03-14T10:20:30Z")";
    // The array ends with an object that has members of the wanted names. They are not the
    // record's own and must not be taken for them, even when the record's real ones come later.
    const std::string large = R"("Tags":[)" + zeros + R"({"DownloadBytes":1,"StartTime":"x"}])";
    const std::string record = usage_record("2024-03-15T00:00:00Z", "3");
    // All five elements are records. The three in the middle have the large member first, between
    // and last, so a value already read must outlive the pieces it came in.
    QTest::newRow("records with large members") << QByteArray::fromStdString(
        "[" + record + ",{" + large + "," + time + ",\"DownloadBytes\":7}," + "{" + time + "," + large +
        ",\"DownloadBytes\":8},{" + time + ",\"DownloadBytes\":9," + large + "}," + record + "]");
    // The faulty value is longer than a quote may be and spans several pieces, so its beginning
    // must be kept after the piece that held it is gone.
    QTest::newRow("a stop element's large array, quoted") << QByteArray::fromStdString(
        "[" + record + ",{" + time + ",\"DownloadBytes\":[" + zeros + "1]}," + record + "]");
    QTest::newRow("a stop element's large object and array, quoted") << QByteArray::fromStdString(
        "[" + record + R"(,{"StartTime":{"a":[)" + zeros + R"(1]},"DownloadBytes":[)" + zeros + "1]}]");
    // Here the value is short enough to be quoted in full, but it comes late in the text, where a
    // small piece may end inside it.
    QTest::newRow("a stop element's small array at a cut, quoted") << QByteArray::fromStdString(
        "[" + record + ",{\"Tags\":[" + zeros + "0]," + time + R"(,"DownloadBytes":[1,2]}])");
    // The 7 ends the records, some 300 bytes before the bad byte. The answer must still be
    // refused, since the rest of the text is checked after a stop.
    QTest::newRow("records, then invalid UTF-8 after the stop")
        << QByteArray::fromStdString("[" + record + ",7," + zeros + "\"\xff\"]");
    QTest::newRow("records, then trailing content")
        << QByteArray::fromStdString("[" + record + "," + record + "]" + std::string(300, ' ') + "x");
}

void TestUsageList::reads_an_answer_as_it_arrives()
{
    QFETCH(QByteArray, body);
    const std::string text = body.toStdString();
    const std::string whole = outcome([&] { return UsageList::parse(text); });
    // Size 1 cuts the text at every byte, and 4096 is longer than any row, so there the answer
    // comes in one piece. The sizes between put the cuts at shifting places.
    for (const std::size_t piece : {1, 2, 3, 5, 64, 4096}) {
        const std::string piecewise = outcome([&] { return read_in_pieces(text, piece); });
        // Unlike in refuses_what_is_not_json(), wording and offset must agree here too, so a row
        // belongs here only if its fault is told the same way wherever the text is cut.
        QCOMPARE(piecewise, whole);
    }
}

void TestUsageList::reads_a_large_answer_as_it_arrives()
{
    // In pieces, and at once: more than a slice of the parser's, and a room reused many times over.
    const SampleUsage usage{.buckets = 40, .days = 500, .newest_day = {}};
    const std::string body = usage.json();
    const UsageList whole = UsageList::parse(body);
    // 40 buckets over 500 days make 20'000 records.
    QCOMPARE(whole.record_count(), std::size_t(20'000));
    // The second size hands over the whole body at once, which calls for a room as large as the
    // answer.
    for (const std::size_t piece : {std::size_t(50'000), body.size()}) {
        const UsageList list = read_in_pieces(body, piece);
        QCOMPARE(list.record_count(), std::size_t(20'000));
        QVERIFY(!list.stop());
        for (std::size_t i = 0; i < list.record_count(); ++i)
            QCOMPARE(list[i], whole[i]);
    }
    // Adds up the first 120 records, 40 buckets for each of 3 days. This holds only while the
    // sample lists its newest days first.
    std::uint64_t newest_days = 0;
    for (std::size_t i = 0; i < 40 * 3; ++i)
        newest_days += whole[i].download_bytes;
    QCOMPARE(newest_days, usage.download_total(3));
}

void TestUsageList::reads_records_far_apart()
{
    // Records whose members lie far apart, read in pieces that cut them anywhere.
    std::string tags = R"("Tags":[)";
    // Gives about 3,000 bytes of array; the final 0 added after the loop takes up the last comma.
    for (int i = 0; i < 1500; ++i)
        tags += "0,";
    tags += "0],";
    std::string body = "[";
    // The records vary so that the distances do: every seventh, from number 3 on, has 70'000 bytes
    // of padding, and the odd ones have the long array before their members. The count is the
    // record's number, so a lost, doubled or swapped record shows.
    for (int i = 0; i < 100; ++i) {
        const std::string pad = i % 7 == 3 ? std::string(70'000, 'x') : "p";
        body += R"({"pad":")" + pad + R"(",)" + (i % 2 ? tags : "") +
            R"("StartTime":"2024-03-14T00:00:00Z","DownloadBytes":)" + std::to_string(i) + "}" + (i < 99 ? "," : "");
    }
    body += "]";
    // Pieces of one byte cut inside each name, number and string. With 8192 bytes, the long
    // padding stretches over nine pieces or more.
    for (const std::size_t piece : {std::size_t(1), std::size_t(8192)}) {
        const UsageList list = read_in_pieces(body, piece);
        QCOMPARE(list.record_count(), std::size_t(100));
        for (std::size_t i = 0; i < list.record_count(); ++i)
            QCOMPARE(list[i].download_bytes, std::uint64_t(i));
    }
}

void TestUsageList::a_stopped_check_ends()
{
    const std::string body = SampleUsage{.buckets = 10, .days = 10, .newest_day = {}}.json();
    const std::atomic<bool> stop{true};
    // The flag is set beforehand, and the helper passes it only to finish(). The whole text has
    // been received by then, and finish() must still throw instead of returning a list.
    QVERIFY_THROWS_EXCEPTION(ParseStopped, read_in_pieces(body, 1 << 20, &stop));
    // Told while the answer arrives: the next piece is not parsed.
    AnswerReader reader;
    std::memcpy(reader.room(body.size()), body.data(), body.size());
    // Here received() is given the flag itself and must throw without waiting for finish().
    QVERIFY_THROWS_EXCEPTION(ParseStopped, reader.received(body.size(), &stop));
}

void TestUsageList::a_fault_is_known_as_it_arrives()
{
    // What finish() would say, said by the piece that shows it, and by every piece after.
    const std::string body = "[" + usage_record("2024-03-14T00:00:00Z", "1") + " 2," + std::string(1000, ' ') + "]";
    const std::string expected = outcome([&] { return UsageList::parse(body); });
    // Makes sure the text fails for the reason meant; otherwise the comparisons below could agree
    // on some other fault.
    QVERIFY(expected.starts_with("The billing service's answer is not valid JSON: a comma or ']' is missing"));
    AnswerReader reader;
    // No blank followed by a 2 occurs inside the record, so the search finds the one before the
    // stray value, and adding 1 gives the offset of the 2 itself.
    const std::size_t fault = body.find(" 2") + 1;
    std::memcpy(reader.room(fault), body.data(), fault);
    // Everything up to here could still become valid JSON, so this call must not throw.
    reader.received(fault);
    // Both rounds send the same 8 bytes. The first shows the fault; the second must repeat the
    // message unchanged, offset included, so the reader has to remember it and not judge the new
    // bytes afresh.
    for (int piece = 0; piece < 2; ++piece) {
        std::memcpy(reader.room(8), body.data() + fault, 8);
        try {
            reader.received(8);
            QFAIL("no fault");
        } catch (const std::runtime_error& e) {
            QCOMPARE(std::string(e.what()), expected);
        }
    }
    // finish() after failed pieces must give the same message too, not a list and not a complaint
    // about text that ends early.
    QCOMPARE(outcome([&] { return reader.finish(); }), expected);
}

void TestUsageList::holds_its_records_not_its_text_data()
{
    QTest::addColumn<std::string>("body");
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("most_mib"); // the most the reader may hold at any time

    // Records: 16 bytes each, a small fraction of their text.
    const std::string records = SampleUsage{.buckets = 100, .days = 300, .newest_day = {}}.json();
    // 30'000 records of 16 bytes take 480'000 bytes, which leaves about half of the 1 MiB for the
    // piece in hand and the rest.
    QTest::newRow("usage records") << records << 30'000 << 1;
    // The smallest elements there are, and no records at all.
    const auto repeated = [](std::string_view element) {
        // The comma after the last element is overwritten by the closing bracket. With "0" the
        // text is about 8 MB, many times what the reader may hold.
        std::string body = "[";
        for (int i = 0; i < 4'000'000; ++i)
            body.append(element).append(",");
        body.back() = ']';
        return body;
    };
    // The first 0 already ends the records, so the millions of elements after it are only checked
    // and must leave nothing behind.
    QTest::newRow("[0,0,...]") << repeated("0") << 0 << 1;
    QTest::newRow("[{},{},...]") << repeated("{}") << 0 << 1;
    // Here the stop is one huge array, so an element that is kept must not be kept whole.
    QTest::newRow("[[0,0,...]]") << "[" + repeated("0") + "]" << 0 << 1;
    // Long values are passed a piece at a time, never held whole: a long string, a long number,
    // and the same as a wanted member of the stop element, whose quote is cut short.
    const std::string long_text(4'000'000, 'x');
    // The value alone is nearly four times the 1 MiB allowed, so a reader that gathered it before
    // judging it would fail.
    QTest::newRow("one long string") << "[\"" + long_text + "\"]" << 0 << 1;
    QTest::newRow("one long number") << "[1" + std::string(4'000'000, '0') + "]" << 0 << 1;
    // The count is a string, so the element is a stop and its value is wanted for the quote; this
    // is where holding all of it would be most likely.
    QTest::newRow("a long count") << "[" + usage_record("2024-03-14T00:00:00Z", "\"" + long_text + "\"") + "]" << 0
                                  << 1;
    // A long member that is ignored, before the records.
    QTest::newRow("a long string, then records")
        << "[{\"pad\":\"" + long_text + "\"," + records.substr(2) << 30'000 << 1;
}

void TestUsageList::holds_its_records_not_its_text()
{
    QFETCH(std::string, body);
    QFETCH(int, records);
    QFETCH(int, most_mib);
    // Must begin at 0, because read_in_pieces() only ever raises it.
    std::size_t most_held = 0;
    const UsageList list = read_in_pieces(body, 64 << 10, nullptr, &most_held);
    QCOMPARE(list.record_count(), std::size_t(records));
    // The shift turns MiB into bytes. On failure the message shows the figure actually reached.
    QVERIFY2(most_held <= std::size_t(most_mib) << 20, qPrintable(QString::number(most_held)));
    // The finished list may take no more than the bound worked out for its number of records,
    // which also applies to a list with none.
    QVERIFY(list.bytes_held() <= UsageRecords::bytes_for(std::size_t(records)));
    // Keeps bytes_for() itself honest, since a generous bound would make the check above pass too
    // easily. For 30'000 records it may give at most 480'000 + 65'536 + 512 = 546'048 bytes.
    QVERIFY(UsageRecords::bytes_for(std::size_t(records)) <= 16 * std::size_t(records) + (64 << 10) + 8 * 64);
}

void TestUsageList::refuses_records_past_its_memory_bound()
{
    const std::string body = SampleUsage{.buckets = 100, .days = 300, .newest_day = {}}.json();
    // The records and the room for one piece of 64 KiB, and not a byte less.
    const std::size_t piece = 64 << 10;
    // The piece is added because the reader needs room for incoming text on top of the records it
    // already holds.
    const std::size_t needed = UsageRecords::bytes_for(30'000) + piece;
    // This and the next check pin the bound from both sides: the exact figure must be enough for
    // all the records, and one byte less must be refused. A change in how the records or the room
    // are stored can therefore break either one.
    QCOMPARE(read_in_pieces(body, piece, nullptr, nullptr, needed).record_count(), std::size_t(30'000));
    QVERIFY_THROWS_EXCEPTION(AnswerTooLarge, read_in_pieces(body, piece, nullptr, nullptr, needed - 1));
}

// These tests need no application object or event loop, so this main creates none. The include
// after it brings in the meta-object code for the class, which is needed because the class is
// declared in a source file and not in a header.
QTEST_APPLESS_MAIN(TestUsageList)
#include "test_usage_list.moc"
