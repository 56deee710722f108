/*
 * Checks the parser for the small set of SQL that the workbook export writes: CREATE TABLE with
 * typed columns, and INSERT with or without a column list. Accepted statements are compared field
 * by field in the SqlStatement that parseSqlStatement fills. Refused ones have to return false and
 * leave an error text.
 */
#include <gtest/gtest.h>

#include <string>

#include "export/SqlStatement.h"

namespace {

TEST(SqlStatement, ReadsTheCreateTableOfTheExport) {
    SqlStatement st;
    std::string error;
    ASSERT_TRUE(parseSqlStatement(
        "CREATE TABLE Tolmex (Время DATETIME, Давление double, Температура double)", st, error))
        << error;
    EXPECT_EQ(st.kind, SqlStatement::Kind::CreateTable);
    EXPECT_EQ(st.table, "Tolmex");
    ASSERT_EQ(st.columnDefs.size(), 3u);
    EXPECT_EQ(st.columnDefs[0].name, "Время");
    EXPECT_EQ(st.columnDefs[0].type, "DATETIME");
    EXPECT_EQ(st.columnDefs[2].name, "Температура");
    EXPECT_EQ(st.columnDefs[2].type, "double");
}

TEST(SqlStatement, ReadsTheInsertOfTheExport) {
    SqlStatement st;
    std::string error;
    ASSERT_TRUE(
        parseSqlStatement("INSERT INTO Tolmex (Время,Давление,Температура) VALUES "
                          "('05.03.2012 14:07:33',101.33,-1.5e+038)",
                          st, error))
        << error;
    EXPECT_EQ(st.kind, SqlStatement::Kind::Insert);
    ASSERT_EQ(st.columns.size(), 3u);
    EXPECT_EQ(st.columns[1], "Давление");
    ASSERT_EQ(st.values.size(), 3u);
    EXPECT_EQ(st.values[0].kind, SqlValueKind::Text);
    EXPECT_EQ(st.values[0].text, "05.03.2012 14:07:33");
    EXPECT_EQ(st.values[1].kind, SqlValueKind::Number);
    EXPECT_DOUBLE_EQ(st.values[1].number, 101.33);
    EXPECT_DOUBLE_EQ(st.values[2].number, -1.5e38);

    // Lower-case keywords, a bracketed table name, a doubled quote for one quote, a number without
    // a leading digit and a closing semicolon with blanks are accepted. Without a column list the
    // columns must be empty, although the same object held three before.
    ASSERT_TRUE(
        parseSqlStatement("insert into [Tolmex] values ('a''b', NULL, +.5E-3);  ", st, error))
        << error;
    EXPECT_TRUE(st.columns.empty());
    EXPECT_EQ(st.values[0].text, "a'b");
    EXPECT_EQ(st.values[1].kind, SqlValueKind::Null);
    EXPECT_DOUBLE_EQ(st.values[2].number, 0.0005);
}

// A second parse has to replace the first result entirely; a leftover would show as two columns or
// as three values instead of one.
TEST(SqlStatement, ParsingAgainReusesTheStatement) {
    SqlStatement st;
    std::string error;
    ASSERT_TRUE(parseSqlStatement("INSERT INTO T (a,b) VALUES (1,2)", st, error));
    ASSERT_TRUE(parseSqlStatement("INSERT INTO U VALUES (3)", st, error));
    EXPECT_EQ(st.table, "U");
    EXPECT_TRUE(st.columns.empty());
    ASSERT_EQ(st.values.size(), 1u);
    EXPECT_DOUBLE_EQ(st.values[0].number, 3);
}

class SqlRefused : public ::testing::TestWithParam<const char*> {};

TEST_P(SqlRefused, IsASyntaxError) {
    SqlStatement st;
    std::string error;
    EXPECT_FALSE(parseSqlStatement(GetParam(), st, error));
    EXPECT_FALSE(error.empty());
}

// 1e999 is well formed but beyond the range of a double. One closing semicolon is allowed, a
// second is not. 12abc and NULLX begin like a valid value, so the whole word has to be checked.
INSTANTIATE_TEST_SUITE_P(
    Statements, SqlRefused,
    ::testing::Values("SELECT * FROM Tolmex", "DROP TABLE Tolmex", "", "CREATE Tolmex (a DOUBLE)",
                      "CREATE TABLE Tolmex", "CREATE TABLE Tolmex (a)",
                      "CREATE TABLE 1x (a DOUBLE)", "INSERT Tolmex VALUES (1)",
                      "INSERT INTO Tolmex (a VALUES (1)", "INSERT INTO Tolmex VALUES (1",
                      "INSERT INTO Tolmex VALUES ('open)", "INSERT INTO Tolmex VALUES (1.#INF)",
                      "INSERT INTO Tolmex VALUES (inf)", "INSERT INTO Tolmex VALUES (1e999)",
                      "INSERT INTO Tolmex VALUES (1) extra", "INSERT INTO Tolmex VALUES (1);; ",
                      "INSERT INTO Tolmex VALUES (12abc)", "INSERT INTO Tolmex VALUES (NULLX)"));

}  // namespace
