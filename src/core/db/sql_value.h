// SQL values as the database layer hands them around: one value (NULL,
// INTEGER, REAL, TEXT or BLOB), a row of values, and a result row that is
// addressable by position and by column name. Plain values; no locks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv {

struct Blob {
  std::vector<std::uint8_t> bytes;
  bool operator==(const Blob&) const = default;
};

// One SQL value: NULL, INTEGER, REAL, TEXT or BLOB.
using SqlValue = std::variant<std::nullptr_t, long long, double, std::string, Blob>;
using SqlRow = std::vector<SqlValue>;

// A result row, addressable by position and by column name.
class QueryRow {
 public:
  QueryRow(std::shared_ptr<const std::vector<std::string>> columns, SqlRow values)
      : columns_(std::move(columns)), values_(std::move(values)) {}
  const SqlValue& operator[](std::size_t i) const { return values_.at(i); }
  // Throws std::out_of_range for a name the result does not have.
  const SqlValue& operator[](std::string_view column) const;
  std::size_t size() const { return values_.size(); }
  const std::vector<std::string>& columns() const { return *columns_; }
  const SqlRow& values() const { return values_; }

 private:
  std::shared_ptr<const std::vector<std::string>> columns_;
  SqlRow values_;
};
using QueryResult = std::vector<QueryRow>;

}  // namespace qv
