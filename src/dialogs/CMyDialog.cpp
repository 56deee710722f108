#include "dialogs/CMyDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>

#include <tuple>

#include "dialogs/DialogButtons.h"
#include "dialogs/DialogUnits.h"
#include "settings/PortSettings.h"
#include "settings/PortTables.h"
#include "settings/SettingsKeys.h"

namespace {

QComboBox* makeList(QWidget* parent, int id, const QStringList& items, bool editable, int x,
                    int y) {
    auto* list = new QComboBox(parent);
    list->setObjectName(QStringLiteral("c%1").arg(id));
    list->setEditable(editable);
    // The list keeps its entries; the port's typed path is read in accept().
    list->setInsertPolicy(QComboBox::NoInsert);
    list->addItems(items);
    const QRect place = fromDialogUnits(x, y, 62, 12);
    list->setGeometry(place.x(), place.y(), place.width(), list->sizeHint().height());
    return list;
}

void selectStored(QComboBox* list, std::optional<int32_t> position) {
    const bool usable = position && *position >= 0 && *position < list->count();
    list->setCurrentIndex(usable ? *position : -1);
}

QStringList entriesOf(const QComboBox* list) {
    QStringList entries;
    for (int i = 0; i < list->count(); ++i) {
        entries << list->itemText(i);
    }
    return entries;
}

QString selectedText(const QComboBox* list) {
    return list->currentIndex() < 0 ? QString() : list->itemText(list->currentIndex());
}

uint8_t parityCode(const QString& text) {
    const QStringList names{"No", "Odd", "Even", "Mark", "Space"};
    const auto found = names.indexOf(text);
    return found < 0 ? 0 : static_cast<uint8_t>(found);
}

uint8_t stopBitsCode(const QString& text) {
    if (text == "1") {
        return 0;
    }
    return text == "1.5" ? 1 : 2;
}

}  // namespace

CMyDialog::CMyDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setWindowTitle("Настройки");
    setModal(true);
    setFixedSize(fromDialogUnits(0, 0, 161, 170).size());
    createControls();
    OnInitDialog();
}

void CMyDialog::createControls() {
    auto* frame = new QGroupBox(this);
    frame->setGeometry(fromDialogUnits(11, 8, 138, 125));
    auto label = [this](const QString& text, int x, int y, int w) {
        auto* caption = new QLabel(text, this);
        caption->setGeometry(fromDialogUnits(x, y, w, 8));
    };
    label("Порт:", 17, 25, 20);
    label("Скорость:", 17, 43, 36);
    label("Число бит:", 17, 61, 38);
    label("Четность:", 17, 78, 36);
    label("Стоп. бит:", 17, 95, 37);

    QStringList baudTexts;
    for (uint32_t rate : kBaudRates) {
        baudTexts << QString::number(rate);
    }
    portList = makeList(this, 1011, {}, true, 67, 22);
    baudList = makeList(this, 1012, baudTexts, false, 67, 40);
    dataBitsList = makeList(this, 1013, {"5", "6", "7", "8"}, true, 67, 57);
    parityList = makeList(this, 1015, {"No", "Odd", "Even", "Mark", "Space"}, true, 67, 75);
    stopBitsList = makeList(this, 1016, {"1", "1.5", "2"}, false, 67, 93);

    echoBox = new QCheckBox("Адаптер слышит свои запросы (эхо)", this);
    echoBox->setObjectName(QStringLiteral("c1017"));
    echoBox->setGeometry(fromDialogUnits(17, 112, 128, 12));

    std::tie(okButton, cancelButton) =
        MakeOkCancelButtons(this, QRect(20, 142, 50, 14), QRect(83, 142, 50, 14));
}

void CMyDialog::OnInitDialog() {
    const auto store = openSettingsStore();
    if (!storedSettingsExist(*store)) {
        // The machine's line, when it has one, is the user's to start from.
        writePortSettings(*store, readMachinePortSettings().value_or(PortSettings{}));
    }
    // EnumeratePorts already gives the sorted order the list keeps.
    const QStringList ports = EnumeratePorts();
    portList->addItems(ports);

    const auto storedName = readStoredPortName(*store);
    if (storedName) {
        // The stored name wins over the stored position, which may now
        // point at another port.
        portList->setCurrentIndex(findPort(ports, *storedName));
        if (portList->currentIndex() < 0) {
            // A path typed earlier that the machine does not list.
            portList->setEditText(*storedName);
        }
    } else {
        selectStored(portList, readStoredIndex(*store, SettingsKeys::kPortIndex));
    }
    selectStored(baudList, readStoredIndex(*store, SettingsKeys::kBaudIndex));
    selectStored(dataBitsList, readStoredIndex(*store, SettingsKeys::kDataBitsIndex));
    selectStored(parityList, readStoredIndex(*store, SettingsKeys::kParityIndex));
    selectStored(stopBitsList, readStoredIndex(*store, SettingsKeys::kStopBitsIndex));
    echoBox->setChecked(readStoredEcho(*store));
    portList->setFocus();
}

void CMyDialog::accept() {
    // What the edit shows is the port: a typed path as much as a chosen
    // entry (typing does not move the list's selection).
    portName = portList->currentText().trimmed();
    const int portIndex = portName.isEmpty() ? -1 : findPort(entriesOf(portList), portName);
    baudRate = selectedText(baudList).toUInt();
    byteSize = static_cast<uint8_t>(selectedText(dataBitsList).toUInt());
    parity = parityCode(selectedText(parityList));
    stopBits = stopBitsCode(selectedText(stopBitsList));
    echo = echoBox->isChecked();

    const auto store = openSettingsStore();
    if (storedSettingsExist(*store)) {
        PortSettings chosen;
        chosen.portIndex = portIndex;
        chosen.baudIndex = baudList->currentIndex();
        chosen.dataBitsIndex = dataBitsList->currentIndex();
        chosen.parityIndex = parityList->currentIndex();
        chosen.stopBitsIndex = stopBitsList->currentIndex();
        chosen.portName = portName;
        chosen.echo = echo;
        writePortSettings(*store, chosen);
    }
    QDialog::accept();
}
