#pragma once

#include <QMainWindow>

class CTolmexView;

// The program's one window: fixed size (no resizing, no maximizing), titled
// "Датчик Ворн", holding the form with its menu bar and status bar. Only the
// form changes the frame's width, when it shows or hides the trend panel.
class CMainFrame : public QMainWindow {
    Q_OBJECT
  public:
    // Makes the form and runs its first update (which may open the stored port).
    explicit CMainFrame(QWidget* parent = nullptr);
    ~CMainFrame() override;

    CTolmexView* view() const { return view_; }

    // The form's font: a sans-serif face with Cyrillic letters, at the pixel
    // size the layout was drawn for.
    static QFont formFont();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    CTolmexView* view_;
};
