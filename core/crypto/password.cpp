/*
 * Validates account e-mails and rates passwords. A rating runs zxcvbn-c over a wiping copy of the
 * password, then turns the entropy in bits into a score, a crack time and, for scores up to 2,
 * advice drawn from the longest matched part. validate_master_password feeds words derived from
 * the e-mail into that rating and refuses short or easily guessed passwords. The matches are views
 * into the password copy, and the estimator's list is freed only after the advice has been built.
 */
#include "crypto/password.h"

#include <cmath>
#include <limits>

#include <zxcvbn.h>

#include "common/secure.h"
#include "common/text.h"

namespace gorv::crypto {

// ---- E-mail ----

namespace {

bool is_atext(unsigned char c) {
  if (c >= 0x80) return true;  // UTF-8 (already validated) is allowed in both parts
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
}

// local "@" domain: a dot-atom local part of at most 64 bytes, and a domain of
// dot-separated labels of 1 to 63 bytes made of letters, digits, "-" (not at
// either end of a label) and non-ASCII characters.
bool email_syntax_ok(std::string_view s) {
  // This check has to come first: the byte tests below accept any byte from 0x80 up and rely on
  // the text being well-formed.
  if (!common::is_valid_utf8(s)) return false;
  const auto at = s.find('@');
  if (at == std::string_view::npos) return false;
  const auto local = s.substr(0, at), domain = s.substr(at + 1);
  if (local.empty() || local.size() > 64 || domain.empty()) return false;

  // Counts the bytes since the last dot, so zero at a dot or at the end means an empty atom.
  std::size_t atom = 0;
  for (char ch : local) {
    if (ch == '.') {
      if (atom == 0) return false;  // leading or doubled dot
      atom = 0;
    } else if (is_atext(static_cast<unsigned char>(ch))) {
      ++atom;
    } else {
      return false;
    }
  }
  if (atom == 0) return false;  // trailing dot

  // Takes one label per round. After a trailing dot label_start equals the domain's size, substr
  // yields an empty label and the address is refused; "b..c" fails the same way at its second
  // label.
  std::size_t label_start = 0;
  while (true) {
    auto dot = domain.find('.', label_start);
    const auto label = domain.substr(label_start, dot == std::string_view::npos ? std::string_view::npos : dot - label_start);
    // The empty test must stay first, because front() and back() need at least one byte.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char ch : label) {
      const auto c = static_cast<unsigned char>(ch);
      const bool ok = c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) break;
    label_start = dot + 1;
  }
  return true;
}

}  // namespace

// The result is the trimmed, lower-cased address, not the caller's text. Every refusal is the same
// InvalidEmail error, without a reason.
CryptoResult<std::string> validate_email(std::string_view email) {
  const auto refuse = [] { return std::unexpected(CryptoError(CryptoError::Kind::InvalidEmail)); };
  const auto trimmed = common::trim(email);
  if (trimmed.empty()) return refuse();
  std::string e = common::ascii_lower(trimmed);
  // Both limits apply to the trimmed text, and the 254 counts bytes, so a non-ASCII character uses
  // up more than one.
  if (e.size() > 254 || !email_syntax_ok(e)) return refuse();
  const auto at = e.find('@');
  if (at == 0) return refuse();
  const std::string_view domain = std::string_view(e).substr(at + 1);
  // email_syntax_ok accepts a domain of a single label, so the dot that "a@b" lacks is required
  // here.
  if (domain.find('.') == std::string_view::npos || domain.front() == '.' || e.back() == '.') return refuse();
  return e;
}

// ---- Strength ----

