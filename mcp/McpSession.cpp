/*
 * Serves with two threads that meet at one queue under one mutex. run() reads each message, writes
 * the replies that are ready and queues the tool calls; work() takes them out one by one, asks the
 * planner with the mutex released and writes the reply with it held again. An eventfd carries a
 * cancellation into the running exchange, and run() joins the worker before it returns.
 */
#include "mcp/McpSession.h"

#include "mcp/MessageReader.h"

#include <cerrno>
#include <cstdint>
#include <thread>

#include <sys/eventfd.h>
#include <unistd.h>

namespace prane {

McpSession::McpSession(McpServer& server, int input, int output)
    : m_server(server)
    , m_input(input)
    , m_output(output)
    , m_cancelSignal(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

// Closes the eventfd alone; the input and output descriptors stay with the caller.
McpSession::~McpSession()
{
    if (m_cancelSignal >= 0)
        ::close(m_cancelSignal);
}

void McpSession::writeLine(const QByteArray& line)
{
    if (m_outputFailed)
        return;
    const QByteArray bytes = line + '\n';
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(m_output, bytes.constData() + written, size_t(bytes.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            m_outputFailed = true;
            m_changed.notify_all();
            return;
        }
        written += count;
    }
}

void McpSession::cancel(const QByteArray& id)
{
    // The id may be waiting, running or already answered; in the last case nothing matches and
    // nothing happens.
    std::erase_if(m_calls, [this, &id](const Queued& queued) {
        if (queued.call.id != id)
            return false;
        m_queuedBytes -= queued.bytes;
        return true;
    });
    if (m_running == id && !m_runningCancelled) {
        m_runningCancelled = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_cancelSignal, &one, sizeof one);
    }
}

void McpSession::work()
{
    for (;;) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_calls.empty() || m_inputEnded || m_outputFailed; });
        if (m_outputFailed || m_calls.empty())
            return;
        const Queued queued = std::move(m_calls.front());
        m_calls.pop_front();
        m_queuedBytes -= queued.bytes;
        const McpServer::ToolCall& call = queued.call;
        if (queued.order <= m_silentThrough) {
            writeLine(McpServer::callReply(call, PlannerTools::plannerSilentRefusal(call.name)));
            continue;
        }
        m_running = call.id;
        m_runningCancelled = false;
        std::uint64_t stale = 0;
        // A cancellation that came after the previous exchange had ended leaves the counter set,
        // and it would cancel this call too. The eventfd is non-blocking, so the read returns at
        // once when there is nothing to clear.
        [[maybe_unused]] const ssize_t read = ::read(m_cancelSignal, &stale, sizeof stale);
        lock.unlock();

        PlannerTools::Heard heard = PlannerTools::Heard::notAsked;
        const QByteArray reply = McpServer::callReply(
            call, m_server.tools().call(call.name, call.arguments, m_cancelSignal, &heard));

        lock.lock();
        // If call 3 ran to its deadline while 4 and 5 were waiting, m_silentThrough becomes 5:
        // both are refused above, and call 6 is asked again.
        if (heard == PlannerTools::Heard::silent)
            m_silentThrough = m_received;
        else if (heard == PlannerTools::Heard::answered)
            m_silentThrough = 0;
        if (!m_runningCancelled)
            writeLine(reply);
        m_running.reset();
    }
}

void McpSession::run()
{
    std::thread worker([this] { work(); });
    MessageReader reader(m_input, McpServer::messageLimit);
    while (const std::optional<MessageReader::Message> message = reader.next()) {
        McpServer::Received received;
        if (message->oversized)
            received.reply = McpServer::oversizedReply();
        else if (!message->bytes.trimmed().isEmpty())
            received = m_server.receive(message->bytes);
        const std::lock_guard lock(m_mutex);
        if (!received.reply.isEmpty())
            writeLine(received.reply);
        if (received.call) {
            const qsizetype bytes = message->bytes.size();
            // The running call has left m_calls and counts towards neither bound. Eight messages
            // of 1 MiB just fit into the 8 MiB; a ninth is refused.
            if (qsizetype(m_calls.size()) >= queueLimit || m_queuedBytes + bytes > queueByteLimit) {
                writeLine(McpServer::callReply(*received.call,
                    PlannerTools::queueFullRefusal(received.call->name, int(m_calls.size()))));
            } else {
                m_calls.push_back({ std::move(*received.call), bytes, ++m_received });
                m_queuedBytes += bytes;
                m_changed.notify_all();
            }
        }
        if (received.cancelled)
            cancel(*received.cancelled);
        if (m_outputFailed)
            break;
    }
    {
        // Nobody reads what the calls would answer.
        const std::lock_guard lock(m_mutex);
        m_inputEnded = true;
        m_calls.clear();
        m_queuedBytes = 0;
        // Wakes the exchange, so that join() below need not wait for the planner's deadline.
        if (m_running)
            cancel(*m_running);
        m_changed.notify_all();
    }
    worker.join();
}

}
