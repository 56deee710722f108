/*
 * Runs a modal dialog that collects the time window, step and folder of an export. Its public
 * members are the only channel to the caller: the constructor gives them defaults, the first show
 * copies them into the controls, and a successful OK copies the controls back. A value that cannot
 * be accepted keeps the dialog open with the offending field selected. The folder takes a separate
 * path: it lives in the member and its label, changes through the browse button, and is saved only
 * when OK goes through.
 */
#include "dialogs/CSaveData.h"

#include <QDateEdit>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <climits>
#include <tuple>

#include "dialogs/DialogButtons.h"
#include "dialogs/Prompts.h"
#include "settings/StoredExportFolder.h"

namespace {

const QString kAppTitle = QStringLiteral("Датчик Ворн");

// Dialog units of the template's font to pixels at 96 dpi.
QRect duRect(int x, int y, int cx, int cy) {
    // Adding 0.5 and truncating rounds to nearest for the non-negative units used here. Position
    // and size are rounded separately, so a right edge may differ by a pixel from
    // fromDialogUnits(): x 189 with width 23 gives 284 and 35 here, but 284 and 34 there.
    auto px = [](int v) { return static_cast<int>(v * 1.5 + 0.5); };
    auto py = [](int v) { return static_cast<int>(v * 1.625 + 0.5); };
    return QRect(px(x), py(y), px(cx), py(cy));
}

// Returns the pointer with its own type, so a control can be created, placed and assigned in one
// expression. The parent given to the constructor owns the widget.
template <class W>
W* place(W* w, int x, int y, int cx, int cy) {
    w->setGeometry(duRect(x, y, cx, cy));
    return w;
}

QLabel* staticText(QWidget* parent, const QString& text, int x, int y, int cx, int cy) {
    return place(new QLabel(text, parent), x, y, cx, cy);
}

QLineEdit* edit(QWidget* parent, int id, int x, int y, int cx, int cy) {
    auto* e = place(new QLineEdit(parent), x, y, cx, cy);
    // The object name is the bare identifier, such as "1008", without the "c" prefix that the OK
    // and Cancel buttons carry.
    e->setObjectName(QString::number(id));
    return e;
}

QDateEdit* datePicker(QWidget* parent, int id, int x, int y, int cx, int cy) {
    auto* d = place(new QDateEdit(parent), x, y, cx, cy);
    d->setObjectName(QString::number(id));
    d->setCalendarPopup(true);
    d->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    d->setMinimumDate(QDate(1900, 1, 1));
    return d;
}

// A decimal integer: an optional sign and digits, with spaces or tabs before
// and after. Anything else, and a number beyond an int, is refused.
bool parseInt(const QString& text, int& out) {
    const QByteArray s = text.toUtf8();
    qsizetype p = 0;
    auto blank = [&](qsizetype i) { return i < s.size() && (s[i] == ' ' || s[i] == '\t'); };
    while (blank(p)) {
        ++p;
    }
    bool negative = false;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
        negative = s[p] == '-';
        ++p;
    }
    const qsizetype digitsFrom = p;
    long long value = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
        value = value * 10 + (s[p] - '0');
        // Stopping here keeps a long run of digits from overflowing `value`. The extra 1 lets
        // 2147483648 through, because with a minus sign it is INT_MIN; without one the range check
        // after the sign is applied refuses it.
        if (value > static_cast<long long>(INT_MAX) + 1) {
            return false;
        }
        ++p;
    }
    // A sign or blanks with no digit after them are not a number.
    if (p == digitsFrom) {
        return false;
    }
    while (blank(p)) {
        ++p;
    }
    if (p != s.size()) {
        return false;
    }
    value = negative ? -value : value;
    if (value > INT_MAX || value < INT_MIN) {
        return false;
    }
    out = static_cast<int>(value);
    return true;
}

// The picker's date with the member's time of day, which the export ignores.
COleDateTime withDate(const COleDateTime& member, const QDate& date) {
    if (!date.isValid()) {
        return COleDateTime::invalidValue();
    }
    // The time fields are read only from a valid member; otherwise the result is midnight of the
    // picked day.
    const bool timeKnown = member.GetStatus() == COleDateTime::valid;
    return COleDateTime(date.year(), date.month(), date.day(), timeKnown ? member.GetHour() : 0,
                        timeKnown ? member.GetMinute() : 0, timeKnown ? member.GetSecond() : 0);
}

