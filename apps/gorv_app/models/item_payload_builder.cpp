/*
 * Converts between an item's stored JSON payload and the ItemForm that the edit sheet works on.
 * itemFormFromPayload reads a payload into form fields, buildItemPayload writes a new payload for
 * the form's kind, and mergeItemPayload copies the stored object and overwrites what the form
 * edits, so other top-level keys survive. The merge takes most of its values from a freshly built
 * payload, which keeps trimming and defaults in one place. The TOTP entry functions fill the
 * form's TOTP fields from a separate entry object.
 */
#include "models/item_payload_builder.h"

#include <QHash>
#include <QList>
#include <QRegularExpression>

#include <algorithm>
#include <limits>
#include <string>

#include "models/json_read.h"

namespace gorv::app {

namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;

std::string utf8(const QString& s) { return s.toStdString(); }

// Lenient reads of a stored payload: the form shows what it can and never
// refuses an item because one value has an unexpected type.
QString textOf(const json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Tells a missing or non-text value from a stored empty text, for which textOf gives empty text
// alike. With value_or("dev"), a missing "env" becomes "dev" while a stored "" stays empty.
std::optional<QString> optionalTextOf(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

int integerOf(const json& object, const char* key, int fallback) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return fallback;
  // Clamped as 64 bits before narrowing: 3000000000 becomes 2147483647, where a bare cast would
  // turn negative.
  const std::int64_t value = truncateToInteger(*it);
  return static_cast<int>(
      std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The result refers either into object or to one shared empty array, so it must not outlive
// object; do not pass a temporary and keep the reference.
const json& listOf(const json& object, const char* key) {
  static const json empty = json::array();
  if (!object.is_object()) return empty;
  const auto it = object.find(key);
  return it != object.end() && it->is_array() ? *it : empty;
}

// The first element of a list when it is an object, else an empty object.
json firstObjectOf(const json& object, const char* key) {
  const json& list = listOf(object, key);
  return !list.empty() && list.front().is_object() ? list.front() : json::object();
}

QString joinTexts(const json& list, const QString& separator) {
  QStringList parts;
  // Elements that are not text are skipped, so one odd value does not hide the others from the
  // form.
  for (const json& v : list) {
    if (v.is_string()) parts << QString::fromStdString(v.get<std::string>());
  }
  return parts.join(separator);
}

ojson textList(const QStringList& texts) {
  ojson out = ojson::array();
  for (const QString& t : texts) out.push_back(utf8(t));
  return out;
}

ojson nullOrText(const QString& text) { return text.isEmpty() ? ojson(nullptr) : ojson(utf8(text)); }

// A blank repository gives an empty list, not a binding with an empty id. mergeFirst uses this as
// its fallback, so an item without a binding gains none while the field is blank.
ojson gitBindings(const ItemForm& form) {
  const QString repo = form.repo.trimmed();
  if (repo.isEmpty()) return ojson::array();
  ojson binding = ojson::object();
  binding["repo_id"] = utf8(repo);
  binding["branch_env_map"] = ojson::object();
  binding["auto_inject_mode"] = "proxy_placeholder";
  // array() is spelled out because json brace initialisation with a single value can yield that
  // value itself instead of a list of one.
  return ojson::array({binding});
}

ojson loginUris(const ItemForm& form) {
  const QString uri = form.uri.trimmed();
  if (uri.isEmpty()) return ojson::array();
  ojson entry = ojson::object();
  entry["uri"] = utf8(uri);
  entry["match_mode"] = "domain";
  return ojson::array({entry});
}

// Spaces inside the text go too, so a secret typed in groups such as "ABCD EFGH" is stored as
// "ABCDEFGH".
QString totpSecret(const ItemForm& form) { return form.totp.trimmed().remove(QLatin1Char(' ')); }

// The TOTP settings of the form written into an object (a new one, or the
// stored one so that keys the form does not know stay).
void writeTotp(ojson& totp, const ItemForm& form) {
  totp["secret_b32"] = utf8(totpSecret(form));
  totp["digits"] = form.totpDigits;
  totp["period"] = form.totpPeriod;
  totp["algorithm"] = utf8(form.totpAlgorithm);
  // Erased first so that an issuer or account the form no longer has does not linger in a stored
  // object. One that is present but empty is still written.
  totp.erase("issuer");
  totp.erase("account");
  if (form.totpIssuer) totp["issuer"] = utf8(*form.totpIssuer);
  if (form.totpAccount) totp["account"] = utf8(*form.totpAccount);
}

// Only the action comes from the form. The rest is the starting rule, both for a new API secret
// and for a stored one that gets its first rule in mergeItemPayload.
ojson defaultRule(const QString& action) {
  ojson rule = ojson::object();
  rule["methods"] = ojson::array({"GET", "HEAD", "POST"});
  rule["path_prefix"] = "/";
  rule["action"] = utf8(action);
  rule["max_ttl_sec"] = 300;
  rule["body_constraints"] = ojson::array();
  return rule;
}

// A blank field falls back to a name derived from the title. mergeItemPayload takes this value
// too, so clearing the field of an existing item yields the derived name, not the stored one.
QString envVarOf(const ItemForm& form) {
  const QString typed = form.envVar.trimmed();
  return typed.isEmpty() ? envVarNameFromTitle(form.title.trimmed()) : typed;
}

// Falls back to the title in the same way, for a new bundle and for a merged one.
QString projectOf(const ItemForm& form) {
  const QString typed = form.project.trimmed();
  return typed.isEmpty() ? form.title.trimmed() : typed;
}

// A list whose first element the form shows: a typed value replaces that
// element's one key (its other keys and the later elements stay); an emptied
// field removes the first element; with no stored element, the typed value
// becomes a new list of one.
ojson mergeFirst(const json& stored, const char* listKey, const char* valueKey, const QString& typed,
                 const ojson& fresh) {
  const auto it = stored.find(listKey);
  // The fresh list serves both cases without a usable first element: it is empty for a blank field
  // and holds one element for a typed value. It also replaces a stored value that is not a list.
  if (it == stored.end() || !it->is_array() || it->empty() || !it->front().is_object()) return fresh;
  ojson list = ojson(*it);
  if (typed.isEmpty()) {
    // With stored elements A and B, an emptied field leaves just B, and B is what the form shows
    // on the next load.
    list.erase(list.begin());
  } else {
    list[0][valueKey] = utf8(typed);
  }
  return list;
}

// Parsed entries keep the "secret" flag the stored bundle gave the same key
// (the n-th entry of a key takes the n-th stored flag of that key); new keys
// get the flag derived from their name.
ojson mergeEnvEntries(const json& stored, const QString& text) {
  QHash<QString, QList<bool>> storedFlags;
  for (const json& entry : listOf(stored, "entries")) {
    if (!entry.is_object()) continue;
    const auto secret = entry.find("secret");
    // A missing flag reads as secret.
    const bool flag = secret == entry.end() || !secret->is_boolean() || secret->get<bool>();
    storedFlags[textOf(entry, "key")].append(flag);
  }
  // The text alone decides which entries exist and in what order: a deleted line deletes its
  // entry. Only the secret flag is carried over from the stored bundle.
  ojson entries = parseEnvEntries(text);
  for (ojson& entry : entries) {
    const QString key = QString::fromStdString(entry["key"].get<std::string>());
    const auto it = storedFlags.find(key);
    // Taking each flag off the list pairs duplicates in order. With stored flags true and false
    // for one key, its first line gets true, its second false, and a third finds the list empty
    // and keeps the flag derived by parseEnvEntries.
    if (it != storedFlags.end() && !it->isEmpty()) entry["secret"] = it->takeFirst();
  }
  return entries;
}

}  // namespace

// Reads the fields of every kind, whatever the payload's kind is; a key the payload lacks gives
// empty text or the default named here. A payload that is not an object gives a form of defaults
// instead of an error.
ItemForm itemFormFromPayload(const json& payload) {
  ItemForm form;
  // Without a stored kind, the form keeps the initial value that ItemForm gives it.
  if (const auto kind = optionalTextOf(payload, "kind")) form.kind = *kind;
  form.title = textOf(payload, "title");
  form.tags = joinTexts(listOf(payload, "tags"), QStringLiteral(", "));
  form.username = textOf(payload, "username");
  form.password = textOf(payload, "password");
  form.uri = textOf(firstObjectOf(payload, "uris"), "uri");

  // The key is tested first because operator[] on a const json must not be used for a missing key.
  // A null or missing "totp" reaches the readers below as a non-object and yields their defaults.
  const json totp = payload.is_object() && payload.contains("totp") ? payload["totp"] : json();
  form.totp = textOf(totp, "secret_b32");
  form.totpDigits = integerOf(totp, "digits", 6);
  form.totpPeriod = integerOf(totp, "period", 30);
  form.totpAlgorithm = optionalTextOf(totp, "algorithm").value_or(QStringLiteral("SHA1"));
  form.totpIssuer = optionalTextOf(totp, "issuer");
  form.totpAccount = optionalTextOf(totp, "account");

  form.notes = textOf(payload, "notes");
  form.env = optionalTextOf(payload, "env").value_or(QStringLiteral("dev"));
  form.riskTier = optionalTextOf(payload, "risk_tier").value_or(QStringLiteral("medium"));
  form.policyAction = optionalTextOf(firstObjectOf(payload, "rules"), "action").value_or(QStringLiteral("allow"));
  form.apiValue = textOf(payload, "value");
  form.envVar = textOf(payload, "env_var");
  form.hosts = joinTexts(listOf(payload, "allowed_hosts"), QStringLiteral(", "));
  form.repo = textOf(firstObjectOf(payload, "git_repos"), "repo_id");
  form.project = textOf(payload, "project");

  // Written as parseEnvEntries reads it: one KEY=value line per entry. A value a=b gives KEY=a=b,
  // which is split again at the first equals sign.
  QStringList lines;
  for (const json& entry : listOf(payload, "entries")) {
    if (entry.is_object()) lines << textOf(entry, "key") + QLatin1Char('=') + textOf(entry, "value");
  }
  form.envEntries = lines.join(QLatin1Char('\n'));

  form.sshAlgorithm = optionalTextOf(payload, "algorithm").value_or(QStringLiteral("ed25519"));
  form.sshPub = textOf(payload, "public_key");
  form.sshPriv = textOf(payload, "private_key");
  form.sshPass = textOf(payload, "passphrase");
  form.markdown = textOf(payload, "markdown");
  return form;
}

// Blank parts vanish: "a, ,b," gives a and b, and an empty text gives an empty list.
QStringList splitCsv(const QString& text) {
  QStringList out;
  for (const QString& part : text.split(QLatin1Char(','))) {
    const QString trimmed = part.trimmed();
    if (!trimmed.isEmpty()) out << trimmed;
  }
  return out;
}

// Each run of characters other than A-Z and 0-9 becomes one underscore, at the ends too: "db key
// (v2)" gives DB_KEY_V2_. Letters outside ASCII count as such characters, and an empty title gives
// an empty name.
QString envVarNameFromTitle(const QString& title) {
  const QString upper = title.toUpper();
  QString out;
  bool inRun = false;
  for (const QChar c : upper) {
    const char16_t u = c.unicode();
    if ((u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')) {
      out += c;
      inRun = false;
    } else if (!inRun) {
      out += QLatin1Char('_');
      inRun = true;
    }
  }
  return out;
}

// Blank lines, lines starting with # and lines without a key are dropped without an error.
// Duplicate keys are kept as separate entries, which mergeEnvEntries relies on when it pairs their
// flags.
ojson parseEnvEntries(const QString& text) {
  static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
  ojson entries = ojson::array();
  for (const QString& raw : text.split(lineBreak)) {
    const QString line = raw.trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    // The line is already trimmed, so an equals sign past position 0 guarantees a key that is not
    // blank. An empty value is allowed: "KEY=" gives an entry with empty text.
    if (eq <= 0) continue;
    const QString key = line.left(eq).trimmed();
    const QString value = line.mid(eq + 1).trimmed();
    ojson entry = ojson::object();
    entry["key"] = utf8(key);
    entry["value"] = utf8(value);
    // Names ending in LEVEL or PORT count as plain settings and all others as secret: LOG_LEVEL
    // and DB_PORT get false, API_KEY true. The match is case-sensitive, so db_port gets true.
    entry["secret"] = !(key.endsWith(QLatin1String("LEVEL")) || key.endsWith(QLatin1String("PORT")));
    entries.push_back(std::move(entry));
  }
  return entries;
}

// A kind other than the four tested here is written as a secure note. Password, API value, private
// key, passphrase and markdown go in exactly as typed, because a blank at either end may belong to
// the value; title, username, notes and public key are trimmed.
ojson buildItemPayload(const ItemForm& form) {
  const QString title = form.title.trimmed();
  const ojson tags = textList(splitCsv(form.tags));
  ojson p = ojson::object();

  if (form.kind == QLatin1String("login")) {
    p["kind"] = "login";
    p["title"] = utf8(title);
    p["tags"] = tags;
    p["username"] = utf8(form.username.trimmed());
    p["password"] = utf8(form.password);
    p["uris"] = loginUris(form);
    // A blank secret means the login has no TOTP at all, so the digits, period and algorithm in
    // the form are ignored.
    if (form.totp.trimmed().isEmpty()) {
      p["totp"] = nullptr;
    } else {
      ojson totp = ojson::object();
      writeTotp(totp, form);
      p["totp"] = std::move(totp);
    }
    p["notes"] = nullOrText(form.notes.trimmed());
  } else if (form.kind == QLatin1String("api_secret")) {
    p["kind"] = "api_secret";
    p["title"] = utf8(title);
    p["env"] = utf8(form.env);
    p["tags"] = tags;
    p["value"] = utf8(form.apiValue);
    p["env_var"] = utf8(envVarOf(form));
    // The three injection keys are fixed for a new item. An existing item keeps its stored ones,
    // because mergeItemPayload does not copy them from the fresh payload.
    p["inject_mode"] = "header";
    p["header_name"] = "Authorization";
    p["header_prefix"] = "Bearer ";
    p["allowed_hosts"] = textList(splitCsv(form.hosts));
    p["risk_tier"] = utf8(form.riskTier);
    p["git_repos"] = gitBindings(form);
    p["rules"] = ojson::array({defaultRule(form.policyAction)});
  } else if (form.kind == QLatin1String("env_bundle")) {
    p["kind"] = "env_bundle";
    p["title"] = utf8(title);
    p["project"] = utf8(projectOf(form));
    p["env"] = utf8(form.env);
    p["tags"] = tags;
    p["git_repos"] = gitBindings(form);
    p["entries"] = parseEnvEntries(form.envEntries);
  } else if (form.kind == QLatin1String("ssh_key")) {
    p["kind"] = "ssh_key";
    p["title"] = utf8(title);
    p["tags"] = tags;
    p["algorithm"] = utf8(form.sshAlgorithm);
    p["private_key"] = utf8(form.sshPriv);
    p["public_key"] = utf8(form.sshPub.trimmed());
    // Only a truly empty passphrase becomes null; one made of spaces is kept, unlike the notes of
    // a login, which are trimmed first.
    p["passphrase"] = nullOrText(form.sshPass);
  } else {
    p["kind"] = "secure_note";
    p["title"] = utf8(title);
    p["tags"] = tags;
    p["markdown"] = utf8(form.markdown);
    p["custom_fields"] = ojson::array();
  }
  return p;
}

// The stored kind, not the form's, decides which keys are overwritten, so saving never changes an
// item's kind unless there is no stored object to keep.
ojson mergeItemPayload(const json& stored, const ItemForm& form) {
  if (!stored.is_object()) return buildItemPayload(form);
  const QString storedKind = textOf(stored, "kind");
  const bool formKind = storedKind == QLatin1String("login") || storedKind == QLatin1String("api_secret") ||
                        storedKind == QLatin1String("env_bundle") || storedKind == QLatin1String("ssh_key") ||
                        storedKind == QLatin1String("secure_note");
  // Starting from a full copy is what preserves the rest: a key not assigned below keeps its
  // stored value.
  ojson p = ojson(stored);
  p["title"] = utf8(form.title.trimmed());

  if (!formKind) {
    // Passkeys and OAuth credentials: the sheet edits the title, and the tags
    // where the record has them (an OAuth credential has none); the rest of
    // the credential is not the form's to touch.
    if (storedKind != QLatin1String("oauth_credential")) p["tags"] = textList(splitCsv(form.tags));
    return p;
  }

  // Built by form.kind but read by storedKind below, so the two must agree, as they do for a form
  // loaded from this payload. fresh is const, and reading a key it lacks is undefined.
  const ojson fresh = buildItemPayload(form);
  p["tags"] = fresh["tags"];

  if (storedKind == QLatin1String("login")) {
    p["username"] = fresh["username"];
    p["password"] = fresh["password"];
    p["uris"] = mergeFirst(stored, "uris", "uri", form.uri.trimmed(), fresh["uris"]);
    if (form.totp.trimmed().isEmpty()) {
      p["totp"] = nullptr;
    } else {
      ojson totp = p.contains("totp") && p["totp"].is_object() ? p["totp"] : ojson::object();
      writeTotp(totp, form);
      p["totp"] = std::move(totp);
    }
    p["notes"] = fresh["notes"];
  } else if (storedKind == QLatin1String("api_secret")) {
    p["env"] = fresh["env"];
    p["value"] = fresh["value"];
    p["env_var"] = fresh["env_var"];
    p["allowed_hosts"] = fresh["allowed_hosts"];
    p["risk_tier"] = fresh["risk_tier"];
    p["git_repos"] = mergeFirst(stored, "git_repos", "repo_id", form.repo.trimmed(), fresh["git_repos"]);
    // Without a usable first rule, the stored payload reads back as "allow", and that is the value
    // the second test compares the form with.
    const json& rules = listOf(stored, "rules");
    if (!rules.empty() && rules.front().is_object()) {
      // Only the action of the first rule follows the form; its methods and path, and any later
      // rules, stay as stored.
      p["rules"][0]["action"] = utf8(form.policyAction);
    } else if (form.policyAction != itemFormFromPayload(stored).policyAction) {
      // An item without rules is refused every request; the drop-down's
      // starting value must not quietly grant one. Only a choice the user made
      // writes a rule.
      p["rules"] = ojson::array({defaultRule(form.policyAction)});
    }
  } else if (storedKind == QLatin1String("env_bundle")) {
    p["project"] = fresh["project"];
    p["env"] = fresh["env"];
    p["git_repos"] = mergeFirst(stored, "git_repos", "repo_id", form.repo.trimmed(), fresh["git_repos"]);
    p["entries"] = mergeEnvEntries(stored, form.envEntries);
  } else if (storedKind == QLatin1String("ssh_key")) {
    p["algorithm"] = fresh["algorithm"];
    p["private_key"] = fresh["private_key"];
    p["public_key"] = fresh["public_key"];
    p["passphrase"] = fresh["passphrase"];
  } else {
    p["markdown"] = fresh["markdown"];
    // Existing custom fields are left as they are; the empty list only makes sure the key is
    // present, as in a newly built note.
    if (!p.contains("custom_fields")) p["custom_fields"] = ojson::array();
  }
  return p;
}

bool isOtpAuthText(const QString& text) {
  static constexpr char16_t kPrefix[] = u"otpauth";
  const QString trimmed = text.trimmed();
  // The array has eight elements with its terminator, so n is 7.
  constexpr qsizetype n = sizeof(kPrefix) / sizeof(kPrefix[0]) - 1;
  if (trimmed.size() < n) return false;
  for (qsizetype i = 0; i < n; ++i) {
    char16_t c = trimmed[i].unicode();
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != kPrefix[i]) return false;
  }
  return true;
}

// Replaces all six TOTP fields, with the fallbacks itemFormFromPayload uses. A missing issuer or
// account clears the earlier one, so the details of two entries never mix.
void applyTotpEntry(ItemForm& form, const json& entry) {
  form.totp = textOf(entry, "secret_b32");
  form.totpDigits = integerOf(entry, "digits", 6);
  form.totpPeriod = integerOf(entry, "period", 30);
  form.totpAlgorithm = optionalTextOf(entry, "algorithm").value_or(QStringLiteral("SHA1"));
  form.totpIssuer = optionalTextOf(entry, "issuer");
  form.totpAccount = optionalTextOf(entry, "account");
}

// The TOTP fields are replaced in any case, but title and username are filled only while blank, so
// what the user typed there survives a scan.
void applyScannedTotpEntry(ItemForm& form, const json& entry) {
  applyTotpEntry(form, entry);
  const QString title = textOf(entry, "title");
  if (form.title.trimmed().isEmpty() && !title.isEmpty()) form.title = title;
  const QString account = textOf(entry, "account");
  if (form.username.trimmed().isEmpty() && !account.isEmpty()) form.username = account;
}

}  // namespace gorv::app
