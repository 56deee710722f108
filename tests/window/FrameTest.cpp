/*
 * Clears what an earlier test left before building the window, then looks up its widgets once
 * exposed.
 */
#include "tests/window/FrameTest.h"

#include <QTest>

#include "tests/window/GuiTest.h"

void FrameTest::SetUp() {
    ClearStoredSettings();
    recordingPrompts().clear();
    frame = std::make_unique<CMainFrame>();
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    view = frame->view();
    parts = FormParts(*view);
}
