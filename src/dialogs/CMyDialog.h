#pragma once

#include <QDialog>
#include <cstdint>

class QCheckBox;
class QComboBox;
class QPushButton;

// "Настройки": the port and its line settings. Shows the stored choice,
// creates the stored settings with their defaults on first use, and on OK
// stores the new choice and leaves the chosen values in its results. Cancel
// stores nothing.
class CMyDialog : public QDialog {
    Q_OBJECT
  public:
    explicit CMyDialog(QWidget* parent = nullptr);

    // Results, valid after OK.
    QString portName;  // empty when no port was selected
    uint32_t baudRate = 0;
    uint8_t byteSize = 0;
    uint8_t parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
    uint8_t stopBits = 0;  // 0 one, 1 one and a half, 2 two
    bool echo = false;     // the adapter hears its own requests

    QComboBox* portList = nullptr;        // 1011, sorted
    QComboBox* baudList = nullptr;        // 1012
    QComboBox* dataBitsList = nullptr;    // 1013
    QComboBox* parityList = nullptr;      // 1015
    QComboBox* stopBitsList = nullptr;    // 1016
    QCheckBox* echoBox = nullptr;         // 1017
    QPushButton* okButton = nullptr;      // 1
    QPushButton* cancelButton = nullptr;  // 2

    void accept() override;

  private:
    void createControls();
    void OnInitDialog();
};
