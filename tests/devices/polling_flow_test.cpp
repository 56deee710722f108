// The whole road of live values through the real widgets, with the worker
// threads doing their part: built and run under ThreadSanitizer too.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListView>

#include "tests/devices/FormFixture.h"
#include "window/Graphic.h"

// Under ThreadSanitizer: Qt's libraries are not instrumented, and their own
// thread pool (the raster engine's parallel fills) would be reported through
// the allocator and memmove interceptors. Those calls are ignored when they
// come from such a library; every access of ours is still checked, and Qt's
// event wake-ups still order the threads. TSAN_OPTIONS can override it.
extern "C" const char* __tsan_default_options() {
    return "ignore_noninstrumented_modules=1";
}

namespace {

using namespace std::chrono_literals;

class PollingFlowTest : public FormTest {};

TEST_F(PollingFlowTest, SelectPollSwitchDevicesAndCloseThePortWhilePolling) {
    openLine(
        {"addr=1,serial=501,lower=0,upper=200,behaviour=fixed,pressure=42."
         "42,temperature=21.5",
         "addr=2,serial=502,lower=0,upper=400,behaviour=normal"});
    view->selectedDeviceTicks().setPeriod(50);
    addThroughDialog("1");
    addThroughDialog("2");

    clickLine(0);
    ASSERT_TRUE(WaitUntil([&] { return parts.pressureEdit->text() == "42.42"; }, 10s));
    EXPECT_EQ(parts.temperatureEdit->text(), "21.5");
    ASSERT_TRUE(waitForSamples(2, 10s));
    EXPECT_EQ(history().deviceNumber(0), 501);
    EXPECT_EQ(history().pressure(0), 42.42f);

    clickLine(1);
    auto lastDevice = [&] {
        return history().size() > 0 ? history().deviceNumber(history().size() - 1) : 0;
    };
    ASSERT_TRUE(WaitUntil([&] { return lastDevice() == 502; }, 10s));
    const size_t atSwitch = history().size();
    ASSERT_TRUE(waitForSamples(atSwitch + 2, 10s));
    EXPECT_NE(parts.pressureEdit->text(), "42.42");
    EXPECT_TRUE(view->selectedDeviceTicks().isPolling());

    // "Закрыть" while the line measures.
    view->command(32778)->trigger();
    EXPECT_TRUE(WaitUntil([&] { return !view->selectedDeviceTicks().isPolling(); }));
    EXPECT_FALSE(view->session().current().has_value());
    ASSERT_TRUE(WaitUntil([&] { return parts.pressureEdit->text().isEmpty(); }));
    EXPECT_EQ(parts.chart->tickCount, static_cast<int>(history().size()));
}

}  // namespace
