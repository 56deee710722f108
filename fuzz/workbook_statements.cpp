// The workbook driver's connection string and the statements it executes.
//
// Input: the connection string, a zero byte, then statements one a line.
// The statements are also executed on a connection to a scratch workbook
// (never one the input names) when byte 0 is odd.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "export/SqlStatement.h"
#include "export/WorkbookDriver.h"
#include "support/ProcessEntries.h"

namespace {

std::string scratchFolder;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/vorn-fuzz-XXXXXX";
    scratchFolder = ::mkdtemp(pattern);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Counted per input: libFuzzer itself holds copies of stdout and stderr
    // while it reruns an input to look for a leak.
    const size_t descriptors = OpenDescriptors();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t zero = input.find('\0');
    const std::string_view connection = input.substr(0, zero);
    const std::string_view statements =
        zero == std::string_view::npos ? std::string_view() : input.substr(zero + 1);

    if (const auto attributes = parseConnectionString(connection)) {
        for (const auto& [key, value] : *attributes) {
            check(!key.empty());
            for (char c : key) {
                check(!(c >= 'a' && c <= 'z'));
            }
        }
    }

    SqlStatement statement;
    std::string error;
    const bool execute = size > 0 && (data[0] & 1);
    WorkbookConnection workbook(WorkbookOptions{.rowsPerSheet = 3});
    if (execute) {
        const std::string string = std::string("DRIVER={") + kWorkbookDriverName +
                                   "};CREATE_DB=" + scratchFolder + "/book.xlsx;";
        check(workbook.open(string));
    }
    size_t at = 0;
    while (at <= statements.size() && !statements.empty()) {
        const size_t end = std::min(statements.find('\n', at), statements.size());
        const std::string_view sql = statements.substr(at, end - at);
        if (parseSqlStatement(sql, statement, error)) {
            check(!statement.table.empty());
        } else {
            check(!error.empty());
        }
        if (execute) {
            try {
                workbook.executeSql(sql);
            } catch (const DriverError&) {
            }
        }
        at = end + 1;
    }
    if (execute) {
        try {
            workbook.close();
        } catch (const DriverError&) {
        }
    }
    // Whatever a connection opened is closed with it.
    check(OpenDescriptors() <= descriptors);
    return 0;
}
