/*
 * Turns one CREATE TABLE or INSERT INTO statement into an SqlStatement by recursive descent, with
 * no separate token pass. The parser keeps one position in the text; small readers for spaces,
 * punctuation, words and names move it forward, and createTable and insert call them in grammar
 * order. Names, and texts without doubled apostrophes, become views into the input, so nothing is
 * copied for them. The first failed expectation is kept as the error, and false travels up until
 * parse hands the reason out.
 */
#include "export/SqlStatement.h"

#include <charconv>

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Bytes of a bare name: ASCII letters, digits, '_', and every byte of a
// UTF-8 sequence, so Cyrillic names need no quotes.
bool isNameByte(char c) {
    // Plain char may be signed, and bytes from 0x80 up would then compare as negative.
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || isDigit(c) || c == '_' || (lower(c) >= 'a' && lower(c) <= 'z');
}

class Parser {
  public:
    Parser(std::string_view sql, SqlStatement& out) : s_(sql), out_(out) {}

    bool parse(std::string& error) {
        if (keyword("CREATE")) {
            return createTable() && finish() ? true : fail(error);
        }
        if (keyword("INSERT")) {
            return insert() && finish() ? true : fail(error);
        }
        error_ = "ожидается CREATE TABLE или INSERT INTO";
        return fail(error);
    }

  private:
    bool fail(std::string& error) {
        error = error_.empty() ? "синтаксическая ошибка" : error_;
        return false;
    }
    // Returns false so that a reader can report and fail in one return. The first message wins, as
    // it was set nearest to the place where reading stopped.
    bool expected(const char* what) {
        if (error_.empty()) {
            error_ = std::string("ожидается ") + what;
        }
        return false;
    }

    void skipSpace() {
        while (pos_ < s_.size() && isSpace(s_[pos_])) {
            ++pos_;
        }
    }
    bool atEnd() {
        skipSpace();
        return pos_ >= s_.size();
    }
    bool punct(char c) {
        skipSpace();
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    std::string_view bareWord() {
        skipSpace();
        const size_t start = pos_;
        while (pos_ < s_.size() && isNameByte(s_[pos_])) {
            ++pos_;
        }
        return s_.substr(start, pos_ - start);
    }
    // A keyword must be a whole word; on a mismatch nothing is consumed.
    bool keyword(std::string_view kw) {
        const size_t save = pos_;
        const std::string_view w = bareWord();
        if (w.size() == kw.size() && sameName(w, kw)) {
            return true;
        }
        pos_ = save;
        return false;
    }
    bool name(std::string_view& out) {
        skipSpace();
        if (pos_ < s_.size()) {
            const char open = s_[pos_];
            // A zero here means a bare name. Brackets pair up, the other two quotes close with
            // themselves, and the closing mark cannot be escaped inside the name.
            const char close = open == '[' ? ']' : open == '"' ? '"' : open == '`' ? '`' : 0;
            if (close != 0) {
                const size_t end = s_.find(close, pos_ + 1);
                if (end == std::string_view::npos || end == pos_ + 1) {
                    return expected("имя");
                }
                out = s_.substr(pos_ + 1, end - pos_ - 1);
                pos_ = end + 1;
                return true;
            }
        }
        out = bareWord();
        // A bare name may hold digits but not start with one; a quoted name such as [2024] may,
        // since it has already returned above.
        if (out.empty() || isDigit(out[0])) {
            return expected("имя");
        }
        return true;
    }

    bool createTable() {
        out_.kind = SqlStatement::Kind::CreateTable;
        if (!keyword("TABLE")) {
            return expected("TABLE");
        }
        if (!name(out_.table)) {
            return false;
        }
        if (!punct('(')) {
            return expected("(");
        }
        do {
            SqlColumnDef def;
            if (!name(def.name)) {
                return false;
            }
            // Any word passes as a type here; the driver decides which types it knows. A length is
            // not part of the grammar: after VARCHAR in "VARCHAR(20)" the next byte is neither ','
            // nor ')', so the statement fails.
            def.type = bareWord();
            if (def.type.empty()) {
                return expected("тип столбца");
            }
            out_.columnDefs.push_back(def);
        } while (punct(','));
        return punct(')') || expected(")");
    }

    bool insert() {
        out_.kind = SqlStatement::Kind::Insert;
        if (!keyword("INTO")) {
            return expected("INTO");
        }
        if (!name(out_.table)) {
            return false;
        }
        // The column list may be left out, and columns then stays empty. Once opened it needs at
        // least one name, so "()" is an error.
        if (punct('(')) {
            do {
                std::string_view column;
                if (!name(column)) {
                    return false;
                }
                out_.columns.push_back(column);
            } while (punct(','));
            if (!punct(')')) {
                return expected(")");
            }
        }
        if (!keyword("VALUES")) {
            return expected("VALUES");
        }
        if (!punct('(')) {
            return expected("(");
        }
        do {
            SqlValue v;
            if (!value(v)) {
                return false;
            }
            out_.values.push_back(v);
        } while (punct(','));
        return punct(')') || expected(")");
    }

    bool value(SqlValue& v) {
        skipSpace();
        if (pos_ >= s_.size()) {
            return expected("значение");
        }
        if (s_[pos_] == '\'') {
            return text(v);
        }
        // NULL is tried before a number; keyword restores the position on a mismatch, so number
        // starts at the same byte.
        if (keyword("NULL")) {
            v.kind = SqlValueKind::Null;
            return true;
        }
        return number(v);
    }

    bool text(SqlValue& v) {
        v.kind = SqlValueKind::Text;
        // The scan looks for an apostrophe that is not doubled. For 'it''s' the first one inside
        // is followed by another, so both are passed over; the one after s ends the text, and raw
        // is it''s with both apostrophes still in it.
        const size_t start = ++pos_;
        bool escaped = false;
        for (; pos_ < s_.size(); ++pos_) {
            if (s_[pos_] != '\'') {
                continue;
            }
            if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '\'') {
                escaped = true;
                ++pos_;
                continue;
            }
            const std::string_view raw = s_.substr(start, pos_ - start);
            ++pos_;
            if (!escaped) {
                v.text = raw;
                return true;
            }
            // The deque keeps its earlier strings in place as it grows, so views already stored in
            // other values stay valid. A vector could move them and leave those views dangling.
            std::string& plain = out_.unescaped.emplace_back();
            for (size_t i = 0; i < raw.size(); ++i) {
                plain += raw[i];
                // The second apostrophe of a pair is skipped after the first is copied, so it''s
                // becomes it's.
                if (raw[i] == '\'') {
                    ++i;
                }
            }
            v.text = plain;
            return true;
        }
        return expected("' в конце текста");
    }

