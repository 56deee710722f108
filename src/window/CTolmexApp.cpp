/*
 * Carries the program from its command line to a visible window. Two scans work on raw argv and
 * need no Qt application; parseCommandLine reads the list that InitInstance takes from the
 * application. The resulting CommandLine goes on to openMainFrame, or its error goes to stderr and
 * sets the start status. One set of options feeds both the parser and the help text, so the two
 * agree. Ports and journal folder are set before the frame is made, and devices are added after it
 * is shown.
 */
#include "window/CTolmexApp.h"

#include <QCommandLineParser>
#include <QLibraryInfo>
#include <QListWidget>
#include <QLocale>
#include <QRegularExpression>
#include <QTranslator>
#include <cstdio>
#include <string_view>

#include "devices/DeviceListCommands.h"
#include "keeping/HistoryRecorder.h"
#include "link/LineAddress.h"
#include "settings/PortTables.h"
#include "texts/LinkTexts.h"
#include "texts/RecordingTexts.h"
#include "window/CMainFrame.h"
#include "window/CTolmexView.h"

namespace {

// The program's options, for parsing and for --help alike.
struct Options {
    QCommandLineOption help{{"h", "help"}, "Show these options and exit."};
    QCommandLineOption port{
        "port",
        "Also list PATH as a serial port (repeatable), e.g. a vorn-sim line, or open the line "
        "behind the network at socket://HOST:PORT, rfc2217://HOST:PORT or "
        "modbus-tcp://HOST:PORT.",
        "PATH"};
    QCommandLineOption device{"device",
                              "Add ADDR (1 to 247) to the connection list once the stored port "
                              "is open (repeatable); the first one is selected.",
                              "ADDR"};
    QCommandLineOption journal{"journal",
                               "Keep the devices' measurement journals in the folder PATH "
                               "instead of the user's data folder.",
                               "PATH"};
    // For screenshots of the whole window.
    QCommandLineOption trend{"trend", "Open with the trend panel shown."};

    explicit Options(QCommandLineParser& parser) {
        // The flag is set before addOption, which stores a copy of the option; set later, it would
        // leave --trend in the help text.
        trend.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.setApplicationDescription(
            "Датчик Ворн: the Modbus RTU master of an RS-485 line of pressure and "
            "temperature transmitters.");
        for (const QCommandLineOption* option : {&help, &port, &device, &journal, &trend}) {
            parser.addOption(*option);
        }
    }
};

}  // namespace

// Compares whole words from argv[1] on. "-help" is matched here because Qt's parser by default
// splits a single-dash word into the short options h, e, l and p.
bool asksForHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "--help" || argument == "-h" || argument == "-help") {
            return true;
        }
    }
    return false;
}

namespace {

QString addressFault(const QString& port) {
    try {
        // Only the throw matters: the parsed address is dropped, and an empty result means that no
        // fault was found.
        ParseLineAddress(port.toStdString());
    } catch (const LineAddressError& fault) {
        return port + ": " + QString::fromStdString(AddressFaultText(fault.fault()));
    }
    return {};
}

}  // namespace

QString badPortAddress(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        QString value;
        // The value after --port is consumed here, so it is not examined as an option itself. A
        // last "--port" without a value is passed over and left to the parser's own error.
        if (argument == "--port" && i + 1 < argc) {
            value = QString::fromLocal8Bit(argv[++i]);
        } else if (argument.starts_with("--port=")) {
            value = QString::fromLocal8Bit(argv[i] + 7);
        } else {
            continue;
        }
        if (const QString fault = addressFault(value); !fault.isEmpty()) {
            return fault;
        }
    }
    return {};
}

QString helpText() {
    QCommandLineParser parser;
    const Options options(parser);
    QString text = parser.helpText();
    // Qt names the running file; the program's name is what a user types.
    text.replace(QRegularExpression("^Usage: \\S+"), "Usage: vorn");
    return text;
}

