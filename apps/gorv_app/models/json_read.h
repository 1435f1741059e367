#pragma once

// Typed reads of one JSON object for the reply records: required keys,
// optional keys with defaults, and keys read only to check their kind.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace gorv::app {

// A reply that does not have the shape a record needs. The text names the
// record and the key, never the value.
class RecordFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class JsonRecordReader {
 public:
  // Throws RecordFormatError unless value is an object.
  JsonRecordReader(const nlohmann::json& value, const char* record);

  QString requiredText(const char* key) const;
  QString text(const char* key, const QString& fallback) const;
  std::optional<QString> optionalText(const char* key) const;

  std::int64_t requiredInteger(const char* key) const;
  std::int64_t integer(const char* key, std::int64_t fallback) const;
  std::optional<std::int64_t> optionalInteger(const char* key) const;
  double real(const char* key, double fallback) const;

  bool flag(const char* key, bool fallback) const;
  std::optional<bool> optionalFlag(const char* key) const;

  // A missing or null list is empty.
  QStringList texts(const char* key) const;

 private:
  // The value under key, or null when it is missing or null.
  const nlohmann::json* _present(const char* key) const;
  [[noreturn]] void _fail(const char* key, const char* kind) const;

  const nlohmann::json& _obj;
  const char* _record;
};

// Any JSON number as a whole number, truncated toward zero and held within
// the 64-bit range.
std::int64_t truncateToInteger(const nlohmann::json& number);

}  // namespace gorv::app