namespace {

// Indexed by the score, weakest first; there must be one entry for each value score_from_guesses
// can return.
constexpr std::string_view kLabels[5] = {"极弱", "较弱", "一般", "强", "极强"};

// Feedback texts, exactly as the strength meter shows them.
namespace fb {
constexpr const char* kStraightRow = "Straight rows of keys are easy to guess.";
constexpr const char* kShortKeyboard = "Short keyboard patterns are easy to guess.";
constexpr const char* kRepeatChar = "Repeats like \"aaa\" are easy to guess.";
constexpr const char* kRepeatGroup = "Repeats like \"abcabcabc\" are only slightly harder to guess than \"abc\".";
constexpr const char* kTop10 = "This is a top-10 common password.";
constexpr const char* kTop100 = "This is a top-100 common password.";
constexpr const char* kVeryCommon = "This is a very common password.";
constexpr const char* kSimilarCommon = "This is similar to a commonly used password.";
constexpr const char* kSequence = "Sequences like abc or 6543 are easy to guess.";
constexpr const char* kRecentYears = "Recent years are easy to guess.";
constexpr const char* kWordByItself = "A word by itself is easy to guess.";
constexpr const char* kDates = "Dates are often easy to guess.";

constexpr const char* kUseFewWords = "Use a few words, avoid common phrases.";
constexpr const char* kNoNeedSymbols = "No need for symbols, digits, or uppercase letters.";
constexpr const char* kAddWord = "Add another word or two. Uncommon words are better.";
constexpr const char* kCapitalization = "Capitalization doesn't help very much.";
constexpr const char* kAllUpper = "All-uppercase is almost as easy to guess as all-lowercase.";
constexpr const char* kLeet = "Predictable substitutions like '@' instead of 'a' don't help very much.";
constexpr const char* kLongerKeyboard = "Use a longer keyboard pattern with more turns.";
constexpr const char* kAvoidRepeats = "Avoid repeated words and characters.";
constexpr const char* kAvoidSequences = "Avoid sequences.";
constexpr const char* kAvoidRecentYears = "Avoid recent years.";
constexpr const char* kAvoidYearsOfYou = "Avoid years that are associated with you.";
constexpr const char* kAvoidDates = "Avoid dates and years that are associated with you.";
}  // namespace fb

// log2 of 10^4: the estimator's bound for "similar to a common password".
constexpr double kCommonBits = 13.287712379549449;

// One part of the password as the estimator split it. token points into the password buffer and
// must not outlive it.
struct Match {
  int type;  // without the repeat flag
  bool repeated;
  std::string_view token;
  double entropy;
};

bool has_upper(std::string_view t) {
  for (char c : t)
    if (c >= 'A' && c <= 'Z') return true;
  return false;
}
bool has_lower(std::string_view t) {
  for (char c : t)
    if (c >= 'a' && c <= 'z') return true;
  return false;
}
// "Word": one capital, then no capitals.
bool first_only_upper(std::string_view t) {
  // A lone capital such as "W" is not counted here; all_upper takes it instead.
  if (t.size() < 2 || !(t[0] >= 'A' && t[0] <= 'Z')) return false;
  return !has_upper(t.substr(1));
}
// Digits and symbols do not matter: "ABC1" is all upper, while "123" is not, having no capital.
bool all_upper(std::string_view t) { return has_upper(t) && !has_lower(t); }

bool all_same_char(std::string_view t) { return !t.empty() && t.find_first_not_of(t[0]) == std::string_view::npos; }

// zxcvbn-c reports no turn count for keyboard patterns; a pattern that stays
// on one physical row is what the estimator calls a straight row.
bool on_one_keyboard_row(std::string_view t) {
  // Each row lists its plain and shifted characters together, so "qWeR" stays on one row. Only
  // membership is tested, not whether the keys are neighbours.
  static constexpr std::string_view kRows[] = {
      "`1234567890-=~!@#$%^&*()_+", "qwertyuiop[]\\QWERTYUIOP{}|", "asdfghjkl;'ASDFGHJKL:\"", "zxcvbnm,./ZXCVBNM<>?",
  };
  for (auto row : kRows) {
    bool all = true;
    for (char c : t)
      if (row.find(c) == std::string_view::npos) all = false;
    if (all) return true;
  }
  return false;
}

void capitalisation_suggestion(std::string_view token, std::vector<std::string>& out) {
  if (first_only_upper(token))
    out.emplace_back(fb::kCapitalization);
  else if (all_upper(token))
    out.emplace_back(fb::kAllUpper);
}

// Feedback of the dominant match, as the estimator gives it; warning may stay
// empty.
void match_feedback(const Match& m, bool sole, std::string& warning, std::vector<std::string>& suggestions) {
  // Repetition is tested before the type, so a dictionary word typed twice gets the advice on
  // repeats and not the advice on common words.
  if (m.repeated || m.type == REPEATS_MATCH) {
    warning = all_same_char(m.token) ? fb::kRepeatChar : fb::kRepeatGroup;
    suggestions.emplace_back(fb::kAvoidRepeats);
    return;
  }
  switch (m.type) {
    case DICTIONARY_MATCH:
    case DICT_LEET_MATCH: {
      const bool leet = m.type == DICT_LEET_MATCH;
      // zxcvbn-c scores a dictionary word as log2(rank) plus one bit for a
      // single leading capital or all capitals; undo that to recover the rank.
      double rank_bits = m.entropy;
      // For "Monkey" at 5 bits, removing the capital's bit leaves 4, which is rank 16 and a
      // top-100 word. The floor at 0 keeps the rank from falling below 1.
      if (first_only_upper(m.token) || all_upper(m.token)) rank_bits = std::max(0.0, rank_bits - 1.0);
      const double rank = std::exp2(rank_bits);
      if (sole && !leet) {
        // The extra half absorbs rounding: rank 10 goes through log2 and exp2 and may come back
        // slightly above 10.
        if (rank <= 10.5)
          warning = fb::kTop10;
        else if (rank <= 100.5)
          warning = fb::kTop100;
        else if (rank_bits <= kCommonBits)
          warning = fb::kVeryCommon;
        else
          warning = fb::kWordByItself;
      } else if (m.entropy <= kCommonBits) {
        // Reached by substituted spellings and by words that are only part of the password. The
        // raw entropy is compared here, so 12 bits gives this warning and 14 bits leaves it empty.
        warning = fb::kSimilarCommon;
      }
      capitalisation_suggestion(m.token, suggestions);
      if (leet) suggestions.emplace_back(fb::kLeet);
      return;
    }
    case USER_MATCH:
    case USER_LEET_MATCH:
      // A match with the caller's own words sets no warning, only suggestions.
      capitalisation_suggestion(m.token, suggestions);
      if (m.type == USER_LEET_MATCH) suggestions.emplace_back(fb::kLeet);
      return;
    case SPATIAL_MATCH:
      warning = on_one_keyboard_row(m.token) ? fb::kStraightRow : fb::kShortKeyboard;
      suggestions.emplace_back(fb::kLongerKeyboard);
      return;
    case SEQUENCE_MATCH:
      warning = fb::kSequence;
      suggestions.emplace_back(fb::kAvoidSequences);
      return;
    case YEAR_MATCH:
      warning = fb::kRecentYears;
      suggestions.emplace_back(fb::kAvoidRecentYears);
      suggestions.emplace_back(fb::kAvoidYearsOfYou);
      return;
    case DATE_MATCH:
      warning = fb::kDates;
      suggestions.emplace_back(fb::kAvoidDates);
      return;
    default:
      return;  // brute force and long-password parts carry no advice
  }
}

}  // namespace

