#pragma once

// A plain (unencrypted) Bitwarden JSON export of numbered logins, for the
// app benches that import one from a page.

#include <string>

#include <nlohmann/json.hpp>

namespace gorv::bench {

// Every totpEvery-th login (none when 0) carries an authenticator link.
inline std::string plainBitwardenExport(int items, int totpEvery = 0) {
  using nlohmann::ordered_json;
  ordered_json list = ordered_json::array();
  for (int i = 0; i < items; ++i) {
    ordered_json login = ordered_json::object();
    login["username"] = "user" + std::to_string(i) + "@example.com";
    login["password"] = "pw-" + std::to_string(i * 7919) + "-Lantern";
    login["uris"] =
        ordered_json::array({ordered_json{{"uri", "https://site" + std::to_string(i) + ".example.com"}, {"match", 0}}});
    if (totpEvery > 0 && i % totpEvery == 0) {
      login["totp"] = "otpauth://totp/Site:u" + std::to_string(i) + "?secret=JBSWY3DPEHPK3PXP&issuer=Site";
    }
    ordered_json item = ordered_json::object();
    item["type"] = 1;
    item["name"] = "Site " + std::to_string(i);
    item["login"] = login;
    list.push_back(item);
  }
  ordered_json root = ordered_json::object();
  root["encrypted"] = false;
  root["folders"] = ordered_json::array();
  root["items"] = list;
  return root.dump();
}

}  // namespace gorv::bench
