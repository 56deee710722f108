/*
 * Leads the user through a text export: the save dialog gives the path, WriteTextTable does the
 * writing, and a failed result becomes one message box.
 */
#include "export/TextOutput.h"

#include <QDir>

#include "export/TextTable.h"
#include "ui/Prompts.h"

void WriteTextFile(const HistorySnapshot& snapshot, const ExportSelection& selection) {
    const QString path = prompts().saveFileName(QStringLiteral("Сохранить как"), QString(),
                                                QStringLiteral("(*.txt);;All Files (*.*)"));
    if (path.isEmpty()) {
        return;
    }
    const TextTableResult result = WriteTextTable(path, snapshot, selection);
    if (result.status == TextTableResult::Status::Written) {
        return;
    }
    // Statuses other than Written and NotCreated share the second text, which warns that the saved
    // data is incomplete; a new status would get it too.
    const QString what =
        result.status == TextTableResult::Status::NotCreated
            ? QStringLiteral("Не удалось создать файл")
            : QStringLiteral("Не удалось записать файл, данные сохранены не полностью");
    prompts().message(what + QStringLiteral(":\n") + QDir::toNativeSeparators(path) +
                          QStringLiteral("\n") + result.reason,
                      QStringLiteral("Датчик Ворн"), PromptIcon::Error);
}
