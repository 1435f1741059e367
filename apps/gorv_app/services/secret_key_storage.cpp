#include "services/secret_key_storage.h"

#include <qt6keychain/keychain.h>

#include <qcoro/qcorosignal.h>

#include <stdexcept>

namespace gorv::app {

namespace {

class KeychainBackend final : public SecretStoreBackend {
 public:
  QCoro::Task<std::optional<QString>> read(QString service, QString key) override {
    QKeychain::ReadPasswordJob job(service);
    _prepare(job, key);
    job.start();
    co_await qCoro(&job, &QKeychain::Job::finished);
    if (job.error() == QKeychain::EntryNotFound) co_return std::nullopt;
    _throwOnError(job);
    co_return job.textData();
  }

  QCoro::Task<> write(QString service, QString key, QString value) override {
    QKeychain::WritePasswordJob job(service);
    _prepare(job, key);
    job.setTextData(value);
    job.start();
    co_await qCoro(&job, &QKeychain::Job::finished);
    _throwOnError(job);
  }

  QCoro::Task<> remove(QString service, QString key) override {
    QKeychain::DeletePasswordJob job(service);
    _prepare(job, key);
    job.start();
    co_await qCoro(&job, &QKeychain::Job::finished);
    _throwOnError(job);
  }

 private:
  static void _prepare(QKeychain::Job& job, const QString& key) {
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(key);
  }
  static void _throwOnError(const QKeychain::Job& job) {
    if (job.error() != QKeychain::NoError) throw std::runtime_error(job.errorString().toStdString());
  }
};

}  // namespace

std::unique_ptr<SecretStoreBackend> makeKeychainBackend() { return std::make_unique<KeychainBackend>(); }

SecureSecretKeyStorage::SecureSecretKeyStorage(std::unique_ptr<SecretStoreBackend> backend)
    : _backend(std::move(backend)) {}

QCoro::Task<std::optional<QString>> SecureSecretKeyStorage::read() {
  if (!_backend) co_return std::nullopt;
  try {
    const std::optional<QString> stored =
        co_await _backend->read(QString::fromLatin1(kSecretKeyService), QString::fromLatin1(kSecretKeyItemKey));
    if (!stored) co_return std::nullopt;
    QString trimmed = stored->trimmed();
    if (trimmed.isEmpty()) co_return std::nullopt;
    co_return trimmed;
  } catch (...) {
    co_return std::nullopt;
  }
}

QCoro::Task<bool> SecureSecretKeyStorage::write(QString secretKey) {
  if (!_backend) co_return false;
  try {
    co_await _backend->write(QString::fromLatin1(kSecretKeyService), QString::fromLatin1(kSecretKeyItemKey),
                             secretKey.trimmed());
  } catch (...) {
    co_return false;
  }
  co_return true;
}

QCoro::Task<> SecureSecretKeyStorage::remove() {
  if (!_backend) co_return;
  try {
    co_await _backend->remove(QString::fromLatin1(kSecretKeyService), QString::fromLatin1(kSecretKeyItemKey));
  } catch (...) {
  }
}

}  // namespace gorv::app
