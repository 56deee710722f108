#pragma once

#include <QString>
#include <memory>

class Journal;
class MeasurementHistory;
class NoticeView;

// Where the window keeps its journal: Journal::defaultPath() unless a path is
// given; none at all when disabled (the tests' windows, which must neither
// read nor write the user's recording).
struct JournalLocation {
    bool enabled = true;
    QString path;
};
// Set before the form is made: by the command line (--journal PATH) and by
// the tests. Main thread.
void SetJournalLocation(const JournalLocation& location);
JournalLocation CurrentJournalLocation();

// Keeps the measurement history's journal: loads earlier runs into the
// history at start, journals each sample the polling records, and empties
// both on request. What goes wrong with the journal is told once through the
// notices; the history in memory goes on regardless. Main thread.
class HistoryRecorder {
  public:
    HistoryRecorder(MeasurementHistory& history, NoticeView& notices,
                    const JournalLocation& location = CurrentJournalLocation());
    ~HistoryRecorder();  // what was recorded reaches the disk
    HistoryRecorder(const HistoryRecorder&) = delete;
    HistoryRecorder& operator=(const HistoryRecorder&) = delete;

    // Loads the journal into the history, before the first tick.
    void start();
    // The polling has just recorded a sample into the history.
    void sampleRecorded();
    // Empties the history and the journal.
    void clear();
    // "Очистить историю": asks first; true when it has cleared.
    bool clearAfterAsking();

    // Null when the journal is disabled.
#ifdef _WIN32
    Journal* journal() {
        return nullptr;
    }
#else
    Journal* journal() {
        return journal_.get();
    }
#endif

  private:
    MeasurementHistory& history_;
    NoticeView& notices_;
#ifndef _WIN32
    // Its file is POSIX only; the window on Windows keeps its history in
    // memory until the journal of src/recording, which has a Windows file,
    // takes this one's place.
    std::unique_ptr<Journal> journal_;
#endif
};
