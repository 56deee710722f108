#pragma once

#include <QString>

// What the history's recorder needs of the form: a short notice in the
// status bar, shown for a while over the panes.
class NoticeView {
  public:
    virtual void showNotice(const QString& text) = 0;

  protected:
    ~NoticeView() = default;
};