// The margin of 5 keeps an estimate on a round limit in the lower band: 1e6 guesses score 1, and
// 1000005 score 2. Infinity is below no limit and scores 4.
std::uint8_t score_from_guesses(double guesses) noexcept {
  constexpr double kDelta = 5;
  if (!(guesses < 1e3 + kDelta)) {
    if (guesses < 1e6 + kDelta) return 1;
    if (guesses < 1e8 + kDelta) return 2;
    if (guesses < 1e10 + kDelta) return 3;
    return 4;
  }
  return 0;
}

std::string format_crack_time(std::uint64_t s) {
  struct Unit {
    std::uint64_t below, size;
    const char* word;
  };
  // Months are 31 days and years 12 such months, or 372 days, so 365 days reads "11 months".
  static constexpr std::uint64_t kMinute = 60, kHour = 3600, kDay = 86400, kMonth = 31 * kDay, kYear = 12 * kMonth;
  static constexpr Unit kUnits[] = {
      {kMinute, 1, "second"}, {kHour, kMinute, "minute"}, {kDay, kHour, "hour"},
      {kMonth, kDay, "day"},  {kYear, kMonth, "month"},   {100 * kYear, kYear, "year"},
  };
  if (s == 0) return "less than a second";
  for (const auto& u : kUnits) {
    // Each unit's limit is the next unit's size, so the first match always gives a count of at
    // least 1. Division rounds down: 119 seconds is "1 minute".
    if (s < u.below) {
      const std::uint64_t n = s / u.size;
      return std::to_string(n) + " " + u.word + (n == 1 ? "" : "s");
    }
  }
  return "centuries";
}

