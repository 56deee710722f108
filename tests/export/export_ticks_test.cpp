// The export on the real window while it polls a vorn-sim device: the
// window stays live and every tick of the export's time is recorded.
#include <gtest/gtest.h>

#include <QDateEdit>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <filesystem>

#include "TempDir.h"
#include "devices/SelectedDeviceTicks.h"
#include "dialogs/CSaveData.h"
#include "recording/LocalTime.h"
#include "tests/devices/FormOnSim.h"
#include "window/CTolmexView.h"

namespace {

class ExportWhilePolling : public FormOnSim {};

TEST_F(ExportWhilePolling, EveryTickDuringALargeExportIsRecorded) {
    startWith({"addr=1,behaviour=fixed,pressure=42.5,temperature=21"});
    view->selectedDeviceTicks().setPeriod(50);
    // Selected first: once identified, the device's own recording is shown,
    // which would replace samples put in before.
    selectDevice(1);
    ASSERT_TRUE(waitFor([&] { return view->selectedDeviceTicks().isPolling(); }));
    // A million samples before now, so the writing lasts seconds.
    MeasurementHistory& history = view->history();
    const int64_t now = utcFromLocal(COleDateTime::currentTime());
    constexpr uint32_t kSamples = 1'000'000;
    for (uint32_t k = 0; k < kSamples; ++k) {
        history.recordUtc(now - kSamples + k, 100.0f, 20.0f);
        history.advanceCounter();
    }

    TempDir dir;
    recordingPrompts().folders = {QString::fromStdString(dir.path().string())};
    WhenModalShown([](QWidget* w) {
        auto* d = qobject_cast<CSaveData*>(w);
        ASSERT_NE(d, nullptr);
        qobject_cast<QDateEdit*>(d->control(CSaveData::IDC_START_DATE))
            ->setDate(QDate::currentDate().addDays(-30));
        for (const auto& [id, text] : {std::pair{CSaveData::IDC_END_HOUR, "23"},
                                       std::pair{CSaveData::IDC_END_MINUTE, "59"}}) {
            auto* e = qobject_cast<QLineEdit*>(d->control(id));
            e->selectAll();
            QTest::keyClicks(e, text);
        }
        QTest::mouseClick(qobject_cast<QPushButton*>(d->control(CSaveData::IDC_BROWSE)),
                          Qt::LeftButton);
        QTest::mouseClick(d->okButton(), Qt::LeftButton);
    });
    const size_t before = history.size();
    const int requestsBefore = sim->requestCount(1, 0x04);
    QElapsedTimer clock;
    clock.start();
    view->OnDataSave();
    ASSERT_EQ(view->exporting(), 1);
    ASSERT_TRUE(waitFor([&] { return view->exporting() == 0; }, std::chrono::seconds(120)));
    const qint64 elapsedMs = clock.elapsed();
    // Let the last tick's measurement come back.
    ASSERT_TRUE(waitFor([&] {
        return static_cast<int>(history.size() - before) >=
               sim->requestCount(1, 0x04) - requestsBefore;
    }));
    const size_t ticks = history.size() - before;

    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
    // The window kept its timer: a tick for (nearly) every period of the
    // export, not one for the whole of it. (Half leaves room for a busy
    // machine; a window blocked by the writing gets one or two.)
    EXPECT_GE(ticks, static_cast<size_t>(elapsedMs / 50 / 2)) << elapsedMs << " ms";
    // One sample per tick, each a real measurement: no gap.
    for (size_t i = before; i < history.size(); ++i) {
        ASSERT_EQ(history.pressure(i), 42.5f) << i;
    }
}

}  // namespace
