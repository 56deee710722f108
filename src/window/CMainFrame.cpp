/*
 * Builds the main window around the form and passes closing on to it. The constructor sets the
 * font before it makes the form, so the form inherits it from the start, and runs the form's first
 * update once it is the central widget.
 */
#include "window/CMainFrame.h"

#include <QCloseEvent>

#include "window/CTolmexView.h"

CMainFrame::CMainFrame(QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                              Qt::WindowCloseButtonHint) {
    setFont(formFont());
    setWindowTitle("Датчик Ворн");
    view_ = new CTolmexView(this);
    setCentralWidget(view_);
    view_->OnInitialUpdate();
}

CMainFrame::~CMainFrame() = default;

QFont CMainFrame::formFont() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    font.setStretch(QFont::Condensed);
    return font;
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // The form shuts down before the base class handles the close event.
    view_->shutDown();
    QMainWindow::closeEvent(event);
}
