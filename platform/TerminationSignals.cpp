/*
 * Turns SIGTERM, SIGINT and SIGHUP into a Qt signal through a pipe. The handler writes the signal
 * number as one byte, a socket notifier wakes the event loop, and drain() emits received() there,
 * where ordinary code may run. The pipe is global because a signal handler is given no object, so
 * one instance holds it at a time and another made meanwhile stays inactive.
 */
#include "platform/TerminationSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace prane {

namespace {

    constexpr int handledSignals[] = { SIGTERM, SIGINT, SIGHUP };
    int pipeEnds[2] = { -1, -1 };

    extern "C" void writeSignal(int signalNumber)
    {
        // write() may change errno, which the interrupted code may be about to read.
        const int saved = errno;
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
        errno = saved;
    }

}

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
    if (pipeEnds[0] >= 0 || ::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::drain);
    // Handlers go in last, once the pipe they write to exists.
    struct sigaction action { };
    action.sa_handler = writeSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : handledSignals)
        ::sigaction(signalNumber, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    if (!m_notifier)
        return;
    // The default actions return before the pipe closes, so a later signal does not write to a
    // closed descriptor.
    struct sigaction action { };
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : handledSignals)
        ::sigaction(signalNumber, &action, nullptr);
    delete m_notifier;
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

void TerminationSignals::drain()
{
    unsigned char byte = 0;
    // Reads until the non-blocking pipe is empty, since one wake-up may cover several signals;
    // SIGTERM arrives as 15.
    while (::read(pipeEnds[0], &byte, 1) == 1)
        Q_EMIT received(byte);
}

}
