// The identity of one call site that uses a cached statement: the source
// file and line. The SQL text is not part of the key: a call site always
// asks for the same text.

#ifndef SQL_STATEMENT_ID_H_
#define SQL_STATEMENT_ID_H_

#include <cstdint>
#include <string_view>

namespace sql {

class StatementID {
 public:
  constexpr StatementID(std::string_view file, uint32_t line)
      : file_(file), line_(line) {}

  std::string_view file() const { return file_; }
  uint32_t line() const { return line_; }

  // File names byte by byte (a prefix first), then the line.
  bool operator<(const StatementID& other) const {
    if (file_ != other.file_) return file_ < other.file_;
    return line_ < other.line_;
  }
  bool operator==(const StatementID& other) const = default;

 private:
  std::string_view file_;
  uint32_t line_;
};

}  // namespace sql

#define SQL_FROM_HERE ::sql::StatementID(__FILE__, __LINE__)

#endif  // SQL_STATEMENT_ID_H_