// Focus and selection come after the box has been answered, so the next keystroke replaces the
// refused text.
void failOn(QLineEdit* e, const QString& message) {
    prompts().message(message, kAppTitle, PromptIcon::Warning);
    e->setFocus();
    e->selectAll();
}

}  // namespace

CSaveData::CSaveData() : QDialog(nullptr) {
    setWindowTitle(QStringLiteral("Временные настройки"));
    setFixedSize(duRect(0, 0, 248, 118).size());
    setModal(true);

    // Made in the template's order, which is also the tab order.
    std::tie(ok_, cancel_) =
        MakeOkCancelButtons(this, QRect(70, 90, 50, 14), QRect(131, 90, 50, 14));
    // Qt derives the tab order from the order of creation, so moving any of the lines below
    // changes keyboard navigation: the end hour, for example, comes before the start date, and the
    // start hour comes just before the browse button.
    place(new QGroupBox(this), 11, 6, 230, 74);
    staticText(this, QStringLiteral("Начало:"), 40, 21, 27, 8);
    staticText(this, QStringLiteral("Конец:"), 44, 40, 23, 8);
    endHourEdit_ = edit(this, IDC_END_HOUR, 148, 39, 26, 12);
    intervalEdit_ = edit(this, IDC_INTERVAL, 70, 59, 69, 12);
    staticText(this, QStringLiteral("Интервал (сек):"), 14, 61, 55, 8);
    staticText(this, QStringLiteral("ч."), 178, 22, 8, 8);
    startMinuteEdit_ = edit(this, IDC_START_MINUTE, 189, 19, 23, 12);
    staticText(this, QStringLiteral("мин."), 219, 22, 16, 8);
    startDateEdit_ = datePicker(this, IDC_START_DATE, 69, 19, 72, 12);
    staticText(this, QStringLiteral("ч."), 178, 42, 8, 8);
    staticText(this, QStringLiteral("мин."), 219, 42, 16, 8);
    endMinuteEdit_ = edit(this, IDC_END_MINUTE, 189, 39, 24, 12);
    endDateEdit_ = datePicker(this, IDC_END_DATE, 69, 38, 71, 13);
    startHourEdit_ = edit(this, IDC_START_HOUR, 148, 19, 26, 12);
    browse_ = place(new QPushButton(QStringLiteral("..."), this), 219, 59, 20, 14);
    // Push buttons in a QDialog are auto-default and would take over as the default button on
    // getting focus. With that off for both, OK remains the default.
    browse_->setAutoDefault(false);
    cancel_->setAutoDefault(false);

    // The folder label sits in pixels between the interval and the button.
    // An engineer saves to the same place again and again: start where the
    // last export went, while that folder is still there.
    const QString last = storedExportFolder();
    folder =
        !last.isEmpty() && QDir(last).exists() ? last : QDir::toNativeSeparators(QDir::homePath());
    folderLabel = new QLabel(this);
    // QRect takes the bottom right corner as inclusive, hence the -1: the label is 100 pixels wide
    // and 18 high.
    folderLabel->setGeometry(QRect(QPoint(220, 97), QPoint(320 - 1, 115 - 1)));
    showFolder();
    folderLabel->show();

    // One clock reading serves both members, so the pickers open on the same day even around
    // midnight.
    startDate = COleDateTime::currentTime();
    endDate = startDate;

    connect(browse_, &QPushButton::clicked, this, &CSaveData::OnBrowseFolder);
}

CSaveData::~CSaveData() = default;

// Every way of closing other than acceptance, Escape and the title bar included, comes back as
// IDCANCEL.
int CSaveData::DoModal() {
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

QString CSaveData::folderLabelText(const QString& folder) {
    // Counting code points instead of QString's UTF-16 units keeps the cut from splitting a
    // surrogate pair. C:\Exports has ten characters and is shown as "C:\Export...", while C:\Data
    // is shown whole.
    const QList<uint> chars = folder.toUcs4();
    if (chars.size() <= 9) {
        return QLatin1Char('"') + folder + QLatin1Char('"');
    }
    return QLatin1Char('"') +
           QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.data()), 9) +
           QStringLiteral("...\"");
}

