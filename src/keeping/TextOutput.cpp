/*
 * Asks where to save a text table and tells the user when writing it failed, both through the
 * shared prompts.
 */
#include "keeping/TextOutput.h"

#include <QDir>

#include "dialogs/Prompts.h"
#include "texts/ExportFileTexts.h"

QString askTextFileName() {
    return prompts().saveFileName(QStringLiteral("Сохранить как"), QString(),
                                  QStringLiteral("(*.txt);;All Files (*.*)"));
}

// Success and the user's own cancelling stay silent.
void reportTextTable(const QString& path, const TextTableResult& result) {
    if (result.status == TextTableResult::Status::Written ||
        result.status == TextTableResult::Status::Cancelled) {
        return;
    }
    // The wording separates a file that was not created from one left incomplete; a status other
    // than NotCreated gets the second text.
    const QString what =
        result.status == TextTableResult::Status::NotCreated
            ? QStringLiteral("Не удалось создать файл")
            : QStringLiteral("Не удалось записать файл, данные сохранены не полностью");
    prompts().message(what + QStringLiteral(":\n") + QDir::toNativeSeparators(path) +
                          QStringLiteral("\n") + TextTableFailureText(result),
                      QStringLiteral("Датчик Ворн"), PromptIcon::Error);
}
