/*
 * Shows the port's line settings in a row of fixed-width label panes. The constructor makes one
 * label for each initial text, and later changes go through SetPaneText(), which ignores an index
 * outside the row.
 */
#include "settings/CMyStatusBar.h"

#include <QLabel>

namespace {

// Besides being shown first, each text sets its pane's width in the constructor, so its padding
// spaces matter.
const std::array<QString, CMyStatusBar::kPaneCount> kInitialTexts{
    "  port:   ----    ", "baud:   ----    ", "bits: -  ",
    "parity:   ----    ", "stop bits: --- ",  "    Ошибок нет     ",
};

QString parityName(int code) {
    static const std::array<const char*, 5> names{"NO", "ODD", "EVEN", "MARK", "SPACE"};
    // Code 2 gives "EVEN"; -1 or 5 gives an empty text instead of reading outside the table.
    return code >= 0 && code < static_cast<int>(names.size()) ? names[code] : "";
}

QString stopBitsName(int code) {
    static const std::array<const char*, 3> names{"1", "1.5", "2"};
    // The codes are positions, not bit counts: 1 means "1.5" and 0 means "1".
    return code >= 0 && code < static_cast<int>(names.size()) ? names[code] : "";
}

}  // namespace

CMyStatusBar::CMyStatusBar(QWidget* parent) : QStatusBar(parent) {
    // The frame has a fixed size, so there is nothing to grip.
    setSizeGripEnabled(false);
    for (int i = 0; i < kPaneCount; ++i) {
        auto* pane = new QLabel(kInitialTexts[i], this);
        pane->setTextFormat(Qt::PlainText);
        pane->setObjectName(QStringLiteral("pane%1").arg(i));
        pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        const int frame = 2 * pane->frameWidth() + pane->margin() * 2;
        // A text 90 pixels wide in a frame of 1 with no margin gives 90 + 2 + 2 = 94.
        pane->setFixedWidth(pane->fontMetrics().horizontalAdvance(kInitialTexts[i]) + frame + 2);
        addWidget(pane);
        panes_[i] = pane;
    }
}

void CMyStatusBar::SetPaneText(int index, const QString& text) {
    if (index < 0 || index >= kPaneCount) {
        return;
    }
    panes_[index]->setText(text);
    // Paints at once; setText() alone waits for the event loop, which a busy main thread would
    // hold up.
    panes_[index]->repaint();
}

QString CMyStatusBar::paneText(int index) const {
    return index >= 0 && index < kPaneCount ? panes_[index]->text() : QString();
}

int CMyStatusBar::paneWidth(int index) const {
    return index >= 0 && index < kPaneCount ? panes_[index]->width() : 0;
}

void CMyStatusBar::ShowLineSettings(const QString& portName, uint32_t baudRate, int byteSize,
                                    int parity, int stopBits) {
    SetPaneText(PortPane, QStringLiteral("  port: %1  ").arg(portName));
    SetPaneText(BaudPane, QStringLiteral("  baud: %1  ").arg(baudRate));
    SetPaneText(BitsPane, QStringLiteral("  bits: %1  ").arg(byteSize));
    SetPaneText(ParityPane, QStringLiteral("  parity: %1  ").arg(parityName(parity)));
    SetPaneText(StopBitsPane, QStringLiteral("  stop bits: %1  ").arg(stopBitsName(stopBits)));
}

void CMyStatusBar::ClearLineSettings() {
    SetPaneText(PortPane, "  port: ----   ");
    SetPaneText(BaudPane, "  baud: ----  ");
    SetPaneText(BitsPane, "  bits: ----  ");
    SetPaneText(ParityPane, "  parity: ----  ");
    SetPaneText(StopBitsPane, "  stop bits: ----  ");
}
