#pragma once

// Small readers for the parts of core replies that have no record of their own.

#include <QList>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "models/json_read.h"

namespace gorv::app {

// A reply value as it reads in a message: a text as itself, anything else in
// its JSON form.
inline QString jsonText(const nlohmann::json& value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  return QString::fromStdString(value.dump());
}

// reply[key] as a list of objects (each copied); missing or null is empty.
inline QList<nlohmann::json> readObjectList(const nlohmann::json& reply, const char* key, const char* what) {
  QList<nlohmann::json> out;
  const auto it = reply.find(key);
  if (it == reply.end() || it->is_null()) return out;
  if (!it->is_array()) throw RecordFormatError(std::string(what) + ": `" + key + "` must be a list");
  for (const auto& element : *it) {
    if (!element.is_object()) throw RecordFormatError(std::string(what) + ": `" + key + "` must hold objects");
    out.push_back(element);
  }
  return out;
}

inline QString toQString(const std::string& s) { return QString::fromStdString(s); }

// Any JSON number as an int, truncated toward zero and held within lo..hi:
// a relay or core value far outside the range saturates instead of wrapping.
inline int boundedInt(const nlohmann::json& number, int lo, int hi) {
  const std::int64_t whole = truncateToInteger(number);
  return static_cast<int>(std::clamp<std::int64_t>(whole, lo, hi));
}

// How long a verification-code reply asks the user to wait before asking
// again: its "cooldown_sec" in whole seconds, 60 when absent, null or not a
// number, and never beyond one day.
inline constexpr int kDefaultCodeCooldownSec = 60;
inline constexpr int kMaxCodeCooldownSec = 86400;
inline int codeCooldownSeconds(const nlohmann::json& reply) {
  if (!reply.is_object()) return kDefaultCodeCooldownSec;
  const auto it = reply.find("cooldown_sec");
  if (it == reply.end() || !it->is_number()) return kDefaultCodeCooldownSec;
  return boundedInt(*it, 0, kMaxCodeCooldownSec);
}

}  // namespace gorv::app