// Stops at the first fault, in the order syntax, stray arguments, ports, devices. Fields filled
// before a fault stay filled, so a caller must look at `error` before using the rest.
CommandLine parseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    const Options options(parser);
    CommandLine result;
    if (!parser.parse(arguments)) {
        result.error = parser.errorText();
        return result;
    }
    if (!parser.positionalArguments().isEmpty()) {
        result.error =
            QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first());
        return result;
    }
    result.ports = parser.values(options.port);
    for (const QString& port : std::as_const(result.ports)) {
        if (const QString fault = addressFault(port); !fault.isEmpty()) {
            result.error = fault;
            // The one fault that departs from the default status 1; InitInstance tells the two
            // kinds of error apart by it.
            result.errorStatus = 2;
            return result;
        }
    }
    result.devices = parser.values(options.device);
    for (const QString& device : std::as_const(result.devices)) {
        // The comparison with the trimmed text refuses an address with spaces around it, such as "
        // 5", whatever the address parser makes of it.
        if (!parseDeviceAddress(device) || device.trimmed() != device) {
            result.error = QStringLiteral("Bad device address: %1").arg(device);
            return result;
        }
    }
    result.showTrend = parser.isSet(options.trend);
    result.journalPath = parser.value(options.journal);
    return result;
}

std::unique_ptr<CMainFrame> openMainFrame(const CommandLine& commandLine) {
    // Set before the frame exists, because the form's start-up loads the journal and opens the
    // stored port.
    setCommandLinePorts(commandLine.ports);
    if (!commandLine.journalPath.isEmpty()) {
        setJournalLocation({true, commandLine.journalPath});
    }
    auto frame = std::make_unique<CMainFrame>();
    if (commandLine.showTrend) {
        // The form starts with the panel hidden, so one toggle shows it. Doing this before show()
        // lets the window appear at its full width.
        frame->view()->OnTrendToggle();
    }
    frame->show();
    if (!commandLine.devices.isEmpty()) {
        // Without an open port the devices are dropped with a message, and the window still opens.
        if (frame->view()->session().port()) {
            frame->view()->addDevicesFromCommandLine(commandLine.devices);
        } else {
            std::fprintf(stderr, "vorn: no port is open; --device is ignored\n");
        }
    }
    return frame;
}

bool installRussianTranslation(QCoreApplication& app) {
    // Whatever the system's locale: dates, month names and sizes in Qt's own
    // dialogs then read as the rest of the window does.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    // Installing a translator does not transfer its ownership; the application as parent deletes
    // it. When loading fails it is deleted at once, while the default locale set above stays.
    auto* translator = new QTranslator(&app);
    if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), "qtbase", "_",
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

// QApplication keeps the reference to argc, so argc and argv must outlive this object.
CTolmexApp::CTolmexApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(kProgramName);
    setFont(CMainFrame::formFont());
}

// Defined here, where CMainFrame is a complete type, as the unique_ptr needs. The member goes
// before the QApplication base, so the frame's widgets are destroyed while the application still
// exists.
CTolmexApp::~CTolmexApp() = default;

bool CTolmexApp::InitInstance() {
    const CommandLine commandLine = parseCommandLine(arguments());
    // Tested before the general error, since a bad port address also fills `error` but prints its
    // one line without the usage text.
    if (commandLine.errorStatus == 2) {
        std::fprintf(stderr, "vorn: %s\n", qPrintable(commandLine.error));
        startStatus_ = 2;
        return false;
    }
    if (!commandLine.error.isEmpty()) {
        startStatus_ = 1;
        std::fprintf(stderr,
                     "vorn: %s\nUsage: vorn [--port PATH]... [--device ADDR]... "
                     "[--journal PATH]\n",
                     qPrintable(commandLine.error));
        return false;
    }
    // A missing translation is only reported. It is installed before the frame so that texts made
    // with the form can already use it.
    if (!installRussianTranslation(*this)) {
        std::fprintf(stderr, "vorn: Qt's Russian translation (qt6-translations-l10n) is missing\n");
    }
    frame_ = openMainFrame(commandLine);
    return true;
}
