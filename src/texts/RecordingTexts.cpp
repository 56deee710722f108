/*
 * Words the journals' notices for the status bar. JournalNoticeText() picks the sentence by the
 * notice's kind and, for a failing journal, adds the cause that failureReason() finds for the
 * errno value.
 */
#include "texts/RecordingTexts.h"

#include <cerrno>

namespace {

std::string failureReason(int error) {
    switch (error) {
        case ENOSPC:
#ifdef EDQUOT
        // Not every platform defines the quota error, hence the guard; where it exists it reads as
        // a full disk.
        case EDQUOT:
#endif
            return "нет места на диске";
        case EFBIG:
            return "превышен размер файла";
        case EACCES:
        case EPERM:
        case EROFS:
            return "нет прав на запись";
        // POSIX open() reports ELOOP when O_NOFOLLOW meets a symbolic link.
        case ELOOP:
            return "на месте журнала символьная ссылка";
        default:
            return "ошибка " + std::to_string(error);
    }
}

}  // namespace

std::string JournalNoticeText(const JournalNotice& notice) {
    switch (notice.kind) {
        case JournalNotice::Kind::Failing:
            return "Журнал не записывается: " + failureReason(notice.error);
        case JournalNotice::Kind::Resumed:
            return "Журнал снова записывается";
        case JournalNotice::Kind::SetAside:
            return "Журнал другой версии отложен: " + notice.fileName;
    }
    return {};
}
