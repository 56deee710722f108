#pragma once

#include <QStringList>
#include <QWidget>
#include <deque>
#include <memory>

class QPlainTextEdit;
class QPushButton;
class TrafficRecorder;

// "Порт" > "Обмен…": every frame the program sends and receives, live, one
// line each (see TraceLine). Only while the window is shown does the link
// trace its frames; they reach the window in batches. It keeps the last
// kMaxLines lines; paused, it keeps collecting them but shows none until
// it goes on.
class TrafficWindow : public QWidget {
    Q_OBJECT
  public:
    static constexpr size_t kMaxLines = 10000;

    explicit TrafficWindow(QWidget* parent = nullptr);
    ~TrafficWindow() override;

    // The lines kept, oldest first.
    QStringList lines() const;
    bool paused() const { return paused_; }

    // The buttons' commands.
    void setPaused(bool paused);
    void clear();
    // Asks for a file and writes the lines kept to it, one a line, UTF-8.
    // False when cancelled or the file cannot be written.
    bool save();

    // Lines handed over by the link, in order. Main thread.
    void append(const QStringList& lines);

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void startTrace();
    void stopTrace();

    std::shared_ptr<TrafficRecorder> recorder_;
    std::deque<QString> lines_;
    bool paused_ = false;
    QPlainTextEdit* view_ = nullptr;
    QPushButton* pauseButton_ = nullptr;
};
