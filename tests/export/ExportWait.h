#pragma once

#include <QCoreApplication>
#include <QTest>

#include <chrono>

#include "keeping/ExportPipeline.h"
#include "session/WorkerThreads.h"

// Runs the command "Сохранить" and serves the window's events until the
// export has ended (its writer's worker included); false at the deadline.
inline bool exportAndWait(WorkerThreads& workers, bool portOpen, bool deviceSelected,
                          const MeasurementHistory& history, ExportEnvironment environment,
                          QWidget* window = nullptr,
                          std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    bool ended = false;
    environment.finished = [&ended] { ended = true; };
    dataSaveCommand(portOpen, deviceSelected, history, workers, window, environment);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qWait(1);
    }
    return ended;
}
