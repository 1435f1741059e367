/*
 * Reads typed values out of one JSON object and turns a shape mismatch into a RecordFormatError
 * naming the record and the key. The getters ask _present for the value, which folds a missing key
 * and an explicit null into one case, then check the type and hand a mismatch to _fail. The text,
 * integer and flag getters with a fallback build on their optional counterparts, while real does
 * its own check. Integers go through truncateToInteger, so a fraction or an oversized number is
 * adjusted rather than refused.
 */
#include "models/json_read.h"

#include <cmath>
#include <limits>

namespace gorv::app {

std::int64_t truncateToInteger(const nlohmann::json& number) {
  // is_number_integer is also true for unsigned values; the second test leaves those to the branch
  // that saturates.
  if (number.is_number_integer() && !number.is_number_unsigned()) return number.get<std::int64_t>();
  if (number.is_number_unsigned()) {
    const auto u = number.get<std::uint64_t>();
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return u > max ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(u);
  }
  // -2.7 becomes -2 and 1e19 becomes the 64-bit maximum. The upper bound tested is 2^63, which a
  // double holds exactly; 2^63 - 1 would round up to it.
  const double d = std::trunc(number.get<double>());
  // Casting a double outside the 64-bit range is undefined; saturate instead.
  if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

// Neither value nor record is copied, so both must outlive the reader.
JsonRecordReader::JsonRecordReader(const nlohmann::json& value, const char* record)
    : _obj(value), _record(record) {
  if (!value.is_object()) throw RecordFormatError(std::string(record) + ": expected a JSON object");
}

const nlohmann::json* JsonRecordReader::_present(const char* key) const {
  const auto it = _obj.find(key);
  if (it == _obj.end() || it->is_null()) return nullptr;
  return &*it;
}

void JsonRecordReader::_fail(const char* key, const char* kind) const {
  throw RecordFormatError(std::string(_record) + ": `" + key + "` must be " + kind);
}

QString JsonRecordReader::requiredText(const char* key) const {
  const auto* v = _present(key);
  // A null arrives as nullptr and fails like a missing key. _fail does not return, so v is
  // dereferenced only when it is a text.
  if (v == nullptr || !v->is_string()) _fail(key, "a text");
  return QString::fromStdString(v->get_ref<const std::string&>());
}

std::optional<QString> JsonRecordReader::optionalText(const char* key) const {
  const auto* v = _present(key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_string()) _fail(key, "a text or null");
  return QString::fromStdString(v->get_ref<const std::string&>());
}

QString JsonRecordReader::text(const char* key, const QString& fallback) const {
  return optionalText(key).value_or(fallback);
}

std::int64_t JsonRecordReader::requiredInteger(const char* key) const {
  const auto* v = _present(key);
  if (v == nullptr || !v->is_number()) _fail(key, "a number");
  return truncateToInteger(*v);
}

std::optional<std::int64_t> JsonRecordReader::optionalInteger(const char* key) const {
  const auto* v = _present(key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_number()) _fail(key, "a number or null");
  return truncateToInteger(*v);
}

std::int64_t JsonRecordReader::integer(const char* key, std::int64_t fallback) const {
  return optionalInteger(key).value_or(fallback);
}

double JsonRecordReader::real(const char* key, double fallback) const {
  const auto* v = _present(key);
  if (v == nullptr) return fallback;
  if (!v->is_number()) _fail(key, "a number or null");
  return v->get<double>();
}

std::optional<bool> JsonRecordReader::optionalFlag(const char* key) const {
  const auto* v = _present(key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_boolean()) _fail(key, "true, false or null");
  return v->get<bool>();
}

bool JsonRecordReader::flag(const char* key, bool fallback) const {
  return optionalFlag(key).value_or(fallback);
}

QStringList JsonRecordReader::texts(const char* key) const {
  const auto* v = _present(key);
  QStringList out;
  if (v == nullptr) return out;
  if (!v->is_array()) _fail(key, "a list of texts or null");
  for (const auto& element : *v) {
    // One wrong element, a null included, fails the whole list.
    if (!element.is_string()) _fail(key, "a list of texts or null");
    out.push_back(QString::fromStdString(element.get_ref<const std::string&>()));
  }
  return out;
}

}  // namespace gorv::app
