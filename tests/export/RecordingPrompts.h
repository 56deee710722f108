/*
 * Stands in for the program's dialogs in tests: it installs itself as the current Prompts while it
 * lives, keeps a record of what is asked and answers file and folder questions from queues filled
 * beforehand. Messages are answered with Ok at once. Hooks let a test act while a message or the
 * save dialog would be open.
 */
#pragma once

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <vector>

#include "app/Prompts.h"

// Answers the program's prompts from queues and records what was asked.
class RecordingPrompts : public Prompts {
  public:
    struct Message {
        QString text;
        QString caption;
        PromptIcon icon;
    };

    RecordingPrompts() { setPrompts(this); }
    ~RecordingPrompts() override { setPrompts(nullptr); }

    PromptAnswer message(const QString& text, const QString& caption, PromptIcon icon,
                         PromptButtons = PromptButtons::Ok) override {
        messages.push_back({text, caption, icon});
        // The message is stored first, so the hook already finds it in the list.
        if (onMessage) {
            onMessage();
        }
        return PromptAnswer::Ok;
    }
    QString chooseFolder(const QString& title, const QString& start) override {
        folderTitles << title;
        folderStarts << start;
        return next(folders);
    }
    QString saveFileName(const QString& title, const QString&, const QString& filter) override {
        saveTitles << title;
        saveFilters << filter;
        if (onSaveFileName) {
            onSaveFileName();
        }
        return next(saveNames);
    }

    QStringList texts() const {
        QStringList out;
        for (const Message& m : messages) {
            out << m.text;
        }
        return out;
    }

    std::vector<Message> messages;
    std::function<void()> onMessage;
    std::function<void()> onSaveFileName;
    std::deque<QString> folders;    // answers of chooseFolder; empty: cancelled
    std::deque<QString> saveNames;  // answers of saveFileName; empty: cancelled
    QStringList folderTitles, folderStarts, saveTitles, saveFilters;

  private:
    // Answers are used up from the front; an empty queue gives a null string, which stands for a
    // cancelled dialog.
    static QString next(std::deque<QString>& q) {
        if (q.empty()) {
            return {};
        }
        QString s = q.front();
        q.pop_front();
        return s;
    }
};
