/*
 * Checks the texts, widths and tooltips of the status bar's panes. The tests with numbered panes
 * read back what ShowLineSettings, ClearLineSettings, setLinkState or SetPaneText left there. The
 * port pane gets extra checks, because it shows a shortened path and keeps the whole one as its
 * tooltip. The last test follows the separate publishing pane through its states by one label
 * pointer.
 */
#include <gtest/gtest.h>

#include <QLabel>

#include "tests/window/GuiTest.h"
#include "window/CMyStatusBar.h"

namespace {

TEST(StatusBarTest, StartsWithTheInitialTexts) {
    CMyStatusBar bar;
    const QStringList expected{"  port:   ----    ", "baud:   ----    ", "bits: -  ",
                               "parity:   ----    ", "stop bits: --- ",  "    Ошибок нет     "};
    // The list holds six texts, so kPaneCount must not grow past six without a new entry here, or
    // the index runs off its end.
    for (int i = 0; i < CMyStatusBar::kPaneCount; ++i) {
        EXPECT_EQ(bar.paneText(i), expected[i]) << i;
    }
}

TEST(StatusBarTest, ShowsTheLineSettingsOfAnOpenedPort) {
    CMyStatusBar bar;
    // The last two arguments are codes, not counts: parity 0 reads "NO" and stop bits 0 reads "1".
    bar.ShowLineSettings("COM1", 9600, 8, 0, 0);
    EXPECT_EQ(bar.paneText(0), "  port: COM1  ");
    EXPECT_EQ(bar.paneText(1), "  baud: 9600  ");
    EXPECT_EQ(bar.paneText(2), "  bits: 8  ");
    EXPECT_EQ(bar.paneText(3), "  parity: NO  ");
    EXPECT_EQ(bar.paneText(4), "  stop bits: 1  ");
    EXPECT_EQ(bar.paneText(5), "    Ошибок нет     ");
}

// One number serves as both the parity code and the stop bits code, so a row can have a name for
// one and none for the other, as code 3 does.
struct CodeRow {
    int code;
    const char* parity;
    const char* stopBits;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of CodeRow; without
// it a failure prints the raw bytes of the struct.
void PrintTo(const CodeRow& row, std::ostream* out) {
    *out << "code " << row.code;
}

class CodeNameTest : public ::testing::TestWithParam<CodeRow> {};

TEST_P(CodeNameTest, NamesParityAndStopBits) {
    CMyStatusBar bar;
    bar.ShowLineSettings("COM1", 9600, 8, GetParam().code, GetParam().code);
    EXPECT_EQ(bar.paneText(3), QStringLiteral("  parity: %1  ").arg(GetParam().parity));
    EXPECT_EQ(bar.paneText(4), QStringLiteral("  stop bits: %1  ").arg(GetParam().stopBits));
}

// Code 1 gives "  parity: ODD  " and "  stop bits: 1.5  ". Stop bits end at code 2 and parity at
// code 4; beyond those, and at -1, the name is empty but the label and its spaces remain.
INSTANTIATE_TEST_SUITE_P(Codes, CodeNameTest,
                         ::testing::Values(CodeRow{0, "NO", "1"}, CodeRow{1, "ODD", "1.5"},
                                           CodeRow{2, "EVEN", "2"}, CodeRow{3, "MARK", ""},
                                           CodeRow{4, "SPACE", ""}, CodeRow{5, "", ""},
                                           CodeRow{-1, "", ""}));

TEST(StatusBarTest, ClearingDiffersFromTheInitialTexts) {
    CMyStatusBar bar;
    bar.ShowLineSettings("COM1", 9600, 8, 0, 0);
    // A port is shown first, so that the dashes come from clearing. The spacing is part of the
    // check: the cleared port pane has two leading and three trailing spaces, unlike its initial
    // text.
    bar.ClearLineSettings();
    EXPECT_EQ(bar.paneText(0), "  port: ----   ");
    EXPECT_EQ(bar.paneText(1), "  baud: ----  ");
    EXPECT_EQ(bar.paneText(2), "  bits: ----  ");
    EXPECT_EQ(bar.paneText(3), "  parity: ----  ");
    EXPECT_EQ(bar.paneText(4), "  stop bits: ----  ");
}

TEST(StatusBarTest, PanesKeepTheWidthOfTheirFirstText) {
    CMyStatusBar bar;
    // The bar is shown before measuring, so that the layout has given the panes real widths. Both
    // widths are taken before the longer texts arrive.
    bar.show();
    const int linkWidth = bar.paneWidth(CMyStatusBar::LinkPane);
    const int portWidth = bar.paneWidth(CMyStatusBar::PortPane);
    EXPECT_GT(linkWidth, 0);
    bar.setLinkState("Нет ответа от устройства, очень длинный текст");
    bar.ShowLineSettings("/tmp/vorn-demo.abcdef/line", 9600, 8, 0, 0);
    EXPECT_EQ(bar.paneText(CMyStatusBar::LinkPane),
              "Нет ответа от устройства, очень длинный текст");
    EXPECT_EQ(bar.paneWidth(CMyStatusBar::LinkPane), linkWidth);
    EXPECT_EQ(bar.paneWidth(CMyStatusBar::PortPane), portWidth);
}

// The room a pane's text has, inside its frame.
int textRoom(const CMyStatusBar& bar, int pane) {
    // The label is found by its object name, "pane0" for pane 0, so renaming the labels breaks
    // this helper.
    const auto* label = bar.findChild<QLabel*>(QStringLiteral("pane%1").arg(pane));
    return label->contentsRect().width();
}

int textWidth(const CMyStatusBar& bar, const QString& text) {
    // Measures with the font of pane 0, whichever pane the text belongs to, so the fit checks rely
    // on the panes sharing one font.
    return bar.findChild<QLabel*>("pane0")->fontMetrics().horizontalAdvance(text);
}

class TypicalPortNameTest : public ::testing::TestWithParam<const char*> {};

TEST_P(TypicalPortNameTest, ShowsWholeWithoutDev) {
    CMyStatusBar bar;
    bar.show();
    const QString path = GetParam();
    bar.ShowLineSettings(path, 9600, 8, 0, 0);
    // "/dev/pts/12" is expected as "pts/12", while "COM1" has no such prefix and stays as it is.
    const QString shown = path.startsWith("/dev/") ? path.mid(5) : path;
    EXPECT_EQ(bar.paneText(CMyStatusBar::PortPane), "  port: " + shown + "  ");
    // An elided text would also fit, so the exact comparison above is what proves that the name is
    // whole.
    EXPECT_LE(textWidth(bar, bar.paneText(CMyStatusBar::PortPane)),
              textRoom(bar, CMyStatusBar::PortPane));
    EXPECT_EQ(bar.paneToolTip(CMyStatusBar::PortPane), path);
}

INSTANTIATE_TEST_SUITE_P(Names, TypicalPortNameTest,
                         ::testing::Values("/dev/ttyUSB0", "/dev/ttyUSB10", "/dev/ttyACM1",
                                           "/dev/ttyS0", "/dev/pts/12", "COM1"));

TEST(StatusBarTest, ElidesALongPortNameInTheMiddleWithTheWholeAsTooltip) {
    CMyStatusBar bar;
    bar.show();
    const QString path = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    bar.ShowLineSettings(path, 9600, 8, 0, 0);
    const QString text = bar.paneText(CMyStatusBar::PortPane);
    // The name starts right after the label, so the whole directory "/dev/serial/by-id/" is gone
    // here, not just "/dev/". The character 0x2026 is the ellipsis.
    EXPECT_TRUE(text.startsWith("  port: usb-F")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("port0  ")) << text.toStdString();
    EXPECT_TRUE(text.contains(QChar(0x2026))) << text.toStdString();
    EXPECT_LE(textWidth(bar, text), textRoom(bar, CMyStatusBar::PortPane));
    EXPECT_EQ(bar.paneToolTip(CMyStatusBar::PortPane), path);

    bar.ClearLineSettings();
    EXPECT_EQ(bar.paneText(CMyStatusBar::PortPane), "  port: ----   ");
    // Clearing must take the tooltip away too, or it would still name the closed port.
    EXPECT_EQ(bar.paneToolTip(CMyStatusBar::PortPane), QString());
}

TEST(StatusBarTest, IgnoresAPaneThatDoesNotExist) {
    CMyStatusBar bar;
    // Valid panes are 0 to 5, so these are the nearest numbers outside. Pane 5 is read afterwards
    // to show that 6 was not clamped to the last pane.
    bar.SetPaneText(6, "x");
    bar.SetPaneText(-1, "x");
    EXPECT_EQ(bar.paneText(6), QString());
    EXPECT_EQ(bar.paneText(5), "    Ошибок нет     ");
}

}  // namespace

// The window's MQTT publishing: a pane of its own, there only while
// publishing is on, with the details as its tooltip.
TEST(StatusBarTest, ShowsThePublishingStateInAPaneOfItsOwn) {
    using Publishing = CMyStatusBar::Publishing;
    CMyStatusBar bar;
    const QLabel* pane = bar.publishingPane();
    ASSERT_NE(pane, nullptr);
    // A child of a hidden window counts as invisible anyway, so only after this call does the next
    // check say something about the pane itself.
    bar.show();
    EXPECT_FALSE(pane->isVisible());
    const struct {
        Publishing state;
        size_t backlog;
        const char* details;
        const char* text;
    } rows[] = {
        {Publishing::NoConnection, 0, "broker unreachable: mqtt://b:1883: Connection refused",
         "MQTT: нет связи"},
        {Publishing::NoConnection, 340, "connection to mqtt://b:1883 lost; trying again",
         "MQTT: нет связи, в очереди 340"},
        {Publishing::Delivered, 0, "connected to mqtt://b:1883", "MQTT: передано"},
        {Publishing::Delivered, 12, "connected to mqtt://b:1883", "MQTT: передано, в очереди 12"},
    };
    // The rows run on one bar, so each also shows that nothing of the previous state remains: a
    // backlog of 340 followed by 0 drops the queue part.
    for (const auto& row : rows) {
        bar.setPublishing(row.state, row.backlog, row.details);
        EXPECT_TRUE(pane->isVisible()) << row.text;
        EXPECT_EQ(pane->text(), row.text);
        EXPECT_EQ(pane->toolTip(), row.details);
        // The link's pane keeps its own text.
        EXPECT_EQ(bar.paneText(CMyStatusBar::LinkPane), "    Ошибок нет     ");
    }
    // Off wins over the other arguments: the backlog of 12 and the details are passed, yet the
    // pane hides and its tooltip is emptied.
    bar.setPublishing(Publishing::Off, 12, "disconnected");
    EXPECT_FALSE(pane->isVisible());
    EXPECT_EQ(pane->toolTip(), "");
    // A temporary message would cover the ordinary panes, so the publishing state must not be
    // shown as one.
    EXPECT_TRUE(bar.currentMessage().isEmpty());
}