    bool number(SqlValue& v) {
        v.kind = SqlValueKind::Number;
        size_t p = pos_;
        // Reading s_[p] needs no bounds check here, because value has already made sure that a
        // byte is left.
        const bool negative = s_[p] == '-';
        if (s_[p] == '+' || s_[p] == '-') {
            ++p;
        }
        // from_chars takes no sign of its own and no "inf" or "nan" here.
        if (p >= s_.size() || !(isDigit(s_[p]) || s_[p] == '.')) {
            return expected("значение");
        }
        const char* first = s_.data() + p;
        const char* last = s_.data() + s_.size();
        const auto [end, ec] = std::from_chars(first, last, v.number, std::chars_format::general);
        // A number must end where no name byte follows, so "12abc" is refused instead of being
        // read as 12. A value too large for a double, such as 1e999, fails through ec.
        if (ec != std::errc() || (end < last && isNameByte(*end))) {
            return expected("число");
        }
        if (negative) {
            v.number = -v.number;
        }
        pos_ = static_cast<size_t>(end - s_.data());
        return true;
    }

    bool finish() {
        // The result is ignored because the semicolon is optional. A second one, or other text
        // after it, makes atEnd false.
        punct(';');
        return atEnd() || expected("конец инструкции");
    }

    std::string_view s_;
    SqlStatement& out_;
    size_t pos_ = 0;
    std::string error_;
};

}  // namespace

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

bool parseSqlStatement(std::string_view sql, SqlStatement& out, std::string& error) {
    // The old views are dropped together with the strings they may point to, while the vectors
    // keep their capacity for the next statement. After a failure `out` may be partly filled, so
    // its contents count only when true is returned.
    out.table = {};
    out.columnDefs.clear();
    out.columns.clear();
    out.values.clear();
    out.unescaped.clear();
    return Parser(sql, out).parse(error);
}
