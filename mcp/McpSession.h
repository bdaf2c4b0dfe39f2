#pragma once

#include "mcp/McpServer.h"

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace prane {

// Serves an McpServer over two descriptors, a message a line. Reading goes on while a tool call
// waits on the planner: ping and every other message are answered at once, a cancelled call gets no
// reply, and the tool calls run one at a time in the order they came, since the planner serves one
// connection at a time and a call may depend on the change the one before it made.
//
// The calls waiting are bounded in number and in bytes; one beyond is refused at once. Once the
// planner held a call to its deadline, the calls that waited behind it are refused at once rather
// than each waiting out a deadline of its own; the next call that arrives asks the planner again.
class McpSession {
public:
    static constexpr qsizetype queueLimit = 64;
    static constexpr qsizetype queueByteLimit = 8 * 1024 * 1024;

    McpSession(McpServer& server, int input, int output);
    ~McpSession();
    McpSession(const McpSession&) = delete;
    McpSession& operator=(const McpSession&) = delete;

    // Serves until the input ends or writing fails. The end of input is the host going away: the
    // running call is cancelled and the calls waiting are dropped, unanswered.
    void run();

private:
    void work();
    void cancel(const QByteArray& id);
    // Writes one line whole; on failure no later line is written. Called with m_mutex held, so that
    // lines never interleave and a cancellation and the reply it cancels never cross.
    void writeLine(const QByteArray& line);

    McpServer& m_server;
    int m_input;
    int m_output;
    int m_cancelSignal; // an eventfd the running call's exchange watches

    std::mutex m_mutex;
    std::condition_variable m_changed;
    struct Queued {
        McpServer::ToolCall call;
        qsizetype bytes = 0; // the message's size, which the parsed call roughly takes
        quint64 order = 0; // calls received before it, plus one
    };
    std::deque<Queued> m_calls;
    qsizetype m_queuedBytes = 0;
    quint64 m_received = 0;
    // Calls up to this order waited behind one the planner held to its deadline; 0 while the
    // planner answers.
    quint64 m_silentThrough = 0;
    std::optional<QByteArray> m_running; // the id of the call that is running
    bool m_runningCancelled = false;
    bool m_inputEnded = false;
    bool m_outputFailed = false;
};

}
