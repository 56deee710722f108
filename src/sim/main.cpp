// vorn-sim: a simulated line of transmitters on a pseudo-terminal.
#include <fcntl.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/GatewayLine.h"
#include "sim/PseudoTerminal.h"
#include "sim/SignalPipe.h"
#include "sim/SimLog.h"
#include "sim/SimOptions.h"
#include "sim/SimServer.h"
#include "sim/TcpLine.h"
#include "sim/UsageError.h"

namespace {

int usageFailure(const char* text) {
    std::fprintf(stderr, "vorn-sim: %s\n", text);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    SimOptions options;
    try {
        options = parseSimOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        return usageFailure(e.what());
    }
    if (options.help) {
        std::fputs(kSimUsage, stdout);
        return 0;
    }

    std::signal(SIGPIPE, SIG_IGN);
    // Started in the background of a terminal, reading stdin must fail
    // rather than stop the process.
    std::signal(SIGTTIN, SIG_IGN);
#ifdef __linux__
    // Paced bytes at 38400 bit/s are 260 us apart: wake up on time.
    prctl(PR_SET_TIMERSLACK, 1000UL);
#endif

    int logFd = STDERR_FILENO;
    if (!options.logPath.empty()) {
        logFd = ::open(options.logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC,
                       0644);
        if (logFd < 0) {
            const std::string text = "--log " + options.logPath + ": " + std::strerror(errno);
            return usageFailure(text.c_str());
        }
    }

    try {
        SignalPipe signals({SIGINT, SIGTERM, SIGHUP, SIGUSR1});
        const SimLog log(logFd);
        std::unique_ptr<ServedLine> served;
        if (!options.serve) {
            served = std::make_unique<PluggableLine>(options.line, options.linkPath);
        } else if (options.serve->kind == LineKind::Socket) {
            served = std::make_unique<TcpLine>(options.serve->host, options.serve->port);
        } else {
            const auto kind = options.serve->kind == LineKind::Rfc2217
                                  ? GatewayLine::Kind::Rfc2217
                                  : GatewayLine::Kind::ModbusTcp;
            served = std::make_unique<GatewayLine>(kind, options.serve->host, options.serve->port,
                                                   options.line, options.echo, log);
        }
        SimServer server(options, *served, log);
        // The line is ready once its address is out: requests written from
        // now on wait in the pseudo-terminal, or connections in the
        // listener's queue, until the loop reads them.
        std::printf("%s\n", served->address().c_str());
        std::fflush(stdout);
        server.run(STDIN_FILENO, signals);
    } catch (const UsageError& e) {
        return usageFailure(e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vorn-sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
