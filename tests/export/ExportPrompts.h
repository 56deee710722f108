#pragma once

#include <QApplication>
#include <QProgressDialog>
#include <QStringList>

#include <functional>

#include "tests/window/GuiTest.h"

// The recording prompts of the widget tests, with what the export tests also
// look at: the save dialog's filter, and a hook that runs while the save
// dialog is "open". Installed for the lifetime of the object.
class ExportPrompts : public RecordingPrompts {
  public:
    ExportPrompts() { setPrompts(this); }
    ~ExportPrompts() override { setPrompts(&recordingPrompts()); }

    QString saveFileName(const QString& title, const QString& startPath,
                         const QString& filter) override {
        saveFilters << filter;
        if (whileSaveDialogOpen) {
            whileSaveDialogOpen();
        }
        return RecordingPrompts::saveFileName(title, startPath, filter);
    }

    PromptAnswer message(const QString& text, const QString& caption, PromptIcon icon,
                         PromptButtons buttons) override {
        progressShownAtMessage.push_back(progressShown());
        return RecordingPrompts::message(text, caption, icon, buttons);
    }

    // An export's progress window is on screen.
    static bool progressShown() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<QProgressDialog*>(w) != nullptr && w->isVisible()) {
                return true;
            }
        }
        return false;
    }

    QStringList texts() const {
        QStringList out;
        for (const Message& m : messages) {
            out << m.text;
        }
        return out;
    }

    QStringList saveFilters;
    std::vector<bool> progressShownAtMessage;
    std::function<void()> whileSaveDialogOpen;
};
