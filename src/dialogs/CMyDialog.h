#pragma once

#include <QDialog>
#include <cstdint>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

// "Настройки": the line and its settings. The line is a port of the
// machine or a network address (the kind, the host and the TCP port); the
// line settings stay for whatever port is at the far end. Shows the stored
// choice, creates the stored settings with their defaults on first use, and
// on OK stores the new choice and leaves the chosen values in its results.
// An address that does not parse keeps the dialog open with its fault on
// one line. Cancel stores nothing.
class CMyDialog : public QDialog {
    Q_OBJECT
  public:
    explicit CMyDialog(QWidget* parent = nullptr);

    // Results, valid after OK.
    // The line to open: the port's name (empty when no port was selected)
    // or the network address ("socket://host:4001").
    QString portName;
    bool networkLine = false;  // portName is a network address
    uint32_t baudRate = 0;
    uint8_t byteSize = 0;
    uint8_t parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
    uint8_t stopBits = 0;  // 0 one, 1 one and a half, 2 two
    bool echo = false;     // the adapter hears its own requests

    QComboBox* portList = nullptr;              // 1011, sorted
    QComboBox* baudList = nullptr;              // 1012
    QComboBox* dataBitsList = nullptr;          // 1013
    QComboBox* parityList = nullptr;            // 1015
    QComboBox* stopBitsList = nullptr;          // 1016
    QCheckBox* echoBox = nullptr;               // 1017
    QRadioButton* machinePortChoice = nullptr;  // the port list names the line
    QRadioButton* networkChoice = nullptr;      // the address below does
    QComboBox* kindList = nullptr;              // socket://, rfc2217://, modbus-tcp://
    QLineEdit* hostEdit = nullptr;              // a name or an address; a whole pasted URL is split
    QSpinBox* tcpPortBox = nullptr;             // 1..65535
    QLabel* addressFault = nullptr;             // what is wrong with the address, if anything
    QPushButton* okButton = nullptr;            // 1
    QPushButton* cancelButton = nullptr;        // 2

    void accept() override;

  private:
    void createControls();
    void createNetworkControls();
    void OnInitDialog();
    void showNetworkChosen(bool network);
    // Fills kind, host and port from an address; false when it is none.
    bool showAddress(const QString& address);
    // The address the network fields make, as typed.
    QString typedAddress() const;
};
