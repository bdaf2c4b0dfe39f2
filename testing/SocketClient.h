#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <chrono>
#include <functional>
#include <future>
#include <vector>

namespace prane::testing {

// One piece of a request, sent after waiting `delay`.
struct Piece {
    QByteArray bytes;
    std::chrono::milliseconds delay { 0 };
};

struct Exchange {
    bool connected = false;
    QByteArray reply; // everything read until the server closed
    std::chrono::steady_clock::time_point closedAt;
};

// Connects to a Unix socket, sends the pieces (then ends its side when closeSending) and reads until
// the server closes the connection (or 15 seconds pass). Blocking: run it off the thread that serves
// the handler. `connected` is called once the connection is made (queued at the server) or refused.
Exchange exchange(const QString& socketPath, const std::vector<Piece>& pieces, bool closeSending = false,
    const std::function<void()>& connected = {});

// A listening socket bound at the path by this process; -1 when it cannot be made.
int listenAt(const QString& socketPath);

// Runs the work on another thread while this thread keeps its event loop turning, so that a bridge
// owned here can run its handler.
template <typename Work> auto whileServing(Work work)
{
    auto future = std::async(std::launch::async, std::move(work));
    while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return future.get();
}

}
