/*
 * Turns the command line into the main window at start-up. InitInstance parses the arguments first
 * and gives up on an error before any window exists; then it installs Qt's translation and lets
 * OpenMainFrame build and show the frame. The CommandLine value carries everything between these
 * steps, and a non-empty error in it means its other fields are not to be used.
 */
#include "app/CTolmexApp.h"

#include <QCommandLineParser>
#include <QLibraryInfo>
#include <QListWidget>
#include <QLocale>
#include <QRegularExpression>
#include <QTranslator>
#include <cstdio>

#include "app/CMainFrame.h"
#include "app/CTolmexView.h"
#include "monitor/HistoryRecorder.h"
#include "network/DeviceListCommands.h"
#include "settings/PortTables.h"

CommandLine ParseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption portOption(
        "port", "Also list PATH as a serial port (repeatable), e.g. a vorn-sim line.", "PATH");
    const QCommandLineOption deviceOption(
        "device",
        "Add ADDR to the connection list once the stored port is open (repeatable); the first "
        "one is selected.",
        "ADDR");
    const QCommandLineOption journalOption("journal",
                                           "Keep the devices' measurement journals in the folder "
                                           "PATH instead of the user's data folder.",
                                           "PATH");
    // For screenshots of the whole window.
    QCommandLineOption trendOption("trend", "Open with the trend panel shown.");
    trendOption.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(portOption);
    parser.addOption(deviceOption);
    parser.addOption(journalOption);
    parser.addOption(trendOption);
    CommandLine result;
    // parse() only reports an error, where process() would print it and end the program; the
    // caller decides what to do.
    if (!parser.parse(arguments)) {
        result.error = parser.errorText();
        return result;
    }
    if (!parser.positionalArguments().isEmpty()) {
        result.error =
            QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first());
        return result;
    }
    result.ports = parser.values(portOption);
    result.devices = parser.values(deviceOption);
    // What the add dialog takes: up to three characters, here digits only.
    static const QRegularExpression address(QStringLiteral("^[0-9]{1,3}$"));
    // Only the form is tested: 999 passes, while 1234, -1 and an empty value are refused. One bad
    // address rejects the whole command line.
    for (const QString& device : std::as_const(result.devices)) {
        if (!address.match(device).hasMatch()) {
            result.error = QStringLiteral("Bad device address: %1").arg(device);
            return result;
        }
    }
    result.showTrend = parser.isSet(trendOption);
    // Empty when the option is absent, which OpenMainFrame takes as keeping the default location;
    // if it is repeated, the last value counts.
    result.journalPath = parser.value(journalOption);
    return result;
}

std::unique_ptr<CMainFrame> OpenMainFrame(const CommandLine& commandLine) {
    // The ports and the journal folder are set before the frame is constructed, so that they
    // already hold for whatever its construction reads.
    SetCommandLinePorts(commandLine.ports);
    if (!commandLine.journalPath.isEmpty()) {
        SetJournalLocation({true, commandLine.journalPath});
    }
    auto frame = std::make_unique<CMainFrame>();
    if (commandLine.showTrend) {
        frame->view()->OnTrendToggle();
    }
    frame->show();
    if (!commandLine.devices.isEmpty()) {
        if (frame->view()->session().port) {
            frame->view()->addDevicesFromCommandLine(commandLine.devices);
        } else {
            std::fprintf(stderr, "vorn: no port is open; --device is ignored\n");
        }
    }
    return frame;
}

// The language is fixed, whatever the system's locale. load() tries qtbase_ru_RU first and then
// shorter names such as qtbase_ru. The application owns the translator as its parent, since
// installing does not pass ownership; one that failed to load is deleted at once.
bool InstallRussianTranslation(QCoreApplication& app) {
    auto* translator = new QTranslator(&app);
    if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), "qtbase", "_",
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

CTolmexApp::CTolmexApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName("Датчик Ворн");
    setFont(CMainFrame::formFont());
}

CTolmexApp::~CTolmexApp() = default;

bool CTolmexApp::InitInstance() {
    const CommandLine commandLine = ParseCommandLine(arguments());
    if (!commandLine.error.isEmpty()) {
        std::fprintf(stderr,
                     "vorn: %s\nUsage: vorn [--port PATH]... [--device ADDR]... [--journal PATH]\n",
                     qPrintable(commandLine.error));
        return false;
    }
    // Done before the frame is built, so widgets find the translated texts when they are created.
    // A missing translation only warns, and start-up goes on.
    if (!InstallRussianTranslation(*this)) {
        std::fprintf(stderr, "vorn: Qt's Russian translation (qt6-translations-l10n) is missing\n");
    }
    frame_ = OpenMainFrame(commandLine);
    return true;
}
