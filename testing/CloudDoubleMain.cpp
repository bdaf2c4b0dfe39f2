// divavozaz-cloud-double: the account service double as a small program, for development builds.
#include "testing/CloudServiceDouble.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The handler writes to [1] and the event loop watches [0]. It is global because a signal handler
// receives nothing but the signal number.
int signalPipe[2] = { -1, -1 };

// Does nothing but write one byte, since write() may be called from a signal handler and
// QCoreApplication::quit() may not. The notifier in main() does the quitting.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

const char* const description
    = R"(Serves a stand-in of the account service on 127.0.0.1 and prints its base address
("http://127.0.0.1:<port>/v1/") as the first line; runs until SIGINT or SIGTERM.

Pointing a development build at it: configure with
  -DPRANE_CLOUD_ENABLED=ON -DPRANE_SIGN_IN_DOUBLE=ON
  -DPRANE_DEVELOPMENT_BASE_URL=http://127.0.0.1:<port>/v1/
which writes "DivavOzazCloudEnabled": true, "DivavOzazSignInDouble": true and
"DivavOzazDevelopmentBaseURL" into the manifest (Info.json) of a build whose
"DivavOzazEnvironment" is not "staging". Its development sign-in provider then answers with this
double's test credential: the identity token "dev:<subject>:<nonce>", <nonce> being the lower-case
hex SHA-256 of the challenge's "raw_nonce", and <subject> taken from PRANE_SIGN_IN_SUBJECT (else
"developer"). The subject picks the account.

Control, outside the service's base path: http://127.0.0.1:<port>/_double/ (clock, requests,
faults, held, web-challenges/<id>/complete, users, sessions, accounts/<subject>/<hook>,
forget-dedupe); see testing/CloudDoubleControl.cpp.)";

}

// Exit codes: 2 for a bad option value, 1 when the socket pair or the listener cannot be set up,
// otherwise the result of the event loop.
int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("divavozaz-cloud-double"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(description));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
        QStringLiteral("Port to listen on; 0 picks a free one."), QStringLiteral("port"),
        QStringLiteral("0"));
    const QCommandLineOption scopeOption(QStringLiteral("scope"),
        QStringLiteral("Puts \"scope\" {\"product_id\", \"environment\"} in every reply that carries one."),
        QStringLiteral("product:environment"));
    parser.addOption(portOption);
    parser.addOption(scopeOption);
    // Ends the process by itself for --help and for unknown options.
    parser.process(application);

    prane::testing::CloudServiceDouble::Options options;
    bool portValid = false;
    const uint port = parser.value(portOption).toUInt(&portValid, 10);
    // "abc" and "-1" fail the conversion. 65536 converts but must be caught by the range test:
    // cast to quint16 it would become 0, which means a free port.
    if (!portValid || port > 65535) {
        std::fprintf(stderr, "divavozaz-cloud-double: --port takes a number from 0 to 65535\n");
        return 2;
    }
    options.port = quint16(port);
    if (parser.isSet(scopeOption)) {
        const QStringList parts = parser.value(scopeOption).split(u':');
        // Both halves must be there: "a" gives one part, "a:b:c" three, and ":b" an empty first
        // one.
        if (parts.size() != 2 || parts[0].isEmpty() || parts[1].isEmpty()) {
            std::fprintf(stderr, "divavozaz-cloud-double: --scope takes product:environment\n");
            return 2;
        }
        options.scope = prane::testing::CloudServiceDouble::Scope { parts[0], parts[1] };
    }

    // Has to precede the sigaction calls, as the handler writes to this descriptor.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return 1;
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &application, [] { QCoreApplication::quit(); });
    struct sigaction action { };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Lets system calls interrupted by the signal resume where possible instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    // Starts with the handlers already installed. A signal during start-up leaves its byte in the
    // socket, and the loop quits on it once exec() runs.
    prane::testing::CloudServiceDouble service(options);
    if (!service.start()) {
        std::fprintf(stderr, "divavozaz-cloud-double: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    std::printf("%s\n", qPrintable(service.baseAddress()));
    // Output to a pipe is buffered in blocks, so without the flush a parent process waiting for
    // the address line would not see it.
    std::fflush(stdout);
    const int result = application.exec();
    service.stop();
    return result;
}
