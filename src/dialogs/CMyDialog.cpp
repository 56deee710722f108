/*
 * Edits the choice of one line, either a machine port or a network address, together with its
 * serial settings. The constructor builds the controls and then fills them from the settings
 * store. The two radio buttons decide which half is enabled, and accept() reads that half, parses
 * an address before taking it, fills the result members and writes the choice back to the store.
 * The serial settings are stored as list positions, which OpenStoredPort() later uses as table
 * indexes, so the order of the entries matters beyond this dialog.
 */
#include "dialogs/CMyDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>

#include <algorithm>
#include <iterator>
#include <tuple>

#include "dialogs/DialogButtons.h"
#include "dialogs/DialogUnits.h"
#include "link/LineAddress.h"
#include "settings/PortSettings.h"
#include "settings/PortTables.h"
#include "settings/SettingsKeys.h"
#include "texts/LinkTexts.h"

namespace {

// The id only becomes the object name, so 1011 gives "c1011". The parent owns the list. The height
// comes from the style's size hint instead of the 12 dialog units, which serve only to place the
// list and set its width.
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

// A missing, negative or too large position clears the selection, so nothing is chosen in the
// user's place: position 5 in a list of 3 entries selects none, not the last one.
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

// Reads the selected entry, not the edit's text, so in an editable list text that was merely typed
// does not count. Without a selection the result is empty.
QString selectedText(const QComboBox* list) {
    return list->currentIndex() < 0 ? QString() : list->itemText(list->currentIndex());
}

// The kinds of network line, in the order of the kind list.
struct NetworkKind {
    LineKind kind;
    // Without the "://", which typedAddress() adds.
    const char* scheme;
    const char* label;
};
// A row's index is also its position in kindList: createNetworkControls() adds the labels in this
// order, showAddress() selects by row, and typedAddress() looks the scheme up by the selected
// position. A new kind therefore needs just a row here, as long as the order stays common to all
// three.
constexpr NetworkKind kNetworkKinds[] = {
    {LineKind::Socket, "socket", "RTU через TCP (socket://)"},
    {LineKind::Rfc2217, "rfc2217", "RFC 2217 (rfc2217://)"},
    {LineKind::ModbusTcp, "modbus-tcp", "Modbus TCP (modbus-tcp://)"},
};
// Where a serial device server's first port usually listens.
constexpr int kDefaultTcpPort = 4001;

// The position in names is the code itself, so "Even" gives 2. The spelling has to match the
// entries of parityList; an unknown or empty text gives 0, no parity.
uint8_t parityCode(const QString& text) {
    const QStringList names{"No", "Odd", "Even", "Mark", "Space"};
    const auto found = names.indexOf(text);
    return found < 0 ? 0 : static_cast<uint8_t>(found);
}

// "1" gives 0 and "1.5" gives 1. Everything else gives 2, which includes the empty text of a list
// without a selection.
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
    setFixedSize(fromDialogUnits(0, 0, 161, 262).size());
    // The controls must exist before OnInitDialog() fills them. As that runs in the constructor,
    // first-use settings are written even if the dialog is then cancelled.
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
    // Built from the table itself, so a position in baudList is also an index into kBaudRates.
    for (uint32_t rate : kBaudRates) {
        baudTexts << QString::number(rate);
    }
    portList = makeList(this, 1011, {}, true, 67, 22);
    baudList = makeList(this, 1012, baudTexts, false, 67, 40);
    // The positions in this list and the next two are stored and later index kDataBitsValues,
    // kParityCodes and kStopBitsCodes in OpenStoredPort(). Reordering the entries here would
    // change what a stored position means.
    dataBitsList = makeList(this, 1013, {"5", "6", "7", "8"}, true, 67, 57);
    parityList = makeList(this, 1015, {"No", "Odd", "Even", "Mark", "Space"}, true, 67, 75);
    stopBitsList = makeList(this, 1016, {"1", "1.5", "2"}, false, 67, 93);

    echoBox = new QCheckBox("Адаптер слышит свои запросы (эхо)", this);
    echoBox->setObjectName(QStringLiteral("c1017"));
    echoBox->setGeometry(fromDialogUnits(17, 112, 128, 12));

    createNetworkControls();
    std::tie(okButton, cancelButton) =
        MakeOkCancelButtons(this, QRect(20, 242, 50, 14), QRect(83, 242, 50, 14));
}

