// The prepared, not yet committed master-password change that the store may
// hold between the two phases of the change. Its secrets are wiped when it is
// dropped (cancel, commit, a later prepare, lock, reset, close).
#pragma once

#include <cstdint>
#include <string>

#include "common/secure.h"
#include "crypto/asymmetric.h"
#include "crypto/secret_bytes.h"
#include "records/records.h"

namespace gorv::store {

struct PendingPasswordChange {
  std::string account_id;
  common::SecureBytes account_salt;
  std::string kdf_params_json;
  std::uint32_t keyset_version = 0;
  common::SecureBytes encrypted_keyset;
  crypto::AccountKeyset keyset;
  crypto::SecretBytes32 auth_token;
  records::ChangePasswordResult result;  // holds no secret

  PendingPasswordChange() = default;
  PendingPasswordChange(PendingPasswordChange&&) noexcept = default;
  PendingPasswordChange& operator=(PendingPasswordChange&&) noexcept = default;
  ~PendingPasswordChange() {
    common::wipe_string(account_id);
    common::wipe_vector(account_salt);
    common::wipe_string(kdf_params_json);
    keyset_version = 0;
    common::wipe_vector(encrypted_keyset);
    keyset.wipe();
    auth_token.wipe();
  }
};

}  // namespace gorv::store
