/*
 * Lays gathered report content out as titled sections of table cells, without reading or writing
 * any file. reportDocument calls one builder per section in a fixed order, and the builders make
 * their cells through a few small helpers, so numbers, times and missing values look the same
 * throughout. A numeric cell carries its printed text together with its value, a text cell only
 * the text. What is not known is shown by a placeholder or a dash, not by a zero that could pass
 * for a measurement.
 */
#include "report/ReportDocument.h"

#include <cmath>
#include <cstdio>

#include "recording/LocalTime.h"
#include "texts/EventTexts.h"

const char* const kNoEventsText = "Событий за этот период нет";

namespace {

const char* const kUnknown = "нет данных";

ReportCell text(std::string t) {
    return {std::move(t), std::nullopt};
}

// The workbook gets the number as printed, not its float's last digits.
ReportCell number(double value, int decimals) {
    // 12.3456 with 2 decimals is scaled to 1234.56, rounded to 1235 and kept as 12.35. A value
    // that is not finite skips the rounding and is printed as a dash.
    const double scale = std::pow(10.0, decimals);
    const double shown = std::isfinite(value) ? std::round(value * scale) / scale : value;
    return {reportNumber(value, decimals), shown};
}

// The text is exact for any count; the double beside it is exact up to 2^53.
ReportCell whole(uint64_t value) {
    return {std::to_string(value), static_cast<double>(value)};
}

// Only an absent value is unknown; a 0 that is present is printed as 0. Meant for unsigned fields,
// as the cast would turn a negative number into a huge one.
template <class T>
ReportCell known(const std::optional<T>& value) {
    return value ? whole(static_cast<uint64_t>(*value)) : text(kUnknown);
}

ReportCell orUnknown(const std::string& value) {
    return text(value.empty() ? kUnknown : value);
}

// Gives "user@computer, program". A missing user is replaced by the placeholder, while a missing
// computer or program is dropped along with its separator.
std::string author(const DeviceEvent& e) {
    std::string who = e.user.empty() ? kUnknown : e.user;
    if (!e.computer.empty()) {
        who += "@" + e.computer;
    }
    return who + (e.program.empty() ? "" : ", " + e.program);
}

// A mean of no polls is all zeros, so the count is checked as well; otherwise it would read as 0
// kPa and 0 °C.
std::string meanText(const std::optional<ReadingMean>& mean) {
    if (!mean || mean->count == 0) {
        return "—";
    }
    return reportNumber(mean->pressure, 2) + " кПа; " + reportNumber(mean->temperature, 1) + " °C";
}

// The address is a plain number with no unknown state, so it is printed even when it is still 0;
// the other device fields fall back to the placeholder.
ReportSection deviceSection(const ReportContent& c) {
    const ReportDevice& d = c.device;
    ReportTable table;
    table.rows = {
        {text("Модель"), known(d.model)},
        {text("Заводской номер"), known(d.serial)},
        {text("Адрес"), whole(d.address)},
        {text("Скорость передачи, бит/с"), known(d.baud)},
        {text("Нижний предел, кПа"), known(d.lower)},
        {text("Верхний предел, кПа"), known(d.upper)},
        {text("Идентификация"), orUnknown(d.identification)},
        {text("Порт"), orUnknown(c.line.port)},
        {text("Параметры линии"), orUnknown(c.line.settings)},
        {text("Период"), text(reportTime(c.fromUtc) + " — " + reportTime(c.toUtc))},
    };
    return {"Датчик и линия", "Датчик", {table}, {}};
}

// One table for each run, numbered from 1 again. Each run must hold at least one point and each of
// its events a point result, as both are used unchecked; sortReportEvents builds runs that way.
// The no-events text is handed over even when there are tables.
ReportSection pointSection(const ReportContent& c) {
    ReportSection section{"Проверка по точкам", "Проверка", {}, kNoEventsText};
    for (const PointRun& run : c.runs) {
        ReportTable table;
        // The caption carries the time of the run's first point, cut from milliseconds to whole
        // seconds.
        table.caption = "Проверка " + PointRunText(run.run) + ", " +
                        reportTime(run.points.front().utcMilliseconds / 1000);
        table.header = {"№",
                        "Эталон, кПа",
                        "Показание, кПа",
                        "Разброс, кПа",
                        "Погрешность, кПа",
                        "Погрешность, %",
                        "Допуск, %",
                        "Вывод"};
        int n = 0;
        for (const DeviceEvent& e : run.points) {
            const PointCheckResult& p = *e.point;
            table.rows.push_back({whole(static_cast<uint64_t>(++n)), number(p.reference, 2),
                                  number(p.reading, 2), number(p.spread, 2),
                                  number(pointErrorKpa(p), 2), number(pointErrorPercent(p), 2),
                                  number(p.tolerancePercent, 2), text(PointVerdictText(p.passed))});
        }
        // The verdict on the whole run: one failed point is enough to fail it, whatever the other
        // rows say.
        table.note =
            "Заключение (" + PointRunText(run.run) + "): " + PointVerdictText(run.passed());
        section.tables.push_back(std::move(table));
    }
    return section;
}

// Old and new values are bare numbers without a unit, since the same columns serve addresses and
// rates.
std::string fromToText(const std::optional<uint32_t>& v) {
    return v ? std::to_string(*v) : "—";
}

// With no changes the section has no table at all, only its no-events text, rather than a header
// without rows.
ReportSection changeSection(const ReportContent& c) {
    ReportSection section{"Калибровки и изменения", "Изменения", {}, kNoEventsText};
    if (c.changes.empty()) {
        return section;
    }
    ReportTable table;
    table.header = {"Время", "Событие", "Результат", "Было", "Стало", "До", "После", "Выполнил"};
    for (const DeviceEvent& e : c.changes) {
        table.rows.push_back({text(reportTime(e.utcMilliseconds / 1000)),
                              text(EventKindText(e.kind)), text(EventOutcomeText(e.outcome)),
                              text(fromToText(e.from)), text(fromToText(e.to)),
                              text(meanText(e.before)), text(meanText(e.after)), text(author(e))});
    }
    section.tables.push_back(std::move(table));
    return section;
}

// The first four rows count polls, the next two count seconds, so they need not add up. The share
// is that of the seconds: 90 of 100 is printed as 90,00.
ReportSection linkSection(const ReportContent& c) {
    const LinkCounts& l = c.link;
    ReportTable table;
    table.rows = {
        {text("Ответы"), whole(l.answers)},
        {text("Нет ответа"), whole(l.misses)},
        {text("Ошибка CRC"), whole(l.damaged)},
        {text("Прочие сбои"), whole(l.other)},
        {text("Секунды со значением"), whole(l.secondsWithValue)},
        {text("Секунды периода"), whole(l.seconds)},
        {text("Доля секунд со значением, %"), number(l.valueShare(), 2)},
    };
    return {"Связь", "Связь", {table}, {}};
}

// Expects stampReportIssue to have run before; until then the computer and the user show the
// placeholder and the time of issue is second 0.
ReportSection issueSection(const ReportContent& c) {
    ReportTable table;
    table.rows = {
        {text("Программа"), text(c.program + " " + c.version)},
        {text("Компьютер"), orUnknown(c.computer)},
        {text("Пользователь"), orUnknown(c.user)},
        {text("Время выдачи"), text(reportTime(c.issuedUtc))},
    };
    return {"Протокол выдан", "Выдан", {table}, {}};
}

}  // namespace

