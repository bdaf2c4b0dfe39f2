#pragma once

#include "HttpMessage.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace prane::server {

class Database;

// HTTP/1.1 with keep-alive, plain or TLS, over Boost.Beast. Network work runs on a few I/O threads;
// each request, once read whole within its limits, runs on a bounded pool of database workers, one
// connection each, so that no request blocks the accept loop.
class HttpServer {
public:
    struct Options {
        std::string host = "127.0.0.1";
        std::uint16_t port = 0;
        // A listening socket handed over (systemd's socket activation), or -1.
        int inheritedSocket = -1;
        // Both set: HTTPS. Read again by reloadCertificate().
        std::string certificateFile;
        std::string keyFile;
        // A request must arrive whole within this time of the connection's turn to read; a keep-alive
        // connection that sends nothing for as long is closed.
        std::chrono::milliseconds requestTimeout { 30000 };
        std::size_t headerLimit = 16 * 1024;
        // Sized for 100,000 devices that each hold a wait for their account's next change, with room
        // above; lowered to what the open-file limit allows.
        std::size_t maxConnections = 120000;
        // Clients past `maxConnections` that are answered 503 at once; the rest are closed.
        std::size_t turnAwayAtOnce = 256;
        // Connections one address (an IPv6 /64) may hold at once; a loopback peer is exempt when it is
        // the trusted proxy (`trustForwardedFor`).
        std::size_t connectionsPerAddress = 256;
        // A new connection must finish its TLS handshake, and then send its first request's header,
        // each within this time.
        std::chrono::milliseconds handshakeTimeout { 10000 };
        // The bytes of request bodies being read at once; beyond it a request gets 503.
        std::size_t bodyBytesInFlight = 256 * 1024 * 1024;
        int ioThreads = 2;
        int databaseWorkers = 4;
        // Requests read and waiting for a worker, beyond which new ones get 503.
        std::size_t maxQueuedRequests = 1024;
        // Trust the last X-Forwarded-For address of requests from a loopback peer (a reverse proxy on
        // this machine).
        bool trustForwardedFor = false;
        // How long a stop waits for requests in flight.
        std::chrono::milliseconds stopGrace { 10000 };
    };

    HttpServer(Options options, Database& database, HttpHandler& handler);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and listens; throws std::runtime_error with a sentence when it cannot. With
    // `handleSignals`, SIGTERM and SIGINT stop the server and SIGHUP reloads the certificate from
    // here on: a signal that arrives before run() waits for it.
    void listen(bool handleSignals);
    std::uint16_t port() const;
    bool secure() const;
    // Serves until stop() (or a signal that stops it), then finishes what is in flight within the
    // grace time.
    void run();
    // Thread-safe.
    void stop();
    // Reads the certificate and key again, for the connections accepted from now on. Returns false
    // and keeps the old ones when they cannot be read.
    bool reloadCertificate();

    std::size_t openConnections() const;

    // The listener, the I/O threads and the workers, shared with the connections.
    struct State;

private:
    std::unique_ptr<State> m_state;
};

// One line to standard error, whole, even from several threads.
void logLine(const std::string& line);

}
