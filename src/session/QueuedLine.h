#pragma once

#include <QObject>
#include <functional>
#include <type_traits>

#include "line/LineOwner.h"
#include "session/CallQueue.h"

// The owner of the line as the window holds it: what the owner reports
// comes to this object's thread (the window's) as queued signals, and each
// task's result as one queued call, so a result crosses threads once and
// the window never waits for the line.
class QueuedLine : public QObject {
    Q_OBJECT
  public:
    explicit QueuedLine(QObject* parent = nullptr);
    // Ends the owner's thread after the transaction under way; results not
    // yet delivered are dropped.
    ~QueuedLine() override;

    LineOwner& owner() { return owner_; }

    // A command: `work` runs on the owner's thread with the line to itself,
    // then `done` gets its result on this object's thread.
    template <typename Work, typename Done>
    void command(Work work, Done done) {
        owner_.command(wrap(std::move(work), std::move(done)));
    }
    // A background task (a search), which lets due polls in between its
    // transactions through LineAccess::yieldToPolls().
    template <typename Work, typename Done>
    void background(Work work, Done done) {
        owner_.background(wrap(std::move(work), std::move(done)));
    }
    // Runs `call` on this object's thread later; from the owner's thread, a
    // long task's progress.
    void post(std::function<void()> call);

  signals:
    void polled(const PollReport& report);
    void portLost(const SerialPortPtr& port);
    // A task's result has been handed over.
    void taskDone();

  private:
    template <typename Work, typename Done>
    LineOwner::Task wrap(Work work, Done done) {
        return [this, work = std::move(work), done = std::move(done)](LineAccess& line) mutable {
            using Result = std::invoke_result_t<Work&, LineAccess&>;
            if constexpr (std::is_void_v<Result>) {
                work(line);
                post([this, done] {
                    done();
                    emit taskDone();
                });
            } else {
                Result result = work(line);
                post([this, done, result = std::move(result)] {
                    done(result);
                    emit taskDone();
                });
            }
        };
    }

    // The owner's reports, turned into queued signals.
    class Events : public LineEvents {
      public:
        explicit Events(QueuedLine& line) : line_(line) {}
        void polled(const PollReport& report) override;
        void portLost(const SerialPortPtr& port) override;

      private:
        QueuedLine& line_;
    };
    // Calls from the owner's thread to this object's.
    CallQueue calls_{this};
    Events events_{*this};
    LineOwner owner_{events_};
};
