#pragma once

// Support for tests that run the real widgets. Link `vorn_test_gui` instead
// of GTest::gtest_main: its main() falls back to QT_QPA_PLATFORM=offscreen
// when there is no display, points the settings at a folder of its own for
// the run, loads Qt's Russian texts, creates the QApplication and installs
// a RecordingPrompts as the program's prompts().

#include <QString>
#include <deque>
#include <functional>
#include <vector>

#include "dialogs/Prompts.h"

class QWidget;

// Answers message boxes and file dialogs from queues and records every
// question. With an empty queue a box is answered Ok (Yes for Yes/No) and a
// file dialog is cancelled (empty text).
class RecordingPrompts : public Prompts {
  public:
    struct Message {
        QString text;
        QString caption;
        PromptIcon icon;
        PromptButtons buttons;
    };

    PromptAnswer message(const QString& text, const QString& caption, PromptIcon icon,
                         PromptButtons buttons) override;
    QString chooseFolder(const QString& title, const QString& startFolder) override;
    QString saveFileName(const QString& title, const QString& startPath,
                         const QString& filter) override;

    std::deque<PromptAnswer> answers;  // for message(), in order
    std::deque<QString> folders;       // for chooseFolder()
    std::deque<QString> fileNames;     // for saveFileName()

    std::vector<Message> messages;      // every box asked, in order
    std::vector<QString> folderTitles;  // every folder browser's title
    std::vector<QString> saveTitles;    // every save dialog's title

    // Empties the queues and the records.
    void clear();
};

// The prompts that main() installed.
RecordingPrompts& recordingPrompts();

// Removes every stored setting (the run's own settings folder).
void ClearStoredSettings();

// Calls `action` with the next modal widget (dialog) as soon as one is open,
// from inside its event loop; gives up after `timeoutMs`. Start it before
// the click that opens the dialog.
void WhenModalShown(std::function<void(QWidget*)> action, int timeoutMs = 5000);
