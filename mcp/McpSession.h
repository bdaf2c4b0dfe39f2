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
class McpSession {
public:
    McpSession(McpServer& server, int input, int output);
    ~McpSession();
    McpSession(const McpSession&) = delete;
    McpSession& operator=(const McpSession&) = delete;

    // Serves until the input ends, then answers the calls already read; or until writing fails.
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
    std::deque<McpServer::ToolCall> m_calls;
    std::optional<QByteArray> m_running; // the id of the call that is running
    bool m_runningCancelled = false;
    bool m_inputEnded = false;
    bool m_outputFailed = false;
};

}