void CMyDialog::createNetworkControls() {
    auto* frame = new QGroupBox(this);
    frame->setGeometry(fromDialogUnits(11, 137, 138, 84));
    // Both radio buttons have the dialog as parent, not the frame, and being siblings makes them
    // exclude each other.
    machinePortChoice = new QRadioButton("Порт компьютера", this);
    machinePortChoice->setObjectName(QStringLiteral("machinePortChoice"));
    machinePortChoice->setGeometry(fromDialogUnits(17, 142, 128, 10));
    networkChoice = new QRadioButton("Адрес в сети", this);
    networkChoice->setObjectName(QStringLiteral("networkChoice"));
    networkChoice->setGeometry(fromDialogUnits(17, 154, 128, 10));
    machinePortChoice->setChecked(true);

    auto label = [this](const QString& text, int x, int y, int w) {
        auto* caption = new QLabel(text, this);
        caption->setGeometry(fromDialogUnits(x, y, w, 8));
    };
    label("Вид:", 17, 171, 28);
    label("Узел:", 17, 187, 28);
    label("Порт TCP:", 17, 203, 36);

    kindList = new QComboBox(this);
    kindList->setObjectName(QStringLiteral("networkKind"));
    for (const NetworkKind& kind : kNetworkKinds) {
        kindList->addItem(QString::fromUtf8(kind.label));
    }
    const QRect kindPlace = fromDialogUnits(47, 168, 98, 12);
    kindList->setGeometry(kindPlace.x(), kindPlace.y(), kindPlace.width(),
                          kindList->sizeHint().height());

    hostEdit = new QLineEdit(this);
    hostEdit->setObjectName(QStringLiteral("networkHost"));
    hostEdit->setPlaceholderText("имя или IP-адрес");
    hostEdit->setGeometry(fromDialogUnits(47, 184, 98, 12));

    tcpPortBox = new QSpinBox(this);
    tcpPortBox->setObjectName(QStringLiteral("networkPort"));
    // The range must be set before the value: a new QSpinBox ends at 99 and would cut 4001 down to
    // that.
    tcpPortBox->setRange(1, 65535);
    tcpPortBox->setValue(kDefaultTcpPort);
    tcpPortBox->setGeometry(fromDialogUnits(67, 200, 40, 12));

    addressFault = new QLabel(this);
    addressFault->setObjectName(QStringLiteral("addressFault"));
    addressFault->setWordWrap(true);
    addressFault->setStyleSheet(QStringLiteral("color: #b00000"));
    addressFault->setGeometry(fromDialogUnits(11, 223, 138, 16));

    connect(networkChoice, &QRadioButton::toggled, this, &CMyDialog::showNetworkChosen);
    // textEdited fires for the user's typing only, so the setText() in showAddress() does not
    // clear the fault line.
    connect(hostEdit, &QLineEdit::textEdited, addressFault, &QLabel::clear);
    // A whole address pasted into the host field is split into its parts
    // once it is complete.
    connect(hostEdit, &QLineEdit::editingFinished, this, [this] {
        // An address that does not parse leaves the field as it is, and its fault is shown only
        // when accept() meets it.
        if (hostEdit->text().contains(QStringLiteral("://"))) {
            showAddress(hostEdit->text().trimmed());
        }
    });
    connect(kindList, &QComboBox::currentIndexChanged, addressFault, &QLabel::clear);
    connect(tcpPortBox, &QSpinBox::valueChanged, addressFault, &QLabel::clear);
    // No toggled signal has arrived yet, because networkChoice has not changed since it was
    // connected, so the initial enabled states are set by hand.
    showNetworkChosen(false);
}

void CMyDialog::showNetworkChosen(bool network) {
    portList->setEnabled(!network);
    kindList->setEnabled(network);
    hostEdit->setEnabled(network);
    tcpPortBox->setEnabled(network);
    addressFault->clear();
    if (network) {
        hostEdit->setFocus();
    }
}

// Parses before touching a control, so a false result leaves the fields unchanged. Text that
// parses but names no network line is refused too.
bool CMyDialog::showAddress(const QString& address) {
    LineAddress parsed;
    try {
        parsed = ParseLineAddress(address.toStdString());
    } catch (const LineAddressError&) {
        return false;
    }
    if (!parsed.network()) {
        return false;
    }
    for (int i = 0; i < static_cast<int>(std::size(kNetworkKinds)); ++i) {
        if (kNetworkKinds[i].kind == parsed.kind) {
            kindList->setCurrentIndex(i);
        }
    }
    { hostEdit->setText(QString::fromStdString(parsed.host)); }
    tcpPortBox->setValue(parsed.port);
    return true;
}

QString CMyDialog::typedAddress() const {
    const QString host = hostEdit->text().trimmed();
    const int kind = std::max(0, kindList->currentIndex());
    // An IPv6 address is bracketed, so that its colons are not the port's.
    const QString shownHost = host.contains(':') && !host.startsWith('[') ? '[' + host + ']' : host;
    return QStringLiteral("%1://%2:%3")
        .arg(QString::fromUtf8(kNetworkKinds[kind].scheme), shownHost)
        .arg(tcpPortBox->value());
}

