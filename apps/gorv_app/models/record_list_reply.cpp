/*
 * Turns a list reply into records in one streaming pass, without building a JSON tree.
 * RecordListSax tracks the position in the reply and hands keys and values to a Fields type, which
 * maps keys to slots, checks the values and stores those the record keeps. readDirect returns a
 * list only when the whole text parsed and "ok" was true. Otherwise readItemListReply and
 * readTotpListReply start again from the text with checkReply and readRecordList, so the direct
 * path may refuse a reply but must not read one differently.
 */
#include "models/record_list_reply.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "ffi/gorv_bridge.h"

namespace gorv::app {

namespace {

using Json = nlohmann::json;

// The length is passed along so that a NUL inside the text does not cut it short.
QString text(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// One value as the parser hands it over. For a number, `number` holds it
// with the type the tree would give it.
struct Scalar {
  // The parser callbacks fill this struct by position, so the order of kind, flag, number and
  // string matters.
  enum class Kind { Null, Bool, Number, String } kind;
  bool flag = false;
  Json number;
  // Points at the parser's own string and is used only during the callback; the readers copy the
  // text into a QString.
  std::string* string = nullptr;

  bool isNull() const { return kind == Kind::Null; }
  bool isText() const { return kind == Kind::String; }
};

constexpr int kOther = -1;  // a key the record does not read
// Needs a slot from 0 to 31, so kOther has to be ruled out before the call. Slot 4 gives 16.
constexpr std::uint32_t bit(int slot) { return 1u << static_cast<unsigned>(slot); }

// What the readers below check, written once: JsonRecordReader's rules for a
// value under one key.
bool readText(const Scalar& v, QString& out) {
  if (!v.isText()) return false;
  out = text(*v.string);
  return true;
}
bool readOptionalText(const Scalar& v, std::optional<QString>& out) {
  if (v.isText()) out = text(*v.string);
  return v.isText() || v.isNull();
}
// A null leaves out untouched, so the default of the fresh record stands.
bool readTextOr(const Scalar& v, QString& out) {
  if (v.isText()) out = text(*v.string);
  return v.isText() || v.isNull();
}
bool readIntegerOr(const Scalar& v, std::int64_t& out) {
  if (v.kind == Scalar::Kind::Number) out = truncateToInteger(v.number);
  return v.kind == Scalar::Kind::Number || v.isNull();
}

// ---- the records --------------------------------------------------------------

struct ItemSummaryFields {
  using Record = ItemSummary;
  enum Slot { ItemId, VaultId, VaultType, Revision, Kind, Title, Env, AllowedHosts, GitRepos, Tags, HasTotp, Username };
  // Slots 0, 1, 4 and 5, so the mask is 1 + 2 + 16 + 32 = 51.
  static constexpr std::uint32_t kRequired = bit(ItemId) | bit(VaultId) | bit(Kind) | bit(Title);

  static int slotOf(const std::string& key) {
    if (key == "allowed_hosts") return AllowedHosts;
    if (key == "env") return Env;
    if (key == "git_repos") return GitRepos;
    if (key == "has_totp") return HasTotp;
    if (key == "item_id") return ItemId;
    if (key == "kind") return Kind;
    if (key == "revision") return Revision;
    if (key == "tags") return Tags;
    if (key == "title") return Title;
    if (key == "username") return Username;
    if (key == "vault_id") return VaultId;
    if (key == "vault_type") return VaultType;
    return kOther;
  }

  // The text list a key holds, kept or (nullptr) only checked; false: the
  // key holds no list.
  static bool list(Record& r, int slot, QStringList*& out) {
    // The pointer handed out leads into r, so the record must stay in place until the list has
    // ended.
    switch (slot) {
      case AllowedHosts:
        out = &r.allowedHosts;
        return true;
      case GitRepos:
        out = &r.gitRepos;
        return true;
      case Tags:
        out = nullptr;
        return true;
      default:
        return false;
    }
  }

  // Gets the values that are not containers. Returning false ends the whole parse, not just this
  // record.
  static bool value(Record& r, int slot, const Scalar& v) {
    switch (slot) {
      case ItemId:
        return readText(v, r.itemId);
      case Kind:
        return readText(v, r.kind);
      case Title:
        return readText(v, r.title);
      case VaultId:
        // Checked but not kept. The key is required, so a null is refused here, unlike for the
        // other keys that are only checked.
        return v.isText();
      case VaultType:
        return readTextOr(v, r.vaultType);
      case Env:
        return readOptionalText(v, r.env);
      case Username:
        return v.isText() || v.isNull();
      case Revision:
        return v.kind == Scalar::Kind::Number || v.isNull();
      case HasTotp:
        return v.kind == Scalar::Kind::Bool || v.isNull();
      case AllowedHosts:
      case GitRepos:
      case Tags:
        return v.isNull();  // a null list is an empty one
      default:
        return false;
    }
  }

  static bool finish(Record&) { return true; }
};

struct TotpItemFields {
  using Record = TotpItemEntry;
  enum Slot { ItemId, Title, Username, Issuer, Account, SecretB32, Digits, Period, Algorithm, Tags, Code, RemainingSec };
  static constexpr std::uint32_t kRequired = bit(ItemId);

  static int slotOf(const std::string& key) {
    if (key == "account") return Account;
    if (key == "algorithm") return Algorithm;
    if (key == "code") return Code;
    if (key == "digits") return Digits;
    if (key == "issuer") return Issuer;
    if (key == "item_id") return ItemId;
    if (key == "period") return Period;
    if (key == "remaining_sec") return RemainingSec;
    if (key == "secret_b32") return SecretB32;
    if (key == "tags") return Tags;
    if (key == "title") return Title;
    if (key == "username") return Username;
    return kOther;
  }

  static bool list(Record&, int slot, QStringList*& out) {
    out = nullptr;
    // The elements of the tags are still checked for being texts, then dropped.
    return slot == Tags;
  }

  static bool value(Record& r, int slot, const Scalar& v) {
    switch (slot) {
      case ItemId:
        return readText(v, r.itemId);
      case Title:
        return readTextOr(v, r.title);
      case Username:
        return readTextOr(v, r.username);
      case Issuer:
        return readOptionalText(v, r.issuer);
      case Account:
        return readOptionalText(v, r.account);
      case SecretB32:
        // Checked like every key, never kept: the record holds no secret.
        return v.isText() || v.isNull();
      case Digits:
        return readIntegerOr(v, r.digits);
      case Period:
        return readIntegerOr(v, r.period);
      case Algorithm:
        return readTextOr(v, r.algorithm);
      case Code:
        return readTextOr(v, r.code);
      case RemainingSec:
        return readIntegerOr(v, r.remainingSec);
      case Tags:
        return v.isNull();
      default:
        return false;
    }
  }

  static bool finish(Record& r) {
    // Runs once the record is complete, so a default left by a missing key is clamped too. A
    // period of 0 becomes 1 and 900 becomes 300.
    r.period = std::clamp<std::int64_t>(r.period, 1, 300);
    return true;
  }
};

// Follows the reply {"data": {KEY: [{...}, ...]}, "ok": true} and gives up
// (returns false, which ends the parse) at the first thing the general reader
// would not read the same way. A key given twice is one of those: the tree
// keeps the last, and keeping that straight here is not worth it.
template <typename Fields>
class RecordListSax {
 public:
  using Record = typename Fields::Record;
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit RecordListSax(const char* listKey) : _listKey(listKey) {}

  QList<Record> records;
  // Stays false when the reply has no "ok" at all, and readDirect then refuses the reply.
  bool okTrue = false;

  bool null() { return _scalar(Scalar{Scalar::Kind::Null}); }
  bool boolean(bool value) { return _scalar(Scalar{Scalar::Kind::Bool, value}); }
  bool number_integer(number_integer_t value) { return _scalar(Scalar{Scalar::Kind::Number, false, Json(value)}); }
  bool number_unsigned(number_unsigned_t value) { return _scalar(Scalar{Scalar::Kind::Number, false, Json(value)}); }
  bool number_float(number_float_t value, const string_t&) {
    return _scalar(Scalar{Scalar::Kind::Number, false, Json(value)});
  }
  bool string(string_t& value) { return _scalar(Scalar{Scalar::Kind::String, false, Json(), &value}); }
  bool binary(binary_t&) { return false; }

  // The levels go Before, Root, Data, then List and Record in turn for each element. An object in
  // any other place, such as under "ok" or under a key the record reads, ends the parse.
  bool start_object(std::size_t) {
    if (_skipping()) return true;
    switch (_level) {
      case Level::Before:
        _level = Level::Root;
        return true;
      case Level::Root:
        if (_rootKey != RootKey::Data) return false;
        _level = Level::Data;
        return true;
      case Level::List:
        // The previous record was moved from, and keys missing from this one must show the
        // defaults, so both the record and its key mask start afresh.
        _record = Record();
        _seen = 0;
        _level = Level::Record;
        return true;
      default:
        return false;
    }
  }

  bool end_object() {
    if (_skipEnd()) return true;
    switch (_level) {
      case Level::Record:
        // A record with item_id, kind and title but no vault_id has 1 + 16 + 32 = 49 of the needed
        // 51 and is refused.
        if ((_seen & Fields::kRequired) != Fields::kRequired || !Fields::finish(_record)) return false;
        records.push_back(std::move(_record));
        _level = Level::List;
        return true;
      case Level::Data:
        _level = Level::Root;
        return true;
      case Level::Root:
        _level = Level::After;
        return true;
      default:
        return false;
    }
  }

  bool start_array(std::size_t elements) {
    if (_skipping()) return true;
    if (_level == Level::Data && _dataKeyIsList) {
      // The parser passes -1 when the length is not known in advance, as with JSON text; that
      // value must not reach reserve.
      if (elements != static_cast<std::size_t>(-1)) records.reserve(static_cast<qsizetype>(elements));
      _level = Level::List;
      return true;
    }
    if (_level == Level::Record && _slot != kOther && Fields::list(_record, _slot, _texts)) {
      _level = Level::Texts;
      return true;
    }
    return false;
  }

  bool end_array() {
    if (_skipEnd()) return true;
    if (_level == Level::Texts) {
      _level = Level::Record;
      return true;
    }
    if (_level == Level::List) {
      _level = Level::Data;
      return true;
    }
    return false;
  }

  bool key(string_t& key) {
    // Keys inside a skipped container must not change the state kept for the level outside it.
    if (_skipOpen > 0) return true;
    switch (_level) {
      case Level::Root: {
        _rootKey = key == "ok" ? RootKey::Ok : key == "data" ? RootKey::Data : RootKey::Other;
        // Only keys that are read are tested for repeats; a repeated unknown key is skipped each
        // time and cannot affect the result.
        if (_rootKey != RootKey::Other) {
          const std::uint32_t b = bit(static_cast<int>(_rootKey));
          if (_rootSeen & b) return false;
          _rootSeen |= b;
        }
        _skipNext = _rootKey == RootKey::Other;
        return true;
      }
      case Level::Data:
        _dataKeyIsList = key == _listKey;
        if (_dataKeyIsList) {
          if (_listSeen) return false;
          _listSeen = true;
        }
        _skipNext = !_dataKeyIsList;
        return true;
      case Level::Record:
        _slot = Fields::slotOf(key);
        if (_slot != kOther) {
          // The bit is set when the key arrives, before its value is checked. That is enough for
          // the required mask, since a bad value ends the parse anyway.
          if (_seen & bit(_slot)) return false;
          _seen |= bit(_slot);
        }
        _skipNext = _slot == kOther;
        return true;
      default:
        return false;
    }
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class Level { Before, Root, Data, List, Record, Texts, After };
  enum class RootKey { Ok, Data, Other };

  // A value under a key nobody reads: skipped whole, containers included.
  bool _skipping() {
    // Called at each container start. For an unread key holding {"a": [1]}, the count goes to 1 at
    // the object and 2 at the array, then back to 0 as they close.
    if (_skipOpen > 0) {
      ++_skipOpen;
      return true;
    }
    if (_skipNext) {
      _skipNext = false;
      _skipOpen = 1;
      return true;
    }
    return false;
  }
  bool _skipEnd() {
    if (_skipOpen == 0) return false;
    // The close that brings the count to 0 still belongs to the skipped value, so the caller
    // returns without changing the level.
    --_skipOpen;
    return true;
  }

  bool _scalar(const Scalar& v) {
    if (_skipOpen > 0) return true;
    // A plain value uses up the mark at once; if it stayed set, the next value would be lost.
    if (_skipNext) {
      _skipNext = false;
      return true;
    }
    switch (_level) {
      case Level::Root:
        if (_rootKey == RootKey::Ok) {
          // Anything but true is an error reply (or a malformed one).
          okTrue = v.kind == Scalar::Kind::Bool && v.flag;
          // With "ok" ahead of the data, an error reply stops here before any record is read. With
          // "ok" last, the records already read are discarded by readDirect.
          return okTrue;
        }
        // "data": null reads as no data, so as an empty list.
        return _rootKey == RootKey::Data && v.isNull();
      case Level::Data:
        return _dataKeyIsList && v.isNull();
      case Level::Record:
        // _slot is a real slot here, because key marks the value of an unknown key for skipping.
        return Fields::value(_record, _slot, v);
      case Level::Texts:
        // A null element is refused too, as in JsonRecordReader::texts.
        if (!v.isText()) return false;
        if (_texts != nullptr) _texts->push_back(text(*v.string));
        return true;
      default:
        return false;
    }
  }

  std::string _listKey;
  Level _level = Level::Before;
  RootKey _rootKey = RootKey::Other;
  std::uint32_t _rootSeen = 0;
  bool _dataKeyIsList = false;
  bool _listSeen = false;
  bool _skipNext = false;
  // Number of containers open inside the value being skipped, itself included; 0 when nothing is
  // being skipped.
  int _skipOpen = 0;
  int _slot = kOther;
  std::uint32_t _seen = 0;
  Record _record;
  // Points into _record, or is null for a list that is only checked. start_array sets it before
  // the level becomes Texts.
  QStringList* _texts = nullptr;
};

template <typename Fields>
std::optional<QList<typename Fields::Record>> readDirect(std::string_view reply, const char* listKey) {
  RecordListSax<Fields> sax(listKey);
  bool parsed = false;
  try {
    // The parse is strict by default, so anything but whitespace after the root object makes it
    // fail.
    parsed = Json::sax_parse(reply.begin(), reply.end(), &sax);
  } catch (const std::exception&) {
    parsed = false;
  }
  // A reply with "ok": true and no data passes and gives an empty list.
  if (!parsed || !sax.okTrue) return std::nullopt;
  return std::move(sax.records);
}

}  // namespace

// nullopt means the direct path declined the reply; an empty list is a valid answer without items.
std::optional<QList<ItemSummary>> readItemListReplyDirect(std::string_view reply) {
  return readDirect<ItemSummaryFields>(reply, "items");
}

QList<ItemSummary> readItemListReply(std::string_view reply) {
  // An error reply also comes back as nullopt, so it is parsed a second time and its handling is
  // left to checkReply.
  if (auto direct = readItemListReplyDirect(reply)) return std::move(*direct);
  return readRecordList<ItemSummary>(checkReply(reply), "items");
}

std::optional<QList<TotpItemEntry>> readTotpListReplyDirect(std::string_view reply) {
  return readDirect<TotpItemFields>(reply, "items");
}

QList<TotpItemEntry> readTotpListReply(std::string_view reply) {
  if (auto direct = readTotpListReplyDirect(reply)) return std::move(*direct);
  return readRecordList<TotpItemEntry>(checkReply(reply), "items");
}

}  // namespace gorv::app
