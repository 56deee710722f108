// The Windows serial port, exercised from inside Wine; tests/wine reads
// what it prints.
//
//   win_port_check timeout PORT ADDR [BAUD]
//                                      the read of a measurement reply from a
//                                      silent device: "bytes=N ms=T"
//   win_port_check hold PORT BAUD BITS PARITY STOP
//                                      opens with the settings, prints "open",
//                                      keeps the port until its standard
//                                      input ends, closes
//   win_port_check twice PORT          opens PORT, then again while open:
//                                      "second: <failure text>|<reason>"
//   win_port_check ports               the serial-port map, one a line
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "link/ModbusFrame.h"
#include "link/RegisterMap.h"
#include "link/SerialPort.h"
#include "link/WinSerialPort.h"
#include "texts/LinkTexts.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: win_port_check timeout|hold|twice|ports ...\n");
    return 2;
}

uint8_t byteArg(const char* text) {
    return static_cast<uint8_t>(std::strtoul(text, nullptr, 10));
}

int timeoutRead(const std::string& port, uint8_t address, uint32_t baud) {
    SerialPortPtr line = OpenSerialPort(baud, port, 8, 0, 0);
    uint8_t request[kReadRequestLength];
    const size_t length = BuildReadInputRegisters(std::span(request), address, kTemperatureRegister,
                                                  kMeasurementRegisterCount);
    if (!line->purge() || line->write(request, length) != static_cast<int>(length)) {
        std::printf("write failed\n");
        return 1;
    }
    uint8_t reply[13];
    const auto start = std::chrono::steady_clock::now();
    const int got = line->read(reply, sizeof reply);
    const auto took = std::chrono::steady_clock::now() - start;
    std::printf("bytes=%d ms=%lld\n", got,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    return 0;
}

int hold(char** argv) {
    SerialPortPtr line =
        OpenSerialPort(static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)), argv[2],
                       byteArg(argv[4]), byteArg(argv[5]), byteArg(argv[6]));
    std::printf("open\n");
    std::fflush(stdout);
    // As long as the test needs, however slowly its next Wine command starts.
    while (std::fgetc(stdin) != EOF) {
    }
    line->close();
    return 0;
}

int twice(const std::string& port) {
    SerialPortPtr first = OpenSerialPort(9600, port, 8, 0, 0);
    try {
        SerialPortPtr second = OpenSerialPort(9600, port, 8, 0, 0);
        std::printf("second: open\n");
    } catch (const SerialPortError& e) {
        std::printf("second: %s|%s\n", PortStepText(e.step()).c_str(),
                    OpenFailureText(e.reason()).c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    try {
        if (command == "timeout" && (argc == 4 || argc == 5)) {
            const uint32_t baud =
                argc == 5 ? static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)) : 9600;
            return timeoutRead(argv[2], byteArg(argv[3]), baud);
        }
        if (command == "hold" && argc == 7) {
            return hold(argv);
        }
        if (command == "twice" && argc == 3) {
            return twice(argv[2]);
        }
        if (command == "ports" && argc == 2) {
            for (const std::string& name : WindowsSerialPortNames()) {
                std::printf("%s\n", name.c_str());
            }
            return 0;
        }
    } catch (const SerialPortError& e) {
        std::printf("failed: %s|%s\n", PortStepText(e.step()).c_str(),
                    OpenFailureText(e.reason()).c_str());
        return 1;
    }
    return usage();
}
