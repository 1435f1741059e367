/*
 * Flattens the addresses of all interfaces into one list, asking the system again on each call.
 * Nothing is filtered or deduplicated, so loopback addresses are included and the caller must
 * choose.
 */
#include "platform/network_interfaces.h"

#include <QNetworkAddressEntry>
#include <QNetworkInterface>

namespace gorv::app {

namespace {

class QtNetworkInterfaceLister final : public NetworkInterfaceLister {
 public:
  QList<QHostAddress> addresses() override {
    QList<QHostAddress> out;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
      for (const QNetworkAddressEntry& entry : iface.addressEntries()) out.append(entry.ip());
    }
    return out;
  }
};

}  // namespace

std::unique_ptr<NetworkInterfaceLister> makeQtNetworkInterfaceLister() {
  return std::make_unique<QtNetworkInterfaceLister>();
}

}  // namespace gorv::app
