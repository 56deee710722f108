#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <optional>

class QLineEdit;
class QPushButton;

// "Адрес устройства": asks for a device's new Modbus address. OK takes the
// edit's text as an unsigned decimal number and accepts only 1..247; any
// other text is refused with the data-exchange prompt and the dialog stays
// open.
class CChangeAddress : public QDialog {
    Q_OBJECT
  public:
    static constexpr uint8_t kLowestAddress = 1;
    static constexpr uint8_t kHighestAddress = 247;

    explicit CChangeAddress(QWidget* parent = nullptr);

    // The result, valid after OK.
    uint8_t newAddress = 0;

    QLineEdit* addressEdit = nullptr;     // 1008
    QPushButton* okButton = nullptr;      // 1
    QPushButton* cancelButton = nullptr;  // 2

    void accept() override;

    // The edit's text as the data exchange reads an 8-bit number: blanks
    // around one run of decimal digits; nothing when it is not a number from
    // 0 to 255.
    static std::optional<uint8_t> ParseByte(const QString& text);

  private:
    void createControls();
    void refuse(const QString& prompt);
};
