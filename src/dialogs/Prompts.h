#pragma once

#include <QString>

// Every message box and file dialog of the program goes through here, so
// tests can answer them and read what was asked. The default implementation
// shows real QMessageBox/QFileDialog windows without an owner.
enum class PromptIcon { None, Information, Warning, Error, Question };
enum class PromptButtons { Ok, YesNo, OkCancel };
enum class PromptAnswer { Ok, Yes, No, Cancel };

class Prompts {
  public:
    virtual ~Prompts() = default;
    virtual PromptAnswer message(const QString& text, const QString& caption, PromptIcon icon,
                                 PromptButtons buttons = PromptButtons::Ok) = 0;
    // A folder chosen in the folder browser; empty when cancelled.
    virtual QString chooseFolder(const QString& title, const QString& startFolder) = 0;
    // A file name chosen in the save dialog (which asks before replacing a
    // file); empty when cancelled.
    virtual QString saveFileName(const QString& title, const QString& startPath,
                                 const QString& filter) = 0;
};

// The program's prompts. setPrompts(nullptr) restores the real dialogs.
Prompts& prompts();
void setPrompts(Prompts* replacement);
