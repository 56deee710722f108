/*
 * Edits the stored MQTT publishing settings. The constructor loads them into the controls, and
 * accept() gathers the controls into a fresh settings object, checks the broker URL and only then
 * publishes the result in `chosen` and in the store. A refused URL therefore leaves both
 * untouched.
 */
#include "dialogs/PublishingDialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <tuple>

#include "dialogs/DialogButtons.h"
#include "dialogs/DialogUnits.h"
#include "dialogs/Prompts.h"
#include "mqtt/MqttPublisher.h"

namespace {

// Only the vertical position varies; the left edge and size are shared, which keeps the fields in
// one column.
QLineEdit* makeEdit(QWidget* parent, int id, const QString& text, int y) {
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(QStringLiteral("c%1").arg(id));
    edit->setGeometry(fromDialogUnits(80, y, 140, 12));
    return edit;
}

}  // namespace

PublishingDialog::PublishingDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setWindowTitle("Публикация MQTT");
    setModal(true);
    setFixedSize(fromDialogUnits(0, 0, 240, 160).size());

    auto* frame = new QGroupBox(this);
    frame->setGeometry(fromDialogUnits(8, 6, 224, 124));
    auto label = [this](const QString& text, int y) {
        auto* caption = new QLabel(text, this);
        // The caption is 8 units high and its field 12, so an offset of 2 centres it on the field.
        caption->setGeometry(fromDialogUnits(14, y + 2, 64, 8));
    };
    const PublishingSettings stored = storedPublishing();
    label("Брокер (URL):", 14);
    urlEdit = makeEdit(this, 1021, stored.url, 14);
    label("Префикс топиков:", 32);
    prefixEdit = makeEdit(this, 1022, stored.topicPrefix, 32);
    label("Пользователь:", 50);
    userEdit = makeEdit(this, 1023, stored.user, 50);
    label("Файл пароля:", 68);
    passwordFileEdit = makeEdit(this, 1024, stored.passwordFile, 68);
    label("Файл CA:", 86);
    caFileEdit = makeEdit(this, 1025, stored.caFile, 86);
    publishBox = new QCheckBox("Публиковать", this);
    publishBox->setObjectName(QStringLiteral("c1026"));
    publishBox->setGeometry(fromDialogUnits(14, 108, 120, 12));
    publishBox->setChecked(stored.enabled);

    // Made last, so Tab passes through the fields and the check box before reaching the buttons.
    std::tie(okButton, cancelButton) =
        MakeOkCancelButtons(this, QRect(60, 138, 50, 14), QRect(130, 138, 50, 14));
    urlEdit->setFocus();
}

void PublishingDialog::accept() {
    PublishingSettings settings;
    settings.enabled = publishBox->isChecked();
    // Blanks around a pasted value are dropped before it is checked or stored. The two file fields
    // are taken as plain paths; neither file is opened here.
    settings.url = urlEdit->text().trimmed();
    settings.topicPrefix = prefixEdit->text().trimmed();
    settings.user = userEdit->text().trimmed();
    settings.passwordFile = passwordFileEdit->text().trimmed();
    settings.caFile = caFileEdit->text().trimmed();
    std::string error;
    // The check runs whether or not publishing is ticked. On failure `error` holds the text for
    // the box, and the return skips both the store and the closing of the dialog.
    if (!parseBrokerUrl(settings.url.toStdString(), error)) {
        prompts().message(QString::fromStdString(error), "Ошибка", PromptIcon::Error);
        urlEdit->setFocus();
        return;
    }
    chosen = settings;
    storePublishing(settings);
    QDialog::accept();
}
