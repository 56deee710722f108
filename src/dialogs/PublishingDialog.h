#pragma once

#include <QDialog>

#include "settings/PublishingSettings.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

// "Публикация MQTT": the broker the window publishes its devices' samples
// to, and whether it does. Shows the stored settings; OK stores the new
// ones (a URL that is not mqtt:// or mqtts:// is refused with a box, and
// the dialog stays); Cancel stores nothing.
class PublishingDialog : public QDialog {
    Q_OBJECT
  public:
    explicit PublishingDialog(QWidget* parent = nullptr);

    // Valid after OK.
    PublishingSettings chosen;

    QLineEdit* urlEdit = nullptr;           // 1021
    QLineEdit* prefixEdit = nullptr;        // 1022
    QLineEdit* userEdit = nullptr;          // 1023
    QLineEdit* passwordFileEdit = nullptr;  // 1024
    QLineEdit* caFileEdit = nullptr;        // 1025
    QCheckBox* publishBox = nullptr;        // 1026
    QPushButton* okButton = nullptr;        // 1
    QPushButton* cancelButton = nullptr;    // 2

    void accept() override;
};
