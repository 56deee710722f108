// The status bar's words for what the journals tell.

#include <gtest/gtest.h>

#include <cerrno>

#include "texts/RecordingTexts.h"

namespace {

// A notice holds a kind, an errno value and a file name. Failing uses the errno, SetAside the
// name, Resumed neither. Different causes may share a line: a full disk and a spent quota, or
// denied access and a read-only file system. EIO has no words of its own and falls back to its
// number, 5 on Linux.
TEST(RecordingTexts, EachJournalNoticeHasItsLine) {
    using Kind = JournalNotice::Kind;
    const std::pair<JournalNotice, const char*> rows[] = {
        {{Kind::Failing, ENOSPC, {}}, "Журнал не записывается: нет места на диске"},
        {{Kind::Failing, EDQUOT, {}}, "Журнал не записывается: нет места на диске"},
        {{Kind::Failing, EFBIG, {}}, "Журнал не записывается: превышен размер файла"},
        {{Kind::Failing, EACCES, {}}, "Журнал не записывается: нет прав на запись"},
        {{Kind::Failing, EROFS, {}}, "Журнал не записывается: нет прав на запись"},
        {{Kind::Failing, ELOOP, {}}, "Журнал не записывается: на месте журнала символьная ссылка"},
        {{Kind::Failing, EIO, {}}, "Журнал не записывается: ошибка 5"},
        {{Kind::Resumed, 0, {}}, "Журнал снова записывается"},
        {{Kind::SetAside, 0, "sn7.vornj.unknown.1"},
         "Журнал другой версии отложен: sn7.vornj.unknown.1"},
    };
    for (const auto& [notice, text] : rows) {
        EXPECT_EQ(JournalNoticeText(notice), text);
    }
}

}  // namespace
