#pragma once

#include <QStatusBar>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>

class QLabel;

// The frame's status bar: five panes with the open port's line settings and
// a sixth with the state of the link. Every pane keeps the width of its
// first text, the port's pane that of a typical port name; longer texts are
// cut at that width, except the port's name, which loses its middle and
// shows whole as the pane's tooltip.
class CMyStatusBar : public QStatusBar {
    Q_OBJECT
  public:
    static constexpr int kPaneCount = 6;
    // Pane indexes (the indicators 4..9 in order).
    enum Pane { PortPane = 0, BaudPane, BitsPane, ParityPane, StopBitsPane, LinkPane };

    explicit CMyStatusBar(QWidget* parent = nullptr);

    // Sets a pane's text and repaints it at once. An index outside 0..5 is
    // ignored.
    void SetPaneText(int index, const QString& text);
    QString paneText(int index) const;
    QString paneToolTip(int index) const;
    int paneWidth(int index) const;

    // The link-state pane: "Нет ошибок", "Нет ответа", "Ошибка CRC".
    void setLinkState(const QString& text) { SetPaneText(LinkPane, text); }

    // A short notice over the panes, which come back after kNoticeMs.
    static constexpr int kNoticeMs = 10000;
    void showNotice(const QString& text) { showMessage(text, kNoticeMs); }

    // Panes 0..4 after a port has opened with these settings. The port pane
    // shows the name without "/dev/" (a stable name without
    // "/dev/serial/by-id/"), elided in the middle when it does not fit, and
    // the full name as its tooltip.
    void ShowLineSettings(const QString& portName, uint32_t baudRate, int byteSize, int parity,
                          int stopBits);
    // Panes 0..4 after the port has been closed.
    void ClearLineSettings();

    // The window's MQTT publishing, in a pane of its own at the right end
    // that stays while publishing is on and is hidden while it is off:
    // "MQTT: нет связи" or "MQTT: передано", then ", в очереди N" while N
    // samples wait for the broker; `details` (the broker's or the library's
    // own words) as its tooltip.
    enum class Publishing { Off, NoConnection, Delivered };
    void setPublishing(Publishing state, size_t backlog, const QString& details);
    const QLabel* publishingPane() const { return publishingPane_; }

  private:
    void showPortName(const QString& portName);

    std::array<QLabel*, kPaneCount> panes_{};
    QLabel* publishingPane_ = nullptr;
};
