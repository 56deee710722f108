#include "dialogs/Prompts.h"

#include <QFileDialog>
#include <QMessageBox>

namespace {

QMessageBox::Icon toBoxIcon(PromptIcon icon) {
    switch (icon) {
        case PromptIcon::Information:
            return QMessageBox::Information;
        case PromptIcon::Warning:
            return QMessageBox::Warning;
        case PromptIcon::Error:
            return QMessageBox::Critical;
        case PromptIcon::Question:
            return QMessageBox::Question;
        case PromptIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons toBoxButtons(PromptButtons buttons) {
    switch (buttons) {
        case PromptButtons::YesNo:
            return QMessageBox::Yes | QMessageBox::No;
        case PromptButtons::OkCancel:
            return QMessageBox::Ok | QMessageBox::Cancel;
        case PromptButtons::Ok:
            break;
    }
    return QMessageBox::Ok;
}

PromptAnswer toAnswer(int button) {
    switch (button) {
        case QMessageBox::Yes:
            return PromptAnswer::Yes;
        case QMessageBox::No:
            return PromptAnswer::No;
        case QMessageBox::Cancel:
            return PromptAnswer::Cancel;
        default:
            return PromptAnswer::Ok;
    }
}

// Real dialogs, none of them owned by a window: the program's boxes have
// no owner, so they stay up even while the form changes underneath.
class DialogPrompts : public Prompts {
  public:
    PromptAnswer message(const QString& text, const QString& caption, PromptIcon icon,
                         PromptButtons buttons) override {
        QMessageBox box(toBoxIcon(icon), caption, text, toBoxButtons(buttons));
        // Escape or the title bar answer with the box's cancelling button.
        return toAnswer(box.exec());
    }

    // Qt's own file dialogs: a desktop's native one speaks the system's
    // language, which on an engineer's laptop is often not the window's.
    QString chooseFolder(const QString& title, const QString& startFolder) override {
        return QFileDialog::getExistingDirectory(
            nullptr, title, startFolder,
            QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    }

    QString saveFileName(const QString& title, const QString& startPath,
                         const QString& filter) override {
        return QFileDialog::getSaveFileName(nullptr, title, startPath, filter, nullptr,
                                            QFileDialog::DontUseNativeDialog);
    }
};

DialogPrompts& dialogPrompts() {
    static DialogPrompts instance;
    return instance;
}

Prompts* current = nullptr;

}  // namespace

Prompts& prompts() {
    return current ? *current : dialogPrompts();
}

void setPrompts(Prompts* replacement) {
    current = replacement;
}
