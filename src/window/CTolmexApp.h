#pragma once

#include <QApplication>
#include <QStringList>
#include <memory>

class CMainFrame;

// What the command line asks for.
struct CommandLine {
    QStringList ports;       // --port PATH, in the order given
    QStringList devices;     // --device ADDR, in the order given
    bool showTrend = false;  // --trend: open with the trend panel shown
    QString journalPath;     // --journal PATH; empty: the user's data folder
    QString error;           // not empty when the command line is wrong
    // What the program ends with when it is: 1, or 2 for a port address
    // that cannot be one (the error then is the one line to show).
    int errorStatus = 1;
};
CommandLine parseCommandLine(const QStringList& arguments);

// True when the command line asks for --help (or -h), which is answered
// before any window, so also without a display.
bool asksForHelp(int argc, char** argv);
// The line to show when a --port value is meant as a network address and
// cannot be one ("socket://gw:0: ..."); empty otherwise. Like --help, it is
// answered before any window.
QString badPortAddress(int argc, char** argv);
// The options, as --help prints them; needs a QCoreApplication.
QString helpText();

// Makes and shows the frame that `commandLine` asks for, with its journal
// where the command line puts it. When the stored
// port opens, each --device address gets its line in the connection list as
// "Добавить" gives it, and the first one is selected, which starts polling.
std::unique_ptr<CMainFrame> openMainFrame(const CommandLine& commandLine);

// Loads Qt's Russian texts (the buttons of message boxes and standard
// dialogs). False when the translation is not installed.
bool installRussianTranslation(QCoreApplication& app);

// The application: start-up, then the one frame until it is closed.
class CTolmexApp : public QApplication {
    Q_OBJECT
  public:
    CTolmexApp(int& argc, char** argv);
    ~CTolmexApp() override;

    // Reads the command line, makes and shows the frame. False ends the
    // program with startStatus() (the reason is on stderr).
    bool InitInstance();
    int startStatus() const { return startStatus_; }

    CMainFrame* frame() const { return frame_.get(); }

  private:
    std::unique_ptr<CMainFrame> frame_;
    int startStatus_ = 0;
};