PasswordStrengthReport evaluate_password_strength(std::string_view password,
                                                  const std::vector<std::string>& user_inputs) {
  PasswordStrengthReport r;
  r.char_count = common::count_code_points(password);

  // zxcvbn-c wants a NUL-terminated text; the copy lives in a wiping buffer
  // (a short std::string would sit unwiped in its inline storage).
  common::SecureBytes pw(password.begin(), password.end());
  // The terminator is part of the buffer, so later views of the password leave out its last byte.
  pw.push_back(0);
  std::vector<const char*> dict;
  dict.reserve(user_inputs.size() + 1);
  // Only pointers are stored, so user_inputs must stay unchanged until the estimator returns. The
  // null pointer after them ends the list.
  for (const auto& w : user_inputs) dict.push_back(w.c_str());
  dict.push_back(nullptr);

  ZxcMatch_t* info = nullptr;
  const double bits = ZxcvbnMatch(reinterpret_cast<const char*>(pw.data()), dict.data(), &info);

  // As an example, 20 bits is 1048576 guesses: a logarithm of about 6.02, score 2, and 104
  // seconds, shown as "1 minute".
  const double log10 = bits * std::log10(2.0);
  r.guesses_log10 = std::isfinite(log10) ? log10 : 0.0;
  const double guesses = std::exp2(bits);
  r.score = score_from_guesses(guesses);
  r.label = std::string(kLabels[r.score]);

  // Seconds at 10^4 guesses a second; beyond the integer range the logarithm
  // is the only usable measure, and that is centuries in any case.
  std::uint64_t seconds;
  if (password.empty()) {
    seconds = 0;
  } else if (std::isfinite(guesses) && guesses < 18446744073709551616.0) {
    // The bound above is 2^64; converting a double that large to a 64-bit integer is undefined.
    // Fewer than 10000 guesses give 0, "less than a second".
    seconds = static_cast<std::uint64_t>(guesses) / 10000;
  } else {
    const double s = std::pow(10.0, r.guesses_log10 - 4);
    // 1.8e19 lies a little under 2^64, so the cast below it stays in range.
    seconds = s >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(s);
  }
  r.crack_time_display = format_crack_time(seconds);

  // An empty password gets general advice without looking at matches. Scores 3 and 4 take neither
  // branch and leave suggestions and warning unset.
  if (password.empty()) {
    r.suggestions = {fb::kUseFewWords, fb::kNoNeedSymbols};
  } else if (r.score <= 2) {
    std::vector<Match> matches;
    const std::string_view pwv(reinterpret_cast<const char*>(pw.data()), pw.size() - 1);
    for (const ZxcMatch_t* m = info; m != nullptr; m = m->Next) {
      // A start beyond the end would make substr throw, and an empty token could not be described.
      // A length that runs too far is cut by substr.
      if (m->Begin < 0 || m->Length <= 0 || static_cast<std::size_t>(m->Begin) >= pwv.size()) continue;
      const int type = static_cast<int>(m->Type);
      // The repeat flag is a bit inside the type; it is split off so that match_feedback can
      // switch on the bare type.
      matches.push_back(Match{type & ~static_cast<int>(MULTIPLE_MATCH), (type & MULTIPLE_MATCH) != 0,
                              pwv.substr(static_cast<std::size_t>(m->Begin), static_cast<std::size_t>(m->Length)),
                              m->Entrpy});
    }
    // The dominant match is the longest one (the first of equals).
    const Match* dominant = nullptr;
    for (const auto& m : matches)
      if (dominant == nullptr || m.token.size() > dominant->token.size()) dominant = &m;
    std::string warning;
    std::vector<std::string> suggestions;
    if (dominant != nullptr) match_feedback(*dominant, matches.size() == 1, warning, suggestions);
    // The general advice comes first, ahead of anything specific to the dominant match.
    r.suggestions.emplace_back(fb::kAddWord);
    r.suggestions.insert(r.suggestions.end(), suggestions.begin(), suggestions.end());
    if (!warning.empty()) r.warning = warning;
  }
  // The loop above walks this list, so it can be freed only now. A new early return before this
  // line would leak it.
  ZxcvbnFreeInfo(info);

  // These are the same two limits validate_master_password refuses on, so a report it returns has
  // this set.
  r.meets_master_policy = r.char_count >= 8 && r.score >= 2;
  return r;
}

std::vector<std::string> password_user_inputs(std::optional<std::string_view> email) {
  std::vector<std::string> inputs = {"holdmere", "gorv"};
  if (!email) return inputs;
  const std::string e = common::normalise(*email);
  if (e.empty()) return inputs;
  inputs.push_back(e);
  const auto at = e.find('@');
  if (at != std::string::npos) {
    if (at > 0) inputs.push_back(e.substr(0, at));
    if (at + 1 < e.size()) inputs.push_back(e.substr(at + 1));
  }
  return inputs;
}

CryptoResult<PasswordStrengthReport> validate_master_password(std::string_view password,
                                                              std::optional<std::string_view> email) {
  auto report = evaluate_password_strength(password, password_user_inputs(email));
  // Length is tested before strength, so a password that fails both gets the length message.
  if (report.char_count <= 7) return std::unexpected(CryptoError::weak_password("主密码至少需要 8 位字符"));
  if (report.score <= 1)
    return std::unexpected(CryptoError::weak_password("主密码强度不足，请混合大小写字母、数字或随机词组"));
  return report;
}

nlohmann::json PasswordStrengthReport::to_json() const {
  nlohmann::json j;
  j["score"] = score;
  j["label"] = label;
  j["guesses_log10"] = guesses_log10;
  j["crack_time_display"] = crack_time_display;
  // A missing warning is written as null, so the key is present in every report.
  j["warning"] = warning ? nlohmann::json(*warning) : nlohmann::json(nullptr);
  j["suggestions"] = suggestions;
  j["char_count"] = char_count;
  j["meets_master_policy"] = meets_master_policy;
  return j;
}

}  // namespace gorv::crypto
