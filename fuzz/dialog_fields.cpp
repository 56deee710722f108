// What the user types into the integer and date fields of the address
// dialogs and the export interval dialog.
//
// Input: the field (byte 0), then the typed text in UTF-8; for the date
// fields the text is taken as the picker's "dd.MM.yyyy", or, with bit 7 of
// byte 0, bytes 1..7 give year, month, day, hour, minute and second.
#include <QApplication>
#include <QDateEdit>
#include <QLineEdit>
#include <QRegularExpression>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "devices/DeviceListCommands.h"
#include "dialogs/CChangeAddress.h"
#include "dialogs/CSaveData.h"
#include "dialogs/Prompts.h"
#include "recording/COleDateTime.h"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Refusals are answered at once: no window may wait for a click.
class SilentPrompts : public Prompts {
  public:
    PromptAnswer message(const QString&, const QString&, PromptIcon, PromptButtons) override {
        return PromptAnswer::Ok;
    }
    QString chooseFolder(const QString&, const QString&) override { return {}; }
    QString saveFileName(const QString&, const QString&, const QString&) override { return {}; }
};

CSaveData* dialog = nullptr;

const int kIntegerFields[] = {CSaveData::IDC_START_HOUR, CSaveData::IDC_END_HOUR,
                              CSaveData::IDC_INTERVAL, CSaveData::IDC_START_MINUTE,
                              CSaveData::IDC_END_MINUTE};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(*argc, *argv);
    static SilentPrompts silent;
    setPrompts(&silent);
    dialog = new CSaveData();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const uint8_t field = data[0];
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1),
                                           static_cast<qsizetype>(size - 1));

    switch (field % 4) {
        case 0: {
            const std::optional<uint8_t> address = parseDeviceAddress(text);
            // Whatever is taken is a device's own address, as the text says
            // it; a plain number from 1 to 247 is always taken.
            if (address) {
                check(*address >= 1 && *address <= 247);
                check(text.trimmed().toInt() == *address);
            }
            static const QRegularExpression plain(QStringLiteral("^ *[0-9]{1,3} *$"));
            const int value = text.trimmed().toInt();
            if (plain.match(text).hasMatch() && value >= 1 && value <= 247) {
                check(address == value);
            }
            break;
        }
        case 1: {
            const std::optional<uint8_t> value = CChangeAddress::ParseByte(text);
            if (value) {
                check(text.trimmed().toUInt() == *value);
            }
            break;
        }
        case 2: {
            // One of the five integer fields, the others left valid.
            for (int id : kIntegerFields) {
                static_cast<QLineEdit*>(dialog->control(id))->setText(QStringLiteral("1"));
            }
            const int id = kIntegerFields[(field >> 2) % 5];
            static_cast<QLineEdit*>(dialog->control(id))->setText(text);
            dialog->setResult(0);
            dialog->accept();
            if (dialog->result() == QDialog::Accepted) {
                check(dialog->interval >= 1);
                bool ok = false;
                const int typed = text.trimmed().toInt(&ok);
                if (ok && id == CSaveData::IDC_START_HOUR) {
                    check(dialog->startHour == typed);
                }
            }
            break;
        }
        case 3: {
            QDate date;
            if (field & 0x80 && size >= 8) {
                const int year = static_cast<int8_t>(data[1]) * 100 + data[2] % 100;
                const COleDateTime value(year, data[3] % 16, data[4] % 40, data[5] % 32,
                                         data[6] % 64, data[7] % 64);
                if (value.GetStatus() == COleDateTime::valid) {
                    check(value.GetMonth() >= 1 && value.GetMonth() <= 12);
                    check(value.GetDay() >= 1 && value.GetDay() <= 31);
                    date = QDate(value.GetYear(), value.GetMonth(), value.GetDay());
                }
            } else {
                date = QDate::fromString(text, QStringLiteral("dd.MM.yyyy"));
            }
            auto* picker = static_cast<QDateEdit*>(dialog->control(
                field & 0x40 ? CSaveData::IDC_END_DATE : CSaveData::IDC_START_DATE));
            picker->setDate(date);
            for (int id : kIntegerFields) {
                static_cast<QLineEdit*>(dialog->control(id))->setText(QStringLiteral("1"));
            }
            dialog->accept();
            const COleDateTime& taken = field & 0x40 ? dialog->endDate : dialog->startDate;
            if (taken.GetStatus() == COleDateTime::valid) {
                check(taken.GetYear() == picker->date().year());
                check(taken.GetMonth() == picker->date().month());
                check(taken.GetDay() == picker->date().day());
            }
            break;
        }
    }
    return 0;
}
