#pragma once

// Remembers the account's secret key in the platform's secure store (the
// Keychain on macOS, the Secret Service on Linux). Exactly one item, and no
// operation ever fails towards its caller.

#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace gorv::app {

inline constexpr const char* kSecretKeyItemKey = "holdmere_saved_secret_key";
inline constexpr const char* kSecretKeyService = "com.brenso.holdmere";

// A platform secure store. Failures are thrown; an absent item reads as none.
class SecretStoreBackend {
 public:
  virtual ~SecretStoreBackend() = default;
  virtual QCoro::Task<std::optional<QString>> read(QString service, QString key) = 0;
  virtual QCoro::Task<> write(QString service, QString key, QString value) = 0;
  virtual QCoro::Task<> remove(QString service, QString key) = 0;
};

// The secure store through QtKeychain. Its plain-text fallback (a settings
// file) is always off: without a secure backend the key is simply not kept.
std::unique_ptr<SecretStoreBackend> makeKeychainBackend();

class SecureSecretKeyStorage {
 public:
  // A null backend behaves like a platform without a secure store.
  explicit SecureSecretKeyStorage(std::unique_ptr<SecretStoreBackend> backend = makeKeychainBackend());

  // The stored key trimmed; none when absent, blank or unreadable.
  QCoro::Task<std::optional<QString>> read();
  // Stores the trimmed key, replacing an earlier one; failures are swallowed.
  // Completes with false when the key was not stored (a refusing or missing
  // secure store), so the app can say so instead of pretending it was kept.
  QCoro::Task<bool> write(QString secretKey);
  // Removes the item; failures (an absent item among them) are swallowed.
  QCoro::Task<> remove();

 private:
  std::unique_ptr<SecretStoreBackend> _backend;
};

}  // namespace gorv::app