void CMyDialog::OnInitDialog() {
    const auto store = openSettingsStore();
    if (!storedSettingsExist(*store)) {
        // The machine's line, when it has one, is the user's to start from.
        writePortSettings(*store, readMachinePortSettings().value_or(PortSettings{}));
    }
    // EnumeratePorts already gives the sorted order the list keeps; an
    // address given on the command line belongs to the fields below it.
    QStringList ports = EnumeratePorts();
    ports.removeIf([](const QString& port) { return IsNetworkAddress(port.toStdString()); });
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
        // Needs the entries added above, since the position is checked against the list's count.
        selectStored(portList, readStoredIndex(*store, SettingsKeys::kPortIndex));
    }
    selectStored(baudList, readStoredIndex(*store, SettingsKeys::kBaudIndex));
    selectStored(dataBitsList, readStoredIndex(*store, SettingsKeys::kDataBitsIndex));
    selectStored(parityList, readStoredIndex(*store, SettingsKeys::kParityIndex));
    selectStored(stopBitsList, readStoredIndex(*store, SettingsKeys::kStopBitsIndex));
    echoBox->setChecked(readStoredEcho(*store));
    // Comes before the network choice below: checking networkChoice disables this list and moves
    // the focus to the host field.
    portList->setFocus();

    const QStringList given = commandLinePorts();
    // A stored address wins over one from the command line. In the second test showAddress()
    // stands before !storedName, so the given address fills the fields even when a stored port
    // name keeps the machine port chosen.
    if (const auto address = readStoredLineAddress(*store); address && showAddress(*address)) {
        networkChoice->setChecked(true);
    } else if (!given.isEmpty() && showAddress(given.front()) && !storedName) {
        // The address the window was started on, while no port was chosen.
        networkChoice->setChecked(true);
    }
}

void CMyDialog::accept() {
    // What the edit shows is the port: a typed path as much as a chosen
    // entry (typing does not move the list's selection).
    QString machinePort = portList->currentText().trimmed();
    if (!networkChoice->isChecked() && IsNetworkAddress(machinePort.toStdString())) {
        // An address typed where the port goes is taken as one.
        try {
            ParseLineAddress(machinePort.toStdString());
        } catch (const LineAddressError& fault) {
            addressFault->setText(QString::fromStdString(AddressFaultText(fault.fault())));
            return;
        }
        showAddress(machinePort);
        networkChoice->setChecked(true);
        // Falls back to the selected entry, or to nothing, so that the address is not stored as a
        // machine port's name as well.
        machinePort = selectedText(portList);
    }
    // Read only now, because the block above may have switched the choice. The results are filled
    // from here on, and a bad address can still end the call, so they hold only after OK.
    networkLine = networkChoice->isChecked();
    if (networkLine) {
        try {
            const QString host = hostEdit->text().trimmed();
            // A whole address in the host field is taken as it is written.
            const QString address = host.contains(QStringLiteral("://")) ? host : typedAddress();
            // Keeps the parser's own form of the address, not the typed text, and the next line
            // shows that form in the fields.
            portName = QString::fromStdString(ParseLineAddress(address.toStdString()).text());
            showAddress(portName);
        } catch (const LineAddressError& fault) {
            addressFault->setText(QString::fromStdString(AddressFaultText(fault.fault())));
            hostEdit->setFocus();
            return;
        }
    } else {
        portName = machinePort;
    }
    // A typed path that is not in the list has no position, so its name alone identifies it in the
    // store.
    const int portIndex = machinePort.isEmpty() ? -1 : findPort(entriesOf(portList), machinePort);
    // No selection gives an empty text and so 0, here and for the data bits.
    baudRate = selectedText(baudList).toUInt();
    byteSize = static_cast<uint8_t>(selectedText(dataBitsList).toUInt());
    parity = parityCode(selectedText(parityList));
    stopBits = stopBitsCode(selectedText(stopBitsList));
    echo = echoBox->isChecked();

    const auto store = openSettingsStore();
    // OnInitDialog() normally created these settings. If they are absent, the choice lives only in
    // the result members and the dialog still closes.
    if (storedSettingsExist(*store)) {
        PortSettings chosen;
        chosen.portIndex = portIndex;
        // The position is -1 when nothing is selected; OpenStoredPort() then finds it outside the
        // table and opens no port at start-up.
        chosen.baudIndex = baudList->currentIndex();
        chosen.dataBitsIndex = dataBitsList->currentIndex();
        chosen.parityIndex = parityList->currentIndex();
        chosen.stopBitsIndex = stopBitsList->currentIndex();
        // With a network line the machine port is kept beside the address when there is one, so
        // the dialog can show it again next time. With a machine port the name is set even when
        // empty.
        if (!networkLine || !machinePort.isEmpty()) {
            chosen.portName = machinePort;
        }
        // storedPort() looks at the address before the name, so it is set for a network line only;
        // otherwise it would hide the chosen machine port.
        if (networkLine) {
            chosen.lineAddress = portName;
        }
        chosen.echo = echo;
        writePortSettings(*store, chosen);
    }
    QDialog::accept();
}