// A cancelled browser returns an empty string and changes nothing. A chosen folder is held in the
// member only; accept() is what saves it.
void CSaveData::OnBrowseFolder() {
    const QString chosen =
        prompts().chooseFolder(QStringLiteral("Папка для сохранения..."), folder);
    if (chosen.isEmpty()) {
        return;
    }
    folder = QDir::toNativeSeparators(chosen);
    showFolder();
}

// The label does not follow `folder` by itself, so each change of the member in this class is
// followed by a call here.
void CSaveData::showFolder() {
    folderLabel->setText(folderLabelText(folder));
    // The label has room for nine characters; the tooltip has the whole path.
    folderLabel->setToolTip(folder);
}

QWidget* CSaveData::control(int id) const {
    switch (id) {
        case IDOK:
            return ok_;
        case IDCANCEL:
            return cancel_;
        case IDC_START_HOUR:
            return startHourEdit_;
        case IDC_END_HOUR:
            return endHourEdit_;
        case IDC_START_DATE:
            return startDateEdit_;
        case IDC_INTERVAL:
            return intervalEdit_;
        case IDC_START_MINUTE:
            return startMinuteEdit_;
        case IDC_END_MINUTE:
            return endMinuteEdit_;
        case IDC_END_DATE:
            return endDateEdit_;
        case IDC_BROWSE:
            return browse_;
        default:
            return nullptr;
    }
}

// Filling the controls at the first show, not in the constructor, lets a caller change the members
// before DoModal(). The flag keeps a later show from overwriting what the user has typed.
void CSaveData::showEvent(QShowEvent* event) {
    if (!shown_) {
        shown_ = true;
        exchangeToControls();
    }
    QDialog::showEvent(event);
}

void CSaveData::exchangeToControls() {
    startHourEdit_->setText(QString::number(startHour));
    endHourEdit_->setText(QString::number(endHour));
    intervalEdit_->setText(QString::number(interval));
    startMinuteEdit_->setText(QString::number(startMinute));
    endMinuteEdit_->setText(QString::number(endMinute));
    // An invalid member date is shown as today, since a picker has no empty state here.
    auto toDate = [](const COleDateTime& t) {
        return t.GetStatus() == COleDateTime::valid ? QDate(t.GetYear(), t.GetMonth(), t.GetDay())
                                                    : QDate::currentDate();
    };
    startDateEdit_->setDate(toDate(startDate));
    endDateEdit_->setDate(toDate(endDate));
}

// Fields are taken in the order of the table and the first bad one stops the pass. Members read
// before it already hold their new values, so the members are a consistent set only after this
// returns true.
bool CSaveData::exchangeFromControls() {
    const struct {
        QLineEdit* edit;
        int* member;
    } ints[] = {{startHourEdit_, &startHour},
                {endHourEdit_, &endHour},
                {intervalEdit_, &interval},
                {startMinuteEdit_, &startMinute},
                {endMinuteEdit_, &endMinute}};
    for (const auto& field : ints) {
        if (!parseInt(field.edit->text(), *field.member)) {
            failOn(field.edit, QStringLiteral("Enter an integer."));
            return false;
        }
    }
    startDate = withDate(startDate, startDateEdit_->date());
    endDate = withDate(endDate, endDateEdit_->date());
    // Only the lower bound needs a test, as parseInt() has already refused anything above INT_MAX.
    if (interval < 1) {
        failOn(intervalEdit_, QStringLiteral("Enter an integer between 1 and 2147483647."));
        return false;
    }
    return true;
}

// The OK button arrives here through the virtual accept(). Saving the folder after the exchange
// means a refused or cancelled dialog leaves the stored one alone.
void CSaveData::accept() {
    if (exchangeFromControls()) {
        storeExportFolder(folder);
        QDialog::accept();
    }
}
