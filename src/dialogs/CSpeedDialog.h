#pragma once

#include <QDialog>
#include <array>
#include <cstdint>

class QComboBox;
class QPushButton;

// "Скорость передачи": the baud rate a device is to use. Opens with no rate
// selected; on OK `rateIndex` is the position of the selected rate, -1 when
// none is.
class CSpeedDialog : public QDialog {
    Q_OBJECT
  public:
    explicit CSpeedDialog(QWidget* parent = nullptr);

    // The result, valid after OK.
    int rateIndex = -1;

    QComboBox* rateList = nullptr;        // 1011
    QPushButton* okButton = nullptr;      // 1
    QPushButton* cancelButton = nullptr;  // 2

    void accept() override;

    // The rates of the list, in its order.
    static const std::array<uint32_t, 10>& Rates();
    // The code a device takes for the rate at `rateIndex`: 2400 -> 1,
    // 4800 -> 2, 9600 -> 3, 19200 -> 4; 0 for any other rate or none.
    static uint8_t BaudCodeForIndex(int rateIndex);

  private:
    void createControls();
};
