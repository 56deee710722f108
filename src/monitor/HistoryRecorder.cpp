/*
 * Ties the measurement history to its journal on disk and passes journal trouble on as notices.
 * start() fills the history from the journal and has to run before sampleRecorded(), which queues
 * the newest sample for writing. With the journal disabled, and on Windows, clearing empties just
 * the history in memory and the other calls do nothing.
 */
#include "monitor/HistoryRecorder.h"

#ifndef _WIN32
#include "monitor/Journal.h"
#endif
#include "monitor/NoticeView.h"
#include "recording/MeasurementHistory.h"
#include "ui/Prompts.h"

namespace {

// A function-local static is built at first use, so a caller during static initialisation still
// finds it ready.
JournalLocation& location() {
    static JournalLocation place;
    return place;
}

}  // namespace

void SetJournalLocation(const JournalLocation& place) {
    location() = place;
}

JournalLocation CurrentJournalLocation() {
    return location();
}

#ifdef _WIN32

// No journal on Windows yet (see journal_).
HistoryRecorder::HistoryRecorder(MeasurementHistory& history, NoticeView& notices,
                                 const JournalLocation&)
    : history_(history), notices_(notices) {}

HistoryRecorder::~HistoryRecorder() = default;

void HistoryRecorder::start() {}

void HistoryRecorder::sampleRecorded() {}

void HistoryRecorder::clear() {
    history_.clear();
}

#else

HistoryRecorder::HistoryRecorder(MeasurementHistory& history, NoticeView& notices,
                                 const JournalLocation& place)
    : history_(history), notices_(notices) {
    if (place.enabled) {
        JournalOptions options;
        options.path = place.path;
        journal_ = std::make_unique<Journal>(options);
    }
}

// Defined here because unique_ptr needs the complete Journal to delete it, and the header only
// declares that class.
HistoryRecorder::~HistoryRecorder() = default;

void HistoryRecorder::start() {
    if (!journal_) {
        return;
    }
    // open() also fills the history, so it runs even when there is no text to show.
    QString notice = journalOpenNotice(journal_->open(history_));
    // An unwritable journal's open notice is its failure: told once.
    const std::optional<QString> failure = journal_->takeFailureNotice();
    if (notice.isEmpty() && failure) {
        notice = *failure;
    }
    if (!notice.isEmpty()) {
        notices_.showNotice(notice);
    }
}

void HistoryRecorder::sampleRecorded() {
    if (!journal_) {
        return;
    }
    journal_->appendNewest(history_);
    if (const std::optional<QString> notice = journal_->takeFailureNotice()) {
        notices_.showNotice(*notice);
    }
}

void HistoryRecorder::clear() {
    if (journal_) {
        // Journal::clear() empties the history as well, so both branches leave it empty.
        journal_->clear(history_);
    } else {
        history_.clear();
    }
}

#endif

bool HistoryRecorder::clearAfterAsking() {
    if (prompts().message("Вы точно хотите очистить историю измерений?", "Датчик Ворн",
                          PromptIcon::None, PromptButtons::YesNo) != PromptAnswer::Yes) {
        return false;
    }
    clear();
    return true;
}
