#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "line/PollSchedule.h"
#include "link/PortIdentity.h"
#include "link/SerialPort.h"
#include "session/DeviceList.h"
#include "session/QueuedLine.h"
#include "session/WorkerThreads.h"

// Models whose number ends in the decimal digit 8 have the calibrations and
// the baud-rate change.
constexpr bool hasCalibrations(uint16_t model) {
    return model % 10 == 8;
}

// What the subsystems of the window share: the port and its owner of the
// line, the device list, the current device and what is known of it, the
// search's state, and the export's threads. The form owns one and hands it
// to each subsystem.
//
// Threads: the fields belong to the main thread. The line's owner runs on a
// thread of its own and reports back through `line`'s queued signals.
class Session {
  public:
    Session() {
        QObject::connect(&deviceList, &DeviceList::polledChanged, &line, [this] {
            if (!searchRunning) {
                pollListedDevices();
            }
        });
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() {
        releasePort();
        line.owner().stop();
        workers.endAll();
    }

    bool portOpen() const { return port && port->isOpen(); }

    // Makes `opened` the port of the line, opened with `settings`.
    void takePort(SerialPortPtr opened, const LineSettings& settings) {
        port = std::move(opened);
        portLine = settings;
        line.owner().setPort(port);
        deviceList.markAllStale();
    }

    // Closes the port, which ends a transaction under way on it at once, and
    // drops this session's reference. A search under way ends with it.
    void releasePort() {
        stopSearch();
        line.owner().setPort(nullptr);
        if (port) {
            port->close();
            port.reset();
        }
        deviceList.markAllStale();
    }

    // The owner of the line polls what the list holds now. A search's finds
    // wait for its end: a slow device's late reply would be taken for the
    // answer of the address probed next.
    void pollListedDevices() { line.owner().setDevices(deviceList.polledDevices()); }

    void stopSearch() {
        if (searchStop) {
            searchStop->store(true);
        }
    }

    SerialPortPtr port;
    // The line the port was opened with: its own rate, whatever rate a
    // device or a search has switched it to since.
    LineSettings portLine;
    // Taken when the port opened, while its device node was there: how to
    // know the same adapter again once it has been unplugged.
    std::optional<PortIdentity> portIdentity;
    DeviceList deviceList;
    // The selected device, on which the configuration commands work; none
    // until a line is selected, and again once the port closes.
    std::optional<PolledDevice> current;
    uint16_t lowerLimit = 0;
    uint16_t upperLimit = 0;
    uint16_t lastModel = 0;  // of the last successful model read; 0 before one

    bool searchRunning = false;
    // Set to end the search under way after the address it probes.
    std::shared_ptr<std::atomic<bool>> searchStop;

    // The owner of the line; declared after the state its results go to.
    QueuedLine line;
    WorkerThreads workers;
};
