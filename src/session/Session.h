#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "link/PortIdentity.h"
#include "link/SerialPort.h"
#include "link/Transactions.h"
#include "session/AutoResetEvent.h"
#include "session/DeviceList.h"
#include "session/MeasureRequests.h"
#include "session/WorkerThreads.h"

// Models whose number ends in the decimal digit 8 have the calibrations and
// the baud-rate change.
constexpr bool hasCalibrations(uint16_t model) {
    return model % 10 == 8;
}

// What the subsystems of the window share: the port, the device list, the
// current device and what is known of it, the search's state, and the
// workers with their stop event and lock. The form owns one and hands it to
// each subsystem.
//
// Threads: the fields belong to the main thread. Workers get copies of the
// port and the context when they start, and share only stopEvent, the
// workers' lock and the measure requests, which are made for it.
class Session {
  public:
    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    // Ends every worker before the state they were started with goes.
    ~Session() {
        stopWorker();
        workers.endAll();
    }

    bool portOpen() const { return port && port->isOpen(); }

    // Tells the worker that holds the line to end: sets stopEvent and ends
    // the polling's wait for its next tick.
    void stopWorker() {
        stopEvent.set();
        if (measureRequests) {
            measureRequests->stop();
        }
    }

    // Marks the port closed, so that a worker still holding it does no more
    // I/O, and drops this session's reference.
    void releasePort() {
        stopWorker();
        if (port) {
            port->close();
            port.reset();
        }
    }

    SerialPortPtr port;
    // Taken when the port opened, while its device node was there: how to
    // know the same adapter again once it has been unplugged.
    std::optional<PortIdentity> portIdentity;
    DeviceList deviceList;
    DeviceContextPtr deviceContext;  // the current device; null when none
    uint16_t lowerLimit = 0;
    uint16_t upperLimit = 0;
    uint16_t lastModel = 0;  // of the last successful model read; 0 before one

    bool searchRunning = false;
    uint64_t latestSearch = 0;  // number of the newest search started

    AutoResetEvent stopEvent{true};
    // The polling worker's ticks; set while a worker polls.
    std::shared_ptr<MeasureRequests> measureRequests;
    // Declared after the state the workers are started with.
    WorkerThreads workers;
};
