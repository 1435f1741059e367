#pragma once

// The machine's network interfaces, for offering a LAN relay address. Tests
// hand a fixed list.

#include <QHostAddress>
#include <QList>

#include <memory>

namespace gorv::app {

class NetworkInterfaceLister {
 public:
  virtual ~NetworkInterfaceLister() = default;
  // Every address of every interface, in the order the system reports the
  // interfaces and their addresses (IPv4 and IPv6 alike). Throws a
  // std::exception when the system cannot list them.
  virtual QList<QHostAddress> addresses() = 0;
};

// QNetworkInterface::allInterfaces().
std::unique_ptr<NetworkInterfaceLister> makeQtNetworkInterfaceLister();

}  // namespace gorv::app
