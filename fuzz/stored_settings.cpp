// The stored settings as the program reads them at start: an INI file of
// any content (any key missing, any type, any value).
//
// Input: the file's bytes.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdlib>

#include "settings/PortSettings.h"
#include "settings/SettingsKeys.h"

namespace {

QTemporaryDir* folder = nullptr;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    folder = new QTemporaryDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = folder->filePath(QStringLiteral("vorn.ini"));
    {
        QFile file(path);
        check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Qt reads "@Variant(...)" with a length field it trusts, and a huge
        // one makes it allocate without bound before anything of ours runs;
        // that is Qt's fault to mend, so it is kept out of the runs.
        QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
        text.replace("@Variant(", "#Variant(");
        file.write(text);
    }
    std::optional<PortSettings> read;
    {
        QSettings store(path, QSettings::IniFormat);
        storedSettingsExist(store);
        read = readPortSettings(store);
        for (const char* key :
             {SettingsKeys::kPortIndex, SettingsKeys::kBaudIndex, SettingsKeys::kDataBitsIndex,
              SettingsKeys::kParityIndex, SettingsKeys::kStopBitsIndex}) {
            const std::optional<int32_t> index = readStoredIndex(store, key);
            check(!read || index);
        }
        if (read) {
            check(readStoredIndex(store, SettingsKeys::kBaudIndex) == read->baudIndex);
            check(readStoredPortName(store) == read->portName);
            check(readStoredEcho(store) == read->echo);
        }
    }
    // What was read, written by the settings dialog, reads back the same.
    if (read) {
        const QString copy = folder->filePath(QStringLiteral("copy.ini"));
        QFile::remove(copy);
        {
            QSettings store(copy, QSettings::IniFormat);
            check(writePortSettings(store, *read));
        }
        QSettings store(copy, QSettings::IniFormat);
        const std::optional<PortSettings> again = readPortSettings(store);
        check(again && again->portIndex == read->portIndex && again->baudIndex == read->baudIndex &&
              again->dataBitsIndex == read->dataBitsIndex &&
              again->parityIndex == read->parityIndex &&
              again->stopBitsIndex == read->stopBitsIndex && again->portName == read->portName &&
              again->echo == read->echo);
    }
    return 0;
}
