#pragma once

// A sync relay for tests on a loopback test server (127.0.0.1 only). It keeps
// accounts by normalised e-mail and speaks every route the app uses:
//   GET  /_gorv/sync/health                 flags
//   POST /_gorv/auth/send-code              makes a code the test can read
//   POST /_gorv/auth/register               new account with its records
//   POST /_gorv/sync/bootstrap              first upload of a device (no auth headers)
//   POST /_gorv/sync/push                   accepted when the expected base revision
//                                           equals the stored one, else a conflict
//   GET  /_gorv/sync/pull?since=N           items after server sequence N, every vault
//   POST /_gorv/sync/prelogin, /login       salt and parameters, then the account's records
//   POST /_gorv/auth/reset-account          erases the account
//   POST /_gorv/sync/change-password        new token and bundle
//   POST /_gorv/shares/pubkey               publishes the caller's own bundle
//   GET  /_gorv/shares/pubkey?email=        looks a published bundle up
//   POST /_gorv/shares/send                 files a share in the recipient's inbox, with
//                                           the sender's id, e-mail and published signing key
//   GET  /_gorv/shares/inbox                the caller's inbox
//   POST /_gorv/shares/inbox/<id>/ack       drops an entry
// Requests for an existing account need X-Gorv-Account and X-Gorv-Auth; the
// token is compared in constant time. Any route can be scripted to answer
// something else (a status, a body that is not JSON) or to answer late.

#include <QString>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/scripted_routes.h"
#include "support/test_http_server.h"

namespace gorv::app::test {

enum class RelayRoute {
  Health,
  SendCode,
  Register,
  Bootstrap,
  Push,
  Pull,
  Prelogin,
  Login,
  ResetAccount,
  ChangePassword,
  PublishPubkey,
  LookupPubkey,
  Send,
  Inbox,
  Ack,
};

class TestRelay : public ScriptedRoutes<RelayRoute> {
 public:
  using Route = RelayRoute;

  TestRelay();

  QString baseUrl() const { return _server.baseUrl(); }
  TestHttpServer& server() { return _server; }


  // Whether register and reset-account insist on a code from send-code
  // (true by default); the health reply says so.
  void setEmailVerificationRequired(bool required);
  // The last code sent for this e-mail and purpose ("register", "reset_account").
  std::optional<std::string> verificationCode(const std::string& email, const std::string& purpose) const;

  bool hasAccount(const std::string& email) const;
  std::optional<nlohmann::json> bundle(const std::string& email) const;
  std::optional<std::string> authToken(const std::string& email) const;
  std::optional<nlohmann::json> publishedPubkey(const std::string& email) const;
  // The stored record of one item, with its "server_seq".
  std::optional<nlohmann::json> item(const std::string& email, const std::string& itemId) const;
  size_t itemCount(const std::string& email) const;
  std::int64_t cursor(const std::string& email) const;
  nlohmann::json inbox(const std::string& email) const;
  // Files an entry as it stands, for shares no honest sender could send.
  void injectInboxEntry(const std::string& email, nlohmann::json entry);

 private:
  struct Account {
    std::string id;
    std::string email;
    nlohmann::json bundle;
    std::string token;
    std::map<std::string, nlohmann::json> vaults;
    std::map<std::string, nlohmann::json> items;
    std::int64_t seq = 0;
    std::optional<nlohmann::json> pubkey;
    std::vector<nlohmann::json> inbox;
  };

  TestReply _answer(Route route, const RecordedRequest& request);
  TestReply _behaviour(Route route, const RecordedRequest& request);
  TestReply _dispatch(const RecordedRequest& request);

  // All of these run with _mu held.
  Account* _find(const std::string& email);
  Account* _authorised(const RecordedRequest& request, TestReply& refusal);
  bool _codeAccepted(const std::string& email, const std::string& purpose, const nlohmann::json& code);
  nlohmann::json _storeItems(Account& account, const nlohmann::json& items);
  void _storeVaults(Account& account, const nlohmann::json& vaults);
  TestReply _createAccount(const nlohmann::json& body, const std::string& purpose);

  TestReply _register(const RecordedRequest& r);
  TestReply _bootstrap(const RecordedRequest& r);
  TestReply _push(const RecordedRequest& r);
  TestReply _pull(const RecordedRequest& r);
  TestReply _prelogin(const RecordedRequest& r);
  TestReply _login(const RecordedRequest& r);
  TestReply _resetAccount(const RecordedRequest& r);
  TestReply _changePassword(const RecordedRequest& r);
  TestReply _publishPubkey(const RecordedRequest& r);
  TestReply _lookupPubkey(const RecordedRequest& r);
  TestReply _send(const RecordedRequest& r);
  TestReply _inbox(const RecordedRequest& r);
  TestReply _ack(const RecordedRequest& r);
  TestReply _sendCode(const RecordedRequest& r);

  mutable std::mutex _mu;
  std::map<std::string, Account> _accounts;  // by normalised e-mail
  std::map<std::pair<std::string, std::string>, std::string> _codes;
  bool _verificationRequired = true;
  std::uint64_t _codeCounter = 0;
  // Last: it stops (and its handlers finish) before the state above goes away.
  TestHttpServer _server;
};

}  // namespace gorv::app::test
