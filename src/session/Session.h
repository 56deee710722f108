#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "line/DeviceCommands.h"
#include "line/PollSchedule.h"
#include "link/PortIdentity.h"
#include "link/SerialPort.h"
#include "session/DeviceList.h"
#include "session/QueuedLine.h"
#include "session/WorkerThreads.h"

// What the subsystems of the window share: the port and its owner of the
// line, the device list, the current device, the search's state, and the
// export's threads. The form owns one and hands it
// to each subsystem.
//
// Threads: the fields belong to the main thread. The line's owner runs on a
// thread of its own and reports back through `line`'s queued signals.
class Session {
  public:
    Session() {
        QObject::connect(&deviceList_, &DeviceList::polledChanged, &line_, [this] {
            if (!searchRunning_) {
                pollListedDevices();
            }
        });
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() {
        releasePort();
        line_.owner().stop();
        workers_.endAll();
    }

    bool portOpen() const { return port_ && port_->isOpen(); }
    const SerialPortPtr& port() const { return port_; }
    // The line the port was opened with: its own rate, whatever rate a
    // device or a search has switched it to since.
    const LineSettings& portLine() const { return portLine_; }
    // Taken when the port opened, while its device node was there: how to
    // know the same adapter again once it has been unplugged.
    const std::optional<PortIdentity>& portIdentity() const { return portIdentity_; }
    void rememberPortIdentity(PortIdentity identity) { portIdentity_ = std::move(identity); }

    // Makes `opened` the port of the line, opened with `settings`; null
    // leaves the line without one.
    void takePort(SerialPortPtr opened, const LineSettings& settings) {
        port_ = std::move(opened);
        portLine_ = settings;
        line_.owner().setPort(port_);
        deviceList_.markAllStale();
    }

    // Closes the port, which ends a transaction under way on it at once, and
    // drops this session's reference. A search under way ends with it.
    void releasePort() {
        stopSearch();
        line_.owner().setPort(nullptr);
        if (port_) {
            port_->close();
            port_.reset();
        }
        deviceList_.markAllStale();
    }

    DeviceList& deviceList() { return deviceList_; }
    const DeviceList& deviceList() const { return deviceList_; }

    // The owner of the line polls what the list holds now. A search's finds
    // wait for its end: a slow device's late reply would be taken for the
    // answer of the address probed next.
    void pollListedDevices() { line_.owner().setDevices(deviceList_.polledDevices()); }

    // The selected device, on which the configuration commands work; none
    // until a line is selected, and again once the port closes.
    const std::optional<PolledDevice>& current() const { return current_; }
    void select(PolledDevice device) { current_ = device; }
    void deselect() { current_.reset(); }

    bool searchRunning() const { return searchRunning_; }
    // A search runs until `stop` is set (after the address it probes) and
    // searchEnded() is called.
    void searchStarted(std::shared_ptr<std::atomic<bool>> stop) {
        searchStop_ = std::move(stop);
        searchRunning_ = true;
    }
    void searchEnded() { searchRunning_ = false; }
    void stopSearch() {
        if (searchStop_) {
            searchStop_->store(true);
        }
    }

    QueuedLine& line() { return line_; }
    WorkerThreads& workers() { return workers_; }

  private:
    SerialPortPtr port_;
    LineSettings portLine_;
    std::optional<PortIdentity> portIdentity_;
    DeviceList deviceList_;
    std::optional<PolledDevice> current_;
    bool searchRunning_ = false;
    std::shared_ptr<std::atomic<bool>> searchStop_;
    // The owner of the line; declared after the state its results go to.
    QueuedLine line_;
    WorkerThreads workers_;
};
