#include "app/CTolmexApp.h"

#include <QCommandLineParser>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdio>

#include "app/CMainFrame.h"
#include "app/CTolmexView.h"
#include "settings/PortTables.h"

CommandLine ParseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption portOption(
        "port", "Also list PATH as a serial port (repeatable), e.g. a vorn-sim line.", "PATH");
    // For screenshots of the whole window.
    QCommandLineOption trendOption("trend", "Open with the trend panel shown.");
    trendOption.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(portOption);
    parser.addOption(trendOption);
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
    result.ports = parser.values(portOption);
    result.showTrend = parser.isSet(trendOption);
    return result;
}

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
        std::fprintf(stderr, "vorn: %s\nUsage: vorn [--port PATH]...\n",
                     qPrintable(commandLine.error));
        return false;
    }
    if (!InstallRussianTranslation(*this)) {
        std::fprintf(stderr, "vorn: Qt's Russian translation (qt6-translations-l10n) is missing\n");
    }
    SetCommandLinePorts(commandLine.ports);
    frame_ = std::make_unique<CMainFrame>();
    if (commandLine.showTrend) {
        frame_->view()->OnTrendToggle();
    }
    frame_->show();
    return true;
}
