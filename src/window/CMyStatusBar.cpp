/*
 * Keeps the status bar's row of fixed-width panes and one extra pane for MQTT publishing.
 * ShowLineSettings() and ClearLineSettings() fill the port, baud, bits, parity and stop bits panes
 * through SetPaneText(), which checks the index and repaints at once. The initial texts also set
 * the widths, so later texts do not move the panes. The publishing pane is not among the numbered
 * ones and is changed through setPublishing() alone.
 */
#include "window/CMyStatusBar.h"

#include <QLabel>
#include <algorithm>

namespace {

const std::array<QString, CMyStatusBar::kPaneCount> kInitialTexts{
    "  port:   ----    ", "baud:   ----    ", "bits: -  ",
    "parity:   ----    ", "stop bits: --- ",  "    Ошибок нет     ",
};

// The port pane is as wide as this text, so that the usual names fit whole
// ("ttyUSB0", "ttyACM1", "pts/12") with room to spare for the ends of a
// longer one; the six panes still fit the frame.
const QString kTypicalPortText = QStringLiteral("  port: /dev/ttyUSB10  ");
const QString kPortFormat = QStringLiteral("  port: %1  ");

QString parityName(int code) {
    static const std::array<const char*, 5> names{"NO", "ODD", "EVEN", "MARK", "SPACE"};
    // The code is an index: 2 gives "EVEN". A code outside the table gives an empty name.
    return code >= 0 && code < static_cast<int>(names.size()) ? names[code] : "";
}

QString stopBitsName(int code) {
    static const std::array<const char*, 3> names{"1", "1.5", "2"};
    // The code is not the number of stop bits: 0 means 1, 1 means 1.5 and 2 means 2.
    return code >= 0 && code < static_cast<int>(names.size()) ? names[code] : "";
}

}  // namespace

CMyStatusBar::CMyStatusBar(QWidget* parent) : QStatusBar(parent) {
    // The frame has a fixed size, so there is nothing to grip.
    setSizeGripEnabled(false);
    for (int i = 0; i < kPaneCount; ++i) {
        auto* pane = new QLabel(kInitialTexts[i], this);
        // Plain text keeps a label from reading a port name or message with angle brackets as
        // markup.
        pane->setTextFormat(Qt::PlainText);
        pane->setObjectName(QStringLiteral("pane%1").arg(i));
        pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        // The frame and the margin take room on both sides of the text, so both count twice.
        const int frame = 2 * pane->frameWidth() + pane->margin() * 2;
        int textWidth = pane->fontMetrics().horizontalAdvance(kInitialTexts[i]);
        if (i == PortPane) {
            textWidth =
                std::max(textWidth, pane->fontMetrics().horizontalAdvance(kTypicalPortText));
        }
        pane->setFixedWidth(textWidth + frame + 2);
        addWidget(pane);
        panes_[i] = pane;
    }
    publishingPane_ = new QLabel(this);
    publishingPane_->setTextFormat(Qt::PlainText);
    publishingPane_->setObjectName(QStringLiteral("publishingPane"));
    publishingPane_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // A permanent widget sits at the right end and is not covered by the bar's temporary messages.
    addPermanentWidget(publishingPane_);
    publishingPane_->hide();
}

// Off hides the pane and drops its old text and tooltip. Delivered has its own words, and any
// other state reads as no connection. The queue is added when it is not empty: a backlog of 12
// without a connection gives "MQTT: нет связи, в очереди 12".
void CMyStatusBar::setPublishing(Publishing state, size_t backlog, const QString& details) {
    if (state == Publishing::Off) {
        publishingPane_->hide();
        publishingPane_->clear();
        publishingPane_->setToolTip(QString());
        return;
    }
    QString text = state == Publishing::Delivered ? QStringLiteral("MQTT: передано")
                                                  : QStringLiteral("MQTT: нет связи");
    if (backlog > 0) {
        text += QStringLiteral(", в очереди %1").arg(backlog);
    }
    publishingPane_->setText(text);
    publishingPane_->setToolTip(details);
    publishingPane_->show();
}

void CMyStatusBar::SetPaneText(int index, const QString& text) {
    if (index < 0 || index >= kPaneCount) {
        return;
    }
    panes_[index]->setText(text);
    // repaint() draws before it returns, so the text appears even when the caller then keeps the
    // event loop waiting; update() would not.
    panes_[index]->repaint();
}

QString CMyStatusBar::paneText(int index) const {
    // The getters accept any index and answer a wrong one with an empty string or a zero width.
    return index >= 0 && index < kPaneCount ? panes_[index]->text() : QString();
}

QString CMyStatusBar::paneToolTip(int index) const {
    return index >= 0 && index < kPaneCount ? panes_[index]->toolTip() : QString();
}

int CMyStatusBar::paneWidth(int index) const {
    return index >= 0 && index < kPaneCount ? panes_[index]->width() : 0;
}

void CMyStatusBar::ShowLineSettings(const QString& portName, uint32_t baudRate, int byteSize,
                                    int parity, int stopBits) {
    showPortName(portName);
    SetPaneText(BaudPane, QStringLiteral("  baud: %1  ").arg(baudRate));
    SetPaneText(BitsPane, QStringLiteral("  bits: %1  ").arg(byteSize));
    SetPaneText(ParityPane, QStringLiteral("  parity: %1  ").arg(parityName(parity)));
    SetPaneText(StopBitsPane, QStringLiteral("  stop bits: %1  ").arg(stopBitsName(stopBits)));
}

// Shows the port's name without its folder, shortened in the middle if the pane is too narrow, and
// puts the full name in the tooltip.
void CMyStatusBar::showPortName(const QString& portName) {
    QLabel* pane = panes_[PortPane];
    // The folders that every such name shares tell nothing.
    QString shown = portName;
    // The longer folder comes first, because a by-id path starts with "/dev/" as well and would
    // otherwise keep "serial/by-id/". The break stops after one folder is removed.
    for (const QString& folder : {QStringLiteral("/dev/serial/by-id/"), QStringLiteral("/dev/")}) {
        if (shown.startsWith(folder)) {
            shown = shown.mid(folder.size());
            break;
        }
    }
    const QFontMetrics metrics = pane->fontMetrics();
    // The room for the name is the pane's inner width less its margins and the width of the format
    // with an empty name, that is, of the fixed words and spaces.
    const int room = pane->contentsRect().width() - 2 * pane->margin() -
                     metrics.horizontalAdvance(kPortFormat.arg(QString()));
    // Eliding in the middle keeps both ends visible, where long names tend to differ.
    SetPaneText(PortPane, kPortFormat.arg(metrics.elidedText(shown, Qt::ElideMiddle, room)));
    pane->setToolTip(portName);
}

void CMyStatusBar::ClearLineSettings() {
    // Cleared by hand, since the port text below is set without showPortName() and the old port's
    // full name would otherwise remain.
    panes_[PortPane]->setToolTip(QString());
    SetPaneText(PortPane, "  port: ----   ");
    SetPaneText(BaudPane, "  baud: ----  ");
    SetPaneText(BitsPane, "  bits: ----  ");
    SetPaneText(ParityPane, "  parity: ----  ");
    SetPaneText(StopBitsPane, "  stop bits: ----  ");
}
