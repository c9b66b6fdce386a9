/*
 * Puts several SingleInstance objects on one temporary folder in one process, and checks that the
 * first to claim it becomes primary and receives the URLs of later ones. The primary answers from
 * the main thread's event loop, so whatever waits for its answer runs on a second thread through
 * whileLoopTurns. Received gathers what the primary's signal delivers. Malformed messages are sent
 * through a plain QLocalSocket, since handOff takes a list of URLs and not raw bytes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <QCoreApplication>
#include <QLocalSocket>
#include <QTemporaryDir>

#include "QuorvelineApp/shell/single_instance.h"

namespace quorveline::app {
namespace {

// Everything an instance was handed, one entry per launch.
struct Received {
    // The connection has no receiver object to end it, so a Received must stay in place and the
    // instance must not emit after it is gone. Declaring it after the instance in each test
    // destroys it first.
    explicit Received(SingleInstance& instance) {
        QObject::connect(&instance, &SingleInstance::urlsReceived,
                         [this](const QStringList& urls) { launches.append(urls); });
    }
    QList<QStringList> launches;
};

// Runs `work` on its own thread while the main thread keeps the event loop
// turning for the listening side.
template <typename Work>
auto whileLoopTurns(Work work) {
    // Set after result is stored, so the loop below ends only once the result is there.
    std::atomic<bool> done{false};
    decltype(work()) result{};
    std::thread runner([&] {
        result = work();
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    runner.join();
    // One more turn after the join handles events the worker's last action left queued, before the
    // caller checks what arrived.
    QCoreApplication::processEvents();
    return result;
}

TEST(SingleInstance, ALaterLaunchHandsItsUrlsToTheRunningOne) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SingleInstance running(dir.path());
    ASSERT_EQ(running.claim(), SingleInstance::Role::primary);
    Received received(running);

    SingleInstance later(dir.path());
    ASSERT_EQ(later.claim(), SingleInstance::Role::secondary);
    const bool confirmed = whileLoopTurns([&] {
        return later.handOff({"quorveline://mirror?device=A&source=camera",
                              "quorveline://send?lista=/tmp/envio-%C3%A9.json"});
    });
    EXPECT_TRUE(confirmed);
    ASSERT_EQ(received.launches.size(), 1);
    // The percent escapes arrive as they were sent, not decoded, and the order of the URLs is
    // kept.
    EXPECT_EQ(received.launches[0],
              (QStringList{"quorveline://mirror?device=A&source=camera",
                           "quorveline://send?lista=/tmp/envio-%C3%A9.json"}));

    // A launch without URLs is confirmed too, and hands over an empty list.
    EXPECT_TRUE(whileLoopTurns([&] { return later.handOff({}); }));
    ASSERT_EQ(received.launches.size(), 2);
    EXPECT_TRUE(received.launches[1].isEmpty());
}

TEST(SingleInstance, ASocketLeftByACrashedRunDoesNotBlockTheNextOne) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    {
        // Never claims anything; it only tells which path the socket will use.
        SingleInstance probe(dir.path());
        // An ordinary file in the socket's place: nothing listens behind it, so the next claim has
        // to take the path over.
        std::ofstream(probe.socketPath().toStdString()) << "restos";
    }
    SingleInstance next(dir.path());
    EXPECT_EQ(next.claim(), SingleInstance::Role::primary);
    Received received(next);
    SingleInstance later(dir.path());
    ASSERT_EQ(later.claim(), SingleInstance::Role::secondary);
    // The role alone does not show that the socket works, so a real hand-off follows.
    EXPECT_TRUE(whileLoopTurns([&] { return later.handOff({"quorveline://pair"}); }));
    ASSERT_EQ(received.launches.size(), 1);
}

TEST(SingleInstance, BadMessagesAreDroppedWithoutAnAnswer) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SingleInstance running(dir.path());
    ASSERT_EQ(running.claim(), SingleInstance::Role::primary);
    Received received(running);

    struct Case {
        const char* name;
        QByteArray message;
        bool answered;
        QStringList urls;
    };
    // The second message mixes two good lines with two bad ones, and only the good ones are
    // expected. \x62 is the letter b, written as an escape because a plain b after \x01 would be
    // read as part of that escape.
    const Case cases[] = {
        {"too large", QByteArray(SingleInstance::kMaxMessageBytes + 10, 'a'), false, {}},
        {"broken UTF-8 and a control character are left out",
         QByteArray("quorveline://pair\n\xff\xfe\nquorveline://a\x01\x62\nquorveline://about\n\n"),
         true,
         {"quorveline://pair", "quorveline://about"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases use the same primary, so the second also shows that it still answers after
        // dropping a message.
        received.launches.clear();
        const QByteArray answer = whileLoopTurns([&] {
            QLocalSocket socket;
            socket.connectToServer(running.socketPath());
            // This text matches neither expected answer, so a failed connection cannot pass for a
            // message dropped in silence.
            if (!socket.waitForConnected(2000))
                return QByteArray("no connection");
            socket.write(c.message);
            socket.waitForBytesWritten(2000);
            QByteArray got;
            // Ends when the primary closes the connection or two seconds pass without data; the
            // last readAll then takes what is still buffered.
            while (socket.waitForReadyRead(2000))
                got += socket.readAll();
            return got + socket.readAll();
        });
        EXPECT_EQ(answer, c.answered ? QByteArray("ok\n") : QByteArray());
        if (c.answered) {
            ASSERT_EQ(received.launches.size(), 1);
            EXPECT_EQ(received.launches[0], c.urls);
        } else {
            EXPECT_EQ(received.launches.size(), 0);
        }
    }
}

TEST(SingleInstance, OnlyArgumentsOfTheApplicationSchemeAreUrls) {
    // The scheme matches in either case and needs nothing after its colon; matches keep their
    // spelling and order.
    EXPECT_EQ(
        SingleInstance::schemeUrls({"--verbose", "quorveline://pair", "https://exemplo.com",
                                    "/home/ana/foto.png", "QUORVELINE://about", "quorveline:"}),
        (std::vector<std::string>{"quorveline://pair", "QUORVELINE://about", "quorveline:"}));
}

}  // namespace
}  // namespace quorveline::app