// Also used by number() for the text of its cells, so a change here shows in every decimal figure
// of the report.
std::string reportNumber(double value, int decimals) {
    if (!std::isfinite(value)) {
        return "—";
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    std::string result = buffer;
    // True when only zeros, a sign and a separator are left, so the check has to follow the
    // rounding: -0.004 with 2 decimals prints as "-0.00" and becomes "0,00", while -0.30 keeps its
    // sign. The comma is in the set because the C locale may already print one.
    if (result.find_first_not_of("-0.,") == std::string::npos) {
        result.erase(0, result.front() == '-' ? 1 : 0);  // no "-0,00"
    }
    for (char& ch : result) {
        if (ch == '.') {
            ch = ',';
        }
    }
    return result;
}

// A rate of 9600 with byte size 0, parity 2 and one stop bit gives "9600 бит/с, 8E1". Byte size 0
// is shown as 8, and any stop bits but Two as 1.
std::string reportLineSettings(const LineSettings& line) {
    constexpr char kParity[] = {'N', 'O', 'E', 'M', 'S'};
    std::string text = std::to_string(line.baudRate) + " бит/с, " +
                       std::to_string(line.byteSize == 0 ? 8 : line.byteSize) +
                       kParity[line.parity % 5] +
                       (line.stopBits == static_cast<uint8_t>(StopBits::Two) ? "2" : "1");
    return line.echo ? text + ", эхо" : text;
}

// Takes seconds, so callers holding an event's milliseconds divide by 1000 first. The result is in
// local time.
std::string reportTime(int64_t utcSeconds) {
    return localFromUtc(utcSeconds).Format("%d.%m.%Y %H:%M:%S");
}

// Needs content whose window is already set, as the subtitle and the device section both print it.
// The serial number may be missing and then shows the placeholder.
ReportDocument reportDocument(const ReportContent& content) {
    ReportDocument doc;
    doc.title = "Протокол наладки датчика";
    const ReportDevice& d = content.device;
    doc.subtitle = "Заводской номер " + (d.serial ? std::to_string(*d.serial) : kUnknown) +
                   ", адрес " + std::to_string(d.address) + ", с " + reportTime(content.fromUtc) +
                   " по " + reportTime(content.toUtc);
    // The order here is the order of the sections in the document.
    doc.sections = {deviceSection(content), pointSection(content), changeSection(content),
                    linkSection(content), issueSection(content)};
    doc.chartAfter = 4;
    doc.chartTitle = "Давление и температура";
    doc.signatures = {"Выполнил", "Принял"};
    return doc;
}
