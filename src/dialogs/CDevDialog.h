#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

// "Добавить устройство": asks for the address of a device to add to the
// connection list. Any characters are accepted; on OK the first three of
// them become addressText.
class CDevDialog : public QDialog {
    Q_OBJECT
  public:
    explicit CDevDialog(QWidget* parent = nullptr);

    QString addressText;  // valid after OK; empty before

    QLineEdit* addressEdit = nullptr;     // 1008
    QPushButton* okButton = nullptr;      // 1, the default button
    QPushButton* cancelButton = nullptr;  // 2

    void accept() override;
};
