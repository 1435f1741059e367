/*
 * Plays a sync and sharing relay in memory, so that a client can be tested against it over real
 * HTTP. The server passes each GET and POST to _dispatch, which turns method and path into a
 * Route; _answer then goes through answerWith, and _behaviour takes the lock and runs the handler
 * for that route. Handlers work on shared account records, and each stored vault or item moves the
 * account's sequence number, which clients get back as their cursor. An account must exist before
 * it can sync, and a sender must publish a key before it can share.
 */
#include "support/test_relay.h"

#include <algorithm>
#include <ctime>

namespace gorv::app::test {

namespace {

using nlohmann::json;

TestReply jsonReply(int status, const json& body) { return TestReply{.status = status, .body = body.dump()}; }
TestReply errorReply(int status, const std::string& text) { return jsonReply(status, json{{"error", text}}); }

std::string normaliseEmail(std::string email) {
  const auto notSpace = [](unsigned char c) { return c != ' ' && c != '\t' && c != '\r' && c != '\n'; };
  email.erase(email.begin(), std::find_if(email.begin(), email.end(), notSpace));
  // base() of the reverse iterator points just past the last character to keep, so the erase
  // removes only the trailing blanks.
  email.erase(std::find_if(email.rbegin(), email.rend(), notSpace).base(), email.end());
  for (char& c : email) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return email;
}

// A token check that takes as long for a near miss as for a wild guess.
bool sameToken(const std::string& a, const std::string& b) {
  // The loop covers the longer string and reads missing bytes as 0. The length difference is put
  // into diff beforehand, or "ab" would equal "ab" followed by a zero byte.
  const size_t n = std::max(a.size(), b.size());
  unsigned diff = a.size() == b.size() ? 0U : 1U;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned>(x ^ y);
  }
  // Two empty tokens do not match, so a missing header or field, which reads as "", cannot pass.
  return diff == 0 && !a.empty();
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes '+' to a space and "%40" to '@' (4 * 16 + 0 = 64). A '%' without two hex digits after it
// is copied as it stands, so "100%" stays "100%".
std::string formDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The first match wins. A key without '=' gives "", while an absent key gives nullopt, so callers
// can tell the two apart.
std::optional<std::string> queryValue(const std::string& query, const std::string& key) {
  size_t pos = 0;
  // For "a=1&since=12" pos goes 0, 4, 13 and the loop ends, as 13 is past the size of 12. Each
  // pass moves pos beyond the '&', or beyond the end when none is left.
  while (pos <= query.size()) {
    const size_t amp = std::min(query.find('&', pos), query.size());
    const std::string pair = query.substr(pos, amp - pos);
    const size_t eq = pair.find('=');
    if (formDecode(pair.substr(0, eq)) == key) return eq == std::string::npos ? "" : formDecode(pair.substr(eq + 1));
    pos = amp + 1;
  }
  return std::nullopt;
}

std::optional<json> objectBody(const RecordedRequest& r) {
  // With exceptions turned off, bad JSON gives a discarded value. That is not an object either, so
  // both cases end in nullopt.
  json body = json::parse(r.body, nullptr, false);
  if (!body.is_object()) return std::nullopt;
  return body;
}

// A missing key and a value of another type both become "", so callers need only one test for
// emptiness.
std::string textOf(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

// A record without an integer revision counts as 0, the same number _push uses for an item that is
// not stored.
std::int64_t revisionOf(const json& record) {
  const auto it = record.find("revision");
  return it != record.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

// The records come out in the order of their ids, not in the order they were stored.
json listOf(const std::map<std::string, json>& records) {
  json out = json::array();
  for (const auto& [id, record] : records) out.push_back(record);
  return out;
}

}  // namespace

// The prefix "/" matches every path, so _dispatch also decides what an unknown GET or POST gets.
// Other methods have no handler here and fall to the server's own 404.
TestRelay::TestRelay() {
  const auto handler = [this](const RecordedRequest& r) { return _dispatch(r); };
  _server.routePrefix("GET", "/", handler);
  _server.routePrefix("POST", "/", handler);
}

void TestRelay::setEmailVerificationRequired(bool required) {
  std::lock_guard lock(_mu);
  _verificationRequired = required;
}

// Gives nullopt when no code was sent for this address and purpose, or when the code has been used
// up.
std::optional<std::string> TestRelay::verificationCode(const std::string& email, const std::string& purpose) const {
  std::lock_guard lock(_mu);
  const auto it = _codes.find({normaliseEmail(email), purpose});
  if (it == _codes.end()) return std::nullopt;
  return it->second;
}

bool TestRelay::hasAccount(const std::string& email) const {
  std::lock_guard lock(_mu);
  return _accounts.contains(normaliseEmail(email));
}

std::optional<json> TestRelay::bundle(const std::string& email) const {
  std::lock_guard lock(_mu);
  const auto it = _accounts.find(normaliseEmail(email));
  if (it == _accounts.end()) return std::nullopt;
  return it->second.bundle;
}

std::optional<std::string> TestRelay::authToken(const std::string& email) const {
  std::lock_guard lock(_mu);
  const auto it = _accounts.find(normaliseEmail(email));
  if (it == _accounts.end()) return std::nullopt;
  return it->second.token;
}

// An unknown account and an account without a published key both give nullopt.
std::optional<json> TestRelay::publishedPubkey(const std::string& email) const {
  std::lock_guard lock(_mu);
  const auto it = _accounts.find(normaliseEmail(email));
  if (it == _accounts.end()) return std::nullopt;
  return it->second.pubkey;
}

// An unknown account and an unknown item both give nullopt.
std::optional<json> TestRelay::item(const std::string& email, const std::string& itemId) const {
  std::lock_guard lock(_mu);
  const auto it = _accounts.find(normaliseEmail(email));
  if (it == _accounts.end()) return std::nullopt;
  const auto found = it->second.items.find(itemId);
  if (found == it->second.items.end()) return std::nullopt;
  return found->second;
}

size_t TestRelay::itemCount(const std::string& email) const {
  std::lock_guard lock(_mu);
  const auto it = _accounts.find(normaliseEmail(email));
  return it == _accounts.end() ? 0 : it->second.items.size();
}

// An unknown account reads as 0, just like one that has stored nothing.
std::int64_t TestRelay::cursor(const std::string& email) const {
  std::lock_guard lock(_mu);
  const auto it = _accounts.find(normaliseEmail(email));
  return it == _accounts.end() ? 0 : it->second.seq;
}

json TestRelay::inbox(const std::string& email) const {
  std::lock_guard lock(_mu);
  const auto it = _accounts.find(normaliseEmail(email));
  json out = json::array();
  if (it != _accounts.end()) {
    for (const auto& e : it->second.inbox) out.push_back(e);
  }
  return out;
}

// The entry goes in as given, with none of the checks _send makes. For an unknown account it is
// dropped without an error.
void TestRelay::injectInboxEntry(const std::string& email, json entry) {
  std::lock_guard lock(_mu);
  const auto it = _accounts.find(normaliseEmail(email));
  if (it != _accounts.end()) it->second.inbox.push_back(std::move(entry));
}

// Fixed paths are looked up in a table. The ack path carries a share id, so it is matched by its
// start and end instead.
TestReply TestRelay::_dispatch(const RecordedRequest& r) {
  static const std::map<std::pair<std::string, std::string>, Route> routes = {
      {{"GET", "/_gorv/sync/health"}, Route::Health},
      {{"POST", "/_gorv/auth/send-code"}, Route::SendCode},
      {{"POST", "/_gorv/auth/register"}, Route::Register},
      {{"POST", "/_gorv/sync/bootstrap"}, Route::Bootstrap},
      {{"POST", "/_gorv/sync/push"}, Route::Push},
      {{"GET", "/_gorv/sync/pull"}, Route::Pull},
      {{"POST", "/_gorv/sync/prelogin"}, Route::Prelogin},
      {{"POST", "/_gorv/sync/login"}, Route::Login},
      {{"POST", "/_gorv/auth/reset-account"}, Route::ResetAccount},
      {{"POST", "/_gorv/sync/change-password"}, Route::ChangePassword},
      {{"POST", "/_gorv/shares/pubkey"}, Route::PublishPubkey},
      {{"GET", "/_gorv/shares/pubkey"}, Route::LookupPubkey},
      {{"POST", "/_gorv/shares/send"}, Route::Send},
      {{"GET", "/_gorv/shares/inbox"}, Route::Inbox},
  };
  if (const auto it = routes.find({r.method, r.path}); it != routes.end()) return _answer(it->second, r);
  static const std::string inboxPrefix = "/_gorv/shares/inbox/";
  // The length test makes sure an id is there. "/_gorv/shares/inbox/ack" passes both other tests
  // because they share a slash, but its 23 characters are not more than 20 + 4.
  if (r.method == "POST" && r.path.starts_with(inboxPrefix) && r.path.ends_with("/ack") &&
      r.path.size() > inboxPrefix.size() + 4) {
    return _answer(Route::Ack, r);
  }
  return errorReply(404, "no such route");
}

TestReply TestRelay::_answer(Route route, const RecordedRequest& request) {
  // The behaviour is handed over as a callable, so no account has been touched yet when answerWith
  // starts.
  return answerWith(route, [&] { return _behaviour(route, request); });
}

TestReply TestRelay::_behaviour(Route route, const RecordedRequest& r) {
  // This one lock covers the whole request. The handlers and helpers below rely on it and take
  // none themselves, so a request is a single step as seen by other requests and by the inspection
  // methods above.
  std::lock_guard lock(_mu);
  switch (route) {
    case Route::Health:
      return jsonReply(200, json{{"ok", true},
                                 {"email_verification_required", _verificationRequired},
                                 {"email_notifications", false},
                                 {"supports_account_reset", true}});
    case Route::SendCode: return _sendCode(r);
    case Route::Register: return _register(r);
    case Route::Bootstrap: return _bootstrap(r);
    case Route::Push: return _push(r);
    case Route::Pull: return _pull(r);
    case Route::Prelogin: return _prelogin(r);
    case Route::Login: return _login(r);
    case Route::ResetAccount: return _resetAccount(r);
    case Route::ChangePassword: return _changePassword(r);
    case Route::PublishPubkey: return _publishPubkey(r);
    case Route::LookupPubkey: return _lookupPubkey(r);
    case Route::Send: return _send(r);
    case Route::Inbox: return _inbox(r);
    case Route::Ack: return _ack(r);
  }
  return errorReply(500, "unknown route");
}

// The pointer refers to the stored record itself, so it may be used only while _mu is held and the
// account is not erased.
TestRelay::Account* TestRelay::_find(const std::string& email) {
  const auto it = _accounts.find(normaliseEmail(email));
  return it == _accounts.end() ? nullptr : &it->second;
}

// Accounts are keyed by email but the header names an id, hence the scan. An unknown id gives 404
// and a wrong token 401; refusal is filled in only when the result is nullptr. A missing id header
// reads as "" and matches nothing, since _createAccount refuses empty ids.
TestRelay::Account* TestRelay::_authorised(const RecordedRequest& r, TestReply& refusal) {
  const std::string id = r.header("X-Gorv-Account");
  const std::string token = r.header("X-Gorv-Auth");
  for (auto& [email, account] : _accounts) {
    if (account.id != id) continue;
    if (sameToken(token, account.token)) return &account;
    refusal = errorReply(401, "invalid credentials");
    return nullptr;
  }
  refusal = errorReply(404, "unknown account");
  return nullptr;
}

// The email must already be normalised, because it is used as the key directly. When verification
// is off the code is not looked at, and a stored one stays.
bool TestRelay::_codeAccepted(const std::string& email, const std::string& purpose, const json& code) {
  if (!_verificationRequired) return true;
  const auto it = _codes.find({email, purpose});
  // A wrong code leaves the stored one in place, so the caller can try again.
  if (it == _codes.end() || !code.is_string() || !sameToken(code.get<std::string>(), it->second)) return false;
  _codes.erase(it);  // one use
  return true;
}

void TestRelay::_storeVaults(Account& account, const json& vaults) {
  if (!vaults.is_array()) return;
  // A vault record moves the sequence too, so an account that holds only its
  // vault still has a cursor above 0 once it is on the relay.
  for (const auto& v : vaults) {
    if (!v.is_object()) continue;
    // A vault sent again replaces the stored one whole and still uses up a sequence number.
    account.vaults[textOf(v, "vault_id")] = v;
    ++account.seq;
  }
}

// Stores without comparing revisions, so callers must drop outdated records first. With seq at 5,
// items "a" (revision 1) and "b" (revision 3) get server_seq 6 and 7, and the result is
// [["a",1],["b",3]].
json TestRelay::_storeItems(Account& account, const json& items) {
  json accepted = json::array();
  if (!items.is_array()) return accepted;
  // Each record is copied because server_seq is written into it; a server_seq sent by the client
  // is overwritten.
  for (json record : items) {
    if (!record.is_object()) continue;
    const std::string id = textOf(record, "item_id");
    record["server_seq"] = ++account.seq;
    account.items[id] = record;
    accepted.push_back(json::array({id, revisionOf(record)}));
  }
  return accepted;
}

// Nothing is stored until all checks have passed. An empty purpose skips the verification code,
// which is how _bootstrap creates an account.
TestReply TestRelay::_createAccount(const json& body, const std::string& purpose) {
  const auto bundleIt = body.find("bundle");
  if (bundleIt == body.end() || !bundleIt->is_object()) return errorReply(400, "bundle missing");
  const std::string email = normaliseEmail(textOf(*bundleIt, "email"));
  const std::string id = textOf(*bundleIt, "account_id");
  const std::string token = textOf(body, "auth_token_b64");
  if (email.empty() || id.empty() || token.empty()) return errorReply(400, "bundle incomplete");
  if (_accounts.contains(email)) return errorReply(409, "account already exists");
  // This check comes last because it uses up the code: a request refused for a taken email leaves
  // the code valid. A missing code arrives as null and is refused when verification is on.
  if (!purpose.empty() && !_codeAccepted(email, purpose, body.value("verification_code", json()))) {
    return errorReply(400, "verification code invalid or expired");
  }
  Account& account = _accounts[email];
  account.id = id;
  account.email = email;
  account.bundle = *bundleIt;
  account.token = token;
  // Vaults are numbered before items. A new account with one vault and two items gives the vault 1
  // and the items 2 and 3, and answers with cursor 3.
  _storeVaults(account, body.value("vaults", json::array()));
  const json accepted = _storeItems(account, body.value("items", json::array()));
  return jsonReply(200, json{{"accepted", accepted}, {"cursor", account.seq}});
}

// The reply does not contain the code; a test reads it through verificationCode().
TestReply TestRelay::_sendCode(const RecordedRequest& r) {
  const auto body = objectBody(r);
  if (!body) return errorReply(400, "body must be a JSON object");
  const std::string email = normaliseEmail(textOf(*body, "email"));
  const std::string purpose = textOf(*body, "purpose");
  if (email.find('@') == std::string::npos) return errorReply(400, "invalid email");
  if (purpose != "register" && purpose != "reset_account") return errorReply(400, "unknown purpose");
  // Distinct per request, so a test can tell a resent code from the first.
  const std::string code = std::to_string(100000 + (++_codeCounter * 7919) % 900000);
  // Counter 1 gives 100000 + 7919 = 107919 and counter 2 gives 115838; the modulo keeps the code
  // at six digits. A new code replaces an earlier one for the same address and purpose.
  _codes[{email, purpose}] = code;
  return jsonReply(200, json{{"ok", true}, {"cooldown_sec", 60}});
}

TestReply TestRelay::_register(const RecordedRequest& r) {
  const auto body = objectBody(r);
  if (!body) return errorReply(400, "body must be a JSON object");
  // The purpose is part of the key, so a code sent for "reset_account" does not open a
  // registration.
  return _createAccount(*body, "register");
}

// Creates the account if the email is new and otherwise merges the upload into the stored one, so
// a client may repeat the call.
TestReply TestRelay::_bootstrap(const RecordedRequest& r) {
  const auto body = objectBody(r);
  if (!body) return errorReply(400, "body must be a JSON object");
  const json bundle = body->value("bundle", json());
  if (!bundle.is_object()) return errorReply(400, "bundle missing");
  Account* account = _find(textOf(bundle, "email"));
  if (account == nullptr) return _createAccount(*body, "");
  // Without auth headers the token in the body is the proof.
  if (account->id != textOf(bundle, "account_id") || !sameToken(textOf(*body, "auth_token_b64"), account->token)) {
    return errorReply(401, "invalid credentials");
  }
  _storeVaults(*account, body->value("vaults", json::array()));
  json newer = json::array();
  for (const auto& record : body->value("items", json::array())) {
    if (!record.is_object()) continue;
    const auto stored = account->items.find(textOf(record, "item_id"));
    // An equal revision is taken again; only an older one is left out. With revision 3 stored, an
    // incoming 3 is stored and an incoming 2 is skipped, so it is missing from "accepted".
    if (stored == account->items.end() || revisionOf(stored->second) <= revisionOf(record)) newer.push_back(record);
  }
  const json accepted = _storeItems(*account, newer);
  return jsonReply(200, json{{"accepted", accepted}, {"cursor", account->seq}});
}

// An item is replaced only if the client edited the revision the relay holds now. Otherwise the
// stored record goes back under "conflicts" and stays unchanged.
TestReply TestRelay::_push(const RecordedRequest& r) {
  TestReply refusal;
  Account* account = _authorised(r, refusal);
  if (account == nullptr) return refusal;
  const auto body = objectBody(r);
  if (!body) return errorReply(400, "body must be a JSON object");
  _storeVaults(*account, body->value("vaults", json::array()));
  // Items are collected here and stored after the loop, so a malformed entry halfway through
  // leaves no item of this push stored.
  json take = json::array();
  json conflicts = json::array();
  const json items = body->value("items", json::array());
  if (!items.is_array()) return errorReply(400, "items must be a list");
  for (const auto& entry : items) {
    if (!entry.is_object() || !entry.contains("item") || !entry["item"].is_object()) {
      return errorReply(400, "each pushed item needs an item record");
    }
    const json& record = entry["item"];
    const auto base = entry.find("expected_base_revision");
    if (base == entry.end() || !base->is_number_integer()) return errorReply(400, "expected_base_revision missing");
    const auto stored = account->items.find(textOf(record, "item_id"));
    // An item the relay does not hold counts as revision 0, so a new item has to be pushed with
    // base 0.
    const std::int64_t storedRevision = stored == account->items.end() ? 0 : revisionOf(stored->second);
    // With revision 4 stored, base 4 is taken and base 3 is a conflict. The second test is needed
    // because only a stored item has a record to send back.
    if (base->get<std::int64_t>() == storedRevision) {
      take.push_back(record);
    } else if (stored != account->items.end()) {
      conflicts.push_back(stored->second);
    }
  }
  const json accepted = _storeItems(*account, take);
  return jsonReply(200, json{{"accepted", accepted}, {"cursor", account->seq}, {"conflicts", conflicts}});
}

// Returns the items stored after the client's cursor, but all vaults each time. With the account
// at 7, since=5 gives the items numbered 6 and 7.
TestReply TestRelay::_pull(const RecordedRequest& r) {
  TestReply refusal;
  Account* account = _authorised(r, refusal);
  if (account == nullptr) return refusal;
  const auto since = queryValue(r.query, "since");
  std::int64_t after = 0;
  try {
    size_t used = 0;
    // A missing since means 0, which returns every item. Empty, non-numeric and overflowing values
    // make stoll throw, while the used count catches trailing text such as "12abc".
    after = since ? std::stoll(*since, &used) : 0;
    if (since && used != since->size()) return errorReply(400, "since must be a number");
  } catch (const std::exception&) {
    return errorReply(400, "since must be a number");
  }
  // The pointers refer to records inside account->items; they stay valid because _mu is held and
  // nothing is stored during a pull.
  std::vector<const json*> changed;
  for (const auto& [id, record] : account->items) {
    if (record.value("server_seq", std::int64_t{0}) > after) changed.push_back(&record);
  }
  // The map is ordered by item id, so sorting is needed to send the changes in the order they were
  // stored.
  std::ranges::sort(changed, {}, [](const json* j) { return j->value("server_seq", std::int64_t{0}); });
  json items = json::array();
  for (const json* j : changed) items.push_back(*j);
  return jsonReply(200, json{{"vaults", listOf(account->vaults)}, {"items", items}, {"cursor", account->seq}});
}

// Needs no auth headers. A key the bundle lacks is answered as null rather than as an error.
TestReply TestRelay::_prelogin(const RecordedRequest& r) {
  const auto body = objectBody(r);
  if (!body) return errorReply(400, "body must be a JSON object");
  Account* account = _find(textOf(*body, "email"));
  if (account == nullptr) return errorReply(404, "account not found");
  return jsonReply(200, json{{"account_salt_b64", account->bundle.value("account_salt_b64", json())},
                             {"kdf_params_json", account->bundle.value("kdf_params_json", json())}});
}

// The account is found by email and the token comes in the body, not in the headers. The reply
// holds the full state, so a pull from its cursor returns only items stored later.
TestReply TestRelay::_login(const RecordedRequest& r) {
  const auto body = objectBody(r);
  if (!body) return errorReply(400, "body must be a JSON object");
  Account* account = _find(textOf(*body, "email"));
  if (account == nullptr) return errorReply(404, "account not found");
  if (!sameToken(textOf(*body, "auth_token_b64"), account->token)) return errorReply(401, "invalid credentials");
  return jsonReply(200, json{{"account", account->bundle},
                             {"vaults", listOf(account->vaults)},
                             {"items", listOf(account->items)},
                             {"cursor", account->seq}});
}

TestReply TestRelay::_resetAccount(const RecordedRequest& r) {
  const auto body = objectBody(r);
  if (!body) return errorReply(400, "body must be a JSON object");
  // Only the JSON value true passes; the string "true" and the number 1 are refused.
  if (body->value("confirm_erase", json()) != json(true)) return errorReply(400, "confirm_erase must be true");
  const std::string email = normaliseEmail(textOf(*body, "email"));
  if (!_accounts.contains(email)) return errorReply(404, "account not found");
  // The code is checked after the account is known to exist, so a request for an unknown email
  // does not use one up.
  if (!_codeAccepted(email, "reset_account", body->value("verification_code", json()))) {
    return errorReply(400, "verification code invalid or expired");
  }
  // This drops the items, vaults, inbox and published key along with the account. The email can
  // then be registered again, and requests with the old id get 404.
  _accounts.erase(email);
  return jsonReply(200, json{{"ok", true}});
}

// The headers must carry the current token; the new one comes in the body.
TestReply TestRelay::_changePassword(const RecordedRequest& r) {
  TestReply refusal;
  Account* account = _authorised(r, refusal);
  if (account == nullptr) return refusal;
  const auto body = objectBody(r);
  if (!body) return errorReply(400, "body must be a JSON object");
  const std::string token = textOf(*body, "new_auth_token_b64");
  const json bundle = body->value("bundle", json());
  if (token.empty() || !bundle.is_object()) return errorReply(400, "new token and bundle required");
  // The bundle must keep the id and email, because _authorised finds the account by its id and the
  // account map is keyed by the email.
  if (textOf(bundle, "account_id") != account->id || normaliseEmail(textOf(bundle, "email")) != account->email) {
    return errorReply(400, "bundle belongs to another account");
  }
  // The old token stops working from the next request on. Items, vaults and cursor stay as they
  // are.
  account->token = token;
  account->bundle = bundle;
  return jsonReply(200, json{{"ok", true}});
}

TestReply TestRelay::_publishPubkey(const RecordedRequest& r) {
  TestReply refusal;
  Account* account = _authorised(r, refusal);
  if (account == nullptr) return refusal;
  const auto body = objectBody(r);
  if (!body) return errorReply(400, "body must be a JSON object");
  // An account publishes its own key only.
  if (textOf(*body, "account_id") != account->id || normaliseEmail(textOf(*body, "email")) != account->email) {
    return errorReply(403, "public key belongs to another account");
  }
  // The whole body is stored, replacing any earlier key, and _lookupPubkey returns it unchanged.
  account->pubkey = *body;
  return jsonReply(200, json{{"ok", true}});
}

// The caller must be a known account but may ask about another one. A missing email parameter, an
// unknown account and an unpublished key all get the same 404.
TestReply TestRelay::_lookupPubkey(const RecordedRequest& r) {
  TestReply refusal;
  if (_authorised(r, refusal) == nullptr) return refusal;
  const auto email = queryValue(r.query, "email");
  Account* target = email ? _find(*email) : nullptr;
  if (target == nullptr || !target->pubkey) return errorReply(404, "recipient has no published public key");
  return jsonReply(200, json{{"pubkey", *target->pubkey}});
}

TestReply TestRelay::_send(const RecordedRequest& r) {
  TestReply refusal;
  Account* sender = _authorised(r, refusal);
  if (sender == nullptr) return refusal;
  const auto body = objectBody(r);
  if (!body) return errorReply(400, "body must be a JSON object");
  // The entry below carries the sender's signing key, so a sender without a published key is
  // refused.
  if (!sender->pubkey) return errorReply(409, "sender has no published public key");
  Account* recipient = _find(textOf(*body, "recipient_email"));
  if (recipient == nullptr) return errorReply(404, "recipient not found");
  const std::string shareId = textOf(*body, "share_id");
  if (shareId.empty() || textOf(*body, "sealed_b64").empty() || textOf(*body, "sender_sig_b64").empty()) {
    return errorReply(400, "share_id, sealed_b64 and sender_sig_b64 required");
  }
  // The sender's id, email and key come from the stored account, not from the request body. The
  // key is copied, so publishing a new one later does not change entries already delivered.
  json entry = {{"share_id", shareId},
                {"sender_account_id", sender->id},
                {"sender_email", sender->email},
                {"sender_sign_pk_b64", sender->pubkey->value("sign_public_key_b64", json())},
                {"sealed_b64", textOf(*body, "sealed_b64")},
                {"sender_sig_b64", textOf(*body, "sender_sig_b64")},
                {"created_at", static_cast<std::int64_t>(std::time(nullptr))},
                {"expires_at", body->value("expires_at", json())}};
  recipient->inbox.push_back(std::move(entry));
  return jsonReply(200, json{{"share_id", shareId}});
}

// Reading removes nothing; an entry is listed again on each call until _ack takes it out.
TestReply TestRelay::_inbox(const RecordedRequest& r) {
  TestReply refusal;
  Account* account = _authorised(r, refusal);
  if (account == nullptr) return refusal;
  json shares = json::array();
  for (const auto& e : account->inbox) shares.push_back(e);
  return jsonReply(200, json{{"shares", shares}});
}

// Accepting and rejecting have the same effect here: the entry leaves the caller's inbox. A
// missing or malformed body gives an empty action and is refused like an unknown one.
TestReply TestRelay::_ack(const RecordedRequest& r) {
  TestReply refusal;
  Account* account = _authorised(r, refusal);
  if (account == nullptr) return refusal;
  const auto body = objectBody(r);
  const std::string action = body ? textOf(*body, "action") : std::string{};
  if (action != "accept" && action != "reject") return errorReply(400, "action must be accept or reject");
  // The id is what remains between this 20-character prefix and the 4 characters of "/ack":
  // "/_gorv/shares/inbox/s1/ack" has 26 characters and gives "s1". _dispatch has checked that the
  // path is longer than 24, so the subtraction cannot wrap around.
  static const std::string prefix = "/_gorv/shares/inbox/";
  // The server hands the path over percent-decoded already.
  const std::string id = r.path.substr(prefix.size(), r.path.size() - prefix.size() - 4);
  const auto before = account->inbox.size();
  std::erase_if(account->inbox, [&](const json& e) { return textOf(e, "share_id") == id; });
  // An unchanged size means no entry had this id, so a second ack for the same share gets 404.
  if (account->inbox.size() == before) return errorReply(404, "share not found");
  return jsonReply(200, json{{"ok", true}});
}

}  // namespace gorv::app::test
