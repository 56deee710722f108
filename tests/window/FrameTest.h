#pragma once

// The real window, offscreen and exposed, with no stored settings and no
// recorded prompts: the start of every test that works the form.

#include <gtest/gtest.h>

#include <memory>

#include "tests/window/FormParts.h"
#include "window/CMainFrame.h"
#include "window/CTolmexView.h"

class FrameTest : public ::testing::Test {
  protected:
    // Derived fixtures call this first and stop on HasFatalFailure().
    void SetUp() override;

    std::unique_ptr<CMainFrame> frame;
    CTolmexView* view = nullptr;
    FormParts parts;  // the form's widgets
};
