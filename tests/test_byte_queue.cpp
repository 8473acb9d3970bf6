// The ring between the transfer and the check: every byte through, in order, and every wait ended.
#include "billing/byte_queue.h"

#include <QTest>

#include <atomic>
#include <string>
#include <thread>

using billing::ByteQueue;

class TestByteQueue : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs the function ending in _data first, then calls its partner once for each row,
    // so every row gets a ring and threads of its own.
    void bytes_arrive_whole_and_in_order_data();
    void bytes_arrive_whole_and_in_order();
    void waits_end_data();
    void waits_end();
};

void TestByteQueue::bytes_arrive_whole_and_in_order_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("piece");   // written at a time
    QTest::addColumn<int>("reading"); // read at a time, at most
    QTest::newRow("pieces smaller than the ring") << 64 << 7 << 5;
    // A piece of 100 bytes is over six times the ring of 16, so a single push() can finish only
    // while the reader is taking bytes out.
    QTest::newRow("pieces larger than the ring") << 16 << 100 << 3;
    QTest::newRow("the ring's size exactly") << 32 << 32 << 32;
    QTest::newRow("a byte at a time") << 3 << 1 << 1;
    QTest::newRow("reads larger than what waits") << 50 << 11 << 1000;
}

void TestByteQueue::bytes_arrive_whole_and_in_order()
{
    QFETCH(int, capacity);
    QFETCH(int, piece);
    QFETCH(int, reading);
    std::string sent;
    // 7 and 26 share no factor, so the letters repeat only every 26 bytes, and a piece put in the
    // wrong place shows up in the comparison.
    for (int i = 0; i < 5000; ++i)
        sent += char('a' + i * 7 % 26);
    ByteQueue queue{std::size_t(capacity)};
    std::atomic<bool> stop{false};
    // A plain bool is enough: the writer thread alone touches it until join(), and the check comes
    // after that.
    bool all_taken = true;
    std::thread writer([&] {
        for (std::size_t at = 0; at < sent.size(); at += std::size_t(piece))
            all_taken = queue.push(std::string_view(sent).substr(at, std::size_t(piece)), stop) && all_taken;
        // Without close() the reader below would wait forever once the last byte is taken; an
        // empty front() is what ends its loop.
        queue.close();
    });
    std::string read;
    for (;;) {
        const std::span<const char> waiting = queue.front(stop);
        if (waiting.empty())
            break;
        const std::size_t n = std::min(waiting.size(), std::size_t(reading));
        // The span points at the waiting bytes, so they are copied before pop() gives their room
        // back to the writer.
        read.append(waiting.data(), n);
        queue.pop(n);
    }
    writer.join();
    QVERIFY(all_taken);
    QCOMPARE(read.size(), sent.size());
    QVERIFY(read == sent);
}

void TestByteQueue::waits_end_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("a writer stopped on a full ring") << "stop writer";
    QTest::newRow("a writer whose reader left") << "leave";
    QTest::newRow("a reader stopped on an empty ring") << "stop reader";
    QTest::newRow("a reader of a closed ring") << "close";
}

void TestByteQueue::waits_end()
{
    QFETCH(QString, how);
    ByteQueue queue{8};
    std::atomic<bool> stop{false};
    const bool writer = how == "stop writer" || how == "leave";
    std::atomic<bool> ended{false};
    bool gave_up = false; // the wait ended with nothing done
    std::thread waiting([&] {
        if (writer)
            // Twice the ring: waits for room that never comes.
            gave_up = !queue.push(std::string(16, 'x'), stop);
        else
            gave_up = queue.front(stop).empty();
        ended = true;
    });
    // Gives the thread 50 ms to reach its wait; if it had ended by then, the calls below would
    // have nothing to wake.
    QTest::qWait(50);
    QVERIFY(!ended);
    if (how == "leave") {
        queue.leave();
    } else if (how == "close") {
        queue.close();
    } else {
        // The flag is set before wake(), so that the woken thread finds it set when it looks
        // again.
        stop = true;
        queue.wake();
    }
    waiting.join();
    QVERIFY(gave_up);
}

// This main creates a QCoreApplication, whose events qWait() handles while it waits.
QTEST_GUILESS_MAIN(TestByteQueue)
#include "test_byte_queue.moc"
