#pragma once

// An in-memory secure store for tests, with switches that make each operation
// fail the way a refusing or missing platform store does.

#include <QString>

#include <map>
#include <memory>
#include <stdexcept>
#include <utility>

#include "services/secret_key_storage.h"

namespace gorv::app::test {

struct MemorySecretStoreState {
  std::map<std::pair<QString, QString>, QString> items;  // (service, key) -> value
  bool failRead = false;
  bool failWrite = false;
  bool failRemove = false;
  int reads = 0;
  int writes = 0;
  int removes = 0;
};

class MemorySecretStore final : public SecretStoreBackend {
 public:
  explicit MemorySecretStore(std::shared_ptr<MemorySecretStoreState> state) : _state(std::move(state)) {}

  QCoro::Task<std::optional<QString>> read(QString service, QString key) override {
    ++_state->reads;
    if (_state->failRead) throw std::runtime_error("keychain access denied");
    const auto it = _state->items.find({service, key});
    if (it == _state->items.end()) co_return std::nullopt;
    // A copy: QCoro 0.8 moves from an lvalue co_returned into a Task of
    // another type (here optional<QString>), which would empty the stored item.
    const QString value = it->second;
    co_return value;
  }

  QCoro::Task<> write(QString service, QString key, QString value) override {
    ++_state->writes;
    if (_state->failWrite) throw std::runtime_error("keychain is locked");
    _state->items[{service, key}] = value;
    co_return;
  }

  // Like the platform stores, removing an absent item is an error.
  QCoro::Task<> remove(QString service, QString key) override {
    ++_state->removes;
    if (_state->failRemove) throw std::runtime_error("keychain access denied");
    if (_state->items.erase({service, key}) == 0) throw std::runtime_error("entry not found");
    co_return;
  }

 private:
  std::shared_ptr<MemorySecretStoreState> _state;
};

}  // namespace gorv::app::test
